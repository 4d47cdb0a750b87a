// E-mail sign-in, registration with a mailed code and the reset mail, against the embedded
// identity service and functions; the service's refusals become the screens' messages.

#include "backend/common/sqlite_db.h"
#include "backend/embedded_backend.h"
#include "backend/functions/functions_service.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/mail/outbox.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"

#include "session_fixture.h"

#include <QtTest>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::SessionFixture;

namespace {

// The tests that pin the clock start here, so the lockout and code expiry are measured from a
// known moment and createdAt can be compared exactly.
const Timestamp kEmailStart = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 0));

// Handlers are registered by host name, so scheme, port and path are dropped from the configured
// base URL.
QString hostOf(const QString &address) { return QUrl(address).host(); }
QString emailIdentityHost() { return hostOf(DeploymentConfig::current().identityBaseUrl); }
QString functionsHost() { return hostOf(DeploymentConfig::current().functionsBaseUrl); }

// An identity service that answers every call with this status and body.
void answerIdentityWith(int status, QByteArray body)
{
    // The captures live in the closure and not in the coroutine frame, so they are read before the
    // coroutine could suspend. A handler that awaits first must copy what it needs into locals.
    http::HttpClient::registerHost(emailIdentityHost(), [status, body](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
        co_return http::HttpResponse::fromBytes(status, body, "application/json");
    });
}

// Wrapping the text gives QCOMPARE the same type on both sides, and a state without an error then
// differs from every text.
std::optional<QString> text(const char *message) { return QString::fromUtf8(message); }

} // namespace

// QtTest runs the private slots in order and feeds each row of a _data slot to the slot of the
// same name. Every test builds its own SessionFixture, so accounts, mails and errors do not carry
// over between tests or rows. The order inside a test matters: create the account, settle, and
// replace or remove a host after that.
class TestAuthEmail : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Copies the state at each change signal and then checks the whole sequence, so a brief drop
    // of the busy flag in the middle of a sign-in is caught too.
    void signInStaysBusyUntilTheProfileIsLoaded()
    {
        SessionFixture fx;
        const QString uid = fx.accountWithShop();
        QVERIFY(fx.settle());
        // Set before the signal is connected, so the first recorded state comes from the sign-in
        // command and not from this call.
        fx.session().setError(QStringLiteral("an earlier message"));
        std::vector<AuthState> seen;
        connect(&fx.session(), &FirebaseAuthNotifier::changed, this, [&] { seen.push_back(fx.state()); });

        // The padding around the address must not matter: the sign-in has to find the account in
        // spite of it.
        QVERIFY(fx.run(fx.session().signIn(QStringLiteral("  ") + kEmail + QStringLiteral(" "), kPassword)));
        // The command's result alone does not show that the profile has arrived, so this keeps the
        // event loop turning until the state says so or the wait times out.
        QTRY_VERIFY(fx.state().isLoggedIn);
        QVERIFY(!seen.empty());
        QVERIFY(!seen.front().error); // starting the command cleared the earlier message
        // Leaves out the last state, the one allowed to be logged in. With four recorded states,
        // indices 0 to 2 must be busy. Adding to i rather than subtracting from size() avoids
        // unsigned wrap-around on an empty list.
        for (std::size_t i = 0; i + 1 < seen.size(); ++i)
            QVERIFY2(seen[i].isLoading && !seen[i].isLoggedIn, "busy until the profile arrives");
        QVERIFY(!fx.state().isLoading);
        QCOMPARE(fx.state().firebaseUser->uid, uid);
        QCOMPARE(fx.state().user->shopName(), QStringLiteral("Asha Stores"));
    }

    // The identity service's refusals, matched as whole texts.
    void signInRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // This row and the next expect the same text, so the sign-in message does not tell whether
        // the address has an account.
        QTest::newRow("wrong password") << kEmail << "wrong-pass" << "Invalid email or password.";
        QTest::newRow("unknown account") << "ravi@shop.in" << kPassword << "Invalid email or password.";
        // Uses the right password, so the disabled flag set in the test body is the sole cause of
        // the refusal.
        QTest::newRow("disabled") << kEmail << kPassword << "This account has been disabled.";
        // Codes without a wording of their own are shown as they come, behind the "Login failed: "
        // prefix.
        QTest::newRow("malformed e-mail") << "asha@" << kPassword << "Login failed: INVALID_EMAIL";
        QTest::newRow("no password") << kEmail << "" << "Login failed: MISSING_PASSWORD";
    }

    void signInRefusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        SessionFixture fx;
        fx.accountWithShop();
        // The extra set-up hangs on the row's tag, so renaming the row means changing this string
        // as well. The update has no WHERE clause and must follow accountWithShop(), or there
        // would be no row to disable.
        if (QByteArray(QTest::currentDataTag()) == "disabled")
            fx.accounts().backend().identity().accounts().db().execute("UPDATE accounts SET disabled = 1");
        QVERIFY(fx.settle());
        QVERIFY(!fx.run(fx.session().signIn(email, password)));
        QCOMPARE(fx.state().error, std::optional<QString>(message));
        QVERIFY(!fx.state().isLoading);
        QVERIFY(!fx.state().isLoggedIn);
    }

    // After five failures the account is locked by the service, whatever the screen does.
    void repeatedFailuresAreThrottled()
    {
        // Declared before the fixture, so the clock is already fixed while the account is made and
        // is released after the fixture is gone. Time then moves by Clock::advance alone.
        ScopedFixedClock clock(kEmailStart);
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        // The text is compared after the loop, so it is the fifth failure that must still give the
        // ordinary message. The lock shows from the next attempt on.
        for (int i = 0; i < 5; ++i)
            QVERIFY(!fx.run(fx.session().signIn(kEmail, QStringLiteral("wrong-pass"))));
        QCOMPARE(fx.state().error, text("Invalid email or password."));
        QVERIFY(!fx.run(fx.session().signIn(kEmail, QStringLiteral("wrong-pass"))));
        // The right password is refused here, which proves that the lock covers the account and
        // does not just count wrong passwords.
        QVERIFY(!fx.run(fx.session().signIn(kEmail, kPassword)));
        QCOMPARE(fx.state().error, text("Too many attempts. Please try again later."));
        // An hour is enough for the lock to have ended; the test does not pin its exact length.
        Clock::advance(std::chrono::hours(1));
        QVERIFY(fx.run(fx.session().signIn(kEmail, kPassword)));
        QTRY_VERIFY(fx.state().isLoggedIn);
    }

    void unreadableAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("signIn");
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("reset");
        const QString offline = QStringLiteral("Login failed. Please check your internet connection.");
        const QString regOffline = QStringLiteral("Registration failed. Please check your internet connection.");
        const QString resetOffline = QStringLiteral("Failed to send reset email. Please check your internet.");
        // Zero is not an HTTP status here but the mark for removing the host altogether, so that
        // no answer comes at all.
        QTest::newRow("no service") << 0 << QByteArray() << offline << regOffline << resetOffline;
        // Sign-in and registration need a token from the answer and treat its absence like a lost
        // connection. The reset mail needs no token, so a bare 200 counts as success there.
        QTest::newRow("success without a token") << 200 << QByteArray("{\"kind\":\"x\"}") << offline << regOffline << "";
        QTest::newRow("not a JSON map") << 400 << QByteArray("<html>busy</html>") << offline << regOffline << resetOffline;
        // The body is a readable error without a message, so each command keeps its "failed"
        // prefix and puts "Unknown error" where the service's text would go.
        QTest::newRow("error without text") << 400 << QByteArray("{\"error\":{}}") << "Login failed: Unknown error"
                                             << "Registration failed: Unknown error" << "Failed to send reset email: Unknown error";
    }

    void unreadableAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, signIn);
        QFETCH(QString, registration);
        QFETCH(QString, reset);
        SessionFixture fx;
        QVERIFY(fx.settle());
        // Done after settle(), so the session has started up against the embedded service before
        // the answers change.
        if (status == 0)
            http::HttpClient::unregisterHost(emailIdentityHost());
        else
            answerIdentityWith(status, body);
        auto &session = fx.session();

        // The three commands share one session, so each expected text must also replace the one
        // left by the command before.
        QVERIFY(!fx.run(session.signIn(kEmail, kPassword)));
        QCOMPARE(fx.state().error, std::optional<QString>(signIn));
        QVERIFY(!fx.state().isLoading);
        QVERIFY(!fx.run(session.registerAccount(kEmail, QStringLiteral("Asha"), kPassword)));
        QCOMPARE(fx.state().error, std::optional<QString>(registration));
        QVERIFY(!fx.state().isLoading);
        const bool sent = fx.run(session.sendPasswordResetEmail(kEmail));
        // An empty expected text means the reset should succeed. In that case the error must be
        // unset, which also proves that the command cleared the message left by the failed
        // registration.
        QCOMPARE(sent, reset.isEmpty());
        QCOMPARE(fx.state().error, reset.isEmpty() ? std::nullopt : std::optional<QString>(reset));
        QVERIFY(!fx.state().isLoading);
    }

    // Without the exchange function the credentials still sign in directly.
    void tokenExchangeFallsBackToDirectSignIn()
    {
        SessionFixture fx;
        const QString uid = fx.accountWithShop();
        QVERIFY(fx.settle());
        // Password sign-in goes to the identity host, which stays registered; just the exchange
        // loses its host.
        http::HttpClient::unregisterHost(functionsHost());
        QVERIFY(fx.run(fx.session().signIn(kEmail, kPassword)));
        QTRY_VERIFY(fx.state().isLoggedIn);
        QCOMPARE(fx.state().firebaseUser->uid, uid);
    }

    void noExchangeAndNoDirectSignIn()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        http::HttpClient::unregisterHost(functionsHost());
        // The service accepts the password once (the REST road), then refuses the client.
        auto *backend = &fx.accounts().backend();
        // The count is on the heap and shared, so it stays one number even if the handler is
        // copied. The backend is a plain pointer into the fixture, so the handler must not be
        // called once fx is gone.
        auto calls = std::make_shared<int>(0);
        http::HttpClient::registerHost(emailIdentityHost(), [backend, calls](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            // The path is tested first, so other identity calls are not counted. The first
            // password sign-in raises the count to 1 and passes through; the second makes it 2 and
            // gets the 503.
            if (request.url.path().endsWith(QLatin1String(":signInWithPassword")) && ++*calls > 1)
                co_return http::HttpResponse::fromJson(503, {{"error", QJsonObject{{"message", "UNAVAILABLE"}}}});
            // The task is kept in a local, and the captured pointer is used before the co_await,
            // so nothing is read from the closure after a suspension.
            auto answer = backend->identity().handle(std::move(request));
            co_return co_await std::move(answer);
        });
        QVERIFY(!fx.run(fx.session().signIn(kEmail, kPassword)));
        QCOMPARE(fx.state().error, text("Credentials verified but session could not be created. Please try Google Sign-In."));
        QVERIFY(!fx.state().isLoading);
    }

    // The whole registration: the code from the outbox, the check, the account and its profile.
    void registrationWithTheMailedCode()
    {
        ScopedFixedClock clock(kEmailStart);
        SessionFixture fx;
        QVERIFY(fx.settle());
        auto &session = fx.session();
        const QString typed = QStringLiteral(" Asha@Shop.in ");
        QVERIFY(fx.run(session.sendRegistrationOTP(typed)));
        QVERIFY(fx.accounts().latestMail().contains(QLatin1String("To: asha@shop.in")));
        const QString code = fx.accounts().latestOtp();
        QCOMPARE(code.size(), 6);

        // Unlike sign-in, a successful code check leaves an existing message alone; the comparison
        // below holds it to that.
        session.setError(QStringLiteral("an earlier message"));
        QVERIFY(fx.run(session.verifyRegistrationOTP(typed, code)));
        QCOMPARE(fx.state().error, text("an earlier message"));

        QVERIFY(fx.run(session.registerAccount(typed, QStringLiteral(" Asha Devi "), kPassword)));
        const AuthState &state = fx.state();
        // Being logged in does not mean being set up: a new account has a session and a verified
        // e-mail, but its shop step is still open.
        QVERIFY(state.isLoggedIn && !state.isLoading && !state.isShopSetupComplete && state.isEmailVerified);
        QCOMPARE(state.user->ownerName(), QStringLiteral("Asha Devi"));
        const auto doc = fx.serverRead("users/" + state.firebaseUser->uid);
        QVERIFY(doc);
        QCOMPARE(doc->value("email"), docdb::Value("asha@shop.in"));
        QCOMPARE(doc->value("ownerName"), docdb::Value("Asha Devi"));
        QCOMPARE(doc->value("emailVerified"), docdb::Value(true));
        QCOMPARE(doc->value("phoneVerified"), docdb::Value(false));
        QCOMPARE(doc->value("isShopSetupComplete"), docdb::Value(false));
        QCOMPARE(doc->value("authProvider"), docdb::Value("email"));
        // An exact match is possible because the clock is fixed and nothing advances it in this
        // test.
        QCOMPARE(doc->value("createdAt"), docdb::Value(kEmailStart));
    }

    // A hosted identity service beside the embedded functions: the functions cannot exchange
    // its token, so the new account signs in directly, and its profile is written all the same.
    void registrationWithoutTheExchangeSignsInDirectly()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        auto &session = fx.session();
        QVERIFY(fx.run(session.sendRegistrationOTP(kEmail)));
        QVERIFY(fx.run(session.verifyRegistrationOTP(kEmail, fx.accounts().latestOtp())));
        // Removed after the code steps, because sending and checking the code need the functions
        // host themselves.
        http::HttpClient::unregisterHost(functionsHost());

        QVERIFY(fx.run(session.registerAccount(kEmail, QStringLiteral("Asha Devi"), kPassword)));
        // The failed exchange must leave no trace on the screen once the direct sign-in has
        // worked.
        QVERIFY(!fx.state().error);
        QVERIFY(fx.state().isLoggedIn && !fx.state().isLoading);
        const auto doc = fx.serverRead("users/" + fx.state().firebaseUser->uid);
        QVERIFY(doc);
        QCOMPARE(doc->value("email"), docdb::Value(kEmail));
        QCOMPARE(doc->value("ownerName"), docdb::Value("Asha Devi"));
    }

    void registrationRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // Tells whether the test goes through the mailed code before registering.
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("message");
        QTest::newRow("code step skipped") << "ravi@shop.in" << kPassword << false
                                           << "Registration failed: EMAIL_NOT_VERIFIED : Verify the code sent to this email first";
        // A code is mailed and accepted even for an address that has an account; the refusal comes
        // at registration.
        QTest::newRow("taken") << kEmail << kPassword << true << "An account already exists with this email. Please login.";
        // Five characters, one short of the minimum. The address is verified first, so the
        // password is what gets refused.
        QTest::newRow("weak password") << "ravi@shop.in" << "12345" << true << "Password is too weak. Use at least 6 characters.";
        // The address is unverified as well, yet the expected text is about its format, so that
        // complaint takes precedence over the skipped code step.
        QTest::newRow("malformed e-mail") << "ravi@" << kPassword << false << "Invalid email format.";
    }

    void registrationRefusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, verified);
        QFETCH(QString, message);
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        if (verified) {
            QVERIFY(fx.run(fx.session().sendRegistrationOTP(email)));
            QVERIFY(fx.run(fx.session().verifyRegistrationOTP(email, fx.accounts().latestOtp())));
        }
        QVERIFY(!fx.run(fx.session().registerAccount(email, QStringLiteral("Ravi"), password)));
        QCOMPARE(fx.state().error, std::optional<QString>(message));
        QVERIFY(!fx.state().isLoading && !fx.state().isLoggedIn);
    }

    // The account is made, but neither the exchange nor the direct sign-in opens a session.
    void registrationWithoutAnySession()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        QVERIFY(fx.run(fx.session().sendRegistrationOTP(kEmail)));
        QVERIFY(fx.run(fx.session().verifyRegistrationOTP(kEmail, fx.accounts().latestOtp())));
        auto *backend = &fx.accounts().backend();
        // Both hosts are replaced after the code has been verified. Each handler fails one path
        // and passes everything else to the embedded backend, so creating the account still works
        // while both ways to a session are closed.
        http::HttpClient::registerHost(functionsHost(), [backend](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            if (request.url.path().endsWith(QLatin1String("/exchangeIdToken")))
                co_return http::HttpResponse::fromJson(500, {{"error", QJsonObject{{"status", "INTERNAL"}, {"message", "INTERNAL"}}}});
            auto answer = backend->functions().handle(std::move(request));
            co_return co_await std::move(answer);
        });
        http::HttpClient::registerHost(emailIdentityHost(), [backend](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            if (request.url.path().endsWith(QLatin1String(":signInWithPassword")))
                co_return http::HttpResponse::fromJson(503, {{"error", QJsonObject{{"message", "UNAVAILABLE"}}}});
            auto answer = backend->identity().handle(std::move(request));
            co_return co_await std::move(answer);
        });
        QVERIFY(!fx.run(fx.session().registerAccount(kEmail, QStringLiteral("Asha"), kPassword)));
        // The text sends the user to the login screen, since registering again would meet an
        // account that already exists.
        QCOMPARE(fx.state().error, text("Account created but sign-in failed. Please try logging in."));
        QVERIFY(!fx.state().isLoggedIn && !fx.state().isLoading);
    }

    // Wrong, expired and over-tried codes, with the service's own texts; isLoading untouched.
    void codeChecks()
    {
        ScopedFixedClock clock(kEmailStart);
        SessionFixture fx;
        QVERIFY(fx.settle());
        auto &session = fx.session();
        QVERIFY(fx.run(session.sendRegistrationOTP(kEmail)));
        const QString code = fx.accounts().latestOtp();
        // Picks a code sure to differ from the mailed one: "000000" normally, "111111" if the
        // mailed code happens to be "000000".
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

        QVERIFY(!fx.run(session.verifyRegistrationOTP(kEmail, wrong)));
        QCOMPARE(fx.state().error, text("Invalid code"));
        QVERIFY(!fx.state().isLoading);
        // One second more than ten minutes after sending, so the right code now fails for its age
        // and not for its digits.
        Clock::advance(std::chrono::seconds(601));
        QVERIFY(!fx.run(session.verifyRegistrationOTP(kEmail, code)));
        QCOMPARE(fx.state().error, text("Code expired. Please request a new code."));

        // The first code has expired, so the attempt limit is tested on a new one.
        QVERIFY(fx.run(session.sendRegistrationOTP(kEmail)));
        const QString fresh = fx.accounts().latestOtp();
        const QString bad = fresh == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        for (int i = 0; i < 5; ++i)
            QVERIFY(!fx.run(session.verifyRegistrationOTP(kEmail, bad)));
        // The sixth try carries the right code and is still refused: after five wrong ones the
        // code is used up, and a new one must be requested.
        QVERIFY(!fx.run(session.verifyRegistrationOTP(kEmail, fresh)));
        QCOMPARE(fx.state().error, text("Too many attempts. Please request a new code."));
    }

    void codeCommandsWithoutTheService()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        http::HttpClient::unregisterHost(functionsHost());
        QVERIFY(!fx.run(fx.session().sendRegistrationOTP(kEmail)));
        QCOMPARE(fx.state().error, text("Failed to send verification code. Please try again."));
        // No code was sent, so any digits will do; with the host gone the command shows its own
        // fixed text, different from the one for sending.
        QVERIFY(!fx.run(fx.session().verifyRegistrationOTP(kEmail, QStringLiteral("123456"))));
        QCOMPARE(fx.state().error, text("Verification failed. Please try again."));
    }

    void resetMailGoesToTheOutbox()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        QVERIFY(fx.run(fx.session().sendPasswordResetEmail(QStringLiteral(" ") + kEmail)));
        QVERIFY(!fx.state().isLoading && !fx.state().error);
        // The address must follow "To: " directly, which shows that the leading space typed above
        // was removed.
        QVERIFY(fx.accounts().latestMail().contains(QLatin1String("To: ") + kEmail));
        QVERIFY(!fx.accounts().latestResetCode().isEmpty());

        // Here an unknown address is named as such, unlike at sign-in, where it shares its message
        // with a wrong password.
        QVERIFY(!fx.run(fx.session().sendPasswordResetEmail(QStringLiteral("ravi@shop.in"))));
        QCOMPARE(fx.state().error, text("No account found with this email."));
        QVERIFY(!fx.run(fx.session().sendPasswordResetEmail(QStringLiteral("ravi@"))));
        QCOMPARE(fx.state().error, text("Invalid email format."));
        QVERIFY(!fx.state().isLoading);
    }
};

// Supplies main() with an application object, which the event loop behind the awaited commands and
// QTRY_VERIFY needs. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestAuthEmail)
#include "tst_auth_email.moc"
