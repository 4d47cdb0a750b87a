// The console's data through the real identity service, database client and functions: a shop
// that crafts the console's requests is refused whatever it writes about itself, and an
// operator dropped from the hosted list loses access at once, before its token expires.
#include "backend/docdb/server_rights.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "support/test_database.h"
#include "support/account_fixture.h"
#include "support/waits.h"

#include <QScopeGuard>
#include <QtTest>

#include <functional>

using namespace tolvex;
using docdb::Array;
using docdb::DocDbError;

namespace {

const QString kAdminAccessPassword = QStringLiteral("s3cret-pass");
// Both the deployment config and the hosted list name this address as owner, and the tests also
// use it as bait: a shop writes it into its own profile, and an unverified account is created with
// it.
const QString kAdminAccessOwner = QStringLiteral("owner@tolvex.in");

// Keeps a config that names the owner current for as long as the object lives, then sets a
// default-constructed one rather than whatever was there before. The tests declare it ahead of the
// AccountFixture, so the fixture is built with the config in place and destroyed before the reset.
struct AdminAccessDeployment {
    AdminAccessDeployment()
    {
        DeploymentConfig config;
        config.superAdminEmails = QStringList{kAdminAccessOwner};
        config.primaryOwnerEmail = kAdminAccessOwner;
        DeploymentConfig::setCurrent(config);
    }
    ~AdminAccessDeployment() { DeploymentConfig::setCurrent(DeploymentConfig{}); }
};

// Takes the whole list of operators, so one is dropped by writing the list again without them.
void writeHostedList(test::AccountFixture &fx, Array emails)
{
    // The signed-in account may not write this document, so the write needs server rights. runSync
    // finishes it within the scope, and the rights end with the function.
    const backend::docdb::ServerRightsScope server;
    async::runSync(fx.database().doc(QStringLiteral("app_config/super_admins"))
                       .set({{"emails", std::move(emails)}, {"primaryOwner", kAdminAccessOwner}}));
}

// The region comes from the current deployment config, so an AdminAccessDeployment has to be
// alive. A refusal leaves here as a FunctionsError, which verifyAllRefused catches.
QJsonObject callFunction(test::AccountFixture &fx, const QString &name, const QJsonObject &data)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    return async::runSync(fx.functions().call(name, data, options));
}

// What the console asks of the database, each as one crafted request.
std::vector<std::pair<const char *, std::function<void()>>> consoleRequests(test::AccountFixture &fx, const QString &otherUid)
{
    // The requests hold this by reference, so the fixture must outlive the returned vector;
    // otherUid is copied into them. Nothing is sent until a request is called, and it then runs as
    // whoever is signed in at that moment.
    docdb::DocumentDatabase &db = fx.database();
    return {
        {"list users", [&db] { async::runSync(db.collection(QStringLiteral("users")).limit(25).get()); }},
        {"count users", [&db] { async::runSync(db.collection(QStringLiteral("users")).count()); }},
        {"another shop's profile", [&db, otherUid] { async::runSync(db.doc(QStringLiteral("users/") + otherUid).get()); }},
        {"another shop's bills", [&db, otherUid] { async::runSync(db.collection(QStringLiteral("users/") + otherUid + QStringLiteral("/bills")).get()); }},
        {"read the admin list", [&db] { async::runSync(db.doc(QStringLiteral("app_config/super_admins")).get()); }},
        {"write the admin list",
         [&db] {
             // Keeps the owner and adds a shop's address, which is how a shop would promote itself
             // if the write were let through.
             async::runSync(db.doc(QStringLiteral("app_config/super_admins"))
                                .set({{"emails", Array{kAdminAccessOwner, "shop@tolvex.in"}}, {"primaryOwner", kAdminAccessOwner}}));
         }},
        {"seed an admin document", [&db] { async::runSync(db.doc(QStringLiteral("admins/shop@tolvex.in")).set({{"email", "shop@tolvex.in"}})); }},
        {"read the statistics", [&db] { async::runSync(db.doc(QStringLiteral("app_config/stats")).get()); }},
        {"write the statistics", [&db] { async::runSync(db.doc(QStringLiteral("app_config/stats")).set({{"totalUsers", 0}})); }},
        {"read usage", [&db] { async::runSync(db.collection(QStringLiteral("user_usage")).get()); }},
        {"read errors", [&db] { async::runSync(db.collection(QStringLiteral("error_logs")).get()); }},
        {"read start-up records", [&db] { async::runSync(db.collection(QStringLiteral("app_health")).get()); }},
        {"read timings", [&db] { async::runSync(db.collection(QStringLiteral("screen_performance")).get()); }},
        {"read every ticket", [&db] { async::runSync(db.collection(QStringLiteral("support_tickets")).get()); }},
        {"write the notification log", [&db] { async::runSync(db.doc(QStringLiteral("notifications/n1")).set({{"title", "Hi"}})); }},
        {"notify another shop",
         [&db, otherUid] {
             // This path lies under the other shop's own profile, unlike the top-level
             // notifications log above, so it tries a different place to write.
             async::runSync(db.doc(QStringLiteral("users/") + otherUid + QStringLiteral("/notifications/n1")).set({{"title", "Hi"}}));
         }},
    };
}

// Runs as the account signed in by the caller, who must also have left any server rights scope.
// The refusal itself is what counts: no test here writes app_config/stats, yet reading it must
// fail with a permission error and not come back as a missing document.
void verifyAllRefused(test::AccountFixture &fx, const QString &otherUid)
{
    for (const auto &[name, request] : consoleRequests(fx, otherUid)) {
        try {
            request();
            QFAIL(qPrintable(QStringLiteral("allowed: ") + QLatin1String(name)));
        } catch (const DocDbError &error) {
            // Another database error, such as a malformed request, does not pass for a refusal;
            // the name tells which request went wrong.
            QVERIFY2(error.code() == DocDbError::Code::PermissionDenied, name);
        }
    }
    // Both functions get the same arguments, and their errors carry the code as text where the
    // database uses an enum.
    for (const char *function : {"sendNotificationToAll", "seedUserUsage"}) {
        try {
            callFunction(fx, QLatin1String(function), {{"title", "Hi"}, {"body", "All"}, {"type", "announcement"}});
            QFAIL(function);
        } catch (const functions::FunctionsError &error) {
            QCOMPARE(error.code(), QStringLiteral("permission-denied"));
        }
    }
}

} // namespace

class TestAdminAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aShopCraftingConsoleRequestsIsRefused()
    {
        AdminAccessDeployment deployment;
        test::AccountFixture fx;
        // Supplies the uid that the crafted requests aim at; the account itself does not sign in
        // during this test.
        const QString other = fx.createAccount(QStringLiteral("other@tolvex.in"), kAdminAccessPassword);
        const QString shop = fx.createAccount(QStringLiteral("shop@tolvex.in"), kAdminAccessPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("shop@tolvex.in"), kAdminAccessPassword));
        // Its own profile is its own to write, the operator's address included: it grants nothing.
        async::runSync(fx.database().doc(QStringLiteral("users/") + shop).set(test::registeredProfile({{"email", kAdminAccessOwner}, {"isAdmin", true}})));
        // The token is fetched after the profile write and before isAdmin(), so a claim taken from
        // the profile's email or isAdmin field would show up in the check below.
        async::runSync(fx.identity().getIdTokenResult(true));
        QVERIFY(!fx.identity().isAdmin());
        verifyAllRefused(fx, other);
    }

    // An address on the operators' lists is an operator's only once the identity service has
    // verified it: an account that never verified it reads nothing of the console's, and the
    // usage and notification functions refuse it and write nothing; a verified one on the same
    // lists is let in.
    void aListedAddressNotVerifiedIsNoOperator()
    {
        AdminAccessDeployment deployment;
        test::AccountFixture fx;
        // Starts from the config as it stands once the fixture exists and sets just the two owner
        // fields, leaving the rest as it is.
        DeploymentConfig config = DeploymentConfig::current();
        config.superAdminEmails = QStringList{kAdminAccessOwner};
        config.primaryOwnerEmail = kAdminAccessOwner;
        DeploymentConfig::setCurrent(config);
        const QString other = fx.createAccount(QStringLiteral("other@tolvex.in"), kAdminAccessPassword);
        fx.createAccount(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword);
        writeHostedList(fx, {kAdminAccessOwner, "deputy@tolvex.in"});
        {
            // The profile is written under the other shop's own sign-in, which must end before the
            // operators' sign-ins begin. It is the one profile in this test, and the counts of 1
            // at the end rest on it.
            test::signInForRules(fx.database(), other, QStringLiteral("other@tolvex.in"));
            async::runSync(fx.database().doc(QStringLiteral("users/") + other).set(test::registeredProfile({{"shopName", "Other"}})));
            test::signOutForRules(fx.database());
        }
        // Goes straight to the account store, whose last argument leaves the address unverified.
        // The password is never used, because the sign-in below goes by custom token.
        const std::optional<backend::Account> unverified =
            fx.backend().identity().accounts().create(kAdminAccessOwner, QStringLiteral("unused"), QStringLiteral("Owner"), false);
        QVERIFY(unverified);
        const QString token = fx.backend().identity().createCustomToken(unverified->uid, std::chrono::seconds(300));
        async::runSync(fx.identity().signInWithCustomToken(token));
        // Shows that the session really carries the owner's address, so the refusals that follow
        // are down to the missing verification and not to a different account.
        QCOMPARE(fx.identity().currentUser()->email, kAdminAccessOwner);
        verifyAllRefused(fx, other);
        {
            // The signed-in account cannot read these collections, so they are counted with server
            // rights. The braces end those rights before the deputy's calls, which must succeed on
            // the deputy's own standing.
            const backend::docdb::ServerRightsScope server;
            QCOMPARE(async::runSync(fx.database().collection(QStringLiteral("user_usage")).count()), 0);
            QCOMPARE(async::runSync(fx.database().collection(QStringLiteral("notifications")).count()), 0);
        }
        async::runSync(fx.identity().signOut());

        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword));
        // One registered profile exists, the other shop's, so one usage record is seeded and,
        // below, one recipient is notified. The deputy and the owner have accounts but no profile
        // and are not counted.
        QCOMPARE(callFunction(fx, QStringLiteral("seedUserUsage"), {}).value(QStringLiteral("seeded")).toInt(), 1);
        QCOMPARE(callFunction(fx, QStringLiteral("sendNotificationToAll"), {{"title", "Hi"}, {"body", "All"}, {"type", "announcement"}})
                     .value(QStringLiteral("recipientCount"))
                     .toInt(),
                 1);
    }

    void aDroppedOperatorIsRefusedBeforeItsTokenExpires()
    {
        AdminAccessDeployment deployment;
        test::AccountFixture fx;
        const QString other = fx.createAccount(QStringLiteral("other@tolvex.in"), kAdminAccessPassword);
        fx.createAccount(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword);
        // The capital D differs from the account's address on purpose: the isAdmin() check below
        // passes only if the match ignores case.
        writeHostedList(fx, {kAdminAccessOwner, "Deputy@tolvex.in"});
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword));
        QVERIFY(fx.identity().isAdmin());
        // Accounts without a profile have no document in users, so the result is empty. What
        // matters is that the read returns instead of throwing.
        QCOMPARE(async::runSync(fx.database().collection(QStringLiteral("users")).get()).size(), std::size_t(0));
        QVERIFY(async::runSync(fx.database().doc(QStringLiteral("app_config/super_admins")).get()).exists());

        // No new sign-in or token comes between this write and the checks, so the refusals have to
        // come from the hosted list and not from the token.
        writeHostedList(fx, {kAdminAccessOwner});
        QVERIFY(fx.identity().isAdmin()); // the token still says so
        verifyAllRefused(fx, other);
    }

    // Live figures and lists of the console end with the right to read them: a count kept up to
    // date from the changed documents, and listeners on collections that do not change at all.
    void aDroppedOperatorsLiveListenersEnd()
    {
        AdminAccessDeployment deployment;
        test::AccountFixture fx;
        fx.createAccount(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword);
        writeHostedList(fx, {kAdminAccessOwner, "deputy@tolvex.in"});
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("deputy@tolvex.in"), kAdminAccessPassword));
        QVERIFY(fx.identity().isAdmin());
        docdb::DocumentDatabase &db = fx.database();
        // Takes server rights for one write at a time, so the listeners below are started with the
        // deputy's rights alone.
        const auto addTicket = [&db](const char *id) {
            const backend::docdb::ServerRightsScope server;
            async::runSync(db.collection(QStringLiteral("support_tickets")).doc(QLatin1String(id)).set({{"subject", "Printer"}}));
        };
        addTicket("t1");

        // What one count listener has received: its figures in order of arrival, and how often it
        // was refused. The callbacks hold references to these objects, so they are declared before
        // the registrations and outlive them.
        struct Heard {
            std::vector<std::int64_t> counts;
            int refusals = 0;
        };
        Heard tickets;
        Heard users;
        // Builds an error handler bound to one Heard, so each count listener keeps its own tally.
        const auto refused = [](Heard &heard) {
            return [&heard](const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::PermissionDenied);
                ++heard.refusals;
            };
        };
        const docdb::ListenerRegistration ticketCount = db.collection(QStringLiteral("support_tickets"))
            .aggregate({docdb::AggregateField::count()})
            .listen([&tickets](const docdb::AggregateQuerySnapshot &figures) { tickets.counts.push_back(figures.count()); },
                    refused(tickets));
        const docdb::ListenerRegistration userCount = db.collection(QStringLiteral("users"))
            .aggregate({docdb::AggregateField::count()})
            .listen([&users](const docdb::AggregateQuerySnapshot &figures) { users.counts.push_back(figures.count()); },
                    refused(users));
        int listRefusals = 0;
        const docdb::ListenerRegistration userList = db.collection(QStringLiteral("users")).listen(
            [](const docdb::QuerySnapshot &) {}, [&listRefusals](const DocDbError &) { ++listRefusals; });
        // Waits for the first figures, so both counts are known to be live before the operator is
        // dropped. The ticket count is 1 from t1.
        QTRY_VERIFY(tickets.counts == std::vector<std::int64_t>{1} && users.counts.size() == 1);

        // The order matters: the deputy is dropped first, so t2 is a change it may no longer hear
        // of. Nothing changes in users, so the two listeners there can end only because the list
        // did.
        writeHostedList(fx, {kAdminAccessOwner});
        addTicket("t2");
        QTRY_VERIFY(tickets.refusals == 1 && users.refusals == 1 && listRefusals == 1);
        // Lets outstanding work finish, so that a late figure would already be recorded when the
        // counts are compared.
        test::waitForIdle(db);
        // Had the figure for t2 reached the listener, this would hold 1 and 2.
        QCOMPARE(tickets.counts, std::vector<std::int64_t>{1});
        QCOMPARE(users.counts.size(), std::size_t(1));
    }
};

// Runs the slots under a QCoreApplication, which gives the QTRY checks an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestAdminAccess)
#include "tst_admin_access.moc"
