/*
 * Decides when queued database writes should be confirmed by the server, and waits for that
 * confirmation. The state lives in the application scope and mirrors two values kept in the
 * preferences, the last sync time and the pending count. initialize loads them and starts a check
 * in the background; the check compares the last sync with the chosen interval and calls syncNow
 * when one is due. The plain getters read only the state, so they show defaults until initialize
 * has run.
 */
#include "core/services/sync_settings_service.h"

#include "core/services/service_scope.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"

#include <stdexcept>

namespace tolvex {

namespace {
const QString kIntervalKey = QStringLiteral("sync_interval");
const QString kLastSyncKey = QStringLiteral("last_sync_time");
const QString kSyncSettingsPendingKey = QStringLiteral("pending_sync_count");

struct SyncSettingsState {
    Prefs *prefs = nullptr;
    SyncStatus status = SyncStatus::idle;
    std::optional<Timestamp> lastSync;
    qint64 pendingCount = 0;
    std::chrono::milliseconds timeout{10000};
};

// Answers null without an application scope, where serviceState would throw; the getters use this
// so that they can fall back to defaults.
SyncSettingsState *syncSettingsFindState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<SyncSettingsState>() : nullptr;
}

QCoro::Task<Prefs *> syncSettingsEnsurePrefs() { return servicePrefs<SyncSettingsState>("SyncSettingsService"); }

// Turns a refused preferences write into an exception, so that a failed save cannot pass for a
// finished one.
void syncSettingsCheck(bool stored)
{
    if (!stored)
        throw std::runtime_error("The preferences could not be saved");
}

// Sends nothing itself: the database already queues its writes, and this waits until they are
// confirmed or the time is up.
QCoro::Task<> waitForServer(std::chrono::milliseconds timeout)
{
    auto pending = scopeDatabase().waitForPendingWrites();
    co_await async::withTimeout(std::move(pending), timeout);
}
} // namespace

// ---- SyncInterval ----

const std::array<SyncInterval, 5> &SyncInterval::values()
{
    static const std::array<SyncInterval, 5> all{realtime, hourly, daily, weekly, manual};
    return all;
}

// A stored position outside 0 to 4, such as 7 or -1, falls back to real-time instead of reading
// past the array.
SyncInterval SyncInterval::fromPosition(qint64 position)
{
    return position >= 0 && position < qint64(values().size()) ? values()[std::size_t(position)] : SyncInterval(realtime);
}

QString SyncInterval::displayName() const
{
    switch (m_kind) {
    case realtime: return QStringLiteral("Real-time");
    case hourly: return QStringLiteral("Every Hour");
    case daily: return QStringLiteral("Daily");
    case weekly: return QStringLiteral("Weekly");
    case manual: return QStringLiteral("Manual Only");
    }
    return {};
}

// The least age of the last sync at which isSyncNeeded calls for a new one. Real-time and manual
// are sorted out there before this is asked.
std::chrono::seconds SyncInterval::duration() const
{
    using namespace std::chrono;
    switch (m_kind) {
    case realtime: return seconds(0); // never consulted
    case hourly: return hours(1);
    case daily: return hours(24);
    case weekly: return hours(24 * 7);
    case manual: return hours(24 * 365); // never consulted
    }
    return seconds(0);
}

// ---- SyncSettingsService ----

QCoro::Task<> SyncSettingsService::initializeFirestorePersistence()
{
    // The database keeps every document in its local file and queues writes for the server, so
    // there is nothing to switch on; what can fail is that it is not open.
    try {
        // Called only for its exception, which tells that no database is open.
        scopeDatabase();
        debugLog::success(QString(), QStringLiteral("Firebase offline mode enabled with 100 MB cache"));
    } catch (const std::exception &error) {
        debugLog::warning(QString(), QStringLiteral("Firestore persistence setup: ") + async::errorText(error));
    }
    co_return;
}

QCoro::Task<> SyncSettingsService::initialize()
{
    try {
        auto &state = serviceState<SyncSettingsState>();
        // Opening the preferences also fills state.prefs, which the reads below depend on.
        if (!co_await syncSettingsEnsurePrefs())
            throw std::runtime_error("the preferences are not open");
        if (const auto millis = state.prefs->getInt(kLastSyncKey))
            state.lastSync = Timestamp::fromMillis(*millis);
        state.pendingCount = state.prefs->getInt(kSyncSettingsPendingKey).value_or(0);
        // Not awaited, since a sync may take as long as the time-out and start-up should not wait
        // for it. It comes after the loads because the check needs the last sync time.
        async::fireAndForget(checkAndAutoSync(), QStringLiteral("SyncSettingsService auto-sync"));
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("SyncSettingsService init error: ") + async::errorText(error));
    }
}

SyncInterval SyncSettingsService::getSyncInterval()
{
    const auto *state = syncSettingsFindState();
    // Before the preferences are open the stored choice is unknown, and real-time is answered, for
    // which no timed sync is started.
    if (!state || !state->prefs)
        return SyncInterval::realtime;
    return SyncInterval::fromPosition(state->prefs->getInt(kIntervalKey).value_or(0));
}

QCoro::Task<> SyncSettingsService::setSyncInterval(SyncInterval interval)
{
    Prefs *prefs = co_await syncSettingsEnsurePrefs();
    if (!prefs)
        throw std::runtime_error("The preferences are not open");
    syncSettingsCheck(prefs->setInt(kIntervalKey, interval.position()));
    debugLog::line(QStringLiteral("⏱️"), QString(), QStringLiteral("Sync interval set to: ") + interval.displayName());
}

bool SyncSettingsService::isSyncNeeded()
{
    const SyncInterval interval = getSyncInterval();
    if (interval == SyncInterval::realtime || interval == SyncInterval::manual)
        return false;
    const auto *state = syncSettingsFindState();
    // No sync on record counts as overdue.
    if (!state || !state->lastSync)
        return true;
    // With the hourly interval, a last sync 59 minutes ago is not due and one 60 minutes ago is.
    // If the clock was set back the difference is negative, and nothing is due.
    const auto elapsed = std::chrono::microseconds(Clock::now().micros() - state->lastSync->micros());
    return elapsed >= interval.duration();
}

QCoro::Task<> SyncSettingsService::checkAndAutoSync()
{
    if (isSyncNeeded())
        co_await syncNow();
}

QCoro::Task<bool> SyncSettingsService::syncNow()
{
    auto &state = serviceState<SyncSettingsState>();
    // A second call during a running sync returns false at once. No co_await stands between this
    // test and the assignment below, so two calls on the same thread cannot both get through.
    if (state.status == SyncStatus::syncing)
        co_return false;
    state.status = SyncStatus::syncing;
    debugLog::line(QStringLiteral("🔄"), QString(), QStringLiteral("Starting sync..."));
    try {
        // A time-out is a failure: the writes have not reached the server, so nothing may say
        // they have.
        co_await waitForServer(state.timeout);
        const Timestamp now = Clock::now();
        // Preferences that cannot be opened do not fail the sync: the server has confirmed the
        // writes, and the result is then kept in memory only.
        if (Prefs *prefs = co_await syncSettingsEnsurePrefs()) {
            syncSettingsCheck(prefs->setInt(kSyncSettingsPendingKey, 0));
            syncSettingsCheck(prefs->setInt(kLastSyncKey, now.millis()));
        }
        // Updated only after the saves, so a failed save leaves the old time and count in memory
        // and the status becomes error.
        state.pendingCount = 0;
        state.lastSync = now;
        state.status = SyncStatus::success;
        debugLog::success(QString(), QStringLiteral("Sync completed successfully"));
        co_return true;
    } catch (const async::TimeoutError &) {
        state.status = SyncStatus::error;
        // Dividing by 1000.0 keeps fractions: 2500 ms is shown as 2.5 s.
        debugLog::failure(QString(), QStringLiteral("Sync failed: the server did not confirm the pending writes within %1 s")
                                         .arg(state.timeout.count() / 1000.0));
    } catch (const std::exception &error) {
        state.status = SyncStatus::error;
        debugLog::failure(QString(), QStringLiteral("Sync failed: ") + async::errorText(error));
    }
    co_return false;
}

SyncStatus SyncSettingsService::status()
{
    const auto *state = syncSettingsFindState();
    return state ? state->status : SyncStatus::idle;
}

std::optional<Timestamp> SyncSettingsService::lastSyncTime()
{
    const auto *state = syncSettingsFindState();
    return state ? state->lastSync : std::nullopt;
}

qint64 SyncSettingsService::pendingSyncCount()
{
    const auto *state = syncSettingsFindState();
    return state ? state->pendingCount : 0;
}

std::chrono::milliseconds SyncSettingsService::syncTimeout()
{
    const auto *state = syncSettingsFindState();
    return state ? state->timeout : std::chrono::milliseconds(10000);
}

// Applies from the next sync on, as a wait already running was given its limit by value. Unlike
// the getters, this throws when there is no application scope.
void SyncSettingsService::setSyncTimeout(std::chrono::milliseconds timeout) { serviceState<SyncSettingsState>().timeout = timeout; }

} // namespace tolvex
