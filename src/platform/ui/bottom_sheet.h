#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <utility>

class QFrame;
class QPropertyAnimation;

namespace tolvex::ui {

struct BottomSheetOptions {
    // Height of the sheet as a fraction of the window's height; none: the content's own height.
    std::optional<qreal> heightFactor{};
    // Without a height factor, a sheet that is not scroll-controlled is at most 9/16 of the window.
    bool isScrollControlled = false;
    // A click on the dimmed background or Escape closes the sheet.
    bool isDismissible = true;
    // Dragging the sheet down closes it.
    bool enableDrag = true;
    // The sheet draws no background of its own: the content gives itself its shape.
    bool transparentBackground = false;
    // A small handle at the top (only while dragging is enabled).
    bool showDragHandle = true;
    // With a height factor: dragging the sheet up or down changes its height between these
    // fractions of the window's height; dragged on below the smaller one, it closes.
    std::optional<std::pair<qreal, qreal>> dragHeightRange{};
};

// A modal sheet that slides up from the bottom of the window over a dimmed background. The
// content is owned by the sheet; it closes the sheet with BottomSheet::of(this)->dismiss(result).
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    static BottomSheet *open(QWidget *context, QWidget *content, BottomSheetOptions options = {});
    ~BottomSheet() override;
    // The sheet that holds the widget, or null.
    static BottomSheet *of(const QWidget *inside);

    QWidget *panel() const;
    QWidget *content() const { return m_content; }
    const BottomSheetOptions &options() const { return m_options; }
    // While false, neither a click outside, Escape nor a drag closes the sheet (dismiss() still
    // does): for content that must not go away in the middle of its work.
    void setUserDismissible(bool dismissible);
    // Slides the sheet away; finished(result) follows when it is gone.
    void dismiss(QVariant result = {});
    bool isDismissing() const { return m_dismissing; }

Q_SIGNALS:
    void finished(QVariant result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    BottomSheet(QWidget *window, QWidget *content, BottomSheetOptions options);
    void layoutPanel();
    int panelHeight() const;
    int restingY() const;
    void slideTo(int y, int durationMs, std::function<void()> done = {});
    int dragTo(int dy);
    void keepFocusInside(QWidget *now);

    QWidget *m_window;
    QFrame *m_panel;
    QWidget *m_content;
    BottomSheetOptions m_options;
    QPointer<QPropertyAnimation> m_animation;
    QPointer<QWidget> m_focusBefore;
    bool m_dismissing = false;
    bool m_dragging = false;
    int m_dragStartY = 0;
    qint64 m_dragStartMs = 0;
    int m_dragStartHeight = 0;
};

// Opens a sheet and waits until it closes; answers the result it was dismissed with (an invalid
// QVariant when it was dismissed from outside).
QCoro::Task<QVariant> showModalBottomSheet(QWidget *context, QWidget *content, BottomSheetOptions options = {});

} // namespace tolvex::ui
