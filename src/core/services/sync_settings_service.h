#pragma once

// The database's offline persistence at start-up, the user's sync interval and the manual sync.
// The database always sends writes as soon as it can; the interval only decides whether a manual
// sync runs once at start-up.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace tolvex {

// Stored in the preferences by its position.
class SyncInterval {
public:
    enum Kind { realtime, hourly, daily, weekly, manual };

    constexpr SyncInterval(Kind kind = realtime) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<SyncInterval, 5> &values();
    // realtime for a position outside 0 to 4.
    static SyncInterval fromPosition(qint64 position);

    int position() const { return int(m_kind); }
    QString displayName() const;
    std::chrono::seconds duration() const;

private:
    Kind m_kind;
};

// The state of the manual sync.
enum class SyncStatus { idle, syncing, success, error };

// Static operations over state kept in the current application scope.
class SyncSettingsService {
public:
    // Checks that the database with its local store is open; failures are printed, never thrown.
    static QCoro::Task<> initializeFirestorePersistence();
    // Opens the preferences, loads the last sync time and the pending count, and starts the
    // start-up sync when one is due (not waited for).
    static QCoro::Task<> initialize();

    static SyncInterval getSyncInterval();
    static QCoro::Task<> setSyncInterval(SyncInterval interval);
    static bool isSyncNeeded();
    static QCoro::Task<> checkAndAutoSync();
    // Waits until the server has every pending write: true when it has, false when a sync was
    // already running, the wait failed or it took longer than the sync time-out. Only a sync that
    // reached the server records the sync time.
    static QCoro::Task<bool> syncNow();

    static SyncStatus status();
    static std::optional<Timestamp> lastSyncTime();
    // The count read from the preferences at initialisation.
    static qint64 pendingSyncCount();

    // How long syncNow waits for the server (10 s); tests shorten it.
    static std::chrono::milliseconds syncTimeout();
    static void setSyncTimeout(std::chrono::milliseconds timeout);
};

} // namespace tolvex
