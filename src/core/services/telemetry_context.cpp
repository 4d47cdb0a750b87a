#include "core/services/telemetry_context.h"

#include "core/config/app_version.h"
#include "core/services/service_scope.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/os/installation.h"
#include "platform/prefs/prefs.h"

#include <QSysInfo>

#include <stdexcept>

namespace tolvex::telemetry {

std::optional<CurrentUser> currentUser()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        return std::nullopt;
    if (auto *identity = scope->find<identity::IdentityClient>()) {
        const auto user = identity->currentUser();
        if (!user)
            return std::nullopt;
        return CurrentUser{user->uid, user->email, identity->isAdmin()};
    }
    // Without an identity client (tools and tests), the identity that the database's access rules
    // see; the identity client keeps the two equal.
    auto *db = scope->find<docdb::DocumentDatabase>();
    if (!db || db->authContext().uid.isEmpty())
        return std::nullopt;
    return CurrentUser{db->authContext().uid, db->authContext().email, db->authContext().isAdmin};
}

namespace {

struct SessionLoadWait {
    std::function<QCoro::Task<>()> wait;
    bool passed = false; // the start's session is in: later writes need not wait
};

} // namespace

void setSessionLoadWait(std::function<QCoro::Task<>()> wait)
{
    if (auto *state = scopeState<SessionLoadWait>())
        state->wait = std::move(wait);
}

QCoro::Task<> whenSessionIn()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        co_return;
    if (scope->get<SessionLoadWait>().passed)
        co_return;
    // A remembered session is shown before its refresh confirms it, and until then the database
    // takes nobody's writes.
    if (auto *identity = scope->find<identity::IdentityClient>())
        co_await identity->whenSettled();
    if (state::AppScope::current() != scope)
        co_return; // the program's scope went meanwhile
    if (const auto wait = scope->get<SessionLoadWait>().wait) {
        co_await wait();
        // The screens start their reads as they hear of the loaded session, in this turn.
        co_await async::delay(std::chrono::milliseconds(0));
        if (state::AppScope::current() == scope)
            scope->get<SessionLoadWait>().passed = true;
    }
}

QString buildModeName()
{
#ifdef NDEBUG
    return QStringLiteral("release");
#else
    return QStringLiteral("debug");
#endif
}

QString platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QSysInfo::kernelType();
#endif
}

// As the start-up recorded them; the built-in values before that (tools and tests).
QString appVersionText()
{
    const QString recorded = AppVersion::text();
    return recorded.isEmpty() ? os::Installation::running().version : recorded;
}

int appBuildNumber() { return AppVersion::text().isEmpty() ? os::Installation::running().buildNumber : AppVersion::buildNumber(); }

Prefs *prefs()
{
    auto *scope = state::AppScope::current();
    return scope ? scope->find<Prefs>() : nullptr;
}

docdb::Query lastDayQuery(const QString &collection)
{
    constexpr std::int64_t dayMicros = 86400LL * 1000 * 1000;
    const Timestamp since = Clock::now().addMicros(-dayMicros);
    return scopeDatabase()
        .collection(collection)
        .where(QStringLiteral("timestamp"), docdb::FilterOp::Greater, since)
        .from(docdb::Source::Server);
}

std::int64_t wholeNumber(const docdb::Value &value)
{
    if (value.isInteger())
        return value.toInt();
    if (value.isDouble())
        return static_cast<std::int64_t>(value.toDouble());
    return 0;
}

} // namespace tolvex::telemetry
