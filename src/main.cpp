#include "app_startup.h"
#include "app_window.h"
#include "core/services/app_health_service.h"
#include "core/services/error_logging_service.h"
#include "core/utils/crash_hooks.h"
#include "core/utils/guarded_application.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/os/folders.h"
#include "platform/os/installation.h"
#include "platform/os/memory.h"
#include "platform/os/termination.h"
#include "platform/state/app_scope.h"

#include <QMessageBox>

#include <cstdio>

#include <sys/stat.h>

using namespace tolvex;

int main(int argc, char *argv[])
{
    os::keepLargeBlocksOutOfTheHeap();
    // Every file the program makes (bills, mail, logs, markers, downloads) is its owner's alone.
    ::umask(077);
    // A session end during the start closes the program in order, like one later on.
    os::catchTerminationSignals();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvex"));
    QApplication::setOrganizationName(QStringLiteral("Tolvex"));
    QApplication::setApplicationVersion(os::Installation::running().version);

    QString dataDir;
    try {
        dataDir = os::Folders::ensureDataDir();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Tolvex"), QString::fromUtf8(e.what()));
        return 1;
    }
    DeploymentConfig::setCurrent(DeploymentConfig::load(os::Folders::dataPath(QStringLiteral("deployment.json"))));

    state::AppScope scope;

    // The guarded zone: whatever nothing else catches ends here, from the very start.
    GuardedApplication::setEventErrorHandler(
        [](const EventFailure &failure) { AppStartup::handleUncaught(failure.error, failure.stackTrace); });
    async::setErrorSink([](std::exception_ptr error, const QString &) {
        AppStartup::handleUncaught(error, crashHooks::currentStackTrace());
    });
    crashHooks::install(crashHooks::defaultMarkerPath(), [](const QString &message, const QString &stackTrace) {
        async::fireAndForget(ErrorLoggingService::savePreFirebaseCrash(LoggedError(message), stackTrace),
                             QStringLiteral("Fatal end"));
    });

    AppHealthService::markAppStart();
    AppWindow window;
    window.restoreGeometryFrom(os::Folders::dataPath(QStringLiteral("window_geometry")));
    AppStartup startup(scope, window, StartupServices::standard(scope));
    startup.start();
    window.show();
    os::closeWindowsOnTerminationSignal();
    const int exitCode = QApplication::exec();
    // The window is closed; what is still under way ends before the services it uses go.
    async::windDown(std::chrono::seconds(5));
    return exitCode;
}
