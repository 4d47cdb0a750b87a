/*
 * Narrows the identity client's authStateChanged signal down to real changes of account, by
 * comparing the signed-in user's id, empty when nobody is signed in, with the one last seen.
 */
#include "features/super_admin/providers/account_change.h"

#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"

namespace tolvex {

void onAccountChange(state::AppScope &scope, QObject *context, std::function<void()> clear)
{
    auto *identity = scope.find<identity::IdentityClient>();
    if (!identity)
        return;
    const auto signedInId = [identity] {
        const auto user = identity->currentUser();
        return user ? user->uid : QString();
    };
    // The first id is taken while connecting, so the account already signed in does not trigger a
    // clear.
    QObject::connect(identity, &identity::IdentityClient::authStateChanged, context,
                     [signedInId, last = signedInId(), clear = std::move(clear)]() mutable {
                         const QString now = signedInId();
                         if (now == last)
                             return; // a fresh token of the same account
                         last = now;
                         clear();
                     });
}

} // namespace tolvex
