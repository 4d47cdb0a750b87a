#include "router/session_gate.h"

#include "platform/state/app_scope.h"

namespace tolvex {

SessionGate::SessionGate(state::AppScope &)
{
    // Until the session holder exists nobody can sign in: the guard sees a settled, signed-out
    // session and keeps every screen behind the sign-in routes.
    m_read = [] { return SessionView{}; };
}

SessionGate::SessionGate(std::function<SessionView()> read) : m_read(std::move(read)) {}

void SessionGate::setSource(std::function<SessionView()> read)
{
    m_read = std::move(read);
    Q_EMIT changed();
}

} // namespace tolvex
