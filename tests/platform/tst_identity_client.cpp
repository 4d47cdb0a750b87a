#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "backend/embedded_backend.h"
#include "backend/identity/identity_service.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"

#include "support/account_fixture.h"
#include "support/test_database.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace tolvex;
using identity::IdentityError;
using identity::User;

namespace {

const QString kEmail = QStringLiteral("asha@shop.in");
const QString kPassword = QStringLiteral("secret123");
const Timestamp kStart = Timestamp::fromIso8601(QStringLiteral("2025-03-01T10:00:00Z")).value();

// Collects what an auth-state listener is told.
struct AuthEvents {
    std::vector<std::optional<User>> seen;
    identity::AuthStateSubscription subscription;

    explicit AuthEvents(identity::IdentityClient &client)
    {
        subscription = client.listenAuthState([this](const std::optional<User> &user) { seen.push_back(user); });
    }
    bool waitFor(std::size_t count) { return QTest::qWaitFor([&] { return seen.size() >= count; }, 2000); }
};

QString errorCode(const std::function<void()> &action)
{
    try {
        action();
    } catch (const IdentityError &e) {
        return e.code();
    }
    return {};
}

} // namespace

class TestIdentityClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emailSignInFillsTheUserAndTellsListeners()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kPassword, QStringLiteral("Asha Rao"));
        auto &client = fx.identity();
        AuthEvents events(client);
        QVERIFY(events.waitFor(1));
        QVERIFY(!events.seen.front().has_value());

        const User user = async::runSync(client.signInWithEmailAndPassword(QStringLiteral(" asha@shop.in "), kPassword));
        QCOMPARE(user.uid, uid);
        QCOMPARE(user.email, kEmail);
        QCOMPARE(user.displayName, QStringLiteral("Asha Rao"));
        QVERIFY(user.emailVerified);
        QVERIFY(user.hasProvider(identity::kPasswordProvider));
        QVERIFY(user.creationTime.has_value());
        QCOMPARE(client.currentUser()->uid, uid);
        QVERIFY(!client.isAdmin());
        QVERIFY(events.waitFor(2));
        QCOMPARE(events.seen[1]->uid, uid);

        async::runSync(client.signOut());
        QVERIFY(!client.currentUser());
        QVERIFY(events.waitFor(3));
        QVERIFY(!events.seen[2].has_value());
        QCOMPARE(errorCode([&] { async::runSync(client.getIdToken()); }), QStringLiteral("NO_CURRENT_USER"));
    }

    void refusalsCarryTheServiceText()
    {
        test::AccountFixture fx;
        fx.createAccount(kEmail, kPassword);
        auto &client = fx.identity();
        QCOMPARE(errorCode([&] { async::runSync(client.signInWithEmailAndPassword(kEmail, "wrong-pass")); }),
                 QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        QCOMPARE(errorCode([&] { async::runSync(client.signInWithCustomToken("forged")); }), QStringLiteral("INVALID_CUSTOM_TOKEN"));
        QVERIFY(!client.currentUser());
    }

    void noServiceIsANetworkFailure()
    {
        test::AccountFixture fx;
        fx.restartIdentityClient();
        http::HttpClient::unregisterHost(QStringLiteral("identity.tolvex.invalid"));
        QCOMPARE(errorCode([&] { async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword)); }),
                 QStringLiteral("NETWORK_REQUEST_FAILED"));
    }

    void customTokenSignIn()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kPassword);
        const QString token = fx.backend().identity().createCustomToken(uid, std::chrono::seconds(60));
        const User user = async::runSync(fx.identity().signInWithCustomToken(token));
        QCOMPARE(user.uid, uid);
        QCOMPARE(async::runSync(fx.identity().getIdTokenResult()).signInProvider, QStringLiteral("custom"));
    }

    void tokensAreRefreshedNearExpiry()
    {
        ScopedFixedClock clock(kStart);
        test::AccountFixture fx;
        fx.createAccount(kEmail, kPassword);
        auto &client = fx.identity();
        async::runSync(client.signInWithEmailAndPassword(kEmail, kPassword));
        const auto first = async::runSync(client.getIdTokenResult());
        QCOMPARE(first.expiresAt, kStart.addSecs(3600));

        Clock::advance(std::chrono::seconds(3000));
        QCOMPARE(async::runSync(client.getIdToken()), first.token);
        Clock::advance(std::chrono::seconds(400)); // within five minutes of expiry
        const auto second = async::runSync(client.getIdTokenResult());
        QVERIFY(second.token != first.token);
        QCOMPARE(second.expiresAt, kStart.addSecs(3400 + 3600));
        QVERIFY(fx.backend().identity().verifyIdToken(second.token));
        QCOMPARE(async::runSync(client.getIdTokenResult(true)).expiresAt, kStart.addSecs(3400 + 3600));
    }

    void sessionIsRememberedAcrossARestart()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        const QString file = fx.env().dataDir() + QStringLiteral("/identity_session.json");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        fx.restartIdentityClient();
        QCOMPARE(fx.identity().currentUser()->uid, uid);
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        QCOMPARE(events.seen.front()->uid, uid);
        QVERIFY(fx.backend().identity().verifyIdToken(async::runSync(fx.identity().getIdToken())));

        async::runSync(fx.identity().signOut());
        QVERIFY(!QFile::exists(file));
        fx.restartIdentityClient();
        QVERIFY(!fx.identity().currentUser());
    }

    void aDeletedAccountEndsTheRememberedSession()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        fx.backend().identity().deleteAccount(uid);
        fx.restartIdentityClient();
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        QVERIFY(!events.seen.back().has_value());
        QVERIFY(!fx.identity().currentUser());
    }

    void operatorRightsFollowTheToken()
    {
        test::AccountFixture fx;
        auto config = DeploymentConfig::current();
        config.superAdminEmails = {QStringLiteral("owner@tolvex.in")};
        DeploymentConfig::setCurrent(config);
        fx.createAccount(QStringLiteral("owner@tolvex.in"), kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kPassword));
        QVERIFY(fx.identity().isAdmin());
        // Dropped from the list: the next token no longer carries the right.
        DeploymentConfig::setCurrent(DeploymentConfig{});
        async::runSync(fx.identity().getIdToken(true));
        QVERIFY(!fx.identity().isAdmin());
    }

    // The database's access rules follow the identity client: who is signed in, and operator
    // rights only from the service's token.
    void accessRulesFollowTheSignedInUser()
    {
        test::AccountFixture fx;
        auto config = DeploymentConfig::current();
        config.superAdminEmails = {QStringLiteral("owner@tolvex.in")};
        DeploymentConfig::setCurrent(config);
        const QString uid = fx.createAccount(kEmail, kPassword);
        const QString ownerUid = fx.createAccount(QStringLiteral("owner@tolvex.in"), kPassword);
        auto &db = fx.database();
        auto refused = [&](const QString &path) {
            try {
                async::runSync(db.doc(path).get());
            } catch (const docdb::DocDbError &e) {
                return e.code() == docdb::DocDbError::Code::PermissionDenied;
            }
            return false;
        };

        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        QCOMPARE(db.authContext().uid, uid);
        QCOMPARE(db.authContext().email, kEmail);
        QVERIFY(!db.authContext().isAdmin);
        async::runSync(db.doc(QStringLiteral("users/") + uid).set({{"shopName", "Asha Stores"}}));
        QVERIFY(refused(QStringLiteral("users/") + ownerUid));

        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kPassword));
        QCOMPARE(db.authContext().uid, ownerUid);
        QVERIFY(db.authContext().isAdmin);
        QCOMPARE(async::runSync(db.doc(QStringLiteral("users/") + uid).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));

        async::runSync(fx.identity().signOut());
        QVERIFY(db.authContext().uid.isEmpty());
        QVERIFY(!db.authContext().isAdmin);
        QVERIFY(refused(QStringLiteral("users/") + uid));

        // A remembered session is the user's at once; operator rights wait for a fresh token.
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kPassword));
        test::signOutForRules(db);
        fx.restartIdentityClient();
        QCOMPARE(db.authContext().uid, ownerUid);
        QVERIFY(!db.authContext().isAdmin);
        QVERIFY(QTest::qWaitFor([&] { return db.authContext().isAdmin; }, 2000));
    }

    void listenersStopWhenRemoved()
    {
        test::AccountFixture fx;
        fx.createAccount(kEmail, kPassword);
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        QSignalSpy changed(&fx.identity(), &identity::IdentityClient::authStateChanged);
        events.subscription.remove();
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        QCOMPARE(changed.count(), 1);
        QTest::qWait(20);
        QCOMPARE(events.seen.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestIdentityClient)
#include "tst_identity_client.moc"
