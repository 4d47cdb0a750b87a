// Programs the application runs (the desktop's scheme handlers, package queries): their output,
// and a program that is not installed failing at once instead of at the end of its time-out.

#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/os/process.h"

#include "support/test_env.h"

#include <QtTest>

#include <optional>

using namespace tolvex;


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
};

QTEST_MAIN(TestProcesses)
#include "tst_processes.moc"
