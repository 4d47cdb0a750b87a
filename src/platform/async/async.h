#pragma once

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
};

// Completes after the given time on the event loop.
QCoro::Task<> delay(std::chrono::milliseconds duration);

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

} // namespace detail

// Waits for the next emission of `signal` (one argument of type T) by `object`; nothing when the
// object is destroyed first, where a plain wait on the signal would never end.
template<typename T, typename Object, typename Signal>
QCoro::Task<std::optional<T>> nextUnlessDestroyed(Object *object, Signal signal)
{
    auto state = std::make_shared<detail::RaceState<std::optional<T>>>();
    const auto settle = [state](std::optional<T> value) {
        if (!state->done) {
            state->value.emplace(std::move(value));
            state->finish();
        }
    };
    QObject::connect(object, signal, object, [settle](T value) { settle(std::move(value)); });
    // Not inside the destruction: the object and its parents are half gone then, and a QPointer
    // to them is not yet cleared. The waiter goes on at the next turn, when it is.
    QObject::connect(object, &QObject::destroyed, [settle] { QTimer::singleShot(0, [settle] { settle(std::nullopt); }); });
    // A named awaiter: g++ 12 destroys a temporary in a co_await expression twice.
    detail::RaceAwaiter<std::optional<T>> awaiter{state};
    auto result = co_await awaiter;
    co_return result;
}

// Waits for a task at most `timeout`; past that fails with TimeoutError. The task itself keeps
// running to its end, its result is dropped.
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
