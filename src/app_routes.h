#pragma once

// The composition of the program's navigation, above every feature: each route with the screen
// it builds and the frame it sits in, and the router the program runs over them.

#include "router/route_table.h"

#include <memory>

namespace tolvex {

class AppRouter;
class SessionGate;
namespace state {
class AppScope;
}

// The program's route table: every path the application knows, with its screen and frame.
// Screens take their providers from `scope` (the current scope when none is given).
RouteTable appRouteTable(state::AppScope *scope = nullptr);

// What the router reads of the session, bound to the scope's sign-in: the session's state, with
// operator rights from the identity service's verified token (never from the profile), told
// again whenever either changes; a retry reads the profile again.
std::unique_ptr<SessionGate> appSessionGate(state::AppScope &scope);

// The program's router in the scope, made on first use over the program's routes, the scope's
// session gate (appSessionGate() when the scope has none) and the preferences; the scope finds it
// as its Navigator too.
AppRouter &appRouter(state::AppScope &scope);

} // namespace tolvex
