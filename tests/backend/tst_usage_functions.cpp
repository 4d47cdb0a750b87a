// The callable "seedUserUsage": administrators only; one usage document per shop, priced by the
// console's cost model, so that the cost-ordered list shows every shop; and a till writing its own
// meter while the seeding runs loses nothing, here or at the hosted database (against its
// emulator, skipped where it is not installed).
#include "backend/docdb/embedded_database.h"
#include "backend/docdb/server_rights.h"
#include "backend/embedded_backend.h"
#include "backend/functions/database_documents.h"
#include "backend/functions/functions_service.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "core/services/user_usage_service.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/hosted_upstream.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/docdb_emulator.h"
#include "support/hosted_identity_server.h"
#include "support/test_database.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

const QString kUsagePassword = QStringLiteral("secret123");
const QString kUsageOperator = QStringLiteral("desk@tolvex.in");

QJsonObject seed(test::AccountFixture &fx)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    return async::runSync(fx.functions().call(QStringLiteral("seedUserUsage"), {}, options));
}

// The functions' documents, with the tills' own meter writes landing the moment the seeding has
// listed the meters and before it writes one: a till flushing its meter just then.
class TillsWriteAfterTheList : public backend::ServerDocuments {
public:
    TillsWriteAfterTheList(backend::ServerDocuments &inner, std::function<QCoro::Task<>()> tillsWrite)
        : m_inner(inner), m_tillsWrite(std::move(tillsWrite))
    {
    }
    bool tillsWrote() const { return m_wrote; }

    QCoro::Task<std::optional<Map>> get(QString path) override { return m_inner.get(std::move(path)); }
    QCoro::Task<std::vector<std::pair<QString, Map>>> list(QString collection) override
    {
        const bool meters = collection == QLatin1String("user_usage");
        std::vector<std::pair<QString, Map>> listed = co_await m_inner.list(std::move(collection));
        if (meters && !m_wrote) {
            m_wrote = true;
            co_await m_tillsWrite();
        }
        co_return listed;
    }
    QCoro::Task<std::vector<std::pair<QString, Map>>> listWhere(QString collection, QString field, Value value) override
    {
        return m_inner.listWhere(std::move(collection), std::move(field), std::move(value));
    }
    QCoro::Task<> set(QString path, Map data, bool merge) override { return m_inner.set(std::move(path), std::move(data), merge); }
    QCoro::Task<> update(QString path, Map fields) override { return m_inner.update(std::move(path), std::move(fields)); }
    QCoro::Task<> removeTree(QString path) override { return m_inner.removeTree(std::move(path)); }
    bool decidesAccess() const override { return m_inner.decidesAccess(); }

private:
    backend::ServerDocuments &m_inner;
    std::function<QCoro::Task<>()> m_tillsWrite;
    bool m_wrote = false;
};

// A till's meter write as the meter makes it: `reads` more, and their cost.
Map meterFlush(const QString &uid, const QString &email, std::int64_t reads)
{
    return Map{{"userId", uid},
               {"email", email},
               {"isAdmin", false},
               {"lastUpdated", Value::serverTimestamp()},
               {"firestoreReads", Value::increment(reads)},
               {"estimatedCost", Value::increment(double(reads) / 100000.0 * 0.06)}};
}

QCoro::Task<QString> tokenTask(QString token) { co_return token; }

// A document file on the hosted database at `url`, whose reads and writes there carry the token
// of `uid` (with its address verified).
std::unique_ptr<docdb::DocumentDatabase> hostedClient(const QString &file, const QString &url, const QString &uid, const QString &email)
{
    static test::HostedIdentityServer tokens(QStringLiteral("tolvex-test"), QStringLiteral("key"));
    const QString token = tokens.idTokenFor({uid, email, {}, {}, false, true}, QStringLiteral("password"));
    auto db = std::make_unique<docdb::DocumentDatabase>(
        file, std::make_shared<docdb::HostedUpstream>(docdb::HostedDatabaseAddress{url, QStringLiteral("tolvex-test")},
                                                      &backend::docdb::embeddedAccessCheck));
    db->setIdTokenSource([token](bool) { return tokenTask(token); });
    db->setAuthContext(docdb::AuthContext{uid, email, false, {}, true});
    return db;
}

} // namespace

class TestUsageFunctions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seedingIsForAdministratorsAndPricesEveryShop()
    {
        test::AccountFixture fx;
        DeploymentConfig config;
        config.superAdminEmails = {QStringLiteral("boss@tolvex.app"), QStringLiteral("deputy@tolvex.app")};
        DeploymentConfig::setCurrent(config);
        const QString shop = fx.createAccount(QStringLiteral("asha@shop.in"), kUsagePassword);
        const QString boss = fx.createAccount(QStringLiteral("Boss@Tolvex.app"), kUsagePassword, QStringLiteral("Boss"));
        // A listed address whose account never verified it is no administrator.
        const std::optional<backend::Account> deputy =
            fx.backend().identity().accounts().create(QStringLiteral("deputy@tolvex.app"), kUsagePassword, QStringLiteral("Deputy"), false);
        QVERIFY(deputy);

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
        test::signInForRules(db, deputy->uid, QStringLiteral("deputy@tolvex.app"));
        async::runSync(db.doc(QStringLiteral("users/") + deputy->uid).set(test::registeredProfile(Map{{"email", "deputy@tolvex.app"}})));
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
        QCOMPARE(seed(fx).value(QStringLiteral("seeded")).toInt(), 3);

        test::signInForRules(db, boss, QStringLiteral("boss@tolvex.app"), true);
        std::vector<UserUsage> users = async::runSync(UserUsageService::getAllUserUsage());
        QCOMPARE(users.size(), std::size_t(3));
        const auto deputyUsage = std::find_if(users.begin(), users.end(), [&](const UserUsage &u) { return u.userId == deputy->uid; });
        QVERIFY(deputyUsage != users.end());
        QVERIFY(!deputyUsage->isAdmin);
        users.erase(deputyUsage);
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

    // Each shop's till flushes its meter just after the seeding listed the meters: one had counted
    // before, one had no meter yet. Both keep every count, and their estimates stay the cost of
    // their counters, so that the tills' next flushes pass the rules.
    void seedingMeetsTillsWritingTheirMeters()
    {
        test::AccountFixture fx;
        DeploymentConfig config;
        config.superAdminEmails = {kUsageOperator};
        DeploymentConfig::setCurrent(config);
        const QString asha = fx.createAccount(QStringLiteral("asha@shop.in"), kUsagePassword);
        const QString ravi = fx.createAccount(QStringLiteral("ravi@shop.in"), kUsagePassword, QStringLiteral("Ravi"));
        fx.createAccount(kUsageOperator, kUsagePassword, QStringLiteral("Desk"));
        docdb::DocumentDatabase &db = fx.database();
        const auto asShop = [&db](const QString &uid, const QString &email, const std::function<void()> &write) {
            test::signInForRules(db, uid, email);
            write();
            test::signOutForRules(db);
        };
        const auto flush = [&db](const QString &uid, const QString &email, std::int64_t reads) {
            async::runSync(db.doc(QStringLiteral("user_usage/") + uid).set(meterFlush(uid, email, reads), docdb::SetOptions{true}));
        };
        asShop(asha, QStringLiteral("asha@shop.in"), [&] {
            async::runSync(db.doc(QStringLiteral("users/") + asha).set(test::registeredProfile(Map{{"shopName", "Asha"}})));
            flush(asha, QStringLiteral("asha@shop.in"), 100000);
        });
        asShop(ravi, QStringLiteral("ravi@shop.in"), [&] {
            async::runSync(db.doc(QStringLiteral("users/") + ravi).set(test::registeredProfile(Map{{"shopName", "Ravi"}})));
        });
        // A meter an older version kept without its estimate: its till's flushes are refused until
        // the seeding gives it the cost of its counters.
        const QString kiran = fx.createAccount(QStringLiteral("kiran@shop.in"), kUsagePassword, QStringLiteral("Kiran"));
        {
            const backend::docdb::ServerRightsScope server;
            async::runSync(db.doc(QStringLiteral("users/") + kiran).set(test::registeredProfile(Map{{"shopName", "Kiran"}})));
            async::runSync(db.doc(QStringLiteral("user_usage/") + kiran).set(Map{{"userId", kiran}, {"firestoreWrites", 100000}}));
        }

        backend::DatabaseDocuments documents(db);
        TillsWriteAfterTheList interleaved(documents, [&]() -> QCoro::Task<> {
            for (const auto &[uid, email, reads] : {std::tuple{asha, QStringLiteral("asha@shop.in"), 50000},
                                                    std::tuple{ravi, QStringLiteral("ravi@shop.in"), 3}}) {
                test::signInForRules(db, uid, email);
                auto written = db.doc(QStringLiteral("user_usage/") + uid).set(meterFlush(uid, email, reads), docdb::SetOptions{true});
                test::signOutForRules(db);
                co_await std::move(written);
            }
        });
        fx.backend().functions().setDocuments(&interleaved);
        const auto restore = qScopeGuard([&] { fx.backend().functions().setDocuments(nullptr); });
        async::runSync(fx.identity().signInWithEmailAndPassword(kUsageOperator, kUsagePassword));
        QCOMPARE(seed(fx).value(QStringLiteral("seeded")).toInt(), 3);
        QVERIFY(interleaved.tillsWrote());
        async::runSync(fx.identity().signOut());

        for (const auto &[uid, reads, writes] : {std::tuple{asha, 150000, 0}, std::tuple{ravi, 3, 0}, std::tuple{kiran, 0, 100000}}) {
            const backend::docdb::ServerRightsScope server;
            const Map meter = async::runSync(db.doc(QStringLiteral("user_usage/") + uid).get()).data();
            const UserUsage usage = UserUsage::fromFirestore(uid, meter);
            QCOMPARE(usage.firestoreReads, std::int64_t(reads));
            QCOMPARE(usage.firestoreWrites, std::int64_t(writes));
            QVERIFY2(qAbs(meter.value(QStringLiteral("estimatedCost")).toDouble() - usage.estimatedCost()) < 1e-12,
                     qPrintable(uid));
        }
        // The tills' next flushes: the rules take them.
        asShop(asha, QStringLiteral("asha@shop.in"), [&] { flush(asha, QStringLiteral("asha@shop.in"), 7); });
        asShop(ravi, QStringLiteral("ravi@shop.in"), [&] { flush(ravi, QStringLiteral("ravi@shop.in"), 7); });
        asShop(kiran, QStringLiteral("kiran@shop.in"), [&] { flush(kiran, QStringLiteral("kiran@shop.in"), 7); });
    }

    // At the hosted database the operator lists an empty meter for a shop without one; the shop's
    // till creates its own meter after the seeding listed the meters and before it writes: the
    // seeding leaves the till's meter as it is and does not fail.
    void seedingMeetsATillCreatingItsMeterAtTheHostedDatabase()
    {
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        QString problem;
        QVERIFY2(emulator->setRules(test::DocDbEmulator::repositoryRules({kUsageOperator}, kUsageOperator), &problem), qPrintable(problem));
        emulator->clear();
        test::AccountFixture fx;
        DeploymentConfig config;
        config.superAdminEmails = {kUsageOperator};
        DeploymentConfig::setCurrent(config);
        fx.createAccount(kUsageOperator, kUsagePassword, QStringLiteral("Desk"));
        const QString shop = QStringLiteral("hosted-shop");
        emulator->put(QStringLiteral("users/") + shop, test::registeredProfile(Map{{"shopName", "Asha"}}));

        const auto operatorDb = hostedClient(fx.env().path(QStringLiteral("desk.sqlite")), emulator->url(), QStringLiteral("desk"),
                                             kUsageOperator);
        const auto tillDb = hostedClient(fx.env().path(QStringLiteral("till.sqlite")), emulator->url(), shop, QStringLiteral("asha@shop.in"));
        backend::DatabaseDocuments documents(*operatorDb);
        QVERIFY(documents.decidesAccess());
        TillsWriteAfterTheList interleaved(documents, [&]() -> QCoro::Task<> {
            docdb::WriteBatch batch = tillDb->batch();
            batch.set(tillDb->doc(QStringLiteral("user_usage/") + shop), meterFlush(shop, QStringLiteral("asha@shop.in"), 3),
                      docdb::SetOptions{true});
            co_await batch.commit(docdb::Source::Server);
        });
        fx.backend().functions().setDocuments(&interleaved);
        const auto restore = qScopeGuard([&] { fx.backend().functions().setDocuments(nullptr); });
        async::runSync(fx.identity().signInWithEmailAndPassword(kUsageOperator, kUsagePassword));
        QJsonObject seeded;
        try {
            seeded = seed(fx);
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        QVERIFY(interleaved.tillsWrote());
        QCOMPARE(seeded.value(QStringLiteral("seeded")).toInt(), 0);
        const Map meter = emulator->get(QStringLiteral("user_usage/") + shop).value();
        QCOMPARE(meter.value(QStringLiteral("firestoreReads")), Value(3));
        QCOMPARE(meter.value(QStringLiteral("email")), Value("asha@shop.in"));
        QVERIFY(!meter.contains(QStringLiteral("periodStart"))); // nothing of the operator's write landed
    }

    // The operator is dropped from the hosted list between the seeding's list and its write: the
    // database refuses the empty meter of a shop that has none, and the seeding fails with the
    // refusal rather than report that there was nothing to seed.
    void aRefusedEmptyMeterFailsTheSeeding()
    {
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        QString problem;
        QVERIFY2(emulator->setRules(test::DocDbEmulator::repositoryRules(), &problem), qPrintable(problem));
        emulator->clear();
        test::AccountFixture fx;
        DeploymentConfig::setCurrent(DeploymentConfig{}); // the hosted list alone names the operator
        fx.createAccount(kUsageOperator, kUsagePassword, QStringLiteral("Desk"));
        const QString shop = QStringLiteral("hosted-shop");
        emulator->put(QStringLiteral("users/") + shop, test::registeredProfile(Map{{"shopName", "Asha"}}));
        const auto operators = [](docdb::Array emails) { return Map{{"emails", std::move(emails)}, {"primaryOwner", kUsageOperator}}; };
        emulator->put(superAdminRole::kHostedListPath, operators({kUsageOperator}));

        const auto operatorDb = hostedClient(fx.env().path(QStringLiteral("desk.sqlite")), emulator->url(), QStringLiteral("desk"),
                                             kUsageOperator);
        backend::DatabaseDocuments documents(*operatorDb);
        TillsWriteAfterTheList dropped(documents, [&]() -> QCoro::Task<> {
            emulator->put(superAdminRole::kHostedListPath, operators({}));
            co_return;
        });
        fx.backend().functions().setDocuments(&dropped);
        const auto restore = qScopeGuard([&] { fx.backend().functions().setDocuments(nullptr); });
        async::runSync(fx.identity().signInWithEmailAndPassword(kUsageOperator, kUsagePassword));
        try {
            seed(fx);
            QFAIL("the seeding reported success");
        } catch (const functions::FunctionsError &) {
        }
        QVERIFY(dropped.tillsWrote());
        QVERIFY(!emulator->get(QStringLiteral("user_usage/") + shop));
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
