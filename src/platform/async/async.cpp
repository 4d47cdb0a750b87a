#include "platform/async/async.h"

#include "platform/async/abandoned.h"
#include "platform/async/run_sync.h"

#include <QDebug>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace tolvex::async {

namespace {
ErrorSink &sink()
{
    static ErrorSink instance;
    return instance;
}
} // namespace

TimeoutError::TimeoutError(std::chrono::milliseconds after)
    : std::runtime_error("Timed out after " + std::to_string(after.count()) + " ms")
{
}

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

void setErrorSink(ErrorSink newSink) { sink() = std::move(newSink); }

void reportEscapedError(std::exception_ptr error, const QString &context)
{
    if (isAbandoned(error))
        return; // what it waited on went away (the program is closing): not a fault
    if (sink()) {
        sink()(error, context);
        return;
    }
    qWarning().noquote() << "❌ Async:" << (context.isEmpty() ? QStringLiteral("task") : context)
                         << "failed:" << errorText(error);
}

namespace {
QHash<QString, int> &running()
{
    static QHash<QString, int> counts;
    return counts;
}

QCoro::Task<> guarded(QCoro::Task<> task, QString context)
{
    try {
        co_await task;
    } catch (...) {
        reportEscapedError(std::current_exception(), context);
    }
    if (--running()[context] == 0)
        running().remove(context);
}
} // namespace

void fireAndForget(QCoro::Task<> task, const QString &context)
{
    ++running()[context];
    guarded(std::move(task), context);
}

int runningTasks(const QString &context) { return running().value(context); }

bool windDown(std::chrono::milliseconds limit)
{
    if (running().isEmpty())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop] {
        if (running().isEmpty())
            loop.quit();
    });
    check.start(std::chrono::milliseconds(10));
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return running().isEmpty();
}

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

QString errorText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tolvex::async
