/*
 * Ties addresses to pages and sets up the navigation of the application. appRouter() is the way
 * in: it returns the scope's router, or first makes sure of a session gate and then builds the
 * router from the route table and that gate. The table holds functions that build a page when
 * called, so no screen exists while the table is being filled. The gate reads the sign-in and
 * identity state afresh through a function, and signals from both tell it when something changed.
 */
#include "app_routes.h"

#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/screens/desktop_login_bridge_screen.h"
#include "features/auth/screens/forgot_password_screen.h"
#include "features/auth/screens/login_screen.h"
#include "features/auth/screens/register_screen.h"
#include "features/auth/screens/shop_setup_screen.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/dashboard/screens/dashboard_web_screen.h"
#include "features/khata/screens/customer_detail_screen.h"
#include "features/khata/screens/khata_web_screen.h"
#include "features/notifications/screens/notifications_screen.h"
#include "features/products/screens/product_detail_screen.h"
#include "features/products/screens/products_web_screen.h"
#include "features/settings/screens/settings_web_screen.h"
#include "features/settings/screens/theme_settings_screen.h"
#include "features/shell/screens/app_shell.h"
#include "features/support/screens/my_tickets_screen.h"
#include "features/support/screens/ticket_chat_screen.h"
#include "features/super_admin/screens/admin_chat_screen.h"
#include "features/super_admin/screens/admin_shell_screen.h"
#include "features/super_admin/screens/analytics_screen.h"
#include "features/super_admin/screens/errors_screen.h"
#include "features/super_admin/screens/manage_admins_screen.h"
#include "features/super_admin/screens/notifications_admin_screen.h"
#include "features/super_admin/screens/performance_screen.h"
#include "features/super_admin/screens/super_admin_dashboard_screen.h"
#include "features/super_admin/screens/super_admin_login_screen.h"
#include "features/super_admin/screens/support_admin_screen.h"
#include "features/super_admin/screens/user_costs_screen.h"
#include "features/super_admin/screens/user_detail_screen.h"
#include "features/super_admin/screens/users_list_screen.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/route_pages.h"
#include "router/session_gate.h"

namespace tolvex {

namespace {

// A screen of the signed-out and set-up flows. Without an application scope (router tests) the
// route keeps a plain stand-in page.
PageBuilder withScope(state::AppScope *scope, const QString &section,
                      std::function<QWidget *(state::AppScope &, const RouteContext &)> build)
{
    // The returned function keeps the scope pointer as given, so a scope passed in has to outlive
    // the table. With a null pointer, the current scope is looked up when the page is built, not
    // when the table is made.
    return [scope, section, build = std::move(build)](const RouteContext &c) -> QWidget * {
        state::AppScope *s = scope ? scope : state::AppScope::current();
        return s ? build(*s, c) : new NotReadyPage(section, c.router);
    };
}

// Serves screens whose constructor takes just the scope and the router. Screens that need a path
// or query value call withScope() with their own function instead.
template<typename Screen>
PageBuilder screen(state::AppScope *scope, const QString &section)
{
    return withScope(scope, section, [](state::AppScope &s, const RouteContext &c) { return new Screen(s, *c.router); });
}

PageBuilder desktopLoginPage(state::AppScope *scope)
{
    return withScope(scope, QStringLiteral("Desktop sign-in"), [](state::AppScope &s, const RouteContext &c) {
        // Full decoding turns escapes back into characters, so "a%2Bb" in the address arrives as
        // "a+b".
        const QString code = c.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        // A missing code and an empty one both read as an empty string here, and both reach the
        // screen as "no code".
        return new DesktopLoginBridgeScreen(s, code.isEmpty() ? std::nullopt : std::optional<QString>(code));
    });
}

// A page outside both shells. `idParams` lists the path parameters that hold record ids and is
// left empty for fixed addresses.
RouteDef plain(const QString &pattern, PageBuilder build, QStringList idParams = {})
{
    // The values are matched to RouteDef's fields by position, so a change in the order of those
    // fields has to be made here, in inShell() and in the entries written out below.
    return RouteDef{pattern, std::move(build), ShellKind::None, PageKind::Plain, {}, std::move(idParams)};
}

// Pages in a shell have no transition by default. The ids come after the page kind, so a route
// that passes ids has to spell out the kind as well.
RouteDef inShell(ShellKind shell, const QString &pattern, PageBuilder build, PageKind kind = PageKind::NoTransition,
                 QStringList idParams = {})
{
    return RouteDef{pattern, std::move(build), shell, kind, {}, std::move(idParams)};
}

} // namespace

// The scope may be null, as in router tests; the table is then still complete, and pages made
// through withScope() fall back as described there.
RouteTable appRouteTable(state::AppScope *scope)
{
    // These names have to match the placeholders in the patterns, ":id" and ":ticketId", and the
    // names the page functions hand to param().
    const QStringList id{QStringLiteral("id")};
    const QStringList ticket{QStringLiteral("ticketId")};
    RouteTable t;
    // Built without withScope(), as this page needs the router alone and so works even when there
    // is no scope.
    t.add(plain(QStringLiteral("/loading"), [](const RouteContext &c) -> QWidget * { return new LoadingGuard(*c.router); }));
    t.add(plain(QStringLiteral("/login"), screen<LoginScreen>(scope, QStringLiteral("Sign in"))));
    t.add(plain(QStringLiteral("/register"), screen<RegisterScreen>(scope, QStringLiteral("Registration"))));
    t.add(plain(QStringLiteral("/forgot-password"), screen<ForgotPasswordScreen>(scope, QStringLiteral("Password reset"))));
    t.add(plain(QStringLiteral("/desktop-login"), desktopLoginPage(scope)));
    t.add(plain(QStringLiteral("/shop-setup"), screen<ShopSetupScreen>(scope, QStringLiteral("Shop set-up"))));
    t.add(inShell(ShellKind::App, QStringLiteral("/billing"), screen<BillingScreen>(scope, QStringLiteral("Billing"))));
    t.add(inShell(ShellKind::App, QStringLiteral("/khata"), screen<KhataWebScreen>(scope, QStringLiteral("Khata"))));
    t.add(inShell(ShellKind::App, QStringLiteral("/products"), screen<ProductsWebScreen>(scope, QStringLiteral("Products"))));
    t.add(inShell(ShellKind::App, QStringLiteral("/dashboard"), screen<DashboardWebScreen>(scope, QStringLiteral("Dashboard"))));
    t.add(inShell(ShellKind::App, QStringLiteral("/bills"), screen<BillsHistoryScreen>(scope, QStringLiteral("Bills"))));
    // Before the tabs, so that the theme page is reachable at its own address.
    t.add(plain(QStringLiteral("/settings/theme"), screen<ThemeSettingsScreen>(scope, QStringLiteral("Theme settings"))));
    // Written out in full because plain() would give it the Plain page kind, while this page
    // stands outside the shells and has no transition. The tab is a name, not a record id, so the
    // id list stays empty.
    t.add(RouteDef{QStringLiteral("/settings/:tab"),
                   withScope(scope, QStringLiteral("Settings"),
                             [](state::AppScope &s, const RouteContext &c) -> QWidget * {
                                 const QString tab = c.param(QStringLiteral("tab"));
                                 // An empty tab falls back to "general", the same tab that the
                                 // bare settings address leads to.
                                 return new SettingsWebScreen(s, *c.router, tab.isEmpty() ? QStringLiteral("general") : tab);
                             }),
                   ShellKind::None, PageKind::NoTransition, {}, {}});
    // For "/customer/c42" the screen receives "c42". The screen is given the id, not the record,
    // so loading the customer is not done here.
    t.add(plain(QStringLiteral("/customer/:id"),
                withScope(scope, QStringLiteral("Customer"),
                          [](state::AppScope &s, const RouteContext &c) -> QWidget * {
                              return new CustomerDetailScreen(s, *c.router, c.param(QStringLiteral("id")));
                          }),
                id));
    t.add(plain(QStringLiteral("/product/:id"), withScope(scope, QStringLiteral("Product"), [](state::AppScope &s, const RouteContext &c) {
                    return new ProductDetailScreen(s, *c.router, c.param(QStringLiteral("id")));
                }), id));
    // Has no page function, just a target address: "/settings" leads on to "/settings/general",
    // which the tab route above serves with the tab "general".
    t.add(RouteDef{QStringLiteral("/settings"), {}, ShellKind::None, PageKind::Plain, QStringLiteral("/settings/general"), {}});
    t.add(plain(QStringLiteral("/notifications"), screen<NotificationsScreen>(scope, QStringLiteral("Notifications"))));
    t.add(plain(QStringLiteral("/support"), screen<MyTicketsScreen>(scope, QStringLiteral("Support"))));
    // Lies under "/support" but needs its own entry, since the list's pattern has no placeholder
    // for the ticket.
    t.add(plain(QStringLiteral("/support/:ticketId"),
                withScope(scope, QStringLiteral("Support ticket"),
                          [](state::AppScope &s, const RouteContext &c) {
                              return new TicketChatScreen(s, *c.router, c.param(QStringLiteral("ticketId")));
                          }),
                ticket));
    // Stands outside the admin shell, unlike the other admin pages below, so the sign-in page is
    // shown without the shell around it.
    t.add(plain(QStringLiteral("/super-admin/login"), screen<SuperAdminLoginScreen>(scope, QStringLiteral("Admin sign-in"))));
    const ShellKind admin = ShellKind::Admin;
    t.add(inShell(admin, QStringLiteral("/super-admin"), screen<SuperAdminDashboardScreen>(scope, QStringLiteral("Admin dashboard"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/users"), screen<UsersListScreen>(scope, QStringLiteral("Users"))));
    // The kind repeats inShell()'s default because the id list can be given only after it.
    t.add(inShell(admin, QStringLiteral("/super-admin/users/:id"),
                  withScope(scope, QStringLiteral("User"),
                            [](state::AppScope &s, const RouteContext &c) {
                                return new UserDetailScreen(s, *c.router, c.param(QStringLiteral("id")));
                            }),
                  PageKind::NoTransition, id));
    t.add(inShell(admin, QStringLiteral("/super-admin/analytics"), screen<AnalyticsScreen>(scope, QStringLiteral("Analytics"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/errors"), screen<ErrorsScreen>(scope, QStringLiteral("Errors"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/performance"), screen<PerformanceScreen>(scope, QStringLiteral("Performance"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/user-costs"), screen<UserCostsScreen>(scope, QStringLiteral("User costs"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/manage-admins"), screen<ManageAdminsScreen>(scope, QStringLiteral("Manage admins"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/notifications"), screen<NotificationsAdminScreen>(scope, QStringLiteral("Send notifications"))));
    t.add(inShell(admin, QStringLiteral("/super-admin/support"), screen<SupportAdminScreen>(scope, QStringLiteral("Support desk"))));
    // Takes the same ticket parameter as "/support/:ticketId" but opens the admin's chat screen
    // inside the admin shell.
    t.add(inShell(admin, QStringLiteral("/super-admin/support/:ticketId"),
                  withScope(scope, QStringLiteral("Support chat"),
                            [](state::AppScope &s, const RouteContext &c) {
                                return new AdminChatScreen(s, *c.router, c.param(QStringLiteral("ticketId")));
                            }),
                  PageKind::NoTransition, ticket));
    // Both shell kinds used by the routes above get their builder here. A further kind would need
    // a call of its own.
    t.setShellBuilder(ShellKind::App, &buildAppShell);
    t.setShellBuilder(ShellKind::Admin, &buildAdminShell);
    return t;
}

// Makes a new gate on every call and hands ownership to the caller. The gate's functions hold
// references to the two services taken from the scope, so those have to outlive it.
std::unique_ptr<SessionGate> appSessionGate(state::AppScope &scope)
{
    auto &auth = scope.get<FirebaseAuthNotifier>();
    auto &identity = scope.get<identity::IdentityClient>();
    auto gate = std::make_unique<SessionGate>([&auth, &identity] {
        // A reference to the live state, read again at each call, so the view made from it is
        // never older than the call.
        const AuthState &s = auth.state();
        // Operator rights come from the identity service's verified token, never from the profile.
        return SessionView{s.isLoading,  s.isLoggedIn,        s.isShopSetupComplete,
                           s.isDemoMode, identity.isAdmin(), s.profileLoadFailed(),
                           s.firebaseUser ? s.firebaseUser->uid : QString(), s.notice.value_or(QString())};
    });
    // The retry is started and not waited for; its outcome reaches the gate through the state
    // change signal connected below.
    gate->setRetry([&auth] { async::fireAndForget(auth.retryProfileLoad(), QStringLiteral("Profile retry")); });
    // Naming the gate as the receiver lets Qt drop the connection when the gate is destroyed, so a
    // late signal does not reach a dead object.
    QObject::connect(&auth, &state::ProviderBase::changed, gate.get(), &SessionGate::notifyChanged);
    // A fresh token may grant or withdraw operator rights without a new session state.
    QObject::connect(&identity, &identity::IdentityClient::authStateChanged, gate.get(), &SessionGate::notifyChanged);
    return gate;
}

AppRouter &appRouter(state::AppScope &scope)
{
    // Makes repeated calls harmless: once a router is in the scope, the same one is returned and
    // no second table or gate is built.
    if (auto *router = scope.find<AppRouter>())
        return *router;
    // A gate already in the scope is used as it is. Otherwise the scope takes ownership of a new
    // one, and this has to come before the router, which is constructed with a reference to it.
    SessionGate *gate = scope.find<SessionGate>();
    if (!gate)
        gate = &scope.install(appSessionGate(scope));
    // The preferences are passed as a function and not as a value, so nothing is read from them on
    // this line.
    auto &router = scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), *gate, &OfflineStorageService::prefs));
    // Code that asks the scope for a Navigator then gets this same router, without depending on
    // AppRouter.
    scope.expose<Navigator>(router);
    return router;
}

} // namespace tolvex
