#pragma once

// The shells' view of the signed-in shop's notifications: the unread count for the sidebar's
// entry, and the header bell.

#include <QObject>

#include <memory>

class QWidget;

namespace tolvex {

class AppRouter;
namespace state {
class AppScope;
}

// The unread count while the holder lives (0 while it loads or has failed).
class UnreadCountFeed : public QObject {
    Q_OBJECT
public:
    explicit UnreadCountFeed(state::AppScope &scope, QObject *parent = nullptr);
    ~UnreadCountFeed() override;
    int count() const;

Q_SIGNALS:
    void changed();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The bell of the headers and of the collapsed sidebar; a press opens "/notifications" over
// the shell.
QWidget *makeNotificationBell(state::AppScope &scope, AppRouter &router, QWidget *parent);

} // namespace tolvex
