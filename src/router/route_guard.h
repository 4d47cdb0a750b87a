#pragma once

// The sign-in guard: one decision before every navigation, from the session and the location.

#include "router/session_gate.h"

#include <QString>

#include <optional>

namespace tolvex {

namespace routes {
inline const QString loading = QStringLiteral("/loading");
inline const QString login = QStringLiteral("/login");
inline const QString shopSetup = QStringLiteral("/shop-setup");
inline const QString billing = QStringLiteral("/billing");
inline const QString adminHome = QStringLiteral("/super-admin");
inline const QString adminLogin = QStringLiteral("/super-admin/login");
} // namespace routes

// What the guard remembers for the life of the router.
struct GuardMemory {
    // The initial location computed when the router was built.
    QString restoredLocation = routes::billing;
    // The location asked for while the session was still loading.
    std::optional<QString> pendingLocation;
};

struct GuardDecision {
    // Where to go instead; none means go ahead.
    std::optional<QString> redirectTo;
    // The location may become the remembered last route.
    bool persist = false;

    bool operator==(const GuardDecision &) const = default;
};

// `loc` is the location's path, `full` the path with its query.
GuardDecision guardRedirect(const SessionView &session, GuardMemory &memory, const QString &loc, const QString &full);

bool isSignInRoute(const QString &loc);

} // namespace tolvex
