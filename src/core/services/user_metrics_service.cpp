#include "core/services/user_metrics_service.h"

#include "core/services/error_logging_service.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

struct UserMetricsState {
    std::optional<QString> appVersion;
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

QCoro::Task<> UserMetricsService::trackActivity()
{
    try {
        const auto uid = activeUserId();
        if (!uid)
            co_return;
        Map activity{{QStringLiteral("lastActiveAt"), Value::serverTimestamp()},
                     {QStringLiteral("appVersion"), appVersion()},
                     {QStringLiteral("platform"), telemetry::platformName()}};
        Map data{{QStringLiteral("activity"), std::move(activity)}};
        const docdb::DocumentRef profile = scopeDatabase().collection(QStringLiteral("users")).doc(*uid);
        const docdb::SetOptions merge{true};
        co_await profile.set(std::move(data), merge);
        debugLog::line(QStringLiteral("📊"), QStringLiteral("UserMetrics"), QStringLiteral("Activity tracked"));
    } catch (const std::exception &e) {
        const QString text = async::errorText(e);
        debugLog::failure(QStringLiteral("UserMetrics"), QStringLiteral("Failed to track activity: ") + text);
        async::fireAndForget(ErrorLoggingService::logError(LoggedError(text),
                                                           Map{{QStringLiteral("context"), QStringLiteral("trackActivity")}},
                                                           ErrorSeverity::warning),
                             QStringLiteral("Error log"));
    }
}

} // namespace tolvex
