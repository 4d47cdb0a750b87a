// A bad release as every till meets it: the program's own start runs its update check in the
// background, the manifest it finds was changed after it was signed, and the refusal's reason
// reaches the debug log and the banner above the sign-in page.

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/identity/identity_service.h"
#include "backend/remote_config/remote_config_service.h"
#include "backend/storage/storage_service.h"
#include "core/config/remote_config_state.h"
#include "core/services/windows_update_service.h"
#include "platform/deployment/deployment_config.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "shared/widgets/update_banner.h"

#include "support/test_env.h"
#include "support/update_fixture.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QToolButton>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;

namespace {

QStringList &refusalLogLines()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler g_previousHandler = nullptr;

void keepRefusalLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QStringLiteral("WindowsUpdateService")))
        refusalLogLines() << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

namespace updateRefusal {

// A per-user installation of build 5 that takes releases signed with `keys`.
void setUpTill(const test::TestEnv &env, const test::SigningKeys &keys)
{
    keys.install();
    DeploymentConfig config = DeploymentConfig::current();
    config.localWebPort = 0;
    DeploymentConfig::setCurrent(config);
    test::hostAsVersion15(env.path(QStringLiteral("opt/tolvex")));
    RemoteConfigState::reset();
}

// The program's own start, in a window of its own.
struct Till {
    state::AppScope scope;
    AppWindow window;
    AppStartup startup{scope, window, StartupServices::standard(scope)};

    // Starts it as main() does; the update banner above its first page, none when it never came.
    UpdateBanner *start()
    {
        window.resize(1024, 700);
        window.show();
        QSignalSpy done(&startup, &AppStartup::finished);
        startup.start();
        if (done.isEmpty() && !done.wait(test::kWaitMs))
            return nullptr;
        auto *app = qobject_cast<TolvexApp *>(window.content());
        return app ? app->findChild<UpdateBanner *>() : nullptr;
    }
};

} // namespace updateRefusal

class TestUpdateRefusal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        refusalLogLines().clear();
        g_previousHandler = qInstallMessageHandler(keepRefusalLines);
    }

    void cleanup()
    {
        qInstallMessageHandler(g_previousHandler);
        WindowsUpdateService::setHostForTesting(std::nullopt);
        DeploymentConfig::setCurrent(DeploymentConfig{});
        backend::RemoteConfigService::uninstall();
        RemoteConfigState::reset();
    }

    void badReleaseSaysWhyOnTheTill()
    {
        test::TestEnv env;
        test::SigningKeys keys;
        updateRefusal::setUpTill(env, keys);

        // Build 6, made a forced update after it was signed.
        {
            backend::StorageService storage(env.dataDir() + QStringLiteral("/storage"), [](const QString &) { return std::nullopt; });
            AppVersionInfo info;
            info.version = QStringLiteral("1.6.0");
            info.buildNumber = 6;
            info.downloadUrl = test::publicUrl(test::kInstallerObject);
            keys.signRelease(info, "#!/bin/sh\nexit 0\n");
            info.forceUpdate = true;
            test::publishManifest(storage, test::manifestJson(info));
        }

        updateRefusal::Till till;
        UpdateBanner *banner = till.start();
        QVERIFY(banner);

        const QString reason = QStringLiteral("the release signature does not match the code-signing key");
        QTRY_VERIFY(banner->shownRefusal().has_value());
        QVERIFY2(banner->shownRefusal()->contains(QStringLiteral("update manifest refused: ") + reason), qPrintable(*banner->shownRefusal()));
        auto *text = banner->findChild<QLabel *>(QStringLiteral("updateBannerRefusalText"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->textFormat(), Qt::PlainText);
        const bool logged = std::any_of(refusalLogLines().begin(), refusalLogLines().end(), [&reason](const QString &line) {
            return line.contains(QStringLiteral("Update manifest refused: ") + reason);
        });
        QVERIFY2(logged, qPrintable(refusalLogLines().join(QLatin1Char('\n'))));
        // Refused, so nothing was downloaded.
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
    }

    // A staged installer changed on disk since it was checked, met by the program's own start
    // while the server offers nothing newer (the release taken back): the start refuses it and
    // says so above the sign-in page; the check that finds the program up to date then removes
    // every file of the staged update, and the refusal stays on the page until the owner
    // closes it.
    void aRefusedStagingStaysUntilPutAway()
    {
        test::TestEnv env;
        test::SigningKeys keys;
        updateRefusal::setUpTill(env, keys);

        // Build 6 staged at an earlier start; its watchdog never finished (the machine went off).
        const QByteArray installer = "#!/bin/sh\nexit 0\n";
        AppVersionInfo staged;
        staged.version = QStringLiteral("1.6.0");
        staged.buildNumber = 6;
        staged.downloadUrl = test::publicUrl(test::kInstallerObject);
        keys.signRelease(staged, installer);
        QDir().mkpath(WindowsUpdateService::updateDir());
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write(WindowsUpdateService::installerPath(), "#!/bin/sh\necho changed\n"));
        QVERIFY(write(WindowsUpdateService::watchdogPath(), "#!/bin/sh\n"));
        QVERIFY(write(WindowsUpdateService::markerPath(),
                      QJsonDocument(QJsonObject{{QStringLiteral("installerPath"), WindowsUpdateService::installerPath()},
                                                {QStringLiteral("version"), staged.version},
                                                {QStringLiteral("buildNumber"), staged.buildNumber},
                                                {QStringLiteral("silentAttempts"), 0},
                                                {QStringLiteral("dialogDismissed"), false},
                                                {QStringLiteral("forceUpdate"), false},
                                                {QStringLiteral("sha256"), staged.sha256},
                                                {QStringLiteral("signature"), staged.signature}})
                          .toJson()));
        {
            backend::StorageService storage(env.dataDir() + QStringLiteral("/storage"), [](const QString &) { return std::nullopt; });
            test::publishUpdate(storage, 5, installer, keys);
        }

        updateRefusal::Till till;
        UpdateBanner *banner = till.start();
        QVERIFY(banner);
        QTRY_VERIFY(banner->shownRefusal().has_value());
        QVERIFY2(banner->shownRefusal()->contains(QStringLiteral("the staged installer was refused")), qPrintable(*banner->shownRefusal()));
        const bool checked = QTest::qWaitFor([] { return !QFile::exists(WindowsUpdateService::markerPath()); }, test::kWaitMs);
        QVERIFY2(checked, "the staged update's marker stayed behind");
        for (const QString &path : {WindowsUpdateService::installerPath(), WindowsUpdateService::watchdogPath(), WindowsUpdateService::timeoutFlagPath()})
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        test::settleLayout(); // what the check set going has run
        QVERIFY2(banner->shownRefusal().has_value(), "the up-to-date check took the refusal away");
        // The server offers the running build itself: up to date, and said so; nothing older.
        const QString said = refusalLogLines().join(QLatin1Char('\n'));
        QVERIFY2(said.contains(QStringLiteral("Up to date: the update server offers this program's own build 5")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("older than this program")), qPrintable(said));

        banner->findChild<QToolButton *>(QStringLiteral("updateBannerRefusalClose"))->click();
        QVERIFY(!banner->shownRefusal());
        QCOMPARE(QDir(WindowsUpdateService::updateDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_MAIN(TestUpdateRefusal)
#include "tst_update_refusal.moc"
