#include "app_startup.h"

#include "app.h"
#include "app_database_repair.h"
#include "app_session_hooks.h"
#include "app_window.h"
#include "backend/embedded_backend.h"
// After embedded_backend.h: it names ::tolvex::docdb from inside tolvex::backend.
#include "backend/docdb/embedded_database.h"
#include "backend/remote_config/remote_config_service.h"
#include "core/config/app_version.h"
#include "core/config/merchant_upi.h"
#include "core/config/remote_config_state.h"
#include "core/services/analytics_service.h"
#include "core/services/app_health_service.h"
#include "core/services/connectivity_service.h"
#include "core/services/data_retention_service.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/printer_storage.h"
#include "core/services/sync_settings_service.h"
#include "core/services/sync_status_service.h"
#include "core/services/write_retry_queue.h"
#include "core/services/user_metrics_service.h"
#include "core/services/windows_update_service.h"
#include "core/utils/crash_hooks.h"
#include "core/utils/error_handler.h"
#include "core/utils/plain_failure.h"
#include "core/widgets/maintenance_screen.h"
#include "features/notifications/services/windows_notification_service.h"
#include "core/widgets/splash_screen.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/installation.h"
#include "platform/os/process.h"
#include "platform/prefs/prefs.h"
#include "platform/remote_config/remote_config.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <utility>

using namespace std::chrono_literals;

namespace tolvex {

namespace {

struct StartupState {
    bool servicesReady = false;
    // The owner chose to start with an empty document file although the folder had a shop.
    bool emptyDocumentFileAccepted = false;
};

StartupState *startupState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<StartupState>() : nullptr;
}


QCoro::Task<> nothing() { co_return; }

QCoro::Task<> afterSessionSettled(state::AppScope &scope, StepAction step)
{
    if (auto *identity = scope.find<identity::IdentityClient>())
        co_await identity->whenSettled();
    co_await step();
}

void logWarning(std::exception_ptr error, const QString &context, const QString &stackTrace)
{
    docdb::Map map{{QStringLiteral("context"), context}};
    async::fireAndForget(ErrorLoggingService::logError(LoggedError(error), std::move(map), ErrorSeverity::warning,
                                                       stackTrace),
                         context);
}

// What the database says of the hosted side reaches the sync status and the connectivity, and a
// till caught up with the hosted database (signed in, or back online) tops up its bill numbers
// for the sales it may have to make without it.
// The receiver of the database's signals: made after the states that its handlers update, so
// that the scope destroys it first and no handler reaches a state already gone while the
// database closes.
class HostedDatabaseWatch : public QObject {
public:
    bool followsSignIns = false;
};

void reportHostedDatabase(docdb::DocumentDatabase &database)
{
    const bool caughtUp = database.followedGroupsCurrent() || database.authContext().uid.isEmpty();
    SyncStatusService::updateDatabase(database.pendingWriteCount(), caughtUp);
    ConnectivityService::setDatabaseReachable(database.upstreamReachable());
}

void watchHostedDatabase(docdb::DocumentDatabase &database)
{
    SyncStatusService::current();
    ConnectivityService::currentStatus();
    auto &watch = state::AppScope::current()->install(std::make_unique<HostedDatabaseWatch>());
    const auto report = [&database] { reportHostedDatabase(database); };
    QObject::connect(&database, &docdb::DocumentDatabase::pendingWritesChanged, &watch, report);
    QObject::connect(&database, &docdb::DocumentDatabase::upstreamStateChanged, &watch, report);
    QObject::connect(&database, &docdb::DocumentDatabase::upstreamStateChanged, &watch, [&database] {
        if (database.followedGroupsCurrent())
            async::fireAndForget(OfflineStorageService::reserveBillNumbersQuietly(), QStringLiteral("Bill numbers"));
    });
    report();
}

// The hosted services' client: with the embedded backend, its services answer in-process, the
// database is the local file with the embedded upstream, and the identity client signs in
// against the embedded identity service. What is already up stays as it is (Retry).
QCoro::Task<> startEmbeddedServices()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::runtime_error("No application scope");
    scope->get<http::HttpClient>();
    backend::RemoteConfigService::install();
    auto *database = scope->find<docdb::DocumentDatabase>();
    if (database && !database->damage().isEmpty())
        throw docdb::DocDbError(docdb::DocDbError::Code::FailedPrecondition, database->damage());
    if (!database) {
        const QString file = os::Folders::dataPath(backend::docdb::documentFileName());
        // One program per data folder: what a rebuild stopped short left here is nobody's now.
        databaseRepair::removeLeftovers(file);
        // A shop's records are never replaced by a new, empty shop without a word.
        if (!scope->get<StartupState>().emptyDocumentFileAccepted && databaseRepair::shopDataMissing(file))
            throw databaseRepair::ShopDataMissing(file);
        database = &scope->install(backend::docdb::openDocumentDatabase(file, DeploymentConfig::current()));
        watchHostedDatabase(*database);
    }
    // What the shop follows belongs to the database itself, whichever service comes up first
    // (declaring again is harmless: a Retry, or a database a test put in place).
    declareFollowedGroups(*database);
    if (!scope->find<backend::EmbeddedBackend>()) {
        backend::EmbeddedBackendOptions options;
        options.webGateway = true;
        scope->install(backend::installEmbeddedBackend(os::Folders::dataDir(), database, options));
    }
    auto &identity = scope->get<identity::IdentityClient>();
    // A sign-in changes whose records the database follows, before the database has anything
    // new to tell: a till signing in to a shop says it is loading the shop from then on, not
    // "synced" until the shop's records have come.
    if (auto *watch = scope->find<HostedDatabaseWatch>(); watch && !std::exchange(watch->followsSignIns, true))
        QObject::connect(&identity, &identity::IdentityClient::authStateChanged, watch, [database] { reportHostedDatabase(*database); });
    co_return;
}

} // namespace

const std::vector<std::pair<QString, QVariant>> &AppStartup::remoteDefaults()
{
    static const std::vector<std::pair<QString, QVariant>> defaults{
        {QStringLiteral("maintenance_mode"), false},
        {QStringLiteral("min_app_version"), QStringLiteral("1.0.0")},
        {QStringLiteral("force_update"), false},
        {QStringLiteral("force_update_url"), QString()},
        {QStringLiteral("kill_switch_payments"), false},
        {QStringLiteral("merchant_upi_id"), QString()},
        {QStringLiteral("latest_version"), QString()},
        {QStringLiteral("announcement"), QString()},
    };
    return defaults;
}

StartupServices StartupServices::standard(state::AppScope &scope)
{
    // The session reaches the settings, theme and toasts through these from its first event.
    installSessionHooks(scope);
    StartupServices s;
    s.openPreferences = &OfflineStorageService::initialize;
    s.startHostedServices = &startEmbeddedServices;
    s.group1 = {
        {QStringLiteral("AppCheck"), &nothing},
        {QStringLiteral("AuthSettings"), &nothing},
        {QStringLiteral("Crashlytics"), &nothing},
        {QStringLiteral("Analytics"), &AnalyticsService::initialize},
        {QStringLiteral("PackageInfo"), &AppStartup::recordPackageInfo},
    };
    s.enablePersistence = &SyncSettingsService::initializeFirestorePersistence;
    s.group2 = {
        {QStringLiteral("OfflineStorage"), &OfflineStorageService::initialize},
        {QStringLiteral("PrinterStorage"), &PrinterStorage::initialize},
        {QStringLiteral("SyncSettings"), &SyncSettingsService::initialize},
        {QStringLiteral("Connectivity"), &ConnectivityService::initialize},
        {QStringLiteral("AppHealth"), &AppHealthService::initialize},
        {QStringLiteral("WindowsNotification"), &WindowsNotificationService::init},
        {QStringLiteral("UserMetrics"), &UserMetricsService::initialize},
        {QStringLiteral("WriteRetryQueue"), &WriteRetryQueue::initialize},
    };
    s.buildApplication = [] { return new TolvexApp(*state::AppScope::current()); };
    s.background = {
        {QStringLiteral("Update check"), &WindowsUpdateService::runBackgroundUpdateCheck},
        {QStringLiteral("Auto-cleanup"), &runAutoCleanupIfDue, true},
        {QStringLiteral("trackActivity"), &UserMetricsService::trackActivity, true},
    };
    s.updateActions = UpdateActions::standard();
    s.restartProgram = [] {
        // The new process waits for this one to close before it opens the data folder.
        os::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
        QCoreApplication::quit();
    };
    s.chooseExportFile = [](const QString &suggestedName) -> std::optional<QString> {
        QString filter;
        QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export what can be read"),
                                                    QDir(databaseRepair::exportFolder()).filePath(suggestedName),
                                                    QStringLiteral("CSV files (*.csv);;JSON files (*.json)"), &filter);
        if (path.isEmpty())
            return std::nullopt;
        const QString extension = filter.startsWith(QLatin1String("JSON")) ? QStringLiteral(".json") : QStringLiteral(".csv");
        if (QFileInfo(path).suffix().isEmpty())
            path += extension;
        return path;
    };
    return s;
}

AppStartup::AppStartup(state::AppScope &scope, AppWindow &window, StartupServices services)
    : m_scope(scope), m_window(window), m_services(std::move(services))
{
    databaseRepair::DamagedFilePage::Hooks hooks;
    hooks.show = [this](QWidget *page) { m_window.setContent(page); };
    hooks.startAgain = [this](const QString &message) { rerun(message); };
    hooks.restartProgram = [this] {
        if (m_services.restartProgram)
            m_services.restartProgram();
    };
    hooks.chooseExportFile = [this](const QString &suggestedName) {
        return m_services.chooseExportFile ? m_services.chooseExportFile(suggestedName) : std::nullopt;
    };
    hooks.damagedFileOpen = [this] { return m_scope.find<docdb::DocumentDatabase>() != nullptr; };
    hooks.acceptEmptyFile = [this] { m_scope.get<StartupState>().emptyDocumentFileAccepted = true; };
    hooks.ended = [this] { Q_EMIT finished(Outcome::Error); };
    m_damagedFilePage = std::make_unique<databaseRepair::DamagedFilePage>(std::move(hooks));
    ErrorHandler::setMainView(&window);
    connect(&window, &AppWindow::closing, this, &ErrorHandler::mainViewClosed);
    // Closing the program ends a rebuild under way, with nothing changed.
    connect(&window, &AppWindow::closing, this, [this] { m_damagedFilePage->stop(); });
}

AppStartup::~AppStartup() = default;

bool AppStartup::servicesReady()
{
    auto *s = startupState();
    return s && s->servicesReady;
}

void AppStartup::handleUncaught(std::exception_ptr error, const QString &stackTrace)
{
    debugLog::line(QStringLiteral("🔥"), QStringLiteral("Uncaught"), async::errorText(error));
    if (servicesReady()) {
        ErrorHandler::report(error, stackTrace);
        return;
    }
    async::fireAndForget(ErrorLoggingService::savePreFirebaseCrash(LoggedError(error), stackTrace),
                         QStringLiteral("Early crash"));
}

void AppStartup::start() { rerun(QStringLiteral("Starting...")); }

void AppStartup::showSplash(const QString &message) { m_window.setContent(new SplashScreen(message)); }

void AppStartup::rerun(const QString &message)
{
    showSplash(message);
    // The splash gets its turn on the event loop before the work begins.
    QTimer::singleShot(0, this, [this] { async::fireAndForget(initializeApp(), QStringLiteral("Start-up")); });
}

void AppStartup::showError(const std::exception_ptr &error)
{
    SplashScreen::Options options;
    options.isError = true;
    // A plain sentence: the error's own words (a code, a file's path) are in the log and the
    // error report already.
    const QString errorText = async::errorText(error);
    const bool full = errorText.contains(QLatin1String("disk is full"), Qt::CaseInsensitive)
                      || errorText.contains(QLatin1String("No space left"), Qt::CaseInsensitive);
    options.errorMessage = full ? QStringLiteral("Failed to start app: there is no space left on the disk that holds the shop's "
                                                 "data. Free some space on it, then press Retry.")
                                : QStringLiteral("Failed to start app: ") + plainFailureText(error);
    options.onRetry = [this] { rerun(QStringLiteral("Retrying...")); };
    m_window.setContent(new SplashScreen(std::move(options)));
}

void AppStartup::onDatabaseDamaged(const QString &message)
{
    // As when the file cannot be opened: the error page, with the file left as it is.
    debugLog::failure({}, QStringLiteral("App stopped: ") + message);
    auto *database = m_scope.find<docdb::DocumentDatabase>();
    m_damagedFilePage->showDamaged(database ? database->filePath() : os::Folders::dataPath(backend::docdb::documentFileName()));
    Q_EMIT finished(Outcome::Error);
}

QCoro::Task<> AppStartup::safeInit(QString name, StepAction step)
{
    try {
        co_await step();
    } catch (...) {
        const auto error = std::current_exception();
        const QString stack = crashHooks::currentStackTrace();
        debugLog::warning({}, name + QStringLiteral(" init failed (non-fatal): ") + async::errorText(error));
        logWarning(error, name + QStringLiteral(" init"), stack);
    }
}

QCoro::Task<> AppStartup::runGroup(std::vector<StartupStep> steps)
{
    // Every step starts before any is awaited; one failing step does not hold up the others.
    std::vector<QCoro::Task<>> running;
    running.reserve(steps.size());
    for (auto &step : steps)
        running.push_back(safeInit(step.name, step.run));
    for (auto &task : running)
        co_await std::move(task);
}

QCoro::Task<> AppStartup::recordPackageInfo()
{
    const QString version = QCoreApplication::applicationVersion();
    AppVersion::set(version, os::Installation::running().buildNumber);
    RemoteConfigState::setCurrentVersion(version);
    debugLog::info({}, QStringLiteral("App version: v%1+%2").arg(version).arg(AppVersion::buildNumber()));
    co_return;
}

QCoro::Task<std::optional<AppStartup::RemoteValues>> AppStartup::readRemoteConfig()
{
    // The service reads its file on a worker, so the answer may come after this start, its
    // window and its scope are gone (the program or a test closing meanwhile; the start goes
    // first, as it is made after both): then nothing of them is touched.
    const QPointer<AppStartup> self(this);
    remote_config::RemoteConfig *config = nullptr;
    std::exception_ptr failure;
    try {
        config = &m_scope.get<remote_config::RemoteConfig>();
        config->setConfigSettings({10s, 3600s});
        config->setDefaults(remoteDefaults());
        co_await config->fetchAndActivate();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    RemoteValues values;
    if (failure) {
        debugLog::warning({}, QStringLiteral("Remote Config initialization failed: ") + async::errorText(failure));
        logWarning(failure, QStringLiteral("Remote Config init"), crashHooks::currentStackTrace());
        co_return values;
    }
    values.upiId = config->getString(QStringLiteral("merchant_upi_id"));
    values.maintenance = config->getBool(QStringLiteral("maintenance_mode"));
    values.minimumVersion = config->getString(QStringLiteral("min_app_version"));
    RemoteConfigState::setLatestVersion(config->getString(QStringLiteral("latest_version")));
    RemoteConfigState::setAnnouncement(config->getString(QStringLiteral("announcement")));
    co_return values;
}

QCoro::Task<> AppStartup::initializeApp()
{
    try {
        co_await m_services.openPreferences();
        co_await m_services.startHostedServices();
        if (auto *database = m_scope.find<docdb::DocumentDatabase>()) {
            connect(database, &docdb::DocumentDatabase::damaged, this, &AppStartup::onDatabaseDamaged, Qt::UniqueConnection);
            // The file's check runs beside the open and may have found damage already.
            if (const QString damage = database->damage(); !damage.isEmpty()) {
                onDatabaseDamaged(damage);
                co_return;
            }
        }
        // Damage found beside the start (the file's check) has its page shown already: the
        // start goes no further than the step it was at.
        const auto damageShown = [this] {
            auto *database = m_scope.find<docdb::DocumentDatabase>();
            return database && !database->damage().isEmpty();
        };
        auto group1 = m_services.group1;
        co_await runGroup(std::move(group1));
        if (damageShown())
            co_return;
        if (auto *s = startupState())
            s->servicesReady = true;
        ErrorHandler::initialize();
        async::fireAndForget(ErrorLoggingService::flushPreFirebaseCrashes(), QStringLiteral("Early crashes"));
        async::fireAndForget(ErrorLoggingService::markAppStarted(), QStringLiteral("Clean-exit mark"));

        const std::optional<RemoteValues> remote = co_await readRemoteConfig();
        if (!remote || damageShown())
            co_return; // without a remote answer: the start itself is gone
        if (!remote->upiId.isEmpty())
            MerchantUpi::set(remote->upiId);
        if (remote->maintenance) {
            m_window.setContent(new MaintenanceScreen([this] { rerun(QStringLiteral("Checking...")); }));
            Q_EMIT finished(Outcome::Maintenance);
            co_return;
        }
        if (RemoteConfigState::isVersionLower(AppVersion::text(), remote->minimumVersion)) {
            m_window.setContent(new ForceUpdateScreen(AppVersion::text(), remote->minimumVersion, m_services.updateActions));
            Q_EMIT finished(Outcome::ForceUpdate);
            co_return;
        }

        co_await m_services.enablePersistence();
        auto group2 = m_services.group2;
        co_await runGroup(std::move(group2));
        if (damageShown())
            co_return;

        m_window.setContent(m_services.buildApplication());
        for (const auto &work : m_services.background)
            async::fireAndForget(work.forSignedInShop ? afterSessionSettled(m_scope, work.run) : work.run(), work.name);
        Q_EMIT finished(Outcome::Application);
    } catch (...) {
        const auto error = std::current_exception();
        const QString text = async::errorText(error);
        const QString stack = crashHooks::currentStackTrace();
        debugLog::failure({}, QStringLiteral("App initialization failed: ") + text);
        debugLog::failure({}, QStringLiteral("Stack: ") + stack);
        ErrorHandler::report(error, stack);
        try {
            std::rethrow_exception(error);
        } catch (const docdb::DamagedFileError &damaged) {
            m_damagedFilePage->showDamaged(damaged.filePath());
        } catch (const databaseRepair::ShopDataMissing &missing) {
            m_damagedFilePage->showMissing(missing.filePath());
        } catch (...) {
            showError(error);
        }
        Q_EMIT finished(Outcome::Error);
    }
}

QCoro::Task<> runAutoCleanupIfDue()
{
    try {
        // The retention days of the settings (90 by default) decide the period; the user's
        // automatic clean-up switch is honoured.
        const CleanupResult result = co_await DataRetentionService::runScheduledCleanup();
        if (result.billsDeleted + result.expensesDeleted > 0) {
            debugLog::info({}, QStringLiteral("Auto-cleanup: %1 bills, %2 expenses deleted")
                                   .arg(result.billsDeleted)
                                   .arg(result.expensesDeleted));
        }
    } catch (...) {
        const auto error = std::current_exception();
        debugLog::warning({}, QStringLiteral("Auto-cleanup failed (non-fatal): ") + async::errorText(error));
        logWarning(error, QStringLiteral("Auto-cleanup"), crashHooks::currentStackTrace());
    }
}

} // namespace tolvex
