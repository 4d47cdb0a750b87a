#pragma once

// What the router's guard reads of the session, in one place: the gate turns the session's
// state into a SessionView and fires changed() whenever the session changes.

#include "platform/state/provider.h"

#include <QString>

#include <functional>

namespace tolvex {

struct SessionView {
    bool isLoading = false;
    bool isLoggedIn = false;
    bool isShopSetupComplete = false;
    bool isDemoMode = false;
    // Operator rights, decided by the identity service from the verified account.
    bool isAdmin = false;
    // Signed in, but the profile could not be read: not known to have no shop.
    bool profileLoadFailed = false;
    // The signed-in account's id; empty when nobody is signed in.
    QString account{};
    // What the session says while it loads (a slow link); empty for nothing.
    QString notice{};

    bool operator==(const SessionView &) const = default;
};

class SessionGate : public state::ProviderBase {
    Q_OBJECT
public:
    // Follows whatever `read` answers; call notifyChanged() when that changes. The program's own
    // gate, which follows the sign-in, is made by appSessionGate() (app_routes.h).
    explicit SessionGate(std::function<SessionView()> read);

    SessionView current() const { return m_read ? m_read() : SessionView{}; }
    void setSource(std::function<SessionView()> read);
    void notifyChanged() { Q_EMIT changed(); }
    // Reads the profile again after a failed read (does nothing without a session behind it).
    void retryProfileLoad() const
    {
        if (m_retry)
            m_retry();
    }
    void setRetry(std::function<void()> retry) { m_retry = std::move(retry); }

private:
    std::function<SessionView()> m_read;
    std::function<void()> m_retry;
};

} // namespace tolvex
