#pragma once

// The global error handler: once the hosted services are up it catches what nothing else
// handles (exceptions escaping event handlers and un-awaited tasks), describes each with a small
// context map and hands it to the error log. It owns the error session id, follows the
// application's lifecycle for those records, marks a clean exit when the window goes away and
// flushes the error log's offline queue whenever the connection returns.

#include "platform/docdb/value.h"

#include <QString>
#include <QStringList>

#include <exception>

class QWidget;

namespace tolvex {

enum class LifecycleState { resumed, inactive, hidden, paused, detached };
QString lifecycleStateName(LifecycleState state);

// An error reported by the toolkit while it dispatched, laid out or painted something.
struct FrameworkErrorReport {
    std::exception_ptr error;
    QString stackTrace;
    // Where it happened; "null" is logged when empty.
    QString context;
    QString library = QStringLiteral("Qt Widgets");
    QStringList information;
    bool silent = false;
};

// Static operations; the state lives in the current application scope.
class ErrorHandler {
public:
    // Installs the hooks once; later calls do nothing.
    static void initialize();
    static bool isInitialized();

    // Logs one error (severity error) without waiting for the log.
    static void report(std::exception_ptr error, const QString &stackTrace);
    static void report(const QString &error, const QString &stackTrace);
    // The toolkit's hook: logs with the framework keys (severity warning when silent).
    static void reportFramework(const FrameworkErrorReport &report);

    static QString sessionId();
    static LifecycleState lifecycleState();
    // The lifecycle observer's notification; `detached` marks a clean exit.
    static void didChangeAppLifecycleState(LifecycleState state);

    // The view whose size the records carry (the main window).
    static void setMainView(QWidget *view);
    // The main window has closed: the application is detached (once the handler is installed).
    static void mainViewClosed();

    // The context map without "errorType".
    static docdb::Map contextMap();
    // The error type of an error's text (and, when known, the name of its C++ type).
    static QString errorTypeOf(const QString &text, const QString &typeName = {});
    // The name of the C++ type of what `error` holds ("" when it is not a std::exception).
    static QString typeNameOf(std::exception_ptr error);
};

} // namespace tolvex
