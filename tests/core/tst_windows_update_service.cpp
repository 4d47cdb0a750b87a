#include "backend/embedded_backend.h"
#include "backend/storage/storage_service.h"
#include "core/services/windows_update_service.h"
#include "core/utils/json_value.h"
#include "platform/async/abandoned.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/storage/storage_client.h"
#include "support/account_fixture.h"
#include "support/update_fixture.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using namespace tolvex;

namespace {

using test::kInstallerObject;
using test::publicUrl;

QByteArray updateReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void writeMarker(int build, int attempts)
{
    writeFile(WindowsUpdateService::markerPath(),
              jsonValue::toJsonText(docdb::Value(docdb::Map{{QStringLiteral("installerPath"), WindowsUpdateService::installerPath()},
                                                            {QStringLiteral("version"), QStringLiteral("1.%1.0").arg(build)},
                                                            {QStringLiteral("buildNumber"), build},
                                                            {QStringLiteral("downloadedAt"), QStringLiteral("2024-05-01T10:00:00.000")},
                                                            {QStringLiteral("silentAttempts"), attempts},
                                                            {QStringLiteral("dialogDismissed"), false}}))
                  .toUtf8());
}

docdb::Map readMarker()
{
    const auto parsed = jsonValue::fromJsonText(QString::fromUtf8(updateReadFile(WindowsUpdateService::markerPath())));
    return parsed && parsed->isMap() ? parsed->toMap() : docdb::Map();
}

// The parent of a running process, 0 when it is gone.
qint64 updateParentOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toLongLong();
    }
    return 0;
}

// The watchdog is in its loop: it has seen the program running and sleeps before it looks again.
bool watchdogWaits()
{
    const QList<qint64> watchdogs = test::processesWith(WindowsUpdateService::watchdogPath().toUtf8());
    const QList<qint64> sleeps = test::processesWith(QByteArrayLiteral("sleep"));
    return std::any_of(sleeps.begin(), sleeps.end(), [&watchdogs](qint64 pid) { return watchdogs.contains(updateParentOf(pid)); });
}

} // namespace

class TestWindowsUpdateService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_fixture.reset();
        m_fixture = std::make_unique<test::AccountFixture>();
        m_keys.install();

        // The running program is a copy of `sleep` outside the package manager's folders, so
        // that the watchdog has a real process to wait for.
        m_installationDir = m_fixture->env().path(QStringLiteral("opt/tolvex"));
        m_programPath = m_installationDir + QStringLiteral("/bin/tolvex");
        QDir().mkpath(QFileInfo(m_programPath).absolutePath());
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), m_programPath));
        m_program.start(m_programPath, {QStringLiteral("60")});
        QVERIFY(m_program.waitForStarted());

        m_ranFile = m_fixture->env().path(QStringLiteral("installer-ran.txt"));
        m_descriptorsFile = m_fixture->env().path(QStringLiteral("installer-descriptors.txt"));
        // It notes its switches, then the name it runs by and its open descriptors (listed from a
        // subshell, so that the shell's own copy of a redirected output is not among them).
        const QByteArray descriptors = "'" + m_descriptorsFile.toUtf8() + "'";
        m_installer = "#!/bin/sh\necho \"$@\" > '" + m_ranFile.toUtf8() + "'\necho \"$0\" > " + descriptors + "\n(ls -l /proc/$$/fd) >> "
                      + descriptors + "\necho end >> " + descriptors + "\n";
        m_quits = 0;
        m_host.beforeLooking = {};
        setHost(5, WatchdogTiming{0.05, 100000, 0, 0});
    }

    void cleanup()
    {
        // Let a waiting watchdog finish before the folder goes.
        m_program.kill();
        m_program.waitForFinished();
        const bool watchdogDone = QTest::qWaitFor([] { return !QFile::exists(WindowsUpdateService::watchdogPath()); }, test::kWaitMs);
        WindowsUpdateService::setHostForTesting(std::nullopt);
        m_fixture.reset();
        QVERIFY2(watchdogDone, "the watchdog did not finish");
    }

    void onlyBuildNumbersDecide_data()
    {
        QTest::addColumn<int>("localBuild");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("offeredBuild");
        QTest::addColumn<bool>("signedRelease");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("olderOffered"); // a signed older build, told to the owner who asks
        QTest::newRow("newer build") << 5 << "1.6.0" << 6 << true << true << false;
        QTest::newRow("same build, higher version text") << 5 << "9.0.0" << 5 << true << false << false;
        QTest::newRow("older build") << 5 << "2.0.0" << 4 << true << false << true;
        QTest::newRow("older build, not signed") << 5 << "2.0.0" << 4 << false << false << false;
        QTest::newRow("one build older") << 5 << "1.4.0" << 4 << true << false << true;
        QTest::newRow("newer build, lower version text") << 5 << "0.1.0" << 12 << true << true << false;
        QTest::newRow("unknown local build") << 0 << "1.0.0" << 1 << true << true << false;
    }

    void onlyBuildNumbersDecide()
    {
        QFETCH(int, localBuild);
        QFETCH(QString, version);
        QFETCH(int, offeredBuild);
        QFETCH(bool, signedRelease);
        QFETCH(bool, available);
        QFETCH(bool, olderOffered);
        setHost(localBuild);
        AppVersionInfo offered;
        offered.version = version;
        offered.buildNumber = offeredBuild;
        offered.downloadUrl = QStringLiteral("https://x.test/i");
        if (signedRelease)
            m_keys.signRelease(offered, m_installer);
        publishManifest(test::manifestJson(offered));
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, available ? UpdateStatus::updateAvailable : UpdateStatus::upToDate);
        QCOMPARE(result.versionInfo.has_value(), available);
        QCOMPARE(result.olderOffered, olderOffered);
        if (available)
            QCOMPARE(result.versionInfo->version, version);
    }

    void manifestParsing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("url");     // empty: the manifest is refused
        QTest::addColumn<bool>("forceUpdate");
        QTest::addColumn<QString>("changelog");
        QTest::newRow("both addresses: exe first")
            << QByteArray("{\"version\":\"1.1\",\"buildNumber\":7,\"exeDownloadUrl\":\"https://a/x\",\"downloadUrl\":\"https://b/y\",\"forceUpdate\":true,\"changelog\":\"New\"}")
            << "https://a/x" << true << "New";
        QTest::newRow("download address only")
            << QByteArray("{\"version\":\"1.1\",\"buildNumber\":7,\"downloadUrl\":\"https://b/y\"}") << "https://b/y" << false << "";
        QTest::newRow("no address") << QByteArray("{\"version\":\"1.1\",\"buildNumber\":7}") << "" << false << "";
        QTest::newRow("build as text") << QByteArray("{\"version\":\"1.1\",\"buildNumber\":\"7\",\"downloadUrl\":\"https://b/y\"}") << "" << false << "";
        QTest::newRow("build as fraction") << QByteArray("{\"version\":\"1.1\",\"buildNumber\":7.5,\"downloadUrl\":\"https://b/y\"}") << "" << false << "";
        QTest::newRow("no version") << QByteArray("{\"buildNumber\":7,\"downloadUrl\":\"https://b/y\"}") << "" << false << "";
        QTest::newRow("version as number") << QByteArray("{\"version\":1,\"buildNumber\":7,\"downloadUrl\":\"https://b/y\"}") << "" << false << "";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "" << false << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "" << false << "";
        // Whoever controls the manifest must not crash every installation with a deep nesting.
        QTest::newRow("nested 20,000 deep")
            << QByteArray("{\"version\":\"1.1\",\"buildNumber\":7,\"downloadUrl\":\"https://b/y\",\"x\":") + QByteArray(20000, '[')
                   + QByteArray(20000, ']') + "}"
            << "" << false << "";
    }

    void manifestParsing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, url);
        QFETCH(bool, forceUpdate);
        QFETCH(QString, changelog);
        if (url.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AppVersionInfo::fromManifest(json));
            publishManifest(json);
            const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
            QCOMPARE(result.status, UpdateStatus::error);
            QVERIFY(!result.errorMessage.isEmpty());
            QVERIFY(!result.versionInfo);
            return;
        }
        const AppVersionInfo info = AppVersionInfo::fromManifest(json);
        QCOMPARE(info.downloadUrl, url);
        QCOMPARE(info.buildNumber, 7);
        QCOMPARE(info.forceUpdate, forceUpdate);
        QCOMPARE(info.changelog, changelog);
    }

    // The signature binds the installer's digest to the version, build and forced flag: a
    // signed release offered as another build, or as forced, or unsigned, is no update at all.
    void signedReleaseIsBoundToItsBuild_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("as build 999") << "build";
        QTest::newRow("as a forced update") << "force";
        QTest::newRow("as another version") << "version";
        QTest::newRow("with another installer's digest") << "digest";
        QTest::newRow("unsigned") << "unsigned";
    }

    void signedReleaseIsBoundToItsBuild()
    {
        QFETCH(QString, change);
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = publicUrl(kInstallerObject);
        m_keys.signRelease(info, m_installer);
        publishManifest(test::manifestJson(info));
        QCOMPARE(async::runSync(WindowsUpdateService::checkForUpdate()).status, UpdateStatus::updateAvailable);

        if (change == QLatin1String("build"))
            info.buildNumber = 999;
        else if (change == QLatin1String("force"))
            info.forceUpdate = true;
        else if (change == QLatin1String("version"))
            info.version = QStringLiteral("9.0.0");
        else if (change == QLatin1String("digest"))
            info.sha256 = QString(64, QLatin1Char('0'));
        else
            info.signature.clear();
        publishManifest(test::manifestJson(info));
        QSignalSpy told(&UpdateNotices::instance(), &UpdateNotices::refusalChanged);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, UpdateStatus::error);
        QVERIFY(!result.versionInfo);
        QVERIFY(result.errorMessage.startsWith(QStringLiteral("update manifest refused: ")));
        // The refusal is kept, with its reason, for whoever shows update state, and they are told.
        QCOMPARE(told.count(), 1);
        const auto refusal = WindowsUpdateService::lastRefusal();
        QVERIFY(refusal);
        QCOMPARE(refusal->reason, result.errorMessage);
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));

        // The last refusal (the download's, where it refused too) stays whatever later checks find
        // (a good release offered and staged, the program up to date), until the owner has seen
        // it and put it away; then nothing of it is left.
        const QString onRecord = WindowsUpdateService::lastRefusal()->reason;
        publishSignedUpdate(6);
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*async::runSync(WindowsUpdateService::checkForUpdate()).versionInfo)));
        QCOMPARE(WindowsUpdateService::lastRefusal()->reason, onRecord);
        setHost(6);
        QCOMPARE(async::runSync(WindowsUpdateService::checkForUpdate()).status, UpdateStatus::upToDate);
        QCOMPARE(WindowsUpdateService::lastRefusal()->reason, onRecord);
        told.clear();
        WindowsUpdateService::dismissRefusal();
        QVERIFY(!WindowsUpdateService::lastRefusal());
        QVERIFY(!QFile::exists(WindowsUpdateService::refusalPath()));
        QCOMPARE(told.count(), 1);
    }

    // Manifests and installers come over https, or over plain http only from this computer or
    // the in-process backend: one from another computer over plain http is refused unread.
    void plainHttpFromAnotherComputerIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        QTest::newRow("another computer") << "http://updates.example.com/tolvex.run" << true;
        QTest::newRow("a computer on the shop's network") << "http://192.168.1.20:8080/tolvex.run" << true;
        QTest::newRow("this computer") << "http://127.0.0.1:9/tolvex.run" << false;
        QTest::newRow("this computer by name") << "http://localhost:9/tolvex.run" << false;
    }

    void plainHttpFromAnotherComputerIsRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, refused);
        // The manifest, from the deployment's storage address.
        DeploymentConfig config = DeploymentConfig::current();
        const DeploymentConfig before = config;
        QUrl storage(address);
        storage.setPath(QString());
        config.storageBaseUrl = storage.toString();
        DeploymentConfig::setCurrent(config);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        DeploymentConfig::setCurrent(before);
        // Refused before any request (nothing reaches the network); on this computer nothing
        // listens on the port, so the request fails.
        QCOMPARE(result.status, UpdateStatus::error);
        QCOMPARE(result.errorMessage.contains(QStringLiteral("plain http to another computer")), refused);
        QCOMPARE(WindowsUpdateService::lastRefusal().has_value(), refused);

        // The installer, from the manifest's address.
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = address;
        m_keys.signRelease(info, m_installer);
        QFile::remove(WindowsUpdateService::refusalPath());
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        const auto refusal = WindowsUpdateService::lastRefusal();
        QCOMPARE(refusal.has_value(), refused);
        if (refused)
            QVERIFY(refusal->reason.contains(QStringLiteral("plain http to another computer")));
    }

    // A signed older (or the same) build is never staged: updates only go forward.
    void olderSignedBuildIsNeverStaged()
    {
        setHost(7);
        m_fixture->backend().storage().publish(kInstallerObject, m_installer, QStringLiteral("application/octet-stream"));
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = publicUrl(kInstallerObject);
        m_keys.signRelease(info, m_installer);
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
    }

    void missingManifestIsAServerError()
    {
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, UpdateStatus::error);
        QCOMPARE(result.errorMessage, QStringLiteral("Server returned 404"));
    }

    // Anyone reads the published downloads; no shop can replace them.
    void publishedDownloadsAreReadOnlyForShops()
    {
        publishSignedUpdate(6);
        m_fixture->createAccount(QStringLiteral("shop@example.com"), QStringLiteral("Secret#123"));
        async::runSync(m_fixture->identity().signInWithEmailAndPassword(QStringLiteral("shop@example.com"), QStringLiteral("Secret#123")));
        try {
            async::runSync(m_fixture->storage().putData(kInstallerObject, QByteArray("evil"), QStringLiteral("application/octet-stream")));
            QFAIL("a shop replaced a published download");
        } catch (const storage::StorageError &e) {
            QCOMPARE(e.code(), QStringLiteral("unauthorized"));
        }
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, UpdateStatus::updateAvailable);
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        QCOMPARE(updateReadFile(WindowsUpdateService::installerPath()), m_installer);
    }

    void packageManagedDetection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("managed");
        QTest::newRow("under /usr") << "/usr/bin/tolvex" << true;
        QTest::newRow("under /usr/local") << "/usr/local/bin/tolvex" << false;
        QTest::newRow("snap") << "/snap/tolvex/12/bin/tolvex" << true;
        QTest::newRow("own folder") << "/home/shop/Tolvex/tolvex" << false;
        QTest::newRow("unreadable path") << "" << false;
        if (!QStandardPaths::findExecutable(QStringLiteral("dpkg")).isEmpty() && QFile::exists(QStringLiteral("/etc/debian_version")))
            QTest::newRow("known to dpkg outside /usr") << "/etc/debian_version" << true;
    }

    void packageManagedDetection()
    {
        QFETCH(QString, path);
        QFETCH(bool, managed);
        UpdateHost host = m_host;
        host.executablePath = path;
        host.packageManaged.reset();
        WindowsUpdateService::setHostForTesting(host);
        QCOMPARE(async::runSync(WindowsUpdateService::isPackageManagedInstall()), managed);
    }

    // Installed from the package (updated as packages are), or run from a build folder or any
    // other folder that the installer did not make: the program never replaces it.
    void otherInstallationsAreNeverUpdated_data()
    {
        QTest::addColumn<bool>("fromPackage");
        QTest::newRow("package manager's") << true;
        QTest::newRow("no per-user installation") << false;
    }

    void otherInstallationsAreNeverUpdated()
    {
        QFETCH(bool, fromPackage);
        UpdateHost host = m_host;
        if (fromPackage) {
            host.executablePath = QStringLiteral("/usr/bin/tolvex");
            host.packageManaged.reset();
        } else {
            host.installationDir.clear();
        }
        WindowsUpdateService::setHostForTesting(host);
        publishSignedUpdate(6);
        writeMarker(6, 3);

        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, UpdateStatus::upToDate);
        QCOMPARE(async::runSync(WindowsUpdateService::getUpdateLayer()), UpdateLayer::upToDate);
        QVERIFY(!async::runSync(WindowsUpdateService::shouldShowDialog()));
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 3);
    }

    // Download with progress, the marker, then the watchdog starts the installer once the
    // program has ended, and cleans up after itself.
    void stagedUpdateInstallsAfterTheProgramEnds()
    {
        publishSignedUpdate(6);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QCOMPARE(result.status, UpdateStatus::updateAvailable);

        QList<double> fractions;
        const bool staged = async::runSync(
            WindowsUpdateService::downloadAndInstall(*result.versionInfo, [&fractions](double f) { fractions << f; }));
        QVERIFY(staged);
        QVERIFY(!fractions.isEmpty());
        QCOMPARE(fractions.last(), 1.0);
        QCOMPARE(updateReadFile(WindowsUpdateService::installerPath()), m_installer);
        QVERIFY(QFileInfo(WindowsUpdateService::installerPath()).isExecutable());

        const docdb::Map marker = readMarker();
        QCOMPARE(marker.keys().mid(0, 6), (QStringList{QStringLiteral("installerPath"), QStringLiteral("version"), QStringLiteral("buildNumber"),
                                                       QStringLiteral("downloadedAt"), QStringLiteral("silentAttempts"),
                                                       QStringLiteral("dialogDismissed")}));
        QCOMPARE(marker.value(QStringLiteral("installerPath")).toString(), WindowsUpdateService::installerPath());
        QCOMPARE(marker.value(QStringLiteral("version")).toString(), QStringLiteral("1.6.0"));
        QCOMPARE(marker.value(QStringLiteral("buildNumber")).toInt(), 6);
        QCOMPARE(marker.value(QStringLiteral("silentAttempts")).toInt(), 0);
        QCOMPARE(marker.value(QStringLiteral("dialogDismissed")).toBool(), false);
        QCOMPARE(async::runSync(WindowsUpdateService::getUpdateLayer()), UpdateLayer::silentInProgress);

        // The program still runs: the watchdog waits for it, nothing is installed.
        QVERIFY(QTest::qWaitFor(&watchdogWaits, test::kWaitMs)); // seen once: its sleeps come and go
        QVERIFY(!QFile::exists(m_ranFile));
        QVERIFY(QFile::exists(WindowsUpdateService::watchdogPath()));

        m_program.kill();
        QTRY_COMPARE(updateReadFile(m_ranFile), silentRun());
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
        // Nor does the staged installer stay behind.
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
    }

    void watchdogArgumentsCarryEveryValue()
    {
        const QStringList arguments = WindowsUpdateService::watchdogArguments(QStringLiteral("ab12"));
        const QStringList expected{QString::number(m_program.processId()),
                                   m_programPath,
                                   WindowsUpdateService::installerPath(),
                                   QStringLiteral("ab12"),
                                   WindowsUpdateService::markerPath(),
                                   WindowsUpdateService::watchdogPath(),
                                   WindowsUpdateService::timeoutFlagPath(),
                                   QStringLiteral("0.05"),
                                   QStringLiteral("100000"),
                                   QStringLiteral("0"),
                                   QStringLiteral("0"),
                                   m_installationDir,
                                   WindowsUpdateService::installerPath()};
        QCOMPARE(arguments, expected);
        QCOMPARE(WindowsUpdateService::installerSwitches(false),
                 (QStringList{QStringLiteral("--silent"), QStringLiteral("--no-questions"), QStringLiteral("--no-reboot")}));
        QCOMPARE(WindowsUpdateService::installerSwitches(true).mid(3),
                 (QStringList{QStringLiteral("--close-applications"), QStringLiteral("--restart-applications")}));
    }

    // Paths with spaces, quotes and shell syntax stay plain values.
    void watchdogTakesPathsLiterally()
    {
        const QString odd = m_fixture->env().path(QStringLiteral("it's $(touch pwned) \"data\""));
        QDir().mkpath(odd);
        qputenv("TOLVEX_DATA_DIR", odd.toUtf8());

        publishSignedUpdate(6);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        QVERIFY(WindowsUpdateService::installerPath().startsWith(odd));
        m_program.kill();
        QTRY_COMPARE(updateReadFile(m_ranFile), silentRun());
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(m_fixture->env().path(QStringLiteral("pwned"))));
    }

    void refusedDownloadsLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("signature of other bytes") << "other";
        QTest::newRow("signed by another key") << "key";
        QTest::newRow("no signature") << "none";
        QTest::newRow("no key configured") << "nokey";
        QTest::newRow("installer missing") << "missing";
        QTest::newRow("address not http") << "scheme";
    }

    void refusedDownloadsLeaveNothingBehind()
    {
        QFETCH(QString, why);
        m_fixture->backend().storage().publish(kInstallerObject, m_installer, QStringLiteral("application/octet-stream"));
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = publicUrl(kInstallerObject);
        m_keys.signRelease(info, m_installer);
        if (why == QLatin1String("other")) {
            m_keys.signRelease(info, "something else");
        } else if (why == QLatin1String("key")) {
            const test::SigningKeys other;
            other.signRelease(info, m_installer);
        } else if (why == QLatin1String("none")) {
            info.signature.clear();
        } else if (why == QLatin1String("nokey")) {
            DeploymentConfig::setCurrent(DeploymentConfig{});
        } else if (why == QLatin1String("missing")) {
            info.downloadUrl = publicUrl(QStringLiteral("downloads/linux/nothing.run"));
        } else if (why == QLatin1String("scheme")) {
            info.downloadUrl = QStringLiteral("file:///bin/sh");
        }
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
        QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
        QVERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
    }

    // An installer changed after it was verified never runs: not by the watchdog, not at the
    // next start.
    // What runs is the very copy of the bytes that were checked: a file changed on disk after
    // the check never runs, neither through the watchdog nor at the next start.
    void tamperedInstallerNeverRuns()
    {
        const QByteArray tampered = "#!/bin/sh\necho tampered > '" + m_ranFile.toUtf8() + "'\n";
        publishSignedUpdate(6);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        writeFile(WindowsUpdateService::installerPath(), tampered);
        m_program.kill();
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
        QTRY_COMPARE(updateReadFile(m_ranFile), silentRun());

        // Staged again; the watchdog gives up while the program runs, and the file is changed
        // before the next start: that start refuses it, counts the attempt and stages anew.
        QFile::remove(m_ranFile);
        restartProgram();
        setHost(5, WatchdogTiming{0.05, 2, 0, 0});
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        QTRY_VERIFY(QFile::exists(WindowsUpdateService::timeoutFlagPath()));
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
        writeFile(WindowsUpdateService::installerPath(), tampered);
        restartProgram();
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QCOMPARE(m_quits, 0);
        QVERIFY(!QFile::exists(m_ranFile));
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 2); // the time-out and the refusal
        QCOMPARE(updateReadFile(WindowsUpdateService::installerPath()), m_installer);
    }

    // A staged installer changed on disk is refused at the next start: nothing of it is left to
    // run or wait (the installer, the watchdog's script, its flag). When the server then offers
    // nothing newer (the release taken back to an older build, said plainly) the marker goes
    // too; while the server cannot be asked, it stays to count the attempt. The refusal stays
    // on record for the owner until put away.
    void aRefusedStagingLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("takenBack");
        QTest::newRow("the release taken back") << true;
        QTest::newRow("the server not answering") << false;
    }

    void aRefusedStagingLeavesNothingBehind()
    {
        QFETCH(bool, takenBack);
        setHost(5, WatchdogTiming{0.05, 2, 0, 0});
        publishSignedUpdate(6);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        QTRY_VERIFY(QFile::exists(WindowsUpdateService::timeoutFlagPath())); // it gave up while the program ran
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
        writeFile(WindowsUpdateService::watchdogPath(), "#!/bin/sh\n"); // one that never finished (the machine went off)
        writeFile(WindowsUpdateService::installerPath(), "#!/bin/sh\necho tampered > '" + m_ranFile.toUtf8() + "'\n");
        restartProgram();
        if (takenBack) {
            publishSignedUpdate(4);
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("offers v1\\.4\\.0 \\(build 4\\), older than this program \\(v1\\.5\\.0, build 5\\)")));
        } else {
            DeploymentConfig config = DeploymentConfig::current();
            config.updateManifestPath = QStringLiteral("downloads/linux/nothing-here.json"); // answered 404
            DeploymentConfig::setCurrent(config);
        }
        const DeploymentConfig asked = DeploymentConfig::current();
        auto putBack = qScopeGuard([asked] {
            DeploymentConfig config = asked;
            config.updateManifestPath = DeploymentConfig().updateManifestPath;
            DeploymentConfig::setCurrent(config);
        });
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QCOMPARE(m_quits, 0);
        QVERIFY(!QFile::exists(m_ranFile));
        for (const QString &path : {WindowsUpdateService::installerPath(), WindowsUpdateService::watchdogPath(), WindowsUpdateService::timeoutFlagPath()})
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        QCOMPARE(QFile::exists(WindowsUpdateService::markerPath()), !takenBack);
        if (!takenBack) {
            QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 2); // the time-out and the refusal
            QFile::remove(WindowsUpdateService::markerPath());
        }
        QCOMPARE(async::runSync(WindowsUpdateService::getUpdateLayer()), UpdateLayer::upToDate);
        const auto refusal = WindowsUpdateService::lastRefusal();
        QVERIFY(refusal);
        QVERIFY2(refusal->reason.startsWith(QStringLiteral("the staged installer was refused: ")), qPrintable(refusal->reason));
        WindowsUpdateService::dismissRefusal();
        QCOMPARE(QDir(WindowsUpdateService::updateDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    // The program outlived the watchdog: the next start counts the attempt, starts the staged
    // installer itself with all five switches and ends.
    void watchdogTimeoutIsCountedAndTheNextStartInstalls()
    {
        setHost(5, WatchdogTiming{0.05, 2, 0, 0});
        publishSignedUpdate(6);
        const UpdateCheckResult result = async::runSync(WindowsUpdateService::checkForUpdate());
        QVERIFY(async::runSync(WindowsUpdateService::downloadAndInstall(*result.versionInfo)));
        QTRY_VERIFY(QFile::exists(WindowsUpdateService::timeoutFlagPath()));
        QTRY_VERIFY(!QFile::exists(WindowsUpdateService::watchdogPath()));
        QVERIFY(QFile::exists(WindowsUpdateService::markerPath()));
        QVERIFY(!QFile::exists(m_ranFile));

        restartProgram();
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QCOMPARE(m_quits, 1);
        QVERIFY(!QFile::exists(WindowsUpdateService::timeoutFlagPath()));
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 1);
        QTRY_COMPARE(updateReadFile(m_ranFile),
                     programRun());
        // It runs from the checked copy handed over as descriptor 3 (a shell can close that one
        // before it starts the new build), and holds no other descriptor of the program's.
        QTRY_VERIFY(updateReadFile(m_descriptorsFile).endsWith("end\n"));
        const QList<QByteArray> lines = updateReadFile(m_descriptorsFile).split('\n');
        QCOMPARE(lines.value(0), QByteArray("/proc/self/fd/3"));
        QByteArrayList others;
        for (const QByteArray &line : lines.mid(1)) {
            const int arrow = line.indexOf(" -> ");
            if (arrow < 0)
                continue;
            const QByteArray descriptor = line.left(arrow).split(' ').last();
            if (descriptor.toInt() > 2 && !line.mid(arrow + 4).startsWith("/memfd:tolvex-installer"))
                others << line;
        }
        QVERIFY2(others.isEmpty(), others.join('\n').constData());
    }

    // A pending update is dealt with at once; looking for a newer build (the package manager, the
    // manifest) waits until the running program's start is over, and not at all when the program
    // ends first.
    void lookingForANewerBuildWaitsForTheStart_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("start over") << false;
        QTest::newRow("program ends first") << true;
    }

    void lookingForANewerBuildWaitsForTheStart()
    {
        QFETCH(bool, programEnds);
        QTimer startOver;
        startOver.setSingleShot(true);
        bool waiting = false;
        m_host.beforeLooking = [&]() -> QCoro::Task<> {
            waiting = true;
            startOver.start(std::chrono::hours(1)); // until the test says the start is over
            co_await qCoro(&startOver).waitForTimeout();
            if (programEnds)
                throw async::AbandonedError("The program ended during a pause");
        };
        WindowsUpdateService::setHostForTesting(m_host);
        publishSignedUpdate(6);
        writeMarker(6, 0); // staged before, its installer gone since

        auto check = WindowsUpdateService::runBackgroundUpdateCheck();
        QTRY_VERIFY(waiting);
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 1); // the missing installer, counted
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));

        startOver.start(0);
        async::runSync(std::move(check));
        QCOMPARE(QFile::exists(WindowsUpdateService::installerPath()), !programEnds);
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 1);
    }

    void thirdTimeoutEscalatesToTheDialog()
    {
        publishSignedUpdate(6);
        writeMarker(6, 2);
        writeFile(WindowsUpdateService::timeoutFlagPath(), "timeout\n");
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QCOMPARE(m_quits, 0);
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
        QCOMPARE(readMarker().value(QStringLiteral("silentAttempts")).toInt(), 3);
        QVERIFY(async::runSync(WindowsUpdateService::shouldShowDialog()));
        const auto offered = async::runSync(WindowsUpdateService::getCachedVersionInfo());
        QVERIFY(offered);
        QCOMPARE(offered->buildNumber, 6);
    }

    void layers_data()
    {
        QTest::addColumn<int>("markerBuild"); // 0: no marker
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("layerValue");
        QTest::newRow("no marker") << 0 << 0 << int(UpdateLayer::upToDate);
        QTest::newRow("staged") << 6 << 0 << int(UpdateLayer::silentInProgress);
        QTest::newRow("two failures") << 6 << 2 << int(UpdateLayer::silentInProgress);
        QTest::newRow("three failures") << 6 << 3 << int(UpdateLayer::showDialog);
        QTest::newRow("already installed") << 5 << 3 << int(UpdateLayer::upToDate);
    }

    void layers()
    {
        QFETCH(int, markerBuild);
        QFETCH(int, attempts);
        QFETCH(int, layerValue);
        const auto layer = static_cast<UpdateLayer>(layerValue);
        if (markerBuild > 0) {
            writeMarker(markerBuild, attempts);
            writeFile(WindowsUpdateService::installerPath(), m_installer);
            writeFile(WindowsUpdateService::timeoutFlagPath(), "timeout\n");
        }
        QCOMPARE(async::runSync(WindowsUpdateService::getUpdateLayer()), layer);
        QCOMPARE(async::runSync(WindowsUpdateService::shouldShowDialog()), layer == UpdateLayer::showDialog);
        if (markerBuild == 5) {
            // The applied update's files are gone.
            QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
            QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
            QVERIFY(!QFile::exists(WindowsUpdateService::timeoutFlagPath()));
        }
    }

    void appliedUpdateIsCleanedUpAtStart()
    {
        writeMarker(5, 0);
        writeFile(WindowsUpdateService::installerPath(), m_installer);
        writeFile(WindowsUpdateService::watchdogPath(), "#!/bin/sh\n");
        writeFile(WindowsUpdateService::timeoutFlagPath(), "timeout\n");
        async::runSync(WindowsUpdateService::runBackgroundUpdateCheck());
        QCOMPARE(m_quits, 0);
        QVERIFY(QDir(WindowsUpdateService::updateDir()).entryList(QDir::Files).isEmpty());
    }

    void markerRecordsADismissedOffer()
    {
        WindowsUpdateService::markDialogDismissed(); // no marker: nothing happens
        QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
        writeMarker(6, 3);
        WindowsUpdateService::markDialogDismissed();
        const docdb::Map marker = readMarker();
        QCOMPARE(marker.value(QStringLiteral("dialogDismissed")).toBool(), true);
        QCOMPARE(marker.keys().first(), QStringLiteral("installerPath"));
        QCOMPARE(marker.value(QStringLiteral("silentAttempts")).toInt(), 3);

        writeFile(WindowsUpdateService::markerPath(), "not json");
        QCOMPARE(async::runSync(WindowsUpdateService::getUpdateLayer()), UpdateLayer::upToDate);
        QVERIFY(!async::runSync(WindowsUpdateService::getCachedVersionInfo()));
    }

    void secondDownloadWhileOneRunsIsRefused()
    {
        m_fixture->backend().storage().publish(kInstallerObject, m_installer, QStringLiteral("application/octet-stream"));
        http::HttpClient::registerHost(QStringLiteral("slow.tolvex.invalid"), [this](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
            co_await async::delay(std::chrono::milliseconds(200));
            co_return http::HttpResponse::fromBytes(200, m_installer, "application/octet-stream");
        });
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = QStringLiteral("http://slow.tolvex.invalid/installer");
        m_keys.signRelease(info, m_installer);
        auto first = WindowsUpdateService::downloadAndInstall(info);
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        QVERIFY(async::runSync(std::move(first)));
        http::HttpClient::unregisterHost(QStringLiteral("slow.tolvex.invalid"));
    }

    void offerRemembersTheCheckedVersion()
    {
        UpdateOffer offer;
        QVERIFY(!async::runSync(offer.download({})));
        QVERIFY(!async::runSync(offer.check()).version);
        publishSignedUpdate(6);
        QCOMPARE(async::runSync(offer.check()).version, std::optional<QString>(QStringLiteral("1.6.0")));
        QVERIFY(async::runSync(offer.download({})));
        QCOMPARE(readMarker().value(QStringLiteral("buildNumber")).toInt(), 6);
        publishSignedUpdate(4); // the release taken back: said, and nothing left to stage
        const OfferedUpdate takenBack = async::runSync(offer.check());
        QVERIFY(!takenBack.version);
        QVERIFY(takenBack.olderOnly);
        QVERIFY(!async::runSync(offer.download({})));
    }

private:
    void setHost(int build, WatchdogTiming timing = WatchdogTiming{0.05, 100000, 0, 0})
    {
        m_host.executablePath = QFileInfo(m_programPath).canonicalFilePath();
        m_host.processId = m_program.processId();
        m_host.version = QStringLiteral("1.%1.0").arg(build);
        m_host.buildNumber = build;
        m_host.timing = timing;
        m_host.quit = [this] { ++m_quits; };
        m_host.packageManaged = false; // asking dpkg is the detection tests' business
        m_host.installationDir = m_installationDir;
        WindowsUpdateService::setHostForTesting(m_host);
    }

    // The program starts again (a new process).
    void restartProgram()
    {
        m_program.kill();
        m_program.waitForFinished();
        m_program.start(m_programPath, {QStringLiteral("60")});
        QVERIFY(m_program.waitForStarted());
        setHost(m_host.buildNumber, m_host.timing);
    }

    // What the installer was given by the watchdog, and by the program at a later start.
    QByteArray silentRun() const { return "--silent --no-questions --no-reboot --dir " + m_installationDir.toUtf8() + '\n'; }
    QByteArray programRun() const
    {
        return "--silent --no-questions --no-reboot --close-applications --restart-applications --dir " + m_installationDir.toUtf8()
            + '\n';
    }

    void publishManifest(const QByteArray &json) { test::publishManifest(m_fixture->backend().storage(), json); }

    void publishSignedUpdate(int build)
    {
        test::publishUpdate(m_fixture->backend().storage(), build, m_installer, m_keys);
    }

    test::SigningKeys m_keys;
    std::unique_ptr<test::AccountFixture> m_fixture;
    QProcess m_program;
    QString m_programPath;
    QString m_installationDir;
    QString m_ranFile;
    QString m_descriptorsFile;
    QByteArray m_installer;
    UpdateHost m_host;
    int m_quits = 0;
};

QTEST_GUILESS_MAIN(TestWindowsUpdateService)
#include "tst_windows_update_service.moc"
