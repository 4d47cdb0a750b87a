#pragma once

// What both shells share: the five sections with their fixed indices and routes, and the
// sidebar's collapse choice.

#include "platform/state/provider.h"

#include <QString>

#include <optional>

namespace tolvex {

namespace state {
class AppScope;
}

namespace shellSections {

constexpr int count = 5;
// 0 "/billing", 1 "/khata", 2 "/products", 3 "/dashboard", 4 "/bills"; empty for any other index.
QString route(int index);
// The section of a location's path, testing "/billing", "/khata", "/products", "/dashboard" and
// "/bills" as prefixes in that order; 0 for any other path.
int indexOf(const QString &path);

} // namespace shellSections

// The user's last collapse choice for the desktop sidebar: none until the first toggle, then kept
// for the rest of the process (never stored).
class SidebarCollapsedProvider : public state::StateProvider<std::optional<bool>> {
public:
    explicit SidebarCollapsedProvider(state::AppScope &) {}
};

SidebarCollapsedProvider &sidebarCollapsedProvider(state::AppScope &scope);

// The way from the store back into the admin console, offered to an operator's account alone.
namespace consoleEntry {
inline const QString route = QStringLiteral("/super-admin");
inline const QString label = QStringLiteral("Admin Console");
// The signed-in account is an operator (the identity service's word in its token).
bool isOffered(state::AppScope &scope);
} // namespace consoleEntry

} // namespace tolvex
