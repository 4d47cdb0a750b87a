/*
 * Collects operation timings, screen load times and breadcrumbs in memory, uploads the timings in
 * batches and reads them back as summaries of stored records. The recording methods append to a
 * buffer in PerformanceState, and once it reaches its threshold they start uploadTimings without
 * waiting for it; flush awaits both uploads instead. The state comes from perfState(), which can
 * return null: recording then does nothing, and code that has awaited or started an upload asks
 * for it again. The summary methods don't touch these buffers; they query the database, so a
 * timing counts there only after its upload.
 */
#include "core/services/performance_service.h"

#include "core/services/error_logging_service.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <cmath>
#include <deque>
#include <set>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

// Caps each summary query, so averages, rates and user counts are worked out from at most this
// many documents of the period.
constexpr int kSummaryLimit = 2000;

// Records leave their buffer while their batch is in flight and come back when it fails, so a
// record is never written twice nor lost to an overlapping upload.
template<typename Record>
struct TimingBuffer {
    // Waiting records, with new ones appended at the back; trim() drops from the front.
    std::deque<Record> held;
    // Number of records currently moved out into running uploads. Uploads can overlap, so each
    // adds its batch size and later subtracts that same size.
    std::size_t inFlight = 0;

    void trim()
    {
        // Only waiting records count against the cap; those in flight are left out and face it
        // when a failed batch returns them.
        while (held.size() > PerformanceService::maxHeldTimings)
            held.pop_front();
    }
};

struct PerformanceState {
    TimingBuffer<NetworkTiming> network;
    TimingBuffer<ScreenTiming> screens;
    std::deque<Breadcrumb> breadcrumbs;
    // Written by trackNavigation as well as startScreenTiming, so moving to another screen makes a
    // later endScreenTiming for the first one a no-op.
    std::optional<QString> currentScreen;
    // Set while a screen is being timed; empty means that endScreenTiming has nothing to measure.
    std::optional<Timestamp> screenStartTime;
};

PerformanceState *perfState() { return telemetry::scopeState<PerformanceState>(); }

// Integer division drops the fraction: 12,999 microseconds become 12 ms, and anything under 1,000
// becomes 0.
qint64 wholeMillis(std::chrono::microseconds elapsed) { return elapsed.count() / 1000; }

template<typename Record>
TimingBuffer<Record> &bufferOf(PerformanceState &state)
{
    // The choice must be made at compile time, because the two branches return references to
    // different types and an ordinary if would not compile.
    if constexpr (std::is_same_v<Record, NetworkTiming>)
        return state.network;
    else
        return state.screens;
}

// A screen timing of another user cannot be written under this user's sign-in: it stays behind
// (until the cap pushes it out) instead of failing every batch it would be part of.
bool performanceSendableNow(const NetworkTiming &, const QString &) { return true; }
// A timing without a user id goes out under any uid. While nobody is signed in uid is empty, so
// timings that carry a user's id wait.
bool performanceSendableNow(const ScreenTiming &timing, const QString &uid) { return !timing.userId || *timing.userId == uid; }

// Takes the sendable records out of the buffer, commits them as one batch and puts them back if
// that fails. Everything up to the commit runs without suspending, so an overlapping upload finds
// only the records left behind. The collection name is passed by value because the coroutine may
// outlive the caller's argument.
template<typename Record>
QCoro::Task<> uploadTimings(QString collection)
{
    PerformanceState *state = perfState();
    if (!state)
        co_return;
    auto &buffer = bufferOf<Record>(*state);
    const auto user = telemetry::currentUser();
    const QString uid = user ? user->uid : QString();
    std::vector<Record> batchRecords;
    std::deque<Record> staying;
    // Splits the buffer in order. The loop moves from every record, so held contains only emptied
    // ones until it is replaced by staying right after.
    for (Record &record : buffer.held) {
        if (performanceSendableNow(record, uid))
            batchRecords.push_back(std::move(record));
        else
            staying.push_back(std::move(record));
    }
    buffer.held = std::move(staying);
    if (batchRecords.empty())
        co_return;
    // Keeps the held counts steady during the upload: with 20 waiting and 18 sendable, held drops
    // to 2 and inFlight rises to 18, still 20 together.
    buffer.inFlight += batchRecords.size();
    bool sent = false;
    try {
        docdb::DocumentDatabase &db = scopeDatabase();
        // The id written comes from the database's own sign-in, not from the telemetry user that
        // chose the records. Network timings get their only userId here.
        const QString writer = db.authContext().uid;
        docdb::WriteBatch batch = db.batch();
        const docdb::CollectionRef target = db.collection(collection);
        // Timings go up as the signed-in user's own records (a screen timed before the sign-in
        // included); signed out, the write is refused and they wait.
        for (const Record &record : batchRecords) {
            Map data = record.toFirestore();
            data.insert(QStringLiteral("userId"), writer.isEmpty() ? Value() : Value(writer));
            batch.set(target.doc(), std::move(data));
        }
        co_await batch.commit();
        // Reached only when the commit did not throw. Any exception in the block, even from
        // getting the database, leaves sent false and is swallowed, so callers see no error.
        sent = true;
    } catch (...) {
    }
    // The state may have gone during the await, so the earlier pointer and buffer reference must
    // not be used past this point.
    state = perfState();
    if (!state)
        co_return;
    auto &after = bufferOf<Record>(*state);
    // The counter is unsigned: without std::min, taking 15 from 0 would wrap to a huge number.
    after.inFlight -= std::min(after.inFlight, batchRecords.size());
    if (!sent) {
        // Older than anything added meanwhile: back to the front, then the cap applies again.
        after.held.insert(after.held.begin(), batchRecords.begin(), batchRecords.end());
        // The returned records now stand at the front, so if the total passes the cap they are the
        // first to go.
        after.trim();
    }
}

QCoro::Task<> uploadNetworkTimings() { return uploadTimings<NetworkTiming>(QStringLiteral("network_metrics")); }
QCoro::Task<> uploadScreenTimings() { return uploadTimings<ScreenTiming>(QStringLiteral("screen_performance")); }

// A missing field or one of another type gives the fallback; an empty string is still a string and
// is returned as it is.
QString textOr(const docdb::DocumentSnapshot &doc, const QString &field, const QString &fallback)
{
    const Value value = doc.get(field);
    return value.isString() ? value.toString() : fallback;
}

// Sums kept per group in the order the groups first appear.
struct Tally {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    std::int64_t successes = 0;

    void add(std::int64_t value, bool success = true)
    {
        sum += value;
        count += 1;
        successes += success ? 1 : 0;
    }
};

// Finds the group by name or appends a new one. The reference is good only until the next call,
// since an insertion may reallocate the vector; callers add to it at once.
Tally &tallyFor(std::vector<std::pair<QString, Tally>> &groups, const QString &name)
{
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &group) { return group.first == name; });
    if (it == groups.end())
        it = groups.insert(groups.end(), {name, Tally{}});
    return it->second;
}

// The whole must not be zero; callers pass the count of a non-empty group. Halves round away from
// zero: 2 of 3 gives 67, and 1 of 8 (12.5) gives 13.
std::int64_t percentRounded(std::int64_t part, std::int64_t whole)
{
    return static_cast<std::int64_t>(std::round(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

// `signedInOnly`: leave out the error records logged while nobody was signed in (they went up
// under a later sign-in, whose shop never met the fault).
std::set<QString> distinctUserIds(const docdb::QuerySnapshot &snapshot, bool signedInOnly = false)
{
    std::set<QString> ids;
    for (const auto &doc : snapshot.docs()) {
        if (const Value metadata = doc.get(QStringLiteral("metadata"));
            signedInOnly && metadata.isMap() && metadata.toMap().value(QLatin1String(ErrorLogEntry::signedOutKey)) == Value(true))
            continue;
        // Records with a null or missing user id add nobody, and the set counts a user with many
        // records once.
        const Value userId = doc.get(QStringLiteral("userId"));
        if (userId.isString())
            ids.insert(userId.toString());
    }
    return ids;
}

// Has no totalMeasurements key, unlike a summary of real records, so readers must allow for its
// absence.
Map emptyScreenSummary() { return Map{{QStringLiteral("screens"), Map{}}, {QStringLiteral("avgLoadTime"), 0}}; }

// No traffic reads as a success rate of 100 rather than 0, and totalRequests is absent.
Map emptyNetworkSummary()
{
    return Map{{QStringLiteral("operations"), Map{}},
               {QStringLiteral("avgLatency"), 0},
               {QStringLiteral("successRate"), 100}};
}

} // namespace

Map NetworkTiming::toFirestore() const
{
    return Map{{QStringLiteral("operation"), operation},
               {QStringLiteral("type"), type},
               {QStringLiteral("latencyMs"), static_cast<long long>(wholeMillis(elapsed))},
               {QStringLiteral("success"), success},
               {QStringLiteral("timestamp"), timestamp},
               {QStringLiteral("errorMessage"), errorMessage ? Value(*errorMessage) : Value()},
               {QStringLiteral("platform"), telemetry::platformName()},
               {QStringLiteral("appVersion"), telemetry::appVersionText()}};
}

// The userId written here is that of the user at the time of measuring; uploadTimings sets the
// field again from the sign-in that writes the batch.
Map ScreenTiming::toFirestore() const
{
    return Map{{QStringLiteral("screenName"), screenName},
               {QStringLiteral("loadTimeMs"), static_cast<long long>(wholeMillis(elapsed))},
               {QStringLiteral("timestamp"), timestamp},
               {QStringLiteral("userId"), userId ? Value(*userId) : Value()},
               {QStringLiteral("appVersion"), telemetry::appVersionText()},
               {QStringLiteral("platform"), telemetry::platformName()}};
}

// The end of the operation is taken as the moment of this call, so it belongs directly after the
// work being timed. The stored timestamp is that end, not the start.
void PerformanceService::recordOperation(const QString &operation, const QString &type, Timestamp start, bool success,
                                         std::optional<QString> errorMessage)
{
    auto *state = perfState();
    if (!state)
        return;
    const Timestamp now = Clock::now();
    const std::chrono::microseconds elapsed(now.micros() - start.micros());
    state->network.held.push_back(NetworkTiming{operation, type, elapsed, success, now, std::move(errorMessage)});
    addBreadcrumb(QStringLiteral("%1: %2 (%3ms)").arg(type, operation, QString::number(wholeMillis(elapsed))), BreadcrumbType::api);
    // Only waiting records count towards the threshold. After a failed upload they are back in
    // held, so the next recorded operation tries again.
    if (state->network.held.size() >= networkUploadThreshold)
        async::fireAndForget(uploadNetworkTimings(), QStringLiteral("Operation timings upload"));
    // Trimming follows the upload start, which has by then moved the sendable records out of held,
    // so the cap falls only on what remains.
    if ((state = perfState()))
        state->network.trim();
}

void PerformanceService::startScreenTiming(const QString &screenName)
{
    if (auto *state = perfState()) {
        state->currentScreen = screenName;
        state->screenStartTime = Clock::now();
    }
    trackNavigation(screenName);
}

void PerformanceService::endScreenTiming(const QString &screenName)
{
    auto *state = perfState();
    // Nothing is recorded without a running start or for a screen other than the current one:
    // after a start for A and navigation to B, ending A is ignored.
    if (!state || !state->screenStartTime || state->currentScreen != screenName)
        return;
    const Timestamp now = Clock::now();
    const std::chrono::microseconds elapsed(now.micros() - state->screenStartTime->micros());
    std::optional<QString> userId;
    if (const auto user = telemetry::currentUser())
        userId = user->uid;
    state->screens.held.push_back(ScreenTiming{screenName, elapsed, now, userId});
    state->screens.trim();
    // Each start yields at most one timing; a second end call for the same screen finds no start
    // time.
    state->screenStartTime.reset();
    if (state->screens.held.size() >= screenUploadThreshold)
        async::fireAndForget(uploadScreenTimings(), QStringLiteral("Screen timings upload"));
}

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
    // One crumb is added per call, so removing one is enough to stay within the limit.
    if (state->breadcrumbs.size() > maxBreadcrumbs)
        state->breadcrumbs.pop_front();
}

// Returns a copy, oldest first, which later crumbs or a clear do not change.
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

// Returns normally even when an upload fails, because uploadTimings swallows the error; the held
// counts show what is still unsent. Batches already in flight from earlier calls are not awaited.
QCoro::Task<> PerformanceService::flush()
{
    co_await uploadScreenTimings();
    co_await uploadNetworkTimings();
}

QCoro::Task<Map> PerformanceService::getScreenPerformanceSummary()
{
    try {
        const docdb::Query query = telemetry::lastDayQuery(QStringLiteral("screen_performance")).limit(kSummaryLimit);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        if (snapshot.empty())
            co_return emptyScreenSummary();
        std::vector<std::pair<QString, Tally>> screens;
        Tally overall;
        for (const auto &doc : snapshot.docs()) {
            const std::int64_t loadTime = telemetry::wholeNumber(doc.get(QStringLiteral("loadTimeMs")));
            tallyFor(screens, textOr(doc, QStringLiteral("screenName"), QStringLiteral("unknown"))).add(loadTime);
            overall.add(loadTime);
        }
        Map averages;
        // A group exists only because a record was added to it, so count is at least 1. The
        // division truncates: 100 and 201 average to 150.
        for (const auto &[name, tally] : screens)
            averages.insert(name, static_cast<long long>(tally.sum / tally.count));
        // The overall average weighs every measurement equally, not every screen: A with 100 and
        // 100 and B with 400 give 200, not 250.
        co_return Map{{QStringLiteral("screens"), averages},
                      {QStringLiteral("avgLoadTime"), static_cast<long long>(overall.sum / overall.count)},
                      {QStringLiteral("totalMeasurements"), static_cast<long long>(overall.count)}};
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get screen performance: ") + async::errorText(e));
        throw;
    }
}

QCoro::Task<Map> PerformanceService::getNetworkHealthSummary()
{
    try {
        const docdb::Query query = telemetry::lastDayQuery(QStringLiteral("network_metrics")).limit(kSummaryLimit);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        if (snapshot.empty())
            co_return emptyNetworkSummary();
        std::vector<std::pair<QString, Tally>> types;
        Tally overall;
        for (const auto &doc : snapshot.docs()) {
            const std::int64_t latency = telemetry::wholeNumber(doc.get(QStringLiteral("latencyMs")));
            const Value successValue = doc.get(QStringLiteral("success"));
            // A record without a boolean success field counts as a success.
            const bool success = successValue.isBool() ? successValue.toBool() : true;
            tallyFor(types, textOr(doc, QStringLiteral("type"), QStringLiteral("unknown"))).add(latency, success);
            overall.add(latency, success);
        }
        Map operations;
        for (const auto &[type, tally] : types) {
            // For example, latencies of 100, 200 and 301 with one failure give avgLatency 200,
            // successRate 67 and count 3.
            operations.insert(type, Map{{QStringLiteral("avgLatency"), static_cast<long long>(tally.sum / tally.count)},
                                        {QStringLiteral("successRate"),
                                         static_cast<long long>(percentRounded(tally.successes, tally.count))},
                                        {QStringLiteral("count"), static_cast<long long>(tally.count)}});
        }
        co_return Map{{QStringLiteral("operations"), operations},
                      {QStringLiteral("avgLatency"), static_cast<long long>(overall.sum / overall.count)},
                      {QStringLiteral("successRate"), static_cast<long long>(percentRounded(overall.successes, overall.count))},
                      {QStringLiteral("totalRequests"), static_cast<long long>(overall.count)}};
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get network health: ") + async::errorText(e));
        throw;
    }
}

QCoro::Task<Map> PerformanceService::getCrashFreeStats()
{
    try {
        const docdb::Query startQuery = telemetry::lastDayQuery(QStringLiteral("app_health")).limit(kSummaryLimit);
        const docdb::QuerySnapshot starts = co_await startQuery.get();
        const docdb::Query crashQuery = telemetry::lastDayQuery(QStringLiteral("error_logs")).limit(kSummaryLimit)
                                            .where(QStringLiteral("severity"), docdb::FilterOp::Equal, Value("critical"));
        const docdb::QuerySnapshot crashes = co_await crashQuery.get();
        const auto totalUsers = static_cast<std::int64_t>(distinctUserIds(starts).size());
        const auto usersWithCrashes = static_cast<std::int64_t>(distinctUserIds(crashes, true).size());
        std::int64_t crashFreeUsers = 0;
        double crashFreePercent = 100.0;
        // Without any start records the result stays at 100 percent with 0 crash-free users, which
        // also avoids dividing by zero.
        if (totalUsers > 0) {
            // A user can crash without a start record in the window; the figure stays within 0..100.
            crashFreeUsers = std::max<std::int64_t>(0, totalUsers - usersWithCrashes);
            // With 8 users and 1 who crashed, 7 are crash-free, or 87.5 percent; with 2 users and
            // 3 who crashed, the subtraction is held at 0.
            crashFreePercent = static_cast<double>(crashFreeUsers) / static_cast<double>(totalUsers) * 100.0;
        }
        co_return Map{{QStringLiteral("crashFreePercent"), crashFreePercent},
                      {QStringLiteral("totalUsers"), static_cast<long long>(totalUsers)},
                      {QStringLiteral("usersWithCrashes"), static_cast<long long>(usersWithCrashes)},
                      {QStringLiteral("crashFreeUsers"), static_cast<long long>(crashFreeUsers)}};
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get crash-free stats: ") + async::errorText(e));
        throw;
    }
}

// Includes records in flight, so the number falls only when a batch succeeds or the cap drops
// records, not when an upload starts.
std::size_t PerformanceService::heldNetworkTimings()
{
    auto *state = perfState();
    return state ? state->network.held.size() + state->network.inFlight : 0;
}

std::size_t PerformanceService::heldScreenTimings()
{
    auto *state = perfState();
    return state ? state->screens.held.size() + state->screens.inFlight : 0;
}

} // namespace tolvex
