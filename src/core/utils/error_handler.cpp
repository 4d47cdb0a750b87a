/*
 * Gathers errors from event handling, from the async error sink and from direct calls, gives each
 * a type name and a snapshot of the application's state, and hands it to ErrorLoggingService
 * without waiting for the result. initialize() wires this up once per application scope and first
 * turns the marker of a crashed run into a saved record. One state object per scope holds the
 * session id, the lifecycle, the main view and the connectivity subscription. Qt's application
 * signals drive the lifecycle, whose last state, detached, marks a clean exit.
 */
#include "core/utils/error_handler.h"

#include "core/services/connectivity_service.h"
#include "core/services/error_logging_service.h"
#include "core/services/telemetry_context.h"
#include "core/utils/crash_hooks.h"
#include "core/utils/guarded_application.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/ui/text_limit.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QWidget>

#include <cxxabi.h>
#include <typeinfo>

namespace tolvex {

namespace {

// The lifecycle observer and what the handler remembers, kept per application scope.
class ErrorHandlerState : public QObject {
public:
    QString sessionId;
    LifecycleState lifecycle = LifecycleState::resumed;
    bool initialized = false;
    // Becomes null by itself when the widget is destroyed; firstView() then looks for another
    // window.
    QPointer<QWidget> mainView;
    Subscription connectivity;

    ~ErrorHandlerState() override
    {
        // A state that was never initialized must leave the session text alone: it is shared by
        // the process and may describe another scope's user.
        if (initialized)
            crashHooks::setSessionUser({}, {}); // this scope's session is over
    }

    // A crash, or an unclean end, is a record of the shop signed in at that moment: the hooks
    // and the clean-exit bookkeeping learn of every sign-in and sign-out as it happens.
    static void recordSignedIn()
    {
        // A lookup that throws leaves this empty and counts as nobody signed in, so that an old
        // user is not blamed for a later crash.
        std::optional<telemetry::CurrentUser> user;
        try {
            user = telemetry::currentUser();
        } catch (...) {
        }
        crashHooks::setSessionUser(user ? user->uid : QString(), user ? user->email : QString());
        ErrorLoggingService::recordSessionUser(user);
    }

    void followSession()
    {
        // Recorded once right away for a user who is already signed in; the connection below
        // covers the changes after that. Without a scope or an identity client this first record
        // is the only one made here.
        recordSignedIn();
        auto *scope = state::AppScope::current();
        if (auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr)
            connect(identity, &identity::IdentityClient::authStateChanged, this, &ErrorHandlerState::recordSignedIn);
    }

    void observeLifecycle()
    {
        // These signals need a GUI application. Without one nothing is connected, and the
        // lifecycle changes only through direct calls.
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!app)
            return;
        // Passing this as the context object ends the connection together with the scope's state.
        connect(app, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                ErrorHandler::didChangeAppLifecycleState(LifecycleState::resumed);
                break;
            case Qt::ApplicationInactive:
                ErrorHandler::didChangeAppLifecycleState(LifecycleState::inactive);
                break;
            case Qt::ApplicationHidden:
                ErrorHandler::didChangeAppLifecycleState(LifecycleState::hidden);
                break;
            case Qt::ApplicationSuspended:
                ErrorHandler::didChangeAppLifecycleState(LifecycleState::paused);
                break;
            }
        });
        // The window is going away: the last one closed, or the program is asked to quit.
        connect(app, &QGuiApplication::lastWindowClosed, this, &ErrorHandler::mainViewClosed);
        // A normal shutdown can send both signals; mainViewClosed() ignores the second because the
        // state is already detached.
        connect(app, &QCoreApplication::aboutToQuit, this, &ErrorHandler::mainViewClosed);
    }
};

// Looked up on each call and not cached by callers for long, since the state belongs to the
// current application scope and changes with it.
ErrorHandlerState &handlerState()
{
    if (auto *found = telemetry::scopeState<ErrorHandlerState>())
        return *found;
    static ErrorHandlerState fallback; // only without an application scope
    return fallback;
}

// Local hour and minute, then a random number below 65535 in four hexadecimal digits: 09:05 with
// 255 gives "0905-00ff". Runs started in the same minute differ only by the random part.
QString makeSessionId()
{
    const QTime now = Clock::now().localTime();
    const quint32 random = QRandomGenerator::system()->bounded(65535u);
    return QStringLiteral("%1%2-%3")
        .arg(now.hour(), 2, 10, QLatin1Char('0'))
        .arg(now.minute(), 2, 10, QLatin1Char('0'))
        .arg(random, 4, 16, QLatin1Char('0'));
}

QWidget *firstView()
{
    // The view set through setMainView() wins even while it is hidden; only the search below asks
    // for a visible window.
    if (handlerState().mainView)
        return handlerState().mainView;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isWindow() && w->isVisible())
            return w;
    }
    return nullptr;
}

struct ErrorKind {
    QRegularExpression pattern;
    QString type;
};

// The order is part of the rules, because errorTypeOf() takes the first match: "socket timed out"
// is a "Network error", as that entry stands before "Timeout". A new entry belongs above every
// broader one that would also match its texts.
const std::vector<ErrorKind> &errorKinds()
{
    auto kind = [](const char *pattern, const char *type) {
        return ErrorKind{QRegularExpression(QLatin1String(pattern), QRegularExpression::CaseInsensitiveOption),
                         QString::fromLatin1(type)};
    };
    // Static, so the expressions are built once and not for each error.
    static const std::vector<ErrorKind> kinds{
        kind("QBoxLayout.*overflow|overflowed by", "QBoxLayout overflow"),
        kind("not laid out|before it was laid out|has no layout size", "Layout error"),
        kind("after dispose|after it was destroyed|destroyed object|deleted object", "update() after dispose"),
        kind("null check|bad.optional.access|null pointer|nullptr", "Null check error"),
        kind("out_of_range|out of range|range_check|index out of|RangeError", "Range error"),
        kind("bad_cast|bad cast|bad_any_cast|bad.variant.access|wrong index for variant|TypeError|type error",
             "Type error"),
        kind("parse_error|parse error|invalid_argument|\\bsto(i|l|ll|ul|f|d)\\b|FormatException|invalid format",
             "Format exception"),
        kind("socket|network|connection refused|host not found|HttpError", "Network error"),
        kind("timed out|time-out|timeout", "Timeout"),
        kind("tolvex::(docdb|identity|functions|storage|remote_config)::|firebase|PERMISSION_DENIED",
             "Firebase error"),
        kind("tolvex::os::|std::system_error|filesystem_error|ios_base::failure|PlatformException",
             "Platform error"),
        kind("not (been |yet )?initiali[sz]ed|LateInitializationError", "Late init error"),
        kind("bad state|StateError|std::logic_error|invalid state", "State error"),
        kind("bad_function_call|bad function call|NoSuchMethod|pure virtual method called|no such method",
             "Method not found"),
    };
    return kinds;
}

// Takes its arguments by value and moves them on, as the logging may finish after the caller has
// returned. An empty stack trace is passed as absent, not as an empty text.
void log(LoggedError error, docdb::Map context, ErrorSeverity severity, QString stackTrace)
{
    async::fireAndForget(ErrorLoggingService::logError(std::move(error), std::move(context), severity,
                                                       stackTrace.isEmpty() ? std::nullopt
                                                                            : std::optional<QString>(stackTrace)),
                         QStringLiteral("Error log"));
}

// Adapts a failure caught around event delivery to the framework report; library and silent keep
// that type's defaults.
void reportEventFailure(const EventFailure &failure)
{
    FrameworkErrorReport report;
    report.error = failure.error;
    report.stackTrace = failure.stackTrace;
    report.context = failure.context;
    report.information = failure.information;
    ErrorHandler::reportFramework(report);
}

} // namespace

QString lifecycleStateName(LifecycleState state)
{
    switch (state) {
    case LifecycleState::resumed:
        return QStringLiteral("resumed");
    case LifecycleState::inactive:
        return QStringLiteral("inactive");
    case LifecycleState::hidden:
        return QStringLiteral("hidden");
    case LifecycleState::paused:
        return QStringLiteral("paused");
    case LifecycleState::detached:
        return QStringLiteral("detached");
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new state lacks a name.
    return QStringLiteral("resumed");
}

void ErrorHandler::initialize()
{
    ErrorHandlerState &s = handlerState();
    // A second call in the same scope changes nothing; it would otherwise connect the signals
    // twice and replace the session id.
    if (s.initialized)
        return;
    s.sessionId = makeSessionId();
    // Handed over before the steps below, which can already log.
    ErrorLoggingService::setSessionId(s.sessionId);
    s.observeLifecycle();
    // A crash of the previous run left a marker: it joins the early crashes that the start-up
    // uploads next, as a record of the shop that was signed in when it happened.
    if (auto crash = crashHooks::takeMarker(crashHooks::defaultMarkerPath())) {
        std::optional<telemetry::CurrentUser> signedIn;
        // Without a user id in the marker the record names nobody, even if an address line was
        // found.
        if (crash->userId)
            signedIn = telemetry::CurrentUser{*crash->userId, crash->userEmail};
        async::fireAndForget(ErrorLoggingService::saveCrashOfLastRun(LoggedError(crash->message), std::move(signedIn)),
                             QStringLiteral("Crash marker"));
    }
    s.followSession();
    GuardedApplication::setEventErrorHandler(&reportEventFailure);
    // The sink brings no stack trace, so an empty one is passed and log() leaves it out.
    async::setErrorSink([](std::exception_ptr error, const QString &) { report(error, QString()); });
    // Errors logged while offline wait in a queue: each return of the connection sends them.
    s.connectivity = ConnectivityService::statusStream().listen([](const ConnectivityStatus &status) {
        // Other statuses are ignored; sending waits for the next change to online.
        if (status == ConnectivityStatus::online)
            async::fireAndForget(ErrorLoggingService::flushOfflineQueue(), QStringLiteral("Error queue"));
    });
    // Set last: mainViewClosed() and the destructor act only for a scope whose set-up ran to its
    // end.
    s.initialized = true;
    debugLog::success(QStringLiteral("ErrorHandler"),
                      QStringLiteral("ErrorHandler initialized (%1 mode, session: %2)")
                          .arg(telemetry::platformName(), s.sessionId));
}

bool ErrorHandler::isInitialized() { return handlerState().initialized; }

QString ErrorHandler::sessionId() { return handlerState().sessionId; }

LifecycleState ErrorHandler::lifecycleState() { return handlerState().lifecycle; }

void ErrorHandler::didChangeAppLifecycleState(LifecycleState lifecycle)
{
    handlerState().lifecycle = lifecycle;
    // Each state is remembered for contextMap(), but only detached marks the exit as clean. A run
    // that ends without reaching it lacks that mark.
    if (lifecycle == LifecycleState::detached)
        async::fireAndForget(ErrorLoggingService::markCleanExit(), QStringLiteral("Clean exit"));
}

void ErrorHandler::setMainView(QWidget *view) { handlerState().mainView = view; }

void ErrorHandler::mainViewClosed()
{
    // Before initialize() there is no session to close, and a state that is already detached has
    // had its exit marked.
    if (handlerState().initialized && handlerState().lifecycle != LifecycleState::detached)
        didChangeAppLifecycleState(LifecycleState::detached);
}

// Snapshot attached to every report. With no view the two size fields are left out, and a failed
// read is only logged, so that a problem here does not cost the error being reported.
docdb::Map ErrorHandler::contextMap()
{
    docdb::Map map;
    try {
        if (QWidget *view = firstView()) {
            map.insert(QStringLiteral("screenWidth"), double(view->width()));
            map.insert(QStringLiteral("screenHeight"), double(view->height()));
        }
    } catch (const std::exception &e) {
        debugLog::warning(QStringLiteral("ErrorHandler"),
                          QStringLiteral("Metadata: screen size read failed: %1").arg(async::errorText(e)));
    }
    map.insert(QStringLiteral("connectivity"), connectivityStatusName(ConnectivityService::currentStatus()));
    map.insert(QStringLiteral("lifecycleState"), lifecycleStateName(handlerState().lifecycle));
    map.insert(QStringLiteral("buildMode"), telemetry::buildModeName());
    map.insert(QStringLiteral("sessionId"), handlerState().sessionId);
    return map;
}

QString ErrorHandler::errorTypeOf(const QString &text, const QString &typeName)
{
    // The type name joins the search because a message can say little: "stoi" with
    // std::invalid_argument still becomes "Format exception".
    const QString haystack = typeName.isEmpty() ? text : text + QLatin1Char(' ') + typeName;
    for (const auto &kind : errorKinds()) {
        if (kind.pattern.match(haystack).hasMatch())
            return kind.type;
    }
    // The fallback reads the message alone, without the type name: "Disk full" gives "Disk", while
    // a text that starts with a bracket or a space gives "Unknown".
    static const QRegularExpression leadingWord(QStringLiteral("^[A-Za-z0-9_]+"));
    const auto match = leadingWord.match(text);
    return match.hasMatch() ? match.captured(0) : QStringLiteral("Unknown");
}

QString ErrorHandler::typeNameOf(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        // An exception_ptr does not expose its object, so it is thrown again and caught here to
        // reach the type.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on a reference to a polymorphic class gives the type of the actual object, so a
        // derived exception is named as itself and not as std::exception.
        const char *mangled = typeid(e).name();
        int status = 0;
        char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
        // The demangled name is allocated with malloc and belongs to the caller; if demangling
        // failed this is null, which free accepts, and the mangled name was used.
        std::free(demangled);
        return name;
    } catch (...) {
        // A thrown value that does not derive from std::exception has no name here; errorTypeOf()
        // then judges by the text alone.
        return {};
    }
}

void ErrorHandler::report(std::exception_ptr error, const QString &stackTrace)
{
    // Taken now, before the logging is started, so that it shows the state at the time of the
    // error.
    docdb::Map map = contextMap();
    map.insert(QStringLiteral("errorType"), errorTypeOf(async::errorText(error), typeNameOf(error)));
    log(LoggedError(error), std::move(map), ErrorSeverity::error, stackTrace);
}

void ErrorHandler::report(const QString &error, const QString &stackTrace)
{
    docdb::Map map = contextMap();
    // A plain text has no exception type, so only its wording decides the kind.
    map.insert(QStringLiteral("errorType"), errorTypeOf(error));
    log(LoggedError(error), std::move(map), ErrorSeverity::error, stackTrace);
}

void ErrorHandler::reportFramework(const FrameworkErrorReport &report)
{
    const QString text = async::errorText(report.error);
    // Critical and not fatal: the message hook in crash_hooks.cpp passes it on without recording
    // it as the end of the process.
    qCritical().noquote() << "══╡ EXCEPTION CAUGHT BY" << report.library << "╞══\n"
                          << text << "\n" << (report.context.isEmpty() ? QStringLiteral("null") : report.context);
    docdb::Map map = contextMap();
    map.insert(QStringLiteral("widgetContext"), report.context.isEmpty() ? QStringLiteral("null") : report.context);
    map.insert(QStringLiteral("library"), report.library);
    map.insert(QStringLiteral("errorType"), errorTypeOf(text, typeNameOf(report.error)));
    if (!report.information.isEmpty()) {
        QString info = report.information.join(QLatin1Char('\n'));
        // The cut applies to the joined text, and the closing note comes on top of the 2000 units.
        if (info.size() > 2000)
            info = ui::cutToUnits(info, 2000) + QStringLiteral("\n... (truncated)"); // never half a character, which the log would refuse
        map.insert(QStringLiteral("widgetInfo"), info);
    }
    // A silent report is still printed and logged; only its severity drops to warning.
    log(LoggedError(report.error), std::move(map), report.silent ? ErrorSeverity::warning : ErrorSeverity::error,
        report.stackTrace);
}

} // namespace tolvex
