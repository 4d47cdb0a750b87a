#include "core/services/service_scope.h"

#include "core/services/offline_storage_service.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"

namespace tolvex {

QCoro::Task<Prefs *> openPreferences(QString component)
{
    try {
        co_await OfflineStorageService::initialize();
    } catch (...) {
        debugLog::failure(component, QStringLiteral("Cannot open the preferences: ") + async::errorText(std::current_exception()));
    }
    co_return OfflineStorageService::prefs();
}

} // namespace tolvex
