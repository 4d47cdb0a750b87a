#include "platform/os/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tolvex::os {

namespace {
// Five steps of niceness: about a third of the window's share of a processor they both want.
constexpr int kStepsBehind = 5;
constexpr int kNicest = 19;
} // namespace

void giveWayToTheWindow()
{
    thread_local bool givenWay = false;
    if (std::exchange(givenWay, true))
        return;
    // Linux keeps a niceness for each thread: the window's thread and the rest keep theirs.
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, thread, std::min(now + kStepsBehind, kNicest));
}

} // namespace tolvex::os
