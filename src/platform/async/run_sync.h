#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>

namespace tolvex::async {

// Runs the event loop until every task started by fireAndForget has ended, for at most `limit`;
// answers whether they all did. For the program's end: what is still under way (a write, an
// error report, a check begun at the start) finishes while everything it uses is still there.
// Then every wait still under way ends (endWaits()), as no turn of the event loop follows.
bool windDown(std::chrono::milliseconds limit);

// For tests and the few places outside any coroutine: runs the event loop until the task ends,
// then hands back its value or rethrows its error.
template<typename T>
T runSync(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    runner();
    if (!finished)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tolvex::async
