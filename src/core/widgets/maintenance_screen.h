#pragma once

#include <QWidget>

#include <functional>

namespace tolvex {

// Shown instead of the application while the service is under maintenance; "Try Again" runs
// the given action (the start-up checks again).
class MaintenanceScreen : public QWidget {
    Q_OBJECT
public:
    explicit MaintenanceScreen(std::function<void()> onRetry, QWidget *parent = nullptr);

private:
    std::function<void()> m_onRetry;
};

} // namespace tolvex
