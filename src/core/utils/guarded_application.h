#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace tolvex {

// What an event handler threw, with where it happened.
struct EventFailure {
    std::exception_ptr error;
    // "while dispatching <event> to <class> "<name>"".
    QString context;
    // The receiver and its parents, one line each, innermost first.
    QStringList information;
    QString stackTrace;
};

// The application object: an exception that escapes an event handler is caught at dispatch and
// handed to the installed handler instead of unwinding through Qt (which would end the program).
class GuardedApplication : public QApplication {
public:
    using EventErrorHandler = std::function<void(const EventFailure &failure)>;

    GuardedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Replaces the handler; with none, the failure is printed.
    static void setEventErrorHandler(EventErrorHandler handler);
    static const EventErrorHandler &eventErrorHandler();

    // Builds the description of a failure at `receiver` (also for tests).
    static EventFailure describe(std::exception_ptr error, const QObject *receiver, const QEvent *event);
};

} // namespace tolvex
