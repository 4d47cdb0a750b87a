#include "core/services/user_metrics_service.h"

namespace tolvex {

QCoro::Task<> UserMetricsService::initialize() { co_return; }
QCoro::Task<> UserMetricsService::trackActivity() { co_return; }
QString UserMetricsService::appVersion() { return {}; }

} // namespace tolvex
