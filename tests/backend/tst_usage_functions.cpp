// The callable "seedUserUsage": administrators only; one usage document per shop, priced by the
// console's cost model, so that the cost-ordered list shows every shop.
#include "core/services/user_usage_service.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/test_database.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;

namespace {

const QString kUsagePassword = QStringLiteral("secret123");

QJsonObject seed(test::AccountFixture &fx)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    return async::runSync(fx.functions().call(QStringLiteral("seedUserUsage"), {}, options));
}

} // namespace

class TestUsageFunctions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seedingIsForAdministratorsAndPricesEveryShop()
    {
        test::AccountFixture fx;
        DeploymentConfig config;
        config.superAdminEmails = {QStringLiteral("boss@tolvex.app")};
        DeploymentConfig::setCurrent(config);
        const QString shop = fx.createAccount(QStringLiteral("asha@shop.in"), kUsagePassword);
        const QString boss = fx.createAccount(QStringLiteral("Boss@Tolvex.app"), kUsagePassword, QStringLiteral("Boss"));

        docdb::DocumentDatabase &db = fx.database();
        test::signInForRules(db, shop, QStringLiteral("asha@shop.in"));
        // The shop writes the operator's address into its own profile: the usage list must still
        // name it by its account's address, and not count it as an administrator.
        async::runSync(db.doc(QStringLiteral("users/") + shop).set(test::registeredProfile(Map{{"email", "boss@tolvex.app"}, {"shopName", "Asha"}})));
        // The shop's meter has counted already.
        async::runSync(db.doc(QStringLiteral("user_usage/") + shop)
                           .set(Map{{"userId", shop}, {"firestoreReads", 100000}, {"estimatedCost", 0.06}}, docdb::SetOptions{true}));
        test::signInForRules(db, boss, QStringLiteral("boss@tolvex.app"), true);
        async::runSync(db.doc(QStringLiteral("users/") + boss).set(test::registeredProfile(Map{{"email", "Boss@Tolvex.app"}})));
        test::signOutForRules(db);

        // A shop may not seed.
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), kUsagePassword));
        try {
            seed(fx);
            QFAIL("a shop seeded usage");
        } catch (const functions::FunctionsError &e) {
            QCOMPARE(e.code(), QStringLiteral("permission-denied"));
        }
        async::runSync(fx.identity().signOut());

        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("Boss@Tolvex.app"), kUsagePassword));
        QCOMPARE(seed(fx).value(QStringLiteral("seeded")).toInt(), 2);

        test::signInForRules(db, boss, QStringLiteral("boss@tolvex.app"), true);
        const std::vector<UserUsage> users = async::runSync(UserUsageService::getAllUserUsage());
        QCOMPARE(users.size(), std::size_t(2));
        QCOMPARE(users[0].userId, shop); // highest cost first
        QCOMPARE(users[0].firestoreReads, 100000);
        QCOMPARE(users[0].estimatedCost(), 0.06);
        QVERIFY(!users[0].isAdmin);
        QCOMPARE(users[0].email.value_or(QString()), QStringLiteral("asha@shop.in"));
        QCOMPARE(users[1].email.value_or(QString()), QStringLiteral("boss@tolvex.app"));
        QVERIFY(users[1].isAdmin);
        const auto stored = async::runSync(db.doc(QStringLiteral("user_usage/") + shop).get());
        QCOMPARE(stored.get(QStringLiteral("estimatedCost")).toDouble(), users[0].estimatedCost());
        QVERIFY(stored.get(QStringLiteral("periodStart")).isTimestamp());
    }

    void costModel()
    {
        UserUsage reads;
        reads.firestoreReads = 100000;
        QCOMPARE(reads.estimatedCost(), 0.06);
        UserUsage storage;
        storage.storageBytes = 1024LL * 1024 * 1024;
        QCOMPARE(storage.estimatedCost(), 0.026);
    }
};

QTEST_GUILESS_MAIN(TestUsageFunctions)
#include "tst_usage_functions.moc"
