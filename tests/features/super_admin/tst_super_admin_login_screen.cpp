// The console's sign-in on the embedded identity service: the password is checked before
// anything about operators is read, a refusal reads the same for every reason, and the lock
// after five refusals.
#include "app_routes.h"
#include "backend/embedded_backend.h"
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "backend/identity/identity_service.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/super_admin/screens/super_admin_login_screen.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "router/app_router.h"
#include "router/route_pages.h"
#include "router/session_gate.h"
#include "support/scoped_theme.h"
#include "support/screen_walk.h"
#include "support/test_env.h"
#include "support/waits.h"

#include "features/auth/session_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QtTest>

using namespace tolvex;
using test::SessionFixture;

namespace {

const QString kLoginOwner = QStringLiteral("owner@tolvex.in");
const QString kLoginPassword = QStringLiteral("s3cret-pass");

struct AdminLoginFixture {
    DeploymentConfig saved = DeploymentConfig::current();
    SessionFixture fx;
    std::unique_ptr<SessionGate> gate;
    std::unique_ptr<AppRouter> router;
    int hostedReads = 0;

    explicit AdminLoginFixture(int width = 1280)
    {
        DeploymentConfig config = DeploymentConfig::current();
        config.primaryOwnerEmail = kLoginOwner;
        config.superAdminEmails = QStringList{kLoginOwner};
        DeploymentConfig::setCurrent(config);
        fx.accounts().createAccount(kLoginOwner, kLoginPassword);
        fx.accounts().createAccount(QStringLiteral("deputy@tolvex.in"), kLoginPassword);
        fx.accounts().createAccount(QStringLiteral("shop@tolvex.in"), kLoginPassword);
        {
            backend::DatabaseDocuments &server = fx.server();
            async::runSync(server.set(superAdminRole::kHostedListPath,
                                      {{"emails", docdb::Array{kLoginOwner, "deputy@tolvex.in"}}, {"primaryOwner", kLoginOwner}}, false));
        }
        // Every read of the hosted list by the identity service is counted.
        fx.accounts().backend().identity().setHostedAdminList([this]() -> QCoro::Task<QStringList> {
            ++hostedReads;
            auto read = fx.server().get(superAdminRole::kHostedListPath);
            const auto document = co_await std::move(read);
            co_return superAdminRole::hostedEntries(document);
        });
        QVERIFY(fx.settle());
        gate = appSessionGate(fx.scope());
        RouteTable table;
        state::AppScope *scope = &fx.scope();
        table.add(test::route(QStringLiteral("/loading"), [](const RouteContext &c) { return new LoadingGuard(*c.router); }));
        table.add(test::route(QStringLiteral("/super-admin/login"),
                              [scope](const RouteContext &c) { return new SuperAdminLoginScreen(*scope, *c.router); }));
        for (const char *path : {"/login", "/forgot-password", "/super-admin", "/billing", "/shop-setup"})
            table.add(test::route(QLatin1String(path), [](const RouteContext &) { return new QWidget; }));
        router = std::make_unique<AppRouter>(std::move(table), *gate, [] { return nullptr; });
        router->view()->resize(width, 800);
        router->view()->show();
        router->go(QStringLiteral("/super-admin/login"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ~AdminLoginFixture() { DeploymentConfig::setCurrent(saved); }

    SuperAdminLoginScreen *screen() const { return qobject_cast<SuperAdminLoginScreen *>(router->currentPage()); }
    template<typename T = QWidget>
    T *find(const char *name) const
    {
        return test::findNamed<T>(screen(), name);
    }
    QString errorShown() const { return find<AuthErrorBox>("authErrorBox")->message(); }

    // Types and presses the button; waits until the attempt is over.
    void attempt(const QString &email, const QString &password) const
    {
        find<AppTextField>("adminEmailField")->lineEdit()->setText(email);
        find<AppTextField>("adminPasswordField")->lineEdit()->setText(password);
        find<AuthButton>("adminSignInButton")->click();
        QTRY_VERIFY(!screen() || !screen()->isBusy());
    }
};

const QString kUniform = QString::fromLatin1(SuperAdminLoginScreen::kInvalidCredentials);

} // namespace

class TestSuperAdminLoginScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFrame()
    {
        AdminLoginFixture x;
        QVERIFY(x.screen());
        QCOMPARE(x.screen()->authLayout()->title(), QStringLiteral("Admin Portal"));
        QCOMPARE(x.screen()->authLayout()->subtitle(), QStringLiteral("Sign in with your administrator credentials"));
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_login"));
        x.router->view()->resize(390, 800);
        test::settleLayout();
        QVERIFY(x.screen()->authLayout()->isNarrow());
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_login_phone"));
        x.find<QAbstractButton>("adminBackToLogin")->click();
        QCOMPARE(x.router->location(), QStringLiteral("/login"));
    }

    // The operators' page is violet: its links are too, not the shop's green.
    void linksInTheConsolesColour()
    {
        const test::ScopedLightTheme theme;
        AdminLoginFixture x;
        for (const char *name : {"adminForgotPassword", "adminBackToLogin", "authBackButton"}) {
            auto *link = x.find<QAbstractButton>(name);
            QVERIFY2(link, name);
            const QImage shot = link->grab().toImage();
            QVERIFY2(test::pixelsNear(shot, authColors::adminPurple, 40) > 10, name);
            QVERIFY2(test::pixelsNear(shot, AppColors::primary, 40) == 0, name);
        }
    }

    // Every refusal reads the same; nothing about operators is read before a password matches,
    // and the program's session never signs in.
    void refusalsAreUniformAndComeAfterThePassword()
    {
        AdminLoginFixture x;
        x.attempt(QStringLiteral("deputy@tolvex.in"), QStringLiteral("wrong-password"));
        QCOMPARE(x.errorShown(), kUniform);
        x.attempt(QStringLiteral("nobody@tolvex.in"), kLoginPassword);
        QCOMPARE(x.errorShown(), kUniform);
        QCOMPARE(x.hostedReads, 0);

        x.attempt(QStringLiteral("shop@tolvex.in"), kLoginPassword);
        QCOMPARE(x.errorShown(), kUniform);
        QCOMPARE(x.hostedReads, 1); // after its password matched
        QCOMPARE(x.screen()->failedAttempts(), 3);
        QVERIFY(!x.fx.identity().currentUser());
        QVERIFY(!x.fx.state().isLoggedIn);
        QCOMPARE(x.router->location(), QStringLiteral("/super-admin/login"));
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_login_refused"));

        // Typing in the password leaves the message; typing in the address clears it.
        x.find<AppTextField>("adminPasswordField")->lineEdit()->setText(QStringLiteral("x"));
        QCOMPARE(x.errorShown(), kUniform);
        x.find<AppTextField>("adminEmailField")->lineEdit()->setText(QStringLiteral("y@z"));
        QCOMPARE(x.errorShown(), QString());
    }

    // The fields and the button hold still as the refusal comes and goes (typing the address
    // again clears it) and as a press with an empty form shows the fields' messages, at a phone's
    // width and a desktop's.
    void theFieldsHoldStillAsMessagesComeAndGo_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1280;
        QTest::newRow("phone") << 390;
    }
    void theFieldsHoldStillAsMessagesComeAndGo()
    {
        QFETCH(int, width);
        AdminLoginFixture x(width);
        QLineEdit *email = x.find<AppTextField>("adminEmailField")->lineEdit();
        QLineEdit *password = x.find<AppTextField>("adminPasswordField")->lineEdit();
        const std::pair<const char *, std::function<void()>> acts[] = {
            {"the empty form pressed", [&] { x.find<AuthButton>("adminSignInButton")->click(); }},
            {"the refusal", [&] { x.attempt(QStringLiteral("deputy@tolvex.in"), QStringLiteral("wrong-password")); }},
            {"the address typed again", [&] {
                 email->setFocus();
                 QTest::keyClicks(email, QStringLiteral("x"));
             }},
            {"the refusal again", [&] {
                 password->setText(QStringLiteral("wrong-again"));
                 x.find<AuthButton>("adminSignInButton")->click();
                 QTRY_COMPARE(x.errorShown(), kUniform);
             }},
        };
        test::settleLayout();
        for (const auto &[what, act] : acts) {
            const QStringList moved = test::walk::controlsMoved(x.screen(), act);
            QVERIFY2(moved.isEmpty(), qPrintable(QLatin1String(what) + QStringLiteral(": ") + moved.join(QStringLiteral("; "))));
        }
    }

    // The console's password check signs in on a client of its own that lives in memory: a
    // refused attempt leaves the sign-in that the shop's program remembers as it was, byte for
    // byte (a check that wrote its own session and deleted it again would sign the shop out at
    // its next start).
    void refusalsLeaveTheShopsRememberedSession_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("the shop's own account") << QStringLiteral("shop@tolvex.in") << kLoginPassword;
        QTest::newRow("an operator's wrong password") << kLoginOwner << QStringLiteral("wrong-password");
    }
    void refusalsLeaveTheShopsRememberedSession()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        AdminLoginFixture x;
        const QString file = os::Folders::dataPath(QStringLiteral("identity_session.json"));
        const auto stored = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(f.readAll()) : std::nullopt;
        };
        {
            // The shop signed in at an earlier start of the program.
            identity::IdentityClient earlier(x.fx.scope().get<http::HttpClient>(), nullptr);
            async::runSync(earlier.signInWithEmailAndPassword(QStringLiteral("shop@tolvex.in"), kLoginPassword));
        }
        const std::optional<QByteArray> remembered = stored();
        QVERIFY(remembered);
        x.attempt(email, password);
        QCOMPARE(x.errorShown(), kUniform);
        QVERIFY(stored() == remembered);
    }

    void anOperatorOfTheHostedListOpensTheConsole()
    {
        AdminLoginFixture x;
        x.attempt(QStringLiteral("  Deputy@Tolvex.in "), kLoginPassword);
        QTRY_COMPARE(x.router->location(), QStringLiteral("/super-admin"));
        QCOMPARE(x.fx.identity().currentUser()->email, QStringLiteral("deputy@tolvex.in"));
        QVERIFY(x.fx.identity().isAdmin());
    }

    void aBuiltInOperatorOpensTheConsole()
    {
        AdminLoginFixture x;
        x.attempt(QStringLiteral("OWNER@tolvex.in"), kLoginPassword);
        QTRY_COMPARE(x.router->location(), QStringLiteral("/super-admin"));
        QVERIFY(x.fx.identity().isAdmin());
    }

    void fiveRefusalsLockTheForm()
    {
        AdminLoginFixture x;
        const ScopedFixedClock clock(Clock::now()); // after the accounts were made
        for (int i = 1; i <= 5; ++i) {
            x.attempt(QStringLiteral("nobody%1@tolvex.in").arg(i), kLoginPassword);
            QCOMPARE(x.errorShown(), kUniform);
        }
        Clock::setFixed(Clock::now().addSecs(1));
        // Locked: even an operator's right password is not sent.
        x.attempt(kLoginOwner, kLoginPassword);
        QCOMPARE(x.errorShown(), QStringLiteral("Too many failed attempts. Try again in 29s."));
        QVERIFY(!x.fx.identity().currentUser());
        QCOMPARE(x.hostedReads, 0);
        // The field rules come first.
        x.attempt(QString(), kLoginPassword);
        QCOMPARE(x.find<AppTextField>("adminEmailField")->errorText(), QStringLiteral("Please enter your email"));

        Clock::setFixed(Clock::now().addSecs(29));
        x.attempt(kLoginOwner, kLoginPassword);
        QTRY_COMPARE(x.router->location(), QStringLiteral("/super-admin"));
    }

    // "Back to User Login" while the address is being checked: the check ends without touching
    // the screen that is gone, and the user stays on the sign-in page, signed out.
    void leavingWhileTheCheckRuns_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << QStringLiteral("wrong-password");
        QTest::newRow("operator") << kLoginPassword;
    }
    void leavingWhileTheCheckRuns()
    {
        QFETCH(QString, password);
        AdminLoginFixture x;
        QPointer<SuperAdminLoginScreen> screen = x.screen();
        x.find<AppTextField>("adminEmailField")->lineEdit()->setText(kLoginOwner);
        x.find<AppTextField>("adminPasswordField")->lineEdit()->setText(password);
        x.find<AuthButton>("adminSignInButton")->click();
        QVERIFY(screen->isBusy());
        x.find<QAbstractButton>("adminBackToLogin")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!screen);
        QTRY_COMPARE_WITH_TIMEOUT(async::runningTasks(QStringLiteral("SuperAdminLogin")), 0, 10000);
        QCOMPARE(x.router->location(), QStringLiteral("/login"));
        QVERIFY(!x.fx.state().isLoggedIn);
    }
};

QTEST_MAIN(TestSuperAdminLoginScreen)
#include "tst_super_admin_login_screen.moc"
