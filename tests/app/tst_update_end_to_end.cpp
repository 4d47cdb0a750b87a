#include "backend/identity/identity_service.h"
#include "backend/storage/storage_service.h"
#include "core/services/windows_update_service.h"
#include "platform/deployment/deployment_config.h"
#include "support/test_env.h"
#include "support/update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace tolvex;

namespace {

QByteArray endToEndRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program to its end; its output when it failed.
QString runToEnd(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10 * test::kWaitMs))
        return program + QStringLiteral(" did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAll());
    return {};
}

// The build number an installation holds.
int installedBuild(const QString &installation)
{
    const QJsonObject record =
        QJsonDocument::fromJson(endToEndRead(installation + QStringLiteral("/share/tolvex/version.json"))).object();
    return record.value(QStringLiteral("buildNumber")).toInt();
}

// The processes running `program`.
QList<qint64> processesRunning(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == program)
            found << pid;
    }
    return found;
}

// Whether a shell script is waiting out a pause of its own (a `sleep` it runs).
bool pausing(qint64 script)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent ..."
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        const QList<QByteArray> after = line.mid(nameEnd + 2).split(' ');
        if (nameEnd > 0 && line.contains(" (sleep) ") && after.size() > 1 && after.at(1).toLongLong() == script)
            return true;
    }
    return false;
}

// The files a process holds open.
QStringList openFilesOf(qint64 pid)
{
    QStringList files;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        files << QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget();
    return files;
}

} // namespace

// A self-update as it happens on a shop's machine, with the installers and the signed manifest
// that the release makes (tools/make_installer.sh over the program already built,
// tools/sign_release.sh with a key of the test): the per-user installation of build 1 finds
// build 2 in the embedded object storage, downloads, checks and stages it, and once it is closed
// the watchdog runs the installer and build 2 starts from the same place. A tampered installer
// never runs.
class TestUpdateEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const QString binary = qEnvironmentVariable("TOLVEX_BINARY");
        QVERIFY2(QFile::exists(binary), "TOLVEX_BINARY must name the built program");
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        QVERIFY2(!cmake.isEmpty(), "cmake installs the built program");
        QVERIFY(m_builds.isValid());

        const QString stage = m_builds.filePath(QStringLiteral("stage"));
        QString failure = runToEnd(cmake, {QStringLiteral("--install"), QFileInfo(binary).absolutePath(), QStringLiteral("--prefix"),
                                           stage, QStringLiteral("--strip")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString maker = QStringLiteral(TOLVEX_SOURCE_DIR "/tools/make_installer.sh");
        for (int build : {1, 2}) {
            failure = runToEnd(QStringLiteral("/bin/sh"), {maker, QStringLiteral("--stage"), stage, QStringLiteral("--version"),
                                                           QStringLiteral("1.%1.0").arg(build), QStringLiteral("--build"),
                                                           QString::number(build), QStringLiteral("--output"), installerOf(build),
                                                           QStringLiteral("--fast")});
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }

        // The deployment's code-signing key, as a deployment makes it.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        QVERIFY2(!openssl.isEmpty(), "openssl signs releases");
        failure = runToEnd(openssl, {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                     QStringLiteral("-out"), signingKey()});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString publicKey = m_builds.filePath(QStringLiteral("public.der"));
        failure = runToEnd(openssl, {QStringLiteral("pkey"), QStringLiteral("-in"), signingKey(), QStringLiteral("-pubout"),
                                     QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), publicKey});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_publicKey = QString::fromLatin1(endToEndRead(publicKey).right(32).toBase64());
    }

    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        QDir().mkpath(home());
        // The program's deployment: the test's code-signing key, no browser pages on a port.
        QFile deployment(m_env->dataDir() + QStringLiteral("/deployment.json"));
        QVERIFY(deployment.open(QIODevice::WriteOnly));
        deployment.write(QJsonDocument(QJsonObject{{QStringLiteral("codeSigningPublicKey"), m_publicKey},
                                                   {QStringLiteral("localWebPort"), 0}})
                             .toJson());
        deployment.close();

        // The shop owner installs build 1.
        const QString failure = runToEnd(installerOf(1), {QStringLiteral("--no-questions"), QStringLiteral("--dir"), installation()},
                                         environment());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(installedBuild(installation()), 1);
    }

    void cleanup()
    {
        // A program that the installer started again ends before its folders go.
        for (qint64 pid : processesRunning(program()))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(processesRunning(program()).isEmpty(), 3 * test::kWaitMs);
        m_storage.reset();
        m_env.reset();
    }

    void perUserInstallationShowsInTheLauncher()
    {
        QVERIFY(QFileInfo(program()).isExecutable());
        const QString entry = endToEndRead(home() + QStringLiteral("/.local/share/applications/app.tolvex.Tolvex.desktop"));
        QVERIFY2(entry.contains(QStringLiteral("\nExec=\"%1\"\n").arg(program())), qPrintable(entry));
        QVERIFY(entry.contains(QStringLiteral("\nIcon=app.tolvex.Tolvex\n")));
        QVERIFY(QFile::exists(home() + QStringLiteral("/.local/share/icons/hicolor/scalable/apps/app.tolvex.Tolvex.svg")));
        QCOMPARE(QFileInfo(home() + QStringLiteral("/.local/bin/tolvex")).symLinkTarget(), program());
    }

    void signedUpdateIsInstalledAndTheNewBuildStarts()
    {
        publishRelease(endToEndRead(installerOf(2)));

        QProcess first;
        startProgram(first);
        // Downloaded, checked and staged, with the watchdog waiting for the program to end.
        QTRY_VERIFY_WITH_TIMEOUT((QFile::exists(updatesFile(WindowsUpdateService::kMarkerName))
                                  && QFile::exists(updatesFile(WindowsUpdateService::kWatchdogName)))
                                     || first.state() != QProcess::Running,
                                 3 * test::kWaitMs);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(installedBuild(installation()), 1);
        endProgram(first);

        QTRY_VERIFY_WITH_TIMEOUT(installedBuild(installation()) == 2 && !QFile::exists(updatesFile(WindowsUpdateService::kMarkerName)),
                                 3 * test::kWaitMs);
        QTRY_VERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kWatchdogName)));
        QVERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kInstallerName)));

        QProcess second;
        startProgram(second);
        QTRY_VERIFY_WITH_TIMEOUT(m_output.contains("App version: v1.2.0+2") || second.state() != QProcess::Running, 3 * test::kWaitMs);
        QCOMPARE(second.state(), QProcess::Running);
        endProgram(second);
    }

    // The usual case: the till was switched off with the program open, so the watchdog never
    // ran the staged installer. The next start runs it itself, as it hands it over (the checked
    // copy on a descriptor of its own), and ends; the installer closes it, installs and starts
    // the new build, which holds nothing of the installer's and clears the staging folder.
    void stagedUpdateIsInstalledAtTheNextStart()
    {
        publishRelease(endToEndRead(installerOf(2)));
        QProcess first;
        startProgram(first);
        QTRY_VERIFY_WITH_TIMEOUT(!test::processesWith(updatesFile(WindowsUpdateService::kWatchdogName).toUtf8()).isEmpty()
                                     || first.state() != QProcess::Running,
                                 3 * test::kWaitMs);
        QCOMPARE(first.state(), QProcess::Running);
        // Switched off: the watchdog and the program end without a word.
        for (qint64 watchdog : test::processesWith(updatesFile(WindowsUpdateService::kWatchdogName).toUtf8()))
            ::kill(static_cast<pid_t>(watchdog), SIGKILL);
        first.kill();
        QVERIFY(first.waitForFinished(test::kWaitMs));
        QVERIFY(QFile::exists(updatesFile(WindowsUpdateService::kMarkerName)));
        QVERIFY(QFile::exists(updatesFile(WindowsUpdateService::kInstallerName)));
        QCOMPARE(installedBuild(installation()), 1);

        QProcess second;
        startProgram(second);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 3 * test::kWaitMs);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(m_output.contains("Pending update found"), m_output.constData());
        QTRY_VERIFY_WITH_TIMEOUT(installedBuild(installation()) == 2 && !processesRunning(program()).isEmpty(), 3 * test::kWaitMs);
        const QList<qint64> restarted = processesRunning(program());
        QCOMPARE(restarted.size(), 1);
        QVERIFY(restarted.first() != second.processId());
        // The new build, from the new installation (not the old program's file, since deleted).
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(restarted.first())).symLinkTarget(), program());
        const QStringList files = openFilesOf(restarted.first());
        QVERIFY2(std::none_of(files.begin(), files.end(), [](const QString &f) { return f.contains(QStringLiteral("tolvex-installer")); }),
                 qPrintable(files.join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(updatesFile(WindowsUpdateService::kMarkerName))
                                     && !QFile::exists(updatesFile(WindowsUpdateService::kInstallerName)),
                                 3 * test::kWaitMs);
        const QString log = QString::fromUtf8(endToEndRead(home() + QStringLiteral("/.local/state/tolvex/installer.log")));
        QVERIFY2(log.contains(QStringLiteral("Tolvex 1.2.0 is installed")), qPrintable(log));
    }

    // A release whose manifest was changed after signing (here made a forced update) is refused,
    // and the program says why in its log and keeps the reason for its update banner.
    void refusedManifestSaysWhy()
    {
        publishRelease(endToEndRead(installerOf(2)), [](QByteArray &manifest) {
            manifest.replace("\"forceUpdate\": false", "\"forceUpdate\": true");
        });
        QProcess program;
        startProgram(program);
        const QByteArray reason = "update manifest refused: the release signature does not match the code-signing key";
        QTRY_VERIFY_WITH_TIMEOUT(m_output.contains("Update manifest refused: the release signature does not match the code-signing key")
                                     || program.state() != QProcess::Running,
                                 3 * test::kWaitMs);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(endToEndRead(updatesFile(WindowsUpdateService::kRefusalName)).contains(reason));
        endProgram(program);
        QVERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kInstallerName)));
        QCOMPARE(installedBuild(installation()), 1);
    }

    // An installer checks all of itself before it runs anything: a changed line of its script, a
    // damaged byte of its archive or a changed check sum, and it installs nothing and runs no line.
    void changedInstallerRunsNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a line of the script") << "script";
        QTest::newRow("a byte of the archive") << "archive";
        QTest::newRow("its check sum") << "sum";
    }

    void changedInstallerRunsNothing()
    {
        QFETCH(QString, change);
        QByteArray bytes = endToEndRead(installerOf(2));
        if (change == QLatin1String("script")) {
            QVERIFY(bytes.contains("\numask 022\n"));
            bytes.replace("\numask 022\n", "\ntouch \"$HOME/changed-ran\"; umask 022\n");
        } else if (change == QLatin1String("archive")) {
            bytes[bytes.size() - 1000] = static_cast<char>(bytes[bytes.size() - 1000] ^ 0x01);
        } else {
            const qsizetype at = bytes.indexOf("sum=") + 4;
            bytes[at] = bytes[at] == '0' ? '1' : '0';
        }
        const QString changed = m_builds.filePath(QStringLiteral("changed.run"));
        QFile file(changed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QString other = home() + QStringLiteral("/other");
        QProcess installer;
        installer.setProcessEnvironment(environment());
        installer.start(QStringLiteral("/bin/sh"), {changed, QStringLiteral("--no-questions"), QStringLiteral("--dir"), other});
        QVERIFY(installer.waitForFinished(10 * test::kWaitMs));
        QCOMPARE(installer.exitCode(), 1);
        QVERIFY2(installer.readAllStandardError().contains("this installer is damaged or was changed"), "no reason given");
        QVERIFY(!QFile::exists(home() + QStringLiteral("/changed-ran")));
        QVERIFY(!QFile::exists(other));
        QCOMPARE(installedBuild(installation()), 1);

        // Checked by hand, as the README tells, against the release's signed manifest.
        publishRelease(endToEndRead(installerOf(2)));
        const QString verify = QStringLiteral(TOLVEX_SOURCE_DIR "/tools/verify_release.sh");
        const QStringList byHand{verify, QStringLiteral("--key"), m_publicKey, QStringLiteral("--manifest"),
                                 m_env->path(QStringLiteral("version.json"))};
        QVERIFY2(runToEnd(QStringLiteral("/bin/sh"), byHand + QStringList{installerOf(2)}).isEmpty(), "the release itself is refused");
        QVERIFY(!runToEnd(QStringLiteral("/bin/sh"), byHand + QStringList{changed}).isEmpty());
    }

    void tamperedInstallerNeverRuns()
    {
        // Signed as build 2, but the bytes served are not the ones the signature names.
        const QByteArray signedInstaller = endToEndRead(installerOf(2));
        QByteArray tampered = signedInstaller;
        tampered.replace("\numask 022\n", "\ntouch \"$HOME/tampered-ran\"\n");
        QVERIFY(tampered != signedInstaller);
        publishRelease(tampered);

        QProcess program;
        startProgram(program);
        QTRY_VERIFY_WITH_TIMEOUT(m_output.contains("the downloaded installer was refused") || program.state() != QProcess::Running,
                                 3 * test::kWaitMs);
        QCOMPARE(program.state(), QProcess::Running);
        endProgram(program);

        QVERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kMarkerName)));
        QVERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kWatchdogName)));
        QVERIFY(!QFile::exists(updatesFile(WindowsUpdateService::kInstallerName)));
        QVERIFY(!QFile::exists(home() + QStringLiteral("/tampered-ran")));
        QCOMPARE(installedBuild(installation()), 1);
    }

    // As the program starts a staged installer itself: the running program is closed, the
    // installation replaced and the new build started in its place, whichever descriptor the
    // installer runs from (here one that a shell cannot name).
    void installerClosesAndRestartsTheProgram()
    {
        QProcess running;
        startProgram(running);
        QTRY_VERIFY_WITH_TIMEOUT(m_output.contains("App version: v1.1.0+1") || running.state() != QProcess::Running, 3 * test::kWaitMs);
        QCOMPARE(running.state(), QProcess::Running);

        QFile copy(installerOf(2));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        constexpr int kDescriptor = 42;
        QVERIFY(::dup2(copy.handle(), kDescriptor) == kDescriptor); // open in the installer's process too
        const QString failure =
            runToEnd(QStringLiteral("/proc/self/fd/%1").arg(kDescriptor),
                     {QStringLiteral("--silent"), QStringLiteral("--no-questions"), QStringLiteral("--no-reboot"),
                      QStringLiteral("--close-applications"), QStringLiteral("--restart-applications"), QStringLiteral("--dir"), installation()},
                     environment());
        ::close(kDescriptor);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + QString::fromUtf8(endToEndRead(home() + QStringLiteral("/.local/state/tolvex/installer.log")))));
        QTRY_COMPARE_WITH_TIMEOUT(running.state(), QProcess::NotRunning, 3 * test::kWaitMs);
        QCOMPARE(running.exitCode(), 0);
        QCOMPARE(installedBuild(installation()), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!processesRunning(program()).isEmpty(), 3 * test::kWaitMs);
    }

    // A program that does not close is waited for a set time by the clock (a minute; here the
    // test's second), then the installation is left as it was, with the reason.
    void programThatDoesNotCloseIsWaitedForByTheClock()
    {
        const QString stubborn = home() + QStringLiteral("/stubborn");
        QVERIFY(QDir().mkpath(stubborn + QStringLiteral("/bin")));
        QFile stamp(stubborn + QStringLiteral("/.tolvex-installation"));
        QVERIFY(stamp.open(QIODevice::WriteOnly));
        stamp.close();
        // A shell under the program's name, deaf to the request to close.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), stubborn + QStringLiteral("/bin/tolvex")));
        QProcess deaf;
        deaf.start(stubborn + QStringLiteral("/bin/tolvex"),
                   {QStringLiteral("-c"), QStringLiteral("trap '' TERM; while :; do sleep 1; done")});
        QVERIFY(deaf.waitForStarted());
        const auto endDeaf = qScopeGuard([&deaf] {
            deaf.kill();
            deaf.waitForFinished();
        });
        QTRY_VERIFY(processesRunning(stubborn + QStringLiteral("/bin/tolvex")).contains(deaf.processId()));

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("TOLVEX_CLOSE_WAIT_SECONDS"), QStringLiteral("1"));
        QProcess installer;
        installer.setProcessEnvironment(env);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(installerOf(2), {QStringLiteral("--no-questions"), QStringLiteral("--close-applications"), QStringLiteral("--dir"), stubborn});
        QVERIFY(installer.waitForFinished(10 * test::kWaitMs));
        const QByteArray said = installer.readAll();
        QCOMPARE(installer.exitCode(), 1);
        QVERIFY2(said.contains("Tolvex did not close within 1 seconds"), said.constData());
        QCOMPARE(deaf.state(), QProcess::Running);
        QVERIFY(!QFile::exists(stubborn + QStringLiteral("/share/tolvex/version.json")));
    }

    // The program that starts the installer is closing by itself already, and may be saving: it
    // is not asked to close (which an older build answers by ending at once) while it is still
    // closing within its first moments. Here the test holds the close until the installer waits.
    void programClosingByItselfIsNotCutShort()
    {
        const QString closing = home() + QStringLiteral("/closing");
        QVERIFY(QDir().mkpath(closing + QStringLiteral("/bin")));
        QFile stamp(closing + QStringLiteral("/.tolvex-installation"));
        QVERIFY(stamp.open(QIODevice::WriteOnly));
        stamp.close();
        // A shell under the program's name: asked to close, it ends at once, cut short.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), closing + QStringLiteral("/bin/tolvex")));
        const QString closed = home() + QStringLiteral("/closed");
        QProcess ending;
        ending.start(closing + QStringLiteral("/bin/tolvex"),
                     {QStringLiteral("-c"), QStringLiteral("trap 'exit 143' TERM; while [ ! -e \"$0\" ]; do sleep 0.05; done"), closed});
        QVERIFY(ending.waitForStarted());
        const auto endIt = qScopeGuard([&ending] {
            ending.kill();
            ending.waitForFinished();
        });
        QTRY_VERIFY(processesRunning(closing + QStringLiteral("/bin/tolvex")).contains(ending.processId()));

        // Its first moments to close last as long as the test needs here.
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("TOLVEX_CLOSE_GRACE_SECONDS"), QStringLiteral("60"));
        QProcess installer;
        installer.setProcessEnvironment(env);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(installerOf(2), {QStringLiteral("--no-questions"), QStringLiteral("--close-applications"), QStringLiteral("--dir"), closing});
        // Once the installer is waiting it has asked, if it asks at once. (A pause lasts a moment:
        // one seen is enough.)
        QVERIFY(QTest::qWaitFor([&installer] { return pausing(installer.processId()) || installer.state() == QProcess::NotRunning; },
                                3 * test::kWaitMs));
        QFile closedMark(closed);
        QVERIFY(closedMark.open(QIODevice::WriteOnly));
        closedMark.close();

        QTRY_COMPARE_WITH_TIMEOUT(installer.state(), QProcess::NotRunning, 10 * test::kWaitMs);
        const QByteArray said = installer.readAll();
        QVERIFY2(said.contains("Closing the running Tolvex") && installer.exitCode() == 0, said.constData());
        QTRY_COMPARE(ending.state(), QProcess::NotRunning);
        QCOMPARE(ending.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ending.exitCode(), 0);
        QCOMPARE(installedBuild(closing), 2);
    }

    // A Tolvex started while the installer waits for the running one to close (here: by the one
    // that closes) is closed too before the installation is replaced, not left running from it.
    void aProgramStartedWhileTheOldClosesIsClosedToo()
    {
        const QString folder = home() + QStringLiteral("/relaunching");
        const QString exe = folder + QStringLiteral("/bin/tolvex");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
        QFile stamp(folder + QStringLiteral("/.tolvex-installation"));
        QVERIFY(stamp.open(QIODevice::WriteOnly));
        stamp.close();
        // A shell under the program's name: asked to close, the first starts a second (which
        // closes when asked) and ends once that one runs.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), exe));
        const QString script = home() + QStringLiteral("/relaunch.sh");
        QFile scriptFile(script);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write("me=$1; role=$2; pidfile=$3\n"
                         "if [ \"$role\" = first ]; then\n"
                         "    trap '\"$me\" \"$0\" \"$me\" second \"$pidfile\" & while [ ! -s \"$pidfile\" ]; do sleep 0.1; done; exit 0' TERM\n"
                         "else\n"
                         "    echo $$ >\"$pidfile.new\" && mv \"$pidfile.new\" \"$pidfile\"\n"
                         "fi\n"
                         "while :; do sleep 1; done\n");
        scriptFile.close();
        const QString pidFile = home() + QStringLiteral("/second.pid");
        QProcess first;
        first.start(exe, {script, exe, QStringLiteral("first"), pidFile});
        QVERIFY(first.waitForStarted());
        const auto endBoth = qScopeGuard([&first, &pidFile] {
            first.kill();
            first.waitForFinished();
            QFile pid(pidFile);
            if (pid.open(QIODevice::ReadOnly))
                ::kill(pid_t(pid.readAll().trimmed().toLongLong()), SIGKILL);
        });
        QTRY_VERIFY(processesRunning(exe).contains(first.processId()));

        QProcess installer;
        installer.setProcessEnvironment(environment());
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(installerOf(2), {QStringLiteral("--no-questions"), QStringLiteral("--close-applications"), QStringLiteral("--dir"), folder});
        QVERIFY(installer.waitForFinished(10 * test::kWaitMs));
        const QByteArray said = installer.readAll();
        QVERIFY2(installer.exitCode() == 0, said.constData());
        QTRY_COMPARE(first.state(), QProcess::NotRunning);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QString second = QStringLiteral("/proc/") + QString::fromLatin1(pid.readAll().trimmed());
        // Its program (the old installation's, now gone) no longer runs in it.
        QVERIFY2(QFileInfo(second + QStringLiteral("/exe")).symLinkTarget().isEmpty(),
                 qPrintable(QFileInfo(second + QStringLiteral("/exe")).symLinkTarget()));
        QCOMPARE(installedBuild(folder), 2);
    }

    // A second installation into another folder leaves the launcher and ~/.local/bin/tolvex
    // together on the first while it is there; once it is gone, the next installation takes both.
    void launcherAndCommandStartOneInstallation()
    {
        const QString second = home() + QStringLiteral("/second");
        const QString secondProgram = second + QStringLiteral("/bin/tolvex");
        QProcess installer;
        installer.setProcessEnvironment(environment());
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(installerOf(2), {QStringLiteral("--no-questions"), QStringLiteral("--dir"), second});
        QVERIFY(installer.waitForFinished(10 * test::kWaitMs));
        QCOMPARE(installer.exitCode(), 0);
        QVERIFY(installer.readAll().contains("the launcher and ~/.local/bin/tolvex keep starting " + program().toUtf8()));
        QCOMPARE(launcherProgram(), program());
        QCOMPARE(QFileInfo(home() + QStringLiteral("/.local/bin/tolvex")).symLinkTarget(), program());

        QVERIFY(QDir(installation()).removeRecursively());
        const QString failure =
            runToEnd(installerOf(2), {QStringLiteral("--no-questions"), QStringLiteral("--dir"), second}, environment());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(launcherProgram(), secondProgram);
        QCOMPARE(QFileInfo(home() + QStringLiteral("/.local/bin/tolvex")).symLinkTarget(), secondProgram);
    }

    void installerLeavesOtherFoldersAlone()
    {
        const QString other = m_env->path(QStringLiteral("documents-of-the-shop"));
        QDir().mkpath(other);
        QFile keep(other + QStringLiteral("/ledger.csv"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QProcess installer;
        installer.setProcessEnvironment(environment());
        installer.start(installerOf(2), {QStringLiteral("--silent"), QStringLiteral("--no-questions"), QStringLiteral("--dir"), other});
        QVERIFY(installer.waitForFinished(10 * test::kWaitMs));
        QCOMPARE(installer.exitCode(), 1);
        QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("ledger.csv")});
    }

private:
    QString installerOf(int build) const { return m_builds.filePath(QStringLiteral("tolvex-build-%1.run").arg(build)); }
    QString home() const { return m_env->path(QStringLiteral("home")); }
    QString installation() const { return home() + QStringLiteral("/.local/opt/tolvex"); }
    QString program() const { return installation() + QStringLiteral("/bin/tolvex"); }
    QString updatesFile(const char *name) const { return m_env->dataDir() + QStringLiteral("/support/updates/") + QLatin1String(name); }

    QString signingKey() const { return m_builds.filePath(QStringLiteral("signing.pem")); }

    // The program that the launcher's entry starts.
    QString launcherProgram() const
    {
        const QString entry = endToEndRead(home() + QStringLiteral("/.local/share/applications/app.tolvex.Tolvex.desktop"));
        const qsizetype at = entry.indexOf(QStringLiteral("\nExec=\""));
        return at < 0 ? QString() : entry.mid(at + 7, entry.indexOf(QLatin1Char('"'), at + 7) - at - 7);
    }

    // Publishes build 2's signed manifest (changed by `edit` after signing) and, as its
    // installer, `served`.
    void publishRelease(const QByteArray &served, const std::function<void(QByteArray &)> &edit = {})
    {
        const QString manifest = m_env->path(QStringLiteral("version.json"));
        const QString failure = runToEnd(
            QStringLiteral("/bin/sh"),
            {QStringLiteral(TOLVEX_SOURCE_DIR "/tools/sign_release.sh"), QStringLiteral("--key"), signingKey(), QStringLiteral("--installer"),
             installerOf(2), QStringLiteral("--version"), QStringLiteral("1.2.0"), QStringLiteral("--build"), QStringLiteral("2"),
             QStringLiteral("--url"), test::publicUrl(test::kInstallerObject), QStringLiteral("--changelog"),
             QStringLiteral("Faster \"bills\"\nand receipts"), QStringLiteral("--output"), manifest});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QByteArray manifestText = endToEndRead(manifest);
        if (edit)
            edit(manifestText);
        storage().publish(test::kInstallerObject, served, QStringLiteral("application/octet-stream"));
        storage().publish(DeploymentConfig::current().updateManifestPath, manifestText, QStringLiteral("application/json"));
    }

    backend::StorageService &storage()
    {
        if (!m_storage)
            m_storage = std::make_unique<backend::StorageService>(m_env->dataDir() + QStringLiteral("/storage"),
                                                                  [](const QString &) { return std::nullopt; });
        return *m_storage;
    }

    // The shop owner's session: a home of the test's own, and an update check that does not
    // wait for the start to settle.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        env.remove(QStringLiteral("TOLVEX_INSTALL_DIR"));
        env.insert(QStringLiteral("TOLVEX_DATA_DIR"), m_env->dataDir());
        env.insert(QStringLiteral("TOLVEX_UPDATE_CHECK_DELAY_SECONDS"), QStringLiteral("0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    void startProgram(QProcess &process)
    {
        m_output.clear();
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&process, &QProcess::readyRead, this, [this, &process] { m_output += process.readAll(); });
        process.start(program(), {});
        QVERIFY(process.waitForStarted(10000));
    }

    void endProgram(QProcess &process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(3 * test::kWaitMs));
        m_output += process.readAll();
        const bool ended = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        // What the program said tells why it did not end well (a sanitizer's finding among it).
        if (!ended)
            std::fputs(m_output.constData(), stderr);
        QVERIFY2(ended, qPrintable(QStringLiteral("the program ended with %1 (its output is above)").arg(process.exitCode())));
    }

    QTemporaryDir m_builds;
    QString m_publicKey;
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<backend::StorageService> m_storage;
    QByteArray m_output;
};

QTEST_GUILESS_MAIN(TestUpdateEndToEnd)
#include "tst_update_end_to_end.moc"
