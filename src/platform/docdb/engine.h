#pragma once

// The engine behind DocumentDatabase: local commits, reads and queries over the SQLite store,
// the outbound queue and its acknowledgements, live listeners and transactions.
//
// Two sides. The store side (the SQLite file, the outbound queue, the pending counts, each
// listener's last result) lives on the worker thread that owns the connection: every method
// marked "worker" runs only there, one job at a time, so there is a single writer and a job sees
// no half-applied batch. The window side (tasks, listener callbacks, the transaction gate, the
// counts the window reads) lives on the owner's thread. Jobs hand back what the window must hear
// (snapshots, signals, waiters to resume) in an outbox; the window delivers it in order on a
// later turn of its event loop, after resuming the task that started the job.
//
// Its files: engine.cpp (construction and the window side), engine_store.cpp (reads, queries and
// commits), engine_listeners.cpp (live listeners), engine_outbound.cpp (the queue's delivery and
// acknowledgements), engine_remote.cpp (an upstream that holds documents of its own), and
// engine_internal.h, which they alone share; outbound_record.* is a queued batch's stored form.

#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/result_docs.h"
#include "platform/docdb/sqlite_store.h"
#include "platform/docdb/store_worker.h"
#include "platform/docdb/upstream.h"
#include "platform/os/memory.h"

#include <atomic>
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
    // Stops the worker after the jobs posted so far and ends every wait (DocumentDatabase::shutDown).
    void shutDown();

    // ================================================================ window side (owner's thread)

    // The access check for an operation started now by the signed-in identity.
    AccessCheck currentCheck() const { return m_upstream->accessCheck(m_windowAuth); }

    QCoro::Task<DocumentSnapshot> read(DocumentRef ref, AccessCheck check);
    // The snapshot with the document's change count at the time (for transactions).
    QCoro::Task<std::pair<DocumentSnapshot, std::uint64_t>> readVersioned(DocumentRef ref, AccessCheck check);
    QCoro::Task<QuerySnapshot> query(Query query, AccessCheck check);
    QCoro::Task<std::int64_t> count(Query query, AccessCheck check);
    QCoro::Task<> visit(Query query, DocumentVisitor visitor, std::optional<SkippableList> skip, AccessCheck check);
    QCoro::Task<AggregateQuerySnapshot> aggregate(Query query, std::vector<AggregateField> fields, AccessCheck check);
    QCoro::Task<> write(std::vector<WriteBatch::Write> writes, AccessCheck check);
    // The paths of every document under `documentPath` (server-side removal of a tree).
    QCoro::Task<std::vector<QString>> documentPathsUnder(QString documentPath);
    QCoro::Task<std::vector<HeldDocuments>> heldUnder(QString documentPath);

    QCoro::Task<> runTransaction(std::function<QCoro::Task<>(Transaction &)> body, bool upstreamOnly);
    QCoro::Task<> runTransactionInOneJob(std::function<void(JobTransaction &)> body);
    void setIdTokenSource(IdTokenSource source) { m_upstream->setIdTokenSource(m_owner, std::move(source)); }

    ListenerRegistration listenDocument(const DocumentRef &ref, DocumentListener onSnapshot, ErrorListener onError,
                                        ListenOptions options);
    ListenerRegistration listenQuery(const Query &query, QueryListener onSnapshot, ErrorListener onError,
                                     ListenOptions options);
    ListenerRegistration listenAggregate(const Query &query, std::vector<AggregateField> fields,
                                         AggregateListener onSnapshot, ErrorListener onError);
    std::size_t activeListenerCount() const;

    QCoro::Task<> setNetworkEnabled(bool enabled);
    bool isNetworkEnabled() const { return m_windowNetworkEnabled; }
    QCoro::Task<> waitForPendingWrites();
    QCoro::Task<> whenIdle();
    std::int64_t pendingWriteCount() const { return m_windowPendingCount; }
    void setAuth(AuthContext auth);
    const AuthContext &auth() const { return m_windowAuth; }
    // Queues the index's declaration (and the filling of an existing collection) behind the jobs
    // posted so far; queries posted later use it.
    void declareIndex(QString collectionId, QStringList fields);
    void exemptFromIndex(QString collectionId, QString field);
    void followCollectionGroup(QString collectionId)
    {
        post([this, collectionId] { followGroup(collectionId); });
    }
    void followOwnedCollection(QString collectionPath, QString ownerField, QStringList subcollections)
    {
        post([this, owned = OwnedCollection{collectionPath, ownerField, subcollections}] { followOwned(owned); });
    }
    bool followedGroupsCurrent() const { return m_followedCurrent.load(); }
    // Whether the local copy holds the signed-in user's profile as the upstream has it: brought
    // up to date since following started, or listed in full here before (the last known state
    // then stands while the upstream cannot be reached). On the worker, in job order.
    bool profileFollowedFor(const QString &uid);
    // Counts the followed state's changes the window has heard of (upstreamStateChanged()).
    std::uint64_t followingGeneration() const { return m_windowFollowingGeneration; }
    bool upstreamReachable() const { return m_windowUpstreamReachable; }
    std::uint64_t upstreamHeard() const { return m_upstreamHeard.load(); }
    void retryUpstreamNow()
    {
        post([this] { hurryUpstream(); });
    }
    QString damage() const { return m_windowDamage; }
    const QString &filePath() const { return m_filePath; }

    // Runs `job` on the worker (after every job posted before it) and answers its result on the
    // owner's thread; what the job put in the outbox is delivered after the caller resumes.
    // A job posted as a read (StoreWorker::Kind::read) may run while a long read pauses, and
    // with a `sight` while a write it cannot see waits for the file's check.
    template<typename Result>
    QCoro::Task<Result> call(std::function<Result()> job, StoreWorker::Kind kind = StoreWorker::Kind::inOrder,
                             StoreWorker::Sight sight = {});

    // ================================================================== store side (worker thread)

    DocumentSnapshot readDocument(const DocumentRef &ref, const AccessCheck &check);
    QuerySnapshot runQuery(const Query &query, const AccessCheck &check);
    std::int64_t countQuery(const Query &query, const AccessCheck &check);
    void visitQuery(const Query &query, const DocumentVisitor &visitor, const SkippableList *skip, const AccessCheck &check);
    AggregateQuerySnapshot runAggregate(const Query &query, const std::vector<AggregateField> &fields, const AccessCheck &check);
    // Validated, access-checked, applied to the local view and queued in one durable
    // transaction. With `expected` (a transaction's reads), commits only while none of those
    // documents changed since, and answers whether it did. The writes end in the queue's batch.
    bool commit(std::vector<WriteBatch::Write> writes, const AccessCheck &check, const AuthContext &auth,
                const std::vector<std::pair<QString, std::uint64_t>> *expected = nullptr);
    std::uint64_t version(const QString &path) const;
    // From now on writes to `path` are counted; its count so far.
    std::uint64_t watchVersion(const QString &path);
    void countWrite(const QString &path);

    DocumentDatabase *m_owner;
    std::function<void(const QString &path)> m_readObserver; // tests only
    std::function<void()> m_pauseObserver;                   // tests only, on the worker
    std::function<void()> m_checkpointObserver;              // tests only, on the worker
    // How long after the last bulk write the page cache narrows again (tests change it).
    std::atomic<int> m_wideCacheQuietMillis = 1000;
    QString m_filePath;
    SqliteStore m_store;
    std::shared_ptr<Upstream> m_upstream;
    // Live reads answered by the upstream (server_reads.cpp), counted on the owner's thread;
    // shared with their registrations, which may outlive the engine.
    std::shared_ptr<std::size_t> m_serverListeners = std::make_shared<std::size_t>(0);

private:
    struct Listener;
    struct ListenerHandle;
    struct Registry;
    struct PendingBatch {
        std::int64_t seq = 0;
        OutboundBatch batch;
    };
    struct Waiter {
        std::int64_t seq;
        std::coroutine_handle<> handle;
    };
    struct GateAwaiter;
    struct GateRelease;
    struct WindowWaiter;
    struct DrainAwaiter;
    struct CallBase;
    template<typename Result>
    struct CallState;
    template<typename Result>
    struct CallAwaiter;

    // What the window hears from the store side: the queue's state (taken at once) and the
    // deliveries (run in order on a later turn).
    struct QueueState {
        std::int64_t length = 0;
        std::int64_t firstSeq = 0; // of the oldest queued batch; the largest number when none
    };
    struct Outbox {
        std::optional<QueueState> queue;
        std::optional<QString> damage;
        std::vector<std::function<void()>> deliveries;
    };

    // ------------------------------------------------------------------------ window side
    // Runs `job` on the worker; what it leaves in the outbox is published after it.
    void post(std::function<void()> job, StoreWorker::Kind kind = StoreWorker::Kind::inOrder);
    void receive(Outbox outbox);
    void enqueue(std::function<void()> delivery);
    void drainDeliveries();
    ListenerRegistration addListener(std::shared_ptr<ListenerHandle> handle, std::shared_ptr<Listener> listener);
    void releaseGate();
    // A waiter whose wait is over goes on at the next delivery, or when the database closes.
    void park(std::coroutine_handle<> handle);
    void resumeParked(std::coroutine_handle<> handle);
    // Closing: every wait still open ends, with the answer the worker gave or with the closed
    // database's failure; nothing waits on a database that is gone.
    void endWaits();

    // ------------------------------------------------------------------------ store side
    // Throws DamagedDocumentError (naming the document, which is noted with the store) when its
    // stored bytes do not decode.
    std::optional<Map> readLocal(const QString &path);
    // The same for a write: a document that cannot be read comes back as none, with `unreadable`
    // set; only a replacing set or a delete may then go ahead.
    std::optional<Map> readLocalForWrite(const QString &path, bool &unreadable);
    bool isPending(const QString &path) const { return m_pendingBatches.count(path) > 0; }
    void countPending(const OutboundBatch &batch, int delta);
    SnapshotMetadata metadataFor(bool pending) const { return {pending, !m_networkEnabled}; }
    void checkReadDocument(const QString &path, const std::optional<Map> &data, const AccessCheck &check);
    void checkList(const Query &query, const AccessCheck &check);
    static void applyCheck(const AccessCheck &check, const AccessRequest &request);
    // `mayLetReadsIn`: a long walk pauses now and then to run the reads queued behind its job.
    std::vector<DocumentSnapshot> queryDocs(const QueryPlan &plan, bool mayLetReadsIn = false);
    // Runs the reads waiting at the head of the worker's queue, inside a job that reads; not
    // inside a transaction (they would see what it has not committed) nor inside such a read.
    void letReadsIn();
    // Inside a write that has written nothing yet: until the file's check has its verdict (no
    // write comes before it), answers the reads queued behind it that cannot see `written`.
    void letBlindReadsIn(const std::vector<QString> &written);
    // Runs `reads` inside the current job, each read answering for itself.
    void runInPause(const std::function<void()> &reads);
    std::function<std::optional<Map>(const QString &)> plainLookup();

    // Sends what the outbox holds to the window, unless a job is running (the job's reply
    // carries it then, together with the job's result).
    void publish();
    void noteQueueChanged();
    // At the end of a job, after its answer has gone out: copies the log into the file when due.
    void checkpointIfDue();
    void widenCacheForBulkWrites();

    // What changed in one document since the listeners last heard.
    struct DirtyDoc {
        bool dataChanged = false; // false: only whether it has pending writes
        bool beforeKnown = true;  // what the listeners saw is known (before)
        bool afterKnown = false;  // its local view is at hand (after)
        std::shared_ptr<const Map> before; // null: it did not exist
        std::shared_ptr<const Map> after;  // null: it does not exist
    };
    // The dirty documents of one collection, by path.
    using CollectionChanges = std::vector<std::pair<const QString *, const DirtyDoc *>>;
    // The local view of a document changed from `before` to `after` (a null: none).
    void markChanged(const QString &path, std::shared_ptr<const Map> before, std::shared_ptr<const Map> after,
                     bool beforeKnown = true);
    // Only whether the document has pending writes may have changed.
    void markPendingChanged(const QString &path);
    void flushListeners();
    // Delivers the listener's next snapshot if anything changed. `changes` (none: only the
    // network state or the identity changed) lets a query listener update its last result, and
    // an aggregation its figures, without running again.
    void refresh(Listener &listener, const CollectionChanges *changes);
    void refreshAggregate(Listener &listener, const CollectionChanges *changes);
    // A listener that keeps no result: the whole result first, then the changed documents alone.
    void refreshChangesOnly(Listener &listener, const CollectionChanges *changes);
    // The figures with the changed documents taken out and put in again; false when that cannot
    // be done (a limit, a document whose previous state is not known).
    bool updateFigures(Listener &listener, const CollectionChanges &changes);
    void refreshMetadata(Listener &listener);
    void deliverQuery(Listener &listener, QuerySnapshot snapshot);
    void deliverDocument(Listener &listener, DocumentSnapshot snapshot);
    void remember(Listener &listener, ResultDocs docs);
    // The listener's result with the changed documents applied, and the changes between the two;
    // none when a document leaves a full window (the next one is not known without a query).
    struct Update {
        ResultDocs docs;
        std::vector<DocumentChange> changes;
        bool metadataChanged = false;
    };
    std::optional<Update> updatedResult(Listener &listener, const CollectionChanges &changes);

    // ------------------------------------------------ an upstream that holds documents (engine_remote.cpp)
    void attachUpstream();
    // Tells the upstream whose tree to follow, which groups of it, and whether to (the network
    // is enabled).
    void followUpstream();
    void followGroup(const QString &collectionId);
    // A collection outside the user's tree, whose documents name their owner in `ownerField`:
    // the user's own documents of it, and their `subcollections`, are followed.
    struct OwnedCollection {
        QString path;
        QString ownerField;
        QStringList subcollections;
    };
    void followOwned(const OwnedCollection &owned);
    // The user's documents of `owned` held here, as the upstream sent them.
    QStringList ownedDocuments(const OwnedCollection &owned, const QString &uid);
    // The group that a document sent back belongs to (a collection id in the user's tree, a
    // collection's path outside it), or none when nothing followed holds it.
    std::optional<QString> followedGroupOf(const QString &path, const QString &tree) const;
    // The documents known from the upstream of a group that followedGroupOf() names.
    std::vector<QString> remotePathsOf(const QString &group, const QString &tree);
    // Delivery and following start now if they were waiting to try again ("Sync Now").
    void hurryUpstream();
    // What the upstream sent back, applied under the queued writes; held while batches out that
    // touch its documents may be in it before their acknowledgements are recorded.
    void receiveRemote(RemoteChanges changes);
    // The queue number of the last batch out, when `changes` touch a document that a batch out
    // writes; none when they can be applied now.
    std::optional<std::int64_t> heldBehind(const RemoteChanges &changes) const;
    void noteFollowedCurrent();
    // The upstream answered (true) or could not be reached (false); an answer after a failure
    // sends what waits at once instead of after the retry pause.
    void noteUpstreamReached(bool reached);
    void applyHeldRemote();
    void applyRemote(const RemoteChanges &changes);
    // A local view replaced by what the upstream holds, for the listeners once committed.
    struct SettledView {
        QString path;
        std::shared_ptr<const Map> before;
        std::shared_ptr<const Map> after;
        bool beforeKnown = true;
    };
    // The acknowledged state of `path` becomes `data`; the local view shows it under the writes
    // still queued for it. Answers how the local view changed, if it did.
    std::optional<SettledView> settleRemote(const QString &path, const std::optional<Map> &data);
    std::optional<SettledView> replaceLocal(const QString &path, const std::optional<Map> &local);
    void markSettled(std::vector<SettledView> &views);
    // Whether the upstream already sent `path` back with the acknowledged batch in it.
    bool sentBackWith(const QString &path, const Acknowledgement &ack);
    void recordUpstreamVersions(const OutboundBatch &batch, const Acknowledgement &ack);
    // Runs the transaction on the upstream: true once committed there, none when the upstream
    // runs no transactions or cannot be reached (the transaction then runs locally).
    QCoro::Task<std::optional<bool>> runUpstreamTransaction(std::function<QCoro::Task<>(Transaction &)> body, TransactionWait wait);
    void recordUpstreamCommit(const std::vector<WriteBatch::Write> &writes,
                              const std::vector<std::pair<QString, std::optional<Map>>> &reads, const Acknowledgement &ack);

    // What acknowledging a run of queued batches does to the documents it touches.
    struct AckOutcome {
        std::vector<QString> touched;                                // first-touch order
        std::unordered_map<QString, std::optional<Map>> states;      // acknowledged state, where needed
        std::unordered_set<QString> stillPending;                    // later batches touch them too
        std::unordered_set<QString> undone;                          // a refused batch touched them
        std::unordered_set<QString> serverTimed;                     // server times differ from estimates
        std::optional<std::size_t> failedBatch;                      // no longer applies: refuse it
    };

    void applyNetworkEnabled(bool enabled);
    void startDelivery();
    void scheduleDelivery(int delayMs);
    QCoro::Task<> deliverPending();
    // Offers the queued batches behind those out, up to the most that may be out at once.
    void topUp();
    // After a batch out did not get through: waits for every delivery still out to end.
    QCoro::Task<> settleWindow();
    // Records the acknowledgements of the oldest acks.size() queued batches in one transaction,
    // in time linear in what they wrote (no replay of the rest of the queue unless one is refused).
    void acknowledge(const std::vector<Acknowledgement> &acks);
    AckOutcome settleRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused);
    // Removes the document's base row, where it may have one.
    void removeBase(const QString &path);
    std::optional<Map> acknowledgedState(const std::unordered_map<QString, std::optional<Map>> &states, const QString &path);
    void recordRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused, AckOutcome outcome);

    // ------------------------------------------------------------------ window-side state
    bool m_windowNetworkEnabled = true;
    AuthContext m_windowAuth;
    std::int64_t m_windowPendingCount = 0;
    QString m_windowDamage;
    std::shared_ptr<Registry> m_registry;
    std::uint64_t m_nextListenerId = 0;
    std::int64_t m_windowFirstPending = 0;
    std::vector<Waiter> m_windowWaiters;
    std::deque<std::function<void()>> m_deliveries;
    bool m_drainScheduled = false;
    bool m_gateHeld = false;
    std::deque<std::coroutine_handle<>> m_gateWaiters;
    // Calls not answered on the window yet, by the order they were made.
    std::map<std::uint64_t, std::shared_ptr<CallBase>> m_calls;
    std::uint64_t m_lastCall = 0;
    std::vector<std::coroutine_handle<>> m_parked;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Exemptions already sent to the store ("collection id/field"): callers may declare one
    // before every write.
    std::unordered_set<QString> m_windowExemptions;

    // ------------------------------------------------------------------- store-side state
    std::deque<PendingBatch> m_outbound;
    // How many queued batches touch each document (absent: none).
    struct PendingCount {
        int batches = 0;
        std::uint64_t lastCounting = 0; // the countPending() call that counted it last
    };
    std::unordered_map<QString, PendingCount> m_pendingBatches;
    std::uint64_t m_pendingCountings = 0;
    // Documents with queued writes whose local view still shows local estimates where an
    // acknowledged batch set server times; their last acknowledgement puts the real values in.
    std::unordered_set<QString> m_staleLocal;
    // Documents that did not exist before their first queued batch: that batch's record says so
    // (acknowledged state: absent) instead of a base row of their own, which saves a bulk import
    // two writes per document. True once a base row may have been written for one since (the
    // upstream sent it back): the row then holds. Gone with the acknowledgement of that batch.
    std::unordered_map<QString, bool> m_createdByQueue;
    // The documents a transaction has read, each with the count of the last write that changed it
    // since: a transaction's commit compares them. Only those are counted (a bulk import's
    // documents are never looked up here), and they stay for the session.
    std::unordered_map<QString, std::uint64_t> m_versions;
    std::uint64_t m_commitCount = 0;

    bool m_networkEnabled = true;
    AccessCheck m_listenCheck; // for listeners: the identity set last

    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::unordered_map<QString, DirtyDoc> m_dirtyDocs;
    bool m_networkDirty = false;
    bool m_authDirty = false;

    bool m_inJob = false;
    Outbox m_outbox;
    bool m_lettingReadsIn = false;

    bool m_delivering = false;
    bool m_deliveryScheduled = false;
    // The deliveries out, of the queue's batches after the first m_answered (answered in this
    // run, their acknowledgements not recorded yet), in order.
    std::deque<QCoro::Task<Acknowledgement>> m_inFlight;
    std::size_t m_answered = 0;
    bool m_windowFailed = false; // a batch out did not get through: nothing more goes out for now
    std::uint64_t m_bulkWrites = 0; // batches that widened the page cache; the last one narrows it
    std::unique_ptr<os::FreedMemoryHold> m_bulkMemoryHold; // while the page cache is wide
    int m_retryDelayMs = 0;

    AuthContext m_followAuth;                 // whose tree the upstream follows
    QStringList m_followedGroups;             // declared (followCollectionGroup)
    QStringList m_followedNow;                // every group followed now ("" the profile)
    std::vector<OwnedCollection> m_ownedCollections; // declared (followOwnedCollection)
    QStringList m_sharedNow;                  // the groups of m_followedNow outside the tree
    // The groups brought up to date since following last started, and for whom and whether online.
    std::unordered_set<QString> m_groupsUpToDate;
    std::pair<QString, bool> m_followStarted;
    std::atomic<bool> m_followedCurrent{false}; // read on the window's thread
    std::atomic<std::uint64_t> m_upstreamHeard{0}; // the same
    bool m_profileFollowed = false;             // the profile group, as profileFollowedFor() says
    std::uint64_t m_windowFollowingGeneration = 0;
    bool m_upstreamReachable = true;        // on the worker; the window's copy below
    bool m_windowUpstreamReachable = true;
    struct HeldRemote {
        RemoteChanges changes;
        std::int64_t until; // applied once no batch up to this queue number is out
    };
    std::deque<HeldRemote> m_heldRemote;
    std::optional<Timestamp> m_lastStartOver; // the last time following started over on a miscount

    // Declared last: destroyed first, so every job posted has run before the rest goes.
    std::shared_ptr<StoreWorker> m_worker;
};

} // namespace tolvex::docdb
