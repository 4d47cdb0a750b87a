#include "platform/async/async.h"

#include "platform/async/abandoned.h"
#include "platform/async/run_sync.h"

#include <QDebug>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <map>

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

TimeoutError::TimeoutError(const std::string &what) : std::runtime_error(what) {}

EndedByWindDown::EndedByWindDown() : TimeoutError(std::string("Ended with the program")) {}

namespace {

// This thread's waits that end at the program's end, in the order they began. Each thread has
// its own: a wait is ended on the thread that awaits it.
struct WindDownHooks {
    std::map<quint64, std::function<void()>> ends;
    quint64 next = 1;
};

WindDownHooks &windDownHooks()
{
    thread_local WindDownHooks hooks;
    return hooks;
}

} // namespace

namespace detail {

WindDownHook::WindDownHook(std::function<void()> end) : m_id(windDownHooks().next++)
{
    windDownHooks().ends.emplace(m_id, std::move(end));
}

WindDownHook::~WindDownHook() { windDownHooks().ends.erase(m_id); }

} // namespace detail

void endWaits()
{
    WindDownHooks &hooks = windDownHooks();
    // What an ended wait's waiter does next may begin another wait (a loop, a clean-up that
    // pauses): those end too, up to a bound, so that no such loop keeps the program.
    for (int round = 0; round < 16 && !hooks.ends.empty(); ++round) {
        const quint64 begunBefore = hooks.next;
        // The newest first: a wait began after the task it waits for, so a time-limited wait
        // ends (its callers take their time-out path) before the waits inside its task.
        for (auto newest = hooks.ends.lower_bound(begunBefore); newest != hooks.ends.begin();
             newest = hooks.ends.lower_bound(begunBefore)) {
            // Out of the table first: the waiter it resumes may drop its hook, or begin others.
            auto ending = hooks.ends.extract(std::prev(newest));
            ending.mapped()();
        }
    }
}

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    auto state = std::make_shared<detail::RaceState<void>>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [state] { state->finish(); });
    const detail::WindDownHook windDown([state] {
        if (!state->done) {
            state->error = std::make_exception_ptr(AbandonedError("The program ended during a pause"));
            state->finish();
        }
    });
    timer.start(duration);
    // A named awaiter: g++ 12 destroys a temporary in a co_await expression twice.
    detail::RaceAwaiter<void> awaiter{state};
    co_await awaiter;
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
    // Whatever still waits afterwards would wait for good: no turn of the event loop follows.
    const auto thenEndWaits = qScopeGuard([] { endWaits(); });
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
