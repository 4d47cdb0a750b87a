// The hosted upstream without a database to reach: a document database on it closed while it
// follows the shop's tree, again and again, with its listen stream refused at once or left
// waiting by a server that never answers. The follower stops on the database's own thread
// (where it may be busy at that very moment), no write goes out on a stream that has ended, and
// a stream that ends after its upstream went does not take gRPC's threads down with it.

#include "backend/docdb/embedded_database.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/hosted_upstream.h"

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
};

QTEST_MAIN(TestHostedUpstream)
#include "tst_hosted_upstream.moc"
