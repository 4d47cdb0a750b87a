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
#include "platform/os/single_instance.h"
#include "platform/os/termination.h"
#include "platform/state/app_scope.h"

#include <QLabel>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

using namespace tolvex;

namespace {

// How long a start waits for the previous program to finish closing.
constexpr std::chrono::seconds kPreviousCloseWait{10};
const QString kClosingPrevious = QStringLiteral("Closing the previous window…");

} // namespace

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
    // One program per data folder: a second start brings the running window forward; a start
    // while the previous program is still closing waits for it rather than meet its database.
    os::SingleInstance instance(dataDir);
    std::unique_ptr<QLabel> closingNote;
    const os::SingleInstance::Outcome claim = instance.claim(kPreviousCloseWait, [&closingNote] {
        std::fprintf(stderr, "%s\n", qPrintable(kClosingPrevious));
        closingNote = std::make_unique<QLabel>(kClosingPrevious);
        closingNote->setObjectName(QStringLiteral("closingPreviousWindow"));
        closingNote->setWindowTitle(QStringLiteral("Tolvex"));
        closingNote->setTextFormat(Qt::PlainText);
        closingNote->setAlignment(Qt::AlignCenter);
        closingNote->setMargin(24);
        closingNote->show();
    });
    closingNote.reset();
    if (claim == os::SingleInstance::Outcome::handedOver)
        return 0;
    if (claim == os::SingleInstance::Outcome::unwritable) {
        std::fprintf(stderr, "%s\n", qPrintable(instance.failure()));
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Tolvex"), instance.failure());
        return 1;
    }
    if (claim == os::SingleInstance::Outcome::stillClosing) {
        const QString text = QStringLiteral("The previous Tolvex window is still closing. Please try again in a moment.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::information(nullptr, QStringLiteral("Tolvex"), text);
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
    QObject::connect(&instance, &os::SingleInstance::activationRequested, &window, &AppWindow::bringForward);
    AppStartup startup(scope, window, StartupServices::standard(scope));
    startup.start();
    window.show();
    os::closeWindowsOnTerminationSignal();
    const int exitCode = QApplication::exec();
    // Closing already: a request to close from now on waits for this close rather than cut it.
    os::closingByItself();
    // The window is closed; what is still under way ends before the services it uses go.
    async::windDown(std::chrono::seconds(5));
    return exitCode;
}
