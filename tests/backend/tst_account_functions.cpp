#include "backend/embedded_backend.h"
#include "backend/identity/identity_service.h"
#include "core/config/deployment_config.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"

#include "support/account_fixture.h"

#include <QtTest>

using namespace tolvex;
using functions::FunctionsError;

namespace {

const QString kEmail = QStringLiteral("asha@shop.in");
const QString kPassword = QStringLiteral("secret123");
const Timestamp kStart = Timestamp::fromIso8601(QStringLiteral("2025-03-01T10:00:00Z")).value();

QJsonObject call(test::AccountFixture &fx, const QString &name, const QJsonObject &data)
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    return async::runSync(fx.functions().call(name, data, options));
}

QJsonObject sendCode(test::AccountFixture &fx, const QString &email)
{
    return call(fx, QStringLiteral("sendRegistrationOTP"), {{"email", email}});
}

QJsonObject verifyCode(test::AccountFixture &fx, const QString &email, const QString &otp)
{
    return call(fx, QStringLiteral("verifyRegistrationOTP"), {{"email", email}, {"otp", otp}});
}

std::pair<QString, QString> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FunctionsError &e) {
        return {e.code(), QString::fromUtf8(e.what())};
    }
    return {};
}

QJsonObject signUpBody(const QString &email)
{
    return {{"email", email}, {"password", kPassword}, {"displayName", "Asha"}, {"returnSecureToken", true}};
}

} // namespace

class TestAccountFunctions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registrationCodeFromTheOutboxOpensSignUp()
    {
        test::AccountFixture fx;
        QCOMPARE(sendCode(fx, kEmail).value("success").toBool(), true);
        const QString mail = fx.latestMail();
        QVERIFY(mail.contains(QStringLiteral("To: asha@shop.in")));
        QVERIFY(mail.contains(QStringLiteral("Subject: Your Tolvex verification code")));
        const QString otp = fx.latestOtp();
        QCOMPARE(otp.size(), 6);

        // Without the check the service refuses the account.
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(kEmail)).first, 400);
        QCOMPARE(verifyCode(fx, kEmail, otp), QJsonObject({{"success", true}}));
        // The account keeps the address as typed; the check was on its lower-case form.
        const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(QStringLiteral(" Asha@Shop.in ")));
        QCOMPARE(status, 200);
        QCOMPARE(answer.value("email").toString(), QStringLiteral("Asha@Shop.in"));
        // The proof is spent: it opens one account only.
        const QString second = QStringLiteral("ravi@shop.in");
        sendCode(fx, second);
        verifyCode(fx, second, fx.latestOtp());
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(second)).first, 200);
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(QStringLiteral("sita@shop.in"))).first, 400);
        // And the code itself works once.
        QCOMPARE(verifyCode(fx, second, fx.latestOtp()).value("success").toBool(), false);
    }

    void codeCheckFailures()
    {
        ScopedFixedClock clock(kStart);
        test::AccountFixture fx;
        QCOMPARE(verifyCode(fx, kEmail, "123456").value("error").toString(),
                 QStringLiteral("No code was sent to this email. Please request a new code."));
        sendCode(fx, kEmail);
        const QString otp = fx.latestOtp();
        const QString wrong = otp == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(verifyCode(fx, kEmail, wrong), QJsonObject({{"success", false}, {"error", "Invalid code"}}));

        // Expired after 10 minutes.
        Clock::advance(std::chrono::seconds(600));
        QCOMPARE(verifyCode(fx, kEmail, otp).value("error").toString(), QStringLiteral("Code expired. Please request a new code."));

        // At most five tries per code, the right one included.
        sendCode(fx, kEmail);
        const QString fresh = fx.latestOtp();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(verifyCode(fx, kEmail, fresh == wrong ? QStringLiteral("222222") : wrong).value("error").toString(), QStringLiteral("Invalid code"));
        QCOMPARE(verifyCode(fx, kEmail, fresh).value("error").toString(), QStringLiteral("Too many attempts. Please request a new code."));
        QCOMPARE(fx.rest(QStringLiteral("/v1/accounts:signUp"), signUpBody(kEmail)).first, 400);
    }

    void codeRequestsAreLimited()
    {
        ScopedFixedClock clock(kStart);
        test::AccountFixture fx;
        QCOMPARE(sendCode(fx, QStringLiteral("no-at-sign")).value("error").toString(), QStringLiteral("Please enter a valid email address."));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(sendCode(fx, kEmail).value("success").toBool(), true);
        QCOMPARE(sendCode(fx, kEmail).value("error").toString(), QStringLiteral("Too many codes requested. Please try again later."));
        Clock::advance(std::chrono::hours(1));
        QCOMPARE(sendCode(fx, kEmail).value("success").toBool(), true);
    }

    void exchangeIdTokenGivesACustomTokenOfTheSameAccount()
    {
        test::AccountFixture fx;
        const QString uid = fx.createAccount(kEmail, kPassword);
        const QString idToken = fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                                        {{"email", kEmail}, {"password", kPassword}, {"returnSecureToken", true}})
                                    .second.value("idToken").toString();
        // Called in the client's default region, without a signed-in caller.
        const QJsonObject result = async::runSync(fx.functions().call(QStringLiteral("exchangeIdToken"), {{"idToken", idToken}}));
        const auto user = async::runSync(fx.identity().signInWithCustomToken(result.value("customToken").toString()));
        QCOMPARE(user.uid, uid);
        QCOMPARE(failureOf([&] { call(fx, QStringLiteral("exchangeIdToken"), {{"idToken", "forged"}}); }).first,
                 QStringLiteral("unauthenticated"));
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
        const auto [gotCode, gotMessage] = failureOf([&] { call(fx, name, {{"linkCode", "ABCDEFGH"}}); });
        QCOMPARE(gotCode, code);
        QCOMPARE(gotMessage, message);
    }

    void transportFailuresBecomeFunctionErrors()
    {
        test::AccountFixture fx;
        http::HttpClient::registerHost(QStringLiteral("slow.tolvex.invalid"), [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
            co_await async::delay(std::chrono::seconds(5));
            co_return http::HttpResponse::fromJson(200, {});
        });
        auto config = DeploymentConfig::current();
        config.functionsBaseUrl = QStringLiteral("http://slow.tolvex.invalid");
        DeploymentConfig::setCurrent(config);
        functions::CallOptions options;
        options.timeout = std::chrono::milliseconds(50);
        QCOMPARE(failureOf([&] { async::runSync(fx.functions().call(QStringLiteral("x"), {}, options)); }).first,
                 QStringLiteral("deadline-exceeded"));
        http::HttpClient::unregisterHost(QStringLiteral("slow.tolvex.invalid"));

        config.functionsBaseUrl = QStringLiteral("http://gone.tolvex.invalid");
        DeploymentConfig::setCurrent(config);
        QCOMPARE(failureOf([&] { async::runSync(fx.functions().call(QStringLiteral("x"))); }).first, QStringLiteral("unavailable"));
    }

    void callsCarryRegionDataAndToken()
    {
        test::AccountFixture fx;
        fx.createAccount(kEmail, kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        http::HttpRequest seen;
        http::HttpClient::registerHost(QStringLiteral("probe.tolvex.invalid"), [&seen](http::HttpRequest r) -> QCoro::Task<http::HttpResponse> {
            seen = r;
            co_return http::HttpResponse::fromJson(200, {{"result", QJsonObject{{"ok", true}}}});
        });
        auto config = DeploymentConfig::current();
        config.functionsBaseUrl = QStringLiteral("http://probe.tolvex.invalid/fn");
        DeploymentConfig::setCurrent(config);

        functions::CallOptions options;
        options.region = QStringLiteral("asia-south1");
        const auto result = async::runSync(fx.functions().call(QStringLiteral("hello"), {{"n", 1}}, options));
        QCOMPARE(result, QJsonObject({{"ok", true}}));
        QCOMPARE(seen.url.path(), QStringLiteral("/fn/asia-south1/hello"));
        QCOMPARE(seen.jsonBody(), QJsonObject({{"data", QJsonObject{{"n", 1}}}}));
        const QString token = QString::fromLatin1(seen.header("authorization")).section(' ', 1);
        QVERIFY(fx.backend().identity().verifyIdToken(token));

        async::runSync(fx.functions().call(QStringLiteral("hello")));
        QCOMPARE(seen.url.path(), QStringLiteral("/fn/us-central1/hello"));
        http::HttpClient::unregisterHost(QStringLiteral("probe.tolvex.invalid"));
    }
};

QTEST_MAIN(TestAccountFunctions)
#include "tst_account_functions.moc"
