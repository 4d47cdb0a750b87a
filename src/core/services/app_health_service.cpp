/*
 * Records one start-up entry per signed-in user and sums up the last day's entries and errors.
 * markAppStart() has to come before initialize(), which turns the two clock readings into the
 * start-up time and launches logStartupMetrics() without waiting for it. Each later change of the
 * sign-in launches it again. The scope's AppHealthState carries the start-up time and the users
 * already recorded between these calls.
 */
#include "core/services/app_health_service.h"

#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"

#include <set>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

// Bounds the documents read for one summary, so sessionsLast24h goes no higher than 200; errors
// are counted without this limit.
constexpr int kHealthRecordLimit = 200;

// A QObject: it follows the identity client's sign-ins for as long as the scope lives.
struct AppHealthState : QObject {
    // Stays unset when markAppStart() was not called; the start-up time is then recorded as 0.
    std::optional<Timestamp> appStartTime;
    bool initialized = false;
    std::chrono::microseconds startupTime{0};
    // The shops whose start this process has recorded (a failed write is not tried again).
    std::set<QString> recordedUsers;
};

// May give null, so each caller tests the result.
AppHealthState *healthState() { return telemetry::scopeState<AppHealthState>(); }

// One start-up record for each shop signed in during this run, at its first sign-in: a till
// that starts signed out and then signs in has started for that shop too, and the crash-free
// figures count the shops that started.
QCoro::Task<> logStartupMetrics()
{
    try {
        co_await telemetry::whenSessionIn();
        // State and user are fetched after the wait, because either may have changed during it.
        AppHealthState *state = healthState();
        const auto user = telemetry::currentUser();
        // insert() reports false for a user already in the set. Marking comes before the write,
        // with no wait between, so two overlapping runs for one user still write one record.
        if (!state || !user || !state->recordedUsers.insert(user->uid).second)
            co_return;
        const AppHealthMetrics metrics{state->startupTime, telemetry::platformName(), telemetry::appVersionText(),
                                       Clock::now(), true, user->uid};
        Map data = metrics.toFirestore();
        const docdb::CollectionRef health = scopeDatabase().collection(QStringLiteral("app_health"));
        co_await health.add(std::move(data));
    } catch (const std::exception &e) {
        // Never in the way of the start, but not unnoticed either.
        debugLog::failure(QStringLiteral("AppHealth"), QStringLiteral("Start-up record not written: ") + async::errorText(e));
    }
}

} // namespace

Map AppHealthMetrics::toFirestore() const
{
    // Whole milliseconds, cut off rather than rounded: 1,234,567 microseconds give 1234.
    return Map{{QStringLiteral("startupTimeMs"), static_cast<long long>(startupTime.count() / 1000)},
               {QStringLiteral("platform"), platform},
               {QStringLiteral("appVersion"), appVersion},
               {QStringLiteral("timestamp"), timestamp},
               {QStringLiteral("isOnline"), isOnline},
               {QStringLiteral("userId"), userId}};
}

void AppHealthService::markAppStart()
{
    if (auto *state = healthState())
        state->appStartTime = Clock::now();
}

QCoro::Task<> AppHealthService::initialize()
{
    auto *state = healthState();
    // A second call must not get past here, or the sign-in signal would be connected twice.
    if (!state || state->initialized)
        co_return;
    state->initialized = true;
    if (state->appStartTime)
        state->startupTime = std::chrono::microseconds(Clock::now().micros() - state->appStartTime->micros());
    async::fireAndForget(logStartupMetrics(), QStringLiteral("Start-up record"));
    auto *scope = state::AppScope::current();
    if (auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr) {
        // With the state as context object the connection ends when the state is destroyed, so no
        // signal reaches a scope that is gone.
        QObject::connect(identity, &identity::IdentityClient::authStateChanged, state,
                         [] { async::fireAndForget(logStartupMetrics(), QStringLiteral("Start-up record")); });
    }
}

QCoro::Task<Map> AppHealthService::getHealthSummary()
{
    try {
        const docdb::Query starts = telemetry::lastDayQuery(QStringLiteral("app_health")).limit(kHealthRecordLimit);
        const docdb::Query errors = telemetry::lastDayQuery(QStringLiteral("error_logs"));
        // Both reads start before either is awaited.
        auto startsRead = starts.get();
        auto errorCount = errors.count();
        const docdb::QuerySnapshot startDocs = co_await std::move(startsRead);
        const std::int64_t errorTotal = co_await std::move(errorCount);

        const auto startTotal = static_cast<std::int64_t>(startDocs.size());
        double startupSum = 0;
        Map platforms;
        for (const auto &doc : startDocs.docs()) {
            const Value startup = doc.get(QStringLiteral("startupTimeMs"));
            // An entry without a number adds 0 but still counts in the divisor: 900 ms and one
            // missing value average 450.
            startupSum += startup.isNumber() ? startup.toDouble() : 0.0;
            const Value platformValue = doc.get(QStringLiteral("platform"));
            const QString platform = platformValue.isString() ? platformValue.toString() : QStringLiteral("unknown");
            // The old count is read before insert() changes the map; a platform not seen yet
            // starts from 0.
            const Value &seen = platforms.value(platform);
            platforms.insert(platform, static_cast<long long>((seen.isInteger() ? seen.toInt() : 0) + 1));
        }
        const double avgStartup = startTotal > 0 ? startupSum / static_cast<double>(startTotal) : 0.0;
        const double errorRate =
            startTotal > 0 ? static_cast<double>(errorTotal) / static_cast<double>(startTotal) * 100.0 : 0.0;
        // Either test is enough. Six errors over 200 starts are only 3% but exceed the count; one
        // error over 10 starts reaches the 10%. Without starts the rate is 0, so the count alone
        // decides.
        const bool unhealthy = errorTotal > 5 || errorRate >= 10.0;
        // The hours are 24 as soon as one start was found, not a measured time, and the error
        // total appears under two keys.
        co_return Map{{QStringLiteral("status"), unhealthy ? QStringLiteral("unhealthy") : QStringLiteral("healthy")},
                      {QStringLiteral("uptimeHours"), startTotal > 0 ? 24 : 0},
                      {QStringLiteral("recentErrorCount"), static_cast<long long>(errorTotal)},
                      {QStringLiteral("sessionsLast24h"), static_cast<long long>(startTotal)},
                      {QStringLiteral("errorsLast24h"), static_cast<long long>(errorTotal)},
                      {QStringLiteral("avgStartupTimeMs"), avgStartup},
                      {QStringLiteral("platformDistribution"), platforms},
                      {QStringLiteral("errorRate"), errorRate}};
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get health summary: ") + async::errorText(e));
        // Logged and passed on, so the caller has to handle the failure; no partial summary is
        // returned.
        throw;
    }
}

} // namespace tolvex
