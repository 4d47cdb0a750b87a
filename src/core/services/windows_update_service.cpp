/*
 * Looks for a newer build in a manifest fetched from storage, stages its signed installer and gets
 * it run once the program has let go of its files. The steps span several runs, so their state
 * lies in files of one updates folder: the marker describing the staged release, the installer,
 * the watchdog script, its timeout flag and the last refusal. A background check first tries a
 * staged installer, then waits, asks the server, downloads, verifies, writes the marker and starts
 * the watchdog, which waits for this process to end. Failed attempts are counted in the marker,
 * and at the limit silent installing gives way to a dialog. A release or installer that fails its
 * signature or transport checks is recorded for the owner as a refusal, while an ordinary failure
 * is just logged.
 */
#include "core/services/windows_update_service.h"

#include "core/services/installer_signature.h"
#include "core/services/telemetry_context.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/installation.h"
#include "platform/os/private_file.h"
#include "platform/os/process.h"
#include "platform/state/app_scope.h"
#include "platform/storage/storage_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QUrlQuery>

#include <stdexcept>

namespace tolvex {

namespace {

const QString kUpdateComponent = QStringLiteral("WindowsUpdateService");

// Waits for the program's process to end, then runs the staged installer silently. Every value
// arrives as an argument; nothing is pasted into this text. Only the exact bytes whose signature
// was checked may run: the installer's SHA-256 must still match.
const char *const kWatchdogScript = R"script(#!/bin/sh
# Tolvex update watchdog.
# Arguments: pid executable installer sha256 marker script timeout-flag poll max-polls settle linger
#            installation staged-installer
trap '' HUP INT
exec </dev/null >/dev/null 2>&1
pid=$1
exe=$2
installer=$3
digest=$4
marker=$5
script=$6
flag=$7
poll=$8
max=$9
settle=${10}
linger=${11}
installation=${12}
staged=${13}

running() {
    kill -0 "$pid" 2>/dev/null || return 1
    # Without /proc the process id alone has to do.
    [ -d /proc/self ] || return 0
    # A process id reused by another program does not count.
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        "$exe" | "$exe (deleted)") return 0 ;;
    esac
    return 1
}

count=0
while running; do
    if [ "$count" -ge "$max" ]; then
        # Gave up waiting: the flag lets the next start count the failed attempt.
        echo timeout > "$flag"
        sleep "$linger"
        rm -f -- "$script"
        exit 0
    fi
    count=$((count + 1))
    sleep "$poll"
done

# Process exited: wait a moment for its files to be released.
sleep "$settle"

actual=$(sha256sum < "$installer" 2>/dev/null)
actual=${actual%% *}
if [ -n "$digest" ] && [ "$actual" = "$digest" ]; then
    "$installer" --silent --no-questions --no-reboot --dir "$installation" &
else
    # Changed since it was verified: never run it. The marker stays so the next start counts it.
    rm -f -- "$staged" "$script"
    exit 0
fi

# The staged file goes with the marker: what runs is the copy this script holds.
sleep "$linger"
rm -f -- "$marker" "$staged" "$script"
exit 0
)script";

// Empty in normal running, which makes currentHost ask the real program. It is returned by
// reference so that setHostForTesting can fill or empty it in place.
std::optional<UpdateHost> &hostOverride()
{
    static std::optional<UpdateHost> host;
    return host;
}

// Builds a fresh copy at each call, so a changed override shows at the next call, while a
// coroutine that stored its copy keeps working with the old values.
UpdateHost currentHost() { return hostOverride() ? *hostOverride() : UpdateHost::running(); }

// The package-manager answer for one executable path; it does not change while the program runs.
std::optional<std::pair<QString, bool>> &packageManagedCache()
{
    // Holds a single entry: an answer for another path replaces it, and setHostForTesting empties
    // it.
    static std::optional<std::pair<QString, bool>> cache;
    return cache;
}

// A staging in this process; a second one waits for nothing and is refused.
bool &stagingRunning()
{
    // A plain bool without a lock, so it keeps stagings apart just among coroutines that run on
    // the same thread.
    static bool running = false;
    return running;
}

// Holds the flag for the life of one staging. As a local of the downloadAndStage coroutine it
// lives across the awaits and is released on return, on a throw and when the coroutine is
// destroyed half way.
struct StagingGuard {
    StagingGuard()
    {
        // Throwing from the constructor means the destructor does not run for the refused second
        // staging, so the first one's flag stays set.
        if (stagingRunning())
            throw std::runtime_error("another update download is already running");
        stagingRunning() = true;
    }
    ~StagingGuard() { stagingRunning() = false; }
    StagingGuard(const StagingGuard &) = delete;
    StagingGuard &operator=(const StagingGuard &) = delete;
};

// Looks the client up in the current application scope at the time of the call and throws when
// none is open. The update coroutines call it inside a try block or under a caller that has one,
// so this ends as a failed check or download.
http::HttpClient &httpClient()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::runtime_error("no application scope is open");
    return scope->get<http::HttpClient>();
}

// The response body is parsed as the manifest itself, so the query has to ask for the object's
// contents. setQuery replaces any query the object address already had.
QUrl manifestUrl()
{
    QUrl url = storage::StorageClient::objectUrl(DeploymentConfig::current().updateManifestPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("alt"), QStringLiteral("media"));
    url.setQuery(query);
    return url;
}

// Decides by prefix alone, without touching the disk, so the path must be absolute and clean. The
// closing slashes matter: /usr/bin/x is managed, /usr/local/bin/x is not, and /usrdata/x does not
// match at all.
bool inManagedTree(const QString &path)
{
    if (path.startsWith(QLatin1String("/usr/")) && !path.startsWith(QLatin1String("/usr/local/")))
        return true;
    if (path.startsWith(QLatin1String("/snap/")))
        return true;
    // An ordinary folder may also be called /app, so the path counts only when the environment
    // says the program runs inside Flatpak.
    return path.startsWith(QLatin1String("/app/")) && qEnvironmentVariableIsSet("FLATPAK_ID");
}

// Tries the cheap path test on all candidates before it starts a process. Without dpkg, or when
// dpkg fails or throws, the answer is no. The path is taken by value because the coroutine still
// needs it after it has been suspended.
QCoro::Task<bool> ownedByPackageManager(QString path)
{
    QStringList candidates{QDir::cleanPath(QFileInfo(path).absoluteFilePath())};
    // A program started through a symbolic link has two names, and a package may own just the
    // resolved one, so both are asked. The canonical path is empty when the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && !candidates.contains(canonical))
        candidates << canonical;
    for (const QString &candidate : candidates) {
        if (inManagedTree(candidate))
            co_return true;
    }
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    if (dpkg.isEmpty())
        co_return false;
    for (const QString &candidate : candidates) {
        try {
            // dpkg -S exits with success when some package lists the path, so the exit status is
            // enough and its output is not read.
            QStringList arguments{QStringLiteral("-S"), candidate};
            auto query = os::runProcess(dpkg, std::move(arguments), std::chrono::seconds(10));
            const os::ProcessResult result = co_await std::move(query);
            if (result.succeeded())
                co_return true;
        } catch (const std::exception &e) {
            debugLog::warning(kUpdateComponent, QStringLiteral("Package ownership check failed: %1").arg(async::errorText(e)));
        }
    }
    co_return false;
}

// The marker, or none when it is missing or not a JSON object.
std::optional<docdb::Map> readMarker()
{
    QFile file(WindowsUpdateService::markerPath());
    // No marker is the normal state, so a file that cannot be opened gives none without a log
    // line, unlike a malformed one.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size is compared before anything is read, so an oversized file is never loaded; it is
    // then treated like malformed text.
    const auto parsed = file.size() <= json::kSettingsLimits.maxBytes ? jsonValue::fromJsonText(QString::fromUtf8(file.readAll()))
                                                                      : std::nullopt;
    if (!parsed || !parsed->isMap()) {
        debugLog::warning(kUpdateComponent, QStringLiteral("Update marker is malformed; ignored"));
        return std::nullopt;
    }
    return parsed->toMap();
}

// Replaces the whole marker. To change one key, read the marker, alter that map and write it back,
// as incrementSilentAttempts does; otherwise the signed release fields are lost.
void updateWriteMarker(const docdb::Map &marker)
{
    os::makePrivateFolder(WindowsUpdateService::updateDir());
    os::writePrivateFile(WindowsUpdateService::markerPath(), jsonValue::toJsonText(docdb::Value(marker), true).toUtf8());
}

// A whole number of the marker; `fallback` when absent or not a number.
int markerInt(const docdb::Map &marker, const QString &key, int fallback = 0)
{
    const docdb::Value &value = marker.value(key);
    if (value.isInteger())
        return static_cast<int>(value.toInt());
    // JSON has one number type, so a whole number may come back as a double. A fraction is cut
    // off: 2.9 gives 2.
    if (value.isDouble())
        return static_cast<int>(value.toDouble());
    return fallback;
}

// Absent, null and non-text values all come back as an empty string, so callers test for
// emptiness.
QString markerText(const docdb::Map &marker, const QString &key)
{
    const docdb::Value &value = marker.value(key);
    return value.isString() ? value.toString() : QString();
}

// Text for the script's sleep calls: up to six significant digits and a decimal point whatever the
// locale, so 0.25 gives "0.25" and 2.0 gives "2".
QString secondsText(double seconds) { return QString::number(seconds, 'g', 6); }

// Removes `path` when it exists; the reason when that failed.
std::optional<QString> removeIfPresent(const QString &path)
{
    QFile file(path);
    // A file that is already gone counts as success, which lets cleanup run again after it was
    // interrupted.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return QStringLiteral("%1: %2").arg(path, file.errorString());
}

// Treats a JSON null like a missing key, so the callers need just one test before they look at the
// type.
const docdb::Value *manifestKey(const docdb::Map &manifest, const char *key)
{
    const docdb::Value *value = manifest.find(QString::fromLatin1(key));
    return value && !value->isNull() ? value : nullptr;
}

// Throws for a missing, null or non-text value. An empty string passes, so callers that need
// content check for it themselves.
QString requiredManifestText(const docdb::Map &manifest, const char *key)
{
    const docdb::Value *value = manifestKey(manifest, key);
    if (!value || !value->isString())
        throw std::invalid_argument(QStringLiteral("Update manifest: \"%1\" must be text").arg(QLatin1String(key)).toStdString());
    return value->toString();
}

// An update refused as unsafe, as opposed to one that could not be fetched.
class UpdateRefused : public std::runtime_error {
public:
    // Being a runtime_error, a refusal is also caught by handlers for std::exception.
    // checkForUpdate catches it ahead of those, because a refusal has already been logged.
    explicit UpdateRefused(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

const QString kManifestStage = QStringLiteral("manifest");
const QString kInstallerStage = QStringLiteral("installer");

// Works like readMarker but stays silent: an unreadable, oversized or malformed record simply
// means that no refusal is known.
std::optional<docdb::Map> readRefusalRecord()
{
    QFile file(WindowsUpdateService::refusalPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > json::kSettingsLimits.maxBytes)
        return std::nullopt;
    const auto parsed = jsonValue::fromJsonText(QString::fromUtf8(file.readAll()));
    if (!parsed || !parsed->isMap())
        return std::nullopt;
    return parsed->toMap();
}

// Keeps the refusal for the update banner, tells it, and logs the refusal.
void recordRefusal(const QString &reason, const QString &stage)
{
    // There is one record, so a new refusal replaces the former. A failure to write it is logged
    // and goes no further, because the update must stay refused even when the disk is full.
    try {
        os::makePrivateFolder(WindowsUpdateService::updateDir());
        os::writePrivateFile(WindowsUpdateService::refusalPath(),
                             jsonValue::toJsonText(docdb::Value(docdb::Map{{QStringLiteral("reason"), reason},
                                                                           {QStringLiteral("refusedAt"), Clock::now().toIso8601Local()},
                                                                           {QStringLiteral("stage"), stage}}),
                                                   true)
                                 .toUtf8());
    } catch (const std::exception &e) {
        debugLog::failure(kUpdateComponent, QStringLiteral("Cannot record the refused update: %1").arg(async::errorText(e)));
    }
    // Sent after the write, so that a listener calling lastRefusal finds the new record.
    Q_EMIT UpdateNotices::instance().refusalChanged();
    // Reasons start in lower case; only the log line gets a capital, so "update manifest refused"
    // becomes "Update manifest refused" there.
    debugLog::warning(kUpdateComponent, reason.left(1).toUpper() + reason.mid(1));
}

// Records before it throws, so the reason is kept whoever catches the exception. Code that still
// has work to do after a refusal calls recordRefusal instead, as installPendingIfNeeded does.
[[noreturn]] void refuseUpdate(const QString &reason, const QString &stage)
{
    recordRefusal(reason, stage);
    throw UpdateRefused(reason);
}

// Manifests and installers come over https, or over plain http only from this computer (an
// emulator) or the in-process backend's reserved host: the signature protects the bytes either
// way, but nothing that decides what a till runs crosses a network unencrypted.
QString transportProblem(const QUrl &url)
{
    // An empty answer means no objection, and schemes other than http get one here too. A caller
    // that takes an address from a manifest must check the scheme itself, as downloadAndStage
    // does.
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".invalid")) || QHostAddress(host).isLoopback())
        return {};
    return QStringLiteral("its address is plain http to another computer (%1), and updates come only over https").arg(host);
}

} // namespace

// The one object that sends refusalChanged. The service's own functions are static, so listeners
// connect here.
UpdateNotices &UpdateNotices::instance()
{
    static UpdateNotices notices;
    return notices;
}

// Collects what the update logic needs to know about the real process. Nothing slow is started
// here, because currentHost calls it often; the wait is just stored as a function.
UpdateHost UpdateHost::running()
{
    UpdateHost host;
    // With no application object the path is empty, and isPackageManagedInstall then answers no
    // without asking dpkg.
    host.executablePath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    host.processId = QCoreApplication::applicationPid();
    host.version = telemetry::appVersionText();
    host.buildNumber = telemetry::appBuildNumber();
    // exit() tells the event loop to stop and returns to its caller, so code after quit() still
    // runs.
    host.quit = [] { QCoreApplication::exit(0); };
    host.installationDir = os::Installation::running().perUserDir;
    // Asking dpkg reads its whole file list: a good part of a second of processor time that a
    // start reading a large catalogue feels. Nothing needs the answer early.
    // TOLVEX_UPDATE_CHECK_DELAY_SECONDS shortens the wait (the update's end-to-end test).
    bool delaySet = false;
    const int delaySeconds = qEnvironmentVariableIntValue("TOLVEX_UPDATE_CHECK_DELAY_SECONDS", &delaySet);
    // Zero is a valid setting and means no added delay. An unset, non-numeric or negative value
    // falls back to 30 seconds.
    const auto delay = std::chrono::seconds(delaySet && delaySeconds >= 0 ? delaySeconds : 30);
    host.beforeLooking = [delay] { return async::delay(delay); };
    return host;
}

AppVersionInfo AppVersionInfo::fromManifest(const QByteArray &json)
{
    // Fetched from storage: whoever controls it must not be able to exhaust the stack or the
    // processor of every installation.
    const auto parsed = jsonValue::fromJsonText(QString::fromUtf8(json), json::kFetchedLimits);
    if (!parsed || !parsed->isMap())
        throw std::invalid_argument("Update manifest: not a JSON object within bounds");
    const docdb::Map &manifest = parsed->toMap();

    // Version, build number and one download address are required and throw when missing or of the
    // wrong type. The other fields are optional: a wrong type is ignored and the default stays. A
    // missing signature is therefore no parse error, but downloadAndStage refuses it.
    AppVersionInfo info;
    info.version = requiredManifestText(manifest, "version");
    const docdb::Value *build = manifestKey(manifest, "buildNumber");
    // The range is tested before the cast to int: 2147483648 is rejected here instead of turning
    // into a negative build that would look older than any other.
    if (!build || !build->isInteger() || build->toInt() < 0 || build->toInt() > std::numeric_limits<int>::max())
        throw std::invalid_argument("Update manifest: \"buildNumber\" must be a whole number");
    info.buildNumber = static_cast<int>(build->toInt());
    const docdb::Value *exeUrl = manifestKey(manifest, "exeDownloadUrl");
    // exeDownloadUrl wins when it is text, and downloadUrl is then not looked at. Only without it
    // does a missing downloadUrl make the manifest invalid.
    info.downloadUrl = exeUrl && exeUrl->isString() ? exeUrl->toString() : requiredManifestText(manifest, "downloadUrl");
    if (const docdb::Value *changelog = manifestKey(manifest, "changelog"); changelog && changelog->isString())
        info.changelog = changelog->toString();
    if (const docdb::Value *force = manifestKey(manifest, "forceUpdate"); force && force->isBool())
        info.forceUpdate = force->toBool();
    if (const docdb::Value *sha256 = manifestKey(manifest, "sha256"); sha256 && sha256->isString())
        info.sha256 = sha256->toString();
    if (const docdb::Value *signature = manifestKey(manifest, "signature"); signature && signature->isString())
        info.signature = signature->toString();
    return info;
}

// An empty value brings back the real host. The cached package-manager answer goes too, since the
// new host may use the same path and expect another answer.
void WindowsUpdateService::setHostForTesting(std::optional<UpdateHost> host)
{
    hostOverride() = std::move(host);
    packageManagedCache().reset();
}

// The names are fixed inside one folder, so at most one update is staged at a time and the next
// start finds it without being told where it is.
QString WindowsUpdateService::updateDir() { return os::Folders::appSupportDir() + QStringLiteral("/updates"); }
QString WindowsUpdateService::installerPath() { return updateDir() + QLatin1Char('/') + QLatin1String(kInstallerName); }
QString WindowsUpdateService::markerPath() { return updateDir() + QLatin1Char('/') + QLatin1String(kMarkerName); }
QString WindowsUpdateService::watchdogPath() { return updateDir() + QLatin1Char('/') + QLatin1String(kWatchdogName); }
QString WindowsUpdateService::timeoutFlagPath() { return updateDir() + QLatin1Char('/') + QLatin1String(kTimeoutFlagName); }
QString WindowsUpdateService::refusalPath() { return updateDir() + QLatin1Char('/') + QLatin1String(kRefusalName); }

std::optional<UpdateRefusal> WindowsUpdateService::lastRefusal()
{
    const auto record = readRefusalRecord();
    if (!record)
        return std::nullopt;
    UpdateRefusal refusal{markerText(*record, QStringLiteral("reason")), markerText(*record, QStringLiteral("refusedAt"))};
    // A record without a reason has nothing to show the owner, so it counts as no refusal.
    if (refusal.reason.isEmpty())
        return std::nullopt;
    return refusal;
}

// The first three switches also stand in the watchdog script, so a change here needs the same
// change there. The added two are for an installer started while the program still runs; the
// watchdog starts its installer after the process has ended.
QStringList WindowsUpdateService::installerSwitches(bool startedByProgram)
{
    QStringList switches{QStringLiteral("--silent"), QStringLiteral("--no-questions"), QStringLiteral("--no-reboot")};
    if (startedByProgram)
        switches << QStringLiteral("--close-applications") << QStringLiteral("--restart-applications");
    return switches;
}

QStringList WindowsUpdateService::watchdogArguments(const QString &installerDigest, const QString &installer)
{
    const UpdateHost host = currentHost();
    // The order is the script's $1 to ${13}, so an entry moved here must move there too. The third
    // entry is what gets run, the last is the staged file to delete. The poll count limits the
    // wait: with maxPolls 3 the script sleeps three times, and if the program still runs at the
    // fourth look it writes the timeout flag and gives up.
    return {QString::number(host.processId),
            host.executablePath,
            installer,
            installerDigest,
            markerPath(),
            watchdogPath(),
            timeoutFlagPath(),
            secondsText(host.timing.pollSeconds),
            QString::number(host.timing.maxPolls),
            secondsText(host.timing.settleSeconds),
            secondsText(host.timing.lingerSeconds),
            host.installationDir,
            installerPath()};
}

// Takes the first answer it can get: the host's fixed one, no for an empty path, the cached one,
// and last the slow check.
QCoro::Task<bool> WindowsUpdateService::isPackageManagedInstall()
{
    const UpdateHost host = currentHost();
    if (host.packageManaged)
        co_return *host.packageManaged;
    const QString path = host.executablePath;
    if (path.isEmpty())
        co_return false;
    auto &cache = packageManagedCache();
    if (cache && cache->first == path)
        co_return cache->second;
    auto check = ownedByPackageManager(path);
    const bool managed = co_await std::move(check);
    // Stored with the path that was asked about, so a host with another path does not get this
    // answer. Two overlapping first calls both run the check and store their result.
    packageManagedCache() = std::make_pair(path, managed);
    co_return managed;
}

// True means that this service must leave the program alone. Without a per-user installation
// folder there is nothing to pass to the installer's --dir, so that case is settled first and
// without asking dpkg.
QCoro::Task<bool> WindowsUpdateService::updatedElsewhere()
{
    if (currentHost().installationDir.isEmpty())
        co_return true;
    co_return co_await isPackageManagedInstall();
}

// Reports failures in the result instead of throwing them. With build 120 running, an offer of 121
// is available if its claim is signed, 119 sets olderOffered if signed, and 120 changes nothing.
QCoro::Task<UpdateCheckResult> WindowsUpdateService::checkForUpdate()
{
    UpdateCheckResult result;
    try {
        // An installation that is updated elsewhere gets the untouched default result, and no
        // request is sent.
        if (co_await updatedElsewhere())
            co_return result;
        const UpdateHost host = currentHost();
        debugLog::info(kUpdateComponent, QStringLiteral("Checking for updates... Current: v%1+%2").arg(host.version).arg(host.buildNumber));
        const QUrl url = manifestUrl();
        if (const QString problem = transportProblem(url); !problem.isEmpty())
            refuseUpdate(QStringLiteral("update manifest refused: ") + problem, kManifestStage);
        auto request = httpClient().get(url, {}, std::chrono::seconds(10));
        const http::HttpResponse response = co_await std::move(request);
        // Another status is an ordinary failure: it is logged, but no refusal is recorded for the
        // owner.
        if (response.statusCode != 200)
            throw std::runtime_error(QStringLiteral("Server returned %1").arg(response.statusCode).toStdString());
        AppVersionInfo info = AppVersionInfo::fromManifest(response.body);
        // Only build numbers decide; the version texts are for people. What is offered (build,
        // version, forced or not) counts only when the code-signing key signed it with the
        // installer's digest: an older installer cannot come back as a newer or forced build.
        // A refusal on record stays until the owner has put it away, whatever later checks find.
        if (host.buildNumber < info.buildNumber) {
            if (const QString problem = releaseClaimProblem(info.claim(), DeploymentConfig::current().codeSigningPublicKey);
                !problem.isEmpty())
                refuseUpdate(QStringLiteral("update manifest refused: ") + problem, kManifestStage);
            result.status = UpdateStatus::updateAvailable;
            result.versionInfo = std::move(info);
        } else if (host.buildNumber > info.buildNumber) {
            // A release taken back to an older build: never installed over a newer one. Only a
            // signed one is said to the owner; an unsigned one is nobody's release.
            const QString signingProblem = releaseClaimProblem(info.claim(), DeploymentConfig::current().codeSigningPublicKey);
            result.olderOffered = signingProblem.isEmpty();
            debugLog::info(kUpdateComponent, QStringLiteral("The update server offers v%1 (build %2), older than this program (v%3, build %4): "
                                                            "it is not installed, and this version stays%5")
                                                 .arg(info.version, QString::number(info.buildNumber), host.version, QString::number(host.buildNumber),
                                                      signingProblem.isEmpty() ? QString() : QStringLiteral(" (its release is not signed: %1)").arg(signingProblem)));
        } else {
            debugLog::info(kUpdateComponent, QStringLiteral("Up to date: the update server offers this program's own build %1")
                                                 .arg(QString::number(host.buildNumber)));
        }
    } catch (const UpdateRefused &e) {
        // Logged and recorded where it was refused.
        result.status = UpdateStatus::error;
        // An error must carry no version: UpdateOffer::check and getCachedVersionInfo take
        // versionInfo without looking at the status.
        result.versionInfo.reset();
        result.errorMessage = async::errorText(e);
    } catch (const std::exception &e) {
        result.status = UpdateStatus::error;
        result.versionInfo.reset();
        result.errorMessage = async::errorText(e);
        debugLog::warning(kUpdateComponent, QStringLiteral("Update check failed: %1").arg(result.errorMessage));
    }
    co_return result;
}

// The download somebody asked for, as opposed to the silent one. It starts the attempt count again
// at 0. True means that the installer is staged and the watchdog is waiting, not that the update
// is installed; the program still has to end.
QCoro::Task<bool> WindowsUpdateService::downloadAndInstall(AppVersionInfo info, Progress progress)
{
    try {
        auto staging = downloadAndStage(std::move(info), std::move(progress), 0);
        co_await std::move(staging);
        co_return true;
    } catch (const std::exception &e) {
        debugLog::failure(kUpdateComponent, QStringLiteral("Download and install failed: %1").arg(async::errorText(e)));
    }
    co_return false;
}

// Runs the checks that need no download first, then fetches, verifies, writes the marker and
// starts the watchdog. It throws at the first step that fails. silentAttempts is passed in because
// the new marker replaces the old one and would otherwise lose the count.
QCoro::Task<> WindowsUpdateService::downloadAndStage(AppVersionInfo info, Progress progress, int silentAttempts)
{
    StagingGuard guard;
    // Trimmed, so a key setting of nothing but blanks counts as no key.
    if (DeploymentConfig::current().codeSigningPublicKey.trimmed().isEmpty())
        refuseUpdate(QStringLiteral("no code-signing key is configured, so no downloaded installer may run"), kInstallerStage);
    if (info.signature.isEmpty())
        refuseUpdate(QStringLiteral("the update manifest carries no installer signature"), kInstallerStage);
    // Equal builds are turned away too. This is a plain error and not a refusal, since nothing
    // about the release is suspect and the owner need not be told.
    if (info.buildNumber <= currentHost().buildNumber)
        throw std::runtime_error("the offered build is not newer than the running one");
    // Strict mode rejects a malformed address instead of repairing it into something the manifest
    // did not say.
    const QUrl url(info.downloadUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        refuseUpdate(QStringLiteral("the installer address is not an http(s) address"), kInstallerStage);
    if (const QString problem = transportProblem(url); !problem.isEmpty())
        refuseUpdate(QStringLiteral("the installer was refused: ") + problem, kInstallerStage);

    os::makePrivateFolder(updateDir());
    const QString installer = installerPath();
    http::Progress onChunk;
    if (progress) {
        onChunk = [progress](qint64 received, qint64 total) {
            // The total may be unknown while downloading; then nothing is reported, which also
            // avoids a division by zero. 500 of 2000 bytes reports 0.25.
            if (total >= 1)
                progress(static_cast<double>(received) / static_cast<double>(total));
        };
    }
    auto download = httpClient().download(url, installer, std::move(onChunk));
    co_await std::move(download);

    auto verification = verifyInstaller(installer, info.claim(), DeploymentConfig::current().codeSigningPublicKey);
    const InstallerCheck check = co_await std::move(verification);
    if (!check.valid) {
        // Deleted before the throw, so that the next start does not find the refused bytes under
        // the staged name.
        QFile::remove(installer);
        refuseUpdate(QStringLiteral("the downloaded installer was refused: ") + check.problem, kInstallerStage);
    }
    QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Written after verification and before the watchdog starts, because the script deletes the
    // marker when it is done. The next start rebuilds the signed claim from version, buildNumber,
    // forceUpdate, sha256 and signature, so these must be stored exactly as the manifest gave
    // them.
    updateWriteMarker(docdb::Map{{QStringLiteral("installerPath"), installer},
                           {QStringLiteral("version"), info.version},
                           {QStringLiteral("buildNumber"), info.buildNumber},
                           {QStringLiteral("downloadedAt"), Clock::now().toIso8601Local()},
                           {QStringLiteral("silentAttempts"), silentAttempts},
                           {QStringLiteral("dialogDismissed"), false},
                           {QStringLiteral("forceUpdate"), info.forceUpdate},
                           {QStringLiteral("sha256"), info.sha256},
                           {QStringLiteral("signature"), info.signature}});
    try {
        // check is a local of this coroutine, so the copy it holds stays open until the watchdog
        // has been given its descriptor.
        startWatchdog(check);
    } catch (...) {
        // No marker without a watchdog behind it.
        QFile::remove(markerPath());
        QFile::remove(watchdogPath());
        // The installer file may stay: without a marker installPendingIfNeeded returns before it
        // looks for one, and the next staging downloads to the same path.
        throw;
    }
}

void WindowsUpdateService::startWatchdog(const InstallerCheck &check)
{
    const QString script = watchdogPath();
    // Written anew for each staging, so the script and the argument list come from the same build
    // of the program.
    os::writePrivateFile(script, QByteArray(kWatchdogScript));
    // The script's own path comes first because sh takes it as $0; the values after it then start
    // at $1.
    QStringList arguments{script};
    // The watchdog is handed the sealed copy and runs exactly the bytes that were checked.
    arguments << watchdogArguments(QString::fromLatin1(check.sha256Hex), os::handedDescriptorPath());
    if (!os::startDetachedHanding(check.copy->descriptor(), QStringLiteral("/bin/sh"), arguments))
        throw std::runtime_error("cannot start the update watchdog");
}

// Reads the marker from disk, adds one and writes it back with its other keys intact. A missing
// count reads as 0, so the first failure gives 1. Without a marker there is nothing to count: it
// returns 0 and creates no file.
int WindowsUpdateService::incrementSilentAttempts()
{
    auto marker = readMarker();
    if (!marker)
        return 0;
    const int attempts = markerInt(*marker, QStringLiteral("silentAttempts")) + 1;
    marker->insert(QStringLiteral("silentAttempts"), attempts);
    updateWriteMarker(*marker);
    return attempts;
}

// True means that the installer was started and the program was asked to quit, so the caller must
// stop. False lets the start go on, whether nothing was pending, the update was already applied or
// the attempt failed.
QCoro::Task<bool> WindowsUpdateService::installPendingIfNeeded()
{
    try {
        auto marker = readMarker();
        if (!marker)
            co_return false;
        const UpdateHost host = currentHost();
        const QString version = markerText(*marker, QStringLiteral("version"));
        int attempts = markerInt(*marker, QStringLiteral("silentAttempts"));
        // After a successful update the running build equals the marker's: 121 against 121 cleans
        // up. A marker without a build number reads as 0 and is cleared the same way.
        if (host.buildNumber >= markerInt(*marker, QStringLiteral("buildNumber"))) {
            debugLog::info(kUpdateComponent, QStringLiteral("Pending update v%1 already applied — cleaning up").arg(version));
            cleanupUpdateFiles();
            co_return false;
        }
        if (QFile::exists(timeoutFlagPath())) {
            // The flag goes as it is counted, so one watchdog that gave up costs one attempt and
            // not one at each later start.
            QFile::remove(timeoutFlagPath());
            attempts += 1;
            marker->insert(QStringLiteral("silentAttempts"), attempts);
            updateWriteMarker(*marker);
            debugLog::warning(kUpdateComponent, QStringLiteral("Watchdog timed out — silent attempt %1/3").arg(attempts));
            // Returns before the installer is tried again. The count has just been saved, and from
            // it getUpdateLayer answers showDialog.
            if (attempts >= kMaxSilentAttempts) {
                debugLog::warning(kUpdateComponent, QStringLiteral("Escalating to Layer 4 (dialog)"));
                co_return false;
            }
        }
        // Always the staging folder's own installer, whatever path the marker names.
        const QString installer = installerPath();
        if (QFile::exists(installer)) {
            const auto force = marker->find(QStringLiteral("forceUpdate"));
            // The marker is just a file on disk, so the release is checked again instead of being
            // believed. A forceUpdate that is missing or not a bool counts as false.
            const ReleaseClaim claim{version, markerInt(*marker, QStringLiteral("buildNumber")), force && force->isBool() && force->toBool(),
                                     markerText(*marker, QStringLiteral("sha256")), markerText(*marker, QStringLiteral("signature"))};
            auto verification = verifyInstaller(installer, claim, DeploymentConfig::current().codeSigningPublicKey);
            const InstallerCheck check = co_await std::move(verification);
            if (check.valid) {
                debugLog::info(kUpdateComponent, QStringLiteral("Pending update found — installing v%1 now...").arg(version));
                // The checked bytes themselves run, never the file again by its path. The
                // installer gets them as descriptor 3, which it closes before it starts the new
                // build.
                QStringList arguments = installerSwitches(true);
                arguments << QStringLiteral("--dir") << host.installationDir;
                if (!os::startDetachedHanding(check.copy->descriptor(), os::handedDescriptorPath(), arguments))
                    throw std::runtime_error("cannot start the staged installer");
                // Reached only once the installer has started. A failed start throws above, and
                // the program keeps running on its present build.
                if (host.quit)
                    host.quit();
                co_return true;
            }
            // Nothing of the refused staging is left to run or to wait: the installer and the
            // watchdog's script go (its flag went above); the marker stays to count the attempt.
            for (const QString &path : {installer, watchdogPath()}) {
                if (const auto problem = removeIfPresent(path))
                    debugLog::warning(kUpdateComponent, QStringLiteral("Cannot remove the refused staging's file %1").arg(*problem));
            }
            // Recorded without throwing: an exception would jump past the count below, and a
            // refused installer would never lead to the dialog.
            recordRefusal(QStringLiteral("the staged installer was refused: ") + check.problem, kInstallerStage);
        }
        debugLog::warning(kUpdateComponent, QStringLiteral("Staged installer missing — incrementing attempt count"));
        // Counts a refused installer as well as a missing one. The marker is read again from disk,
        // so an attempt already added for the timeout flag is kept.
        incrementSilentAttempts();
    } catch (const std::exception &e) {
        debugLog::failure(kUpdateComponent, QStringLiteral("Pending update check failed: %1").arg(async::errorText(e)));
    }
    co_return false;
}

// The whole silent update of one start: install what is staged, wait, ask the server, stage what
// is newer. Its failures are logged and counted, not passed on to the caller.
QCoro::Task<> WindowsUpdateService::runBackgroundUpdateCheck()
{
    // Used inside catch blocks, so it has its own try: a marker that cannot be written must not
    // throw out of the handler. The count rises only if a marker exists, so a first download that
    // fails leaves nothing behind.
    const auto failed = [](const std::exception &e) {
        debugLog::warning(kUpdateComponent, QStringLiteral("Background update check failed (non-fatal): %1").arg(async::errorText(e)));
        try {
            incrementSilentAttempts();
        } catch (const std::exception &inner) {
            debugLog::failure(kUpdateComponent, QStringLiteral("Cannot count the failed attempt: %1").arg(async::errorText(inner)));
        }
    };
    // A staged update is installed at once, before the shop starts working; without a marker
    // nothing is pending and the package manager need not be asked yet.
    try {
        if (QFile::exists(markerPath())) {
            if (co_await updatedElsewhere())
                co_return;
            // The program is already quitting for the installer, so nothing more may be started.
            if (co_await installPendingIfNeeded())
                co_return;
        }
    } catch (const std::exception &e) {
        failed(e);
        co_return;
    }
    // The host is a named copy that lives as long as this if statement, so the stored function
    // still exists while its wait is suspended.
    if (const UpdateHost host = currentHost(); host.beforeLooking) {
        try {
            co_await host.beforeLooking();
        } catch (...) {
            co_return; // the program ended first: nothing was tried, nothing failed
        }
    }
    try {
        // On a start without a marker this is the first time the question is asked, after the wait
        // so that it does not slow the start.
        if (co_await updatedElsewhere())
            co_return;
        UpdateCheckResult result = co_await checkForUpdate();
        // A check that ended in an error does not get here: it says nothing about the staged
        // release, so a network failure leaves the files in place.
        if (result.status == UpdateStatus::upToDate && QFile::exists(markerPath())) {
            // A staged update the server no longer offers (taken back, or one whose installer
            // was refused): its files go, so that nothing of it stays to run or to count.
            debugLog::info(kUpdateComponent, QStringLiteral("The staged update is no longer offered — cleaning up"));
            cleanupUpdateFiles();
        }
        if (result.status != UpdateStatus::updateAvailable)
            co_return;
        const auto marker = readMarker();
        // The marker's build is not compared here, so attempts spent on an earlier release also
        // count for a newer one.
        const int attempts = marker ? markerInt(*marker, QStringLiteral("silentAttempts")) : 0;
        if (attempts >= kMaxSilentAttempts) {
            debugLog::warning(kUpdateComponent, QStringLiteral("Silent update failed %1 times — escalating to dialog").arg(attempts));
            co_return;
        }
        debugLog::info(kUpdateComponent, QStringLiteral("Silent update attempt %1/3").arg(attempts + 1));
        // The marker gets the old count, because staging is not yet a failed attempt. With a count
        // of 1 the log says attempt 2, the new marker keeps 1, and it rises to 2 only if this
        // attempt fails.
        auto staging = downloadAndStage(std::move(*result.versionInfo), {}, attempts);
        co_await std::move(staging);
    } catch (const std::exception &e) {
        failed(e);
    }
}

// Derives what to show from the marker and the running build, without asking the server. It is
// more than a query: a marker that is no longer newer has its files removed.
QCoro::Task<UpdateLayer> WindowsUpdateService::getUpdateLayer()
{
    // The marker first: without one (the rule) the package manager need not be asked.
    const auto marker = readMarker();
    if (!marker)
        co_return UpdateLayer::upToDate;
    if (co_await updatedElsewhere())
        co_return UpdateLayer::upToDate;
    // With build 120 running and 121 in the marker the update is still pending, and the attempt
    // count chooses between staying silent and showing the dialog.
    if (markerInt(*marker, QStringLiteral("buildNumber")) > currentHost().buildNumber) {
        co_return markerInt(*marker, QStringLiteral("silentAttempts")) < kMaxSilentAttempts ? UpdateLayer::silentInProgress
                                                                                             : UpdateLayer::showDialog;
    }
    cleanupUpdateFiles();
    co_return UpdateLayer::upToDate;
}

// Shares the side effect of getUpdateLayer: asking may clean up the files of an update that has
// been applied.
QCoro::Task<bool> WindowsUpdateService::shouldShowDialog() { co_return co_await getUpdateLayer() == UpdateLayer::showDialog; }

// The marker only decides whether to ask; the details come from a new request to the server. An
// error or an offer that is not newer gives none, and a refused manifest is recorded as in any
// other check.
QCoro::Task<std::optional<AppVersionInfo>> WindowsUpdateService::getCachedVersionInfo()
{
    if (!readMarker())
        co_return std::nullopt;
    const UpdateCheckResult result = co_await checkForUpdate();
    co_return result.versionInfo;
}

void WindowsUpdateService::markDialogDismissed()
{
    try {
        auto marker = readMarker();
        if (!marker)
            return;
        // Changes this one key and leaves the attempt count and the signed fields as they were. A
        // failed write is logged and does not reach the caller.
        marker->insert(QStringLiteral("dialogDismissed"), true);
        updateWriteMarker(*marker);
    } catch (const std::exception &e) {
        debugLog::failure(kUpdateComponent, QStringLiteral("Cannot record the dismissed update: %1").arg(async::errorText(e)));
    }
}

void WindowsUpdateService::dismissRefusal()
{
    // Without a record nothing changes, so no signal is sent.
    if (!QFile::exists(refusalPath()))
        return;
    if (const auto problem = removeIfPresent(refusalPath()))
        debugLog::warning(kUpdateComponent, QStringLiteral("Cannot remove the refused update's record: %1").arg(*problem));
    // Sent even if the removal failed: listeners that read lastRefusal again then see what is
    // really on disk.
    Q_EMIT UpdateNotices::instance().refusalChanged();
}

// The marker goes first, because without it the other files are not taken for a pending update if
// the cleanup stops half way. A file that cannot be removed is logged and the rest still go. The
// refusal record is left alone, since only dismissRefusal puts it away.
void WindowsUpdateService::cleanupUpdateFiles()
{
    if (const auto problem = removeIfPresent(markerPath()))
        debugLog::warning(kUpdateComponent, QStringLiteral("Cleanup: marker delete failed: %1").arg(*problem));
    if (const auto problem = removeIfPresent(installerPath()))
        debugLog::warning(kUpdateComponent, QStringLiteral("Cleanup: installer delete failed: %1").arg(*problem));
    QStringList watchdogProblems;
    for (const QString &path : {watchdogPath(), timeoutFlagPath()}) {
        if (const auto problem = removeIfPresent(path))
            watchdogProblems << *problem;
    }
    if (!watchdogProblems.isEmpty())
        debugLog::warning(kUpdateComponent, QStringLiteral("Cleanup: watchdog files delete failed: %1").arg(watchdogProblems.join(QStringLiteral("; "))));
}

// Keeps the checked release for download. The member is written after the await, so this object
// must live until the check has finished. A later check that fails or finds nothing newer clears
// an earlier offer.
QCoro::Task<OfferedUpdate> UpdateOffer::check()
{
    const UpdateCheckResult result = co_await WindowsUpdateService::checkForUpdate();
    m_offered = result.versionInfo;
    if (m_offered)
        co_return OfferedUpdate{m_offered->version, false};
    // A failed check also ends here, with no version and whatever olderOffered was; the error text
    // itself is not passed on.
    co_return OfferedUpdate{std::nullopt, result.olderOffered};
}

// Needs an earlier check that found an update; otherwise it returns false without a request. The
// offer is passed as a copy and stays in place, so a failed download can be tried again without
// another check.
QCoro::Task<bool> UpdateOffer::download(WindowsUpdateService::Progress progress)
{
    if (!m_offered)
        co_return false;
    auto staging = WindowsUpdateService::downloadAndInstall(*m_offered, std::move(progress));
    co_return co_await std::move(staging);
}

} // namespace tolvex
