#pragma once

// The console's "Performance" page: crash-free users, screen load, operation latency and success
// rate over the last 24 hours, each screen's load time, the figures per operation type and the
// breadcrumb trail of this program.

#include "platform/docdb/value.h"

#include <QColor>
#include <QWidget>

namespace tolvex {

class Navigator;
struct PerformanceProviders;
namespace state {
class AppScope;
}

// The grades of the page's figures.
namespace performanceGrades {
QColor crashFree(double percent);
QColor screenLoad(std::int64_t ms);    // overview card and list rows
QString screenBadge(std::int64_t ms);  // "Fast", "OK", "Slow!"
QColor latencyCard(std::int64_t ms);
QColor latencyRow(std::int64_t ms);
QColor successRate(std::int64_t percent);
// "12s ago", "5m ago", "3h ago"
QString breadcrumbAge(std::int64_t seconds);
} // namespace performanceGrades

class PerformanceScreen : public QWidget {
    Q_OBJECT
public:
    PerformanceScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showOverview();
    void showScreens();
    void showOperations();
    void showBreadcrumbs();
    QWidget *overviewCard(const char *name, const QString &value, const QString &caption, const QColor &color,
                          int icon, bool gradient);

    Navigator &m_router;
    PerformanceProviders &m_providers;
    QWidget *m_overview = nullptr;
    QWidget *m_screens = nullptr;
    QWidget *m_operations = nullptr;
    QWidget *m_breadcrumbs = nullptr;
    bool m_overviewInOneRow = false;
};

} // namespace tolvex
