/*
 * Maps section indices to routes and back through one ordered list, and looks up the sidebar
 * provider and the signed-in account in the scope.
 */
#include "features/shell/providers/shell_providers.h"

#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"

#include <QStringList>

namespace tolvex {

namespace {
// The order is the index, and the length must match shellSections::count, which bounds the
// lookups.
const QStringList &sectionRoutes()
{
    static const QStringList routes{QStringLiteral("/billing"), QStringLiteral("/khata"), QStringLiteral("/products"),
                                    QStringLiteral("/dashboard"), QStringLiteral("/bills")};
    return routes;
}
} // namespace

QString shellSections::route(int index) { return index >= 0 && index < count ? sectionRoutes().at(index) : QString(); }

int shellSections::indexOf(const QString &path)
{
    for (int index = 0; index < count; ++index) {
        // A prefix is enough, so "/bills/7" gives 4; "/billing" is tested first but does not match
        // it.
        if (path.startsWith(sectionRoutes().at(index)))
            return index;
    }
    return 0;
}

SidebarCollapsedProvider &sidebarCollapsedProvider(state::AppScope &scope) { return scope.get<SidebarCollapsedProvider>(); }

bool consoleEntry::isOffered(state::AppScope &scope)
{
    // Without an identity client in the scope the answer is false.
    auto *identity = scope.find<identity::IdentityClient>();
    return identity && identity->isAdmin();
}

} // namespace tolvex
