#pragma once

// A till in another process of the running test program, for tests of two tills of one shop
// (the application scope is one per process). The test's side starts it with the test's own
// arguments and the till's, reads what it says one line at a time and writes commands to its
// input; the till's side says lines and runs the commands that come, one after another.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvex::test {

class TillProcess {
public:
    // `arguments` start with the flag that the test's entry function takes for such a till;
    // `name` says whose lines a failed test shows ("Till B"). What it writes to its error output
    // goes to the test's own at once, or is kept for a failed test.
    enum class Errors { passedOn, keptForAFailure };
    TillProcess(const QString &name, const QStringList &arguments, Errors errors = Errors::keptForAFailure);
    // Tells it to quit and waits for it (kills it when it does not end).
    ~TillProcess();
    TillProcess(const TillProcess &) = delete;
    TillProcess &operator=(const TillProcess &) = delete;

    void send(const QString &command);
    // The last line that starts with `prefix` and a space (without them), or is `prefix`; none yet.
    std::optional<QString> last(const QString &prefix) const;
    // Every line that starts with `prefix` and a space, without them.
    QStringList all(const QString &prefix) const;
    int count(const QString &line) const;
    bool said(const QString &line) const { return count(line) > 0; }

private:
    QString m_name;
    QProcess m_process;
    QStringList m_lines;
    QByteArray m_errors;
};

// The till's side: one line to the test, at once.
void sayToTest(const QString &line);

// The till's side: runs the commands that come on the input (a line each, split at spaces) one
// after another, each to its end however they arrive, in the event loop, until one that `run`
// does not know (it answers false) ends the loop. Answers the loop's exit code.
int runCommandsFromTest(const std::function<bool(const QStringList &command)> &run);

} // namespace tolvex::test
