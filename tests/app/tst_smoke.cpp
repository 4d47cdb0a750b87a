#include "platform/os/single_instance.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

// What the running program keeps in its preferences: a file it replaces whole on every change,
// read here as text so that the test never touches it.
QJsonObject smokePreferences(const tolvex::test::TestEnv &env)
{
    QFile file(env.dataDir() + QStringLiteral("/preferences.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Waits until the program is up and running: its start has marked the session as begun (and
// not yet ended cleanly). False when it ended instead.
bool reachesItsSession(const tolvex::test::TestEnv &env, const QProcess &program)
{
    const bool marked = QTest::qWaitFor([&] {
        return smokePreferences(env).value(QStringLiteral("app_clean_exit")) == QJsonValue(false) || program.state() != QProcess::Running;
    }, 3 * tolvex::test::kWaitMs);
    return marked && program.state() == QProcess::Running;
}

} // namespace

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
        QVERIFY(reachesItsSession(env, program));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(smokePreferences(env).value(QStringLiteral("app_clean_exit")), QJsonValue(true));
    }

    // A session end while the program is still starting (here: right after it has claimed its
    // data folder, long before the window shows) closes it in order too.
    void terminationDuringTheStartIsClean()
    {
        tolvex::test::TestEnv env;
        QFile::setPermissions(env.dataDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(program.waitForStarted(10000));
        // The program makes its data folder its owner's alone as one of its first steps.
        QVERIFY(QTest::qWaitFor([&] { return !(QFileInfo(env.dataDir()).permissions() & QFileDevice::ReadGroup)
                                             || program.state() != QProcess::Running; },
                                3 * tolvex::test::kWaitMs));
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(3 * tolvex::test::kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // One program per data folder: a second start brings the running window forward and ends,
    // without touching the folder's files.
    void secondStartBringsTheFirstForward()
    {
        tolvex::test::TestEnv env;
        QProcess first;
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(first.waitForStarted(10000));
        QVERIFY(reachesItsSession(env, first));

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(second.waitForFinished(3 * tolvex::test::kWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAll().contains("database is locked"));
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += first.readAll()).contains("Brought forward by another start"), tolvex::test::kWaitMs);
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
    }

    // A start while the previous program still holds the folder (it is closing: the lock is held
    // and nobody answers) says so, waits, and opens once the folder is free.
    void startWhileThePreviousClosesWaitsAndOpens()
    {
        tolvex::test::TestEnv env;
        QLockFile closing(env.dataDir() + QLatin1Char('/') + tolvex::os::SingleInstance::lockFileName());
        closing.setStaleLockTime(0);
        QVERIFY(closing.tryLock(0));
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(program.waitForStarted(10000));
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += program.readAll()).contains("Closing the previous window"), 3 * tolvex::test::kWaitMs);
        // Waiting, not starting: nothing written into the folder yet.
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(smokePreferences(env).isEmpty());

        closing.unlock();
        QVERIFY(reachesItsSession(env, program));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!(seen + program.readAll()).contains("database is locked"));
    }

    // A full disk is no program holding the folder: the start names it at once (it waited for a
    // "closing" program and then said so), and opens once there is room again.
    void aFullDiskIsNamedAtTheStart()
    {
        tolvex::test::TestEnv env;
        tolvex::test::SmallDisk disk(256 * 1024);
        if (!disk.available())
            QSKIP(qPrintable(QStringLiteral("No small file system for the test: ") + disk.problem()));
        const QString data = disk.path() + QStringLiteral("/data");
        qputenv("TOLVEX_DATA_DIR", data.toUtf8());
        disk.fill();
        QProcess program;
        program.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(program.waitForFinished(3 * tolvex::test::kWaitMs));
        const QByteArray said = program.readAllStandardError();
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(said.contains("There is no space left on the disk that holds Tolvex's data. Free some space on it"), said.constData());
        QVERIFY(!said.contains("still closing"));
        QVERIFY(!QFile::exists(data + QLatin1Char('/') + tolvex::os::SingleInstance::lockFileName()));
    }

    void aDiskThatFillsWhileThePreviousClosesIsNamed_data()
    {
        QTest::addColumn<bool>("noFileLeft");
        QTest::newRow("no byte left") << false;
        QTest::newRow("no file left, bytes left") << true;
    }
    // The disk fills while the start waits for the previous program to close: once that one has
    // let the folder go, the start names the full disk at once instead of waiting on as if it
    // were still closing, whether the disk has no byte left or no file (its table of files used
    // up, as on a disk of many small files).
    void aDiskThatFillsWhileThePreviousClosesIsNamed()
    {
        QFETCH(bool, noFileLeft);
        tolvex::test::TestEnv env;
        tolvex::test::SmallDisk disk(256 * 1024, noFileLeft ? 16 : 0);
        if (!disk.available())
            QSKIP(qPrintable(QStringLiteral("No small file system for the test: ") + disk.problem()));
        const QString data = disk.path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data));
        qputenv("TOLVEX_DATA_DIR", data.toUtf8());
        const QString lockPath = data + QLatin1Char('/') + tolvex::os::SingleInstance::lockFileName();
        QLockFile closing(lockPath);
        closing.setStaleLockTime(0);
        QVERIFY(closing.tryLock(0));
        // Held open: letting the lock go then frees no room (its file goes once nothing holds it).
        QFile kept(lockPath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(qEnvironmentVariable("TOLVEX_BINARY"), {});
        QVERIFY(program.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += program.readAll()).contains("Closing the previous window"), 3 * tolvex::test::kWaitMs);
        QCOMPARE(program.state(), QProcess::Running);

        if (noFileLeft)
            disk.fillFiles();
        else
            disk.fill();
        closing.unlock();
        QVERIFY(program.waitForFinished(3 * tolvex::test::kWaitMs));
        said += program.readAll();
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(said.contains("There is no space left on the disk that holds Tolvex's data. Free some space on it"), said.constData());
        QVERIFY2(!said.contains("still closing"), said.constData());
        QVERIFY(!QFile::exists(lockPath));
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
