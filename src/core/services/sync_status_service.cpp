/*
 * Keeps the sync status of each collection, together with the database's write queue, in the
 * current application scope and broadcasts the whole as it is updated. Reports come in through the
 * static update methods; while someone follows the till, a report on one of the five shop
 * collections starts a count in the database instead, and its results replace those rows. Only one
 * count runs at a time on the scope's shared state, and requests made meanwhile fold into another
 * round. The two providers at the end turn the broadcasts into observable values, the second
 * deriving its number from the first.
 */
#include "core/services/sync_status_service.h"

#include "core/services/connectivity_service.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include <algorithm>
#include <array>
#include <memory>
#include <climits>
#include <numeric>

namespace tolvex {

namespace {
// The shop's own collections, in the order their rows take when the till is counted.
const std::array<QLatin1String, 5> kTillCollections{QLatin1String("bills"), QLatin1String("expenses"),
                                                    QLatin1String("customers"), QLatin1String("transactions"),
                                                    QLatin1String("products")};

struct SyncStatusState {
    GlobalSyncStatus status;
    Broadcaster<GlobalSyncStatus> broadcaster;
    // How many follow the till; shared with their subscriptions, which may outlive the scope.
    std::shared_ptr<int> tillFollowers = std::make_shared<int>(0);
    // Set for as long as a count runs, its waits included; countAgain gathers however many
    // requests arrive in that time into one further round.
    bool counting = false;
    bool countAgain = false;
};

// Null without a scope, so callers check the result. A coroutine has to ask again after a wait,
// because the scope may have gone.
SyncStatusState *syncStatusCurrentState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<SyncStatusState>() : nullptr;
}

// An empty uid counts as nobody signed in; countTill() builds its path from the uid, so it must
// not be empty there.
docdb::DocumentDatabase *signedInDatabase()
{
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    return db && !db->authContext().uid.isEmpty() ? db : nullptr;
}

// Replacing in place keeps a row at the position of its first report; a new collection goes to the
// end.
void putStatus(SyncStatusState &state, CollectionSyncStatus next)
{
    auto &statuses = state.status.statuses;
    auto it = std::find_if(statuses.begin(), statuses.end(), [&](const auto &e) { return e.collection == next.collection; });
    if (it == statuses.end())
        statuses.push_back(std::move(next));
    else
        *it = std::move(next);
}

// Counts the signed-in shop's collections on this till and emits them; a request while a count
// runs asks for one more count afterwards.
QCoro::Task<> countTill()
{
    SyncStatusState *state = syncStatusCurrentState();
    if (!state || *state->tillFollowers == 0)
        co_return;
    if (state->counting) {
        state->countAgain = true;
        co_return;
    }
    state->counting = true;
    do {
        // Cleared before the wait, so that a request arriving during heldUnder() is still seen by
        // the loop's condition.
        state->countAgain = false;
        docdb::DocumentDatabase *db = signedInDatabase();
        if (!db)
            break;
        // Stays empty when the read throws, which sets all five rows to zero below.
        std::vector<docdb::HeldDocuments> held;
        try {
            held = co_await db->heldUnder(QStringLiteral("users/") + db->authContext().uid);
        } catch (const std::exception &) {
            // The database closed: nothing left to count.
        }
        // If the scope went during the wait, its state went too, so the old pointer must not be
        // touched, not even to reset counting.
        state = syncStatusCurrentState();
        if (!state)
            co_return;
        for (const QLatin1String collection : kTillCollections) {
            const auto found = std::find_if(held.begin(), held.end(),
                                            [collection](const docdb::HeldDocuments &h) { return h.collectionId == collection; });
            // A collection without an entry gets zeros; the 64-bit counts are capped at INT_MAX
            // before they narrow to int.
            const int total = found == held.end() ? 0 : int(std::min<std::int64_t>(found->held, INT_MAX));
            const int pending = found == held.end() ? 0 : int(std::min<std::int64_t>(found->pending, INT_MAX));
            putStatus(*state, CollectionSyncStatus{collection, total, pending, pending > 0});
        }
        // Emitted once, after all five rows are in, so that no listener sees a half-counted till.
        state->broadcaster.add(state->status);
    } while (state->countAgain && *state->tillFollowers > 0);
    // Also reached by the break when nobody is signed in; left set, it would turn away every later
    // count.
    state->counting = false;
}

void countTillLater() { async::fireAndForget(countTill(), QStringLiteral("Sync status")); }
} // namespace

const CollectionSyncStatus *GlobalSyncStatus::find(const QString &collection) const
{
    for (const auto &entry : statuses) {
        if (entry.collection == collection)
            return &entry;
    }
    return nullptr;
}

int GlobalSyncStatus::totalUnsynced() const
{
    return std::accumulate(statuses.begin(), statuses.end(), 0,
                           [](int sum, const CollectionSyncStatus &entry) { return sum + entry.pendingCount; });
}

int GlobalSyncStatus::waitingCount() const
{
    // With 3 unconfirmed documents and 5 queued writes this gives 5, with 3 and 1 it gives 3. The
    // two are not added, since a queued write may belong to a document already counted.
    return static_cast<int>(std::max<std::int64_t>(totalUnsynced(), std::min<std::int64_t>(queuedWrites, INT_MAX)));
}

void SyncStatusService::updateDatabase(std::int64_t queuedWrites, bool caughtUp)
{
    auto *state = syncStatusCurrentState();
    if (!state || (state->status.queuedWrites == queuedWrites && state->status.caughtUp == caughtUp))
        return;
    state->status.queuedWrites = queuedWrites;
    state->status.caughtUp = caughtUp;
    // The new queue figures go out at once with the rows as they stand; a count emits again when
    // it is done.
    state->broadcaster.add(state->status);
    if (*state->tillFollowers > 0)
        countTillLater();
}

void SyncStatusService::updateCollection(const QString &collection, bool hasPendingWrites, int totalCount, int pendingCount)
{
    auto *state = syncStatusCurrentState();
    if (!state)
        return;
    // A list shows part of a collection (a page, one customer's entries): while the till is
    // followed its own count stands, and the list's report only says that something changed.
    if (*state->tillFollowers > 0 && signedInDatabase()
        && std::find(kTillCollections.begin(), kTillCollections.end(), collection) != kTillCollections.end()) {
        countTillLater();
        return;
    }
    putStatus(*state, CollectionSyncStatus{collection, totalCount, pendingCount, hasPendingWrites});
    state->broadcaster.add(state->status);
}

Subscription SyncStatusService::followTill()
{
    auto *state = syncStatusCurrentState();
    if (!state)
        return Subscription();
    // Raised before the count is started, because countTill() returns at once when there are no
    // followers.
    ++*state->tillFollowers;
    countTillLater();
    // The weak pointer lets a subscription end after the scope has gone: lock() then gives null
    // and there is nothing to lower.
    return Subscription([followers = std::weak_ptr<int>(state->tillFollowers)] {
        if (const std::shared_ptr<int> count = followers.lock())
            --*count;
    });
}

GlobalSyncStatus SyncStatusService::current()
{
    const auto *state = syncStatusCurrentState();
    return state ? state->status : GlobalSyncStatus();
}

LiveStream<GlobalSyncStatus> SyncStatusService::statusStream()
{
    auto *state = syncStatusCurrentState();
    return state ? state->broadcaster.stream() : LiveStream<GlobalSyncStatus>();
}

GlobalSyncStatusProvider::GlobalSyncStatusProvider(state::AppScope &)
{
    using Value = state::AsyncValue<GlobalSyncStatus>;
    set(Value::data(SyncStatusService::current()));
    m_statuses = SyncStatusService::statusStream().listen([this](const GlobalSyncStatus &status) { set(Value::data(status)); });
    // A connectivity change rebuilds the value from what is known now, never from nothing.
    m_connectivity = ConnectivityService::statusStream().listen(
        [this](const ConnectivityStatus &) { set(Value::data(SyncStatusService::current())); });
}

UnsyncedCountProvider::UnsyncedCountProvider(state::AppScope &scope)
{
    auto &source = scope.get<GlobalSyncStatusProvider>();
    auto refresh = [this, &source] {
        const auto *status = source.value().valueOrNull();
        set(status ? status->waitingCount() : 0);
    };
    // Run once directly, because the signal reports only later changes.
    refresh();
    // With this provider as the context object the connection ends with it, so refresh is not
    // called on a destroyed provider.
    QObject::connect(&source, &ProviderBase::changed, this, refresh);
}

} // namespace tolvex
