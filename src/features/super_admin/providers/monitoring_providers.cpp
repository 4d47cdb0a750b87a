/*
 * Keeps the console's performance and usage figures in loaded providers and empties them when the
 * signed-in account changes. The screen and network summaries are loaded by coroutines that flush
 * before they read, while the crash-free figures and the usage summary are read directly. The
 * group methods of PerformanceProviders act on its three providers together.
 */
#include "features/super_admin/providers/monitoring_providers.h"

#include "core/services/performance_service.h"
#include "features/super_admin/providers/account_change.h"
#include "platform/state/app_scope.h"

namespace tolvex {

namespace monitoringProviders {

QCoro::Task<docdb::Map> flushedScreenSummary()
{
    // Awaited before the read, so that the summary is not asked for while the upload is still
    // under way.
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

PerformanceProviders::PerformanceProviders(state::AppScope &scope)
    : screenPerformance(&monitoringProviders::flushedScreenSummary),
      networkHealth(&monitoringProviders::flushedNetworkSummary),
      crashFreeStats(&PerformanceService::getCrashFreeStats)
{
    // The connection is tied to a member, so it ends with this object and the captured pointer is
    // not used afterwards.
    onAccountChange(scope, &screenPerformance, [this] { reset(); });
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

void PerformanceProviders::retryFailed()
{
    // A summary that is still loading or already has its data is left alone.
    for (LoadedProvider<docdb::Map> *summary : {&screenPerformance, &networkHealth, &crashFreeStats}) {
        if (summary->value().hasError())
            summary->invalidate();
    }
}

void PerformanceProviders::reset()
{
    screenPerformance.reset();
    networkHealth.reset();
    crashFreeStats.reset();
}

UsageSummaryProvider::UsageSummaryProvider(state::AppScope &scope) : LoadedProvider<UsageSummary>(&UserUsageService::getUsageSummary)
{
    onAccountChange(scope, this, [this] { reset(); });
}

PerformanceProviders &performanceProviders(state::AppScope &scope) { return scope.get<PerformanceProviders>(); }

UsageSummaryProvider &usageSummaryProvider(state::AppScope &scope) { return scope.get<UsageSummaryProvider>(); }

} // namespace tolvex
