/*
 * Keeps exceptions thrown by event handlers from leaving Qt's dispatch. When a delivery through
 * notify() throws, it builds a description from the event, the receiver and the receiver's
 * parents, and passes it to one handler shared by the whole process, or prints it when none is
 * installed. The event then counts as not handled and the loop goes on.
 */
#include "core/utils/guarded_application.h"

#include "core/utils/crash_hooks.h"
#include "platform/async/async.h"

#include <QDebug>
#include <QEvent>
#include <QMetaEnum>

namespace tolvex {

namespace {

GuardedApplication::EventErrorHandler &installedHandler()
{
    // Created on first use, so a handler can be installed before the application object exists,
    // whatever the order of static initialisation.
    static GuardedApplication::EventErrorHandler handler;
    return handler;
}

QString describeObject(const QObject *object)
{
    QString text = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(object->objectName());
    return text;
}

} // namespace

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Must run inside the catch block: std::current_exception() is null once the exception is
        // no longer being handled.
        const EventFailure failure = describe(std::current_exception(), receiver, event);
        const auto &handler = installedHandler();
        try {
            if (handler)
                handler(failure);
            else
                qCritical().noquote() << "❌ Uncaught exception" << failure.context + QLatin1Char(':')
                                      << async::errorText(failure.error);
        } catch (...) {
            // The handler must never throw back into the event loop.
        }
        return false;
    }
}

void GuardedApplication::setEventErrorHandler(EventErrorHandler handler) { installedHandler() = std::move(handler); }

const GuardedApplication::EventErrorHandler &GuardedApplication::eventErrorHandler() { return installedHandler(); }

EventFailure GuardedApplication::describe(std::exception_ptr error, const QObject *receiver, const QEvent *event)
{
    EventFailure failure;
    failure.error = error;
    QString eventName = QStringLiteral("an event");
    if (event) {
        // Null for a number without a name in the enum, such as an application's own event type;
        // 1001 then reads "event 1001".
        const char *key = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        eventName = key ? QString::fromLatin1(key) : QStringLiteral("event %1").arg(int(event->type()));
    }
    failure.context = QStringLiteral("while dispatching %1 to %2")
                          .arg(eventName, receiver ? describeObject(receiver) : QStringLiteral("nothing"));
    // Starts at the receiver itself; a null receiver leaves the list empty.
    for (const QObject *o = receiver; o; o = o->parent())
        failure.information << describeObject(o);
    failure.stackTrace = crashHooks::currentStackTrace();
    return failure;
}

} // namespace tolvex
