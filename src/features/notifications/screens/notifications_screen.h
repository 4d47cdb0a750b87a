#pragma once

// The signed-in shop's notifications on "/notifications": the 50 newest, newest first. A tap
// marks a notice read and opens the route it carries, a swipe to the left deletes it, and "Mark
// all read" marks the rest. The list and the bell follow the inbox live.

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tolvex {

class AppRouter;
class NotificationListModel;
class NotificationsStreamProvider;
class PageAppBar;
class RouteTable;

namespace state {
class AppScope;
}
namespace ui {
class ListSwipe;
}

class NotificationsScreen : public QWidget {
    Q_OBJECT
public:
    NotificationsScreen(state::AppScope &scope, AppRouter &router, QWidget *parent = nullptr);
    ~NotificationsScreen() override;

    // The location a notice's route opens: a path of the route table whose parameters are plain
    // ids ([A-Za-z0-9_-], at most 128); none for anything else.
    static std::optional<QString> allowedRoute(const RouteTable &routes, const QString &route);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void open(int row);
    void remove(int row);
    void markAllRead();
    void goBack();

    AppRouter &m_router;
    NotificationsStreamProvider &m_notifications;
    std::shared_ptr<void> m_watch;
    PageAppBar *m_appBar;
    QPushButton *m_markAll;
    QStackedWidget *m_body;
    QLabel *m_error;
    QListView *m_list;
    NotificationListModel *m_model;
    ui::ListSwipe *m_swipe;
};

} // namespace tolvex
