/*
 * Exercises the backend's account service from outside: a fixture starts a backend, creates
 * accounts and posts JSON to the sign-in, sign-up, reset, lookup and token endpoints, and the
 * answers are compared as status, error text and fields. ID tokens taken from those answers go
 * back into the service's own verification, so the REST side and the token check are tested
 * against each other. Tests about lifetimes and limits fix the clock before the fixture is built
 * and move it by hand, which makes the second or microsecond of a change exact. The signing key is
 * also tested alone, on files in a temporary environment.
 */
#include "backend/embedded_backend.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/signing_key.h"
#include "backend/mail/outbox.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/identity/jwt.h"

#include "support/account_fixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

using namespace tolvex;

namespace {

// Kept trimmed and in lower case, because answers are compared with it after signing in with other
// spellings of the same address.
const QString kIdentityEmail = QStringLiteral("asha@shop.in");
const QString kIdentityPassword = QStringLiteral("secret123");

QJsonObject credentials(const QString &email, const QString &password)
{
    return {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}, {QStringLiteral("returnSecureToken"), true}};
}

// Goes through the client's own parser, so the expected texts are those the client extracts,
// whether the answer came from the account host or the token host.
QString errorOf(const QJsonObject &answer) { return identity::IdentityClient::restErrorText(answer); }

// Only the permission bits are kept: a regular file's mode 0100600 & 0777 gives 0600. The result
// of stat is not looked at, but the struct starts zeroed, so a missing file yields 0 and fails a
// comparison with 0600 or 0700.
int permissionsOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// A whole second, so expiry times can be compared exactly with this start plus 3600 or 7200
// seconds.
const Timestamp kIdentityStart = Timestamp::fromIso8601(QStringLiteral("2025-03-01T10:00:00Z")).value();

} // namespace

class TestIdentityService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Signs in with a padded, partly upper-case address and expects the normalised one back. The
    // token is then verified by the service itself, which ties the JSON answer to the claims
    // inside the token.
    void signInAnswersTheRestShape()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kIdentityEmail, kIdentityPassword);
        const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(QStringLiteral("  ASHA@shop.in "), kIdentityPassword));
        QCOMPARE(status, 200);
        QCOMPARE(answer.value("localId").toString(), uid);
        QCOMPARE(answer.value("email").toString(), kIdentityEmail);
        // The lifetime is a JSON string, not a number: toString() on a numeric value would give an
        // empty string and fail here.
        QCOMPARE(answer.value("expiresIn").toString(), QStringLiteral("3600"));
        QVERIFY(!answer.value("refreshToken").toString().isEmpty());
        const auto verified = fx.backend().identity().verifyIdToken(answer.value("idToken").toString());
        QVERIFY(verified);
        QCOMPARE(verified->uid, uid);
        QVERIFY(verified->emailVerified);
        QVERIFY(!verified->isAdmin);
    }

    // Each row runs restErrors() once with its own fixture, so failed sign-ins do not add up from
    // row to row towards the throttle. The column names must match the QFETCH names there.
    void restErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("error");
        const QString signIn = QStringLiteral("/v1/accounts:signInWithPassword");
        const QString signUp = QStringLiteral("/v1/accounts:signUp");
        const QString oob = QStringLiteral("/v1/accounts:sendOobCode");
        // This row and the next expect one and the same error, so a sign-in answer does not tell a
        // wrong password from an address without an account.
        QTest::newRow("wrong password") << signIn << credentials(kIdentityEmail, "wrong-pass") << "INVALID_LOGIN_CREDENTIALS";
        QTest::newRow("unknown e-mail") << signIn << credentials("nobody@shop.in", kIdentityPassword) << "INVALID_LOGIN_CREDENTIALS";
        QTest::newRow("sign-in bad e-mail") << signIn << credentials("not-an-email", kIdentityPassword) << "INVALID_EMAIL";
        QTest::newRow("sign-in no password") << signIn << credentials(kIdentityEmail, "") << "MISSING_PASSWORD";
        // Five characters, one below the minimum. The address has not passed the code check
        // either, and with a long enough password it gets EMAIL_NOT_VERIFIED two rows down, so the
        // password length is judged first.
        QTest::newRow("weak password") << signUp << credentials("new@shop.in", "12345")
                                       << "WEAK_PASSWORD : Password should be at least 6 characters";
        // Differs from the existing account only by a leading space and capitals: the duplicate
        // check has to work on the normalised address.
        QTest::newRow("e-mail exists") << signUp << credentials(" Asha@Shop.in", "another1") << "EMAIL_EXISTS";
        QTest::newRow("sign-up bad e-mail") << signUp << credentials("a@b", "another1") << "INVALID_EMAIL";
        QTest::newRow("sign-up without code check") << signUp << credentials("new@shop.in", "another1")
                                                    << "EMAIL_NOT_VERIFIED : Verify the code sent to this email first";
        QTest::newRow("reset unknown e-mail") << oob << QJsonObject{{"requestType", "PASSWORD_RESET"}, {"email", "nobody@shop.in"}}
                                              << "EMAIL_NOT_FOUND";
        QTest::newRow("reset bad e-mail") << oob << QJsonObject{{"requestType", "PASSWORD_RESET"}, {"email", "x"}} << "INVALID_EMAIL";
    }

    // The account exists before the request, which the wrong-password and e-mail-exists rows
    // depend on. The error code is checked twice, as the HTTP status and as the number inside the
    // JSON error object.
    void restErrors()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, error);
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const auto [status, answer] = fx.rest(path, body);
        QCOMPARE(status, 400);
        QCOMPARE(errorOf(answer), error);
        QCOMPARE(answer.value("error").toObject().value("code").toInt(), 400);
    }

    void wrongApiKeyIsRefused()
    {
        test::AccountFixture fx;
        QUrl url = identity::IdentityClient::restUrl(QStringLiteral("/v1/accounts:signInWithPassword"));
        // Replaces the whole query, so the right key is gone from the address. The credentials are
        // correct, which leaves the key as the only reason for a refusal.
        url.setQuery(QStringLiteral("key=other-key"));
        const auto response = async::runSync(fx.http().postJson(url, credentials(kIdentityEmail, kIdentityPassword)));
        QCOMPARE(response.statusCode, 400);
        QCOMPARE(errorOf(response.json()), QStringLiteral("API key not valid. Please pass a valid API key."));
    }

    // Five failures lock the account for 30 s, each further failure doubles the delay, and the
    // lock holds even for the right password; a success clears the count.
    void failedSignInsAreThrottledPerAccount()
    {
        // Declared before the fixture and therefore destroyed after it: the backend lives entirely
        // within the fixed time. The other clock tests keep the same order.
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QString path = QStringLiteral("/v1/accounts:signInWithPassword");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(errorOf(fx.rest(path, credentials(kIdentityEmail, "wrong-pass")).second), QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        // The password is right this time, so the refusal shows that the lock is looked at before
        // the password.
        QCOMPARE(errorOf(fx.rest(path, credentials(kIdentityEmail, kIdentityPassword)).second), QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));
        // Another account is not affected.
        fx.createAccount(QStringLiteral("ravi@shop.in"), kIdentityPassword);
        QCOMPARE(fx.rest(path, credentials(QStringLiteral("ravi@shop.in"), kIdentityPassword)).first, 200);

        // Counted from the fifth failure at t = 0, the 30 s lock is over at t = 31. The sixth
        // wrong password is therefore checked again, and its failure starts a lock of 60 s, up to
        // t = 91.
        Clock::advance(std::chrono::seconds(31));
        QCOMPARE(errorOf(fx.rest(path, credentials(kIdentityEmail, "wrong-pass")).second), QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        // At t = 62 a second lock of only 30 s would have run out, so the refusal proves the
        // doubling. Another 30 s lead to t = 92, just past the end of the lock.
        Clock::advance(std::chrono::seconds(31));
        QCOMPARE(errorOf(fx.rest(path, credentials(kIdentityEmail, kIdentityPassword)).second), QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));
        Clock::advance(std::chrono::seconds(30));
        QCOMPARE(fx.rest(path, credentials(kIdentityEmail, kIdentityPassword)).first, 200);
        // Had the success at t = 92 not cleared the count, this would be the seventh failure and
        // would lock the account; the right password passing directly afterwards shows that
        // counting began anew.
        QCOMPARE(errorOf(fx.rest(path, credentials(kIdentityEmail, "wrong-pass")).second), QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        QCOMPARE(fx.rest(path, credentials(kIdentityEmail, kIdentityPassword)).first, 200);
    }

    // Guesses sent at once cannot all pass one lock check: at most five passwords are checked
    // per window, also for a burst right after a lock ran out.
    void guessesSentAtOnceAreThrottledToo()
    {
        // Uses the fixed clock so that no lock can run out while a burst is being answered; time
        // moves only between the two bursts.
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QUrl address = identity::IdentityClient::restUrl(QStringLiteral("/v1/accounts:signInWithPassword"));
        // Creates every request before waiting for the first answer, so they overlap in the
        // backend; awaiting each one in turn would test nothing beyond the sequential case. The
        // right password goes last, after the wrong ones. Returns how often each answer came, with
        // "OK" for status 200.
        auto burst = [&](int wrong) {
            std::vector<QCoro::Task<http::HttpResponse>> sent;
            for (int i = 0; i < wrong; ++i)
                sent.push_back(fx.http().postJson(address, credentials(kIdentityEmail, QStringLiteral("guess-%1").arg(i))));
            sent.push_back(fx.http().postJson(address, credentials(kIdentityEmail, kIdentityPassword)));
            QMap<QString, int> answers;
            for (auto &task : sent) {
                // A task can be moved but not copied, hence the loop by reference and the move
                // into runSync.
                const auto response = async::runSync(std::move(task));
                answers[response.statusCode == 200 ? QStringLiteral("OK") : errorOf(response.json())] += 1;
            }
            return answers;
        };
        const auto first = burst(40);
        // 40 wrong guesses and one right password make 41 requests: five are checked and fail, the
        // other 36 are turned away, the right password among them.
        QCOMPARE(first.value(QStringLiteral("INVALID_LOGIN_CREDENTIALS")), 5);
        QCOMPARE(first.value(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER")), 36);
        QCOMPARE(first.value(QStringLiteral("OK")), 0);

        // The lock has run out but the five failures still count, so a single further failure
        // locks again. Of these 26 requests one wrong guess is checked; the right password at the
        // end comes too late.
        Clock::advance(std::chrono::seconds(31));
        const auto afterLock = burst(25);
        QCOMPARE(afterLock.value(QStringLiteral("INVALID_LOGIN_CREDENTIALS")), 1);
        QCOMPARE(afterLock.value(QStringLiteral("OK")), 0);
    }

    // No account is created here, so failures must be counted by address and not only on an
    // account. Otherwise a lock would appear for existing accounts alone and give away which
    // addresses have one.
    void unknownAddressesAreThrottledToo()
    {
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        const QString path = QStringLiteral("/v1/accounts:signInWithPassword");
        for (int i = 0; i < 5; ++i)
            fx.rest(path, credentials(QStringLiteral("ghost@shop.in"), "whatever"));
        QCOMPARE(errorOf(fx.rest(path, credentials(QStringLiteral("ghost@shop.in"), "whatever")).second),
                 QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));
    }

    // Follows a reset from the mail to the new sign-in. One code is used three times: refused with
    // a weak password, accepted with a good one, then refused as spent.
    void passwordResetMailAndReset()
    {
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const auto signIn = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword)).second;
        // Taken before the reset, so that the end of the test can show that the old session does
        // not outlive the old password.
        const QString oldRefresh = signIn.value("refreshToken").toString();

        const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:sendOobCode"), {{"requestType", "PASSWORD_RESET"}, {"email", kIdentityEmail}});
        QCOMPARE(status, 200);
        const QString mail = fx.latestMail();
        QVERIFY(mail.contains(QStringLiteral("To: ") + kIdentityEmail));
        QVERIFY(mail.contains(QStringLiteral("Subject: Reset your Tolvex password")));
        const QString code = fx.latestResetCode();
        QVERIFY(!code.isEmpty());

        // A refusal for a weak password must not use up the code, since the next call succeeds
        // with the same one. A person who mistypes would otherwise need another mail.
        QCOMPARE(errorOf(fx.rest(QStringLiteral("/v1/accounts:resetPassword"), {{"oobCode", code}, {"newPassword", "123"}}).second),
                 QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:resetPassword"), {{"oobCode", code}, {"newPassword", "brandnew1"}}).first, 200);
        QCOMPARE(errorOf(fx.rest(QStringLiteral("/v1/accounts:resetPassword"), {{"oobCode", code}, {"newPassword", "again123"}}).second),
                 QStringLiteral("INVALID_OOB_CODE"));

        QCOMPARE(errorOf(fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword)).second),
                 QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, "brandnew1")).first, 200);
        // The sessions of the old password end.
        QCOMPARE(errorOf(fx.tokenRest({{"grant_type", "refresh_token"}, {"refresh_token", oldRefresh}}).second),
                 QStringLiteral("INVALID_REFRESH_TOKEN"));
    }

    // Reset mail is limited per address, and only the newest link of an account works.
    void resetMailIsLimitedAndOnlyTheNewestLinkWorks()
    {
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QString send = QStringLiteral("/v1/accounts:sendOobCode");
        const QJsonObject request{{"requestType", "PASSWORD_RESET"}, {"email", kIdentityEmail}};
        QStringList codes;
        // The five mails go out at t = 0, 60, 120, 180 and 240 s, and the loop leaves the clock at
        // t = 300. Each code is collected at once, because the fixture hands out only the latest.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(fx.rest(send, request).first, 200);
            codes << fx.latestResetCode();
            Clock::advance(std::chrono::seconds(60));
        }
        // The number of mails is held against the outbox after the refused request: an error
        // answer alone would not show that nothing was sent. The address is spelled differently
        // there, so the limit has to count the normalised form.
        const int mails = fx.backend().outbox().messages().size();
        QCOMPARE(errorOf(fx.rest(send, {{"requestType", "PASSWORD_RESET"}, {"email", " ASHA@shop.in"}}).second),
                 QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));
        QCOMPARE(fx.backend().outbox().messages().size(), mails);

        const QString reset = QStringLiteral("/v1/accounts:resetPassword");
        // The first code is only 300 s old and was not used; it fails because later mails replaced
        // it.
        QCOMPARE(errorOf(fx.rest(reset, {{"oobCode", codes.first()}, {"newPassword", "brandnew1"}}).second),
                 QStringLiteral("INVALID_OOB_CODE"));
        // Without a newPassword the call still answers 200 for a valid code, so a code can be
        // tried before a password is chosen.
        QCOMPARE(fx.rest(reset, {{"oobCode", codes.last()}}).first, 200);

        // The clock reaches 300 + 3360 = 3660 s, more than an hour after the first mail, and
        // another one is accepted.
        Clock::advance(std::chrono::minutes(56));
        QCOMPARE(fx.rest(send, request).first, 200);
    }

    // A password change ends every ID token issued before it, also one from the same second.
    void passwordChangeCutsOffTokensToTheMicrosecond()
    {
        // Starts at 0.1 s past the second. The old token is issued at 0.1 s, the password changes
        // at 0.4 s and the new token is issued at 0.7 s, all within one second.
        ScopedFixedClock clock(kIdentityStart.addMicros(100'000));
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QString signIn = QStringLiteral("/v1/accounts:signInWithPassword");
        const QString before = fx.rest(signIn, credentials(kIdentityEmail, kIdentityPassword)).second.value("idToken").toString();
        QVERIFY(fx.backend().identity().verifyIdToken(before));
        fx.rest(QStringLiteral("/v1/accounts:sendOobCode"), {{"requestType", "PASSWORD_RESET"}, {"email", kIdentityEmail}});
        Clock::advance(std::chrono::milliseconds(300));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:resetPassword"), {{"oobCode", fx.latestResetCode()}, {"newPassword", "brandnew1"}})
                     .first,
                 200);
        // One hour of validity is far from over, so only the password change can refuse this
        // token. Comparing whole seconds could not tell it from the new token below: either both
        // would pass or both would fail.
        QVERIFY(!fx.backend().identity().verifyIdToken(before));
        Clock::advance(std::chrono::milliseconds(300)); // still the same second
        const QString after = fx.rest(signIn, credentials(kIdentityEmail, "brandnew1")).second.value("idToken").toString();
        QVERIFY(fx.backend().identity().verifyIdToken(after));
    }

    // Takes the way of a person with a browser: the link is cut out of the mail, opened as a page
    // and its form submitted. The two refused submissions come first and must leave the code
    // usable for the third.
    void resetLinkOpensAPageToChooseThePassword()
    {
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        fx.rest(QStringLiteral("/v1/accounts:sendOobCode"), {{"requestType", "PASSWORD_RESET"}, {"email", kIdentityEmail}});
        // Matches up to the next white space, so the link must stand in the mail unbroken and with
        // nothing glued to its end.
        static const QRegularExpression linkPattern(QStringLiteral("(http\\S+oobCode=\\S+)"));
        const QUrl link(linkPattern.match(fx.latestMail()).captured(1));
        const auto page = async::runSync(fx.http().get(link));
        QCOMPARE(page.statusCode, 200);
        QVERIFY(page.header("content-type").startsWith("text/html"));
        QVERIFY(page.body.contains(kIdentityEmail.toUtf8()));

        // Posts the form fields to the link's address with its query removed, so the code reaches
        // the server through the form alone. Returns the page as text, since the outcome is told
        // in words on it.
        auto submit = [&](const QString &password, const QString &repeat) {
            QUrlQuery form;
            form.addQueryItem("oobCode", fx.latestResetCode());
            form.addQueryItem("newPassword", password);
            form.addQueryItem("confirmPassword", repeat);
            QUrl target = link;
            target.setQuery(QString());
            return QString::fromUtf8(async::runSync(fx.http().post(target, form.query(QUrl::FullyEncoded).toUtf8(),
                                                                   {{"Content-Type", "application/x-www-form-urlencoded"}}))
                                         .body);
        };
        QVERIFY(submit("brandnew1", "brandnew2").contains(QStringLiteral("The two passwords are not the same.")));
        QVERIFY(submit("12345", "12345").contains(QStringLiteral("Use at least 6 characters.")));
        QVERIFY(submit("brandnew1", "brandnew1").contains(QStringLiteral("has been changed")));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, "brandnew1")).first, 200);
        // The same link that opened the form before now leads to a page saying that it is spent.
        QVERIFY(async::runSync(fx.http().get(link)).body.contains("expired or has already been used"));
    }

    void idTokensExpireAndRefresh()
    {
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const auto answer = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword)).second;
        const QString idToken = answer.value("idToken").toString();
        auto &service = fx.backend().identity();
        QVERIFY(service.verifyIdToken(idToken));
        QCOMPARE(service.verifyIdToken(idToken)->expiresAt, kIdentityStart.addSecs(3600));

        // Tests both sides of the limit: at 3599 s the token is still good, at exactly 3600 s it
        // is not, so the expiry moment itself no longer counts as valid.
        Clock::advance(std::chrono::seconds(3599));
        QVERIFY(service.verifyIdToken(idToken));
        Clock::advance(std::chrono::seconds(1));
        QVERIFY(!service.verifyIdToken(idToken));

        // The refresh token works although its ID token has just expired. This endpoint names its
        // fields id_token and user_id, unlike idToken and localId in the sign-in answer.
        const auto [status, refreshed] = fx.tokenRest({{"grant_type", "refresh_token"}, {"refresh_token", answer.value("refreshToken")}});
        QCOMPARE(status, 200);
        const auto verified = service.verifyIdToken(refreshed.value("id_token").toString());
        QVERIFY(verified);
        // Refreshed at t = 3600 and valid for another 3600 s, hence 7200 s from the start: the
        // lifetime runs from the refresh, not from the sign-in.
        QCOMPARE(verified->expiresAt, kIdentityStart.addSecs(7200));
        QCOMPARE(refreshed.value("user_id").toString(), verified->uid);
        QCOMPARE(errorOf(fx.tokenRest({{"grant_type", "refresh_token"}, {"refresh_token", "made-up"}}).second),
                 QStringLiteral("INVALID_REFRESH_TOKEN"));
    }

    // The refresh lives on the secure-token host alone, as on the hosted side, and takes its
    // fields as a form too.
    void refreshesAreServedOnTheirOwnHost()
    {
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QString refreshToken = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword))
                                         .second.value("refreshToken").toString();
        const QJsonObject grant{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
        // The same grant succeeds on the token host below, so the 404 is due to the host and not
        // to the token.
        QCOMPARE(fx.rest(QStringLiteral("/v1/token"), grant).first, 404);

        // The token is percent-encoded because characters such as + or & have a meaning of their
        // own in a form and would change it on arrival.
        const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
        const auto refreshed = async::runSync(fx.http().post(identity::IdentityClient::tokenUrl(), form,
                                                             {{"Content-Type", "application/x-www-form-urlencoded"}}));
        QCOMPARE(refreshed.statusCode, 200);
        QVERIFY(fx.backend().identity().verifyIdToken(refreshed.json().value("id_token").toString()));

        // The opposite direction: an account endpoint asked for on the token host, with a valid ID
        // token, is not found either.
        QUrl lookupOnTokenHost = identity::IdentityClient::tokenUrl();
        lookupOnTokenHost.setPath(QStringLiteral("/v1/accounts:lookup"));
        QCOMPARE(async::runSync(fx.http().postJson(lookupOnTokenHost, {{"idToken", refreshed.json().value("id_token")}})).statusCode, 404);
        QUrl wrongKey = identity::IdentityClient::tokenUrl();
        // The grant is still the valid one, so this host has to check the API key for itself.
        wrongKey.setQuery(QStringLiteral("key=other"));
        QCOMPARE(errorOf(async::runSync(fx.http().postJson(wrongKey, grant)).json()), QStringLiteral("API key not valid. Please pass a valid API key."));
    }

    void forgedTokensAreRefused()
    {
        test::AccountFixture fx;
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        const QString idToken = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword))
                                    .second.value("idToken").toString();
        auto decoded = identity::jwt::decode(idToken).value();
        // Claiming operator rights breaks the signature.
        decoded.payload.insert("admin", true);
        // Joins the original header, the changed payload and the original signature. Only the
        // payload differs from a token that would pass, so nothing but the signature can give it
        // away.
        const QString tampered = QString::fromLatin1(decoded.signingInput.split('.').first() + '.'
                                                     + identity::jwt::base64UrlEncode(QJsonDocument(decoded.payload).toJson(QJsonDocument::Compact))
                                                     + '.' + idToken.section('.', 2).toLatin1());
        QVERIFY(!fx.backend().identity().verifyIdToken(tampered));
        // A token signed by another installation's key.
        test::TestEnv other;
        // Loading from another environment's folder gives a different key. The payload signed with
        // it is that of a genuine token, so its claims are in order and only the key is wrong.
        const auto foreignKey = backend::SigningKey::loadOrCreate(other.path("key"));
        QVERIFY(!fx.backend().identity().verifyIdToken(foreignKey.sign(identity::jwt::decode(idToken)->payload)));
        QVERIFY(!fx.backend().identity().verifyIdToken(QStringLiteral("not.a.token")));
    }

    // Covers three ways for a custom token to fail: used a second time, too old, or of the wrong
    // kind. All three give the same error.
    void customTokensAreSingleUseAndExpire()
    {
        ScopedFixedClock clock(kIdentityStart);
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kIdentityEmail, kIdentityPassword);
        auto &service = fx.backend().identity();
        const QString path = QStringLiteral("/v1/accounts:signInWithCustomToken");

        const QString token = service.createCustomToken(uid, std::chrono::seconds(300));
        const auto [status, answer] = fx.rest(path, {{"token", token}, {"returnSecureToken", true}});
        QCOMPARE(status, 200);
        // The ID token records how the person signed in, here by custom token instead of password.
        QCOMPARE(service.verifyIdToken(answer.value("idToken").toString())->signInProvider, QStringLiteral("custom"));
        QCOMPARE(errorOf(fx.rest(path, {{"token", token}}).second), QStringLiteral("INVALID_CUSTOM_TOKEN"));

        // A fresh token that is not redeemed before the clock moves, so only its age can refuse
        // it. At exactly 300 s, the full lifetime, it is already too late. The ID token tried last
        // is then 300 s old and still far from its own expiry.
        const QString late = service.createCustomToken(uid, std::chrono::seconds(300));
        Clock::advance(std::chrono::seconds(300));
        QCOMPARE(errorOf(fx.rest(path, {{"token", late}}).second), QStringLiteral("INVALID_CUSTOM_TOKEN"));
        // An ID token is not a custom token.
        QCOMPARE(errorOf(fx.rest(path, {{"token", answer.value("idToken")}}).second), QStringLiteral("INVALID_CUSTOM_TOKEN"));
    }

    // Checks the modes of the key, the account database and their folder, then restarts the
    // backend on the same data. A key made anew at each start would invalidate the tokens already
    // handed out.
    void keyFileIsTheOwnersAndSurvivesARestart()
    {
        QString idToken;
        QString uid;
        {
            test::AccountFixture fx;
            uid = fx.createAccount(kIdentityEmail, kIdentityPassword);
            idToken = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword)).second.value("idToken").toString();
            const QString keyFile = fx.env().dataDir() + QStringLiteral("/identity/signing_key");
            QCOMPARE(permissionsOf(keyFile), 0600);
            QCOMPARE(permissionsOf(fx.env().dataDir() + QStringLiteral("/identity/accounts.sqlite")), 0600);
            QCOMPARE(permissionsOf(fx.env().dataDir() + QStringLiteral("/identity")), 0700);

            // A second start on the same folder uses the same key: earlier tokens stay valid.
            fx.restartBackend();
            const auto verified = fx.backend().identity().verifyIdToken(idToken);
            QVERIFY(verified);
            QCOMPARE(verified->uid, uid);
        }
    }

    // An unreadable key must raise an error and stay on disk byte for byte. Quietly writing a new
    // key in its place would destroy what might be recovered and end the validity of tokens signed
    // before.
    void damagedKeyFileIsReportedAndKept()
    {
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("key"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("garbage");
        file.close();
        QVERIFY_THROWS_EXCEPTION(backend::KeyFileError, backend::SigningKey::loadOrCreate(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("garbage"));
    }

    void looseKeyFilePermissionsAreTightened()
    {
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("keys/key"));
        // The first load creates the key, the second finds it readable by others. The equal public
        // keys show that the mode was corrected on the existing key and not by making another.
        const auto first = backend::SigningKey::loadOrCreate(path);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        const auto again = backend::SigningKey::loadOrCreate(path);
        QCOMPARE(again.publicKey(), first.publicKey());
        QCOMPARE(permissionsOf(path), 0600);
    }

    // Administrators come from two sources, the deployment's list and the hosted list. One account
    // stands in each and a third in neither. Capitals differ between list and account in both
    // cases, so the comparison must ignore case.
    void adminClaimComesFromTheVerifiedAccount()
    {
        test::AccountFixture fx;
        // Begins with a copy of the current configuration so that the other settings stay as they
        // are.
        auto config = DeploymentConfig::current();
        config.superAdminEmails = {QStringLiteral("owner@tolvex.in")};
        DeploymentConfig::setCurrent(config);
        fx.createAccount(QStringLiteral("Owner@Tolvex.in"), kIdentityPassword);
        fx.createAccount(QStringLiteral("helper@tolvex.in"), kIdentityPassword);
        fx.createAccount(kIdentityEmail, kIdentityPassword);
        fx.backend().identity().setHostedAdminList([]() -> QCoro::Task<QStringList> { co_return QStringList{"HELPER@tolvex.in"}; });

        // Signs in anew on each call, after both lists are in place, and reads the claim from the
        // verified token.
        auto isAdmin = [&](const QString &email) {
            const QString token = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(email, kIdentityPassword))
                                      .second.value("idToken").toString();
            return fx.backend().identity().verifyIdToken(token)->isAdmin;
        };
        QVERIFY(isAdmin(QStringLiteral("owner@tolvex.in")));
        QVERIFY(isAdmin(QStringLiteral("helper@tolvex.in")));
        QVERIFY(!isAdmin(kIdentityEmail));
    }

    // Looks an account up by its own ID token and compares the profile fields; a malformed token
    // gets an error that names the ID token.
    void lookupDescribesTheAccount()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kIdentityEmail, kIdentityPassword, QStringLiteral("Asha Rao"));
        const QString token = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"), credentials(kIdentityEmail, kIdentityPassword))
                                  .second.value("idToken").toString();
        const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:lookup"), {{"idToken", token}});
        QCOMPARE(status, 200);
        const auto user = answer.value("users").toArray().first().toObject();
        QCOMPARE(user.value("localId").toString(), uid);
        QCOMPARE(user.value("displayName").toString(), QStringLiteral("Asha Rao"));
        QCOMPARE(user.value("emailVerified").toBool(), true);
        QCOMPARE(user.value("providerUserInfo").toArray().first().toObject().value("providerId").toString(), QStringLiteral("password"));
        QCOMPARE(errorOf(fx.rest(QStringLiteral("/v1/accounts:lookup"), {{"idToken", "x.y.z"}}).second), QStringLiteral("INVALID_ID_TOKEN"));
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so the code moc generates
// for it has to be included below the class.
QTEST_MAIN(TestIdentityService)
#include "tst_identity_service.moc"
