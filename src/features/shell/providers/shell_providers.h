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

} // namespace tolvex
