// Programs the application runs (the desktop's scheme handlers, package queries): their output,
// and a program that is not installed failing at once instead of at the end of its time-out.

#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/os/process.h"
#include "platform/os/termination.h"

#include "support/test_env.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileInfo>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <optional>

#include <sys/time.h>
#include <unistd.h>

using namespace tolvex;

namespace {
// The program as a long piece of work on the window's thread finds it: it catches the signals
// as main() does, then never returns to its event loop.
int runStuckChild(int argc, char **argv)
{
    os::catchTerminationSignals();
    QApplication app(argc, argv);
    os::closeWindowsOnTerminationSignal();
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, "ready\n", 6);
    for (;;)
        ::pause();
}

// The program as it closes by itself (its event loop has ended) and is asked to close meanwhile,
// as the installer it has just started does: the close goes on longer than a forced end would
// allow, then the program ends with its own status.
int runClosingChild(int argc, char **argv)
{
    os::catchTerminationSignals();
    QApplication app(argc, argv);
    os::closeWindowsOnTerminationSignal();
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    const int exitCode = QApplication::exec();
    os::closingByItself();
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, "closing\n", 8);
    // The request to close has come once the signal's handler has armed the end.
    const auto armed = [] {
        itimerval timer{};
        ::getitimer(ITIMER_REAL, &timer);
        return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0;
    };
    while (!armed())
        ::usleep(10000);
    written = ::write(STDOUT_FILENO, "asked\n", 6);
    const auto slowCloseEnds = std::chrono::steady_clock::now() + std::chrono::seconds(os::kForcedEndSeconds + 1);
    while (std::chrono::steady_clock::now() < slowCloseEnds)
        ::usleep(10000);
    written = ::write(STDOUT_FILENO, "closed\n", 7);
    return exitCode;
}
} // namespace


class TestProcesses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsAProgramWithItsArguments()
    {
        std::optional<os::ProcessResult> result;
        async::fireAndForget([](std::optional<os::ProcessResult> *out) -> QCoro::Task<> {
            QStringList arguments{QStringLiteral("-c"), QStringLiteral("echo \"$0\"; exit 3"), QStringLiteral("a b;c")};
            *out = co_await os::runProcess(QStringLiteral("/bin/sh"), std::move(arguments));
        }(&result));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->exitCode, 3);
        QCOMPARE(result->standardOutput, QByteArray("a b;c\n"));
    }

    // Nothing waits for a "started" that a missing program never sends: the failure comes at
    // once (well within the test's wait; the time-out given here is two minutes).
    void aMissingProgramFailsAtOnce()
    {
        test::ProgramsMissing none;
        QString failure;
        bool done = false;
        async::fireAndForget([](QString *failure, bool *done) -> QCoro::Task<> {
            try {
                QStringList arguments{QStringLiteral("query")};
                co_await os::runProcess(QStringLiteral("xdg-mime"), std::move(arguments), std::chrono::minutes(2));
            } catch (const std::exception &error) {
                *failure = QString::fromUtf8(error.what());
            }
            *done = true;
        }(&failure, &done));
        QTRY_VERIFY(done);
        QVERIFY2(failure.startsWith(QStringLiteral("Cannot start xdg-mime")), qPrintable(failure));

        // Asking the desktop about a scheme without xdg-utils installed: no, at once.
        std::optional<bool> canOpen;
        async::fireAndForget([](std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await os::Desktop::canOpenUrl(QUrl(QStringLiteral("sms:+919876543210")));
        }(&canOpen));
        QTRY_VERIFY(canOpen.has_value());
        QCOMPARE(*canOpen, false);
    }

    // The program's end also ends a wait for a program still running (a package query at the
    // end of a short run): the task ends as abandoned, the program it ran with it, instead of
    // staying suspended for good.
    void theProgramsEndEndsTheWaitForARunningProgram()
    {
        QTemporaryDir dir;
        const QString readInput = dir.filePath(QStringLiteral("read"));
        bool ended = false;
        std::exception_ptr failure;
        async::fireAndForget([](QString readInput, bool *ended, std::exception_ptr *failure) -> QCoro::Task<> {
            try {
                QStringList arguments{QStringLiteral("-c"), QStringLiteral("cat > \"$0\"; exec sleep 600"), readInput};
                co_await os::runProcess(QStringLiteral("/bin/sh"), std::move(arguments), std::chrono::minutes(10), QByteArray("x"));
            } catch (...) {
                *failure = std::current_exception();
            }
            *ended = true;
        }(readInput, &ended, &failure));
        // Its input is handed over just before the wait for its end begins.
        QTRY_COMPARE(QFileInfo(readInput).size(), qint64(1));
        async::endWaits();
        QVERIFY(ended);
        QVERIFY(async::isAbandoned(failure));
    }

    // A termination signal ends the program also while its window's thread is held up by
    // work that never gives the event loop its turn.
    void terminationEndsAProgramWhoseWindowIsHeldUp()
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--stuck-child"));
        child.start();
        QVERIFY(child.waitForStarted(test::kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return child.readAllStandardOutput().contains("ready") || child.state() == QProcess::NotRunning; },
                                test::kWaitMs));
        child.terminate(); // SIGTERM
        QVERIFY2(child.waitForFinished(test::kWaitMs), "the program did not end after SIGTERM");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 128 + SIGTERM);
    }

    // A request to close that comes while the program is already closing by itself waits for
    // that close (it may be saving) instead of cutting it off, and the program ends with its
    // own status.
    void terminationDuringTheProgramsOwnCloseLetsItFinish()
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--closing-child"));
        child.start();
        QVERIFY(child.waitForStarted(test::kWaitMs));
        QByteArray said;
        QVERIFY(QTest::qWaitFor(
            [&] {
                said += child.readAllStandardOutput();
                return said.contains("closing") || child.state() == QProcess::NotRunning;
            },
            test::kWaitMs));
        QVERIFY2(said.contains("closing"), said.constData());
        child.terminate(); // SIGTERM
        QVERIFY2(child.waitForFinished(4 * test::kWaitMs), "the program did not end");
        said += child.readAllStandardOutput();
        QVERIFY2(said.contains("asked"), said.constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(said.contains("closed"), said.constData());
    }
};

static int runProcessesTests(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[argc - 1], "--stuck-child") == 0)
        return runStuckChild(argc, argv);
    if (argc >= 2 && qstrcmp(argv[argc - 1], "--closing-child") == 0)
        return runClosingChild(argc, argv);
    QApplication app(argc, argv);
    TestProcesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runProcessesTests)
#include "tst_processes.moc"
