/*
 * Opens the program's route table in the fixture's scope, behind a session gate that answers as a
 * signed-in admin with the shop set up, and shows the router's view.
 */
#include "support/console_router.h"

#include "app_routes.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/account_fixture.h"

#include <QWidget>

namespace tolvex::test {

AppRouter &openConsoleRouter(AccountFixture &fixture, QSize size)
{
    state::AppScope &scope = fixture.scope();
    auto &gate = scope.install(std::make_unique<SessionGate>(
        [] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }));
    RouteTable table = appRouteTable(&scope);
    // An empty page stands in for this route; it must be set before the table is moved into the
    // router.
    table.setBuilder(QStringLiteral("/super-admin"), [](const RouteContext &) { return new QWidget; });
    auto &router = scope.install(std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; }));
    router.view()->resize(size);
    router.view()->show();
    router.go(QStringLiteral("/super-admin"));
    return router;
}

} // namespace tolvex::test
