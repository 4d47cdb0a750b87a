#include "features/super_admin/providers/admin_providers.h"

#include "features/super_admin/providers/account_change.h"

#include "features/super_admin/services/super_admin_service.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"

namespace tolvex {

AdminConsoleProviders::AdminConsoleProviders(state::AppScope &scope)
    // The dashboard's first load also seeds the "admins" documents, once per run.
    : adminStats([]() -> QCoro::Task<AdminStats> {
          co_await SuperAdminService::ensureAdminSeeded();
          AdminStats stats = co_await AdminFirestoreService::getAdminStats();
          co_return stats;
      }),
      recentUsers([]() -> QCoro::Task<std::vector<AdminUser>> {
          co_await SuperAdminService::ensureAdminSeeded();
          std::vector<AdminUser> users = co_await AdminFirestoreService::getRecentUsers();
          co_return users;
      }),
      analyticsRecalc([]() -> QCoro::Task<bool> {
          co_await AdminFirestoreService::recalculateStats();
          co_return true;
      }),
      platformStats([this]() -> QCoro::Task<AdminCountList> {
          co_await afterRecalculation();
          AdminCountList counts = co_await AdminFirestoreService::getPlatformStats();
          co_return counts;
      }),
      featureUsage([this]() -> QCoro::Task<AdminShareList> {
          co_await afterRecalculation();
          AdminShareList shares = co_await AdminFirestoreService::getFeatureUsageStats();
          co_return shares;
      })
{
    onAccountChange(scope, &adminStats, [this] { reset(); });
}

void AdminConsoleProviders::reset()
{
    adminStats.reset();
    recentUsers.reset();
    usersSearchQuery.set(QString());
    analyticsRecalc.reset();
    platformStats.reset();
    featureUsage.reset();
    // A page may still hold one of these: each is emptied, none removed.
    for (auto &[id, detail] : m_userDetails)
        detail->reset();
}

QCoro::Task<> AdminConsoleProviders::afterRecalculation()
{
    analyticsRecalc.ensureLoaded();
    // A recalculation that failed is tried again first; should it fail again, the figures read
    // what the last one that went through left.
    if (analyticsRecalc.value().hasError())
        analyticsRecalc.invalidate();
    while (analyticsRecalc.value().isLoading()) {
        // These providers go with their scope: the load that waits here is then dropped.
        auto next = async::nextUnlessDestroyed(&analyticsRecalc, &state::ProviderBase::changed);
        if (!co_await std::move(next))
            throw async::AbandonedError("The console went before its figures were recalculated");
    }
}

LoadedProvider<std::optional<AdminUser>> &AdminConsoleProviders::userDetail(const QString &id)
{
    auto &slot = m_userDetails[id];
    if (!slot) {
        slot = std::make_unique<LoadedProvider<std::optional<AdminUser>>>(
            [id]() -> QCoro::Task<std::optional<AdminUser>> { return AdminFirestoreService::getUser(id); });
    }
    return *slot;
}

AdminConsoleProviders &adminConsoleProviders(state::AppScope &scope) { return scope.get<AdminConsoleProviders>(); }

} // namespace tolvex
