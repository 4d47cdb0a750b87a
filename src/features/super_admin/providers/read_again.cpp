/*
 * Listens to the connectivity status stream and calls back on each online report; other statuses
 * are passed over.
 */
#include "features/super_admin/providers/read_again.h"

#include "core/services/connectivity_service.h"

namespace tolvex {

Subscription whenDatabaseReachable(std::function<void()> readAgain)
{
    return ConnectivityService::statusStream().listen([readAgain = std::move(readAgain)](const ConnectivityStatus &status) {
        if (status == ConnectivityStatus::online)
            readAgain();
    });
}

} // namespace tolvex
