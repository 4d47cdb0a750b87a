#include "platform/os/termination.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvex::os {

namespace {
int signalPipe[2] = {-1, -1};
// Any of the program's threads may take the signal, so these are lock-free atomics (safe in a
// handler), not plain flags.
std::atomic<bool> endRequested{false};
std::atomic<bool> closing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The orderly close normally takes a moment; a window held up by some long piece of work would
// never get to it. Whatever was written is in the files already (each write is durable when it
// is acknowledged), so the program then ends without it.
void endNow(int) { ::_exit(128 + SIGTERM); }

void onSignal(int)
{
    const int savedErrno = errno;
    const auto restoreErrno = qScopeGuard([savedErrno] { errno = savedErrno; });
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
    if (endRequested.exchange(true))
        return;
    const bool alreadyClosing = closing.load();
    ::alarm(alreadyClosing ? kOrderlyCloseSeconds : kForcedEndSeconds);
    // The close may have begun on another thread between the look and the alarm.
    if (!alreadyClosing && closing.load())
        ::alarm(kOrderlyCloseSeconds);
}
} // namespace

void catchTerminationSignals()
{
    if (signalPipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction forced {};
    forced.sa_handler = endNow;
    sigemptyset(&forced.sa_mask);
    sigaction(SIGALRM, &forced, nullptr);
}

void closeWindowsOnTerminationSignal()
{
    catchTerminationSignals();
    if (signalPipe[1] == -1)
        return;
    // A signal that came during the start waits in the pair and is read once the loop runs.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] auto got = ::read(signalPipe[1], &byte, 1);
        // The window got its turn: the orderly close has longer (a loaded machine is slow at it),
        // and only a close that hangs ends without it.
        ::alarm(kOrderlyCloseSeconds);
        QApplication::closeAllWindows();
        QApplication::quit();
    });
}

void closingByItself()
{
    closing.store(true);
    // A signal taken just before, with no loop left to act on it, armed the short end; one the
    // window took up keeps the time its close has left.
    if (endRequested.load()) {
        const unsigned left = ::alarm(0);
        ::alarm(left > kForcedEndSeconds ? left : kOrderlyCloseSeconds);
    }
}

} // namespace tolvex::os
