#include "platform/os/process.h"

#include <QProcess>

#include <QCoroProcess>

#include <stdexcept>

namespace tolvex::os {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                      QByteArray standardInput)
{
    QProcess process;
    auto coro = qCoro(process);
    const bool started = co_await coro.start(program, arguments);
    if (!started)
        throw std::runtime_error(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()).toStdString());
    if (!standardInput.isEmpty())
        process.write(standardInput);
    process.closeWriteChannel();
    const bool finished = co_await coro.waitForFinished(timeout);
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
