// The password reset screen driven through its widgets against the embedded identity service:
// the e-mail rule, the success view with the trimmed address, back to the e-mail step, refusals
// in the red box and the 60-second guard on the program's clock.

#include "core/theme/app_theme.h"
#include "features/auth/screens/forgot_password_screen.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "models/theme_settings_model.h"
#include "platform/clock/clock.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "router/app_router.h"
#include "router/session_gate.h"

#include "session_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using test::kEmail;
using test::kPassword;
using test::route;
using test::SessionFixture;

namespace {


// Runs the reset screen inside a router, so that leaving it can be read from the location as well
// as from its widgets. ResetFixture signs nobody in, creates one account and puts the screen over
// a sign-in page; each test builds its own. What the form decides alone is checked right after the
// click, while answers from the service are polled. The last mail or reset code held by the
// embedded service tells whether a request really got through, and the session's state carries the
// loading flag and the error that the screen shows.
const Timestamp kForgotStart = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 0));

// The host of the configured identity service, under which a test can register a handler of its
// own to control when the answer comes.
QString forgotIdentityHost() { return QUrl(DeploymentConfig::current().identityBaseUrl).host(); }

// The reset screen pushed over an empty sign-in page; an account exists, nobody is signed in.
struct ResetFixture {
    // The order of these members matters: the router is destroyed first, while the gate it was
    // given and the scope its pages use still exist.
    SessionFixture fx;
    // An empty SessionView stands for nobody being signed in, the state in which the reset screen
    // is reached.
    SessionGate gate{[] { return SessionView{}; }};
    std::unique_ptr<AppRouter> router;

    // The width is a parameter for the layout test; the other tests take the desktop width.
    explicit ResetFixture(int width = 1280)
    {
        fx.accounts().createAccount(kEmail, kPassword);
        QVERIFY(fx.settle());
        RouteTable table;
        // The route's closure runs later, whenever a page is built, so it copies this pointer
        // instead of referring to a local of the constructor.
        state::AppScope *scope = &fx.scope();
        table.add(route(QStringLiteral("/login"), [](const RouteContext &) { return new QWidget; }));
        table.add(route(QStringLiteral("/forgot-password"), [scope](const RouteContext &context) {
            return new ForgotPasswordScreen(*scope, *context.router);
        }));
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        QWidget *view = router->view();
        view->resize(width, 800);
        view->show();
        // Goes to the sign-in page first and pushes the reset screen on top, so a pop has
        // somewhere to return to.
        router->go(QStringLiteral("/login"));
        router->push(QStringLiteral("/forgot-password"));
    }

    // Null when another page is on top, so the helpers below may only be used while the reset
    // screen is the current one.
    ForgotPasswordScreen *screen() const { return qobject_cast<ForgotPasswordScreen *>(router->currentPage()); }

    template<typename T = QWidget>
    T *find(const char *name) const
    {
        return test::findNamed<T>(screen(), name);
    }

    AppTextField *emailField() const { return find<AppTextField>("resetEmailField"); }
    AuthButton *sendButton() const { return find<AuthButton>("sendResetLinkButton"); }
    QString errorShown() const { return find<AuthErrorBox>("authErrorBox")->message(); }
    QString title() const { return screen()->authLayout()->title(); }

    // Types the address, presses "Send Reset Link" and waits for the answer.
    void send(const QString &email)
    {
        emailField()->lineEdit()->setText(email);
        sendButton()->click();
        // Not being busy means only that an answer came, a refusal as well as a success, so
        // callers check emailSent or the error box themselves.
        QTRY_VERIFY(!screen()->isBusy());
    }
};

} // namespace

// Every slot starts from a fresh fixture, so mails, countdowns and errors of one test cannot be
// seen by another.
class TestForgotPasswordScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The theme belongs to the whole application, so it is applied once, before the first screen
    // is built.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void opensOnTheEmailStep()
    {
        ResetFixture f;
        QVERIFY(f.screen());
        QCOMPARE(f.title(), QStringLiteral("Reset Password"));
        QCOMPARE(f.screen()->authLayout()->subtitle(), QStringLiteral("Enter your email to reset your password"));
        QCOMPARE(f.find<QLabel>("resetInfoBoxText")->text(),
                 QStringLiteral("Enter your registered email. We'll send a password reset link to your email."));
        QCOMPARE(f.emailField()->lineEdit()->placeholderText(), QStringLiteral("Enter your registered email"));
        QCOMPARE(f.sendButton()->caption(), QStringLiteral("Send Reset Link"));
        QVERIFY(!f.find("authErrorBox")->isVisible());
        QVERIFY(!f.find("resetSuccessView")->isVisible());
        // A widget gets the keyboard focus only in an active window, so the focus check has to
        // wait for the window first.
        QVERIFY(QTest::qWaitForWindowActive(f.router->view()));
        QTRY_VERIFY(f.emailField()->lineEdit()->hasFocus());
    }

    void emailRuleStopsTheSend_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Email is required";
        QTest::newRow("spaces") << "   " << "Email is required";
        // Has an @ but no dot after it, which the form's rule refuses without asking the service.
        QTest::newRow("no dot") << "asha@shop" << "Enter a valid email";
    }

    void emailRuleStopsTheSend()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        ResetFixture f;
        // Remembered for the comparison at the end: an unchanged last mail shows that the refused
        // address led to no new one.
        const QString mailBefore = f.fx.accounts().latestMail();
        f.emailField()->lineEdit()->setText(email);
        f.sendButton()->click();
        QCOMPARE(f.emailField()->errorText(), message);
        QVERIFY(!f.screen()->isBusy()); // refused on the spot: no request on its way
        QCOMPARE(f.fx.accounts().latestMail(), mailBefore);
    }

    // A sent link: busy while the request runs, then the success view naming the address as it
    // was sent; back returns to the e-mail step with the address kept and no error.
    void sentLinkShowsTheSuccessViewAndBackKeepsTheAddress()
    {
        ResetFixture f;
        const QString typed = QStringLiteral("  ") + kEmail + QStringLiteral(" ");
        f.emailField()->lineEdit()->setText(typed);
        // What the screen shows while the request runs.
        QStringList whileSending;
        // The loading phase is short and could be missed by polling, so the button states are
        // recorded from the session's change signal while it lasts.
        auto watch = connect(&f.fx.session(), &FirebaseAuthNotifier::changed, this, [&] {
            if (f.fx.state().isLoading) {
                whileSending << f.sendButton()->caption() << QString::number(f.sendButton()->isBusy())
                             << QString::number(f.sendButton()->isEnabled())
                             << QString::number(f.find("resetSignInButton")->isEnabled());
            }
        });
        f.sendButton()->click();
        QTRY_VERIFY(!whileSending.isEmpty());
        disconnect(watch);
        // Each change during loading adds four entries, and only the first group is compared: the
        // caption, busy as 1, then the send button and the sign-in link both disabled as 0.
        QCOMPARE(whileSending.mid(0, 4), (QStringList{"Sending...", "1", "0", "0"}));

        QTRY_VERIFY(f.screen()->emailSent());
        QVERIFY(!f.screen()->isBusy());
        QCOMPARE(f.title(), QStringLiteral("Check Your Email"));
        QCOMPARE(f.screen()->authLayout()->subtitle(), QStringLiteral("Reset link sent successfully"));
        QVERIFY(f.find("resetSuccessView")->isVisible());
        QVERIFY(!f.find("resetEmailStep")->isVisible());
        QCOMPARE(f.find<QLabel>("resetSentMessage")->text(), QStringLiteral("A password reset link has been sent to\n") + kEmail);
        QVERIFY(f.fx.accounts().latestMail().contains(QLatin1String("To: ") + kEmail));
        QVERIFY(f.screen()->isCountdownRunning());

        // An error planted while the success view shows proves that going back clears it, since a
        // successful send would leave none to clear.
        f.fx.session().setError(QStringLiteral("left over"));
        f.screen()->authLayout()->backButton()->click();
        QVERIFY(!f.screen()->emailSent());
        QCOMPARE(f.title(), QStringLiteral("Reset Password"));
        // The field keeps the text with its blanks, although the mail and the success message used
        // the trimmed address.
        QCOMPARE(f.emailField()->text(), typed);
        QVERIFY(!f.find("authErrorBox")->isVisible());
        QVERIFY(!f.fx.state().error);
        QCOMPARE(f.router->location(), QStringLiteral("/forgot-password"));

        // On the e-mail step the back action leaves the screen.
        f.screen()->authLayout()->backButton()->click();
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
    }

    void refusalsShowInTheRedBox_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        // A well-formed address, but the fixture creates an account only for the test's usual
        // address.
        QTest::newRow("no such account") << "ravi@shop.in" << "No account found with this email.";
        // Passes the form's rule but not the service's.
        QTest::newRow("malformed") << "ravi@shop.in more" << "Invalid email format.";
    }

    void refusalsShowInTheRedBox()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        ResetFixture f;
        f.send(email);
        QVERIFY(!f.screen()->emailSent());
        QCOMPARE(f.errorShown(), message);
        QCOMPARE(f.emailField()->text(), email);
        // A refused send does not start the 60 seconds, and so the corrected address below can be
        // sent at once.
        QVERIFY(!f.screen()->isCountdownRunning());
        // A later send clears the box as it starts.
        f.emailField()->lineEdit()->setText(kEmail);
        f.sendButton()->click();
        // Read straight after the click with no wait: the box is emptied when the request starts,
        // not when its answer comes.
        QVERIFY(f.errorShown().isEmpty());
        QTRY_VERIFY(f.screen()->emailSent());
    }

    // Within 60 s of a sent link another press does nothing at all; after them it sends again.
    void secondMailWaitsSixtySeconds()
    {
        // The waiting time is measured on the program's clock, so the test moves through a minute
        // without spending one.
        const ScopedFixedClock clock(kForgotStart);
        ResetFixture f;
        f.send(kEmail);
        QVERIFY(f.screen()->emailSent());
        const QString firstCode = f.fx.accounts().latestResetCode();
        QVERIFY(!firstCode.isEmpty());
        QCOMPARE(f.screen()->cooldownSeconds(), 60);

        f.screen()->authLayout()->backButton()->click();
        // 59 of the 60 seconds are over, so one is left and the press must still be ignored.
        Clock::advance(59s);
        f.sendButton()->click();
        QVERIFY(!f.screen()->isBusy());
        QCOMPARE(f.sendButton()->caption(), QStringLiteral("Send Reset Link")); // no request on its way
        QVERIFY(!f.screen()->emailSent());
        QVERIFY(f.errorShown().isEmpty());
        // The same reset code as before shows that the ignored press did not reach the service.
        QCOMPARE(f.fx.accounts().latestResetCode(), firstCode);
        QCOMPARE(f.screen()->cooldownSeconds(), 1);

        // At exactly 60 seconds the remainder is 0 and sending is allowed again; the new mail then
        // starts another full 60.
        Clock::advance(1s);
        QCOMPARE(f.screen()->cooldownSeconds(), 0);
        f.sendButton()->click();
        QTRY_VERIFY(f.screen()->emailSent());
        QVERIFY(f.fx.accounts().latestResetCode() != firstCode);
        QCOMPARE(f.screen()->cooldownSeconds(), 60);
    }

    // The two views have a sign-in link each, one on the e-mail step and one after a sent mail,
    // and both must return to the page beneath.
    void signInLinksPopTheScreen()
    {
        ResetFixture f;
        f.find<QPushButton>("resetSignInButton")->click();
        QCOMPARE(f.router->location(), QStringLiteral("/login"));

        f.router->push(QStringLiteral("/forgot-password"));
        f.send(kEmail);
        QVERIFY(f.screen()->emailSent());
        f.find<QPushButton>("backToSignInButton")->click();
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
    }

    // Closing the screen during a request: the answer changes nothing and no countdown is left.
    void closingDuringTheRequest()
    {
        ResetFixture f;
        // An identity service that takes its time to accept the request.
        bool answered = false;
        // Registered only after the fixture has created its account, so the setup still runs
        // against the embedded service.
        http::HttpClient::registerHost(forgotIdentityHost(), [&answered](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
            // The delay keeps the request open long enough for the screen to be closed before the
            // answer exists.
            co_await async::delay(std::chrono::milliseconds(100));
            answered = true;
            co_return http::HttpResponse::fromBytes(200, R"({"email":"asha@shop.in"})", "application/json");
        });
        f.emailField()->lineEdit()->setText(kEmail);
        f.sendButton()->click();
        QVERIFY(f.screen()->isBusy());
        // Both pointers are taken before the pop, because afterwards the screen is no longer the
        // current page and could not be looked up.
        QPointer<ForgotPasswordScreen> screen = f.screen();
        QPointer<QTimer> countdown = screen->findChild<QTimer *>(QStringLiteral("resetCountdownTimer"));
        QVERIFY(countdown);
        QVERIFY(f.router->pop());
        QTRY_VERIFY(answered);
        QTRY_VERIFY(!screen);
        // The timer is a child of the screen and goes with it, so no tick can reach a screen that
        // is gone.
        QVERIFY(!countdown);
        // The loading flag belongs to the session and not to the screen, so it must drop even
        // though the screen that set it off has been closed.
        QTRY_VERIFY(!f.fx.state().isLoading);
        QVERIFY(!f.fx.state().error);
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
    }

    void layoutsAtDesktopAndPhoneWidths_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::newRow("desktop") << 1280 << false;
        QTest::newRow("phone") << 400 << true;
    }

    // Takes a picture of both steps at each width and checks that the layout picks its narrow form
    // at 400 pixels and not at 1280.
    void layoutsAtDesktopAndPhoneWidths()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        ResetFixture f(width);
        QVERIFY(QTest::qWaitForWindowExposed(f.router->view()));
        QTRY_COMPARE(f.screen()->authLayout()->isNarrow(), narrow);
        // Set directly on the session so that the first picture includes the red box without a
        // refused request.
        f.fx.session().setError(QStringLiteral("No account found with this email."));
        test::saveScreenshot(f.router->view(), QStringLiteral("forgot_password_step_%1").arg(width));
        f.send(kEmail);
        QVERIFY(f.screen()->emailSent());
        test::saveScreenshot(f.router->view(), QStringLiteral("forgot_password_sent_%1").arg(width));
    }
};

QTEST_MAIN(TestForgotPasswordScreen)
#include "tst_forgot_password_screen.moc"
