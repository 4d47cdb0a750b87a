#pragma once

// The ground of the store's smaller services: their state lives in the current application scope
// (so each test starts afresh), and they share the one preferences store of the program.

#include "platform/state/app_scope.h"

#include <QCoroTask>

#include <stdexcept>

namespace tolvex {

class Prefs;
namespace docdb {
class DocumentDatabase;
}

// A service's state object in the current scope, made on first use.
template<typename T>
T &serviceState()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::logic_error("No application scope");
    return scope->get<T>();
}

// The scope's document database; throws when none is open.
docdb::DocumentDatabase &scopeDatabase();

// Opens the program's preferences store when it is not open yet and answers it; null when it
// cannot be opened (the failure is printed).
QCoro::Task<Prefs *> openPreferences(const char *component);

// The preferences handle that a service keeps in its state (its `prefs` member), opened on first
// need; null when it cannot be opened.
template<typename State>
QCoro::Task<Prefs *> servicePrefs(const char *component)
{
    State &state = serviceState<State>();
    if (!state.prefs)
        state.prefs = co_await openPreferences(component);
    co_return state.prefs;
}

} // namespace tolvex
