#include "core/services/user_metrics_service.h"

#include "core/services/error_logging_service.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"

#include <map>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

struct UserMetricsState {
    std::optional<QString> appVersion;
    // The accounts this run has stamped (or is stamping), with the day of the stamp.
    std::map<QString, QDate> stampedOn;
};

UserMetricsState *metricsState() { return telemetry::scopeState<UserMetricsState>(); }

QString runningVersionText()
{
    return telemetry::appVersionText() + QLatin1Char('+') + QString::number(telemetry::appBuildNumber());
}

// The signed-in user, else the user id the profile load remembered (the sign-out removes it).
std::optional<QString> activeUserId()
{
    if (const auto user = telemetry::currentUser())
        return user->uid;
    if (Prefs *prefs = telemetry::prefs()) {
        const auto remembered = prefs->getString(QStringLiteral("user_id"));
        if (remembered && !remembered->isEmpty())
            return remembered;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> UserMetricsService::initialize()
{
    try {
        const QString version = runningVersionText();
        if (auto *state = metricsState())
            state->appVersion = version;
    } catch (const std::exception &e) {
        debugLog::warning({}, QStringLiteral("PackageInfo unavailable: ") + async::errorText(e));
    }
    co_return;
}

QString UserMetricsService::appVersion()
{
    auto *state = metricsState();
    return state && state->appVersion ? *state->appVersion : runningVersionText();
}

namespace {

// Claims today's stamp of `uid` for this run: false when it is taken already.
bool claimStampOfToday(const QString &uid)
{
    auto *state = metricsState();
    if (!state)
        return true;
    const QDate today = Clock::now().localDate();
    auto [entry, added] = state->stampedOn.try_emplace(uid, today);
    if (!added && entry->second == today)
        return false;
    entry->second = today;
    return true;
}

void releaseStampOfToday(const QString &uid)
{
    if (auto *state = metricsState())
        state->stampedOn.erase(uid);
}

// The stamp goes into the profile as it stands (its other fields and any other keys of the map
// stay) and never creates one: a profile is created with its registration time, by registration
// or the shop's set-up, and the console lists and counts shops by that time; a stamp alone would
// make a shop counted active that its list never shows.
QCoro::Task<> stampActivity(QString uid)
{
    try {
        Map activity{{QStringLiteral("activity.lastActiveAt"), Value::serverTimestamp()},
                     {QStringLiteral("activity.appVersion"), UserMetricsService::appVersion()},
                     {QStringLiteral("activity.platform"), telemetry::platformName()}};
        const docdb::DocumentRef profile = scopeDatabase().collection(QStringLiteral("users")).doc(uid);
        auto write = profile.update(std::move(activity));
        co_await std::move(write);
        debugLog::line(QStringLiteral("📊"), QStringLiteral("UserMetrics"), QStringLiteral("Activity tracked"));
    } catch (const std::exception &e) {
        // A later start or session may try again.
        releaseStampOfToday(uid);
        if (const auto *error = dynamic_cast<const docdb::DocDbError *>(&e); error && error->code() == docdb::DocDbError::Code::NotFound) {
            // Not set up yet: the set-up that creates the profile stamps it.
            debugLog::info(QStringLiteral("UserMetrics"), QStringLiteral("No profile to stamp yet"));
            co_return;
        }
        const QString text = async::errorText(e);
        debugLog::failure(QStringLiteral("UserMetrics"), QStringLiteral("Failed to track activity: ") + text);
        async::fireAndForget(ErrorLoggingService::logError(LoggedError(text),
                                                           Map{{QStringLiteral("context"), QStringLiteral("trackActivity")}},
                                                           ErrorSeverity::warning),
                             QStringLiteral("Error log"));
    }
}

} // namespace

QCoro::Task<> UserMetricsService::trackActivity()
{
    co_await telemetry::whenSessionIn();
    const auto uid = activeUserId();
    if (!uid || !claimStampOfToday(*uid))
        co_return;
    co_await stampActivity(*uid);
}

QCoro::Task<> UserMetricsService::trackSessionStart(QString uid, std::optional<Timestamp> lastActiveAt, bool signedInNow)
{
    if (uid.isEmpty())
        co_return;
    // A sign-in is activity now, however often the shop signed in today. A session restored at
    // start is the start's to stamp, once a day.
    if (signedInNow) {
        claimStampOfToday(uid);
    } else if ((lastActiveAt && lastActiveAt->localDate() == Clock::now().localDate()) || !claimStampOfToday(uid)) {
        co_return;
    }
    co_await stampActivity(uid);
}

} // namespace tolvex
