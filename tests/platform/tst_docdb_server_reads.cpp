// Reads answered by the hosted database itself and writes committed there at once
// (Source::Server), against its official emulator with the repository's rules: queries with
// filters, orders, cursors and limits give the documents the engine gives for the same data;
// counts, sums and averages; a live read hears what another client writes and lets go when
// removed; a write goes there and nowhere else; the rules decide (an operator reads every shop,
// a shop only its own); and where no upstream holds documents the local copy answers as before.
// Skipped where the emulator is not installed.

#include "backend/docdb/embedded_database.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/hosted_upstream.h"

#include "support/docdb_emulator.h"
#include "support/hosted_identity_server.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace server_reads_test {

const QString kReadsProject = QStringLiteral("tolvex-test");
const QString kReadsOperator = QStringLiteral("desk@tolvex.in");

QCoro::Task<QString> tokenTask(QString token) { co_return token; }

// A document file on the emulator whose server reads carry the token of `account`.
struct ServerClient {
    std::unique_ptr<DocumentDatabase> db;

    ServerClient(const QString &file, const QString &url, const QString &uid, const QString &email, bool verified = true)
    {
        static test::HostedIdentityServer tokens(kReadsProject, QStringLiteral("key"));
        test::HostedIdentityServer::Account account{uid, email, QString(), QString(), false, verified};
        const QString token = tokens.idTokenFor(account, QStringLiteral("password"));
        db = std::make_unique<DocumentDatabase>(
            file, std::make_shared<HostedUpstream>(HostedDatabaseAddress{url, kReadsProject}, &backend::docdb::embeddedAccessCheck));
        db->setIdTokenSource([token](bool) { return tokenTask(token); });
        db->setAuthContext(AuthContext{account.uid, account.email, false, {}, account.emailVerified});
    }
};

// The ids of a result, in order.
QString idsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const DocumentSnapshot &document : snapshot.docs())
        ids << document.id();
    return ids.join(QLatin1Char(' '));
}

const std::vector<std::pair<QString, Map>> &shopRecords()
{
    static const std::vector<std::pair<QString, Map>> records{
        {"a", Map{{"n", 3}, {"tag", "x"}, {"list", Array{"p", "q"}}, {"total", 10.5}}},
        {"b", Map{{"n", 1}, {"tag", "y"}, {"list", Array{"q"}}, {"total", 4}}},
        {"c", Map{{"n", 2}, {"tag", "x"}, {"total", nullptr}}},
        {"d", Map{{"n", 2}, {"tag", "z"}, {"list", Array{"p"}}, {"total", 1}}},
        {"e", Map{{"tag", "x"}}},
    };
    return records;
}

using QueryOf = std::function<Query(const CollectionRef &)>;

} // namespace server_reads_test

using namespace server_reads_test;

class TestDocdbServerReads : public QObject {
    Q_OBJECT

    test::DocDbEmulator *m_emulator = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        m_emulator = test::DocDbEmulator::shared();
        QVERIFY2(m_emulator, "the emulator is installed but did not start");
        QString problem;
        QVERIFY2(m_emulator->setRules(test::DocDbEmulator::repositoryRules({kReadsOperator}), &problem), qPrintable(problem));
        // The same operators in the settings, which this side's rules read.
        DeploymentConfig settings;
        settings.superAdminEmails = {kReadsOperator};
        DeploymentConfig::setCurrent(settings);
        for (const auto &[id, data] : shopRecords())
            m_emulator->put(QStringLiteral("users/s1/items/") + id, data);
    }

    void cleanupTestCase() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    // The same query, asked of the server by an operator and of the engine over the same
    // documents, gives the same documents in the same order.
    void queriesAnswerAsTheEngineDoes_data()
    {
        QTest::addColumn<QueryOf>("query");
        QTest::newRow("all") << QueryOf([](const CollectionRef &c) -> Query { return c; });
        QTest::newRow("equality") << QueryOf([](const CollectionRef &c) { return c.where("tag", FilterOp::Equal, "x"); });
        QTest::newRow("range, implicit order") << QueryOf([](const CollectionRef &c) { return c.where("n", FilterOp::GreaterOrEqual, 2); });
        QTest::newRow("descending with limit") << QueryOf([](const CollectionRef &c) { return c.orderBy("n", true).limit(2); });
        QTest::newRow("in") << QueryOf([](const CollectionRef &c) { return c.where("tag", FilterOp::In, Value(Array{"y", "z"})); });
        QTest::newRow("array contains") << QueryOf([](const CollectionRef &c) { return c.where("list", FilterOp::ArrayContains, "p"); });
        QTest::newRow("not equal") << QueryOf([](const CollectionRef &c) { return c.where("tag", FilterOp::NotEqual, "x"); });
        QTest::newRow("null") << QueryOf([](const CollectionRef &c) { return c.where("total", FilterOp::Equal, nullptr); });
        QTest::newRow("start after values") << QueryOf([](const CollectionRef &c) { return c.orderBy("n").startAfter(Array{1}); });
        QTest::newRow("end before values") << QueryOf([](const CollectionRef &c) { return c.orderBy("n").endBefore(Array{3}); });
    }
    void queriesAnswerAsTheEngineDoes()
    {
        QFETCH(QueryOf, query);
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        state::AppScope scope;
        DocumentDatabase &local = test::installTestDatabase(scope);
        test::signInForRules(local, QStringLiteral("s1"));
        for (const auto &[id, data] : shopRecords())
            runSync(local.doc(QStringLiteral("users/s1/items/") + id).set(data));

        const QuerySnapshot there = runSync(query(desk.db->collection(QStringLiteral("users/s1/items"))).from(Source::Server).get());
        const QuerySnapshot here = runSync(query(local.collection(QStringLiteral("users/s1/items"))).get());
        QCOMPARE(idsOf(there), idsOf(here));
        QVERIFY(!there.metadata().hasPendingWrites);
        // This computer's copy of the operator holds none of it.
        QCOMPARE(runSync(query(desk.db->collection(QStringLiteral("users/s1/items"))).get()).size(), std::size_t(0));
    }

    // A document cursor from a server answer pages on through the rest.
    void pagesFollowOnFromAServerDocument()
    {
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        const Query byN = desk.db->collection(QStringLiteral("users/s1/items")).orderBy("n").from(Source::Server);
        const QuerySnapshot first = runSync(byN.limit(2).get());
        QCOMPARE(idsOf(first), QStringLiteral("b c"));
        QCOMPARE(idsOf(runSync(byN.startAfterDocument(first.docs().back()).get())), QStringLiteral("d a"));
    }

    void countsSumsAndAverages()
    {
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        const Query items = desk.db->collection(QStringLiteral("users/s1/items")).from(Source::Server);
        QCOMPARE(runSync(items.count()), std::int64_t(5));
        QCOMPARE(runSync(items.where("tag", FilterOp::Equal, "x").count()), std::int64_t(3));
        // (A count asked beside a sum or an average is the database's own: it counts only the
        // documents that hold the summed fields.)
        const AggregateQuerySnapshot figures = runSync(items.aggregate({AggregateField::sum("total"), AggregateField::average("n")}).get());
        QCOMPARE(figures.sum("total"), 15.5);
        QCOMPARE(figures.average("n").value_or(-1), 2.0);
        QVERIFY(!runSync(items.where("tag", FilterOp::Equal, "none").aggregate({AggregateField::average("n")}).get()).average("n"));
    }

    // Another client's write reaches a live read, and removing the registration ends it.
    void liveReadsHearOtherClientsAndLetGo()
    {
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        std::vector<QString> seen;
        std::optional<DocDbError> failed;
        ListenerRegistration live = desk.db->collection(QStringLiteral("users/s2/notes")).orderBy("at").from(Source::Server).listen(
            [&seen](const QuerySnapshot &snapshot) { seen.push_back(idsOf(snapshot)); },
            [&failed](const DocDbError &error) { failed = error; });
        std::optional<DocumentSnapshot> ticket;
        ListenerRegistration one = desk.db->doc(QStringLiteral("users/s2/notes/n2")).listen(
            [&ticket](const DocumentSnapshot &snapshot) { ticket = snapshot; }, {}, ListenOptions{.source = Source::Server});
        QCOMPARE(desk.db->activeListenerCount(), std::size_t(2));
        QTRY_VERIFY(!seen.empty() && ticket.has_value());
        QCOMPARE(seen.back(), QString());
        QVERIFY(!ticket->exists());

        m_emulator->put(QStringLiteral("users/s2/notes/n2"), Map{{"at", 2}});
        m_emulator->put(QStringLiteral("users/s2/notes/n1"), Map{{"at", 1}});
        QTRY_COMPARE(seen.back(), QStringLiteral("n1 n2"));
        QTRY_VERIFY(ticket->exists());
        QCOMPARE(ticket->get("at"), Value(2));
        m_emulator->call("DELETE", QLatin1Char('/') + QStringLiteral("users/s2/notes/n1"));
        QTRY_COMPARE(seen.back(), QStringLiteral("n2"));
        QVERIFY(!failed);

        live.remove();
        one.remove();
        QCOMPARE(desk.db->activeListenerCount(), std::size_t(0));
        const std::size_t heard = seen.size();
        m_emulator->put(QStringLiteral("users/s2/notes/n3"), Map{{"at", 3}});
        QTest::qWait(300); // nothing to wait for: a removed listener hears nothing
        QCOMPARE(seen.size(), heard);
    }

    // A live read with a limit holds no more than its limit, the first ones in its order, as
    // documents come in ahead of those it holds and go again.
    void aLimitedLiveReadKeepsToItsLimit()
    {
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        for (int at : {3, 4, 5})
            m_emulator->put(QStringLiteral("users/s6/notes/n%1").arg(at), Map{{"at", at}});
        std::vector<QString> seen;
        std::optional<DocDbError> failed;
        ListenerRegistration live = desk.db->collection(QStringLiteral("users/s6/notes")).orderBy("at").limit(2).from(Source::Server).listen(
            [&seen](const QuerySnapshot &snapshot) { seen.push_back(idsOf(snapshot)); },
            [&failed](const DocDbError &error) { failed = error; });
        QTRY_VERIFY(!seen.empty());
        QCOMPARE(seen.back(), QStringLiteral("n3 n4"));
        m_emulator->put(QStringLiteral("users/s6/notes/n1"), Map{{"at", 1}});
        QTRY_COMPARE(seen.back(), QStringLiteral("n1 n3"));
        m_emulator->put(QStringLiteral("users/s6/notes/n2"), Map{{"at", 2}});
        QTRY_COMPARE(seen.back(), QStringLiteral("n1 n2"));
        m_emulator->call("DELETE", QStringLiteral("/users/s6/notes/n1"));
        QTRY_COMPARE(seen.back(), QStringLiteral("n2 n3"));
        for (const QString &result : seen)
            QVERIFY2(result.count(QLatin1Char(' ')) <= 1, qPrintable(result));
        QVERIFY(!failed);
        live.remove();
    }

    // A write goes to the server in one commit, sentinels resolved there, and leaves this
    // computer's copy and queue alone; a refusal comes back as the rules' answer.
    void writesCommitThereOnly()
    {
        test::TestEnv env;
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        m_emulator->put(QStringLiteral("support_tickets/t1"), Map{{"storeId", "s3"}, {"unreadStore", 2}});
        WriteBatch batch = desk.db->batch();
        batch.update(desk.db->doc(QStringLiteral("support_tickets/t1")),
                     Map{{"unreadStore", Value::increment(std::int64_t(1))}, {"updatedAt", Value::serverTimestamp()}});
        batch.set(desk.db->doc(QStringLiteral("support_tickets/t1/messages/m1")), Map{{"text", "Hello"}});
        runSync(batch.commit(Source::Server));
        const std::optional<Map> stored = m_emulator->get(QStringLiteral("support_tickets/t1"));
        QVERIFY(stored);
        QCOMPARE(stored->value("unreadStore"), Value(3));
        QVERIFY(stored->value("updatedAt").isTimestamp());
        QVERIFY(m_emulator->get(QStringLiteral("support_tickets/t1/messages/m1")));
        QCOMPARE(desk.db->pendingWriteCount(), std::int64_t(0));
        QVERIFY(!runSync(desk.db->doc(QStringLiteral("support_tickets/t1")).get()).exists());
        QCOMPARE(runSync(desk.db->doc(QStringLiteral("support_tickets/t1")).get(Source::Server)).get("unreadStore"), Value(3));

        // A shop may not write another's ticket: refused there, nothing changed.
        ServerClient shop(env.dataDir() + QStringLiteral("/shop.db"), m_emulator->url(), QStringLiteral("s4"), QStringLiteral("s4@shop.in"));
        WriteBatch foreign = shop.db->batch();
        foreign.update(shop.db->doc(QStringLiteral("support_tickets/t1")), Map{{"unreadStore", 0}});
        try {
            runSync(foreign.commit(Source::Server));
            QFAIL("another shop's ticket was written");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::PermissionDenied);
        }
        QCOMPARE(m_emulator->get(QStringLiteral("support_tickets/t1"))->value("unreadStore"), Value(3));
    }

    // The rules decide what a server read may see: an operator's verified address on the list
    // reads every shop; a shop reads its own tree and nobody else's; an unverified address on
    // the list is no operator.
    void theRulesDecide()
    {
        test::TestEnv env;
        const auto itemsOf = [](ServerClient &client, const QString &shop) {
            return runSync(client.db->collection(QStringLiteral("users/") + shop + QStringLiteral("/items")).from(Source::Server).count());
        };
        ServerClient desk(env.dataDir() + QStringLiteral("/desk.db"), m_emulator->url(), QStringLiteral("op1"), kReadsOperator);
        QCOMPARE(itemsOf(desk, QStringLiteral("s1")), std::int64_t(5));
        ServerClient owner(env.dataDir() + QStringLiteral("/s1.db"), m_emulator->url(), QStringLiteral("s1"), QStringLiteral("s1@shop.in"));
        QCOMPARE(itemsOf(owner, QStringLiteral("s1")), std::int64_t(5));
        ServerClient other(env.dataDir() + QStringLiteral("/s5.db"), m_emulator->url(), QStringLiteral("s5"), QStringLiteral("s5@shop.in"));
        ServerClient pretender(env.dataDir() + QStringLiteral("/op2.db"), m_emulator->url(), QStringLiteral("op2"), kReadsOperator, false);
        for (ServerClient *refused : {&other, &pretender}) {
            try {
                itemsOf(*refused, QStringLiteral("s1"));
                QFAIL("another shop's records were read");
            } catch (const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::PermissionDenied);
            }
        }
    }

    // Without an upstream that holds documents, a server read is this computer's copy.
    void embeddedAnswersLocally()
    {
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("s1"));
        runSync(db.doc(QStringLiteral("users/s1/items/a")).set(Map{{"n", 1}}));
        QCOMPARE(runSync(db.collection(QStringLiteral("users/s1/items")).from(Source::Server).count()), std::int64_t(1));
        WriteBatch batch = db.batch();
        batch.update(db.doc(QStringLiteral("users/s1/items/a")), Map{{"n", 2}});
        runSync(batch.commit(Source::Server));
        QCOMPARE(runSync(db.doc(QStringLiteral("users/s1/items/a")).get(Source::Server)).get("n"), Value(2));
    }
};

QTEST_MAIN(TestDocdbServerReads)
#include "tst_docdb_server_reads.moc"
