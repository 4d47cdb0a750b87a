#pragma once

// The shells' view of the signed-in shop's notifications: the unread count for the sidebar's
// entry, and the header bell.

#include <QObject>

#include <memory>

class QWidget;

namespace tolvex {

namespace state {
class AppScope;
}

// Makes the scope's unread count follow the session's profile (nobody signed in, or a profile
// without an id, counts nothing).
void followSessionProfile(state::AppScope &scope);

// The unread count while the holder lives (0 while it loads or has failed); the count's query
// runs while some holder or bell watches it.
class UnreadCountFeed : public QObject {
    Q_OBJECT
public:
    explicit UnreadCountFeed(state::AppScope &scope, QObject *parent = nullptr);
    ~UnreadCountFeed() override;
    int count() const;

Q_SIGNALS:
    void changed();

private:
    state::AppScope &m_scope;
    std::shared_ptr<void> m_watch;
};

// The bell of the headers and of the collapsed sidebar; a press opens "/notifications" over
// the shell.
QWidget *makeNotificationBell(state::AppScope &scope, QWidget *parent);

} // namespace tolvex
