#pragma once

// The program's start: the splash at once, then the initialisation in a fixed order of guarded
// steps, the two remote-configuration gates (maintenance, minimum version), and the application
// proper. A failure of the sequence itself turns the splash into its error mode with Retry.

#include "core/widgets/force_update_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolvex {

class AppWindow;
namespace databaseRepair {
class DamagedFilePage;
}
namespace state {
class AppScope;
}

using StepAction = std::function<QCoro::Task<>()>;

struct StartupStep {
    QString name;
    StepAction run;
    // Work done for the signed-in shop: it starts once the remembered session is settled, since
    // until then the database treats the caller as signed out and would refuse it.
    bool forSignedInShop = false;
};

// What the start-up drives, in its order. standard() wires the program's services; tests
// replace single entries.
struct StartupServices {
    StepAction openPreferences;
    // The hosted services' client: the embedded backend, the database and the identity client.
    StepAction startHostedServices;
    std::vector<StartupStep> group1;
    StepAction enablePersistence;
    std::vector<StartupStep> group2;
    std::function<QWidget *()> buildApplication;
    // Started after the application is shown, without waiting, in this order.
    std::vector<StartupStep> background;
    UpdateActions updateActions;
    // Starts the program again (after the document file was rebuilt under a database that is
    // still open); tests record the call instead.
    std::function<void()> restartProgram;
    // Asks where "Export what can be read" writes, offering `suggestedName` (none: cancelled); a
    // name ending in ".json" gets the JSON form, any other the CSV form. Tests answer themselves.
    std::function<std::optional<QString>(const QString &suggestedName)> chooseExportFile;

    static StartupServices standard(state::AppScope &scope);
};

class AppStartup : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Application, Maintenance, ForceUpdate, Error };
    Q_ENUM(Outcome)

    AppStartup(state::AppScope &scope, AppWindow &window, StartupServices services);
    ~AppStartup() override;

    // Shows the splash "Starting..." and starts the initialisation without waiting for it.
    void start();
    // One run of the initialisation; it ends in one of the outcomes and never throws.
    QCoro::Task<> initializeApp();
    // The "PackageInfo" step: the platform's version and build number.
    static QCoro::Task<> recordPackageInfo();

    // Runs one guarded step: a throw is printed and logged as a warning, never passed on.
    static QCoro::Task<> safeInit(QString name, StepAction step);

    // True once the hosted services and the first group of steps are up (never false again).
    static bool servicesReady();
    // Where errors that nothing else catches go: the error log once the services are ready,
    // the early-crash list before.
    static void handleUncaught(std::exception_ptr error, const QString &stackTrace);

    // The remote-configuration keys and their in-app defaults, in registration order.
    static const std::vector<std::pair<QString, QVariant>> &remoteDefaults();

Q_SIGNALS:
    // A run ended (for tests and diagnostics).
    void finished(tolvex::AppStartup::Outcome outcome);

private:
    struct RemoteValues {
        QString upiId;
        bool maintenance = false;
        QString minimumVersion;
    };
    // Nothing when the start was destroyed before the service answered.
    QCoro::Task<std::optional<RemoteValues>> readRemoteConfig();
    QCoro::Task<> runGroup(std::vector<StartupStep> steps);
    void showSplash(const QString &message);
    void rerun(const QString &message);
    void showError(const std::exception_ptr &error);
    void onDatabaseDamaged(const QString &message);

    state::AppScope &m_scope;
    AppWindow &m_window;
    StartupServices m_services;
    // The page of a damaged or missing document file, with its actions.
    std::unique_ptr<databaseRepair::DamagedFilePage> m_damagedFilePage;
};

// Reads the retention days (90 by default) and removes what is older; failures are logged as a
// warning with the context "Auto-cleanup", never thrown.
QCoro::Task<> runAutoCleanupIfDue();

} // namespace tolvex
