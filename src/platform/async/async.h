#pragma once

#include "platform/async/abandoned.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tolvex::async {

class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(std::chrono::milliseconds after);

protected:
    explicit TimeoutError(const std::string &what);
};

// A time-limited wait that the program's end cut short: its callers take their time-out path,
// and as an abandonment it is not reported.
class EndedByWindDown : public TimeoutError, public Abandoned {
public:
    EndedByWindDown();
};

// Completes after the given time on the event loop; fails with AbandonedError when the program
// winds down first.
QCoro::Task<> delay(std::chrono::milliseconds duration);

// The program's end, after its event loop's last turn (windDown() calls it; so does the test
// kit after the tests): every wait of this thread that needs a later turn of the event loop to
// end (delay, withTimeout, nextUnlessDestroyed) ends now, rather than keeping its coroutines
// suspended for good.
void endWaits();

// Where an exception escaping a fire-and-forget task goes. The application points it at the
// global error handler; until then escapes are printed.
using ErrorSink = std::function<void(std::exception_ptr error, const QString &context)>;
void setErrorSink(ErrorSink sink);
void reportEscapedError(std::exception_ptr error, const QString &context);

// Starts a task without waiting for it; whatever it throws reaches the error sink.
void fireAndForget(QCoro::Task<> task, const QString &context = {});
// How many tasks started by fireAndForget with this context have not ended yet (tests wait for
// a task that a click started with it).
int runningTasks(const QString &context);

// Text of an exception, for messages and logs.
QString errorText(std::exception_ptr error);
QString errorText(const std::exception &error);

namespace detail {

// Runs `end` when this thread's waits end at the program's end, unless the hook goes first.
class WindDownHook {
public:
    explicit WindDownHook(std::function<void()> end);
    ~WindDownHook();
    WindDownHook(const WindDownHook &) = delete;
    WindDownHook &operator=(const WindDownHook &) = delete;

private:
    quint64 m_id;
};

template<typename T>
struct RaceState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;

    void finish()
    {
        if (done)
            return;
        done = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

template<typename T>
struct RaceAwaiter {
    std::shared_ptr<RaceState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    T await_resume()
    {
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state->value);
    }
};

template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value = true;
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finish();
}

template<typename T>
struct NextEmission {
    using type = std::optional<T>;
};
template<>
struct NextEmission<void> {
    using type = bool;
};

} // namespace detail

// Waits for the next emission of `signal` by `object`: its argument (T, for a signal with one),
// or true for a signal without one (T = void). Nothing (or false) when the object is destroyed
// first, where a plain wait on the signal would never end, or when the program winds down.
template<typename T = void, typename Object, typename Signal>
QCoro::Task<typename detail::NextEmission<T>::type> nextUnlessDestroyed(Object *object, Signal signal)
{
    using Result = typename detail::NextEmission<T>::type;
    auto state = std::make_shared<detail::RaceState<Result>>();
    const auto settle = [state](Result value) {
        if (!state->done) {
            state->value.emplace(std::move(value));
            state->finish();
        }
    };
    if constexpr (std::is_void_v<T>)
        QObject::connect(object, signal, object, [settle] { settle(true); });
    else
        QObject::connect(object, signal, object, [settle](T value) { settle(Result(std::move(value))); });
    const auto gone = [settle] { settle(Result{}); };
    // Not inside the destruction: the object and its parents are half gone then, and a QPointer
    // to them is not yet cleared. The waiter goes on at the next turn, when it is, or at the
    // program's end when no turn comes.
    QObject::connect(object, &QObject::destroyed, [gone] { QTimer::singleShot(0, gone); });
    const detail::WindDownHook windDown(gone);
    // A named awaiter: g++ 12 destroys a temporary in a co_await expression twice.
    detail::RaceAwaiter<Result> awaiter{state};
    auto result = co_await awaiter;
    co_return result;
}

// Waits for a task at most `timeout`; past that fails with TimeoutError (EndedByWindDown when the
// program winds down first). The task itself keeps running to its end, its result is dropped.
template<typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    detail::runInto<T>(std::move(task), state);
    QPointer<QTimer> timer;
    if (!state->done) {
        timer = new QTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [state, timeout, self = timer.data()] {
            if (!state->done) {
                state->error = std::make_exception_ptr(TimeoutError(timeout));
                state->finish();
            }
            self->deleteLater();
        });
        timer->start(timeout);
    }
    // When the task ends first its timer goes at once (a timer that fired deletes itself), so no
    // timer outlives the wait, not even at the program's end.
    const auto dropTimer = qScopeGuard([&timer] {
        if (timer && timer->isActive())
            delete timer.data();
    });
    const detail::WindDownHook windDown([state] {
        if (!state->done) {
            state->error = std::make_exception_ptr(EndedByWindDown());
            state->finish();
        }
    });
    // A named awaiter: g++ 12 destroys a temporary in a co_await expression twice.
    detail::RaceAwaiter<T> awaiter{state};
    if constexpr (std::is_void_v<T>) {
        co_await awaiter;
    } else {
        auto result = co_await awaiter;
        co_return result;
    }
}

} // namespace tolvex::async
