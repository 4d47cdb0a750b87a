#pragma once

// Work over a list split into contiguous runs done side by side: the calling thread takes the
// first run, the shared thread pool's workers the others, and the call returns when every run
// is done. The caller joins the runs' results in order, so the outcome is the serial walk's.

#include <cstddef>
#include <functional>

namespace tolvex::async {

// How many runs `count` items are worth: one for a short list, up to a few for a long one.
std::size_t runsFor(std::size_t count);

// Calls `work(run, begin, end)` once for each of `runs` contiguous runs of [0, count), the runs
// in order of their items. `work` must be safe to run on any thread; what it throws reaches the
// caller once every run has ended.
void forEachRun(std::size_t count, std::size_t runs,
                const std::function<void(std::size_t run, std::size_t begin, std::size_t end)> &work);

} // namespace tolvex::async
