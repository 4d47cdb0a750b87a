/*
 * Tests how the identity client signs in, refreshes tokens, remembers a session and tells
 * listeners, first against the account service in this process and then against a server that
 * speaks the hosted protocol. A test builds a fixture, signs in through the client, and compares
 * what the client, the session file, the database's access rules and the service each say. Making
 * a new client over the same data directory stands for restarting the program, since the session
 * file is what carries the sign-in across. Deployment settings and the clock belong to the whole
 * process, so they are set before the objects that depend on them.
 */
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "backend/embedded_backend.h"
#include "backend/identity/identity_service.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/os/private_file.h"

#include "support/account_fixture.h"
#include "support/hosted_identity_server.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace tolvex;
using identity::IdentityError;
using identity::User;

namespace {

const QString kEmail = QStringLiteral("asha@shop.in");
const QString kClientPassword = QStringLiteral("secret123");
// Tests that fix the clock start here, so expiry can be checked to the second: a token issued at
// 10:00:00 for 3600 seconds ends at 11:00:00.
const Timestamp kClientStart = Timestamp::fromIso8601(QStringLiteral("2025-03-01T10:00:00Z")).value();

// Collects what an auth-state listener is told.
struct AuthEvents {
    // What was heard, in order; an empty optional means signed out.
    std::vector<std::optional<User>> seen;
    // Kept so that a test can stop listening with remove(). The callback holds this object's
    // address, so the object must not be moved or copied elsewhere while it listens.
    identity::AuthStateSubscription subscription;

    explicit AuthEvents(identity::IdentityClient &client)
    {
        subscription = client.listenAuthState([this](const std::optional<User> &user) { seen.push_back(user); });
    }
    // Runs the event loop until at least this many events have come, or gives up after kWaitMs and
    // returns false. Later events do not make it fail, so a test that needs an exact number
    // compares seen.size() itself.
    bool waitFor(std::size_t count) { return QTest::qWaitFor([&] { return seen.size() >= count; }, test::kWaitMs); }
};

// Runs the action and returns the code of the IdentityError it throws. An action that succeeds
// gives an empty string, so comparing with an expected code also fails when nothing was refused.
// Other exceptions pass through.
QString errorCode(const std::function<void()> &action)
{
    try {
        action();
    } catch (const IdentityError &e) {
        return e.code();
    }
    return {};
}

// An identity client whose deployment settings point at a server that speaks the hosted
// protocol on this machine.
struct HostedFixture {
    // Members are built from the top down and destroyed in reverse, so the data directory and the
    // server are there before the client and outlast it.
    test::TestEnv env;
    test::HostedIdentityServer server{QStringLiteral("shop-hosted"), QStringLiteral("hosted-key")};
    http::HttpClient http;
    std::unique_ptr<identity::IdentityClient> client;

    HostedFixture()
    {
        DeploymentConfig config;
        config.projectId = QStringLiteral("shop-hosted");
        config.webApiKey = QStringLiteral("hosted-key");
        config.identityBaseUrl = server.identityBaseUrl();
        config.secureTokenBaseUrl = server.tokenBaseUrl();
        // The settings must be in place before restart() makes the client, and they carry the same
        // project and key as the server above.
        DeploymentConfig::setCurrent(config);
        restart();
    }
    ~HostedFixture()
    {
        // The client goes first, while the settings still point at its server; then the defaults
        // are put back so that the next test does not inherit a server that is gone.
        client.reset();
        DeploymentConfig::setCurrent(DeploymentConfig{});
    }
    void restart()
    {
        // The old client is destroyed before the new one is built. Assignment alone would build
        // the new one first, and for a moment two clients would share one session file.
        client.reset();
        client = std::make_unique<identity::IdentityClient>(http, nullptr);
    }
    // A REST call as the account screens send it (the reset mail): the status and error text.
    std::pair<int, QString> post(const QString &path, const QJsonObject &body)
    {
        const auto response = async::runSync(http.postJson(identity::IdentityClient::restUrl(path), body));
        // Success gives an empty text and a refusal the service's own, so one comparison covers
        // both: {200, ""} or {400, "EMAIL_NOT_FOUND"}.
        return {response.statusCode, response.isSuccess() ? QString() : identity::IdentityClient::restErrorText(response.json())};
    }
    QString sessionFile() const { return env.dataDir() + QStringLiteral("/identity_session.json"); }
};

const QString kHostedTokenPath = QStringLiteral("/securetoken/v1/token");

// Edits the user fields of the remembered session, as someone at the keyboard could.
void editRememberedUser(const QString &dataDir, const QJsonObject &changes)
{
    // Only the given fields inside "user" change; everything else in the file stays as the client
    // wrote it, which is what lets a test pair one account's session with another's name.
    const QString file = dataDir + QStringLiteral("/identity_session.json");
    QFile stored(file);
    // Without a session to edit, the tests that call this would prove nothing, so the run stops
    // here.
    if (!stored.open(QIODevice::ReadOnly))
        qFatal("no remembered session");
    QJsonObject session = QJsonDocument::fromJson(stored.readAll()).object();
    QJsonObject user = session.value(QStringLiteral("user")).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        user.insert(it.key(), it.value());
    // The user object taken out above is a copy, so it has to be put back for the changes to
    // count.
    session.insert(QStringLiteral("user"), user);
    os::writePrivateFile(file, QJsonDocument(session).toJson());
}

} // namespace

// Each test builds its own fixture, so accounts, session files and clients are not shared between
// tests.
class TestIdentityClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emailSignInFillsTheUserAndTellsListeners()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kClientPassword, QStringLiteral("Asha Rao"));
        auto &client = fx.identity();
        AuthEvents events(client);
        // A new listener is told the present state without any change taking place; here that is
        // signed out. The sign-in and the sign-out below then bring the second and third events.
        QVERIFY(events.waitFor(1));
        QVERIFY(!events.seen.front().has_value());

        // The address is typed with a space on either side, yet the account is found and the user
        // carries the plain address.
        const User user = async::runSync(client.signInWithEmailAndPassword(QStringLiteral(" asha@shop.in "), kClientPassword));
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
        // Once signed out, asking for a token is an error with its own code, not an empty token.
        QCOMPARE(errorCode([&] { async::runSync(client.getIdToken()); }), QStringLiteral("NO_CURRENT_USER"));
    }

    void refusalsCarryTheServiceText()
    {
        test::AccountFixture fx;
        fx.createAccount(kEmail, kClientPassword);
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
        // With its host no longer registered, the service cannot be reached at all. The client
        // must report that as a network failure, so that it is not mistaken for a wrong password.
        http::HttpClient::unregisterHost(QStringLiteral("identity.tolvex.invalid"));
        QCOMPARE(errorCode([&] { async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword)); }),
                 QStringLiteral("NETWORK_REQUEST_FAILED"));
    }

    void customTokenSignIn()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kClientPassword);
        const QString token = fx.backend().identity().createCustomToken(uid, std::chrono::seconds(60));
        const User user = async::runSync(fx.identity().signInWithCustomToken(token));
        QCOMPARE(user.uid, uid);
        // The account has a password, but the provider in the token tells how this sign-in was
        // made, not what the account could use.
        QCOMPARE(async::runSync(fx.identity().getIdTokenResult()).signInProvider, QStringLiteral("custom"));
    }

    void tokensAreRefreshedNearExpiry()
    {
        // The clock is fixed before the fixture is built, so that service and client both reckon
        // from the same instant.
        ScopedFixedClock clock(kClientStart);
        test::AccountFixture fx;
        fx.createAccount(kEmail, kClientPassword);
        auto &client = fx.identity();
        async::runSync(client.signInWithEmailAndPassword(kEmail, kClientPassword));
        const auto first = async::runSync(client.getIdTokenResult());
        QCOMPARE(first.expiresAt, kClientStart.addSecs(3600));

        Clock::advance(std::chrono::seconds(3000));
        // At 3000 seconds the token has 600 left, more than the five-minute margin, so the same
        // one is handed out again.
        QCOMPARE(async::runSync(client.getIdToken()), first.token);
        Clock::advance(std::chrono::seconds(400)); // within five minutes of expiry
        // At 3400 seconds only 200 are left, under the margin of 300, so a new token is fetched.
        // It runs for a full hour from now, to 7000 seconds after the start.
        const auto second = async::runSync(client.getIdTokenResult());
        QVERIFY(second.token != first.token);
        QCOMPARE(second.expiresAt, kClientStart.addSecs(3400 + 3600));
        QVERIFY(fx.backend().identity().verifyIdToken(second.token));
        // A forced refresh at the same fixed instant gives the same expiry. The token's text is
        // not compared, as nothing in it need have changed.
        QCOMPARE(async::runSync(client.getIdTokenResult(true)).expiresAt, kClientStart.addSecs(3400 + 3600));
    }

    void sessionIsRememberedAcrossARestart()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kClientPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));
        const QString file = fx.env().dataDir() + QStringLiteral("/identity_session.json");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: the owner may read and
        // write, others may do nothing, since the file is enough to resume the session.
        QCOMPARE(info.st_mode & 0777, 0600u);

        fx.restartIdentityClient();
        // The user is there as soon as the client is made, before any listener has been told.
        QCOMPARE(fx.identity().currentUser()->uid, uid);
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        QCOMPARE(events.seen.front()->uid, uid);
        QVERIFY(fx.backend().identity().verifyIdToken(async::runSync(fx.identity().getIdToken())));

        async::runSync(fx.identity().signOut());
        // Signing out removes the file, so the restart that follows has nothing to resume.
        QVERIFY(!QFile::exists(file));
        fx.restartIdentityClient();
        QVERIFY(!fx.identity().currentUser());
    }

    // A client whose session lives in memory (a sign-in page standing for a browser, the
    // console's check of a password) neither reads nor writes the remembered session: its
    // sign-in, refresh and sign-out leave the shop's remembered sign-in byte for byte, and with
    // none remembered no file appears at any step.
    void aSessionInMemoryLeavesTheRememberedOneAlone()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kClientPassword);
        fx.createAccount(QStringLiteral("ravi@shop.in"), kClientPassword);
        const QString file = fx.env().dataDir() + QStringLiteral("/identity_session.json");
        // Gives the file's bytes, or an empty optional when it cannot be opened, so that a missing
        // file and an empty one do not compare as equal.
        const auto stored = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(f.readAll()) : std::nullopt;
        };
        // Takes a client without a stored session through its whole life and calls the check after
        // each step, so a failure names the step that touched the file. It signs in as Ravi while
        // the remembered user is Asha, so a stray write would change the bytes.
        const auto inMemoryRound = [&fx](const std::function<void(const char *)> &check) {
            identity::IdentityClient transient(fx.http(), identity::SessionPersistence::none);
            QVERIFY(!transient.currentUser());
            check("made");
            async::runSync(transient.signInWithEmailAndPassword(QStringLiteral("ravi@shop.in"), kClientPassword));
            QCOMPARE(transient.currentUser()->email, QStringLiteral("ravi@shop.in"));
            check("signed in");
            async::runSync(transient.getIdToken(true));
            check("refreshed");
            async::runSync(transient.signOut());
            check("signed out");
        };

        inMemoryRound([&](const char *step) { QVERIFY2(!QFile::exists(file), step); });
        // A failed check inside a lambda returns only from that lambda. The test has to ask here
        // whether one failed, or it would carry on.
        if (QTest::currentTestFailed())
            return;

        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));
        const std::optional<QByteArray> remembered = stored();
        QVERIFY(remembered);
        // The second round runs with Asha's session on disk, and the bytes must match after each
        // step, sign-out included.
        inMemoryRound([&](const char *step) { QVERIFY2(stored() == remembered, step); });
        if (QTest::currentTestFailed())
            return;
        fx.restartIdentityClient();
        QCOMPARE(fx.identity().currentUser()->uid, uid);
    }

    void aDeletedAccountEndsTheRememberedSession()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kClientPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));
        // The account goes while its session is still on disk, so only the service can tell the
        // restarted client that the session is over.
        fx.backend().identity().deleteAccount(uid);
        fx.restartIdentityClient();
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        // The latest word to the listener must be signed out, although the file still named a user
        // when the client started.
        QVERIFY(!events.seen.back().has_value());
        QVERIFY(!fx.identity().currentUser());
    }

    void operatorRightsFollowTheToken()
    {
        test::AccountFixture fx;
        // A changed copy of the current settings is put back, so the other values stay as they
        // were.
        auto config = DeploymentConfig::current();
        config.superAdminEmails = {QStringLiteral("owner@tolvex.in")};
        DeploymentConfig::setCurrent(config);
        fx.createAccount(QStringLiteral("owner@tolvex.in"), kClientPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kClientPassword));
        QVERIFY(fx.identity().isAdmin());
        // Dropped from the list: the next token no longer carries the right.
        DeploymentConfig::setCurrent(DeploymentConfig{});
        // The right is part of the token already issued, so changing the list does not take it
        // away by itself. Forcing a refresh brings a token made under the new settings.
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
        const QString uid = fx.createAccount(kEmail, kClientPassword);
        const QString ownerUid = fx.createAccount(QStringLiteral("owner@tolvex.in"), kClientPassword);
        auto &db = fx.database();
        // True only when the read is refused for lack of permission. A read that succeeds, or a
        // database error of another kind, gives false, so a test cannot pass on the wrong failure.
        auto refused = [&](const QString &path) {
            try {
                async::runSync(db.doc(path).get());
            } catch (const docdb::DocDbError &e) {
                return e.code() == docdb::DocDbError::Code::PermissionDenied;
            }
            return false;
        };

        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));
        QCOMPARE(db.authContext().uid, uid);
        QCOMPARE(db.authContext().email, kEmail);
        QVERIFY(!db.authContext().isAdmin);
        // The user may write their own profile; the next line shows that the same user may not
        // read the owner's.
        async::runSync(db.doc(QStringLiteral("users/") + uid).set(test::registeredProfile({{"shopName", "Asha Stores"}})));
        QVERIFY(refused(QStringLiteral("users/") + ownerUid));

        // Signing in over an existing session, with no sign-out between, must replace both the uid
        // and the operator right in the rules.
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kClientPassword));
        QCOMPARE(db.authContext().uid, ownerUid);
        QVERIFY(db.authContext().isAdmin);
        QCOMPARE(async::runSync(db.doc(QStringLiteral("users/") + uid).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));

        async::runSync(fx.identity().signOut());
        QVERIFY(db.authContext().uid.isEmpty());
        QVERIFY(!db.authContext().isAdmin);
        // This profile exists and was read a moment ago, so the refusal comes from being signed
        // out and not from a missing document.
        QVERIFY(refused(QStringLiteral("users/") + uid));

        // A remembered session is the user's at once on screen; the access rules see it, with
        // its operator rights, once a fresh token has confirmed it.
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("owner@tolvex.in"), kClientPassword));
        fx.restartIdentityClient();
        QCOMPARE(fx.identity().currentUser()->uid, ownerUid);
        // Looked at before the wait below gives the refresh time to finish: the screen already has
        // a user while the rules still have none.
        QVERIFY(db.authContext().uid.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return db.authContext().isAdmin; }, test::kWaitMs));
        QCOMPARE(db.authContext().uid, ownerUid);
    }

    // A session file edited to name another account gives the access rules nothing: the
    // refresh token is the first account's, and the session ends.
    void aForgedRememberedSessionReachesNothing()
    {
        test::AccountFixture fx;
        docdb::DocumentDatabase &db = fx.database();
        const QString victim = fx.createAccount(QStringLiteral("ravi@shop.in"), kClientPassword);
        // The database is given the victim's identity directly, without the identity client, so
        // that the victim's profile can be written. The sign-in as Asha further down then takes
        // its place.
        test::signInForRules(db, victim, QStringLiteral("ravi@shop.in"));
        async::runSync(db.doc(QStringLiteral("users/") + victim).set(test::registeredProfile({{"shopName", "Ravi Stores"}})));
        fx.createAccount(kEmail, kClientPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));

        // Only the uid is changed. The rest of the session, its refresh token included, is still
        // Asha's.
        editRememberedUser(fx.env().dataDir(), {{QStringLiteral("uid"), victim}});

        fx.restartIdentityClient();
        QVERIFY(db.authContext().uid.isEmpty());
        // The document exists, so this read fails because of the rules: the uid named in the file
        // has not been confirmed by a token.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(db.doc(QStringLiteral("users/") + victim).get()));
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        // The refresh yields a token for Asha while the file names Ravi. The two do not agree, so
        // the client drops the session instead of choosing one of them.
        QVERIFY(!fx.identity().currentUser());
        QVERIFY(db.authContext().uid.isEmpty());
    }

    // A deputy who edits the address in its own session file to the owner's and restarts is
    // still the deputy: the address and its verification come from the refreshed token.
    void theRememberedAddressIsTheTokens()
    {
        test::AccountFixture fx;
        auto config = DeploymentConfig::current();
        // Both addresses have operator rights, so the write refused at the end turns on who is the
        // primary owner, not on a missing operator right.
        config.superAdminEmails = {QStringLiteral("owner@tolvex.in"), QStringLiteral("deputy@tolvex.in")};
        config.primaryOwnerEmail = QStringLiteral("owner@tolvex.in");
        DeploymentConfig::setCurrent(config);
        docdb::DocumentDatabase &db = fx.database();
        const QString deputy = fx.createAccount(QStringLiteral("deputy@tolvex.in"), kClientPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("deputy@tolvex.in"), kClientPassword));

        editRememberedUser(fx.env().dataDir(), {{QStringLiteral("email"), QStringLiteral("owner@tolvex.in")},
                                                {QStringLiteral("emailVerified"), true}});

        fx.restartIdentityClient();
        // The rules receive a uid only after the refresh, so this wait also ensures that the
        // address has been taken from the token before it is compared.
        QVERIFY(QTest::qWaitFor([&] { return db.authContext().uid == deputy; }, test::kWaitMs));
        QCOMPARE(db.authContext().email, QStringLiteral("deputy@tolvex.in"));
        QCOMPARE(fx.identity().currentUser()->email, QStringLiteral("deputy@tolvex.in"));
        QVERIFY(fx.identity().currentUser()->emailVerified);
        // So the owner's decisions stay the owner's.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError,
                                 async::runSync(db.doc(QStringLiteral("app_config/super_admins"))
                                                    .set({{"emails", docdb::Array{"owner@tolvex.in", "friend@tolvex.in"}},
                                                          {"primaryOwner", "owner@tolvex.in"}})));
        // And the file remembers what the token said.
        QFile stored(fx.env().dataDir() + QStringLiteral("/identity_session.json"));
        // Read after the refresh, the file must hold the deputy's address again; otherwise the
        // edited one would come back at the next start.
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(stored.readAll()).object().value("user").toObject().value("email").toString(),
                 QStringLiteral("deputy@tolvex.in"));
        DeploymentConfig::setCurrent(DeploymentConfig{});
    }

    // Against the hosted protocol: unsigned tokens, the refresh on its own host, the sign-in
    // provider nested in the claims, the hosted error texts.
    void hostedServiceSignInRefreshResetAndSignOut()
    {
        // Fixed before the server and the client are made, so that the expiry times below come out
        // exact.
        ScopedFixedClock clock(kClientStart);
        HostedFixture fx;
        fx.server.addAccount({QStringLiteral("uid-asha"), kEmail, kClientPassword, QStringLiteral("Asha Rao")});
        auto &client = *fx.client;
        AuthEvents events(client);
        QVERIFY(events.waitFor(1));

        QCOMPARE(errorCode([&] { async::runSync(client.signInWithEmailAndPassword(kEmail, "wrong-pass")); }),
                 QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        QVERIFY(!client.currentUser());

        const User user = async::runSync(client.signInWithEmailAndPassword(kEmail, kClientPassword));
        QCOMPARE(user.uid, QStringLiteral("uid-asha"));
        QCOMPARE(user.email, kEmail);
        QCOMPARE(user.displayName, QStringLiteral("Asha Rao"));
        QVERIFY(user.emailVerified);
        QVERIFY(user.hasProvider(identity::kPasswordProvider));
        QCOMPARE(user.creationTime, Timestamp::fromMillis(1700000000000));
        QVERIFY(events.waitFor(2));
        QCOMPARE(events.seen[1]->uid, QStringLiteral("uid-asha"));

        // The refused attempt went to the same path, so the last request is the one that
        // succeeded.
        const auto signIn = fx.server.requestsTo(QStringLiteral("/v1/accounts:signInWithPassword")).last();
        QCOMPARE(signIn.apiKey, QStringLiteral("hosted-key"));
        QVERIFY(signIn.contentType.startsWith("application/json"));
        QCOMPARE(signIn.fields.value("email").toString(), kEmail);
        QCOMPARE(signIn.fields.value("returnSecureToken").toBool(), true);
        // Two sign-ins and the account lookup: the client fetches no keys to check its token.
        QCOMPARE(fx.server.requests().size(), 3);
        QCOMPARE(fx.server.requestsTo(QStringLiteral("/v1/accounts:lookup")).size(), 1);

        const auto first = async::runSync(client.getIdTokenResult());
        QCOMPARE(first.signInProvider, QStringLiteral("password"));
        QCOMPARE(first.expiresAt, kClientStart.addSecs(3600));
        QVERIFY(!client.isAdmin());
        // A token fresh from the sign-in is served from what the client holds, so the refresh path
        // has not been called yet.
        QVERIFY(fx.server.requestsTo(kHostedTokenPath).isEmpty());

        // Near expiry, and when forced, the token is refreshed on the secure-token host.
        Clock::advance(std::chrono::seconds(3400));
        // With 3400 of 3600 seconds gone, a plain request is enough to cause a refresh, and the
        // new hour ends at 7000 seconds.
        const auto second = async::runSync(client.getIdTokenResult());
        QCOMPARE(second.expiresAt, kClientStart.addSecs(3400 + 3600));
        QCOMPARE(second.signInProvider, QStringLiteral("password"));
        // Time moves on a little so that the next token has other times in it than the last; at
        // the same fixed instant the two could read alike.
        Clock::advance(std::chrono::seconds(10));
        QVERIFY(async::runSync(client.getIdToken(true)) != second.token);
        const auto refreshes = fx.server.requestsTo(kHostedTokenPath);
        // One refresh came from the near expiry and one was forced; the reads in between added
        // none.
        QCOMPARE(refreshes.size(), 2);
        QCOMPARE(refreshes.last().host, QStringLiteral("token"));
        QCOMPARE(refreshes.last().apiKey, QStringLiteral("hosted-key"));
        QCOMPARE(refreshes.last().fields.value("grant_type").toString(), QStringLiteral("refresh_token"));
        QVERIFY(!refreshes.last().fields.value("refresh_token").toString().isEmpty());
        QCOMPARE(client.currentUser()->uid, QStringLiteral("uid-asha"));

        // The reset mail, as the account screens ask for it.
        QCOMPARE(fx.post(QStringLiteral("/v1/accounts:sendOobCode"), {{"requestType", "PASSWORD_RESET"}, {"email", kEmail}}),
                 std::make_pair(200, QString()));
        // The server's own list shows that the mail was asked for once and for this address; the
        // unknown address that follows gets an error.
        QCOMPARE(fx.server.resetMailsSentTo(), QStringList{kEmail});
        QCOMPARE(fx.post(QStringLiteral("/v1/accounts:sendOobCode"), {{"requestType", "PASSWORD_RESET"}, {"email", "nobody@shop.in"}}),
                 std::make_pair(400, QStringLiteral("EMAIL_NOT_FOUND")));

        async::runSync(client.signOut());
        QVERIFY(!client.currentUser());
        QVERIFY(events.waitFor(3));
        QVERIFY(!events.seen[2].has_value());
        QVERIFY(!QFile::exists(fx.sessionFile()));
        QCOMPARE(errorCode([&] { async::runSync(client.getIdToken()); }), QStringLiteral("NO_CURRENT_USER"));
    }

    void hostedCustomTokenSignInReadsTheClaims()
    {
        HostedFixture fx;
        fx.server.addAccount({QStringLiteral("uid-owner"), QStringLiteral("owner@tolvex.in"), kClientPassword, QStringLiteral("Owner"), true});
        const QString token = fx.server.issueCustomToken(QStringLiteral("uid-owner"));
        const User user = async::runSync(fx.client->signInWithCustomToken(token));
        QCOMPARE(user.uid, QStringLiteral("uid-owner"));
        QCOMPARE(async::runSync(fx.client->getIdTokenResult()).signInProvider, QStringLiteral("custom"));
        // The operator right is read from the claims of the token; no list of operator addresses
        // is set in this fixture.
        QVERIFY(fx.client->isAdmin());
        QCOMPARE(fx.server.requestsTo(QStringLiteral("/v1/accounts:signInWithCustomToken")).last().fields.value("token").toString(), token);

        // The session outlives a restart and is refreshed from the secure-token host.
        fx.restart();
        QCOMPARE(fx.client->currentUser()->uid, QStringLiteral("uid-owner"));
        // The user is back at once, but the right returns only with a refreshed token, so it has
        // to be waited for.
        QVERIFY(QTest::qWaitFor([&] { return fx.client->isAdmin(); }, test::kWaitMs));
        // Exactly one refresh: confirming the session after a restart must not ask the server
        // again and again.
        QCOMPARE(fx.server.requestsTo(kHostedTokenPath).size(), 1);

        // The same token was accepted above, so this refusal shows that a custom token works only
        // once.
        QCOMPARE(errorCode([&] { async::runSync(fx.client->signInWithCustomToken(token)); }), QStringLiteral("INVALID_CUSTOM_TOKEN"));
    }

    // A refresh refused for good, or answered with a token that cannot be the session's, ends the
    // session; a passing failure keeps it for the next try.
    void hostedRefusedRefreshEndsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ends");
        const QByteArray json = "application/json";
        // Builds an error in the hosted form, such as
        // {"error":{"code":400,"message":"TOKEN_EXPIRED"}}.
        const auto error = [](int status, const char *message) {
            return QByteArray("{\"error\":{\"code\":") + QByteArray::number(status) + ",\"message\":\"" + message + "\"}}";
        };
        // A successful refresh with a gap for the token. The user_id beside it always says
        // uid-asha, even in the row where the token belongs to someone else.
        const QByteArray answer = "{\"id_token\":\"%TOKEN%\",\"refresh_token\":\"r2\",\"expires_in\":\"3600\",\"user_id\":\"uid-asha\"}";
        QTest::newRow("refresh token expired") << 400 << json << error(400, "TOKEN_EXPIRED") << "TOKEN_EXPIRED" << true;
        QTest::newRow("account disabled") << 400 << json << error(400, "USER_DISABLED") << "USER_DISABLED" << true;
        // An answer that is not JSON has no error text to pass on, so the code is the general one;
        // a 404 still counts as final.
        QTest::newRow("no refresh here") << 404 << QByteArray("text/html") << QByteArray("<html>Not Found</html>") << "Unknown error" << true;
        QTest::newRow("unreadable token") << 200 << json << QByteArray(answer).replace("%TOKEN%", "garbage") << "INVALID_ID_TOKEN" << true;
        // The outer user_id looks right and the token itself is well formed, so only a check of
        // the account inside the token can catch this one. The %OTHER% mark stays until the test
        // has a server to issue that token.
        QTest::newRow("another account's token") << 200 << json << QByteArray(answer).replace("%TOKEN%", "%OTHER%") << "INVALID_ID_TOKEN" << true;
        // The one row that keeps the session: a 503 says that the service is in trouble, not that
        // the session is invalid.
        QTest::newRow("server trouble") << 503 << json << error(503, "BACKEND_ERROR") << "BACKEND_ERROR" << false;
    }

    void hostedRefusedRefreshEndsTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(bool, ends);
        HostedFixture fx;
        fx.server.addAccount({QStringLiteral("uid-asha"), kEmail, kClientPassword, QStringLiteral("Asha")});
        const test::HostedIdentityServer::Account other{QStringLiteral("uid-ravi"), QStringLiteral("ravi@shop.in"), kClientPassword, {}};
        fx.server.addAccount(other);
        // Only the row for another account contains the mark; in the other rows this changes
        // nothing.
        body.replace("%OTHER%", fx.server.idTokenFor(other, QStringLiteral("password")).toLatin1());
        async::runSync(fx.client->signInWithEmailAndPassword(kEmail, kClientPassword));
        AuthEvents events(*fx.client);
        QVERIFY(events.waitFor(1));

        // Set after the sign-in, so that the session starts out good and only its refresh goes
        // wrong.
        fx.server.setRefreshAnswer(test::HostedIdentityServer::Answer{status, contentType, body});
        // The token is still fresh, so the refresh has to be forced for the prepared answer to be
        // met.
        QCOMPARE(errorCode([&] { async::runSync(fx.client->getIdToken(true)); }), code);
        if (ends) {
            QVERIFY(!fx.client->currentUser());
            QVERIFY(events.waitFor(2));
            QVERIFY(!events.seen.back().has_value());
            QVERIFY(!QFile::exists(fx.sessionFile()));
            // With the session gone, a second try fails for want of a user and no longer gives the
            // server's error.
            QCOMPARE(errorCode([&] { async::runSync(fx.client->getIdToken(true)); }), QStringLiteral("NO_CURRENT_USER"));
            return;
        }
        QCOMPARE(fx.client->currentUser()->uid, QStringLiteral("uid-asha"));
        QVERIFY(QFile::exists(fx.sessionFile()));
        // An empty optional takes the prepared answer away. The refresh then succeeds without a
        // new sign-in, which shows that the failure left the session usable.
        fx.server.setRefreshAnswer(std::nullopt);
        QVERIFY(!async::runSync(fx.client->getIdToken(true)).isEmpty());
        QCOMPARE(fx.client->currentUser()->uid, QStringLiteral("uid-asha"));
    }

    void listenersStopWhenRemoved()
    {
        test::AccountFixture fx;
        fx.createAccount(kEmail, kClientPassword);
        AuthEvents events(fx.identity());
        QVERIFY(events.waitFor(1));
        // The spy watches the client's signal and not the listener, so it proves that a change did
        // happen while the removed listener stayed silent. It starts after the first event, so
        // only the sign-in is counted.
        QSignalSpy changed(&fx.identity(), &identity::IdentityClient::authStateChanged);
        events.subscription.remove();
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kClientPassword));
        QCOMPARE(changed.count(), 1);
        // Listeners hear in turn: one added now hears after the removed one would have.
        AuthEvents later(fx.identity());
        QVERIFY(later.waitFor(1));
        // Still only the first event from before the removal. Waiting for the later listener gives
        // a wrongly delivered event the time to show up here.
        QCOMPARE(events.seen.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestIdentityClient)
#include "tst_identity_client.moc"
