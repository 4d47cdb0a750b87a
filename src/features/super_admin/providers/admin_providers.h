#pragma once

// The console's figures and users, loaded once and kept for the life of the program: each loads
// on first need and again when a page's refresh invalidates it, or, after a failed read, when
// the database can be reached again.

#include "features/super_admin/providers/loaded_provider.h"
#include "features/super_admin/services/admin_firestore_service.h"

#include <map>
#include <memory>

namespace tolvex {

namespace state {
class AppScope;
}

struct AdminConsoleProviders {
    // Everything loaded is dropped when another account signs in (or nobody is signed in).
    explicit AdminConsoleProviders(state::AppScope &scope);

    LoadedProvider<AdminStats> adminStats;
    LoadedProvider<std::vector<AdminUser>> recentUsers;
    // The users list's search text; it outlives the page.
    state::StateProvider<QString> usersSearchQuery;
    // Rebuilds the statistics document; the platform and feature figures read it afterwards.
    LoadedProvider<bool> analyticsRecalc; // true once done
    LoadedProvider<AdminCountList> platformStats;
    LoadedProvider<AdminShareList> featureUsage;

    // One user's profile, kept once read.
    LoadedProvider<std::optional<AdminUser>> &userDetail(const QString &id);

private:
    // Waits while a recalculation runs (starting the first one).
    QCoro::Task<> afterRecalculation();
    void reset();

    std::map<QString, std::unique_ptr<LoadedProvider<std::optional<AdminUser>>>> m_userDetails;
};

AdminConsoleProviders &adminConsoleProviders(state::AppScope &scope);

} // namespace tolvex
