/*
 * Supplies the console with its operator list, the seeding run and two flags about the signed-in
 * account. The list and the seeding load on demand, while the flags are worked out at construction
 * and again at each authStateChanged signal. Without an identity client the flags keep their first
 * value.
 */
#include "features/super_admin/providers/super_admin_providers.h"

#include "features/super_admin/providers/account_change.h"
#include "features/super_admin/services/super_admin_service.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"

namespace tolvex {

AdminEmailsProvider::AdminEmailsProvider(state::AppScope &scope) : LoadedProvider<QStringList>(&SuperAdminService::getAdminEmails)
{
    onAccountChange(scope, this, [this] { reset(); });
}

// Building the provider does not start the seeding; the first ensureLoaded() or invalidate() does.
AdminSeedProvider::AdminSeedProvider() : LoadedProvider<bool>([] { return SuperAdminService::doSeed(); }) {}

IsPrimaryOwnerProvider::IsPrimaryOwnerProvider(state::AppScope &scope) : state::StateProvider<bool>(SuperAdminService::isPrimaryOwner(scope))
{
    if (auto *identity = scope.find<identity::IdentityClient>()) {
        // The lambda refers to the scope, which therefore has to outlive this provider.
        connect(identity, &identity::IdentityClient::authStateChanged, this,
                [this, &scope] { set(SuperAdminService::isPrimaryOwner(scope)); });
    }
}

IsSuperAdminProvider::IsSuperAdminProvider(state::AppScope &scope) : state::StateProvider<bool>(SuperAdminService::isSuperAdmin(scope))
{
    if (auto *identity = scope.find<identity::IdentityClient>()) {
        // Asked again at each signal, even when the account stays the same; onAccountChange would
        // skip those.
        connect(identity, &identity::IdentityClient::authStateChanged, this,
                [this, &scope] { set(SuperAdminService::isSuperAdmin(scope)); });
    }
}

AdminEmailsProvider &adminEmailsProvider(state::AppScope &scope) { return scope.get<AdminEmailsProvider>(); }

IsPrimaryOwnerProvider &isPrimaryOwnerProvider(state::AppScope &scope) { return scope.get<IsPrimaryOwnerProvider>(); }

IsSuperAdminProvider &isSuperAdminProvider(state::AppScope &scope) { return scope.get<IsSuperAdminProvider>(); }

} // namespace tolvex
