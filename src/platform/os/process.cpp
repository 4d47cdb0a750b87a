#include "platform/os/process.h"

#include "platform/async/async.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

extern char **environ;

namespace tolvex::os {

namespace {

// Runs in the started program's process between fork and exec: async-signal-safe calls only.
[[noreturn]] void execHanding(int descriptor, int errorPipe, const char *program, char *const argv[])
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        ::signal(sig, SIG_DFL);
    const int nullInput = ::open("/dev/null", O_RDONLY);
    if (nullInput >= 0 && nullInput != STDIN_FILENO) {
        ::dup2(nullInput, STDIN_FILENO);
        ::close(nullInput);
    }
    // The error report's pipe must not be the descriptor that the program is handed.
    if (errorPipe == kHandedDescriptor)
        errorPipe = ::fcntl(errorPipe, F_DUPFD_CLOEXEC, kHandedDescriptor + 1);
    int failure = 0;
    if (descriptor == kHandedDescriptor) {
        if (::fcntl(descriptor, F_SETFD, 0) != 0)
            failure = errno;
    } else if (::dup2(descriptor, kHandedDescriptor) < 0) {
        failure = errno;
    }
    if (failure == 0) {
        // Every other descriptor closes as the program starts (a kernel without close_range
        // leaves those that are not marked already).
        ::close_range(kHandedDescriptor + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program, argv, environ);
        failure = errno;
    }
    [[maybe_unused]] const auto written = ::write(errorPipe, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                      QByteArray standardInput)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start (not installed, not executable) says so at once, often within
    // start() itself: waiting for a "started" that never comes would hang for the whole time-out.
    while (process.state() == QProcess::Starting) {
        try {
            co_await async::withTimeout(async::nextUnlessDestroyed<QProcess::ProcessState>(&process, &QProcess::stateChanged),
                                        timeout);
        } catch (const async::TimeoutError &) {
            break;
        }
    }
    // The wait above ends inside QProcess's own signal, which goes on after it (recording the
    // error, announcing the start): let it finish before the process is used or destroyed.
    co_await async::delay(std::chrono::milliseconds(0));
    // Still starting after the time-out, or failed to start (a quick program may have run and
    // ended already, even crashed: that is its result, not a failure to start).
    if (process.state() == QProcess::Starting || process.error() == QProcess::FailedToStart) {
        process.kill();
        throw std::runtime_error(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()).toStdString());
    }
    if (!standardInput.isEmpty())
        process.write(standardInput);
    process.closeWriteChannel();
    // A quick program may have ended during that turn already: then there is nothing to wait for.
    bool finished = process.state() == QProcess::NotRunning;
    if (!finished) {
        // A wait the program's end cuts short: a query still running then is ended with it,
        // instead of leaving this task suspended for good.
        try {
            co_await async::withTimeout(async::nextUnlessDestroyed(&process, &QProcess::finished), timeout);
            finished = true;
        } catch (const async::EndedByWindDown &) {
            process.kill();
            process.waitForFinished(1000);
            throw;
        } catch (const async::TimeoutError &) {
        }
    }
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        throw std::runtime_error(QStringLiteral("%1 did not finish within %2 ms").arg(program, QString::number(timeout.count())).toStdString());
    }
    ProcessResult result;
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid)
{
    return QProcess::startDetached(program, arguments, QString(), pid);
}

QString handedDescriptorPath() { return QStringLiteral("/proc/self/fd/%1").arg(kHandedDescriptor); }

bool startDetachedHanding(int descriptor, const QString &program, const QStringList &arguments)
{
    if (descriptor < 0 || !program.startsWith(QLatin1Char('/')))
        return false;
    // Everything the child needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> encoded{path};
    for (const QString &argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Closed on a successful exec; an exec that failed writes its errno first.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // Detached: a session of its own, and a parent (this child) that ends at once, so the
        // program never waits to be reaped by this one.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(errorPipe[0]);
            execHanding(descriptor, errorPipe[1], path.constData(), argv.data());
        }
        ::_exit(grandchild > 0 ? 0 : 1);
    }
    ::close(errorPipe[1]);
    bool started = false;
    if (child > 0) {
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(child, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        const bool forked = reaped != child || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        int failure = 0;
        ssize_t got;
        do {
            got = ::read(errorPipe[0], &failure, sizeof failure);
        } while (got < 0 && errno == EINTR);
        started = forked && got == 0;
    }
    ::close(errorPipe[0]);
    return started;
}

} // namespace tolvex::os
