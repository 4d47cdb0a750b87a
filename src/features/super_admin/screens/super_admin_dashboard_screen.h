/*
 * Keeps the state of a page whose sections are rebuilt in place: references to the providers it
 * draws from, and pointers into the page now standing. The two coroutines are static and take a
 * QPointer, since they can outlast the widget.
 */
#pragma once

// The console's start page: the platform's headline figures, the newest shops and, on phone
// widths, the newest notifications sent; behind its own gate for operators.

#include "core/services/live_stream.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tolvex {

class Navigator;
struct AdminConsoleProviders;
namespace adminUi {
class FigureGrid;
}
class IsSuperAdminProvider;
namespace state {
class AppScope;
}

class SuperAdminDashboardScreen : public QWidget {
    Q_OBJECT
public:
    SuperAdminDashboardScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    adminUi::FigureGrid *statsGrid() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showGateOrContent();
    QWidget *buildAccessDenied();
    QWidget *buildContent();
    void showStats();
    void showRecentUsers();
    void followWidth();
    static QCoro::Task<> loadNotifications(QPointer<SuperAdminDashboardScreen> self);
    void refresh();
    static QCoro::Task<> recalculate(QPointer<SuperAdminDashboardScreen> self);

    Navigator &m_router;
    IsSuperAdminProvider &m_isSuperAdmin;
    AdminConsoleProviders &m_providers;
    // Either the content or the refused page; the section pointers below are null while the latter
    // stands.
    QWidget *m_page = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QWidget *m_stats = nullptr;
    QWidget *m_recentBody = nullptr;
    QWidget *m_notificationsCard = nullptr;
    QWidget *m_notificationsBody = nullptr;
    // Number of the latest notices read; an answer bearing an older number is dropped.
    int m_notificationsLoad = 0;
    bool m_notificationsFailed = false;
    // Held as a member so that it lasts as long as the screen its callback uses.
    Subscription m_readAgain;
};

} // namespace tolvex
