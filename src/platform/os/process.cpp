#include "platform/os/process.h"

#include "platform/async/async.h"

#include <QProcess>

#include <QCoroProcess>

#include <stdexcept>

namespace tolvex::os {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                      QByteArray standardInput)
{
    QProcess process;
    auto coro = qCoro(process);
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
    if (!finished)
        finished = co_await coro.waitForFinished(timeout);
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

} // namespace tolvex::os
