#pragma once

// The composition of the program's navigation, above every feature: each route with the screen
// it builds and the frame it sits in, and the router the program runs over them.

#include "router/route_table.h"

namespace tolvex {

class AppRouter;
namespace state {
class AppScope;
}

// The program's route table: every path the application knows, with its screen and frame.
// Screens take their providers from `scope` (the current scope when none is given).
RouteTable appRouteTable(state::AppScope *scope = nullptr);

// The program's router in the scope, made on first use over the program's routes, the scope's
// session gate and the preferences; the scope finds it as its Navigator too.
AppRouter &appRouter(state::AppScope &scope);

} // namespace tolvex
