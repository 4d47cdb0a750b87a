#pragma once

#include <QToolButton>

#include <memory>

class QLabel;

namespace tolvex {

class UnreadNotificationCountProvider;

namespace state {
class AppScope;
}

// The header bell: the unread count of the signed-in shop as a red badge ("99+" from 100 on),
// an amber ringing bell while anything is unread. A press opens "/notifications".
class NotificationBell : public QToolButton {
    Q_OBJECT
public:
    explicit NotificationBell(state::AppScope &scope, QWidget *parent = nullptr);
    ~NotificationBell() override;

    // The badge's text, empty while no badge shows.
    QString badgeText() const;
    bool isActive() const { return m_active; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void placeBadge();
    void open();

    state::AppScope &m_scope;
    UnreadNotificationCountProvider &m_count;
    std::shared_ptr<void> m_watch;
    QLabel *m_badge = nullptr;
    bool m_active = false;
};

} // namespace tolvex
