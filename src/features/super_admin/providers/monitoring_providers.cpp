#include "features/super_admin/providers/monitoring_providers.h"

#include "core/services/performance_service.h"
#include "platform/state/app_scope.h"

namespace tolvex {

namespace monitoringProviders {

QCoro::Task<docdb::Map> flushedScreenSummary()
{
    co_await PerformanceService::flush();
    docdb::Map summary = co_await PerformanceService::getScreenPerformanceSummary();
    co_return summary;
}

QCoro::Task<docdb::Map> flushedNetworkSummary()
{
    co_await PerformanceService::flush();
    docdb::Map summary = co_await PerformanceService::getNetworkHealthSummary();
    co_return summary;
}

} // namespace monitoringProviders

PerformanceProviders::PerformanceProviders()
    : screenPerformance(&monitoringProviders::flushedScreenSummary),
      networkHealth(&monitoringProviders::flushedNetworkSummary),
      crashFreeStats(&PerformanceService::getCrashFreeStats)
{
}

void PerformanceProviders::ensureLoaded()
{
    screenPerformance.ensureLoaded();
    networkHealth.ensureLoaded();
    crashFreeStats.ensureLoaded();
}

void PerformanceProviders::invalidate()
{
    screenPerformance.invalidate();
    networkHealth.invalidate();
    crashFreeStats.invalidate();
}

UsageSummaryProvider::UsageSummaryProvider() : LoadedProvider<UsageSummary>(&UserUsageService::getUsageSummary) {}

PerformanceProviders &performanceProviders(state::AppScope &scope) { return scope.get<PerformanceProviders>(); }

UsageSummaryProvider &usageSummaryProvider(state::AppScope &scope) { return scope.get<UsageSummaryProvider>(); }

} // namespace tolvex
