#pragma once

// The self-updater. A version manifest in object storage offers a newer build; its installer is
// downloaded into the support folder's "updates", checked against the deployment's code-signing
// key and left to a detached watchdog that runs it silently once this program has ended. After
// three failed silent attempts the update dialog and banner offer the update instead.
// The installer is the project's per-user installer (tools/make_installer.sh), and only a
// per-user installation that it made is updated by the program: one owned by the system's
// package manager is updated as packages are, and a build folder never.
// The state of an update lives in files (the installer, a JSON marker, the watchdog script and a
// time-out flag), never in memory.

#include "core/services/installer_signature.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvex {

// One version manifest.
struct AppVersionInfo {
    QString version;
    int buildNumber = 0;
    QString downloadUrl;
    QString changelog;
    bool forceUpdate = false;
    // The installer's SHA-256 (lower-case hex), and the code-signing key's base64 Ed25519
    // signature of the release statement that binds it to this version, build and forced flag.
    QString sha256;
    QString signature;

    ReleaseClaim claim() const { return {version, buildNumber, forceUpdate, sha256, signature}; }

    // Reads the manifest's JSON text; throws std::invalid_argument naming what is missing or
    // of the wrong type.
    static AppVersionInfo fromManifest(const QByteArray &json);

    bool operator==(const AppVersionInfo &) const = default;
};

enum class UpdateStatus { upToDate, updateAvailable, error };

struct UpdateCheckResult {
    UpdateStatus status = UpdateStatus::upToDate;
    std::optional<AppVersionInfo> versionInfo; // only with updateAvailable
    QString errorMessage;                      // only with error
    // With upToDate: the server offers a signed build older than the running one, which is
    // never installed over it.
    bool olderOffered = false;
};

enum class UpdateLayer { upToDate, silentInProgress, showDialog };

// The last update refused as unsafe: a manifest or an installer that failed its checks, or an
// address the updater does not fetch from. Kept in the staging folder until the owner has seen
// it and put it away (a later check, or a staged update, does not take it away); the update
// banner shows it.
struct UpdateRefusal {
    QString reason;
    QString refusedAt; // local date and time, ISO 8601
};

// Tells whoever shows update state that the recorded refusal changed; the record itself lives in
// its file.
class UpdateNotices : public QObject {
    Q_OBJECT
public:
    static UpdateNotices &instance();
Q_SIGNALS:
    void refusalChanged();
};

// How long the watchdog waits between looks at the program, how often it looks before giving
// up, and its pauses before starting the installer and before cleaning up (seconds).
struct WatchdogTiming {
    double pollSeconds = 3;
    int maxPolls = 2400;
    double settleSeconds = 2;
    double lingerSeconds = 5;
};

// What the updater asks of the running program. Tests replace it.
struct UpdateHost {
    QString executablePath;
    qint64 processId = 0;
    QString version;
    int buildNumber = 0;
    WatchdogTiming timing;
    // Known ownership by the package manager; none: found out from the executable's path.
    std::optional<bool> packageManaged;
    // The per-user installation the program runs from, which the installer replaces; empty when
    // it runs from anything else, which the program then never updates.
    QString installationDir;
    // Ends the program after it has started a staged installer.
    std::function<void()> quit;
    // Awaited by the background check before it looks for a newer build (asking the package
    // manager, fetching the manifest): the running program waits until its start is over, so
    // that neither competes with it. None: it looks at once.
    std::function<QCoro::Task<>()> beforeLooking;

    static UpdateHost running();
};

class WindowsUpdateService {
public:
    using Progress = std::function<void(double fraction)>;

    static constexpr const char *kInstallerName = "Tolvex_Update.run";
    static constexpr const char *kMarkerName = "pending_update.json";
    static constexpr const char *kWatchdogName = "update_watchdog.sh";
    static constexpr const char *kTimeoutFlagName = "watchdog_timeout.flag";
    static constexpr const char *kRefusalName = "update_refused.json";
    static constexpr int kMaxSilentAttempts = 3;

    // True when the system's package manager owns the running executable (under /usr, a snap or
    // flatpak, or known to dpkg); such an installation is updated by its package manager only.
    // False when the executable's path cannot be read.
    static QCoro::Task<bool> isPackageManagedInstall();

    // Never throws: failures come back as `error` with a message.
    static QCoro::Task<UpdateCheckResult> checkForUpdate();

    // Downloads, verifies and stages the installer and starts the watchdog; true when all of it
    // succeeded. It does not start the installer itself. `progress` receives the received
    // fraction when the size is announced.
    static QCoro::Task<bool> downloadAndInstall(AppVersionInfo info, Progress progress = {});

    // Started by the start-up without waiting: installs a staged update that is still pending
    // (ending the program), otherwise looks for a newer build and stages it silently.
    static QCoro::Task<> runBackgroundUpdateCheck();

    static QCoro::Task<UpdateLayer> getUpdateLayer();
    static QCoro::Task<bool> shouldShowDialog();
    // None without a marker; otherwise the version a fresh check offers.
    static QCoro::Task<std::optional<AppVersionInfo>> getCachedVersionInfo();
    // Records in the marker that the user put the offer aside.
    static void markDialogDismissed();
    // The last refusal still on record; none when there is none.
    static std::optional<UpdateRefusal> lastRefusal();
    // The owner has seen the refusal: its record goes.
    static void dismissRefusal();

    // The staging folder and its files.
    static QString updateDir();
    static QString installerPath();
    static QString markerPath();
    static QString watchdogPath();
    static QString timeoutFlagPath();
    static QString refusalPath();

    // The watchdog's arguments after the script's path, in the order the script reads them;
    // `installer` is what it runs (the sealed copy of the checked bytes) with the silent
    // switches and the installation's folder; the staged file, last, goes once it has run.
    static QStringList watchdogArguments(const QString &installerDigest, const QString &installer = installerPath());
    // The switches an installer runs with: silent ones for the watchdog (nothing shown, no
    // questions, no restart of the machine), two more when the program starts it itself at a
    // later start (close the running program, start it again once installed). "--dir" and the
    // installation's folder follow them.
    static QStringList installerSwitches(bool startedByProgram);

    static void setHostForTesting(std::optional<UpdateHost> host);

private:
    // True when the program must not replace its own installation: the package manager owns it,
    // or it is no per-user installation.
    static QCoro::Task<bool> updatedElsewhere();
    static QCoro::Task<> downloadAndStage(AppVersionInfo info, Progress progress, int silentAttempts);
    static void startWatchdog(const InstallerCheck &check);
    static int incrementSilentAttempts();
    static QCoro::Task<bool> installPendingIfNeeded();
    static void cleanupUpdateFiles();
};

// What the owner's own check found: the version it offers to install, or none; with none,
// whether the server offers only a signed build older than the running one.
struct OfferedUpdate {
    std::optional<QString> version;
    bool olderOnly = false;
};

// The forced-update screen's two steps over one offer: check() remembers the version that the
// manifest offers (none when there is none or the check failed), download() stages it.
class UpdateOffer {
public:
    QCoro::Task<OfferedUpdate> check();
    QCoro::Task<bool> download(WindowsUpdateService::Progress progress);

private:
    std::optional<AppVersionInfo> m_offered;
};

} // namespace tolvex
