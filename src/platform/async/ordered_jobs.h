#pragma once

// Jobs run one after another on the background pool (background_pool.h), in the order they were
// handed over, while the thread that hands them goes on. Qt's own chain of continuations
// (`QFuture::then` with `QtFuture::Launch::Async`) does the same, but Qt 6.4 runs a continuation
// twice when its future finishes while the next one is attached, which ends the program.

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace tolvex::async {

class OrderedJobs {
public:
    OrderedJobs();
    ~OrderedJobs(); // jobs handed over still run
    OrderedJobs(const OrderedJobs &) = delete;
    OrderedJobs &operator=(const OrderedJobs &) = delete;

    // Runs `job` after every job handed over before it. Called from one thread at a time. After
    // a job has failed, later ones are dropped.
    void add(std::function<void()> job);

    // Finishes once every job handed over so far has run, and carries the first failure.
    QFuture<void> allDone() const;

private:
    struct Queue;
    static void drain(QPromise<void> &promise, const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> m_queue;
    QFuture<void> m_draining;
};

} // namespace tolvex::async
