// The sign-in screen driven through its widgets against the embedded account services: the field
// rules, refusals in the red box, a successful sign-in, the busy states, the Google link's
// window, the demo store and the links to the other sign-in screens.

#include "core/theme/app_theme.h"
#include "features/auth/screens/login_screen.h"
#include "features/auth/services/desktop_sign_in_opener.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/auth/widgets/windows_webview_login.h"
#include "models/theme_settings_model.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/ui/spinner.h"
#include "platform/async/async.h"
#include "router/app_router.h"
#include "router/session_gate.h"

#include "session_fixture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::route;
using test::SessionFixture;

namespace {

// The sign-in screen on a router whose other sign-in routes are empty pages; nobody signed in.
struct LoginFixture {
    // Members are destroyed in reverse order, so the router, whose screen works on fx.scope(),
    // goes before the session fixture does. Keep fx declared first.
    SessionFixture fx;
    // The gate reports a default session whatever fx's session does, so a successful sign-in
    // cannot make the guard move the router. Tests that look at the signed-in state read
    // fx.state() instead.
    SessionGate gate{[] { return SessionView{}; }};
    std::unique_ptr<AppRouter> router;
    // Filled by the opener, which captures this; the fixture must therefore stay where it was
    // built until its destructor takes the opener out.
    QList<QUrl> opened;

    // `accountPassword`: an account with a set-up shop exists under kEmail before the session
    // starts.
    explicit LoginFixture(std::optional<QString> accountPassword = std::nullopt, int width = 1280)
    {
        if (accountPassword)
            fx.accountWithShop(*accountPassword);
        QVERIFY(fx.settle());
        // The Google link's page is recorded, never opened.
        DesktopSignInOpener::setInAppPageOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        RouteTable table;
        // The route table keeps the page builder beyond this constructor, so it captures a copy of
        // this pointer and not a reference to a local.
        state::AppScope *scope = &fx.scope();
        table.add(route(QStringLiteral("/login"),
                        [scope](const RouteContext &context) { return new LoginScreen(*scope, *context.router); }));
        for (const char *path : {"/register", "/forgot-password", "/super-admin/login"}) {
            table.add(route(QLatin1String(path), [](const RouteContext &) { return new QWidget; }));
        }
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        QWidget *view = router->view();
        // The size is set before the first page is built, so the screen starts out at the tested
        // width and does not pass through another layout first.
        view->resize(width, 800);
        view->show();
        router->go(QStringLiteral("/login"));
        // The page that the first location built goes now, not at some later turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The opener is set through a static call and would outlive the fixture, with a captured this
    // that no longer exists.
    ~LoginFixture() { DesktopSignInOpener::setInAppPageOpener({}); }

    // Null when the current page is not a LoginScreen, for instance after a link has pushed
    // another page. The lookups below go through it, so they are for use while /login is on top.
    LoginScreen *screen() const { return qobject_cast<LoginScreen *>(router->currentPage()); }

    // The default QWidget is enough for visibility, position and enabled checks; callers name the
    // real class when they need its own methods, such as caption().
    template<typename T = QWidget>
    T *find(const char *name) const
    {
        return test::findNamed<T>(screen(), name);
    }

    AppTextField *emailField() const { return find<AppTextField>("emailField"); }
    AuthPasswordField *passwordField() const { return find<AuthPasswordField>("passwordField"); }
    AuthButton *signInButton() const { return find<AuthButton>("signInButton"); }
    // Gives the box's text and not whether it is visible; an empty string means that no message is
    // set.
    QString errorShown() const { return find<AuthErrorBox>("authErrorBox")->message(); }

    // Replaces the whole text without key events. A leading tab can so be put into the e-mail
    // field, where a pressed Tab key would move the focus instead.
    void type(const QString &email, const QString &password) const
    {
        emailField()->lineEdit()->setText(email);
        passwordField()->lineEdit()->setText(password);
    }
};

} // namespace

// Each test builds its own LoginFixture, so the session, router and opened pages start afresh. A
// slot ending in _data fills the rows for the slot of the same name, which then runs once per row
// with a new fixture.
class TestLoginScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // "Forgot password" while the sign-in runs: the sign-in ends without touching the screen
    // that is gone.
    void leavingWhileTheSignInRuns()
    {
        LoginFixture f(kPassword);
        // The QPointer turns null when the screen is deleted, which a plain pointer would not
        // show.
        QPointer<LoginScreen> screen = f.screen();
        f.type(kEmail, kPassword);
        // No wait follows the click, so the router leaves while the request is still under way.
        // The account is valid, so the sign-in that goes on without its screen is one that can
        // succeed.
        f.signInButton()->click();
        f.router->go(QStringLiteral("/forgot-password"));
        test::flushDeletions();
        QVERIFY(!screen);
        // Only when no "Login" task is left can the sign-in do no more, so the location is checked
        // after this wait; earlier it would prove little.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Login")), 0);
        QCOMPARE(f.router->location(), QStringLiteral("/forgot-password"));
    }

    void opensWithTheEmailFormShown()
    {
        LoginFixture f;
        QVERIFY(f.screen());
        QCOMPARE(f.screen()->authLayout()->title(), QStringLiteral("Welcome"));
        QCOMPARE(f.screen()->authLayout()->subtitle(), QStringLiteral("Sign in to manage your shop"));
        // This is a null check: the layout has no back button at all. The e-mail button on the
        // next line does exist and is merely hidden.
        QVERIFY(!f.screen()->authLayout()->backButton());
        QVERIFY(!f.find("emailButton")->isVisible());
        QVERIFY(f.find("googleButton")->isVisible());
        QVERIFY(f.find("orDivider")->isVisible());
        // Google, the divider and the form follow one another.
        QVERIFY(f.find("googleButton")->mapTo(f.screen(), QPoint()).y() < f.find("orDivider")->mapTo(f.screen(), QPoint()).y());
        // Positions are mapped to the screen because a widget's own pos() is relative to its
        // parent, and these widgets need not share one.
        QVERIFY(f.find("orDivider")->mapTo(f.screen(), QPoint()).y() < f.emailField()->mapTo(f.screen(), QPoint()).y());
        QVERIFY(!f.find("authErrorBox")->isVisible());
        QCOMPARE(f.emailField()->label(), QStringLiteral("Email"));
        QCOMPARE(f.emailField()->lineEdit()->placeholderText(), QStringLiteral("Enter your email"));
        QCOMPARE(f.passwordField()->lineEdit()->placeholderText(), QStringLiteral("Enter your password"));
        QCOMPARE(f.signInButton()->caption(), QStringLiteral("Sign In"));
        QCOMPARE(f.find<QPushButton>("tryDemoButton")->accessibleName(), QStringLiteral("Try Demo Store"));
        QCOMPARE(f.find<QPushButton>("superAdminButton")->text(), QStringLiteral("Super Admin"));

        // The eye flips the bullets.
        QCOMPARE(f.passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
        f.passwordField()->toggle()->click();
        QCOMPARE(f.passwordField()->lineEdit()->echoMode(), QLineEdit::Normal);
        f.passwordField()->toggle()->click();
        QCOMPARE(f.passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
    }

    // An empty expected error means that the field must show no message, so each row also checks
    // that a good field is not blamed for a bad one.
    void fieldRulesStopTheSignIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << "" << "" << "Email is required" << "Password is required";
        // Three spaces count as an empty address, so the message is the "required" one and not
        // "Enter a valid email".
        QTest::newRow("spaces only") << "   " << "s3cret-pass" << "Email is required" << "";
        QTest::newRow("no dot after @") << "asha@shop" << "s3cret-pass" << "Enter a valid email" << "";
        QTest::newRow("starts with @") << "@shop.in" << "s3cret-pass" << "Enter a valid email" << "";
        // Five characters, one below the minimum of six; the address is valid, so only the
        // password field complains.
        QTest::newRow("short password") << "asha@shop.in" << "12345" << "" << "Password must be at least 6 characters";
    }

    void fieldRulesStopTheSignIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        LoginFixture f;
        // A started sign-in empties the session's error, so this planted text works as a tripwire
        // for the checks at the end.
        f.fx.session().setError(QStringLiteral("an earlier message"));
        f.type(email, password);
        f.signInButton()->click();
        // Compared straight after the click without a wait: the rules have to run within the click
        // itself.
        QCOMPARE(f.emailField()->errorText(), emailError);
        QCOMPARE(f.passwordField()->errorText(), passwordError);
        // Nothing was sent: not busy, and the earlier message was not even cleared.
        QVERIFY(!f.screen()->isBusy());
        QCOMPARE(f.signInButton()->caption(), QStringLiteral("Sign In"));
        QCOMPARE(f.errorShown(), QStringLiteral("an earlier message"));
    }

    void refusalsShowInTheRedBox_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // The fixture's account is kEmail with kPassword. This row misses on the password, the
        // next on the address, and both must end in the same text, so the screen does not tell
        // whether an address has an account.
        QTest::newRow("wrong password") << kEmail << "wrong-pass";
        QTest::newRow("no such account") << "ravi@shop.in" << kPassword;
    }

    void refusalsShowInTheRedBox()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        LoginFixture f(kPassword);
        f.type(email, password);
        f.signInButton()->click();
        // The screen is busy by the time click() returns, so this wait cannot pass before the
        // attempt has run.
        QTRY_VERIFY(!f.screen()->isBusy());
        QCOMPARE(f.errorShown(), QStringLiteral("Invalid email or password."));
        QVERIFY(f.find("authErrorBox")->isVisible());
        QVERIFY(!f.fx.state().isLoggedIn);
        // The form keeps what was typed and takes presses again.
        QCOMPARE(f.emailField()->text(), email);
        QCOMPARE(f.passwordField()->text(), password);
        QVERIFY(f.signInButton()->isEnabled());

        // The message stays until the next attempt, which clears it as it starts.
        QVERIFY(f.fx.waitForAuthEvents());
        QCOMPARE(f.errorShown(), QStringLiteral("Invalid email or password."));
        QStringList shown;
        // Notes the box's text at each session change. The list should begin with an empty string,
        // from the start of the second attempt; looking only at the end would find the same
        // refusal text as before and miss the clearing.
        connect(&f.fx.session(), &FirebaseAuthNotifier::changed, this, [&] { shown << f.errorShown(); });
        f.signInButton()->click();
        QTRY_VERIFY(!f.screen()->isBusy());
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first(), QString());
        QCOMPARE(f.errorShown(), QStringLiteral("Invalid email or password."));
    }

    // While the e-mail sign-in runs only "Super Admin" stays tappable; afterwards the session is
    // signed in and the screen leaves the navigation to the guard.
    void emailSignInIsBusyThenSignsIn()
    {
        // Spaces around the password belong to it; the address is trimmed.
        const QString password = QStringLiteral("  spaced pass ");
        LoginFixture f(password);
        // The account has exactly kEmail and the spaced password, so the sign-in succeeds only if
        // the address loses its outer spaces and the password keeps them.
        f.type(QStringLiteral("  ") + kEmail + QStringLiteral(" "), password);
        f.signInButton()->click();

        // The busy checks come before the event loop turns again; after a wait the embedded
        // service could have answered and the busy state be over.
        QVERIFY(f.screen()->isBusy());
        QVERIFY(f.signInButton()->isBusy());
        QCOMPARE(f.signInButton()->caption(), QStringLiteral("Signing in..."));
        QVERIFY(f.signInButton()->spinner()->isVisible());
        QVERIFY(!f.signInButton()->isEnabled());
        for (const char *name : {"forgotPasswordButton", "registerButton", "tryDemoButton", "googleButton"})
            QVERIFY2(!f.find(name)->isEnabled(), name);
        QVERIFY(f.find("superAdminButton")->isEnabled());

        // The session's state and the screen's busy flag need not change in the same turn, so each
        // has its own wait.
        QTRY_VERIFY(f.fx.state().isLoggedIn);
        QTRY_VERIFY(!f.screen()->isBusy());
        QVERIFY(!f.fx.state().error);
        // The shop name belongs to the account's profile, so this shows that the profile was
        // loaded and not only that the password was accepted.
        QCOMPARE(f.fx.state().user->shopName(), QStringLiteral("Asha Stores"));
        QCOMPARE(f.signInButton()->caption(), QStringLiteral("Sign In"));
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
    }

    // The request itself: the address trimmed, the password exactly as typed, sent by the done
    // key of the password field.
    void doneKeySendsTrimmedEmailAndTypedPassword()
    {
        LoginFixture f;
        QJsonObject sent;
        const QString host = QUrl(DeploymentConfig::current().identityBaseUrl).host();
        // Registered after the fixture has settled, so the session's start is not answered by it.
        // The handler keeps the request body and refuses with a 400, which lets the attempt end
        // without an account.
        http::HttpClient::registerHost(host, [&sent](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            sent = request.jsonBody();
            co_return http::HttpResponse::fromBytes(400, R"({"error":{"code":400,"message":"INVALID_PASSWORD"}})",
                                                    "application/json");
        });
        f.type(QStringLiteral("\t") + kEmail + QStringLiteral("  "), QStringLiteral(" pass word "));
        f.passwordField()->lineEdit()->setFocus();
        QTest::keyClick(f.passwordField()->lineEdit(), Qt::Key_Return);
        // The object stays empty until the handler has run, so this waits for the request to
        // arrive.
        QTRY_VERIFY(!sent.isEmpty());
        QCOMPARE(sent.value("email").toString(), kEmail);
        QCOMPARE(sent.value("password").toString(), QStringLiteral(" pass word "));
        QTRY_COMPARE(f.errorShown(), QStringLiteral("Invalid email or password."));
        QVERIFY(!f.screen()->isBusy());
    }

    void linksToTheOtherSignInScreens()
    {
        LoginFixture f;
        f.emailField()->lineEdit()->setText(kEmail);

        f.find<QPushButton>("forgotPasswordButton")->click();
        QCOMPARE(f.router->location(), QStringLiteral("/forgot-password"));
        // pop() succeeds because the link pushed its page over /login; the sign-in screen stayed
        // alive beneath it with its text.
        QVERIFY(f.router->pop());
        // The form is as it was left.
        QCOMPARE(f.emailField()->text(), kEmail);

        f.find<QPushButton>("registerButton")->click();
        QCOMPARE(f.router->location(), QStringLiteral("/register"));
        QVERIFY(f.router->pop());

        f.find<QPushButton>("superAdminButton")->click();
        QCOMPARE(f.router->location(), QStringLiteral("/super-admin/login"));
        // A depth of 1 means that this page replaced the sign-in screen, unlike the two links
        // above, which can be popped.
        QCOMPARE(f.router->depth(), std::size_t(1));
    }

    // Google shows only the embedded sign-in window while the link is pending; cancelling it
    // brings the form back with the Google flag cleared.
    void googleLinkShowsTheWindowUntilCancelled()
    {
        LoginFixture f;
        f.fx.session().setError(QStringLiteral("an earlier message"));
        f.find<QPushButton>("googleButton")->click();
        QVERIFY(f.screen()->isGoogleBusy());
        // The planted message is gone as soon as the Google sign-in starts.
        QVERIFY(!f.fx.state().error);
        QVERIFY(!f.find("tryDemoButton")->isEnabled());
        QVERIFY(!f.find("googleButton")->isEnabled());
        QCOMPARE(f.find<AuthButton>("googleButton")->caption(), QStringLiteral("Signing in..."));
        // The e-mail button stays enabled here, whereas a running e-mail sign-in disables the
        // Google button.
        QVERIFY(f.signInButton()->isEnabled());

        QTRY_VERIFY(f.screen()->webViewLogin());
        WindowsWebViewLogin *window = f.screen()->webViewLogin();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!f.screen()->authLayout()->isVisible());
        QTRY_VERIFY(window->browserOpened());
        // Exactly one page is opened for one link, and its address and the code shown must be
        // those held in the session's state.
        QCOMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened.first(), QUrl(*f.fx.state().desktopLoginUrl));
        QCOMPARE(window->findChild<QLabel *>("linkCodeLabel")->text(), *f.fx.state().desktopLinkCode);

        window->findChild<QToolButton *>("cancelSignInButton")->click();
        QTRY_VERIFY(f.screen()->authLayout()->isVisible());
        // The window is deleted after cancelling, so from here on it is looked up through the
        // screen and the local pointer is not used again.
        QTRY_VERIFY(!f.screen()->webViewLogin());
        QTRY_VERIFY(!f.screen()->isGoogleBusy());
        QVERIFY(f.find("googleButton")->isEnabled());
        QVERIFY(f.find("tryDemoButton")->isEnabled());
        QCOMPARE(f.find<AuthButton>("googleButton")->caption(), QStringLiteral("Continue with Google"));
        QVERIFY(!f.fx.state().isLoggedIn);
    }

    void tryDemoStoreStartsDemoMode()
    {
        LoginFixture f;
        f.find<QPushButton>("tryDemoButton")->click();
        // No account was created for this fixture, yet the session ends signed in with its shop
        // set up: the demo needs neither.
        QTRY_VERIFY(f.fx.state().isDemoMode);
        QVERIFY(f.fx.state().isLoggedIn);
        QVERIFY(f.fx.state().isShopSetupComplete);
    }

    void layoutsAtDesktopAndPhoneWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("desktop") << 1280 << false;
        QTest::newRow("phone") << 400 << true;
    }

    void layoutsAtDesktopAndPhoneWidths()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        LoginFixture f(std::nullopt, width);
        // Waits until the window is really on display, so that the widths measured below come from
        // a finished layout.
        QVERIFY(QTest::qWaitForWindowExposed(f.router->view()));
        // Puts the red box into the saved pictures; no sign-in is run for it.
        f.fx.session().setError(QStringLiteral("Invalid email or password."));
        QTRY_COMPARE(f.screen()->authLayout()->isNarrow(), narrow);
        QVERIFY(f.signInButton()->width() > 200);
        // The width in the name keeps the rows apart: login-screen-1280 and login-screen-400.
        test::saveScreenshot(f.router->view(), QStringLiteral("login-screen-%1").arg(width));
    }

    // The keyboard reaches the password's eye button, and a control that the keyboard focuses
    // shows a ring (a click does not).
    void keyboardFocusShowsARing()
    {
        LoginFixture f;
        QWidget *window = f.router->view()->window();
        // Keyboard focus belongs to the active window; without activation focusWidget() could be
        // null and the Tab key would have no receiver.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        f.passwordField()->lineEdit()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("passwordVisibilityToggle"));
        QVERIFY(QApplication::focusWidget()->property("keyboardFocus").toBool());

        auto *forgot = f.find<QPushButton>("forgotPasswordButton");
        QVERIFY(forgot);
        // Taken before the button gets the focus, as the picture to compare with: the ring must
        // change what is drawn, not just the property.
        const QImage plain = forgot->grab().toImage();
        forgot->setFocus(Qt::TabFocusReason);
        QVERIFY(forgot->property("keyboardFocus").toBool());
        QVERIFY(forgot->grab().toImage() != plain);
        test::saveScreenshot(forgot, QStringLiteral("login-focus-ring"));
        // The focus has to leave the button first. Calling setFocus() on a widget that already has
        // it sends no new focus event, so the mouse reason would never reach the button.
        f.passwordField()->lineEdit()->setFocus(Qt::MouseFocusReason);
        forgot->setFocus(Qt::MouseFocusReason);
        QVERIFY(!forgot->property("keyboardFocus").toBool());
    }
};

QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
