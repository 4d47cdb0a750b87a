#include "platform/async/parallel_runs.h"

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <vector>

namespace tolvex::async {

namespace {
// Below this many items a run costs more to hand over than to do.
constexpr std::size_t kItemsPerRun = 4096;
constexpr std::size_t kMostRuns = 4;
} // namespace

std::size_t runsFor(std::size_t count)
{
    const auto cores = std::size_t(std::max(1, QThread::idealThreadCount()));
    return std::clamp(count / kItemsPerRun, std::size_t(1), std::min(kMostRuns, cores));
}

void forEachRun(std::size_t count, std::size_t runs,
                const std::function<void(std::size_t run, std::size_t begin, std::size_t end)> &work)
{
    runs = std::clamp(runs, std::size_t(1), std::max(count, std::size_t(1)));
    const auto bounds = [count, runs](std::size_t run) { return count * run / runs; };
    std::vector<std::exception_ptr> failures(runs);
    const auto guarded = [&](std::size_t run) {
        try {
            work(run, bounds(run), bounds(run + 1));
        } catch (...) {
            failures[run] = std::current_exception();
        }
    };
    std::vector<QFuture<void>> others;
    others.reserve(runs - 1);
    for (std::size_t run = 1; run < runs; ++run)
        others.push_back(QtConcurrent::run([&guarded, run] { guarded(run); }));
    guarded(0);
    // A run no worker has started yet is taken by this thread while it waits.
    for (QFuture<void> &other : others)
        other.waitForFinished();
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace tolvex::async
