/*
 * Swaps the session reader before emitting changed(), so listeners calling current() get the new
 * answer.
 */
#include "router/session_gate.h"

namespace tolvex {

SessionGate::SessionGate(std::function<SessionView()> read) : m_read(std::move(read)) {}

void SessionGate::setSource(std::function<SessionView()> read)
{
    m_read = std::move(read);
    Q_EMIT changed();
}

} // namespace tolvex
