#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tolvex::os {

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
    bool succeeded() const { return !crashed && exitCode == 0; }
};

// Runs a program with an argument list (never through a shell) and waits for it. A program that
// cannot start, or outlives the time-out and is killed, throws std::runtime_error.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                      QByteArray standardInput = {});

// Starts a program that outlives this one; answers whether it started.
bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

} // namespace tolvex::os
