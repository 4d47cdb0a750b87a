#pragma once

// The performance log: times the store's important writes and each screen's first frame, keeps
// a short trail of what the user did, uploads the timings in batches to `network_metrics` and
// `screen_performance`, and computes the 24-hour summaries of the admin performance screen.

#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace tolvex {

// Position matters: the admin screen picks icon and colour by it.
enum class BreadcrumbType { navigation, userAction, dataChange, api, stateRefresh, customEvent };

struct Breadcrumb {
    QString message;
    BreadcrumbType type = BreadcrumbType::customEvent;
    Timestamp timestamp;
};

struct NetworkTiming {
    QString operation;
    QString type;
    std::chrono::microseconds elapsed{0};
    bool success = true;
    Timestamp timestamp;
    std::optional<QString> errorMessage;

    docdb::Map toFirestore() const;
};

struct ScreenTiming {
    QString screenName;
    std::chrono::microseconds elapsed{0};
    Timestamp timestamp;
    std::optional<QString> userId;

    docdb::Map toFirestore() const;
};

// Static operations over state kept in the current application scope.
class PerformanceService {
public:
    // Runs `body` (a callable answering a QCoro::Task<T>), records how long it took and whether
    // it failed, and answers its value, or rethrows its very exception.
    template<typename Body>
    static std::invoke_result_t<Body> trackOperation(QString operation, QString type, Body body);

    static void startScreenTiming(const QString &screenName);
    static void endScreenTiming(const QString &screenName);
    static void trackNavigation(const QString &screenName);

    static void addBreadcrumb(const QString &message, BreadcrumbType type);
    // Oldest first.
    static std::vector<Breadcrumb> getBreadcrumbs();
    static void clearBreadcrumbs();

    // Uploads the held screen timings, then the held operation timings.
    static QCoro::Task<> flush();

    // The console's figures of the last day. A read that fails throws (after its debug line):
    // no failure passes for a quiet day or a crash-free one.
    static QCoro::Task<docdb::Map> getScreenPerformanceSummary();
    static QCoro::Task<docdb::Map> getNetworkHealthSummary();
    static QCoro::Task<docdb::Map> getCrashFreeStats();

    // Timings held in memory, not yet uploaded (including a batch in flight).
    static std::size_t heldNetworkTimings();
    static std::size_t heldScreenTimings();

    static constexpr std::size_t maxHeldTimings = 100;
    static constexpr std::size_t maxBreadcrumbs = 50;
    static constexpr std::size_t networkUploadThreshold = 10;
    static constexpr std::size_t screenUploadThreshold = 5;

private:
    static void recordOperation(const QString &operation, const QString &type, Timestamp start, bool success,
                                std::optional<QString> errorMessage);
};

template<typename Body>
std::invoke_result_t<Body> PerformanceService::trackOperation(QString operation, QString type, Body body)
{
    using T = typename std::invoke_result_t<Body>::value_type;
    const Timestamp start = Clock::now();
    try {
        auto task = body();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            recordOperation(operation, type, start, true, std::nullopt);
        } else {
            T result = co_await std::move(task);
            recordOperation(operation, type, start, true, std::nullopt);
            co_return result;
        }
    } catch (...) {
        recordOperation(operation, type, start, false, async::errorText(std::current_exception()));
        throw;
    }
}

} // namespace tolvex
