/*
 * Drives the process-wide error handling along three routes: error texts sorted into types,
 * exceptions that escape event handlers or coroutines and end up in the error_logs collection, and
 * markers that a dying process leaves for its next start. init() builds a fixed clock, a scope and
 * the services inside it for every test, and cleanup() detaches the static hooks before taking
 * these down. Logging tests provoke an error and then poll the database, because the upload
 * finishes on the event loop. Crash tests fork, let the child die and read what it left on disk
 * from the parent. Tests that expect automatic reporting call ErrorHandler::initialize() first.
 */
#include "backend/docdb/server_rights.h"
#include "core/services/error_logging_service.h"
#include "core/utils/crash_hooks.h"
#include "core/utils/error_handler.h"
#include "core/utils/guarded_application.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/fake_reachability.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// A control whose press handler fails the way a bad index does.
// Throws from its handler of a mouse press. Not a widget: a press on a widget unwinds through
// Qt's own copy of the event, which Qt (built without exceptions) then never frees.
class Thrower : public QObject {
protected:
    // Other events take the normal QObject path, so nothing throws until a press is sent on
    // purpose. The exception type and its text both point to a range error, which the log test
    // checks afterwards.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            throw std::out_of_range("vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)");
        return QObject::event(event);
    }
};

// Runs `body` in a child process and answers how it ended.
template<typename Body>
int inChild(Body body)
{
    // The child works on a copy of the parent's memory: it inherits the session user and paths set
    // before the fork, while signal handlers it installs never reach the test process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A body that returns ends through _exit(0), which runs no destructors or atexit handlers,
        // so the child cannot tear down files the parent still uses. The parent then sees a normal
        // exit and WIFSIGNALED is false.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw wait status, to be decoded with WIFSIGNALED and WTERMSIG before it is compared with
    // a signal number.
    return status;
}

// A file that cannot be opened reads as an empty string, so a record that was never written shows
// up as a failed comparison with the expected text.
QString handlerReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestErrorHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row. The environment comes first because it
    // supplies the path of the preferences file, and the scope must exist before services can be
    // installed in it.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        // Nine hours and five minutes become the 0905 prefix that the session id test expects; the
        // date, 5 March, would give 0305 instead.
        m_clock = std::make_unique<ScopedFixedClock>(Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(9, 5)));
        m_scope = std::make_unique<state::AppScope>();
        // The scope takes over the object and hands back a reference, so m_prefs, like m_db and
        // m_net, is borrowed and holds only until m_scope is reset.
        m_prefs = &m_scope->install(std::make_unique<Prefs>(m_env->path(QStringLiteral("prefs.json"))));
        m_db = &test::installTestDatabase(*m_scope);
        m_net = &test::installReachability(*m_scope, QNetworkInformation::Reachability::Online);
        test::signInForRules(*m_db, QStringLiteral("shop-a"));
    }
    void cleanup()
    {
        // Both hooks are static and would outlive the test, so they are emptied before the
        // services behind them go away. The scope then goes before the clock and the environment,
        // the reverse of init().
        GuardedApplication::setEventErrorHandler({});
        async::setErrorSink({});
        m_scope.reset();
        m_clock.reset();
        m_env.reset();
    }

    void errorTypes_data()
    {
        // The classifier gets the message and the C++ type name of the exception. An empty
        // typeName leaves the text alone to decide.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("type");
        // With no known pattern to go by, the word that opens the text becomes the type. The next
        // two rows open with a space and a symbol, so there is no such word and the answer is
        // Unknown.
        QTest::newRow("leading word") << "MyFailure: disk full" << "" << "MyFailure";
        QTest::newRow("leading space") << " disk full" << "" << "Unknown";
        QTest::newRow("leading symbol") << "#3 failed" << "" << "Unknown";
        QTest::newRow("overflow") << "A QBoxLayout overflowed by 12 pixels" << "" << "QBoxLayout overflow";
        QTest::newRow("laid out") << "Widget was not laid out yet" << "" << "Layout error";
        QTest::newRow("disposed") << "update() called after dispose" << "" << "update() after dispose";
        QTest::newRow("optional") << "bad optional access" << "std::bad_optional_access" << "Null check error";
        // Both a type error and a null check can be read from this text; the null check must win,
        // so the order in which patterns are tried matters.
        QTest::newRow("null inside a type error") << "TypeError: null check failed" << "" << "Null check error";
        QTest::newRow("range") << "vector::_M_range_check: __n" << "std::out_of_range" << "Range error";
        QTest::newRow("variant") << "std::get: wrong index for variant" << "std::bad_variant_access" << "Type error";
        QTest::newRow("parse") << "[json.exception.parse_error.101] parse error" << "" << "Format exception";
        // The message is just the name of the failed function, as libstdc++ words it, so this row
        // pairs it with the exception's type name.
        QTest::newRow("stoi") << "stoi" << "std::invalid_argument" << "Format exception";
        QTest::newRow("socket") << "Connection refused" << "tolvex::http::HttpError" << "Network error";
        QTest::newRow("timeout") << "Timed out after 5000 ms" << "tolvex::async::TimeoutError" << "Timeout";
        QTest::newRow("database") << "Missing or insufficient permissions" << "tolvex::docdb::DocDbError" << "Firebase error";
        // The inline namespace __cxx11 is part of the name as libstdc++ spells it, so a match on
        // plain std::filesystem::filesystem_error would miss this row.
        QTest::newRow("platform") << "No such file" << "std::filesystem::__cxx11::filesystem_error" << "Platform error";
        QTest::newRow("late init") << "Field 'shop' has not been initialized" << "" << "Late init error";
        // std::out_of_range and std::invalid_argument derive from std::logic_error, yet the rows
        // above give them types of their own. Only the exact base name is tied to State error
        // here.
        QTest::newRow("logic") << "cart closed" << "std::logic_error" << "State error";
        QTest::newRow("function") << "bad_function_call" << "std::bad_function_call" << "Method not found";
    }
    // Calls the classifier directly, with no initialize(), so a failing row points at the
    // classification and not at logging.
    void errorTypes()
    {
        QFETCH(QString, text);
        QFETCH(QString, typeName);
        QFETCH(QString, type);
        QCOMPARE(ErrorHandler::errorTypeOf(text, typeName), type);
    }

    // Expects a handler that nobody has initialised yet. Since
    // detachingMarksACleanExitOnceInstalled() expects the same after other tests have called
    // initialize(), that state must not outlive cleanup().
    void sessionIdIsMadeOnce()
    {
        QVERIFY(!ErrorHandler::isInitialized());
        ErrorHandler::initialize();
        const QString id = ErrorHandler::sessionId();
        QVERIFY2(QRegularExpression(QStringLiteral("^0905-[0-9a-f]{4}$")).match(id).hasMatch(), qPrintable(id));
        // The logging service has to share the id, or entries could not be matched to the session
        // that the handler reports.
        QCOMPARE(ErrorLoggingService::sessionId(), id);
        auto handler = &GuardedApplication::eventErrorHandler();
        ErrorHandler::initialize();
        QCOMPARE(ErrorHandler::sessionId(), id);
        QCOMPARE(&GuardedApplication::eventErrorHandler(), handler);
    }

    // sendEvent() dispatches through the application object, which has to stop the exception
    // thrown by Thrower::event(). If it got through, it would leave sendEvent() and the checks
    // below would never run.
    void escapedEventExceptionReachesTheErrorLog()
    {
        ErrorHandler::initialize();
        QWidget window;
        window.setObjectName(QStringLiteral("shopWindow"));
        window.resize(640, 480);
        auto *thrower = new Thrower;
        thrower->setObjectName(QStringLiteral("saveButton"));
        // The window owns the thrower from here on and deletes it when it leaves scope, hence the
        // bare new.
        thrower->setParent(&window);
        // The main view supplies the measurements of the entry: the resize to 640 by 480 above is
        // what screenWidth is compared with below.
        ErrorHandler::setMainView(&window);
        window.show();
        // QtTest fails the test if an expected message never arrives, so this line also proves
        // that the report is printed, besides keeping it out of the output.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("EXCEPTION CAUGHT BY")));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(thrower, &press);
        std::vector<docdb::DocumentSnapshot> logs;
        QVERIFY(waitForLogs(1, logs));
        // waitForLogs() is satisfied by one entry or more; the exact count rules out the same
        // exception being logged twice.
        QCOMPARE(logs.size(), std::size_t(1));
        const Map &entry = logs.front().data();
        QVERIFY(entry.value(QStringLiteral("message")).toString().contains(QStringLiteral("_M_range_check")));
        QCOMPARE(entry.value(QStringLiteral("errorType")), Value("Range error"));
        QCOMPARE(entry.value(QStringLiteral("severity")), Value("error"));
        QCOMPARE(entry.value(QStringLiteral("library")), Value("Qt Widgets"));
        QVERIFY(entry.value(QStringLiteral("widgetContext")).toString().contains(QStringLiteral("MouseButtonPress")));
        QVERIFY(entry.value(QStringLiteral("widgetInfo")).toString().contains(QStringLiteral("\"saveButton\"")));
        QCOMPARE(entry.value(QStringLiteral("screenWidth")), Value(640.0));
        QCOMPARE(entry.value(QStringLiteral("sessionId")), Value(ErrorHandler::sessionId()));
        QCOMPARE(entry.value(QStringLiteral("lifecycleState")).toString().isEmpty(), false);
        // The mode this build was made in, not one written in: the tests run a debugging build.
#ifdef NDEBUG
        QCOMPARE(entry.value(QStringLiteral("buildMode")), Value("release"));
#else
        QCOMPARE(entry.value(QStringLiteral("buildMode")), Value("debug"));
#endif
        QCOMPARE(entry.value(QStringLiteral("connectivity")), Value("online"));
        QVERIFY(window.isVisible()); // the program carries on
    }

    // An exception thrown in a task that nobody awaits has no caller to land in, so it must travel
    // through the error sink to the log.
    void escapedTaskErrorReachesTheErrorLog()
    {
        ErrorHandler::initialize();
        auto failing = []() -> QCoro::Task<> {
            // Suspends the coroutine, so the throw happens on a later turn of the event loop, when
            // fireAndForget() has already returned, and not inside the call itself.
            co_await async::delay(1ms);
            throw std::runtime_error("MyFailure: disk full");
        };
        async::fireAndForget(failing(), QStringLiteral("test"));
        std::vector<docdb::DocumentSnapshot> logs;
        QVERIFY(waitForLogs(1, logs));
        QCOMPARE(logs.front().data().value(QStringLiteral("errorType")), Value("MyFailure"));
        // A task error does not come from the widget framework, so no library is named, unlike the
        // event error with its "Qt Widgets". A missing key and a null value are both accepted.
        QVERIFY(!logs.front().data().contains(QStringLiteral("library"))
                || logs.front().data().value(QStringLiteral("library")).isNull());
    }

    void silentFrameworkReportIsAWarning()
    {
        ErrorHandler::initialize();
        FrameworkErrorReport report;
        report.error = std::make_exception_ptr(std::runtime_error("image decode failed"));
        // Silence lowers the severity to warning but does not suppress the report: it is still
        // printed and still logged.
        report.silent = true;
        // One hundred characters over the bound of 2000. The stored text keeps 2000 of them and
        // gains the 16 characters of the truncation note, 2016 in total.
        report.information = {QString(2100, QLatin1Char('x'))};
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("EXCEPTION CAUGHT BY")));
        ErrorHandler::reportFramework(report);
        std::vector<docdb::DocumentSnapshot> logs;
        QVERIFY(waitForLogs(1, logs));
        const Map entry = logs.front().data();
        QCOMPARE(entry.value(QStringLiteral("severity")), Value("warning"));
        // The report sets no context, and the entry holds the word null as a string, not a null
        // value.
        QCOMPARE(entry.value(QStringLiteral("widgetContext")), Value("null"));
        const QString info = entry.value(QStringLiteral("widgetInfo")).toString();
        QVERIFY(info.endsWith(QStringLiteral("\n... (truncated)")));
        QCOMPARE(info.size(), 2000 + QStringLiteral("\n... (truncated)").size());
    }

    // Information cut at its bound never keeps half an emoji, which the log would refuse.
    void cutInformationKeepsWholeCharacters()
    {
        ErrorHandler::initialize();
        FrameworkErrorReport report;
        report.error = std::make_exception_ptr(std::runtime_error("layout failed"));
        report.silent = true;
        // The emoji takes two UTF-16 units, the 2000th and the 2001st of this string, so a cut at
        // 2000 would split the pair. The cut steps back by one and 1999 characters remain before
        // the note.
        report.information = {QString(1999, QLatin1Char('x')) + QStringLiteral("😀 बिल") + QString(200, QLatin1Char('y'))};
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("EXCEPTION CAUGHT BY")));
        ErrorHandler::reportFramework(report);
        std::vector<docdb::DocumentSnapshot> logs;
        QVERIFY(waitForLogs(1, logs));
        QCOMPARE(logs.front().data().value(QStringLiteral("widgetInfo")), Value(QString(1999, QLatin1Char('x')) + QStringLiteral("\n... (truncated)")));
    }

    void returningOnlineFlushesTheQueueOncePerOnlineReport()
    {
        ErrorHandler::initialize();
        m_net->goOffline();
        // runSync() returns when logging has settled, so the queue can be read straight away: the
        // entry is in the preferences and not in the database.
        async::runSync(ErrorLoggingService::logError(LoggedError(QStringLiteral("while offline")), Map{}));
        QCOMPARE(m_prefs->getStringList(QStringLiteral("pending_error_logs")).value_or(QStringList()).size(), 1);
        QVERIFY(readLogs().empty());
        // No flush is asked for here; the change of reachability alone has to set it off, through
        // the listener that initialize() put in place.
        m_net->goOnline();
        std::vector<docdb::DocumentSnapshot> logs;
        QVERIFY(waitForLogs(1, logs));
        QCOMPARE(logs.size(), std::size_t(1));
        // The queue may be rewritten a little after the upload shows, hence the retry. The
        // fallback list is deliberately not empty, so a missing key does not pass for an emptied
        // queue.
        QTRY_VERIFY(m_prefs->getStringList(QStringLiteral("pending_error_logs")).value_or(QStringList{"x"}).isEmpty());
    }

    void detachingMarksACleanExitOnceInstalled()
    {
        // Marks the run as not cleanly ended. The flag stays false until a close is recorded, so a
        // process that dies in between leaves it that way.
        async::runSync(ErrorLoggingService::markAppStarted());
        ErrorHandler::mainViewClosed(); // not installed yet: nothing
        QCOMPARE(m_prefs->getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(false));
        ErrorHandler::initialize();
        QCOMPARE(ErrorHandler::lifecycleState(), LifecycleState::resumed);
        ErrorHandler::mainViewClosed();
        QCOMPARE(ErrorHandler::lifecycleState(), LifecycleState::detached);
        // Read with no turn of the event loop in between: the flag must already be stored when
        // mainViewClosed() returns, as a closing program may not get another turn.
        QCOMPARE(m_prefs->getBool(QStringLiteral("app_clean_exit")), std::optional<bool>(true));
    }

    // The marker names the shop signed in when the signal came (the last one the hooks were
    // told of), or nobody; a value that could not stand on a line of its own is left out.
    void crashSignalLeavesAMarkerNamingTheSignedInShop_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("markedUid"); // "": the marker names nobody
        QTest::addColumn<QString>("markedEmail");
        // The longest values that are still written: an id of 128 characters and an address of 312
        // + 8 = 320. The rows that add one character, 129 and 321, lose the value.
        const QString longestId(128, QLatin1Char('a'));
        const QString longestAddress = QString(312, QLatin1Char('b')) + QStringLiteral("@shop.in");
        QTest::newRow("signed in") << "shop-a" << "asha@shop.in" << "shop-a" << "asha@shop.in";
        QTest::newRow("signed in without an address") << "shop-a" << "" << "shop-a" << "";
        QTest::newRow("signed out") << "" << "" << "" << "";
        // Written as it stands, this address would add a second userId line and blame shop-b. The
        // address alone is dropped, and the id stays.
        QTest::newRow("an address with a line break") << "shop-a" << "asha@shop.in\nuserId=shop-b" << "shop-a" << "";
        // A bad id takes the address with it, even a well-formed one: the marker names nobody.
        QTest::newRow("an id with a line break") << "shop-a\nuserEmail=x" << "asha@shop.in" << "" << "";
        QTest::newRow("an id longer than any") << longestId + QLatin1Char('a') << "asha@shop.in" << "" << "";
        QTest::newRow("an address longer than any") << "shop-a" << QLatin1Char('b') + longestAddress << "shop-a" << "";
        QTest::newRow("the longest id and address") << longestId << longestAddress << longestId << longestAddress;
    }
    void crashSignalLeavesAMarkerNamingTheSignedInShop()
    {
        QFETCH(QString, uid);
        QFETCH(QString, email);
        QFETCH(QString, markedUid);
        QFETCH(QString, markedEmail);
        const QString marker = m_env->path(QStringLiteral("crash.marker"));
        crashHooks::setSessionUser(QStringLiteral("shop-b"), QStringLiteral("ravi@shop.in")); // an earlier session
        // Replaces both values of the earlier session, also when the new ones are empty or
        // refused, so nothing of shop-b may show in the marker. The child inherits this state
        // through the fork.
        crashHooks::setSessionUser(uid, email);
        const int status = inChild([&] {
            crashHooks::install(marker, {});
            ::raise(SIGSEGV);
        });
        // The session user is state of the process, and later tests fork from this same process,
        // so it is cleared here.
        crashHooks::setSessionUser({}, {});
        QVERIFY(WIFSIGNALED(status));
        // The handler writes its marker without swallowing the signal: the child still has to end
        // by SIGSEGV.
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        QCOMPARE(crashHooks::takeMarker(marker),
                 std::optional(crashHooks::CrashMarker{QStringLiteral("Crash signal 11 (SIGSEGV)"),
                                                       markedUid.isEmpty() ? std::nullopt : std::optional(markedUid), markedEmail}));
        QVERIFY(!QFile::exists(marker));
        // Taking a marker consumes it, so one crash cannot be reported on two starts.
        QVERIFY(!crashHooks::takeMarker(marker));
    }

    // A marker is read whatever it holds: a file cut short or written by hand names a user only
    // with a whole id line.
    void markersAreReadWhateverTheyHold_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("uid"); // "": nobody
        QTest::addColumn<QString>("email");
        // The file's existence is enough to count as a crash; with no text to go by, the message
        // falls back to a plain "Crash".
        QTest::newRow("empty") << QByteArray() << "Crash" << "" << "";
        QTest::newRow("the signal alone") << QByteArray("Crash signal 4 (SIGILL)") << "Crash signal 4 (SIGILL)" << "" << "";
        // An empty id counts as nobody, while the address is still read on its own line.
        QTest::newRow("an empty id") << QByteArray("Crash signal 11 (SIGSEGV)\nuserId=\nuserEmail=a@b.in\n")
                                     << "Crash signal 11 (SIGSEGV)" << "" << "a@b.in";
        // Neither the order of the lines nor a final line break matters to the reader.
        QTest::newRow("lines in another order") << QByteArray("Crash signal 11 (SIGSEGV)\nuserEmail=a@b.in\nuserId=shop-a")
                                                << "Crash signal 11 (SIGSEGV)" << "shop-a" << "a@b.in";
        QTest::newRow("a line of another kind") << QByteArray("Crash signal 11 (SIGSEGV)\nuser=shop-b\nuserId=shop-a\n")
                                                << "Crash signal 11 (SIGSEGV)" << "shop-a" << "";
    }
    void markersAreReadWhateverTheyHold()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(QString, uid);
        QFETCH(QString, email);
        const QString marker = m_env->path(QStringLiteral("crash.marker"));
        QFile written(marker);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file);
        written.close();
        const std::optional<crashHooks::CrashMarker> read = crashHooks::takeMarker(marker);
        QVERIFY(read);
        QCOMPARE(read->message, message);
        QCOMPARE(read->userId.value_or(QString()), uid);
        // The comparison above treats an absent id and an empty one alike; this check excludes an
        // id that is present but empty.
        QVERIFY(!read->userId || !read->userId->isEmpty());
        QCOMPARE(read->userEmail, email);
        QVERIFY(!QFile::exists(marker));
    }

    // Once installed, the handler follows the identity client: a crash names the shop signed
    // in at that moment, and nobody after its sign-out, or once the scope it followed has ended.
    void theMarkerFollowsSignInsAndSignOuts()
    {
        const QString marker = m_env->path(QStringLiteral("crash.marker"));
        // Forks at the moment of the call, so the child crashes with whatever user the hooks hold
        // just then. The parent's own state is untouched, and the lambda can be used again after
        // each sign-in or sign-out. A child that did not die by a signal gives nullopt.
        const auto crashNow = [&marker] {
            const int status = inChild([&marker] {
                crashHooks::install(marker, {});
                ::raise(SIGSEGV);
            });
            return WIFSIGNALED(status) ? crashHooks::takeMarker(marker) : std::nullopt;
        };
        const crashHooks::CrashMarker nobody{QStringLiteral("Crash signal 11 (SIGSEGV)"), std::nullopt, QString()};
        {
            // Brings its own scope with an identity client, and needs its own preferences there.
            // The block ends that scope before the last crash.
            test::AccountFixture accounts;
            accounts.scope().install(std::make_unique<Prefs>(accounts.env().path(QStringLiteral("prefs.json"))));
            const QString uid = accounts.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
            const crashHooks::CrashMarker asha{nobody.message, uid, QStringLiteral("asha@shop.in")};
            const auto signIn = [&accounts] {
                async::runSync(accounts.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), QStringLiteral("secret123")));
            };

            ErrorHandler::initialize();
            QCOMPARE(crashNow(), std::optional(nobody));
            signIn();
            QCOMPARE(crashNow(), std::optional(asha));
            async::runSync(accounts.identity().signOut());
            QCOMPARE(crashNow(), std::optional(nobody));
            // Signed in again so that the scope ends with a user still present: the last check
            // then proves that the end of the scope clears the name, with no sign-out to do it.
            signIn();
            QCOMPARE(crashNow(), std::optional(asha));
        }
        QCOMPARE(crashNow(), std::optional(nobody));
    }

    // The error handler of the next start turns the default marker into an early crash of the
    // shop it names, whoever is signed in now.
    void theNextStartKeepsTheCrashAsTheRecordOfItsShop()
    {
        // Written where initialize() looks by itself, not at a path the test chose. shop-a is
        // signed in by init(), and the marker names shop-b.
        QFile next(crashHooks::defaultMarkerPath());
        QVERIFY(next.open(QIODevice::WriteOnly));
        next.write("Crash signal 7 (SIGBUS)\nuserId=shop-b\nuserEmail=ravi@shop.in\n");
        next.close();
        ErrorHandler::initialize();
        const auto kept = [this] { return m_prefs->getStringList(QStringLiteral("pre_firebase_crash")).value_or(QStringList()); };
        // The crash may be stored after initialize() has returned, so the list is polled. Each of
        // its items is a JSON object as text.
        QTRY_COMPARE(kept().size(), 1);
        const QJsonObject item = QJsonDocument::fromJson(kept().first().toUtf8()).object();
        QCOMPARE(item.value(QStringLiteral("message")).toString(), QStringLiteral("Crash signal 7 (SIGBUS)"));
        QCOMPARE(item.value(QStringLiteral("userId")).toString(), QStringLiteral("shop-b"));
        QCOMPARE(item.value(QStringLiteral("userEmail")).toString(), QStringLiteral("ravi@shop.in"));
    }

    void fatalEndsAreRecordedBeforeTheProcessGoes_data()
    {
        QTest::addColumn<bool>("terminate");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("uncaught exception") << true << "Uncaught exception: ledger corrupt";
        QTest::newRow("fatal message") << false << "Fatal: cannot continue";
    }
    void fatalEndsAreRecordedBeforeTheProcessGoes()
    {
        QFETCH(bool, terminate);
        QFETCH(QString, recorded);
        const QString marker = m_env->path(QStringLiteral("crash.marker"));
        // The child shares no memory with the parent once forked, so a file is the way for the
        // recorded message to come back.
        const QString record = m_env->path(QStringLiteral("fatal.txt"));
        const int status = inChild([&] {
            qInstallMessageHandler(nullptr); // the test framework's handler stays out of the child
            crashHooks::install(marker, [&](const QString &message, const QString &) {
                QFile file(record);
                if (file.open(QIODevice::WriteOnly))
                    file.write(message.toUtf8());
            });
            if (terminate) {
                // Calling std::terminate() inside the catch block keeps the exception current,
                // which lets a terminate handler read its text through std::current_exception().
                try {
                    throw std::runtime_error("ledger corrupt");
                } catch (...) {
                    std::terminate();
                }
            }
            qFatal("cannot continue");
        });
        QVERIFY(WIFSIGNALED(status));
        // Both ways out finish in abort(), so the signal and the marker are the same for both
        // rows; only the recorded message tells them apart.
        QCOMPARE(WTERMSIG(status), SIGABRT);
        QCOMPARE(handlerReadFile(record), recorded);
        QCOMPARE(crashHooks::takeMarker(marker).value_or(crashHooks::CrashMarker{}).message, QStringLiteral("Crash signal 6 (SIGABRT)"));
    }

private:
    std::vector<docdb::DocumentSnapshot> readLogs()
    {
        // With the service's rights: switching the identity would race the logging in flight.
        docdb::AccessCheck check;
        {
            // The rights last for this block only. The check taken under them is a value that the
            // query below carries along, so the signed-in identity stays as it was.
            backend::docdb::ServerRightsScope rights;
            check = m_db->engine().currentCheck();
        }
        auto snapshot = async::runSync(m_db->engine().query(m_db->collection(QStringLiteral("error_logs")), check));
        return snapshot.docs();
    }
    // Whether at least `count` entries reached the error log; `logs` holds what was read last.
    [[nodiscard]] bool waitForLogs(std::size_t count, std::vector<docdb::DocumentSnapshot> &logs)
    {
        // qWaitFor() runs the event loop between polls, which is what lets the pending upload
        // proceed. On a timeout it answers false, and the caller still has the last read to look
        // at.
        return QTest::qWaitFor([&] { return (logs = readLogs()).size() >= count; }, test::kWaitMs);
    }

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<ScopedFixedClock> m_clock;
    std::unique_ptr<state::AppScope> m_scope;
    // Borrowed from m_scope and set anew by each init(); not to be used once cleanup() has run.
    Prefs *m_prefs = nullptr;
    docdb::DocumentDatabase *m_db = nullptr;
    test::FakeReachability *m_net = nullptr;
};

static int runErrorHandlerTests(int argc, char *argv[])
{
    // The tests need this application class and not a plain QApplication, since an exception that
    // leaves an event handler is stopped in its dispatch.
    GuardedApplication app(argc, argv);
    TestErrorHandler test;
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runErrorHandlerTests)
#include "tst_error_handler.moc"
