// The program's session hooks: a loaded profile rebuilds the settings holders and starts the
// desktop toasts; sign-out stops them; account deletion also puts the theme back to its default.

#include "app_session_hooks.h"
#include "core/services/app_health_service.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/performance_service.h"
#include "features/auth/screens/desktop_login_bridge_screen.h"
#include "features/auth/services/desktop_sign_in_opener.h"
#include "features/notifications/services/windows_notification_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "models/theme_settings_model.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/prefs/prefs.h"

#include "features/auth/session_fixture.h"
#include "support/test_database.h"
#include "support/waits.h"

#include <QLabel>
#include <QPointer>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// A settled session whose hooks are the program's own, with the toast service started on a
// notifier that reaches no bus (toasts are skipped, the listener still runs).
struct HooksFixture {
    SessionFixture fx;

    HooksFixture()
    {
        installSessionHooks(fx.scope());
        async::runSync(OfflineStorageService::initialize());
        fx.scope().install(std::make_unique<notify::DesktopNotifier>(QString::fromLatin1(WindowsNotificationService::kAppName),
                                                                     QString::fromLatin1(WindowsNotificationService::kAppUserModelId),
                                                                     QStringLiteral("unix:path=/nonexistent/bus")));
        async::runSync(WindowsNotificationService::init());
    }

    void signIn()
    {
        const QString uid = fx.accounts().createAccount(kEmail, kPassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(kEmail, kPassword));
        async::runSync(fx.db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile({{"shopName", "Asha Stores"}})));
        async::runSync(fx.identity().signOut());
        if (!fx.settle())
            qFatal("session not settled");
        if (!fx.run(fx.session().signIn(kEmail, kPassword)) || !QTest::qWaitFor([&] { return fx.state().isLoggedIn; }, test::kWaitMs))
            qFatal("not signed in");
    }
};

} // namespace

class TestSessionHooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void profileLoadRebuildsSettingsAndStartsToasts()
    {
        HooksFixture f;
        QPointer<SettingsNotifier> settings = &settingsProvider(f.fx.scope()).notifier();
        QPointer<ThemeSettingsNotifier> theme = &themeSettingsProvider(f.fx.scope()).notifier();
        QVERIFY(!WindowsNotificationService::isListening());

        f.signIn();
        QTRY_VERIFY(WindowsNotificationService::isListening());
        QTRY_VERIFY(settings.isNull());
        QTRY_VERIFY(theme.isNull());

        settings = &settingsProvider(f.fx.scope()).notifier();
        f.fx.run(f.fx.session().signOut());
        QVERIFY(!WindowsNotificationService::isListening());
        QTRY_VERIFY(settings.isNull()); // signed out: read again for nobody
    }

    // A shop that signs in during a run is active from then on, not only one that was signed in
    // when the program started; so is one that signs in again later on the same day.
    void everySignInStampsTheShopsActivity()
    {
        const ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(10, 0)));
        HooksFixture f;
        f.signIn();
        const QString uid = f.fx.identity().currentUser()->uid;
        const auto lastActive = [&f, uid] {
            const auto profile = f.fx.serverRead(QStringLiteral("users/") + uid);
            return profile ? profile->value(QStringLiteral("activity")).toMap().value(QStringLiteral("lastActiveAt")) : docdb::Value();
        };
        QTRY_VERIFY(lastActive().isTimestamp());
        const docdb::Value first = lastActive();
        QCOMPARE(first.toTimestamp(), Clock::now());
        const auto signInAgain = [&f] {
            f.fx.run(f.fx.session().signOut());
            QVERIFY(f.fx.run(f.fx.session().signIn(kEmail, kPassword)));
            QTRY_VERIFY(f.fx.state().isLoggedIn);
            async::runSync(f.fx.db().waitForPendingWrites());
        };

        Clock::advance(std::chrono::hours(2));
        signInAgain();
        QTRY_COMPARE(lastActive().toTimestamp(), Clock::now());
        QVERIFY(lastActive() != first);

        Clock::advance(std::chrono::hours(24));
        signInAgain();
        QTRY_COMPARE(lastActive().toTimestamp(), Clock::now());
        QCOMPARE(async::runSync(f.fx.db().doc(QStringLiteral("users/") + uid).get()).get("shopName").toString(),
                 QStringLiteral("Asha Stores"));
    }

    // Crashes and errors logged while nobody is signed in wait in the preferences (the database
    // takes records only from a signed-in shop): logged as errors, or kept as the records of
    // crashes from before the database opened. The next sign-in sends them: the console's
    // health figures count them, and its crash-free figures do not count them against the shop
    // that only carried them up.
    void errorsLoggedSignedOutReachTheConsoleAtTheNextSignIn_data()
    {
        QTest::addColumn<QString>("kept"); // the preference list they wait in
        QTest::newRow("logged errors") << "pending_error_logs";
        QTest::newRow("crashes from before the database opened") << "pre_firebase_crash";
    }
    void errorsLoggedSignedOutReachTheConsoleAtTheNextSignIn()
    {
        QFETCH(QString, kept);
        const ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(10, 0)));
        HooksFixture f;
        QVERIFY(f.fx.settle());
        for (const char *message : {"Crash signal 11 (SIGSEGV)", "Crash signal 6 (SIGABRT)"}) {
            docdb::Map context{{"context", "crash"}};
            if (kept == QLatin1String("pre_firebase_crash"))
                async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError(message), QStringLiteral("#0 main")));
            else
                async::runSync(ErrorLoggingService::logError(LoggedError(message), std::move(context), ErrorSeverity::critical));
        }
        Prefs &prefs = *f.fx.scope().find<Prefs>();
        const auto pending = [&prefs, kept] { return prefs.getStringList(kept).value_or(QStringList()).size(); };
        QCOMPARE(pending(), 2);

        f.signIn();
        QTRY_COMPARE(pending(), 0);
        const QString uid = f.fx.identity().currentUser()->uid;
        // The shop's start record: the crash-free figures count the shops that started.
        async::runSync(f.fx.db().collection(QStringLiteral("app_health"))
                           .add({{"startupTimeMs", 900}, {"platform", "linux"}, {"appVersion", "1.0.0+1"},
                                 {"timestamp", Clock::now()}, {"isOnline", true}, {"userId", uid}}));
        test::signInForRules(f.fx.db(), QStringLiteral("owner"), {}, true);
        const docdb::Map health = async::runSync(AppHealthService::getHealthSummary());
        QCOMPARE(health.value(QStringLiteral("errorsLast24h")).toInt(), 2);
        const docdb::Map crashes = async::runSync(PerformanceService::getCrashFreeStats());
        QCOMPARE(crashes.value(QStringLiteral("totalUsers")).toInt(), 1);
        QCOMPARE(crashes.value(QStringLiteral("usersWithCrashes")).toInt(), 0);
        QCOMPARE(crashes.value(QStringLiteral("crashFreePercent")).toDouble(), 100.0);
        test::signOutForRules(f.fx.db());
    }

    void accountDeletionResetsTheThemeAndStopsToasts()
    {
        HooksFixture f;
        QPointer<ThemeSettingsNotifier> before = &themeSettingsProvider(f.fx.scope()).notifier();
        f.signIn();
        QTRY_VERIFY(WindowsNotificationService::isListening());
        QTRY_VERIFY(before.isNull()); // the holders rebuilt after the load
        test::waitForIdle(f.fx.db()); // and have read what they hold
        themeSettingsProvider(f.fx.scope()).notifier().setPrimaryColor(QStringLiteral("#FF0000"));
        QCOMPARE(themeSettingsProvider(f.fx.scope()).value().primaryColorHex(), QStringLiteral("#FF0000"));

        QVERIFY(f.fx.run(f.fx.session().deleteAccount()));
        QVERIFY(!WindowsNotificationService::isListening());
        QCOMPARE(themeSettingsProvider(f.fx.scope()).value().primaryColorHex(),
                 QString::fromLatin1(ThemeSettingsModel::kDefaultColorHex));
    }

    // Demo mode loads no profile: no toasts.
    // The embedded backend's desktop sign-in page opens as a window of this program, with the
    // link code it was given.
    void desktopSignInPageOpensInAWindowOfItsOwn()
    {
        HooksFixture f;
        QVERIFY(DesktopSignInOpener::open(QUrl(QStringLiteral("http://auth.tolvex.invalid/desktop-login?code=ABCD2345"))));
        DesktopLoginBridgeScreen *page = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *bridge = qobject_cast<DesktopLoginBridgeScreen *>(w))
                page = bridge;
        }
        QVERIFY(page);
        QVERIFY(page->isVisible());
        auto *chip = page->findChild<QLabel *>(QStringLiteral("linkCodeChip"));
        QVERIFY(chip);
        QCOMPARE(chip->text(), QStringLiteral("Code: ABCD2345"));
        page->close();
    }

    void demoModeStartsNoToasts()
    {
        HooksFixture f;
        QVERIFY(f.fx.settle());
        f.fx.run(f.fx.session().startDemoMode());
        test::waitForIdle(f.fx.db());
        QVERIFY(!WindowsNotificationService::isListening());
    }
};

QTEST_MAIN(TestSessionHooks)
#include "tst_session_hooks.moc"
