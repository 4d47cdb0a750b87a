// Programs the application runs (the desktop's scheme handlers, package queries): their output,
// and a program that is not installed failing at once instead of at the end of its time-out.

#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/os/process.h"
#include "platform/os/termination.h"

#include "support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tolvex;

namespace {
constexpr int kStrayDescriptor = os::kHandedDescriptor + 1; // the first that must not reach it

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

// The program as it hands the installer it has checked to the program it starts: `file` opened
// close-on-exec, as the program opens every file, at the handed descriptor itself or above it,
// and a stray descriptor that is not close-on-exec beside it. The started shell writes what it
// reads on the handed descriptor, and whether the stray one reached it, to `report`. Answers 0
// when the program started, 1 when it did not. `where`: "at-3", "above", or "missing-no-input"
// (above it, to a program that is not there, the input closed: the error report's pipe then
// lands on the handed descriptor).
int runHandingChild(const QString &file, const QString &report, const QByteArray &where)
{
    const bool atTheHandedDescriptor = where == "at-3";
    const int opened = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    const int wanted = atTheHandedDescriptor ? os::kHandedDescriptor : os::kHandedDescriptor + 7;
    if (opened < 0 || (opened != wanted && ::dup3(opened, wanted, O_CLOEXEC) != wanted))
        return 2;
    if (opened != wanted)
        ::close(opened);
    const int stray = ::open("/dev/null", O_RDONLY);
    if (stray < 0 || ::dup2(stray, kStrayDescriptor) != kStrayDescriptor)
        return 2;
    if (stray != kStrayDescriptor)
        ::close(stray);
    if (!atTheHandedDescriptor)
        ::close(os::kHandedDescriptor);
    QString program = QStringLiteral("/bin/sh");
    if (where == "missing-no-input") {
        ::close(STDIN_FILENO);
        program = QStringLiteral("/nonexistent/installer");
    }
    const QString script = QStringLiteral(
        "{ cat <&3 || echo 'not handed'; [ -e /proc/$$/fd/%1 ] && echo 'stray reached it'; } >\"$0.part\" 2>&1; "
        "mv \"$0.part\" \"$0\"").arg(kStrayDescriptor);
    return os::startDetachedHanding(wanted, program, {QStringLiteral("-c"), script, report}) ? 0 : 1;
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

    // The checked installer reaches the program started to run it open at the handed descriptor,
    // wherever it was opened, and nothing else of this program does; a program that cannot be
    // started is reported as such.
    void theHandedFileReachesTheStartedProgramAlone_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("starts");
        QTest::newRow("opened at the handed descriptor") << QStringLiteral("at-3") << true;
        QTest::newRow("opened above it") << QStringLiteral("above") << true;
        QTest::newRow("a missing program, no input") << QStringLiteral("missing-no-input") << false;
    }

    void theHandedFileReachesTheStartedProgramAlone()
    {
        QFETCH(QString, where);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("installer"));
        const QByteArray contents("#!/bin/sh\necho installed\n");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(contents), contents.size());
        }
        const QString report = dir.filePath(QStringLiteral("report"));
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << file << report << where << QStringLiteral("--handing-child"));
        child.start();
        QVERIFY(child.waitForFinished(test::kWaitMs));
        QCOMPARE(child.exitCode(), starts ? 0 : 1);
        if (!starts)
            return;
        QTRY_VERIFY(QFileInfo::exists(report));
        QFile read(report);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), contents);
    }
};

static int runProcessesTests(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[argc - 1], "--stuck-child") == 0)
        return runStuckChild(argc, argv);
    if (argc >= 2 && qstrcmp(argv[argc - 1], "--closing-child") == 0)
        return runClosingChild(argc, argv);
    if (argc >= 5 && qstrcmp(argv[argc - 1], "--handing-child") == 0)
        return runHandingChild(QFile::decodeName(argv[argc - 4]), QFile::decodeName(argv[argc - 3]), argv[argc - 2]);
    QApplication app(argc, argv);
    TestProcesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runProcessesTests)
#include "tst_processes.moc"
