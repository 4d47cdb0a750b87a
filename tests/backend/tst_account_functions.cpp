/*
 * Runs the account functions from end to end against a backend built inside the test process:
 * sign-up codes, token exchange, desktop linking, account deletion and operator rights. Each test
 * builds its own account fixture, then goes in through the functions client, plain REST requests
 * or the document database, and checks both the answer and what is left behind. Calls are
 * asynchronous and are run to their end before the next step. Three things are shared and must be
 * handled in order: the device key held in the database's auth context, which the link helpers
 * leave changed, the process-wide deployment configuration, and the clock, which some tests fix
 * and then advance by hand.
 */
#include "backend/embedded_backend.h"
#include "backend/functions/database_documents.h"
#include "backend/functions/functions_service.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/signing_key.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/identity/jwt.h"
#include "platform/storage/storage_client.h"

#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tolvex;
using functions::FunctionsError;

namespace {

// Written in lower case on purpose: a sign-up with another spelling of this address must still
// find the code check that was made for it.
const QString kFunctionsEmail = QStringLiteral("asha@shop.in");
const QString kFunctionsPassword = QStringLiteral("secret123");
// The start for tests that fix the clock. From here time moves by Clock::advance, so expiry limits
// can be hit to the exact second.
const Timestamp kFunctionsStart = Timestamp::fromIso8601(QStringLiteral("2025-03-01T10:00:00Z")).value();

// Blocks until the function has answered. A refusal can come back in two ways: as a normal result
// holding success false and an error text, or as a thrown FunctionsError, which passes through
// here so that failureOf can catch it.
QJsonObject call(test::AccountFixture &fx, const QString &name, const QJsonObject &data)
{
    functions::CallOptions options;
    // Read at the time of the call, so a test that replaces the configuration changes the region
    // of its later calls too.
    options.region = DeploymentConfig::current().functionsRegion;
    return async::runSync(fx.functions().call(name, data, options));
}

QJsonObject sendCode(test::AccountFixture &fx, const QString &email)
{
    return call(fx, QStringLiteral("sendRegistrationOTP"), {{"email", email}});
}

// A wrong or expired code does not throw: the result carries success false and the reason, which
// the tests compare word for word.
QJsonObject verifyCode(test::AccountFixture &fx, const QString &email, const QString &otp)
{
    return call(fx, QStringLiteral("verifyRegistrationOTP"), {{"email", email}, {"otp", otp}});
}

// Gives the code and message of the FunctionsError that the action throws. If nothing is thrown
// both strings are empty, so comparing with an expected code fails as it should. Exceptions of
// other types pass through and fail the test.
std::pair<QString, QString> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FunctionsError &e) {
        return {e.code(), QString::fromUtf8(e.what())};
    }
    return {};
}

const QString kFunctionsDeviceKey = QStringLiteral("secret-key-of-the-waiting-desktop");

// The device key the access rules see (the desktop that starts a link holds one).
void holdDeviceKey(docdb::DocumentDatabase &db, const QString &key)
{
    // Changes a copy of the present context, so whoever is signed in stays signed in and just the
    // device key differs.
    docdb::AuthContext auth = db.authContext();
    auth.deviceKey = key;
    db.setAuthContext(auth);
}

// The session document of a link code as a desktop holding `key` names it.
QString linkSessionPath(const QString &code, const QString &key = kFunctionsDeviceKey)
{
    // The id depends on both the key and the code. The same code under two keys gives two
    // different documents, which is why a desktop that knows another's code still cannot name the
    // other's session.
    return QStringLiteral("desktop_auth_sessions/") + docdb::deviceBoundId(key, docdb::deviceKeyDigest(code));
}

// A pending desktop link as the desktop holding `key` writes it while nobody is signed in on it.
void startDesktopLink(test::AccountFixture &fx, const QString &code, int lifetimeSecs = 600,
                      const QString &key = kFunctionsDeviceKey)
{
    // The key has to be held before the write, because the access rules compare it with the digest
    // in the session. It stays held after this function returns, so a test that wants to act as
    // someone else must call holdDeviceKey again.
    holdDeviceKey(fx.database(), key);
    // The session stores digests of the key and the code, not the values themselves. The expiry is
    // counted from Clock::now(), so under a fixed clock a lifetime of 600 ends exactly 600 seconds
    // after the write.
    const docdb::Map session{{"status", "pending"},
                             {"createdAt", docdb::Value::serverTimestamp()},
                             {"expiresAt", Clock::now().addSecs(lifetimeSecs)},
                             {"deviceId", QStringLiteral("windows_%1").arg(Clock::now().millis())},
                             {"deviceKeyHash", docdb::deviceKeyDigest(key)},
                             {"linkCodeHash", docdb::deviceKeyDigest(code)}};
    async::runSync(fx.database().doc(linkSessionPath(code, key)).set(session));
}

// True just for a PermissionDenied error. An action that succeeds and one that fails for another
// database reason both give false, so a QVERIFY on this cannot pass because of an unrelated
// failure.
bool permissionRefused(const std::function<void()> &action)
{
    try {
        action();
    } catch (const docdb::DocDbError &e) {
        return e.code() == docdb::DocDbError::Code::PermissionDenied;
    }
    return false;
}

// A document that does not exist comes back as a snapshot whose exists() is false, while a read
// the rules forbid throws DocDbError. The tests depend on telling these two apart.
docdb::DocumentSnapshot readDoc(test::AccountFixture &fx, const QString &path)
{
    return async::runSync(fx.database().doc(path).get());
}

QJsonObject signUpBody(const QString &email)
{
    return {{"email", email}, {"password", kFunctionsPassword}, {"displayName", "Asha"}, {"returnSecureToken", true}};
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row, building a new fixture every time, so
// rows do not see each other's accounts or sessions.
class TestAccountFunctions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Follows one address from the mailed code through the check to the new account, then tries to
    // use the check and the code again.
    void registrationCodeFromTheOutboxOpensSignUp()
    {
        test::AccountFixture fx;
        QCOMPARE(sendCode(fx, kFunctionsEmail).value("success").toBool(), true);
        const QString mail = fx.latestMail();
        QVERIFY(mail.contains(QStringLiteral("To: asha@shop.in")));
        QVERIFY(mail.contains(QStringLiteral("Subject: Your Tolvex verification code")));
        const QString otp = fx.latestOtp();
        QCOMPARE(otp.size(), 6);

        // Without the check the service refuses the account.
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(kFunctionsEmail)).first, 400);
        QCOMPARE(verifyCode(fx, kFunctionsEmail, otp), QJsonObject({{"success", true}}));
        // The account keeps the address as typed; the check was on its lower-case form.
        const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(QStringLiteral(" Asha@Shop.in ")));
        QCOMPARE(status, 200);
        // The spaces around the address are dropped but its capitals are kept, although the code
        // was requested and checked for the lower-case form.
        QCOMPARE(answer.value("email").toString(), QStringLiteral("Asha@Shop.in"));
        // The proof is spent: it opens one account only.
        const QString second = QStringLiteral("ravi@shop.in");
        sendCode(fx, second);
        verifyCode(fx, second, fx.latestOtp());
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(second)).first, 200);
        // No code was checked for this third address, so the check just made for the second one
        // must not help it.
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(QStringLiteral("sita@shop.in"))).first, 400);
        // And the code itself works once.
        QCOMPARE(verifyCode(fx, second, fx.latestOtp()).value("success").toBool(), false);
    }

    void codeCheckFailures()
    {
        // With time fixed, the code's age is exactly what the test advances, however slowly the
        // test itself runs.
        ScopedFixedClock clock(kFunctionsStart);
        test::AccountFixture fx;
        QCOMPARE(verifyCode(fx, kFunctionsEmail, "123456").value("error").toString(),
                 QStringLiteral("No code was sent to this email. Please request a new code."));
        sendCode(fx, kFunctionsEmail);
        const QString otp = fx.latestOtp();
        // The code is random as far as the test knows, so the wrong guess is picked to differ from
        // it: 111111 if the real code happens to be 000000, otherwise 000000.
        const QString wrong = otp == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(verifyCode(fx, kFunctionsEmail, wrong), QJsonObject({{"success", false}, {"error", "Invalid code"}}));

        // Expired after 10 minutes.
        Clock::advance(std::chrono::seconds(600));
        // The boundary itself counts as expired: a code sent at 10:00:00 is refused at 10:10:00
        // even though it is the right one.
        QCOMPARE(verifyCode(fx, kFunctionsEmail, otp).value("error").toString(), QStringLiteral("Code expired. Please request a new code."));

        // At most five tries per code, the right one included.
        sendCode(fx, kFunctionsEmail);
        // A new code starts with its own count of tries. The two checks made against the first
        // code do not reduce the five that are allowed here.
        const QString fresh = fx.latestOtp();
        // The new code may equal the earlier wrong guess. In that case 222222 is used, which is
        // wrong for certain because the guess is either 000000 or 111111.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(verifyCode(fx, kFunctionsEmail, fresh == wrong ? QStringLiteral("222222") : wrong).value("error").toString(), QStringLiteral("Invalid code"));
        // This is the sixth try. The answer changes from an invalid code to too many attempts, and
        // the right code no longer helps.
        QCOMPARE(verifyCode(fx, kFunctionsEmail, fresh).value("error").toString(), QStringLiteral("Too many attempts. Please request a new code."));
        // No check has succeeded in this test, so there is no proof for the address and sign-up
        // stays closed.
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(kFunctionsEmail)).first, 400);
    }

    void codeRequestsAreLimited()
    {
        ScopedFixedClock clock(kFunctionsStart);
        test::AccountFixture fx;
        QCOMPARE(sendCode(fx, QStringLiteral("no-at-sign")).value("error").toString(), QStringLiteral("Please enter a valid email address."));
        // All five requests happen at the same fixed instant, so the sixth meets the full limit.
        // One hour later to the second the address may ask again, which shows that the limit is
        // over a period and not for good.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(sendCode(fx, kFunctionsEmail).value("success").toBool(), true);
        QCOMPARE(sendCode(fx, kFunctionsEmail).value("error").toString(), QStringLiteral("Too many codes requested. Please try again later."));
        Clock::advance(std::chrono::hours(1));
        QCOMPARE(sendCode(fx, kFunctionsEmail).value("success").toBool(), true);
    }

    void exchangeIdTokenGivesACustomTokenOfTheSameAccount()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        // Signing in through REST yields an ID token without signing in the fixture's identity
        // client, so the exchange that follows has nothing but the token in its data to go by.
        const QString idToken = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                                        {{"email", kFunctionsEmail}, {"password", kFunctionsPassword}, {"returnSecureToken", true}})
                                    .second.value("idToken").toString();
        // Called in the client's default region, without a signed-in caller.
        const QJsonObject result = async::runSync(fx.functions().call(QStringLiteral("exchangeIdToken"), {{"idToken", idToken}}));
        // Using the custom token is the real check: the account it opens must have the uid of the
        // account that owned the ID token.
        const auto user = async::runSync(fx.identity().signInWithCustomToken(result.value("customToken").toString()));
        QCOMPARE(user.uid, uid);
        // A token that cannot be verified is reported as a thrown error, unlike the code
        // functions, which put their refusals into the result.
        QCOMPARE(failureOf([&] { call(fx, QStringLiteral("exchangeIdToken"), {{"idToken", "forged"}}); }).first,
                 QStringLiteral("unauthenticated"));
    }

    // Plays both sides of a link in one process: the waiting desktop that writes and watches the
    // session, and the browser that signs in and hands over the code. Signing out between the two
    // keeps the browser's sign-in from standing in for the desktop's.
    void desktopLinkHandsATokenToTheWaitingDesktop()
    {
        // The session's deviceId is made from the current time, so the clock is fixed to make the
        // id known when it is compared below.
        ScopedFixedClock clock(kFunctionsStart);
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString code = QStringLiteral("K7QW2MZP");
        startDesktopLink(fx, code);
        std::vector<docdb::DocumentSnapshot> seen;
        // The callback stores into seen by reference, so seen is declared before the watch and is
        // destroyed after it.
        auto watch = fx.database().doc(linkSessionPath(code)).listen([&](const docdb::DocumentSnapshot &s) {
            seen.push_back(s);
        });

        // The browser side signs in and links the code.
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        // The whole answer is compared, which shows that the browser side is told of success and
        // is not given the token. The token reaches the desktop through the session document
        // alone.
        QCOMPARE(call(fx, QStringLiteral("generateDesktopToken"), {{"linkCode", code}}), QJsonObject({{"success", true}}));
        QCOMPARE(call(fx, QStringLiteral("generateDesktopToken"), {{"linkCode", code}}).value("error").toString(),
                 QStringLiteral("This link code has already been used."));
        async::runSync(fx.identity().signOut());

        // The desktop sees the ready session and signs in with its token, once.
        QVERIFY(QTest::qWaitFor([&] { return !seen.empty() && seen.back().get("status") == docdb::Value("ready"); }, test::kWaitMs));
        // The last snapshot is the ready one that the wait above was for. It holds the token next
        // to the fields the desktop wrote itself, such as deviceId.
        const QString token = seen.back().get("customToken").toString();
        QCOMPARE(seen.back().get("deviceId").toString(), QStringLiteral("windows_%1").arg(kFunctionsStart.millis()));
        QCOMPARE(async::runSync(fx.identity().signInWithCustomToken(token)).uid, uid);
        async::runSync(fx.identity().signOut());
        // The same token a second time must be refused with this exact error. Reaching QFAIL means
        // that the sign-in went through again.
        try {
            async::runSync(fx.identity().signInWithCustomToken(token));
            QFAIL("a link token works once");
        } catch (const identity::IdentityError &e) {
            QCOMPARE(e.code(), QStringLiteral("INVALID_CUSTOM_TOKEN"));
        }
        // Nobody is signed in at this point. The key that startDesktopLink left in the auth
        // context is what lets the desktop clear away its own session.
        async::runSync(fx.database().doc(linkSessionPath(code)).remove());
        QVERIFY(!readDoc(fx, linkSessionPath(code)).exists());
    }

    // Only the desktop holding the link's key sees, watches or removes its session; the code
    // alone (which the sign-in page shows) opens nothing.
    void desktopSessionIsTheCreatingDevicesAlone()
    {
        test::AccountFixture fx;
        const QString code = QStringLiteral("K7QW2MZP");
        const QString path = linkSessionPath(code);
        startDesktopLink(fx, code);
        QVERIFY(readDoc(fx, path).exists());

        // Two kinds of outsider are tried, one with no key and one with a wrong key. Listing the
        // collection is tested along with the single document, since a list would reveal sessions
        // without their ids being known.
        for (const QString &other : {QString(), QStringLiteral("another-device")}) {
            holdDeviceKey(fx.database(), other);
            QVERIFY(permissionRefused([&] { readDoc(fx, path); }));
            QVERIFY(permissionRefused([&] { async::runSync(fx.database().doc(path).remove()); }));
            QVERIFY(permissionRefused([&] { async::runSync(fx.database().collection(QStringLiteral("desktop_auth_sessions")).get()); }));
        }
        // A session must carry the digests of its creator's key and of its code, under the id
        // bound to both, and no token.
        holdDeviceKey(fx.database(), QStringLiteral("another-device"));
        // Written by another-device at the path that is right for it, with a matching code digest.
        // The one thing wrong is the key digest, which belongs to a different desktop, so the
        // refusal must come from that.
        const docdb::Map forged{{"status", "pending"}, {"expiresAt", Clock::now().addSecs(600)},
                                {"deviceKeyHash", docdb::deviceKeyDigest(kFunctionsDeviceKey)},
                                {"linkCodeHash", docdb::deviceKeyDigest(QStringLiteral("ABCDEFGH"))}};
        const QString otherPath = linkSessionPath(QStringLiteral("ABCDEFGH"), QStringLiteral("another-device"));
        QVERIFY(permissionRefused([&] { async::runSync(fx.database().doc(otherPath).set(forged)); }));
        // Here both digests fit the holder and the path, and the only fault is the token. A
        // desktop must not be able to plant a token in a session that has not been linked.
        const docdb::Map withToken{{"status", "pending"}, {"expiresAt", Clock::now().addSecs(600)},
                                   {"customToken", "x"}, {"deviceKeyHash", docdb::deviceKeyDigest(QStringLiteral("another-device"))},
                                   {"linkCodeHash", docdb::deviceKeyDigest(QStringLiteral("ABCDEFGH"))}};
        QVERIFY(permissionRefused([&] { async::runSync(fx.database().doc(otherPath).set(withToken)); }));
        // A device's session stands under the id its key gives the code, not under the code or
        // under another key's id for it.
        docdb::Map own = withToken;
        // Without the token the map is a valid session for another-device, so the refusals in the
        // loop below are due to the path alone.
        own.remove(QStringLiteral("customToken"));
        for (const QString &elsewhere : {QStringLiteral("desktop_auth_sessions/ABCDEFGH"), linkSessionPath(QStringLiteral("ABCDEFGH"))})
            QVERIFY(permissionRefused([&] { async::runSync(fx.database().doc(elsewhere).set(own)); }));
        // The same map at its proper path is accepted. This shows that the refusals above were not
        // caused by some other fault in the data.
        async::runSync(fx.database().doc(otherPath).set(own));

        // The writes above were made with the other key held. The creating desktop's key has to
        // come back before its session can be removed.
        holdDeviceKey(fx.database(), kFunctionsDeviceKey);
        async::runSync(fx.database().doc(path).remove());
        QVERIFY(!readDoc(fx, path).exists());
    }

    // Whoever asks about a code that some other desktop has pending gets exactly the answer
    // that a code nobody issued gets; only the creating desktop sees its session.
    void desktopLinkCodeAnswersAsAbsentToOthers_data()
    {
        QTest::addColumn<QString>("readerKey"); // empty: no device key
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("pending");      // the waiting desktop has the code pending
        QTest::addColumn<QString>("answer");    // "absent", "pending" or "refused"
        const QString own = kFunctionsDeviceKey;
        const QString other = QStringLiteral("key-of-another-desktop");
        // Compare rows that differ just in whether the code is pending. With another desktop's key
        // both say absent, and with no key both are refused, so neither reader learns anything.
        // With the creating desktop's key the answer does change.
        QTest::newRow("absent, asked with a key") << other << false << false << "absent";
        QTest::newRow("pending of another key") << other << false << true << "absent";
        QTest::newRow("pending of another key, signed in") << other << true << true << "absent";
        QTest::newRow("pending, own key") << own << false << true << "pending";
        QTest::newRow("absent, own key") << own << false << false << "absent";
        QTest::newRow("absent, no key") << QString() << false << false << "refused";
        QTest::newRow("pending, no key") << QString() << false << true << "refused";
        QTest::newRow("absent, signed in without a key") << QString() << true << false << "refused";
        QTest::newRow("pending, signed in without a key") << QString() << true << true << "refused";
    }

    void desktopLinkCodeAnswersAsAbsentToOthers()
    {
        QFETCH(QString, readerKey);
        QFETCH(bool, signedIn);
        QFETCH(bool, pending);
        QFETCH(QString, answer);
        test::AccountFixture fx;
        fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString code = QStringLiteral("K7QW2MZP");
        // This leaves the waiting desktop's key in the auth context, so the reader's key is set
        // after it. In the other order every pending row would be read as the creating desktop.
        if (pending)
            startDesktopLink(fx, code);
        if (signedIn)
            async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        holdDeviceKey(fx.database(), readerKey);

        // Without a key there is no id to derive; such a caller can only name the code itself.
        const QString path = readerKey.isEmpty() ? QStringLiteral("desktop_auth_sessions/") + code : linkSessionPath(code, readerKey);
        // Turns the outcome of an action into text: empty for success, "refused" for a permission
        // error, and the error's own message for anything else, so that an unexpected failure
        // shows up in the comparison.
        auto answerOf = [&](const std::function<void()> &action) -> QString {
            try {
                action();
            } catch (const docdb::DocDbError &e) {
                return e.code() == docdb::DocDbError::Code::PermissionDenied ? QStringLiteral("refused") : QString::fromUtf8(e.what());
            }
            return {};
        };
        QString read;
        QString readError = answerOf([&] {
            const docdb::DocumentSnapshot s = readDoc(fx, path);
            // A missing document is a successful read, so it is named here and not through an
            // error.
            read = s.exists() ? s.get("status").toString() : QStringLiteral("absent");
        });
        QCOMPARE(readError.isEmpty() ? read : readError, answer);
        // A watch answers as a read does.
        std::vector<docdb::DocumentSnapshot> seen;
        QString watchError;
        // Either callback may be the one that answers: a permitted watch delivers a snapshot, even
        // for a missing document, and a forbidden one reports an error. The wait below therefore
        // ends on whichever comes first.
        auto watch = fx.database().doc(path).listen([&](const docdb::DocumentSnapshot &s) { seen.push_back(s); },
                                                     [&](const docdb::DocDbError &e) {
                                                         watchError = e.code() == docdb::DocDbError::Code::PermissionDenied
                                                             ? QStringLiteral("refused") : QString::fromUtf8(e.what());
                                                     });
        QVERIFY(QTest::qWaitFor([&] { return !seen.empty() || !watchError.isEmpty(); }, test::kWaitMs));
        QCOMPARE(watchError.isEmpty() ? (seen.back().exists() ? seen.back().get("status").toString() : QStringLiteral("absent"))
                                      : watchError,
                 answer);
        // The watch is ended before the steps below delete and write documents, as its answer has
        // already been compared.
        watch.remove();
        // So does a delete: another desktop's pending session cannot be told apart by removing it.
        if (answer != QLatin1String("pending")) {
            // Deleting a document that does not exist succeeds, so a reader with another key gets
            // an empty error text whether or not the code is pending. The creating desktop's
            // pending row is left out because its delete would really remove the session that is
            // checked at the end.
            QCOMPARE(answerOf([&] { async::runSync(fx.database().doc(path).remove()); }),
                     answer == QLatin1String("refused") ? QStringLiteral("refused") : QString());
        }
        // Nor by starting one with the same code: another key's session never collides.
        if (!readerKey.isEmpty() && readerKey != kFunctionsDeviceKey)
            startDesktopLink(fx, code, 600, readerKey);
        // After the other desktop's read, watch, delete and own session, the first session must
        // still be pending. Its creator's key is needed again to see it.
        if (pending) {
            holdDeviceKey(fx.database(), kFunctionsDeviceKey);
            QCOMPARE(readDoc(fx, linkSessionPath(code)).get("status"), docdb::Value("pending"));
        }
    }

    void desktopLinkRefusals_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("lifetime");  // of the written session; 0: none written
        QTest::addColumn<int>("waitSecs");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed code") << "k7qw2mzp" << 600 << 0 << "Invalid link code.";
        // Differs from the code used in the next row in its last character alone, a 0 in place of
        // P, so the refusal is about which characters a code may hold.
        QTest::newRow("ambiguous letters") << "K7QW2MZ0" << 600 << 0 << "Invalid link code.";
        QTest::newRow("no session") << "K7QW2MZP" << 0 << 0 << "Link code not found or expired.";
        // The error is the same as for a code without a session, so the answer does not tell the
        // caller that the code once existed.
        QTest::newRow("expired") << "K7QW2MZP" << 600 << 600 << "Link code not found or expired.";
    }

    void desktopLinkRefusals()
    {
        QFETCH(QString, code);
        QFETCH(int, lifetime);
        QFETCH(int, waitSecs);
        QFETCH(QString, error);
        ScopedFixedClock clock(kFunctionsStart);
        test::AccountFixture fx;
        fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        // The lower-case code gets no session although its row gives a lifetime. The code ending
        // in 0 does get one, so its refusal must come from the form of the code and not from a
        // missing session.
        if (lifetime > 0 && code == code.toUpper())
            startDesktopLink(fx, code, lifetime);
        // In the expired row 600 seconds pass on a session of 600 seconds, so the exact moment of
        // expiry already counts as too late. The other rows advance by 0.
        Clock::advance(std::chrono::seconds(waitSecs));
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        QCOMPARE(call(fx, QStringLiteral("generateDesktopToken"), {{"linkCode", code}}),
                 QJsonObject({{"success", false}, {"error", error}}));
    }

    // Two desktops claiming one code (only a copied code can do that): neither gets a token.
    void desktopLinkClaimedTwiceCompletesNeither()
    {
        test::AccountFixture fx;
        fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString code = QStringLiteral("K7QW2MZP");
        startDesktopLink(fx, code);
        // Both writes succeed, because the two keys give two different ids. What the sessions
        // share is the digest of the code, so the function finds two claims and completes neither.
        startDesktopLink(fx, code, 600, QStringLiteral("key-of-a-copying-desktop"));
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        QCOMPARE(call(fx, QStringLiteral("generateDesktopToken"), {{"linkCode", code}}),
                 QJsonObject({{"success", false}, {"error", "Link code not found or expired."}}));
        // The second start left the copying desktop's key in place, and with that key the first
        // session's path could not be read.
        holdDeviceKey(fx.database(), kFunctionsDeviceKey);
        QCOMPARE(readDoc(fx, linkSessionPath(code)).get("status"), docdb::Value("pending"));
    }

    void desktopTokenLivesNoLongerThanTheLink()
    {
        ScopedFixedClock clock(kFunctionsStart);
        test::AccountFixture fx;
        fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString code = QStringLiteral("ABCDEFGH");
        startDesktopLink(fx, code, 600);
        // After 500 of the 600 seconds the link is still valid, so a token is issued, but just 100
        // seconds of the link remain.
        Clock::advance(std::chrono::seconds(500));
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        QCOMPARE(call(fx, QStringLiteral("generateDesktopToken"), {{"linkCode", code}}).value("success").toBool(), true);
        async::runSync(fx.identity().signOut());
        const QString token = readDoc(fx, linkSessionPath(code)).get("customToken").toString();
        // This brings the total to 600 seconds. The token is 100 seconds old and must be refused,
        // because its life is cut to what was left of the link when it was issued.
        Clock::advance(std::chrono::seconds(100));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signInWithCustomToken"), {{"token", token}}).first, 400);
    }

    // Deletion removes the caller's document tree, storage folder and account, and nothing else.
    void accountDeletionRemovesExactlyTheUsersData()
    {
        test::AccountFixture fx;
        const QString asha = fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString ravi = fx.createAccount(QStringLiteral("ravi@shop.in"), kFunctionsPassword);
        auto &db = fx.database();
        // The list reaches from the profile down to a transaction below a customer, so a deletion
        // that stopped at the first level of collections would leave something behind and be
        // noticed.
        const QStringList ashaDocs{"users/" + asha, "users/" + asha + "/products/p1", "users/" + asha + "/settings/user_settings",
                                   "users/" + asha + "/customers/c1", "users/" + asha + "/customers/c1/transactions/t1"};
        const QStringList raviDocs{"users/" + ravi, "users/" + ravi + "/products/p1"};
        // Signs in as the owner before writing, since the documents and the logo lie in that
        // user's own area. The path equal to users/ plus the uid is the profile and is built by
        // registeredProfile, while the others hold nothing but a name.
        auto fill = [&](const QString &email, const QStringList &docs, const QString &uid) {
            async::runSync(fx.identity().signInWithEmailAndPassword(email, kFunctionsPassword));
            for (const auto &path : docs) {
                const docdb::Map named{{"name", path}};
                async::runSync(db.doc(path).set(path == "users/" + uid ? test::registeredProfile(named) : named));
            }
            async::runSync(fx.storage().putData("users/" + uid + "/shop_logo.jpg", "logo", "image/jpeg"));
        };
        // The order matters: the second fill leaves its user signed in, and deleteUserAccount
        // works on whoever is calling. Filling these two the other way round would delete the
        // wrong account.
        fill(QStringLiteral("ravi@shop.in"), raviDocs, ravi);
        const QString raviLogo = async::runSync(fx.storage().getDownloadUrl("users/" + ravi + "/shop_logo.jpg"));
        fill(kFunctionsEmail, ashaDocs, asha);
        const QString ashaLogo = async::runSync(fx.storage().getDownloadUrl("users/" + asha + "/shop_logo.jpg"));
        // The ticket names the deleted user as its store but lies outside the users/ tree. It has
        // to survive, so deletion must go by the document's place and not by a field that mentions
        // the uid.
        async::runSync(db.doc(QStringLiteral("support_tickets/t1"))
                           .set({{"storeId", asha}, {"storeName", "Asha"}, {"subject", "Printer"}, {"status", "open"}, {"priority", "medium"},
                                 {"lastMessage", "Paper jam"}, {"lastSenderRole", "store"}, {"unreadAdmin", 1}, {"unreadStore", 0},
                                 {"createdAt", docdb::Value::serverTimestamp()}, {"updatedAt", docdb::Value::serverTimestamp()}}));

        QCOMPARE(call(fx, QStringLiteral("deleteUserAccount"), {}), QJsonObject({{"success", true}}));

        // The caller's account is gone by now, and the documents of two different users are about
        // to be read, so the reads are made under an operator's identity.
        test::signInForRules(db, QStringLiteral("operator"), QStringLiteral("op@tolvex.in"), true);
        for (const auto &path : ashaDocs)
            QVERIFY2(!readDoc(fx, path).exists(), qPrintable(path));
        for (const auto &path : raviDocs)
            QVERIFY2(readDoc(fx, path).exists(), qPrintable(path));
        QVERIFY(readDoc(fx, QStringLiteral("support_tickets/t1")).exists());
        // The links were obtained before the deletion and are fetched without a token. The deleted
        // user's link must stop working while the other user's still delivers the file.
        QCOMPARE(async::runSync(fx.http().get(QUrl(ashaLogo))).statusCode, 404);
        QCOMPARE(async::runSync(fx.http().get(QUrl(raviLogo))).statusCode, 200);
        QCOMPARE(identity::IdentityClient::restErrorText(
                     fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), {{"email", kFunctionsEmail}, {"password", kFunctionsPassword}}).second),
                 QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), {{"email", "ravi@shop.in"}, {"password", kFunctionsPassword}}).first, 200);
        // The deleted account's session cannot be refreshed; the client lets it go (a background
        // refresh may have noticed first, leaving nobody signed in).
        try {
            async::runSync(fx.identity().getIdToken(true));
            QFAIL("the session should be over");
        } catch (const identity::IdentityError &e) {
            QVERIFY2(e.code() == QStringLiteral("INVALID_REFRESH_TOKEN") || e.code() == QStringLiteral("NO_CURRENT_USER"),
                     qPrintable(e.code()));
        }
        // Holds for both outcomes accepted above: whichever refresh found the session over, the
        // client must not go on showing a signed-in user.
        QVERIFY(!fx.identity().currentUser());
    }

    // Where the documents are the hosted database's, the function acts there with the shop's own
    // token, under rules that let no shop remove its profile, and cannot remove a hosted identity
    // service's account: it says so and deletes nothing, rather than part of the account.
    void accountDeletionOverHostedDocumentsDeletesNothingAndSaysSo()
    {
        test::AccountFixture fx;
        const QString asha = fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        auto &db = fx.database();
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        const QStringList docs{"users/" + asha, "users/" + asha + "/products/p1"};
        async::runSync(db.doc(docs[0]).set(test::registeredProfile({{"shopName", "Asha"}})));
        async::runSync(db.doc(docs[1]).set({{"name", "Tea"}}));
        backend::DatabaseDocuments own(db);
        // Uses the same test database but claims that the documents' own store decides about
        // access. That one answer is enough to make the function treat them as hosted.
        struct HostedDocuments : backend::DatabaseDocuments {
            using DatabaseDocuments::DatabaseDocuments;
            bool decidesAccess() const override { return true; }
        } hosted(db);
        // From here on the functions service works through the hosted variant, so the call below
        // takes the path under test while readDoc still looks at the same documents directly.
        fx.backend().functions().setDocuments(&hosted);
        const auto restore = qScopeGuard([&] { fx.backend().functions().setDocuments(&own); });

        const auto [code, message] = failureOf([&] { call(fx, QStringLiteral("deleteUserAccount"), {}); });
        // The refusal is a thrown error and not a result with success false, so a client cannot
        // mistake it for a finished deletion.
        QCOMPARE(code, QStringLiteral("failed-precondition"));
        QVERIFY2(message.contains(QStringLiteral("Nothing was deleted")), qPrintable(message));
        for (const QString &path : docs)
            QVERIFY2(readDoc(fx, path).exists(), qPrintable(path));
        // The documents are still there, and the account must be too: the function has to refuse
        // before its first removal and not halfway through.
        QVERIFY(fx.backend().identity().accounts().byUid(asha));
    }

    void hostedAdminListGrantsOperatorRights()
    {
        test::AccountFixture fx;
        DeploymentConfig config;
        config.superAdminEmails = QStringList{QStringLiteral("owner@tolvex.in")};
        config.primaryOwnerEmail = QStringLiteral("owner@tolvex.in");
        DeploymentConfig::setCurrent(config);
        const auto restore = qScopeGuard([] { DeploymentConfig::setCurrent(DeploymentConfig{}); });
        fx.createAccount(QStringLiteral("helper@tolvex.in"), kFunctionsPassword);
        fx.createAccount(QStringLiteral("friend@tolvex.in"), kFunctionsPassword);
        const docdb::DocumentRef list = fx.database().doc(QStringLiteral("app_config/super_admins"));
        // The owner is set up in the database's auth context alone, without an account, which is
        // enough for the rules to let the list be written.
        test::signInForRules(fx.database(), QStringLiteral("owner-uid"), QStringLiteral("owner@tolvex.in"), true);
        // The helper is listed with capitals but signs in with a lower-case address, so the match
        // between list and account must ignore case.
        async::runSync(list.set({{"emails", docdb::Array{"owner@tolvex.in", "Helper@Tolvex.in"}}, {"primaryOwner", "owner@tolvex.in"}}));
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("helper@tolvex.in"), kFunctionsPassword));
        // The rights must arrive in both places: the identity client, which answers isAdmin(), and
        // the database's auth context, which the access rules look at.
        QVERIFY(fx.identity().isAdmin());
        QVERIFY(fx.database().authContext().isAdmin);

        // The deputy cannot appoint a friend: only the primary owner keeps the list.
        const docdb::SetOptions merge{true};
        // The merged data repeats the present members and adds one friend, so the refusal is about
        // who is writing. Being an operator is not enough to change the list.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError,
                                 async::runSync(list.set({{"emails", docdb::Array{"owner@tolvex.in", "helper@tolvex.in",
                                                                                  "friend@tolvex.in"}},
                                                          {"primaryOwner", "owner@tolvex.in"}},
                                                         merge)));
        // The second way to appoint someone, a document under admins/, must be closed to the
        // deputy as well.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(fx.database().doc(QStringLiteral("admins/friend@tolvex.in"))
                                                                       .set({{"email", "friend@tolvex.in"}})));
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("friend@tolvex.in"), kFunctionsPassword));
        QVERIFY(!fx.identity().isAdmin());
    }

    void functionErrorsCarryCodeAndText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown function") << "noSuchFunction" << "not-found" << "Function noSuchFunction does not exist.";
        QTest::newRow("desktop token signed out") << "generateDesktopToken" << "unauthenticated"
                                                  << "The function must be called while signed in.";
        QTest::newRow("delete signed out") << "deleteUserAccount" << "unauthenticated" << "The function must be called while signed in.";
    }

    void functionErrorsCarryCodeAndText()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, message);
        test::AccountFixture fx;
        // Every row sends the same well-formed link code, so the errors come from the unknown name
        // or the missing sign-in and not from the data.
        const auto [gotCode, gotMessage] = failureOf([&] { call(fx, name, {{"linkCode", "ABCDEFGH"}}); });
        QCOMPARE(gotCode, code);
        QCOMPARE(gotMessage, message);
    }

    void transportFailuresBecomeFunctionErrors()
    {
        test::AccountFixture fx;
        // The handler answers requests for this host inside the process. It waits 5 seconds
        // against a timeout of 50 milliseconds, so the client gives up long before an answer
        // exists.
        http::HttpClient::registerHost(QStringLiteral("slow.tolvex.invalid"), [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
            co_await async::delay(std::chrono::seconds(5));
            co_return http::HttpResponse::fromJson(200, {});
        });
        auto config = DeploymentConfig::current();
        config.functionsBaseUrl = QStringLiteral("http://slow.tolvex.invalid");
        // The fixture and its functions client already exist, so the client has to look up the
        // base URL when a call is made for this to take effect.
        DeploymentConfig::setCurrent(config);
        functions::CallOptions options;
        options.timeout = std::chrono::milliseconds(50);
        QCOMPARE(failureOf([&] { async::runSync(fx.functions().call(QStringLiteral("x"), {}, options)); }).first,
                 QStringLiteral("deadline-exceeded"));
        http::HttpClient::unregisterHost(QStringLiteral("slow.tolvex.invalid"));

        // No handler is registered for this host, and names under .invalid never resolve. The
        // failure is therefore one of reaching the service, which must be told apart from the
        // timeout above.
        config.functionsBaseUrl = QStringLiteral("http://gone.tolvex.invalid");
        DeploymentConfig::setCurrent(config);
        QCOMPARE(failureOf([&] { async::runSync(fx.functions().call(QStringLiteral("x"))); }).first, QStringLiteral("unavailable"));
    }

    // The services check every token themselves: one that another installation signed, or one
    // altered to name another account, deletes nothing.
    void servicesRefuseTokensTheyDidNotIssue()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        const QString otherUid = fx.createAccount(QStringLiteral("ravi@shop.in"), kFunctionsPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        const QString genuine = async::runSync(fx.identity().getIdToken());
        const auto decoded = identity::jwt::decode(genuine).value();
        QJsonObject otherClaims = decoded.payload;
        // Both claims that name the account are changed, so the altered token points at the other
        // user whichever of them a service reads.
        otherClaims.insert("sub", otherUid);
        otherClaims.insert("user_id", otherUid);

        test::TestEnv elsewhere;
        // A second environment stands for another installation: it has a key of its own, which
        // this backend has never seen.
        const auto foreignKey = backend::SigningKey::loadOrCreate(elsewhere.path("key"));
        const QString resigned = foreignKey.sign(decoded.payload);
        // Keeps the genuine header and signature and swaps the middle part, so h.p.s becomes
        // h.q.s. The signature was made over h.p and no longer fits.
        const QString renamed = QString::fromLatin1(decoded.signingInput.split('.').first() + '.'
                                                    + identity::jwt::base64UrlEncode(QJsonDocument(otherClaims).toJson(QJsonDocument::Compact))
                                                    + '.' + genuine.section('.', 2).toLatin1());
        // The third token joins both changes: altered claims with a signature that does fit them,
        // but made with the foreign key.
        for (const QString &token : {resigned, renamed, foreignKey.sign(otherClaims)}) {
            const QUrl url = functions::FunctionsClient::functionUrl(DeploymentConfig::current().functionsRegion, QStringLiteral("deleteUserAccount"));
            // Sent as a plain request, because the functions client would attach the token of the
            // user who is signed in instead of the one under test.
            const auto answer = async::runSync(fx.http().postJson(url, {{"data", QJsonObject()}}, {{"Authorization", "Bearer " + token.toLatin1()}}));
            QCOMPARE(answer.statusCode, 401);
        }
        // Both accounts are looked up, the one whose token was copied and the one that the altered
        // claims name, since either could have been hit.
        QVERIFY(fx.backend().identity().accounts().byUid(uid));
        QVERIFY(fx.backend().identity().accounts().byUid(otherUid));

        // Storage: the owner's token reads the object, the others do not.
        const QString path = QStringLiteral("users/") + uid + QStringLiteral("/logo.png");
        async::runSync(fx.storage().putData(path, "png", QStringLiteral("image/png")));
        // Returns just the status, so the lines below can tell a token that is not accepted (401)
        // from a valid token whose user may not read the object (403).
        const auto readWith = [&](const QString &token) {
            return async::runSync(fx.http().get(storage::StorageClient::objectUrl(path), {{"Authorization", "Bearer " + token.toLatin1()}}))
                .statusCode;
        };
        QCOMPARE(readWith(genuine), 200);
        QCOMPARE(readWith(resigned), 401);
        QCOMPARE(readWith(renamed), 401);
        // A genuine token of the other user, fetched through REST so that the signed-in user does
        // not change. It passes verification and is then stopped by the ownership of the path.
        const QString othersOwn = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                                          {{"email", "ravi@shop.in"}, {"password", kFunctionsPassword}, {"returnSecureToken", true}})
                                      .second.value("idToken").toString();
        QCOMPARE(readWith(othersOwn), 403);
    }

    void callsCarryRegionDataAndToken()
    {
        test::AccountFixture fx;
        fx.createAccount(kFunctionsEmail, kFunctionsPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kFunctionsEmail, kFunctionsPassword));
        http::HttpRequest seen;
        // The handler keeps a copy of the latest request in seen, which it holds by reference. It
        // is unregistered at the end of the test, before seen goes out of scope.
        http::HttpClient::registerHost(QStringLiteral("probe.tolvex.invalid"), [&seen](http::HttpRequest r) -> QCoro::Task<http::HttpResponse> {
            seen = r;
            co_return http::HttpResponse::fromJson(200, {{"result", QJsonObject{{"ok", true}}}});
        });
        auto config = DeploymentConfig::current();
        // The base URL has a path of its own, so the test shows that region and name are added
        // after it: /fn, then /asia-south1, then /hello.
        config.functionsBaseUrl = QStringLiteral("http://probe.tolvex.invalid/fn");
        DeploymentConfig::setCurrent(config);

        functions::CallOptions options;
        options.region = QStringLiteral("asia-south1");
        const auto result = async::runSync(fx.functions().call(QStringLiteral("hello"), {{"n", 1}}, options));
        // The client unwraps the envelope: the host sent the object under "result" and the caller
        // gets its content alone. The request goes the other way, with the caller's data placed
        // under "data".
        QCOMPARE(result, QJsonObject({{"ok", true}}));
        QCOMPARE(seen.url.path(), QStringLiteral("/fn/asia-south1/hello"));
        QCOMPARE(seen.jsonBody(), QJsonObject({{"data", QJsonObject{{"n", 1}}}}));
        // The header reads "Bearer" followed by the token. Taking everything after the first space
        // leaves the token, which the backend then verifies as one of its own.
        const QString token = QString::fromLatin1(seen.header("authorization")).section(' ', 1);
        QVERIFY(fx.backend().identity().verifyIdToken(token));

        // Without options the client falls back to its own default region, which is not the one
        // used in the call before.
        async::runSync(fx.functions().call(QStringLiteral("hello")));
        QCOMPARE(seen.url.path(), QStringLiteral("/fn/us-central1/hello"));
        http::HttpClient::unregisterHost(QStringLiteral("probe.tolvex.invalid"));
    }
};

// Supplies main() for the test program. The class with Q_OBJECT is declared in a .cpp file, so the
// moc file included below has to come after it, or its meta-object code would not be compiled in.
QTEST_MAIN(TestAccountFunctions)
#include "tst_account_functions.moc"
