// The hosted upstream without a database to reach: a document database on it closed while it
// follows the shop's tree, again and again, with its listen stream refused at once or left
// waiting by a server that never answers. The follower stops on the database's own thread
// (where it may be busy at that very moment), no write goes out on a stream that has ended, and
// a stream that ends after its upstream went does not take gRPC's threads down with it.
// And the database's side of an upstream that holds documents, driven by the test: a complete
// listing that leaves out a document known from the upstream has it looked up before it goes.

#include "backend/docdb/embedded_database.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/hosted_upstream.h"

#include "platform/async/run_sync.h"

#include "support/hosted_identity_server.h"
#include "support/test_env.h"

#include <QTcpServer>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;

namespace {

// A local port that nothing listens on: the follower's stream fails and is opened again.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An upstream that holds documents, played by the test: it acknowledges each batch at the
// version the test sets, sends the database what the test gives it, and notes the look-ups it
// is asked for (answering them as the test says, or refusing to look anything up).
class ScriptedUpstream : public Upstream {
public:
    void checkAccess(const AuthContext &, const AccessRequest &) const override {}
    QCoro::Task<Acknowledgement> deliver(OutboundBatch) override
    {
        Acknowledgement ack;
        ack.serverTime = Timestamp::fromMicros(commitVersion);
        ack.version = ack.serverTime;
        co_return ack;
    }
    void attach(QObject *context, Downstream downstream) override
    {
        m_context = context;
        m_downstream = std::move(downstream);
    }
    bool confirmUnlisted(const QString &, const std::vector<QString> &paths, Timestamp) override
    {
        lookedUp.insert(lookedUp.end(), paths.begin(), paths.end());
        return looksUp;
    }
    // On the database's own thread, as an upstream sends.
    void send(RemoteChanges changes)
    {
        QMetaObject::invokeMethod(m_context, [this, changes] { m_downstream.receive(changes); });
    }

    std::int64_t commitVersion = 0;
    bool looksUp = true;
    std::vector<QString> lookedUp;

private:
    QObject *m_context = nullptr;
    Downstream m_downstream;
};

} // namespace

class TestHostedUpstream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closingWhileFollowingLeavesNothingRunning_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("refused") << false;
        QTest::newRow("never answered") << true;
    }
    void closingWhileFollowingLeavesNothingRunning()
    {
        QFETCH(bool, answered);
        // Connections are taken (by the system, on its listen queue) and never answered.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const int port = answered ? silent.serverPort() : closedPort();
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        test::HostedIdentityServer identity(QStringLiteral("tolvex-test"), QStringLiteral("key"));
        const QString token = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}},
                                                  QStringLiteral("password"));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        for (int round = 0; round < 25; ++round) {
            int asked = 0;
            auto upstream = std::make_shared<HostedUpstream>(HostedDatabaseAddress{address, QStringLiteral("tolvex-test")},
                                                             &backend::docdb::embeddedAccessCheck);
            auto db = std::make_unique<DocumentDatabase>(env.path(QStringLiteral("till.sqlite")), upstream);
            db->setIdTokenSource([&asked, token](bool) -> QCoro::Task<QString> {
                ++asked;
                co_return token;
            });
            db->setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
            db->followCollectionGroup(QStringLiteral("bills"));
            // The follower has started opening its stream on the database's thread (and the
            // silent server has been reached).
            QTRY_VERIFY(asked > 0 && (!answered || silent.hasPendingConnections()));
            db.reset();
        }
    }

    // A listing can leave out a document written just before it (the emulator labels a listing
    // with a later time than it was taken at, and sends the document with the next one): taken
    // at its word, the document went here, and its next sending, older than that time, was
    // dropped for good. It is looked up first; only an upstream that says it is gone removes it.
    void unlistedDocumentIsLookedUpBeforeItGoes_data()
    {
        QTest::addColumn<bool>("looksUp");
        QTest::addColumn<bool>("goneThere");
        QTest::newRow("there") << true << false;
        QTest::newRow("gone there") << true << true;
        QTest::newRow("no look-ups") << false << true;
    }
    void unlistedDocumentIsLookedUpBeforeItGoes()
    {
        QFETCH(bool, looksUp);
        QFETCH(bool, goneThere);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<ScriptedUpstream>();
        upstream->looksUp = looksUp;
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")), upstream);
        const QString uid = QStringLiteral("shop1");
        db.setAuthContext(AuthContext{uid, QStringLiteral("shop1@shop.in"), false});
        db.followCollectionGroup(QStringLiteral("customers"));
        const QString path = QStringLiteral("users/shop1/customers/c1");
        const Map ravi{{"name", "Ravi"}};
        upstream->commitVersion = 1000;
        async::runSync(db.doc(path).set(ravi));
        async::runSync(db.waitForPendingWrites());

        // Listed in full at 2000, after the commit, without it.
        RemoteChanges listing;
        listing.uid = uid;
        listing.completeGroups << QStringLiteral("customers");
        listing.coveredGroups << QStringLiteral("customers");
        listing.readTime = Timestamp::fromMicros(2000);
        listing.resumeToken = "after-listing";
        upstream->send(listing);
        async::runSync(db.whenIdle());
        QCOMPARE(upstream->lookedUp, std::vector<QString>{path});
        QCOMPARE(async::runSync(db.doc(path).get()).exists(), looksUp);
        if (!looksUp)
            return; // taken at its word

        // The upstream's answer decides.
        RemoteChanges answer;
        answer.uid = uid;
        answer.readTime = listing.readTime;
        answer.documents.push_back(goneThere ? RemoteDocument{path, std::nullopt, listing.readTime}
                                             : RemoteDocument{path, ravi, Timestamp::fromMicros(1000)});
        upstream->send(answer);
        async::runSync(db.whenIdle());
        const DocumentSnapshot after = async::runSync(db.doc(path).get());
        QCOMPARE(after.exists(), !goneThere);
        if (!goneThere) {
            QCOMPARE(after.data(), ravi);
            QVERIFY(!after.metadata().hasPendingWrites);
        }
    }
};

QTEST_MAIN(TestHostedUpstream)
#include "tst_hosted_upstream.moc"
