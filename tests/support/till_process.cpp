/*
 * Runs a second copy of the test program as a child process and talks with it in lines of text
 * over its standard input and output. On the test's side, the event loop gathers the child's
 * output into a list, which the queries search without waiting for more. On the child's side, a
 * reader thread hands each input line to the event loop, where the commands run in order.
 */
#include "support/till_process.h"

#include "support/test_main.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

namespace tolvex::test {

TillProcess::TillProcess(const QString &name, const QStringList &arguments, Errors errors) : m_name(name)
{
    m_process.setProgram(QCoreApplication::applicationFilePath());
    m_process.setArguments(selfArguments() << arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        // A chunk of output may end in the middle of a line; that part stays in the process's
        // buffer until its newline comes.
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this, errors] {
        if (errors == Errors::passedOn)
            std::fputs(m_process.readAllStandardError().constData(), stderr);
        else
            m_errors += m_process.readAllStandardError();
    });
    m_process.start();
}

TillProcess::~TillProcess()
{
    if (QTest::currentTestFailed())
        qInfo("%s said: %s\n%s", qPrintable(m_name), qPrintable(m_lines.join(QStringLiteral(" | ")).right(3000)),
              m_errors.right(3000).constData());
    // The child's `run` has to answer false to "quit" for its loop to end; a child still running
    // after ten seconds is killed.
    m_process.write("quit\n");
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

void TillProcess::send(const QString &command) { m_process.write(command.toUtf8() + '\n'); }

std::optional<QString> TillProcess::last(const QString &prefix) const
{
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        // With the prefix "total", the line "total 250" gives "250", a bare "total" gives an empty
        // string, and "totals 3" does not match.
        if (it->startsWith(prefix + QLatin1Char(' ')) || *it == prefix)
            return it->mid(prefix.size() + 1);
    }
    return std::nullopt;
}

QStringList TillProcess::all(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix + QLatin1Char(' ')))
            found << line.mid(prefix.size() + 1);
    }
    return found;
}

int TillProcess::count(const QString &line) const { return static_cast<int>(m_lines.count(line)); }

void sayToTest(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runCommandsFromTest(const std::function<bool(const QStringList &command)> &run)
{
    std::deque<QStringList> commands;
    bool busy = false;
    QObject receiver;
    const auto runWaiting = [&] {
        // A command that spins the event loop can let the next one arrive while it runs. That
        // nested call leaves its command in the queue, and the outer loop takes it once `run`
        // returns.
        if (std::exchange(busy, true))
            return;
        while (!commands.empty()) {
            const QStringList command = commands.front();
            commands.pop_front();
            if (!run(command))
                QCoreApplication::quit();
        }
        busy = false;
    };
    // A thread reads them and hands each line to the event loop.
    std::thread([&receiver, &commands, &runWaiting] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList command = QString::fromStdString(line).trimmed().split(QLatin1Char(' '));
            // Queued to the receiver's thread, so the deque and the busy flag are touched by one
            // thread and need no lock.
            QMetaObject::invokeMethod(&receiver, [&commands, &runWaiting, command] {
                commands.push_back(command);
                runWaiting();
            });
        }
    }).detach();
    return QCoreApplication::exec();
}

} // namespace tolvex::test
