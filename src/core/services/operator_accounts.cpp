/*
 * Merges the deployment's operator addresses with those of a hosted document, and tests a stored
 * profile's email against such a list. The list is passed in, so the test reads nothing itself and
 * one fetched list can serve many profiles.
 */
#include "core/services/operator_accounts.h"

#include "core/services/service_scope.h"
#include "platform/async/async.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <QSet>

namespace tolvex::operatorAccounts {

QCoro::Task<QStringList> addresses()
{
    QStringList list = superAdminRole::deploymentList();
    try {
        const docdb::DocumentRef hosted = scopeDatabase().doc(superAdminRole::kHostedListPath);
        const docdb::DocumentSnapshot snapshot = co_await hosted.get(docdb::Source::Server);
        const std::optional<docdb::Map> data = snapshot.exists() ? std::optional(snapshot.data()) : std::nullopt;
        // Seeded with the deployment's addresses and grown as entries are added, so an address on
        // both lists, or twice on the hosted one, appears once.
        QSet<QString> seen(list.begin(), list.end());
        for (const QString &address : superAdminRole::hostedEntries(data)) {
            if (!address.isEmpty() && !seen.contains(address)) {
                seen.insert(address);
                list << address;
            }
        }
    } catch (const std::exception &e) {
        debugLog::warning(QStringLiteral("Operators"), QStringLiteral("Hosted list not read: ") + async::errorText(e));
    }
    co_return list;
}

bool isOperatorProfile(const docdb::Map &profile, const QStringList &addresses)
{
    const docdb::Value *email = profile.find(QStringLiteral("email"));
    // Only the profile's email is normalised here; the entries of `addresses` must already be.
    return email && email->isString() && addresses.contains(superAdminRole::normalize(email->toString()));
}

} // namespace tolvex::operatorAccounts
