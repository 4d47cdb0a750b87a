// The signed-out screens on the program's own route table and sign-in guard, against the embedded
// account services: a refused sign-in keeps its form, the reset screen reaches its success view,
// and a new shop goes from registration through the set-up to the point of sale.

#include "app_routes.h"
#include "features/auth/widgets/auth_form.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include "../features/auth/session_fixture.h"

#include <QLineEdit>
#include <QtTest>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::SessionFixture;

namespace {

struct Flow {
    SessionFixture fx;
    AppRouter *router = nullptr;

    Flow()
    {
        QVERIFY(fx.settle());
        router = &appRouter(fx.scope());
        QWidget *view = router->view();
        view->resize(1280, 800);
        view->show();
        QVERIFY(QTest::qWaitFor([this] { return router->location() == QStringLiteral("/login"); }, test::kWaitMs));
    }

    template<typename T = QWidget>
    T *find(const char *name) const
    {
        QWidget *page = router->currentPage();
        return page ? page->findChild<T *>(QLatin1String(name)) : nullptr;
    }

    void type(const char *field, const QString &text) const
    {
        auto *f = find<AppTextField>(field);
        QVERIFY2(f, field);
        f->lineEdit()->setText(text);
    }

    void click(const char *button) const
    {
        auto *b = find<QAbstractButton>(button);
        QVERIFY2(b, button);
        QVERIFY2(b->isEnabled(), button);
        b->click();
    }

    bool reaches(const QString &location, int ms = test::kWaitMs) const
    {
        return QTest::qWaitFor([&] { return router->location() == location; }, ms);
    }
};

} // namespace

class TestSignInFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedSignInKeepsTheFormAndItsMessage()
    {
        Flow f;
        f.fx.accounts().createAccount(kEmail, kPassword);
        f.type("emailField", kEmail);
        f.type("passwordField", QStringLiteral("wrong-pass"));
        f.click("signInButton");
        QVERIFY(QTest::qWaitFor([&] { return !f.fx.state().isLoading && f.fx.state().error.has_value(); }, test::kWaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
        QCOMPARE(f.find<AuthErrorBox>("authErrorBox")->message(), QStringLiteral("Invalid email or password."));
        QCOMPARE(f.find<AppTextField>("emailField")->lineEdit()->text(), kEmail);

        // The right password: an account without a shop is taken to the set-up, then the sale.
        f.type("passwordField", kPassword);
        f.click("signInButton");
        QVERIFY(f.reaches(QStringLiteral("/shop-setup")));
        f.type("shopNameField", QStringLiteral("Asha Stores"));
        f.type("ownerNameField", QStringLiteral("Asha"));
        f.type("phoneField", QStringLiteral("9876543210"));
        f.click("getStartedButton");
        QVERIFY(f.reaches(QStringLiteral("/billing")));
        QVERIFY(f.fx.state().isShopSetupComplete);
    }

    void resetRequestReachesItsSuccessView()
    {
        Flow f;
        f.fx.accounts().createAccount(kEmail, kPassword);
        f.click("forgotPasswordButton");
        QVERIFY(f.reaches(QStringLiteral("/forgot-password")));
        f.type("resetEmailField", kEmail);
        f.click("sendResetLinkButton");
        QVERIFY(QTest::qWaitFor([&] { auto *v = f.find("resetSuccessView"); return v && v->isVisible(); }, test::kWaitMs));
        QCOMPARE(f.router->location(), QStringLiteral("/forgot-password"));
        QVERIFY(!f.fx.accounts().latestResetCode().isEmpty());
    }

    void newShopRegistersWithTheMailedCode()
    {
        Flow f;
        f.click("registerButton");
        QVERIFY(f.reaches(QStringLiteral("/register")));
        f.click("emailButton");
        f.type("nameField", QStringLiteral("Asha"));
        f.type("emailField", kEmail);
        f.click("verifyEmailButton");
        QVERIFY(QTest::qWaitFor([&] { auto *p = f.find("otpPanel"); return p && p->isVisible(); }, test::kWaitMs));
        f.find<QLineEdit>("otpField")->setText(f.fx.accounts().latestOtp());
        f.click("verifyCodeButton");
        QVERIFY(QTest::qWaitFor([&] { auto *b = f.find<QAbstractButton>("createAccountButton"); return b && b->isEnabled(); }, test::kWaitMs));
        f.type("passwordField", kPassword);
        f.type("confirmPasswordField", kPassword);
        f.click("createAccountButton");
        QVERIFY(f.reaches(QStringLiteral("/shop-setup")));
        QVERIFY(f.fx.state().isLoggedIn);
    }
};

QTEST_MAIN(TestSignInFlow)
#include "tst_sign_in_flow.moc"
