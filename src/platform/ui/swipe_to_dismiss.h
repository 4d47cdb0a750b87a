#pragma once

#include "platform/ui/icons.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace tolvex::ui {

// Which way a row was swiped. Start to end is left to right in a left-to-right layout.
enum class DismissDirection { startToEnd, endToStart };

// What fills the space that a swipe uncovers: a colour with an icon (and a label) near the
// uncovered edge.
struct SwipeBackground {
    QColor color;
    std::optional<Icon> icon{};
    QColor foreground = Qt::white;
    QString label{};
};

// A list row that the user removes by dragging it sideways. Past the threshold (or with a quick
// fling) the row slides out, its space closes, and dismissed() follows; short of it the row
// springs back. Presses that turn into a sideways drag never reach the row's own controls as
// clicks. Remove the row from its list on dismissed().
class SwipeToDismiss : public QWidget {
    Q_OBJECT
public:
    using ConfirmDismiss = std::function<QCoro::Task<bool>(DismissDirection direction)>;
    static constexpr auto slideDuration = std::chrono::milliseconds(200);
    static constexpr auto resizeDuration = std::chrono::milliseconds(200);
    // A release faster than this (logical pixels per second) dismisses whatever the distance.
    static constexpr qreal flingVelocity = 700;

    // Takes `child` over. Both directions are allowed until setDirections() says otherwise.
    explicit SwipeToDismiss(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Names the row (for example a product id), so that a list can tell which one went.
    void setKey(const QString &key) { m_key = key; }
    QString key() const { return m_key; }

    void setDirections(bool startToEnd, bool endToStart);
    bool allows(DismissDirection direction) const;
    void setBackground(DismissDirection direction, SwipeBackground background);
    // The share of the row's width that a drag must pass (0.4).
    void setThreshold(qreal fraction);
    qreal threshold() const { return m_threshold; }
    // Asked once a swipe has passed the threshold; false puts the row back.
    void setConfirmDismiss(ConfirmDismiss confirm) { m_confirm = std::move(confirm); }

    // Slides the row away as a completed swipe does, without asking for confirmation.
    void dismiss(DismissDirection direction);

    // The row's sideways displacement in logical pixels (positive: moved right).
    qreal offset() const { return m_offset; }
    bool isDragging() const { return m_dragging; }
    // True once the row has gone and its space has closed.
    bool isDismissed() const { return m_state == State::gone; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The row has slid away and its space has closed.
    void dismissed(tolvex::ui::DismissDirection direction);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class State { idle, settling, confirming, leaving, gone };
    friend struct SwipeConfirmation;

    void watch(QWidget *widget);
    void beginDrag();
    // `now`: the event's time stamp in milliseconds; the speed comes from the events' own times.
    void dragTo(qreal globalX, qint64 now);
    void endDrag();
    void setOffset(qreal offset);
    void settle(qreal target, std::function<void()> done = {});
    void leave(DismissDirection direction);
    void closeSpace(DismissDirection direction);
    void placeChild();
    // +1 when the direction moves the row right, -1 when it moves it left.
    int sign(DismissDirection direction) const;
    std::optional<DismissDirection> directionOf(qreal offset) const;
    int fullHeight(int width) const;

    QWidget *m_child;
    QString m_key;
    bool m_allowStartToEnd = true;
    bool m_allowEndToStart = true;
    std::optional<SwipeBackground> m_startToEndBackground;
    std::optional<SwipeBackground> m_endToStartBackground;
    qreal m_threshold = 0.4;
    ConfirmDismiss m_confirm;

    State m_state = State::idle;
    qreal m_offset = 0;
    qreal m_sizeFactor = 1;
    QPointer<QVariantAnimation> m_animation;

    // The press that may become a drag.
    bool m_tracking = false;
    bool m_dragging = false;
    QPointer<QWidget> m_pressTarget;
    qreal m_pressX = 0;
    qreal m_pressY = 0;
    qreal m_dragStartOffset = 0;
    qreal m_lastX = 0;
    qint64 m_lastMs = 0;
    qreal m_velocity = 0; // logical pixels per second, positive to the right
};

} // namespace tolvex::ui
