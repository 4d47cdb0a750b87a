#pragma once

// A till of a shop whose documents live on the hosted database (its emulator in tests), started
// as the program starts and used as a shop owner uses it: a data folder of its own with the
// deployment settings file that names the hosted services, the program's own start-up (the
// services main() starts, in its order) in a window of its own, then the sign-in screen. Two
// tills of one shop are two of these, in two processes (the application scope is one per
// process).

#include "features/billing/services/sale_completion.h"
#include "models/customer_model.h"
#include "platform/state/app_scope.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolvex {
class AppRouter;
class AppStartup;
class AppWindow;
}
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
    // Where product photos and logos go; empty keeps the settings' own (no object storage).
    QString storageBaseUrl = QString();

    // As command-line arguments for a till in another process, and back.
    QStringList arguments() const;
    static HostedShop fromArguments(const QStringList &arguments);
};

class HostedTill {
public:
    // Writes the deployment settings into `dataDir`, starts the program there and signs in on
    // its sign-in screen; throws when a step does not get through. `starting` runs in the
    // till's scope just before the program starts (to watch what it shows from the first).
    HostedTill(const QString &dataDir, const HostedShop &shop, const std::function<void(state::AppScope &)> &starting = {});
    ~HostedTill();

    state::AppScope &scope() { return m_scope; }
    docdb::DocumentDatabase &db() { return *m_db; }
    identity::IdentityClient &identity() { return *m_identity; }
    AppRouter &router() { return *m_router; }
    const QString &uid() const { return m_uid; }
    // Where the router took the signed-in till ("/shop-setup" for a shop not set up yet).
    QString location() const;

    // Fills in the shop set-up screen and waits for the point of sale; throws when it fails.
    void setUpShop(const QString &shopName);
    // Waits until the till has caught up with the hosted database (and, with `numbers`, holds
    // bill numbers for sales without it); false when that did not happen in time.
    [[nodiscard]] bool catchUp(bool numbers = false, int timeoutMs = 60000);

    // One sale of a single line at `price` rupees, in cash, or on credit to `customer`.
    SaleOutcome sell(double price, const std::optional<CustomerModel> &customer = std::nullopt);

private:
    state::AppScope m_scope;
    std::unique_ptr<AppWindow> m_window;
    std::unique_ptr<AppStartup> m_startup;
    AppRouter *m_router = nullptr;
    docdb::DocumentDatabase *m_db = nullptr;
    identity::IdentityClient *m_identity = nullptr;
    QString m_uid;
};

} // namespace tolvex::test
