#include "router/session_gate.h"

#include "features/auth/providers/auth_provider.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"

namespace tolvex {

SessionGate::SessionGate(state::AppScope &scope)
{
    auto &auth = scope.get<FirebaseAuthNotifier>();
    auto &identity = scope.get<identity::IdentityClient>();
    m_read = [&auth, &identity] {
        const AuthState &s = auth.state();
        // Operator rights come from the identity service's verified token, never from the profile.
        return SessionView{s.isLoading,  s.isLoggedIn,        s.isShopSetupComplete,
                           s.isDemoMode, identity.isAdmin(), s.profileLoadFailed(),
                           s.firebaseUser ? s.firebaseUser->uid : QString()};
    };
    m_retry = [&auth] { async::fireAndForget(auth.retryProfileLoad(), QStringLiteral("Profile retry")); };
    connect(&auth, &state::ProviderBase::changed, this, &SessionGate::notifyChanged);
    // A fresh token may grant or withdraw operator rights without a new session state.
    connect(&identity, &identity::IdentityClient::authStateChanged, this, &SessionGate::notifyChanged);
}

SessionGate::SessionGate(std::function<SessionView()> read) : m_read(std::move(read)) {}

void SessionGate::setSource(std::function<SessionView()> read)
{
    m_read = std::move(read);
    Q_EMIT changed();
}

} // namespace tolvex
