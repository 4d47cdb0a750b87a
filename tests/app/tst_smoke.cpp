#include "support/test_env.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// Starts the real program offscreen against a throw-away data folder and ends it the way the
// desktop session does, expecting a clean exit.
class TestSmoke : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void programStartsAndQuitsCleanly()
    {
        tolvex::test::TestEnv env;
        const QString binary = qEnvironmentVariable("TOLVEX_BINARY");
        QVERIFY2(QFile::exists(binary), "TOLVEX_BINARY must name the built program");
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(binary, {});
        QVERIFY(program.waitForStarted(10000));
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void unwritableDataFolderStopsTheStart()
    {
        qputenv("TOLVEX_DATA_DIR", "/proc/tolvex-cannot-exist");
        QProcess program;
        program.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(program.waitForFinished(20000));
        qunsetenv("TOLVEX_DATA_DIR");
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("/proc/tolvex-cannot-exist"));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
