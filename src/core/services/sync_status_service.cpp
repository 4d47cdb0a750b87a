#include "core/services/sync_status_service.h"

#include "core/services/connectivity_service.h"
#include "platform/state/app_scope.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace tolvex {

namespace {
struct SyncStatusState {
    GlobalSyncStatus status;
    Broadcaster<GlobalSyncStatus> broadcaster;
};

SyncStatusState *syncStatusCurrentState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<SyncStatusState>() : nullptr;
}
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
    return static_cast<int>(std::max<std::int64_t>(totalUnsynced(), std::min<std::int64_t>(queuedWrites, INT_MAX)));
}

void SyncStatusService::updateDatabase(std::int64_t queuedWrites, bool caughtUp)
{
    auto *state = syncStatusCurrentState();
    if (!state || (state->status.queuedWrites == queuedWrites && state->status.caughtUp == caughtUp))
        return;
    state->status.queuedWrites = queuedWrites;
    state->status.caughtUp = caughtUp;
    state->broadcaster.add(state->status);
}

void SyncStatusService::updateCollection(const QString &collection, bool hasPendingWrites, int totalCount, int pendingCount)
{
    auto *state = syncStatusCurrentState();
    if (!state)
        return;
    CollectionSyncStatus next{collection, totalCount, pendingCount, hasPendingWrites};
    auto &statuses = state->status.statuses;
    auto it = std::find_if(statuses.begin(), statuses.end(), [&](const auto &e) { return e.collection == collection; });
    if (it == statuses.end())
        statuses.push_back(std::move(next));
    else
        *it = std::move(next);
    state->broadcaster.add(state->status);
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
    refresh();
    QObject::connect(&source, &ProviderBase::changed, this, refresh);
}

} // namespace tolvex
