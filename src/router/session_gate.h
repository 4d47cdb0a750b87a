#pragma once

// What the router's guard reads of the session, in one place: the gate turns the session's
// state into a SessionView and fires changed() whenever the session changes.

#include "platform/state/provider.h"

#include <functional>

namespace tolvex::state {
class AppScope;
}

namespace tolvex {

struct SessionView {
    bool isLoading = false;
    bool isLoggedIn = false;
    bool isShopSetupComplete = false;
    bool isDemoMode = false;
    // Operator rights, decided by the identity service from the verified account.
    bool isAdmin = false;

    bool operator==(const SessionView &) const = default;
};

class SessionGate : public state::ProviderBase {
    Q_OBJECT
public:
    // Follows the scope's session.
    explicit SessionGate(state::AppScope &scope);
    // Follows whatever `read` answers; call notifyChanged() when that changes.
    explicit SessionGate(std::function<SessionView()> read);

    SessionView current() const { return m_read ? m_read() : SessionView{}; }
    void setSource(std::function<SessionView()> read);
    void notifyChanged() { Q_EMIT changed(); }

private:
    std::function<SessionView()> m_read;
};

} // namespace tolvex
