#pragma once

// The console's analytics: active shops by day, week and month, growth, how widely the main
// features are used and from which platforms, after a fresh recalculation of the figures.

#include <QWidget>

namespace tolvex {

class Navigator;
struct AdminConsoleProviders;
namespace state {
class AppScope;
}

class AnalyticsScreen : public QWidget {
    Q_OBJECT
public:
    AnalyticsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

private:
    void showStats();
    void showFeatureUsage();
    void showPlatforms();
    void refresh();

    AdminConsoleProviders &m_providers;
    QWidget *m_activity;
    QWidget *m_growth;
    QWidget *m_features;
    QWidget *m_platforms;
};

} // namespace tolvex
