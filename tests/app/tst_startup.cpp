// The program's start: the window and its splash, guarded steps and uncaught errors, the remote
// configuration's gates and texts, the error mode and its retry, and what runs after the start.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/app_version.h"
#include "core/config/merchant_upi.h"
#include "core/config/remote_config_state.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/error_handler.h"
#include "core/widgets/force_update_screen.h"
#include "core/widgets/maintenance_screen.h"
#include "core/widgets/splash_screen.h"
#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "features/auth/providers/auth_provider.h"
#include "features/products/providers/products_provider.h"
#include "router/app_router.h"

#include "support/held_refresh.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"
#include "app/startup_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <stdexcept>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace tolvex;
using docdb::Map;
using docdb::Value;
using namespace tolvex::test::startup;

namespace {

// The 1 ms wait makes the exception leave a coroutine that has already been suspended and resumed,
// not the call that created it. The message is taken by value, so the coroutine keeps its own copy
// across that wait.
QCoro::Task<> fails(QString message)
{
    co_await async::delay(1ms);
    throw std::runtime_error(message.toStdString());
}

// Finishes without suspending. It takes no arguments, so its address can stand in directly for a
// start step.
QCoro::Task<> nothingToDo() { co_return; }

// Every message logged while it lives, passed on to the test's own handler as well.
class LoggedMessages {
public:
    // The handler being replaced is kept in a static, so two instances must not live at once: the
    // second would store record() as its own predecessor, and the next message would recurse
    // without end.
    LoggedMessages() { s_previous = qInstallMessageHandler(&LoggedMessages::record); }
    ~LoggedMessages() { qInstallMessageHandler(s_previous); }
    // Matches a plain, case-sensitive part of the text. The result is an empty list when nothing
    // fits, which is what a test for the absence of a message compares with.
    static QStringList matching(const QString &part) { return s_messages.filter(part); }

private:
    // Static because Qt takes a bare function pointer as message handler, with no object to go
    // with it; the state it uses has to be static for the same reason.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_messages << message;
        // Passing the message on is needed for QTest::ignoreMessage: Qt Test ticks off expected
        // messages in its own handler, and one that never arrives there fails the test.
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    // Not emptied when an instance goes, so a later instance in the same process would still match
    // the texts of an earlier one.
    static inline QStringList s_messages;
};

// The name is added after the wait, so an entry in the list means the step ran to its end, not
// merely that it began. With 2 ms against the 1 ms of fails(), siblings started together with a
// failing step are still suspended when it throws. The list must outlive the task.
QCoro::Task<> succeeds(QStringList *ran, QString name)
{
    co_await async::delay(2ms);
    ran->append(name);
}

} // namespace

// Each test works in a throw-away data folder, and most drive an AppStartup through
// StartupFixture, replacing single steps of its services before the run. Results are read from the
// window's content, from process-wide values such as RemoteConfigState and MerchantUpi, and from
// what was stored. Steps must therefore be replaced, and the remote configuration written, before
// the run that is to see them.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The window opens no larger than the screen's available area and at the size of the last run.
    void windowFitsTheScreenAndRemembersItsSize()
    {
        // The two sides are limited separately: 1366 is wider than 1280, so the width stays at
        // 1280, while the height shrinks from 800 to the 728 that are free. On 1920 x 1040 both
        // sides fit and the full 1280 x 800 is used.
        QCOMPARE(AppWindow::defaultSize(QRect(0, 0, 1366, 728)), QSize(1280, 728)); // a 1366 x 768 laptop with a panel
        QCOMPARE(AppWindow::defaultSize(QRect(0, 0, 1920, 1040)), QSize(1280, 800));
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("window_geometry"));
        {
            // The inner block destroys the first window before the second is made, so the size can
            // reach the second through the file alone.
            AppWindow window;
            window.restoreGeometryFrom(file);
            const QRect available = window.screen()->availableGeometry();
            // No file exists yet at this point, so restoring has to fall back to the default size
            // for the screen the window is on.
            QCOMPARE(window.size(), AppWindow::defaultSize(available));
            window.show();
            window.resize(700, 560);
            // A shown window may take its new size only after the window system has answered.
            // Closing before that could save the old size.
            QTRY_COMPARE(window.size(), QSize(700, 560));
            QVERIFY(window.close());
        }
        QVERIFY(QFile::exists(file));
        AppWindow again;
        again.restoreGeometryFrom(file);
        QCOMPARE(again.size(), QSize(700, 560));
    }

    void showsTheSplashFirst()
    {
        StartupFixture f;
        f.startup = std::make_unique<AppStartup>(f.scope, f.window, f.services);
        // The spy has to exist before start(), and its wait() further down counts just the signals
        // that arrive while it waits. The start must therefore finish from the event loop, not
        // inside start() itself.
        QSignalSpy done(f.startup.get(), &AppStartup::finished);
        f.startup->start();
        // Checked without going back to the event loop, so start() itself has to put the splash
        // into the window.
        auto *splash = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY(splash);
        QCOMPARE(splash->shownText(), QStringLiteral("Starting..."));
        QVERIFY(done.wait(test::kWaitMs));
        QCOMPARE(f.window.content()->objectName(), QStringLiteral("application"));
        QVERIFY(AppStartup::servicesReady());
        QVERIFY(ErrorHandler::isInitialized());
        QCOMPARE(AppVersion::text(), QStringLiteral("1.2.0"));
        QCOMPARE(RemoteConfigState::currentVersion(), QStringLiteral("1.2.0"));
    }

    void failingGuardedStepIsLoggedAndTheStartGoesOn()
    {
        StartupFixture f;
        // One step of the second group throws and its siblings become recorders. The name is
        // copied into the lambda because the loop's reference does not outlast its turn.
        for (auto &step : f.services.group2) {
            if (step.name == QLatin1String("Connectivity"))
                step.run = [] { return fails(QStringLiteral("no network backend")); };
            else
                step.run = [&f, name = step.name] { return succeeds(&f.ran, name); };
        }
        f.services.group1[0].run = [] { return fails(QStringLiteral("first group failure")); };
        QTest::ignoreMessage(QtDebugMsg, "⚠️ AppCheck init failed (non-fatal): first group failure");
        QTest::ignoreMessage(QtDebugMsg, "⚠️ Connectivity init failed (non-fatal): no network backend");
        // Installed after the expected messages are registered and before the run, so it records
        // what the run logs and still hands it to Qt Test.
        const LoggedMessages messages;
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(f.ran.size(), 7); // the siblings all ran
        QVERIFY(AppStartup::servicesReady());

        std::vector<docdb::Map> logs;
        QVERIFY(f.errorLogs(logs, 2));
        // Both were logged before anyone signed in: nothing the rules refuse was read for them.
        QCOMPARE(LoggedMessages::matching(QStringLiteral("permission-denied")), QStringList());
        QStringList contexts;
        for (const Map &entry : logs) {
            QCOMPARE(entry.value(QStringLiteral("severity")), Value("warning"));
            contexts << entry.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("context")).toString();
        }
        // Sorted so that the comparison does not depend on the order in which the two entries were
        // stored or read.
        contexts.sort();
        QCOMPARE(contexts, (QStringList{"AppCheck init", "Connectivity init"}));
    }

    void uncaughtErrorsBeforeAndAfterTheServicesAreReady()
    {
        StartupFixture f;
        // Reports the error from inside a first-group step, while the services are not yet ready.
        // Such an error is held back and stored later as "critical"; the one reported after the
        // run below is stored as "error".
        f.services.group1[0].run = []() -> QCoro::Task<> {
            AppStartup::handleUncaught(std::make_exception_ptr(std::runtime_error("early boom")), QString());
            co_return;
        };
        QTest::ignoreMessage(QtDebugMsg, "🔥 Uncaught: early boom");
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        std::vector<docdb::Map> logs;
        QVERIFY(f.errorLogs(logs, 1));
        QCOMPARE(logs.size(), std::size_t(1));
        QCOMPARE(logs.front().value(QStringLiteral("severity")), Value("critical")); // uploaded from the early list
        QCOMPARE(logs.front().value(QStringLiteral("message")), Value("early boom"));

        QTest::ignoreMessage(QtDebugMsg, "🔥 Uncaught: later boom");
        AppStartup::handleUncaught(std::make_exception_ptr(std::logic_error("later boom")), QStringLiteral("#0 here"));
        QVERIFY(f.errorLogs(logs, 2));
        QCOMPARE(logs.size(), std::size_t(2));
        // The two entries may come back in either order, so the later one is picked by its
        // message.
        const Map later = logs.front().value(QStringLiteral("message")) == Value("later boom") ? logs.front() : logs.back();
        QCOMPARE(later.value(QStringLiteral("severity")), Value("error"));
        QCOMPARE(later.value(QStringLiteral("errorType")), Value("State error"));
    }

    void closingTheWindowMarksACleanExit()
    {
        StartupFixture f;
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        Prefs *prefs = f.scope.find<Prefs>();
        // Waiting for the false written by the start shows that the true read below comes from the
        // close, and that no late mark of the start can overwrite it.
        QTRY_COMPARE(prefs->getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(false));
        f.window.show();
        f.window.close();
        // Compared at once, without polling: the clean mark must be in the preferences by the time
        // close() returns.
        QCOMPARE(prefs->getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(true));
    }

    void groupStepsRunSideBySide()
    {
        StartupFixture f;
        QStringList events;
        // This lambda is itself a coroutine and reaches events through its closure, so the closure
        // must outlive the suspended tasks. Being a local of the test, it lives past the run.
        auto step = [&events](QString name) -> QCoro::Task<> {
            events << "start " + name;
            co_await async::delay(5ms);
            events << "end " + name;
        };
        f.services.group2 = {{QStringLiteral("A"), [&] { return step(QStringLiteral("A")); }},
                             {QStringLiteral("B"), [&] { return step(QStringLiteral("B")); }}};
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        // Run one after the other, the steps would give "start A", "end A" first. The order of the
        // two ends is left open, as both wait equally long.
        QCOMPARE(events.mid(0, 2), (QStringList{"start A", "start B"}));
    }

    void remoteConfigurationGates_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("outcome");
        using O = AppStartup::Outcome;
        // An empty value means that no file is written at all, not that an empty one is.
        QTest::newRow("no file") << QByteArray() << int(O::Application);
        QTest::newRow("maintenance") << QByteArray("{\"maintenance_mode\": true}") << int(O::Maintenance);
        QTest::newRow("below minimum") << QByteArray("{\"min_app_version\": \"1.3.0\"}") << int(O::ForceUpdate);
        QTest::newRow("fourth piece ignored") << QByteArray("{\"min_app_version\": \"1.2.0.9\"}") << int(O::Application);
        QTest::newRow("equal to minimum") << QByteArray("{\"min_app_version\": \"1.2\"}") << int(O::Application);
        QTest::newRow("minimum not a number") << QByteArray("{\"min_app_version\": \"1.3-beta\"}") << int(O::Application);
        // Both gates would close here, and maintenance wins. The row also shows that the text
        // "true" counts like the boolean.
        QTest::newRow("maintenance comes first")
            << QByteArray("{\"maintenance_mode\": \"true\", \"min_app_version\": \"9.0.0\"}") << int(O::Maintenance);
        QTest::newRow("malformed file") << QByteArray("{\"maintenance_mode\": tr") << int(O::Application);
    }
    void remoteConfigurationGates()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, outcome);
        StartupFixture f;
        if (!config.isEmpty())
            f.writeRemoteConfig(config);
        // Registered for this row alone, since an expected message that does not come fails the
        // test. The text has to stay equal to the row's name in the data function.
        if (QByteArray(QTest::currentDataTag()) == "malformed file")
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("remote_config.json: line 1")));
        QCOMPARE(int(f.run()), outcome);
        if (outcome == int(AppStartup::Outcome::Maintenance))
            QVERIFY(qobject_cast<MaintenanceScreen *>(f.window.content()));
        if (outcome == int(AppStartup::Outcome::ForceUpdate)) {
            auto *screen = qobject_cast<ForceUpdateScreen *>(f.window.content());
            QVERIFY(screen);
            // The text is tied to the one row that ends in a forced update, with its minimum of
            // 1.3.0; another such row with a different minimum would need its own expectation.
            QVERIFY(screen->findChild<QLabel *>(QStringLiteral("forceUpdateMessage"))->text().contains(QStringLiteral("(1.3.0)")));
        }
        if (outcome != int(AppStartup::Outcome::Application))
            screenshots(f.window, QStringLiteral("startup-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    void remoteTextsAreKept()
    {
        StartupFixture f;
        // The version 1.10.0 is chosen because it is newer than 1.2.0 by number (10 against 2) but
        // would sort before it as text, so the hasNewerVersion() check below fails for a plain
        // text comparison.
        f.writeRemoteConfig("{\"merchant_upi_id\": \"shop@upi\", \"latest_version\": \"1.10.0\", \"announcement\": \"Diwali offer\"}");
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(MerchantUpi::id(), QStringLiteral("shop@upi"));
        QCOMPARE(RemoteConfigState::latestVersion(), QStringLiteral("1.10.0"));
        QCOMPARE(RemoteConfigState::announcement(), QStringLiteral("Diwali offer"));
        QVERIFY(RemoteConfigState::hasNewerVersion());
    }

    void fetchFailureKeepsEarlierValuesAndPassesTheGates()
    {
        StartupFixture f;
        f.writeRemoteConfig("{\"merchant_upi_id\": \"shop@upi\"}");
        QCOMPARE(f.run(), AppStartup::Outcome::Application);

        // An hour later the service is unreachable and says maintenance: the run goes on.
        f.writeRemoteConfig("{\"merchant_upi_id\": \"\", \"maintenance_mode\": true}");
        // Takes the service away, and the replaced hosted-services step keeps the second start
        // from bringing it back. The maintenance flag in the file thus cannot be fetched.
        backend::RemoteConfigService::uninstall();
        f.services.startHostedServices = &nothingToDo;
        f.startup = std::make_unique<AppStartup>(f.scope, f.window, f.services);
        // One second more than an hour, to be past the fetch interval. Within it the start could
        // go by the values it already has, and the expected failure message would not come.
        Clock::advance(3601s);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^⚠️ Remote Config initialization failed: ")));
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(MerchantUpi::id(), QStringLiteral("shop@upi"));
    }

    // The program (or a test) closing while the remote configuration is read on a worker: the
    // start, its window and its scope are gone when the answer comes, and it touches none of them.
    void startGoneBeforeTheRemoteConfigurationIsRead()
    {
        test::TestEnv env; // the data folder outlives the start
        // Shared between the test and the observer, because the worker may still be using the
        // semaphores when the test function returns. The first says that the read has been
        // reached, the second holds it there.
        const auto reading = std::make_shared<QSemaphore>();
        const auto release = std::make_shared<QSemaphore>();
        backend::RemoteConfigService::setReadObserverForTesting([reading, release] {
            reading->release();
            release->acquire();
        });
        // Frees the worker even if a check returns early, and removes the observer for the tests
        // that follow. After a normal run the extra permit is simply left over. Declared before
        // the fixture, it runs after the fixture has gone.
        const auto forget = qScopeGuard([release] {
            release->release();
            backend::RemoteConfigService::setReadObserverForTesting({});
        });
        // The number is taken beforehand so that the check at the end waits for this start's task
        // to go, whatever else is counted under the same name.
        const int startsBefore = async::runningTasks(QStringLiteral("Start-up"));
        auto f = std::make_unique<StartupFixture>(&env);
        f->writeRemoteConfig("{\"maintenance_mode\": true, \"announcement\": \"Closed today\"}");
        f->startup = std::make_unique<AppStartup>(f->scope, f->window, f->services);
        QSignalSpy done(f->startup.get(), &AppStartup::finished);
        f->startup->start();
        // A permit here means the worker is inside the read and about to block or blocked, so the
        // fixture is destroyed in the middle of the read and not before it.
        QTRY_VERIFY(reading->available() > 0);
        QVERIFY(done.isEmpty());
        f.reset(); // start, window and scope go while the file is still being read
        release->release();
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Start-up")), startsBefore);
        // The file held "Closed today"; an empty announcement shows that the late answer was
        // dropped.
        QCOMPARE(RemoteConfigState::announcement(), QString());
    }

    void emptyRemoteUpiLeavesTheKnownOne()
    {
        StartupFixture f;
        MerchantUpi::set(QStringLiteral("own@upi"));
        f.writeRemoteConfig("{\"merchant_upi_id\": \"\"}");
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(MerchantUpi::id(), QStringLiteral("own@upi"));
    }

    void maintenanceTryAgainChecksAgain()
    {
        StartupFixture f;
        f.writeRemoteConfig("{\"maintenance_mode\": true}");
        QCOMPARE(f.run(), AppStartup::Outcome::Maintenance);
        QString splash;
        // Neither the file nor the clock has changed, so the retry has to end in maintenance
        // again. The second argument receives the text of the splash shown meanwhile.
        QCOMPARE(f.press("maintenanceRetry", &splash), AppStartup::Outcome::Maintenance);
        QCOMPARE(splash, QStringLiteral("Checking..."));

        f.writeRemoteConfig("{\"maintenance_mode\": false}");
        Clock::advance(3600s); // the fetch interval has passed
        QCOMPARE(f.press("maintenanceRetry"), AppStartup::Outcome::Application);
    }

    void failureShowsTheErrorModeAndRetryStartsOver()
    {
        StartupFixture f;
        bool broken = true;
        // Reads the flag through its reference at the moment of the call, so clearing it later
        // lets the retry succeed without replacing the step.
        f.services.startHostedServices = [&broken]() -> QCoro::Task<> {
            if (broken)
                return fails(QStringLiteral("database is locked\nwhile opening tolvex.db"));
            return nothingToDo();
        };
        QTest::ignoreMessage(QtDebugMsg, "❌ App initialization failed: database is locked\nwhile opening tolvex.db");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ Stack: ")));
        QCOMPARE(f.run(), AppStartup::Outcome::Error);
        auto *splash = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY(splash && splash->isError());
        // The log line above carries both lines of the error, the page just the part before the
        // line break.
        QCOMPARE(splash->shownText(), QStringLiteral("Failed to start app: database is locked"));
        screenshots(f.window, QStringLiteral("startup-error"));

        broken = false;
        QString shown;
        QCOMPARE(f.press("splashRetry", &shown), AppStartup::Outcome::Application);
        QCOMPARE(shown, QStringLiteral("Retrying..."));
    }

    // A start that fails on the database or the network says so in a plain sentence; its code
    // and the file's path go to the log (and the error report), never to the page.
    void aFailedStartIsSaidPlainly_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the shop's file") << 0 << QStringLiteral("Failed to start app: The shop's data file could not be used. The details are in Tolvex's log.");
        QTest::newRow("the online service") << 1 << QStringLiteral("Failed to start app: The online service could not be reached. Check the internet connection and try again.");
    }

    void aFailedStartIsSaidPlainly()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        StartupFixture f;
        const QString file = f.env.path(QStringLiteral("documents.sqlite"));
        f.services.startHostedServices = [kind, file]() -> QCoro::Task<> {
            co_await async::delay(1ms);
            if (kind == 0)
                throw docdb::DocDbError(docdb::DocDbError::Code::Unavailable, QStringLiteral("The database file ") + file + QStringLiteral(" cannot be used: disk I/O error"));
            throw http::HttpError(http::HttpError::Kind::Network, QStringLiteral("Host identity.example.in not found"));
        };
        // The path is escaped because it goes into a regular expression, where characters such as
        // the dot in documents.sqlite have a meaning of their own.
        const QString detail = kind == 0 ? QRegularExpression::escape(file) : QStringLiteral("identity.example.in");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("App initialization failed: .*") + detail));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ Stack: ")));
        QCOMPARE(f.run(), AppStartup::Outcome::Error);
        auto *splash = qobject_cast<SplashScreen *>(f.window.content());
        QVERIFY(splash && splash->isError());
        // An exact comparison, so the path or host name required in the log line above cannot
        // appear on the page.
        QCOMPARE(splash->shownText(), shown);
    }

    void backgroundWorkStartsAfterTheApplicationInOrder()
    {
        StartupFixture f;
        QStringList order;
        f.services.background = {
            {QStringLiteral("one"), [&] {
                 order << QStringLiteral("one");
                 // The second step notes what the window shows when it is called; "application"
                 // proves that the page is already in place. Its failure must not change the
                 // outcome of the run.
                 return nothingToDo();
             }},
            {QStringLiteral("two"), [&] { order << f.window.content()->objectName(); return fails(QStringLiteral("ignored")); }},
        };
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QCOMPARE(order, (QStringList{"one", "application"}));
    }

    // Whatever the umask, the data folder is the owner's alone, and so are the database (with
    // its journal files) and the preferences.
    void dataFolderAndItsFilesAreTheOwnersAlone()
    {
        // Under this umask a new file would normally get 0644 and a new folder 0755, so the
        // stricter modes found below must come from the program. The umask belongs to the whole
        // process, hence the guard that restores it on an early return too.
        const mode_t previous = ::umask(022);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        StartupFixture f;
        QVERIFY(QDir().mkpath(f.env.dataDir()));
        // Opens up the existing folder on purpose: ensureDataDir() has to tighten a folder it
        // finds, not just create new ones with the right mode.
        QVERIFY(::chmod(QFile::encodeName(f.env.dataDir()).constData(), 0755) == 0);
        os::Folders::ensureDataDir();
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QVERIFY(OfflineStorageService::prefs()->setBool(QStringLiteral("probe"), true));
        const QDir data(f.env.dataDir());
        auto modeOf = [](const QString &path) {
            // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. A path
            // that cannot be examined gives -1, which no real mode equals.
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        QCOMPARE(modeOf(data.path()), 0700);
        for (const char *name : {"documents.sqlite", "documents.sqlite-wal", "preferences.json"})
            QVERIFY2(modeOf(data.filePath(QString::fromLatin1(name))) == 0600, name);
        const int shm = modeOf(data.filePath(QStringLiteral("documents.sqlite-shm"))); // none in exclusive locking
        QVERIFY(shm == 0600 || shm == -1);
    }

    // A remembered session reaches no data until its refresh confirms it; the start's work for
    // the shop (the clean-up and the activity update) waits for that instead of being refused.
    void workForARememberedShopWaitsUntilItsSessionIsConfirmed()
    {
        StartupFixture f;
        // Run by hand ahead of the start, because the account, the profile and the old bill need
        // the database and the backend in the scope first.
        async::runSync(f.services.startHostedServices());
        auto &db = *f.scope.find<docdb::DocumentDatabase>();
        auto &backend = *f.scope.find<backend::EmbeddedBackend>();
        const auto account = backend.identity().accounts().create(QStringLiteral("asha@shop.in"), QString(), QStringLiteral("Asha"), true);
        QVERIFY(account);
        const QString token = backend.identity().createCustomToken(account->uid, std::chrono::hours(1));
        const QString uid = async::runSync(f.scope.get<identity::IdentityClient>().signInWithCustomToken(token)).uid;
        const QString profilePath = QStringLiteral("users/") + uid;
        async::runSync(db.doc(profilePath).set(test::registeredProfile({{"shopName", "Asha Stores"}})));
        // 200 days back, old enough for the clean-up step to delete the bill once it is allowed
        // to.
        const Timestamp longAgo = Clock::now().addSecs(-200 * 24 * 3600);
        async::runSync(db.doc(profilePath + QStringLiteral("/bills/old")).set({{"createdAt", Value(longAgo)}, {"total", 120}}));

        // The program starts again with the session remembered; its refresh waits.
        test::HeldRefresh refresh(backend.identity());
        // A new client on the same stored data stands for the restarted program. The refresh hold
        // is set up first so that this client's refresh is caught by it.
        auto &client = f.scope.install(std::make_unique<identity::IdentityClient>(f.scope.get<http::HttpClient>(), &db));
        QCOMPARE(client.currentUser()->uid, uid);
        for (const StartupStep &step : StartupServices::standard(f.scope).background) {
            if (step.name == QLatin1String("Auto-cleanup") || step.name == QLatin1String("trackActivity"))
                f.services.background.push_back(step);
        }
        // Guards the selection by name: if either step were renamed, the test would otherwise pass
        // over it without running it.
        QCOMPARE(f.services.background.size(), std::size_t(2));
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        QTRY_VERIFY(refresh.waiting() > 0); // the client waits for its refresh
        test::waitForIdle(db); // and the background steps have done what they do meanwhile
        // With the refresh still held, the database has no user although the client already names
        // one, so the steps have nobody to act for yet.
        QVERIFY(!client.isSettled());
        QVERIFY(db.authContext().uid.isEmpty());

        refresh.release();
        QTRY_VERIFY(client.isSettled());
        QCOMPARE(db.authContext().uid, uid);
        QTRY_VERIFY(async::runSync(db.doc(profilePath).get()).data().value(QStringLiteral("activity")).isMap());
        QTRY_VERIFY(!async::runSync(db.doc(profilePath + QStringLiteral("/bills/old")).get()).exists());
        // The shop's name must survive, which shows that the activity stamp is added to the
        // profile and does not replace it.
        QCOMPARE(async::runSync(db.doc(profilePath).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));
    }

    // The database's first write waits for the whole file's check, which a large shop's file
    // makes long. The start's own records for the shop (the start-up record, the activity stamp)
    // wait until the remembered shop's profile has loaded and the reads it starts are asked, so
    // neither the profile nor those reads wait for the check; the records follow, once each.
    void aRememberedShopLoadsWithoutWaitingForItsStartRecords()
    {
        StartupFixture f;
        QString uid;
        {
            // The block ends this scope, and with it the earlier run's services, before the
            // fixture starts its own on the same files.
            state::AppScope earlier; // an earlier run on the same data folder, signed in
            async::runSync(StartupServices::standard(earlier).startHostedServices());
            auto &db = *earlier.find<docdb::DocumentDatabase>();
            auto &backend = *earlier.find<backend::EmbeddedBackend>();
            const auto account = backend.identity().accounts().create(QStringLiteral("asha@shop.in"), QString(),
                                                                      QStringLiteral("Asha"), true);
            QVERIFY(account);
            const QString token = backend.identity().createCustomToken(account->uid, std::chrono::hours(1));
            uid = async::runSync(earlier.get<identity::IdentityClient>().signInWithCustomToken(token)).uid;
            async::runSync(db.doc(QStringLiteral("users/") + uid).set(test::registeredProfile({{"shopName", "Asha Stores"}, {"isShopSetupComplete", true}})));
            async::runSync(db.doc(QStringLiteral("users/%1/products/p1").arg(uid)).set({{"name", "Tea"}}));
            // Everything written must have reached the store before the scope goes, as the second
            // run finds the shop by reading it from there.
            async::runSync(db.waitForPendingWrites());
        }

        QSemaphore checkHeld;
        // The semaphore starts without a permit, so a file check that reaches the observer blocks
        // until checkHeld is released. The guard below does that on an early return, before the
        // fixture declared above is torn down.
        docdb::DocumentDatabase::setFileCheckObserverForTesting([&checkHeld] { checkHeld.acquire(); });
        const auto letCheckEnd = qScopeGuard([&checkHeld] { checkHeld.release(); });
        f.services = StartupServices::standard(f.scope); // the program itself, its session included
        // Keeps the activity stamp as the one background step, so no other background work adds
        // writes or reads of its own.
        f.services.background.erase(std::remove_if(f.services.background.begin(), f.services.background.end(),
                                                   [](const StartupStep &step) { return step.name != QLatin1String("trackActivity"); }),
                                    f.services.background.end());
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        // Removes the hook for later checks; one already waiting in acquire() stays blocked until
        // the release further down.
        docdb::DocumentDatabase::setFileCheckObserverForTesting({});
        auto &session = f.scope.get<FirebaseAuthNotifier>();
        auto &db = *f.scope.find<docdb::DocumentDatabase>();

        // The check is held: the profile loads, and the catalogue that the loaded shop listens
        // to comes in.
        QTRY_VERIFY(!session.state().isLoading && session.state().isLoggedIn);
        QVERIFY(session.state().user);
        QCOMPARE(session.state().user->shopName(), QStringLiteral("Asha Stores"));
        auto &catalogue = productsProvider(f.scope);
        QTRY_VERIFY(catalogue.value().hasData());
        QCOMPARE(catalogue.value().value().size(), std::size_t(1));

        checkHeld.release();
        QTRY_VERIFY(async::runSync(db.doc(QStringLiteral("users/") + uid).get()).data().value(QStringLiteral("activity")).isMap());
        test::signInForRules(db, QStringLiteral("owner"), {}, true);
        // Exactly one entry is expected, so a start-up record written twice would show here. The
        // read runs under a separate test sign-in, which is taken back afterwards.
        QTRY_COMPARE(async::runSync(db.collection(QStringLiteral("app_health")).get()).size(), std::size_t(1));
        test::signOutForRules(db);
    }

    void theApplicationOpensOnTheSignInRoute()
    {
        StartupFixture f;
        f.services = StartupServices::standard(f.scope);
        // Leaves the real hosted services and groups in place but drops the work after the start,
        // which this test does not need.
        f.services.background.clear();
        QCOMPARE(f.run(), AppStartup::Outcome::Application);
        auto *app = qobject_cast<TolvexApp *>(f.window.content());
        QVERIFY(app);
        QTRY_COMPARE(app->router().location(), QStringLiteral("/login"));
        screenshots(f.window, QStringLiteral("application-start"));
    }
};

// The tests create real windows, so they need the application object with GUI support that this
// macro sets up, unlike QTEST_GUILESS_MAIN.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
