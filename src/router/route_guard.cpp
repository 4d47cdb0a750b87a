#include "router/route_guard.h"

#include <QStringList>

namespace tolvex {

namespace {
bool isAdminLocation(const QString &location)
{
    return location == routes::adminHome || location.startsWith(routes::adminHome + QLatin1Char('/'))
        || location.startsWith(routes::adminHome + QLatin1Char('?'));
}
} // namespace

bool isSignInRoute(const QString &loc)
{
    static const QStringList signIn{routes::login, QStringLiteral("/register"), QStringLiteral("/forgot-password"),
                                    routes::adminLogin, QStringLiteral("/desktop-login")};
    return signIn.contains(loc);
}

GuardDecision guardRedirect(const SessionView &session, GuardMemory &memory, const QString &loc, const QString &full)
{
    // The demo account is nobody's operator account, whatever the session says.
    const bool isAdmin = session.isLoggedIn && session.isAdmin && !session.isDemoMode;

    if (session.isLoading) {
        if (loc == routes::loading)
            return {};
        // A sign-in, registration or reset request runs while nobody is signed in: its screen
        // stays, so a refusal leaves the form and the message where the user typed them (the
        // reset screen could otherwise never show its success view).
        if (!session.isLoggedIn && isSignInRoute(loc))
            return {};
        memory.pendingLocation = full;
        return {routes::loading, false};
    }

    const bool adminRoute = isAdminLocation(loc) || isAdminLocation(full);
    // Where the loading page hands over to; the location itself elsewhere.
    const QString wanted = loc == routes::loading ? memory.pendingLocation.value_or(memory.restoredLocation) : full;
    // The console needs no shop: an operator's console pages open without one. The store's
    // pages need a set-up shop, an operator's account included, so that nobody lands on a shop
    // without a name.
    const bool consoleForOperator = isAdmin && isAdminLocation(wanted);

    // A profile that could not be read says nothing about the shop: the loading page offers a
    // retry, and neither the set-up nor a section opens meanwhile.
    if (session.isLoggedIn && session.profileLoadFailed && !session.isDemoMode && !consoleForOperator) {
        if (loc == routes::loading)
            return {};
        memory.pendingLocation = full;
        return {routes::loading, false};
    }

    if (loc == routes::loading) {
        QString target;
        if (!session.isLoggedIn) {
            target = routes::login;
            memory.pendingLocation.reset();
        } else if (session.isShopSetupComplete || consoleForOperator) {
            target = wanted;
            memory.pendingLocation.reset();
        } else {
            target = routes::shopSetup; // the held location waits for the end of the set-up
        }
        if (isAdminLocation(target) && !isAdmin)
            return {routes::billing, false};
        return {target, false};
    }

    const bool signInRoute = isSignInRoute(loc);
    const bool setupRoute = loc == routes::shopSetup;

    if (!session.isLoggedIn)
        return signInRoute ? GuardDecision{} : GuardDecision{routes::login, false};

    if (adminRoute) {
        if (!isAdmin)
            return {routes::billing, false};
        if (loc == routes::adminLogin)
            return {routes::adminHome, false};
        return {std::nullopt, true};
    }

    if (session.isShopSetupComplete) {
        if (signInRoute || setupRoute)
            return {routes::billing, false};
        return {std::nullopt, true};
    }

    return setupRoute ? GuardDecision{} : GuardDecision{routes::shopSetup, false};
}

} // namespace tolvex
