#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tolvex::ui {

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

struct SnackBarOptions {
    std::chrono::milliseconds duration = std::chrono::seconds(4);
    std::optional<SnackBarAction> action{};
    // Invalid: the theme's snack-bar colour. Screens pass their state colours here.
    QColor backgroundColor{};
    // A small widget before the text (a spinner, an icon), made for the bar as its parent.
    std::function<QWidget *(QWidget *parent)> leading{};
};

enum class SnackBarClosedReason { timeout, action, hidden, removed };

// One message floating at the bottom of its window: the text in white, an optional action on
// the right. Made and shown by SnackBarHost.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    SnackBar(const QString &text, SnackBarOptions options, QWidget *window);

    QString text() const;
    std::chrono::milliseconds duration() const { return m_options.duration; }
    // Milliseconds until it closes by itself; -1 while it is not counting.
    int remainingTime() const { return m_timer.isActive() ? m_timer.remainingTime() : -1; }
    // The action's button, or null when it has none.
    QPushButton *actionButton() const { return m_actionButton; }

    // Starts counting and shows it.
    void present();
    void close(SnackBarClosedReason reason);

Q_SIGNALS:
    void closed(tolvex::ui::SnackBarClosedReason reason);

private:
    QLabel *m_label = nullptr;
    QPushButton *m_actionButton = nullptr;
    SnackBarOptions m_options;
    QTimer m_timer;
    bool m_closed = false;
};

// The snack bars of one window: one shown at a time, the others queued in order.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    // The host of the widget's window (made on first use).
    static SnackBarHost *of(QWidget *context);

    SnackBar *show(const QString &text, SnackBarOptions options = {});
    // The snack bar on screen, or null.
    SnackBar *current() const { return m_current; }
    int queuedCount() const { return int(m_queue.size()); }
    // Closes the one on screen (the next queued one follows).
    void hideCurrent();
    // Closes the one on screen and drops the queue.
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBarHost(QWidget *window);
    void showNext();
    void place();

    QWidget *m_window;
    QPointer<SnackBar> m_current;
    std::deque<QPointer<SnackBar>> m_queue;
};

// Shorthand for SnackBarHost::of(context)->show(text, options).
SnackBar *showSnackBar(QWidget *context, const QString &text, SnackBarOptions options = {});

} // namespace tolvex::ui
