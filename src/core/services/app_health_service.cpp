#include "core/services/app_health_service.h"

namespace tolvex {

docdb::Map AppHealthMetrics::toFirestore() const { return {}; }
void AppHealthService::markAppStart() {}
QCoro::Task<> AppHealthService::initialize() { co_return; }
QCoro::Task<docdb::Map> AppHealthService::getHealthSummary() { co_return docdb::Map{}; }

} // namespace tolvex
