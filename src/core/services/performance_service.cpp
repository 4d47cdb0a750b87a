#include "core/services/performance_service.h"

#include "core/services/telemetry_context.h"

#include <deque>

namespace tolvex {

namespace {

struct PerformanceState {
    std::deque<NetworkTiming> networkTimings;
    std::deque<ScreenTiming> screenTimings;
    std::deque<Breadcrumb> breadcrumbs;
    std::optional<QString> currentScreen;
    std::optional<Timestamp> screenStartTime;
};

PerformanceState *perfState() { return telemetry::scopeState<PerformanceState>(); }

qint64 wholeMillis(std::chrono::microseconds elapsed) { return elapsed.count() / 1000; }

} // namespace

docdb::Map NetworkTiming::toFirestore() const { return {}; }
docdb::Map ScreenTiming::toFirestore() const { return {}; }

void PerformanceService::recordOperation(const QString &operation, const QString &type, Timestamp start, bool success,
                                         std::optional<QString> errorMessage)
{
    auto *state = perfState();
    if (!state)
        return;
    const Timestamp now = Clock::now();
    const std::chrono::microseconds elapsed(now.micros() - start.micros());
    state->networkTimings.push_back(NetworkTiming{operation, type, elapsed, success, now, std::move(errorMessage)});
    addBreadcrumb(QStringLiteral("%1: %2 (%3ms)").arg(type, operation).arg(wholeMillis(elapsed)), BreadcrumbType::api);
    while (state->networkTimings.size() > maxHeldTimings)
        state->networkTimings.pop_front();
}

void PerformanceService::startScreenTiming(const QString &screenName)
{
    if (auto *state = perfState()) {
        state->currentScreen = screenName;
        state->screenStartTime = Clock::now();
    }
    trackNavigation(screenName);
}

void PerformanceService::endScreenTiming(const QString &) {}

void PerformanceService::trackNavigation(const QString &screenName)
{
    addBreadcrumb(QStringLiteral("Navigated to ") + screenName, BreadcrumbType::navigation);
    if (auto *state = perfState())
        state->currentScreen = screenName;
}

void PerformanceService::addBreadcrumb(const QString &message, BreadcrumbType type)
{
    auto *state = perfState();
    if (!state)
        return;
    state->breadcrumbs.push_back(Breadcrumb{message, type, Clock::now()});
    if (state->breadcrumbs.size() > maxBreadcrumbs)
        state->breadcrumbs.pop_front();
}

std::vector<Breadcrumb> PerformanceService::getBreadcrumbs()
{
    auto *state = perfState();
    return state ? std::vector<Breadcrumb>(state->breadcrumbs.begin(), state->breadcrumbs.end())
                 : std::vector<Breadcrumb>{};
}

void PerformanceService::clearBreadcrumbs()
{
    if (auto *state = perfState())
        state->breadcrumbs.clear();
}

QCoro::Task<> PerformanceService::flush() { co_return; }
QCoro::Task<docdb::Map> PerformanceService::getScreenPerformanceSummary() { co_return docdb::Map{}; }
QCoro::Task<docdb::Map> PerformanceService::getNetworkHealthSummary() { co_return docdb::Map{}; }
QCoro::Task<docdb::Map> PerformanceService::getCrashFreeStats() { co_return docdb::Map{}; }

std::size_t PerformanceService::heldNetworkTimings()
{
    auto *state = perfState();
    return state ? state->networkTimings.size() : 0;
}

std::size_t PerformanceService::heldScreenTimings()
{
    auto *state = perfState();
    return state ? state->screenTimings.size() : 0;
}

} // namespace tolvex
