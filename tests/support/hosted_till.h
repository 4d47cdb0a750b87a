#pragma once

// A till of a shop whose documents live on the hosted database (its emulator in tests): a data
// folder and application scope of its own, the document database on the hosted upstream as the
// deployment settings name it, signed in through the identity client against the hosted
// identity stand-in, and the store open. Two tills of one shop are two of these, in two
// processes (the application scope is one per process).

#include "features/billing/services/sale_completion.h"
#include "models/customer_model.h"
#include "platform/state/app_scope.h"

#include <QString>
#include <QStringList>

namespace tolvex::docdb {
class DocumentDatabase;
}
namespace tolvex::identity {
class IdentityClient;
}

namespace tolvex::test {

// Waits until what the database follows of the signed-in user's tree on the hosted database has
// come up to date (DocumentDatabase::followedGroupsCurrent()). Another client's write made
// before that may reach it or not: the emulator loses a write that lands while a listen target
// is being set up. False when that did not happen within `timeoutMs`.
[[nodiscard]] bool waitForFollowing(docdb::DocumentDatabase &db, int timeoutMs = 60000);

// What the tills of one shop share: where the database and the identity service are, and the
// shop's account.
struct HostedShop {
    QString projectId;
    QString databaseUrl;
    QString identityBaseUrl;
    QString tokenBaseUrl;
    QString apiKey;
    QString email;
    QString password;

    // As command-line arguments for a till in another process, and back.
    QStringList arguments() const;
    static HostedShop fromArguments(const QStringList &arguments);
};

class HostedTill {
public:
    // Signs in (throws when that fails) and opens the store in `dataDir`.
    HostedTill(const QString &dataDir, const HostedShop &shop);
    ~HostedTill();

    state::AppScope &scope() { return m_scope; }
    docdb::DocumentDatabase &db() { return *m_db; }
    identity::IdentityClient &identity() { return *m_identity; }
    const QString &uid() const { return m_uid; }

    // One sale of a single line at `price` rupees, in cash, or on credit to `customer`.
    SaleOutcome sell(double price, const std::optional<CustomerModel> &customer = std::nullopt);

private:
    state::AppScope m_scope;
    docdb::DocumentDatabase *m_db = nullptr;
    identity::IdentityClient *m_identity = nullptr;
    QString m_uid;
};

} // namespace tolvex::test
