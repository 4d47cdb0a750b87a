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

// The descriptor that startDetachedHanding() hands over, and the path that names it in the
// started program. A shell names only the descriptors 0 to 9, so a script can close this one.
inline constexpr int kHandedDescriptor = 3;
QString handedDescriptorPath();

// Starts `program` (an absolute path) detached, in a session of its own, with `descriptor` open
// in it as kHandedDescriptor: it may name it handedDescriptorPath(), even as `program` itself,
// to run the open file. Its input is /dev/null; its output and errors are this program's; no
// other descriptor of this program reaches it. Answers whether the program started.
bool startDetachedHanding(int descriptor, const QString &program, const QStringList &arguments);

} // namespace tolvex::os
