#pragma once

// The console's view of its operators: the hosted list (loaded once, reloaded when the admin
// list page invalidates it), whether the viewer is the primary owner, and the one-time seeding
// of the "admins" documents that the dashboard's figures wait for.

#include "features/super_admin/providers/loaded_provider.h"

#include <QStringList>

namespace tolvex {

namespace state {
class AppScope;
}

// Read with the signed-in operator's rights: dropped when another account signs in.
struct AdminEmailsProvider : LoadedProvider<QStringList> {
    explicit AdminEmailsProvider(state::AppScope &scope);
};

// Follows the sign-in.
class IsPrimaryOwnerProvider : public state::StateProvider<bool> {
public:
    explicit IsPrimaryOwnerProvider(state::AppScope &scope);
};

// Whether the signed-in account is an operator (the identity service's decision); follows the
// sign-in.
class IsSuperAdminProvider : public state::StateProvider<bool> {
public:
    explicit IsSuperAdminProvider(state::AppScope &scope);
};

// The seeding's one run (true when it wrote the documents).
struct AdminSeedProvider : LoadedProvider<bool> {
    AdminSeedProvider();
};

AdminEmailsProvider &adminEmailsProvider(state::AppScope &scope);
IsPrimaryOwnerProvider &isPrimaryOwnerProvider(state::AppScope &scope);
IsSuperAdminProvider &isSuperAdminProvider(state::AppScope &scope);

} // namespace tolvex
