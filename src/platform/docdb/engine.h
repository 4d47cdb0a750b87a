#pragma once

// The engine behind DocumentDatabase: local commits, reads and queries over the SQLite store,
// the outbound queue and its acknowledgements, live listeners and transactions.

#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/sqlite_store.h"
#include "platform/docdb/upstream.h"

#include <coroutine>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace tolvex::docdb {

class QueryPlan;

struct DocumentDatabase::Engine {
    Engine(DocumentDatabase *owner, const QString &filePath, std::shared_ptr<Upstream> upstream);
    ~Engine();

    // --- reads
    DocumentSnapshot readDocument(const DocumentRef &ref);
    QuerySnapshot runQuery(const Query &query);
    std::int64_t countQuery(const Query &query);
    AggregateQuerySnapshot runAggregate(const Query &query, const std::vector<AggregateField> &fields);

    // --- writes: validated, access-checked, applied to the local view and queued in one
    // durable transaction.
    void commit(const std::vector<WriteBatch::Write> &writes);

    // --- transactions
    QCoro::Task<> runTransaction(std::function<QCoro::Task<>(Transaction &)> body);
    std::uint64_t version(const QString &path) const;

    // --- listeners
    ListenerRegistration listenDocument(const DocumentRef &ref, DocumentListener onSnapshot, ErrorListener onError,
                                        ListenOptions options);
    ListenerRegistration listenQuery(const Query &query, QueryListener onSnapshot, ErrorListener onError,
                                     ListenOptions options);
    ListenerRegistration listenAggregate(const Query &query, std::vector<AggregateField> fields,
                                         AggregateListener onSnapshot, ErrorListener onError);

    // --- network and pending writes
    void setNetworkEnabled(bool enabled);
    QCoro::Task<> waitForPendingWrites();
    std::int64_t pendingWriteCount() const { return static_cast<std::int64_t>(m_outbound.size()); }

    void setAuth(AuthContext auth);

    DocumentDatabase *m_owner;
    SqliteStore m_store;
    std::shared_ptr<Upstream> m_upstream;
    AuthContext m_auth;
    bool m_networkEnabled = true;

private:
    struct Listener;
    struct PendingBatch {
        std::int64_t seq = 0;
        OutboundBatch batch;
    };
    struct Waiter {
        std::int64_t seq;
        std::coroutine_handle<> handle;
    };
    struct WaitAwaiter;
    struct GateAwaiter;

    std::optional<Map> readLocal(const QString &path);
    bool isPending(const QString &path) const { return m_pendingBatches.count(path) > 0; }
    void countPending(const OutboundBatch &batch, int delta);
    SnapshotMetadata metadataFor(bool pending) const { return {pending, !m_networkEnabled}; }
    void checkReadDocument(const QString &path, const std::optional<Map> &data);
    void checkList(const Query &query);
    std::function<std::optional<Map>(const QString &)> plainLookup();

    ListenerRegistration add(std::shared_ptr<Listener> listener);
    void markChanged(const QString &path);
    void markAllChanged();
    void scheduleFlush();
    void flushListeners();
    // Delivers the listener's next snapshot if anything changed; `dirtyDocs` (none: everything
    // may have changed) lets a query listener update its last result without running again.
    void refresh(Listener &listener, const std::unordered_set<QString> *dirtyDocs);
    std::optional<std::vector<DocumentSnapshot>> updatedResult(const Listener &listener,
                                                               const std::unordered_set<QString> &dirtyDocs);

    // What acknowledging a run of queued batches does to the documents it touches.
    struct AckOutcome {
        std::vector<QString> touched;                                // first-touch order
        std::unordered_map<QString, std::optional<Map>> states;      // acknowledged state, where needed
        std::unordered_set<QString> stillPending;                    // later batches touch them too
        std::unordered_set<QString> undone;                          // a refused batch touched them
        std::unordered_set<QString> serverTimed;                     // server times differ from estimates
        std::optional<std::size_t> failedBatch;                      // no longer applies: refuse it
    };

    void scheduleDelivery(int delayMs = 0);
    QCoro::Task<> deliverPending();
    // Records the acknowledgements of the oldest acks.size() queued batches in one transaction,
    // in time linear in what they wrote (no replay of the rest of the queue unless one is refused).
    void acknowledge(const std::vector<Acknowledgement> &acks);
    AckOutcome settleRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused);
    std::optional<Map> acknowledgedState(const std::unordered_map<QString, std::optional<Map>> &states, const QString &path);
    void recordRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused, AckOutcome outcome);
    void wakeWaiters();

    void releaseGate();

    std::deque<PendingBatch> m_outbound;
    // How many queued batches touch each document (absent: none).
    std::unordered_map<QString, int> m_pendingBatches;
    // Documents with queued writes whose local view still shows local estimates where an
    // acknowledged batch set server times; their last acknowledgement puts the real values in.
    std::unordered_set<QString> m_staleLocal;
    std::unordered_map<QString, std::uint64_t> m_versions;
    std::uint64_t m_commitCount = 0;

    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::unordered_set<QString> m_dirtyDocs;
    std::unordered_set<QString> m_dirtyCollections;
    bool m_allDirty = false;
    bool m_flushScheduled = false;

    bool m_delivering = false;
    bool m_deliveryScheduled = false;
    int m_retryDelayMs = 0;
    std::vector<Waiter> m_waiters;

    bool m_gateHeld = false;
    std::deque<std::coroutine_handle<>> m_gateWaiters;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvex::docdb
