/*
 * Gives the smaller services their shared stores: the document database comes from the current
 * application scope and its absence throws, whereas a failure to open the preferences is logged
 * and left for the caller to notice in the returned handle.
 */
#include "core/services/service_scope.h"

#include "core/services/offline_storage_service.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

namespace tolvex {

docdb::DocumentDatabase &scopeDatabase()
{
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    if (!db)
        throw std::runtime_error("No document database is open");
    return *db;
}

QCoro::Task<Prefs *> openPreferences(const char *component)
{
    try {
        co_await OfflineStorageService::initialize();
    } catch (...) {
        debugLog::failure(QLatin1String(component), QStringLiteral("Cannot open the preferences: ") + async::errorText(std::current_exception()));
    }
    co_return OfflineStorageService::prefs();
}

} // namespace tolvex
