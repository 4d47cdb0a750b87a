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

#include <QLabel>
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
        keys.install();
        DeploymentConfig config = DeploymentConfig::current();
        config.localWebPort = 0;
        DeploymentConfig::setCurrent(config);
        // A per-user installation of build 5.
        test::hostAsVersion15(env.path(QStringLiteral("opt/tolvex")));
        RemoteConfigState::reset();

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

        state::AppScope scope;
        AppWindow window;
        window.resize(1024, 700);
        window.show();
        AppStartup startup(scope, window, StartupServices::standard(scope));
        QSignalSpy done(&startup, &AppStartup::finished);
        startup.start();
        QVERIFY(!done.isEmpty() || done.wait(test::kWaitMs));
        auto *app = qobject_cast<TolvexApp *>(window.content());
        QVERIFY(app);

        const QString reason = QStringLiteral("the release signature does not match the code-signing key");
        auto *banner = app->findChild<UpdateBanner *>();
        QVERIFY(banner);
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
};

QTEST_MAIN(TestUpdateRefusal)
#include "tst_update_refusal.moc"
