// A crash counts against the shop that crashed. The real program, started on a data folder where
// a shop's session is remembered, is ended by SIGSEGV while that shop is signed in; the next start
// (the program's own, with its session remembered, or with nobody signed in and another shop
// signing in first) sends the crash and the unclean end as that shop's records and as no other
// shop's. The operators' pages then count one user for each, and one crashed shop of the two
// that started: 50 % crash-free.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/docdb/server_rights.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/password_hasher.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/remote_config_state.h"
#include "features/auth/providers/auth_provider.h"
#include "features/super_admin/screens/errors_screen.h"
#include "features/super_admin/screens/performance_screen.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

const QString kCrashPassword = QStringLiteral("s3cret-pass");
const QString kCrashedShop = QStringLiteral("asha@shop.in");
const QString kOtherShop = QStringLiteral("ravi@shop.in");
const QString kSegfault = QStringLiteral("Crash signal 11 (SIGSEGV)");
const QString kUncleanEnd = QStringLiteral("Ungraceful shutdown detected (app was killed or crashed)");

// The preferences of the program running elsewhere, read as text so that the test never holds
// the file.
QJsonObject crashPreferences(const test::TestEnv &env)
{
    QFile file(env.dataDir() + QStringLiteral("/preferences.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The shops' accounts and profiles, made once in the data folder; the crashed shop's session is
// remembered there, as a till leaves it.
QHash<QString, QString> makeShops(const test::TestEnv &)
{
    QHash<QString, QString> uids;
    state::AppScope scope;
    StartupServices services = StartupServices::standard(scope);
    async::runSync(services.startHostedServices());
    auto &backend = *scope.find<backend::EmbeddedBackend>();
    auto &db = *scope.find<docdb::DocumentDatabase>();
    auto &identity = scope.get<identity::IdentityClient>();
    const QString hash = async::runSync(backend::passwords::hash(kCrashPassword, backend::passwords::Cost::minimum()));
    for (const QString &email : {kOtherShop, kCrashedShop}) {
        const auto account = backend.identity().accounts().create(email, hash, email.section(QLatin1Char('@'), 0, 0), true);
        if (!account)
            return {};
        uids[email] = account->uid;
        async::runSync(identity.signInWithEmailAndPassword(email, kCrashPassword));
        async::runSync(db.doc(QStringLiteral("users/") + account->uid)
                           .set({{"shopName", email.section(QLatin1Char('@'), 0, 0) + QStringLiteral(" Stores")},
                                 {"ownerName", "Owner"}, {"phone", "9876543210"}, {"email", email},
                                 {"isShopSetupComplete", true}, {"createdAt", Clock::now()}}));
    }
    async::runSync(db.waitForPendingWrites());
    backend::RemoteConfigService::uninstall();
    return uids;
}

// The program's own start on that data folder, in this process, with its real application.
struct NextStart {
    state::AppScope scope;
    AppWindow window;
    StartupServices services = StartupServices::standard(scope);
    std::unique_ptr<AppStartup> startup;

    NextStart()
    {
        RemoteConfigState::reset();
        services.background.clear();
        window.resize(1366, 800);
        window.show();
    }
    ~NextStart() { backend::RemoteConfigService::uninstall(); }

    docdb::DocumentDatabase &db() { return *scope.find<docdb::DocumentDatabase>(); }
    FirebaseAuthNotifier &session() { return scope.get<FirebaseAuthNotifier>(); }
    AppRouter &router() { return qobject_cast<TolvexApp *>(window.content())->router(); }

    bool start()
    {
        startup = std::make_unique<AppStartup>(scope, window, services);
        QSignalSpy done(startup.get(), &AppStartup::finished);
        startup->start();
        return (!done.isEmpty() || done.wait(test::kWaitMs)) && qobject_cast<TolvexApp *>(window.content());
    }

    bool signedInAs(const QString &email)
    {
        const AuthState &state = session().state();
        return state.isLoggedIn && !state.isLoading && state.user && state.user->email() == email
               && router().location() != QStringLiteral("/login") && router().location() != QStringLiteral("/loading");
    }

    // Signs in through the sign-in screen, as the shopkeeper does.
    bool signIn(const QString &email)
    {
        const auto field = [this](const char *name) {
            QWidget *page = router().currentPage();
            return page ? page->findChild<AppTextField *>(QLatin1String(name)) : nullptr;
        };
        if (!QTest::qWaitFor([&] { return router().location() == QStringLiteral("/login") && field("emailField"); }, test::kWaitMs))
            return false;
        field("emailField")->lineEdit()->setText(email);
        field("passwordField")->lineEdit()->setText(kCrashPassword);
        auto *button = router().currentPage()->findChild<QAbstractButton *>(QStringLiteral("signInButton"));
        if (!button)
            return false;
        button->click();
        return QTest::qWaitFor([this, email] { return signedInAs(email); }, test::kWaitMs);
    }

    void signOut()
    {
        async::runSync(session().signOut());
        [&] { QTRY_COMPARE(router().location(), QStringLiteral("/login")); }();
    }

    // The user ids of a collection's records, as the server holds them.
    QStringList usersOf(const QString &collection, const QString &message = {})
    {
        const backend::docdb::ServerRightsScope server;
        QStringList users;
        const docdb::QuerySnapshot records = async::runSync(db().collection(collection).get());
        for (const auto &doc : records.docs()) {
            if (message.isEmpty() || doc.data().value(QStringLiteral("message")) == Value(message))
                users << doc.data().value(QStringLiteral("userId")).toString();
        }
        users.sort();
        return users;
    }
};

// What an operator's page shows of the fault with this message: its users ("" for none shown).
QString affectedUsersShown(QWidget *errorsPage, const QString &message)
{
    for (QWidget *card : errorsPage->findChildren<QWidget *>(QStringLiteral("errorGroupCard"))) {
        auto *text = card->findChild<QLabel *>(QStringLiteral("errorMessage"));
        if (!text || text->text() != message)
            continue;
        auto *users = card->findChild<QLabel *>(QStringLiteral("affectedUsers"));
        return users ? users->text() : QString();
    }
    return QStringLiteral("(no card)");
}

QString crashFreeShown(QWidget *performancePage)
{
    auto *card = performancePage->findChild<QWidget *>(QStringLiteral("crashFreeCard"));
    auto *value = card ? card->findChild<QLabel *>(QStringLiteral("cardValue")) : nullptr;
    return value ? value->text() : QString();
}

} // namespace

class TestCrashReports : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aCrashCountsAgainstTheShopThatCrashed_data()
    {
        QTest::addColumn<bool>("sessionRemembered"); // the next start restores the crashed shop's session
        QTest::newRow("the next start restores the shop's session") << true;
        QTest::newRow("the next start is signed out, another shop signs in first") << false;
    }
    void aCrashCountsAgainstTheShopThatCrashed()
    {
        QFETCH(bool, sessionRemembered);
        test::TestEnv env;
        const QHash<QString, QString> uids = makeShops(env);
        QCOMPARE(uids.size(), 2);
        const QString crashed = uids.value(kCrashedShop);
        const QString other = uids.value(kOtherShop);

        // The till runs signed in as the crashed shop, and crashes.
        const QString binary = qEnvironmentVariable("TOLVEX_BINARY");
        QVERIFY2(QFile::exists(binary), "TOLVEX_BINARY must name the built program");
        QProcess till;
        till.setProcessChannelMode(QProcess::ForwardedChannels);
        till.start(binary, {});
        QVERIFY(till.waitForStarted(10000));
        // Up, and told who is signed in (what a crash now names).
        QVERIFY(QTest::qWaitFor([&] {
            const QJsonObject prefs = crashPreferences(env);
            return (prefs.value(QStringLiteral("app_clean_exit")) == QJsonValue(false)
                    && prefs.value(QStringLiteral("app_clean_exit_user")).toString().contains(crashed))
                   || till.state() != QProcess::Running;
        }, 3 * test::kWaitMs));
        QCOMPARE(till.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(till.processId()), SIGSEGV);
        QVERIFY(till.waitForFinished(test::kWaitMs));
        QCOMPARE(till.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFile::exists(env.dataDir() + QStringLiteral("/crash.marker")));

        if (!sessionRemembered)
            QVERIFY(QFile::remove(env.dataDir() + QStringLiteral("/identity_session.json")));
        NextStart next;
        QVERIFY(next.start());
        if (sessionRemembered) {
            QTRY_VERIFY(next.signedInAs(kCrashedShop));
            QTRY_COMPARE(next.usersOf(QStringLiteral("error_logs"), kSegfault), QStringList{crashed});
            next.signOut();
            QVERIFY(next.signIn(kOtherShop));
        } else {
            QVERIFY(next.signIn(kOtherShop));
            QTRY_COMPARE(next.usersOf(QStringLiteral("app_health")), QStringList{other});
            async::runSync(next.db().waitForPendingWrites());
            // Never the other shop's record: the crash waits for its own shop.
            QCOMPARE(next.usersOf(QStringLiteral("error_logs"), kSegfault), QStringList{});
            QCOMPARE(next.usersOf(QStringLiteral("error_logs"), kUncleanEnd), QStringList{});
            next.signOut();
            QVERIFY(next.signIn(kCrashedShop));
        }
        QTRY_COMPARE(next.usersOf(QStringLiteral("error_logs"), kSegfault), QStringList{crashed});
        QTRY_COMPARE(next.usersOf(QStringLiteral("error_logs"), kUncleanEnd), QStringList{crashed});
        QStringList bothShops{crashed, other};
        bothShops.sort();
        QTRY_COMPARE(next.usersOf(QStringLiteral("app_health")), bothShops);
        next.signOut();

        // An operator reads the figures.
        test::signInForRules(next.db(), QStringLiteral("owner"), QStringLiteral("owner@tolvex.in"), true);
        ErrorsScreen errors(next.scope, next.router());
        errors.resize(1280, 900);
        errors.show();
        QTRY_COMPARE(affectedUsersShown(&errors, kSegfault), QStringLiteral("1"));
        QCOMPARE(affectedUsersShown(&errors, kUncleanEnd), QStringLiteral("1"));
        PerformanceScreen performance(next.scope, next.router());
        performance.resize(1280, 900);
        performance.show();
        QTRY_COMPARE(crashFreeShown(&performance), QStringLiteral("50.0%"));
        test::signOutForRules(next.db());
    }
};

QTEST_MAIN(TestCrashReports)
#include "tst_crash_reports.moc"
