#include "platform/state/app_scope.h"

namespace tolvex::state {

namespace {
AppScope *currentScope = nullptr;
}

AppScope::AppScope() : m_previous(currentScope) { currentScope = this; }

AppScope::~AppScope()
{
    for (auto it = m_shutDowns.rbegin(); it != m_shutDowns.rend(); ++it)
        (*it)();
    for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it)
        it->destroy(it->object);
    if (currentScope == this)
        currentScope = m_previous;
}

AppScope *AppScope::current() { return currentScope; }

} // namespace tolvex::state
