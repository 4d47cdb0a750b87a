#include "core/services/telemetry_context.h"


#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/prefs/prefs.h"

#include <QSysInfo>

#include <stdexcept>

namespace tolvex::telemetry {

std::optional<CurrentUser> currentUser()
{
    auto *scope = state::AppScope::current();
    auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr;
    const auto user = identity ? identity->currentUser() : std::nullopt;
    if (!user)
        return std::nullopt;
    return CurrentUser{user->uid, user->email};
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

QString appVersionText() { return QStringLiteral(TOLVEX_VERSION); }

int appBuildNumber() { return TOLVEX_BUILD_NUMBER; }

Prefs *prefs()
{
    auto *scope = state::AppScope::current();
    return scope ? scope->find<Prefs>() : nullptr;
}

docdb::DocumentDatabase &database()
{
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    if (!db)
        throw std::runtime_error("No document database is open");
    return *db;
}


} // namespace tolvex::telemetry
