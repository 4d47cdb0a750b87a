// The registration screen through its widgets, on the embedded account services: the mailed
// code read from the outbox, the service's refusals, the form rules, the Google road through
// the desktop link, and the navigation that ends each road.

#include "core/theme/app_theme.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/screens/register_screen.h"
#include "features/auth/services/desktop_sign_in_opener.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/password_strength_indicator.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/os/desktop.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/session_gate.h"

#include "session_fixture.h"
#include "support/screen_walk.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::route;
using test::SessionFixture;

namespace {

const QString kName = QStringLiteral("Asha Verma");

// A stand-in page that only names itself.
RouteDef stubRoute(const QString &pattern, const QString &name)
{
    return route(pattern, [name](const RouteContext &) {
        auto *page = new QLabel(name);
        page->setObjectName(name);
        return page;
    });
}

// The sign-in screen with the registration screen pushed over it, on a router whose guard reads
// the real session at each navigation (it does not move by itself when the session changes, so
// what the screen navigates to is the screen's own doing).
class Harness {
public:
    // `prepare` sees the session's fixture before the session starts.
    explicit Harness(const std::function<void(SessionFixture &)> &prepare = {})
    {
        if (prepare)
            prepare(fx);
        if (!fx.settle())
            qFatal("the session did not settle");
        // The sign-in page of a desktop link never opens outside the test.
        DesktopSignInOpener::setInAppPageOpener([](const QUrl &) { return true; });
        RouteTable table;
        table.add(stubRoute(QStringLiteral("/login"), QStringLiteral("loginPage")));
        table.add(stubRoute(QStringLiteral("/shop-setup"), QStringLiteral("shopSetupPage")));
        table.add(stubRoute(QStringLiteral("/billing"), QStringLiteral("billingPage")));
        table.add(route(QStringLiteral("/register"), [this](const RouteContext &context) -> QWidget * {
            return new RegisterScreen(fx.scope(), *context.router);
        }));
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return static_cast<Prefs *>(nullptr); });
        QWidget *view = router->view();
        view->resize(1280, 800);
        view->show();
        router->push(QStringLiteral("/register"));
        screen = qobject_cast<RegisterScreen *>(router->currentPage());
        if (!screen)
            qFatal("no registration screen");
    }

    template<typename T>
    T *find(const char *name) const
    {
        T *found = screen ? screen->findChild<T *>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no %s on the screen", name);
        return found;
    }
    AppTextField *field(const char *name) const { return find<AppTextField>(name); }
    AuthButton *button(const char *name) const { return find<AuthButton>(name); }
    QString otpError() const
    {
        auto *label = find<QLabel>("otpErrorText");
        return label->isVisible() ? label->text() : QString();
    }
    QString errorBox() const { return find<AuthErrorBox>("authErrorBox")->message(); }
    QString snackText() const
    {
        ui::SnackBar *bar = ui::SnackBarHost::of(router->view())->current();
        return bar ? bar->text() : QString();
    }

    void type(const char *fieldName, const QString &text) const
    {
        QLineEdit *input = field(fieldName)->lineEdit();
        input->clear();
        QTest::keyClicks(input, text);
    }
    void openForm() const { QTest::mouseClick(button("emailButton"), Qt::LeftButton); }
    void fillDetails(const QString &name, const QString &email) const
    {
        openForm();
        type("nameField", name);
        type("emailField", email);
    }
    // Sends the first code and waits until the code panel shows.
    bool sendCode() const
    {
        QTest::mouseClick(button("verifyEmailButton"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return find<QWidget>("otpPanel")->isVisible(); }, test::kWaitMs);
    }
    void enterCode(const QString &code) const
    {
        auto *input = find<QLineEdit>("otpField");
        input->clear();
        QTest::keyClicks(input, code);
    }
    bool verifyCode(const QString &code) const
    {
        enterCode(code);
        QTest::mouseClick(button("verifyCodeButton"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return find<QWidget>("emailVerifiedBox")->isVisible(); }, test::kWaitMs);
    }
    // Name, e-mail, the mailed code: the stage where the account may be created.
    bool reachVerified(const QString &email = kEmail) const
    {
        fillDetails(kName, email);
        return sendCode() && verifyCode(fx.accounts().latestOtp());
    }

    // The screen at desktop and phone width, saved when TOLVEX_SCREENSHOTS names a folder.
    void grab(const QString &stage) const
    {
        QWidget *view = router->view();
        for (int width : {1280, 400}) {
            view->resize(width, 800);
            test::saveScreenshot(view, QStringLiteral("register-%1-%2").arg(stage).arg(width));
        }
        view->resize(1280, 800);
        test::settleLayout();
    }

    mutable SessionFixture fx;
    SessionGate gate{[this] {
        const AuthState &s = fx.state();
        return SessionView{.isLoading = s.isLoading,
                           .isLoggedIn = s.isLoggedIn,
                           .isShopSetupComplete = s.isShopSetupComplete,
                           .isDemoMode = s.isDemoMode};
    }};
    std::unique_ptr<AppRouter> router;
    QPointer<RegisterScreen> screen;
};

// A code of the same length that is not the one mailed.
QString otherCode(const QString &code)
{
    QString wrong = code;
    wrong[0] = code[0] == QLatin1Char('9') ? QLatin1Char('1') : QChar(code[0].unicode() + 1);
    return wrong;
}

// A session whose profile reads, once held, wait until released: the shop's profile comes in
// after the identity service has signed the user in.
class HeldProfileRead : public FirebaseAuthNotifier {
public:
    explicit HeldProfileRead(state::AppScope &scope) : FirebaseAuthNotifier(scope) { release.setSingleShot(true); }
    bool held = false;
    int waiting = 0;
    QTimer release; // started, it lets the held reads go on

protected:
    QCoro::Task<docdb::DocumentSnapshot> readProfileDocument(QString uid) override
    {
        if (held) {
            ++waiting;
            auto released = async::nextUnlessDestroyed(&release, &QTimer::timeout);
            if (!co_await std::move(released))
                co_return docdb::DocumentSnapshot(); // the session went first (a test that failed early)
            --waiting;
        }
        auto read = FirebaseAuthNotifier::readProfileDocument(uid);
        co_return co_await std::move(read);
    }
};

// A browser of its own, signed in on the same services, that completes a desktop link.
struct RegisterBrowser {
    explicit RegisterBrowser(SessionFixture &fx) : identity(fx.accounts().http(), nullptr), functions(fx.accounts().http(), &identity) {}
    QJsonObject link(const QString &code)
    {
        async::runSync(identity.signInWithEmailAndPassword(kEmail, kPassword));
        functions::CallOptions options;
        options.region = DeploymentConfig::current().functionsRegion;
        return async::runSync(functions.call(QStringLiteral("generateDesktopToken"), {{"linkCode", code}}, options));
    }
    identity::IdentityClient identity;
    functions::FunctionsClient functions;
};

} // namespace

class TestRegisterScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The meter's levels at their edges: one point per length step (6, 8, 12) and per kind of
    // character; up to 2 is weak, up to 4 fair, 5 good, more strong.
    void strengthLevels_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("bars");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hint");
        QTest::newRow("empty") << "" << 0 << "" << "";
        QTest::newRow("short lower case") << "abc" << 1 << "Weak" << "Add numbers or special characters";
        QTest::newRow("six lower case: 2") << "abcdef" << 1 << "Weak" << "Add numbers or special characters";
        QTest::newRow("six upper case: 2") << "ABCDEF" << 1 << "Weak" << "Add numbers or special characters";
        QTest::newRow("eight lower case: 3") << "abcdefgh" << 2 << "Fair" << "Add uppercase & special characters";
        QTest::newRow("six with a digit: 3") << "abcde1" << 2 << "Fair" << "Add uppercase & special characters";
        QTest::newRow("six, digit and sign: 4") << "abcd1!" << 2 << "Fair" << "Add uppercase & special characters";
        QTest::newRow("eight, both cases and a digit: 5") << "Abcdefg1" << 3 << "Good" << "Almost there!";
        QTest::newRow("twelve lower case and a digit: 5") << "abcdefghijk1" << 3 << "Good" << "Almost there!";
        QTest::newRow("eight, every kind: 6") << "Abcdef1!" << 4 << "Strong" << "";
        QTest::newRow("five, every kind: 4") << "Ab1!c" << 2 << "Fair" << "Add uppercase & special characters";
    }

    void strengthLevels()
    {
        QFETCH(QString, password);
        QFETCH(int, bars);
        QFETCH(QString, label);
        QFETCH(QString, hint);
        PasswordStrengthIndicator meter;
        meter.setPassword(password);
        QCOMPARE(meter.filledBars(), bars);
        QCOMPARE(meter.label(), label);
        QCOMPARE(meter.hint(), hint);
    }

    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void firstDisplayOffersGoogleAndEmailOnly()
    {
        Harness h;
        QVERIFY(h.find<QWidget>("googleButton")->isVisible());
        QVERIFY(h.find<QWidget>("orDivider")->isVisible());
        QCOMPARE(h.button("emailButton")->caption(), QStringLiteral("Register with Email"));
        QVERIFY(h.button("emailButton")->isVisible());
        QVERIFY(!h.find<QWidget>("registerForm")->isVisible());
        QVERIFY(!h.find<AuthErrorBox>("authErrorBox")->isVisible());
        QCOMPARE(h.find<QLabel>("authTitle")->text(), QStringLiteral("Create Account"));
        QCOMPARE(h.find<QLabel>("authSubtitle")->text(), QStringLiteral("Get started with Tolvex"));
        h.grab(QStringLiteral("1_first"));

        h.openForm();
        QVERIFY(!h.button("emailButton")->isVisible());
        QVERIFY(h.find<QWidget>("registerForm")->isVisible());
        QVERIFY(h.button("verifyEmailButton")->isVisible());
        QVERIFY(!h.find<QWidget>("otpPanel")->isVisible());
        QVERIFY(!h.find<QWidget>("emailVerifiedBox")->isVisible());
        QVERIFY(!h.find<QWidget>("emailVerifiedTick")->isVisible());
        QCOMPARE(h.button("createAccountButton")->caption(), QStringLiteral("Verify email first"));
        QVERIFY(!h.button("createAccountButton")->isEnabled());
        QVERIFY(h.find<QLabel>("termsText")->text().contains(QStringLiteral("Privacy")));
        h.grab(QStringLiteral("2_form"));

        // At phone width the link's two words stay on one line.
        h.router->view()->resize(400, 800);
        test::settleLayout();
        auto *terms = h.find<QLabel>("termsText");
        QTextDocument laidOut;
        laidOut.setDefaultFont(terms->font());
        laidOut.setHtml(terms->text());
        laidOut.setTextWidth(terms->contentsRect().width());
        laidOut.setDocumentMargin(0);
        laidOut.size(); // lays the text out
        const QString plain = laidOut.toPlainText();
        const int privacy = int(plain.indexOf(QStringLiteral("Privacy")));
        const int policy = int(plain.indexOf(QStringLiteral("Policy")));
        QTextLayout *layout = laidOut.firstBlock().layout();
        QVERIFY(privacy >= 0 && policy > privacy && layout && layout->lineCount() > 1);
        QCOMPARE(layout->lineForTextPosition(privacy).lineNumber(), layout->lineForTextPosition(policy).lineNumber());
    }

    // The code is sent only for a usable name and address; the form rules stay silent meanwhile.
    void sendingTheCodeNeedsNameAndEmail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("one letter") << "A" << kEmail << "Please enter a valid name first";
        QTest::newRow("spaces around one letter") << "  A  " << kEmail << "Please enter a valid name first";
        QTest::newRow("no name") << "" << kEmail << "Please enter a valid name first";
        QTest::newRow("no dot after the at") << kName << "asha@shop" << "Please enter a valid email first";
        QTest::newRow("starts with the at") << kName << "@shop.in" << "Please enter a valid email first";
        QTest::newRow("no address") << kName << "   " << "Please enter a valid email first";
    }
    void sendingTheCodeNeedsNameAndEmail()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, message);
        Harness h;
        h.fillDetails(name, email);
        QTest::mouseClick(h.button("verifyEmailButton"), Qt::LeftButton);
        QCOMPARE(h.otpError(), message);
        QVERIFY(h.field("nameField")->errorText().isEmpty());
        QVERIFY(h.field("emailField")->errorText().isEmpty());
        QVERIFY(h.button("verifyEmailButton")->isVisible());
        QVERIFY(h.field("emailField")->lineEdit()->isEnabled()); // no code on its way
        QVERIFY(h.fx.accounts().latestMail().isEmpty());
        if (QTest::currentDataTag() == QLatin1String("one letter"))
            h.grab(QStringLiteral("3_name_refused"));
    }

    // Name, e-mail and the mailed code, then the account: signed in with the trimmed name and
    // address and the password exactly as typed, and on to the shop set-up with a green note.
    void fullRegistrationEndsOnShopSetup()
    {
        Harness h;
        const QString password = QStringLiteral(" Str0ng pass ");
        h.fillDetails(QStringLiteral("  ") + kName + QStringLiteral(" "), QStringLiteral(" Asha@Shop.in "));
        QVERIFY(h.sendCode());
        QCOMPARE(h.find<QLabel>("otpPanelText")->text(), QStringLiteral("Enter the 6-digit code sent to\nAsha@Shop.in"));
        QVERIFY(h.otpError().isEmpty());
        QVERIFY(h.fx.accounts().latestMail().contains(h.fx.accounts().latestOtp()));
        QCOMPARE(h.screen->otpCooldown(), 60);
        h.grab(QStringLiteral("4_code_sent"));

        QVERIFY(h.verifyCode(h.fx.accounts().latestOtp()));
        QVERIFY(!h.find<QWidget>("otpPanel")->isVisible());
        QVERIFY(h.find<QWidget>("emailVerifiedTick")->isVisible());
        QVERIFY(!h.field("nameField")->lineEdit()->isEnabled());
        QVERIFY(!h.field("emailField")->lineEdit()->isEnabled());
        auto *create = h.button("createAccountButton");
        QVERIFY(create->isEnabled());
        QCOMPARE(create->caption(), QStringLiteral("Create Account"));

        h.type("passwordField", password);
        h.type("confirmPasswordField", password);
        QCOMPARE(h.find<PasswordStrengthIndicator>("passwordStrengthIndicator")->label(), QStringLiteral("Strong"));
        h.grab(QStringLiteral("5_verified"));
        QTest::mouseClick(create, Qt::LeftButton);
        QTRY_COMPARE(h.router->location(), QStringLiteral("/shop-setup"));
        QCOMPARE(h.snackText(), QStringLiteral("Account created & verified! ✅"));
        QCOMPARE(ui::SnackBarHost::of(h.router->view())->current()->duration(), std::chrono::milliseconds(4000));
        test::saveScreenshot(h.router->view(), QStringLiteral("register_6_created_1280"));

        QVERIFY(h.fx.state().isLoggedIn);
        QCOMPARE(h.fx.state().firebaseUser->email, QStringLiteral("Asha@Shop.in"));
        QTRY_VERIFY(h.fx.state().user.has_value());
        QCOMPARE(h.fx.state().user->ownerName(), kName);
        // The password went as typed, spaces and all.
        async::runSync(h.fx.identity().signOut());
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 async::runSync(h.fx.identity().signInWithEmailAndPassword(kEmail, password.trimmed())));
        async::runSync(h.fx.identity().signInWithEmailAndPassword(kEmail, password));
    }

    // A refused code keeps the code stage and shows the service's message in both places; a code
    // of the wrong length never leaves the screen; letters go to the service.
    void wrongCodesAreRefused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fromService");
        QTest::newRow("another code") << QString() << "Invalid code" << true;
        QTest::newRow("letters") << "abcdef" << "Invalid code" << true;
        QTest::newRow("five digits and a space") << "12345 " << "Enter the 6-digit code" << false;
        QTest::newRow("nothing") << "" << "Enter the 6-digit code" << false;
    }
    void wrongCodesAreRefused()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, fromService);
        Harness h;
        h.fillDetails(kName, kEmail);
        QVERIFY(h.sendCode());
        const QString mailed = h.fx.accounts().latestOtp();
        h.enterCode(code.isNull() ? otherCode(mailed) : code);
        QTest::mouseClick(h.button("verifyCodeButton"), Qt::LeftButton);
        QTRY_COMPARE(h.otpError(), message);
        QCOMPARE(h.errorBox(), fromService ? message : QString());
        if (fromService)
            QCOMPARE(h.router->view()->focusWidget(), h.find<QLineEdit>("otpField"));
        QVERIFY(h.find<QWidget>("otpPanel")->isVisible());
        QVERIFY(!h.button("createAccountButton")->isEnabled());
        QVERIFY(h.button("verifyCodeButton")->isEnabled());
        if (QTest::currentDataTag() == QLatin1String("another code"))
            h.grab(QStringLiteral("7_wrong_code"));
        // The mailed code still works afterwards.
        QVERIFY(h.verifyCode(mailed));
        QVERIFY(h.otpError().isEmpty());
    }

    void codeFieldTakesSixCharacters()
    {
        Harness h;
        h.fillDetails(kName, kEmail);
        QVERIFY(h.sendCode());
        h.enterCode(QStringLiteral("12345678"));
        QCOMPARE(h.find<QLineEdit>("otpField")->text(), QStringLiteral("123456"));
    }

    // Until the code is accepted neither the button nor the done key creates anything.
    void createNeedsTheAcceptedCode()
    {
        Harness h;
        h.fillDetails(kName, kEmail);
        h.type("passwordField", kPassword);
        h.type("confirmPasswordField", kPassword);
        auto *create = h.button("createAccountButton");
        QVERIFY(!create->isEnabled());
        QTest::keyClick(h.field("confirmPasswordField")->lineEdit(), Qt::Key_Return);
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(h.sendCode());
        QVERIFY(!create->isEnabled());
        QCOMPARE(create->caption(), QStringLiteral("Verify email first"));
        QTest::keyClick(h.field("confirmPasswordField")->lineEdit(), Qt::Key_Return);
        // Refused on the spot: nothing started that could sign in later.
        QVERIFY(!h.fx.state().isLoggedIn);
        QVERIFY(!h.fx.state().isLoading);
        QVERIFY(h.field("passwordField")->errorText().isEmpty()); // the form was not even checked
        QCOMPARE(h.router->location(), QStringLiteral("/register"));

        QVERIFY(h.verifyCode(h.fx.accounts().latestOtp()));
        QVERIFY(create->isEnabled());
        // Now the done key of the confirm field creates the account.
        QTest::keyClick(h.field("confirmPasswordField")->lineEdit(), Qt::Key_Return);
        QTRY_COMPARE(h.router->location(), QStringLiteral("/shop-setup"));
    }

    // With the code accepted, the form rules still decide; nothing is sent while one fails.
    void formRulesBlockTheAccount_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("confirmError");
        QTest::newRow("mismatch") << kPassword << "s3cret-pas" << "" << "Passwords do not match";
        QTest::newRow("weak") << "abc" << "abc" << "Password must be at least 6 characters" << "";
        QTest::newRow("empty") << "" << "" << "Password is required" << "Please confirm your password";
    }
    void formRulesBlockTheAccount()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, passwordError);
        QFETCH(QString, confirmError);
        Harness h;
        QVERIFY(h.reachVerified());
        h.type("passwordField", password);
        h.type("confirmPasswordField", confirm);
        QTest::mouseClick(h.button("createAccountButton"), Qt::LeftButton);
        QCOMPARE(h.field("passwordField")->errorText(), passwordError);
        QCOMPARE(h.field("confirmPasswordField")->errorText(), confirmError);
        // Refused on the spot: nothing started that could sign in later.
        QVERIFY(!h.fx.state().isLoggedIn);
        QVERIFY(!h.fx.state().isLoading);
        QVERIFY(h.button("createAccountButton")->isEnabled());
        QCOMPARE(h.router->location(), QStringLiteral("/register"));
        if (QTest::currentDataTag() == QLatin1String("mismatch"))
            h.grab(QStringLiteral("8_mismatch"));
    }

    // Nothing the user reaches for moves as the form is used: the strength meter coming with the
    // first character typed (it pushed "Confirm Password" down), the field messages of a refused
    // press, the service's refusal in the box above the form, and each of them going again.
    void theFormHoldsStillAsItIsUsed()
    {
        Harness h;
        QVERIFY(h.reachVerified());
        h.fx.accounts().createAccount(kEmail, kPassword); // registered meanwhile elsewhere: refused
        QLineEdit *password = h.field("passwordField")->lineEdit();
        QLineEdit *confirm = h.field("confirmPasswordField")->lineEdit();
        const auto typeInto = [](QLineEdit *input, const QString &text) {
            return [input, text] {
                input->setFocus();
                QTest::keyClicks(input, text);
            };
        };
        const auto clear = [](QLineEdit *input) { return [input] { input->clear(); }; };
        const auto press = [&h] { QTest::mouseClick(h.button("createAccountButton"), Qt::LeftButton); };
        const std::pair<const char *, std::function<void()>> acts[] = {
            {"the first character", typeInto(password, QStringLiteral("a"))},
            {"a strong password", typeInto(password, QStringLiteral("bcdefG1!"))},
            {"the password cleared", clear(password)},
            {"a refused press", press},
            {"the password typed again", typeInto(password, kPassword)},
            {"the confirmation typed", typeInto(confirm, kPassword)},
        };
        test::settleLayout();
        for (const auto &[what, act] : acts) {
            const QStringList moved = test::walk::controlsMoved(h.screen, act);
            QVERIFY2(moved.isEmpty(), qPrintable(QLatin1String(what) + QStringLiteral(": ") + moved.join(QStringLiteral("; "))));
        }
        QVERIFY(h.find<PasswordStrengthIndicator>("passwordStrengthIndicator")->isVisible());
        // The service's refusal shows in the box above the form, in the room the box keeps (the
        // page then scrolls up to it, the form within it unmoved).
        QWidget *form = h.find<QWidget>("registerForm");
        const QPoint formAt = form->pos();
        press();
        QTRY_COMPARE(h.errorBox(), QStringLiteral("An account already exists with this email. Please login."));
        test::settleLayout();
        QCOMPARE(form->pos(), formAt);
    }

    // The identity service refuses a second account on the same address: its message shows in
    // the error box and the form stays as typed.
    void refusedAccountKeepsTheForm()
    {
        Harness h;
        QVERIFY(h.reachVerified());
        // Someone registers the address in another window meanwhile.
        h.fx.accounts().createAccount(kEmail, kPassword);
        h.type("passwordField", kPassword);
        h.type("confirmPasswordField", kPassword);
        QTest::mouseClick(h.button("createAccountButton"), Qt::LeftButton);
        QTRY_COMPARE(h.errorBox(), QStringLiteral("An account already exists with this email. Please login."));
        QTRY_VERIFY(h.button("createAccountButton")->isEnabled());
        QVERIFY(h.find<AuthErrorBox>("authErrorBox")->visibleRegion().isEmpty() == false);
        QCOMPARE(h.router->location(), QStringLiteral("/register"));
        QCOMPARE(h.field("passwordField")->text(), kPassword);
        QCOMPARE(h.button("createAccountButton")->caption(), QStringLiteral("Create Account"));
        h.grab(QStringLiteral("9_refused"));
    }

    // After a send the address cannot change, "Verify Email" is gone, and "Resend" sends a new
    // code at once and empties the code field.
    void emailIsLockedAndResendSendsAtOnce()
    {
        Harness h;
        h.fillDetails(kName, kEmail);
        QVERIFY(h.sendCode());
        QLineEdit *email = h.field("emailField")->lineEdit();
        QVERIFY(!email->isEnabled());
        QTest::keyClicks(email, QStringLiteral("x"));
        QCOMPARE(email->text(), kEmail);
        QVERIFY(!h.button("verifyEmailButton")->isVisible());
        QVERIFY(h.field("nameField")->lineEdit()->isEnabled());

        h.enterCode(QStringLiteral("111"));
        QTest::mouseClick(h.button("resendButton"), Qt::LeftButton);
        QTRY_COMPARE(h.snackText(), QStringLiteral("New code sent! ✉️"));
        QCOMPARE(ui::SnackBarHost::of(h.router->view())->current()->duration(), std::chrono::milliseconds(2000));
        QVERIFY(h.find<QLineEdit>("otpField")->text().isEmpty());
        QVERIFY(!h.button("verifyEmailButton")->isVisible());
        QVERIFY(h.verifyCode(h.fx.accounts().latestOtp()));
    }

    // A refused resend shows the screen's own text under the e-mail block.
    void failedResendSaysSo()
    {
        Harness h;
        h.fillDetails(kName, kEmail);
        QVERIFY(h.sendCode());
        for (int i = 0; i < 20 && h.otpError().isEmpty(); ++i) {
            QTest::mouseClick(h.button("resendButton"), Qt::LeftButton);
            QTRY_VERIFY(h.button("resendButton")->isEnabled());
        }
        QCOMPARE(h.otpError(), QStringLiteral("Failed to resend. Try again."));
        QVERIFY(!h.errorBox().isEmpty()); // the service's own reason stays in the error box
    }

    // Leaving while the code is on its way: when it answers nothing happens on or from the screen.
    void leavingDuringACallChangesNothing()
    {
        Harness h;
        h.fillDetails(kName, kEmail);
        QTest::mouseClick(h.button("verifyEmailButton"), Qt::LeftButton);
        QVERIFY(!h.field("emailField")->lineEdit()->isEnabled()); // held while the code is on its way
        QTest::mouseClick(h.find<QPushButton>("authBackButton"), Qt::LeftButton);
        QCOMPARE(h.router->location(), QStringLiteral("/login"));
        // The code's mail is written in the same turn that answers the call, so the call is over.
        QTRY_VERIFY(!h.fx.accounts().latestMail().isEmpty());
        QTRY_VERIFY(h.screen.isNull());
        QCOMPARE(h.router->location(), QStringLiteral("/login"));
    }

    void signInAndBackReturnToSignIn()
    {
        {
            Harness h;
            h.openForm();
            QTest::mouseClick(h.find<QPushButton>("signInButton"), Qt::LeftButton);
            QCOMPARE(h.router->location(), QStringLiteral("/login"));
        }
        {
            Harness h;
            h.router->view()->resize(400, 800);
            test::settleLayout();
            QTest::mouseClick(h.find<QToolButton>("authBackIconButton"), Qt::LeftButton);
            QCOMPARE(h.router->location(), QStringLiteral("/login"));
        }
    }

    // The terms and privacy pages of the maker's site, built from the deployment setting alone.
    void termsAndPrivacyOpenTheSitePages()
    {
        const DeploymentConfig saved = DeploymentConfig::current();
        QList<QUrl> opened;
        os::Desktop::setUrlOpener([&](const QUrl &url) {
            opened << url;
            return true;
        });
        {
            Harness h;
            h.openForm();
            auto *terms = h.find<QLabel>("termsText");
            Q_EMIT terms->linkActivated(QStringLiteral("terms"));
            Q_EMIT terms->linkActivated(QStringLiteral("privacy"));
            DeploymentConfig config = saved;
            config.websiteUrl = QStringLiteral("https://maker.example/app/?ref=x#top");
            DeploymentConfig::setCurrent(config);
            Q_EMIT terms->linkActivated(QStringLiteral("terms"));
            config.websiteUrl = QStringLiteral("javascript:alert(1)");
            DeploymentConfig::setCurrent(config);
            Q_EMIT terms->linkActivated(QStringLiteral("privacy"));
        }
        DeploymentConfig::setCurrent(saved);
        os::Desktop::setUrlOpener({});
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("http://www.tolvex.invalid/terms")),
                                      QUrl(QStringLiteral("http://www.tolvex.invalid/privacy")),
                                      QUrl(QStringLiteral("https://maker.example/terms"))}));
    }

    // Google: the embedded sign-in window replaces the screen while the link is pending; cancel
    // brings the form back, a completed link goes on to the shop set-up.
    void googleRoadThroughTheDesktopLink()
    {
        Harness h;
        h.fx.accounts().createAccount(kEmail, kPassword);
        QTest::mouseClick(h.button("googleButton"), Qt::LeftButton);
        QTRY_VERIFY(h.screen->findChild<QWidget *>(QStringLiteral("windowsWebViewLogin")) != nullptr);
        QTRY_VERIFY(h.find<QWidget>("windowsWebViewLogin")->isVisible());
        QVERIFY(!h.find<QWidget>("authLayout")->isVisible());
        QTRY_COMPARE(h.find<QLabel>("linkCodeLabel")->text(), *h.fx.state().desktopLinkCode);
        h.grab(QStringLiteral("10_google_link"));

        QTest::mouseClick(h.find<QToolButton>("cancelSignInButton"), Qt::LeftButton);
        QTRY_VERIFY(h.find<QWidget>("authLayout")->isVisible());
        QTRY_VERIFY(h.button("googleButton")->isEnabled());
        QCOMPARE(h.button("googleButton")->caption(), QStringLiteral("Continue with Google"));
        QCOMPARE(h.router->location(), QStringLiteral("/register"));

        QTest::mouseClick(h.button("googleButton"), Qt::LeftButton);
        QTRY_VERIFY(h.fx.state().desktopLinkCode.has_value() && h.fx.state().desktopLoginUrl.has_value());
        QCOMPARE(h.button("googleButton")->caption(), QStringLiteral("Signing in..."));
        RegisterBrowser browser(h.fx);
        QVERIFY(browser.link(*h.fx.state().desktopLinkCode).value(QStringLiteral("success")).toBool());
        QTRY_COMPARE(h.router->location(), QStringLiteral("/shop-setup"));
        QVERIFY(h.snackText().isEmpty());
        QVERIFY(h.fx.state().isLoggedIn);
    }

    // The link ends once the identity service has signed the user in; the shop's profile is read
    // after that. The screen goes on to the set-up only when the session has it, never to the
    // sign-in page where a session without its profile yet would be sent.
    void googleRoadWaitsForTheShopsProfile()
    {
        HeldProfileRead *session = nullptr;
        Harness h([&session](SessionFixture &fx) { session = &fx.installSession<HeldProfileRead>(); });
        h.fx.accounts().createAccount(kEmail, kPassword);
        session->held = true;
        QTest::mouseClick(h.button("googleButton"), Qt::LeftButton);
        QTRY_VERIFY(h.fx.state().desktopLinkCode.has_value() && h.fx.state().desktopLoginUrl.has_value());
        RegisterBrowser browser(h.fx);
        QVERIFY(browser.link(*h.fx.state().desktopLinkCode).value(QStringLiteral("success")).toBool());
        QTRY_VERIFY(session->waiting == 1 && !h.fx.state().desktopLoginUrl.has_value());
        test::waitForIdle(h.fx.db());
        test::settleLayout();
        QVERIFY(!h.fx.state().isLoggedIn);
        QCOMPARE(h.router->location(), QStringLiteral("/register"));

        session->release.start(0);
        QTRY_COMPARE(h.router->location(), QStringLiteral("/shop-setup"));
        QVERIFY(h.fx.state().isLoggedIn);
    }
};

QTEST_MAIN(TestRegisterScreen)
#include "tst_register_screen.moc"
