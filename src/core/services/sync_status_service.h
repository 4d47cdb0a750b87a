#pragma once

// How many of the documents shown in the live lists still carry writes that the server has not
// confirmed, per collection ("bills", "expenses", "customers", "transactions", "products").

#include "core/services/live_stream.h"
#include "platform/state/provider.h"

#include <QString>

#include <vector>

namespace tolvex {

namespace state {
class AppScope;
}

struct CollectionSyncStatus {
    QString collection;
    int totalCount = 0;
    // Documents of the last snapshot with unconfirmed writes of their own.
    int pendingCount = 0;
    // The snapshot's own flag.
    bool hasPendingWrites = false;
    bool operator==(const CollectionSyncStatus &) const = default;
};

// Every collection's last status, in the order in which the collections first reported, and
// the database's own: the writes it still has to send, and whether it has caught up with the
// shop's hosted database (always, where the documents live on this machine alone).
struct GlobalSyncStatus {
    std::vector<CollectionSyncStatus> statuses;
    std::int64_t queuedWrites = 0;
    bool caughtUp = true;

    const CollectionSyncStatus *find(const QString &collection) const;
    int totalUnsynced() const;
    // What still waits to reach the cloud: the unconfirmed documents of the lists, or the
    // database's queued writes where there are more of those.
    int waitingCount() const;
    // Nothing waits, and nothing of the shop is still to arrive.
    bool allSynced() const { return caughtUp && waitingCount() == 0; }
    bool operator==(const GlobalSyncStatus &) const = default;
};

// Static operations over state kept in the current application scope. Nothing is reset at
// sign-out: a collection keeps its counts until its next snapshot.
class SyncStatusService {
public:
    // Replaces the collection's status and emits the whole. While the till is followed (below),
    // a report on one of the shop's own collections counts the till again instead.
    static void updateCollection(const QString &collection, bool hasPendingWrites, int totalCount, int pendingCount);
    // The database's queue and whether it has caught up; emits the whole when either changed
    // (and counts the till again while it is followed).
    static void updateDatabase(std::int64_t queuedWrites, bool caughtUp);
    // While the returned subscription lives, the rows of the shop's own collections (bills,
    // expenses, customers, transactions, products) say what the signed-in shop's database on
    // this till holds and how much of it waits to be sent, as it is now, whichever list reported
    // last: counted now and at every report. The sync details sheet holds one while it is open.
    static Subscription followTill();
    static GlobalSyncStatus current();
    // Each status emitted after listening; GlobalSyncStatusProvider starts from current().
    static LiveStream<GlobalSyncStatus> statusStream();
};

// The sync status as an observable value: the current status at once, then every emitted one;
// re-read at every connectivity report.
class GlobalSyncStatusProvider : public state::AsyncProvider<GlobalSyncStatus> {
public:
    explicit GlobalSyncStatusProvider(state::AppScope &scope);

private:
    Subscription m_statuses;
    Subscription m_connectivity;
};

// What still waits to reach the cloud (GlobalSyncStatus::waitingCount()); 0 while loading or failed.
class UnsyncedCountProvider : public state::StateProvider<int> {
public:
    explicit UnsyncedCountProvider(state::AppScope &scope);
};

} // namespace tolvex
