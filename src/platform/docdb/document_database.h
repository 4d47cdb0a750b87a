#pragma once

// The document database client: collections and documents by path, writes with merge, dotted
// updates and sentinels, batches, transactions, one-shot reads, live listeners and queries.
// Writes complete once durable in the local SQLite file; an outbound queue carries them to the
// upstream, which acknowledges them (and enforces the access rules) — see the upstream header.

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvex::docdb {

class DocumentDatabase;
class CollectionRef;
class AggregateField;
class AggregateQuery;
class DocumentSnapshot;
class ResultDocs;
class Upstream;
class RemoteTransaction;
class JobTransaction;

// Where a read is answered (and a write committed).
enum class Source {
    // This computer's copy: what it holds of the upstream's documents (kept live for what it
    // follows), with its own writes still queued on top. Writes complete once durable here.
    Local,
    // The upstream that holds the documents (the hosted database), asked at once with the
    // signed-in user's ID token and under its access rules: what other clients wrote there counts
    // whether this computer follows it or not, and a write is committed there or fails (never
    // queued), leaving this computer's copy as it was. Fails with unavailable while the upstream
    // cannot be reached. Where no upstream holds documents of its own (the embedded one), this
    // computer's copy is all there is, and it answers as Local does.
    Server,
};

struct SnapshotMetadata {
    bool hasPendingWrites = false;
    bool isFromCache = false;
    bool operator==(const SnapshotMetadata &) const = default;
};

// Cancels its listener when removed or destroyed; no callback runs after that, not even one
// already queued.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    explicit ListenerRegistration(std::function<void()> cancel);
    ~ListenerRegistration();
    ListenerRegistration(ListenerRegistration &&other) noexcept;
    ListenerRegistration &operator=(ListenerRegistration &&other) noexcept;
    ListenerRegistration(const ListenerRegistration &) = delete;
    ListenerRegistration &operator=(const ListenerRegistration &) = delete;

    void remove();
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

struct ListenOptions {
    // Also deliver snapshots whose only change is metadata (pending writes acknowledged...).
    bool includeMetadataChanges = false;
    // The database keeps no copy of a query's result, for a listener that keeps it in a form of
    // its own (the catalogue): the result is then held once. The first snapshot is the whole
    // result as usual; each later one holds only the documents that changed (docs() empty,
    // size() 0), each change without indexes (-1): Added or Modified with the document as it is
    // now (Modified also when it may not have been in the result before), Removed with its
    // reference (a document that may have been in the result and is not now). With metadata
    // changes, a change of only whether a document has pending writes is a Modified whose
    // document has its reference and metadata and no data (exists() false): it may not be in the
    // result. Not for a query with a limit.
    bool changesOnly = false;
    // With changesOnly: the first result's documents are shown to this one at a time, on the
    // database's thread, as they are read (with whether each has pending writes), and let go of at
    // once: the first snapshot then holds none. The listener builds its own form of the result
    // there, with no copy of the whole result in between; it must touch nothing that another
    // thread uses meanwhile. The first snapshot comes after the last document was shown.
    std::function<void(const QString &id, const Map &data, bool pending)> visitFirstResult{};
    // Where the snapshots come from (a query's own source counts too). From the server, a
    // listener hears the whole result again whenever the upstream has it consistent and changed,
    // never with pending writes; changesOnly and visitFirstResult are refused there.
    Source source = Source::Local;
};

// One collection name's documents in this copy (DocumentDatabase::heldUnder).
struct HeldDocuments {
    QString collectionId;
    std::int64_t held = 0;
    std::int64_t pending = 0;
};

struct SetOptions {
    // Merge map by map into the existing document instead of replacing it.
    bool merge = false;
};

class DocumentRef {
public:
    DocumentRef() = default;
    DocumentRef(DocumentDatabase *db, QString path);
    DocumentRef(const DocumentRef &other);
    DocumentRef(DocumentRef &&other) noexcept = default;
    DocumentRef &operator=(const DocumentRef &other);
    DocumentRef &operator=(DocumentRef &&other) noexcept = default;

    QString id() const;
    // The id as part of the path, without a copy.
    QStringView idView() const;
    // The id as a string sharing the path's memory instead of a copy of it: for an id kept no
    // longer than the document (a live list's records), since it keeps the whole path alive.
    QString idSharingPath() const;
    const QString &path() const { return m_path; }
    CollectionRef parent() const;
    CollectionRef collection(const QString &relativePath) const;
    DocumentDatabase *database() const { return m_db; }
    bool isValid() const { return m_db != nullptr; }
    // Throws DocDbError (invalid argument) when the path or id cannot name a document.
    void check() const;

    // Shorthands for the database's document operations.
    QCoro::Task<DocumentSnapshot> get() const;
    QCoro::Task<DocumentSnapshot> get(Source source) const;
    QCoro::Task<> set(Map data, SetOptions options) const;
    QCoro::Task<> set(Map data) const;
    QCoro::Task<> update(Map fields) const;
    QCoro::Task<> remove() const;
    ListenerRegistration listen(std::function<void(const DocumentSnapshot &)> onSnapshot,
                                std::function<void(const DocDbError &)> onError = {}, ListenOptions options = {}) const;

private:
    friend class CollectionRef;
    DocumentDatabase *m_db = nullptr;
    QString m_path;
    // Why the id given to CollectionRef::doc cannot be used; none as a rule. Every document of a
    // result holds a reference, so the rare message takes no room in the others.
    std::unique_ptr<const QString> m_invalid;
};

class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(DocumentRef ref, std::optional<Map> data, SnapshotMetadata metadata);
    // Shares `data` (none: the document does not exist); copies of a snapshot share it too.
    DocumentSnapshot(DocumentRef ref, std::shared_ptr<const Map> data, SnapshotMetadata metadata);

    const DocumentRef &reference() const { return m_ref; }
    QString id() const { return m_ref.id(); }
    QStringView idView() const { return m_ref.idView(); }
    bool exists() const { return m_data != nullptr; }
    // The fields; empty when the document does not exist.
    const Map &data() const;
    // A field by dotted path ("settings.language"); null when absent.
    Value get(const QString &fieldPath) const;
    const SnapshotMetadata &metadata() const { return m_metadata; }
    const std::shared_ptr<const Map> &sharedData() const { return m_data; }

private:
    DocumentRef m_ref;
    std::shared_ptr<const Map> m_data;
    SnapshotMetadata m_metadata;
};

struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    DocumentSnapshot document;
    int oldIndex = -1; // -1 for Added
    int newIndex = -1; // -1 for Removed
};

class QuerySnapshot {
public:
    QuerySnapshot() = default;
    QuerySnapshot(std::vector<DocumentSnapshot> docs, std::vector<DocumentChange> changes, SnapshotMetadata metadata);
    // Shares the result (the database keeps a listener's result this way; copies share it too).
    QuerySnapshot(std::shared_ptr<const std::vector<DocumentSnapshot>> docs, std::vector<DocumentChange> changes,
                  SnapshotMetadata metadata);
    // Shares the changes too (the database hands both back to its own thread to be freed).
    QuerySnapshot(std::shared_ptr<const std::vector<DocumentSnapshot>> docs,
                  std::shared_ptr<const std::vector<DocumentChange>> changes, SnapshotMetadata metadata);
    // A listener's result, shared in pieces with the listener: docs() makes one list of it the
    // first time it is asked for (on the thread that asks); the changes and size() do not.
    QuerySnapshot(std::shared_ptr<const ResultDocs> docs, std::shared_ptr<const std::vector<DocumentChange>> changes,
                  SnapshotMetadata metadata);
    // A first result, every document added in order: its changes are listed the first time they
    // are asked for (on the thread that asks), not for every first result whether read or not.
    static QuerySnapshot allAdded(std::shared_ptr<const ResultDocs> docs, SnapshotMetadata metadata);
    static QuerySnapshot allAdded(std::shared_ptr<const std::vector<DocumentSnapshot>> docs, SnapshotMetadata metadata);

    const std::vector<DocumentSnapshot> &docs() const;
    // Each document in order. A listener's result is walked where it stands, without the one
    // list docs() makes of it and keeps for as long as the snapshot.
    void forEachDoc(const std::function<void(const DocumentSnapshot &)> &visit) const;
    const std::vector<DocumentChange> &docChanges() const;
    const SnapshotMetadata &metadata() const { return m_metadata; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }

private:
    struct Docs;
    std::shared_ptr<const Docs> m_docs;
    std::shared_ptr<const std::vector<DocumentChange>> m_changes;
    SnapshotMetadata m_metadata;
};

using DocumentListener = std::function<void(const DocumentSnapshot &)>;
using QueryListener = std::function<void(const QuerySnapshot &)>;
using ErrorListener = std::function<void(const DocDbError &)>;
// Sees one stored document on the database's own thread (see Query::forEach).
using DocumentVisitor = std::function<void(const QString &id, const Map &data)>;

enum class FilterOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, ArrayContains };

struct Filter {
    QString field;
    FilterOp op = FilterOp::Equal;
    Value value;
};

struct OrderBy {
    QString field;
    bool descending = false;
};

struct Cursor {
    enum class Kind { StartAt, StartAfter, EndAt, EndBefore };
    Kind kind = Kind::StartAt;
    // Values for the orderBy fields in order; a document cursor fills them (and the id) from
    // the snapshot.
    Array values;
    std::optional<QString> documentPath;
};

// An immutable query description; every refinement answers a new query.
class Query {
public:
    Query() = default;
    Query(DocumentDatabase *db, QString collectionPath);

    Query where(const QString &field, FilterOp op, Value value) const;
    Query orderBy(const QString &field, bool descending = false) const;
    Query limit(int count) const;
    Query startAt(Array values) const;
    Query startAfter(Array values) const;
    Query endAt(Array values) const;
    Query endBefore(Array values) const;
    Query startAtDocument(const DocumentSnapshot &doc) const;
    Query startAfterDocument(const DocumentSnapshot &doc) const;
    Query endAtDocument(const DocumentSnapshot &doc) const;
    Query endBeforeDocument(const DocumentSnapshot &doc) const;
    // The same query answered from `source` (see Source): get(), count(), aggregate(), forEach()
    // and listen() of it and of every refinement of it ask there.
    Query from(Source source) const;

    QCoro::Task<QuerySnapshot> get() const;
    QCoro::Task<std::int64_t> count() const;
    // Shows every matching document, in the query's order, to `visit` on the database's own
    // thread, each let go right after: for reading a big range only to add it up, without a
    // snapshot of it built, handed over and freed. `visit` must touch only what it owns; the
    // task completes after the last visit (or with the error `visit` threw). With `skip`, a
    // document may come without that list (see SkippableList) unless the query filters or
    // orders on it.
    QCoro::Task<> forEach(DocumentVisitor visit, std::optional<SkippableList> skip = std::nullopt) const;
    // Count, sum and average over the matching documents (see aggregate_query.h).
    AggregateQuery aggregate(std::vector<AggregateField> fields) const;
    ListenerRegistration listen(QueryListener onSnapshot, ErrorListener onError = {}, ListenOptions options = {}) const;

    const QString &collectionPath() const { return m_collectionPath; }
    const std::vector<Filter> &filters() const { return m_filters; }
    const std::vector<OrderBy> &orders() const { return m_orders; }
    std::optional<int> limitCount() const { return m_limit; }
    const std::vector<Cursor> &cursors() const { return m_cursors; }
    DocumentDatabase *database() const { return m_db; }
    Source source() const { return m_source; }

protected:
    DocumentDatabase *m_db = nullptr;
    QString m_collectionPath;
    Source m_source = Source::Local;
    std::vector<Filter> m_filters;
    std::vector<OrderBy> m_orders;
    std::optional<int> m_limit;
    std::vector<Cursor> m_cursors;

private:
    Query withCursor(Cursor::Kind kind, Array values, std::optional<QString> documentPath = {}) const;
    Query withDocumentCursor(Cursor::Kind kind, const DocumentSnapshot &doc) const;
};

class CollectionRef : public Query {
public:
    CollectionRef() = default;
    CollectionRef(DocumentDatabase *db, QString path);

    QString id() const;
    const QString &path() const { return m_collectionPath; }
    // The document with `id`; with no id (a null text), a new auto id (20 letters and digits).
    // An empty id is refused when the reference is used.
    DocumentRef doc(const QString &id = {}) const;
    // Writes `data` under a new auto id and answers its reference.
    QCoro::Task<DocumentRef> add(Map data) const;
};


// Up to 500 writes applied together or not at all; a batch is committed once.
class WriteBatch {
public:
    explicit WriteBatch(DocumentDatabase *db);
    WriteBatch &set(const DocumentRef &ref, Map data, SetOptions options = {});
    // `fields` keys are dotted field paths; fails at commit when the document is missing.
    WriteBatch &update(const DocumentRef &ref, Map fields);
    WriteBatch &remove(const DocumentRef &ref);
    std::size_t size() const { return m_writes.size(); }
    QCoro::Task<> commit();
    // With Source::Server, committed at the upstream that holds the documents in one atomic
    // commit, or not at all (see Source).
    QCoro::Task<> commit(Source source);

    struct Write {
        enum class Kind { Set, Update, Delete };
        Kind kind = Kind::Set;
        QString path;
        Map data;
        bool merge = false;
    };
    const std::vector<Write> &writes() const { return m_writes; }

private:
    void add(const DocumentRef &ref, Write write);

    DocumentDatabase *m_db;
    std::vector<Write> m_writes;
    QString m_error; // the first invalid reference; commit fails with it
    bool m_committed = false;
};

// Reads come before writes; transactions run one at a time on this device and their writes commit
// atomically. When a document read by the transaction changes before it commits (another write
// of this device), the body runs again, at most five times, then fails with aborted.
class Transaction {
public:
    explicit Transaction(DocumentDatabase *db);
    QCoro::Task<DocumentSnapshot> get(const DocumentRef &ref);
    Transaction &set(const DocumentRef &ref, Map data, SetOptions options = {});
    Transaction &update(const DocumentRef &ref, Map fields);
    Transaction &remove(const DocumentRef &ref);
    WriteBatch &batch() { return m_batch; }
    // The documents read, with the database's change count for each at the time.
    const std::vector<std::pair<QString, std::uint64_t>> &reads() const { return m_reads; }
    // Run on an upstream that holds the documents (the database does this): reads come from
    // there, and upstreamReads() holds what they found (none: absent).
    void readFrom(std::shared_ptr<RemoteTransaction> remote) { m_remote = std::move(remote); }
    const std::vector<std::pair<QString, std::optional<Map>>> &upstreamReads() const { return m_remoteReads; }

private:
    DocumentDatabase *m_db;
    WriteBatch m_batch;
    std::vector<std::pair<QString, std::uint64_t>> m_reads;
    std::shared_ptr<RemoteTransaction> m_remote;
    std::vector<std::pair<QString, std::optional<Map>>> m_remoteReads;
};

// Who is asking, for the access rules. Administrator rights come from the verified account.
struct AuthContext {
    QString uid;   // empty: signed out
    QString email;
    bool isAdmin = false;
    // A secret of this device for documents it creates for itself while nobody need be signed
    // in (the desktop sign-in sessions): such a document keeps only deviceKeyDigest() of it, and
    // the rules open it to the holder alone. Held in memory only; sign-ins keep it.
    QString deviceKey{};
    // The account's address is verified (an operator's must be).
    bool emailVerified = false;
};

// The digest of a device key that documents store (hex BLAKE2b-256); empty for an empty key.
QString deviceKeyDigest(const QString &deviceKey);

// A document id that only the holder of `deviceKey` can name (hex BLAKE2b-256 of `name` keyed by
// the key's digest); empty for an empty key. A document of one device stored under it is, to any
// other device asking for the same `name`, simply not there.
QString deviceBoundId(const QString &deviceKey, const QString &name);

// One database per data folder, used from the thread that owns it (the window's). The SQLite
// work (commits with their flush to disk, queries, acknowledgements) runs on a thread of the
// database's own; tasks complete and listeners hear back on the owner's thread.
class DocumentDatabase : public QObject {
    Q_OBJECT
public:
    // Opens or creates the database file; throws DocDbError (naming the file) when it is
    // unreadable — the file is never deleted or overwritten. The whole file is checked beside the
    // open: reads go ahead, the first write waits for the verdict, and damage found is told
    // through damaged() before anything is written.
    DocumentDatabase(const QString &filePath, std::shared_ptr<Upstream> upstream, QObject *parent = nullptr);
    // Shuts down first.
    ~DocumentDatabase() override;
    // Closes the database ahead of its destruction, while those who await it are all still
    // there: every job already posted runs to its end (a write reaches the file), every wait
    // still open ends (with its answer, or failing with DatabaseClosedError), and every later
    // operation fails with DatabaseClosedError. The scope that owns the database calls it first
    // when it ends.
    void shutDown();

    CollectionRef collection(const QString &path);
    DocumentRef doc(const QString &path);
    WriteBatch batch() { return WriteBatch(this); }

    QCoro::Task<DocumentSnapshot> getDocument(const DocumentRef &ref);
    QCoro::Task<DocumentSnapshot> getDocument(const DocumentRef &ref, Source source);
    QCoro::Task<> set(const DocumentRef &ref, Map data, SetOptions options = {});
    QCoro::Task<> update(const DocumentRef &ref, Map fields);
    QCoro::Task<> remove(const DocumentRef &ref);
    ListenerRegistration listenDocument(const DocumentRef &ref, DocumentListener onSnapshot, ErrorListener onError = {},
                                        ListenOptions options = {});

    // Runs `body` (reads, then writes through the transaction) and commits its writes. The body
    // may run more than once (see Transaction); it must write only through the transaction.
    QCoro::Task<> runTransaction(std::function<QCoro::Task<>(Transaction &)> body);
    // The same, but where an upstream holds the documents it commits there or not at all: it
    // fails with DocDbError (unavailable) while that upstream cannot be reached, instead of
    // committing here for later delivery (a claim on something shared with other clients, which
    // only the upstream can grant). Its calls there wait as long as any call to the upstream (a
    // slow link's answers included), where runTransaction's wait briefly before the transaction
    // runs here. Without such an upstream it runs as runTransaction() does.
    QCoro::Task<> runUpstreamTransaction(std::function<QCoro::Task<>(Transaction &)> body);
    // A transaction whose body has nothing to wait for between its reads and its writes, run
    // whole in one job on the database's thread: the body's reads, its writes and their durable
    // commit, with nothing written in between, then one answer. A transaction through
    // runTransaction() hands over between the threads for each read and again for the commit.
    // `body` runs on the database's thread: it may use only what it holds by value and the
    // transaction, and throws to write nothing (its error is the task's). Tests' read observer
    // hears its reads after the commit. Only without an upstream that holds documents of its own
    // (sharedUpstream()), where a transaction must run there: it fails with FailedPrecondition.
    QCoro::Task<> runTransactionInOneJob(std::function<void(JobTransaction &)> body);
    // Whether an upstream holds documents of its own, written by other clients too (the hosted
    // database); without one this local copy is all there is.
    bool sharedUpstream() const;

    // Holding and releasing upstream delivery; waitForPendingWrites completes when every write
    // made so far is acknowledged.
    // Per collection name (the last segment of a collection's path), how many documents under
    // `documentPath` this copy holds and how many carry writes not yet delivered upstream (a
    // queued removal included), whichever lists are open.
    QCoro::Task<std::vector<HeldDocuments>> heldUnder(QString documentPath);
    QCoro::Task<> disableNetwork();
    QCoro::Task<> enableNetwork();
    QCoro::Task<> waitForPendingWrites();
    bool isNetworkEnabled() const;
    std::int64_t pendingWriteCount() const;
    // Completes once every operation started before it has finished and the listeners have
    // heard what it changed (tests and benchmarks wait for the database with it).
    QCoro::Task<> whenIdle();
    // Tests only: called with the path of every document read (a transaction's reads and each
    // document of a query's answer included) once it is read and before the reader resumes, so a
    // test can start a write in between, or fail the read by throwing.
    void setReadObserverForTesting(std::function<void(const QString &path)> observer);
    // Tests only: called on the database's thread each time a long read pauses to let the reads
    // queued behind it run, before they run (it may block to hold the read there).
    void setPauseObserverForTesting(std::function<void()> observer);
    // Tests only: run on the thread of the file's check, before it reads the file, by every
    // database opened from now on (it may block to hold the verdict back); none to stop.
    static void setFileCheckObserverForTesting(std::function<void()> observer);

    // Declares a composite index for every collection named `collectionId` (the last segment of
    // its path): equality on all but the last of `fields`, ordered by the last one, is then
    // answered from the index in time proportional to the result. Declared where the collection
    // is defined, before its queries run; documents already stored are indexed at once, the first
    // time only. Throws DocDbError (invalid argument) for fewer than two fields or a bad name.
    void declareIndex(const QString &collectionId, const QStringList &fields);
    // Leaves `field` (and every field under it) out of the single-field index of every
    // collection named `collectionId`: a large value that is read with its document and never
    // searched (the lines of a bill) then costs no index rows on each write. A query that
    // filters or orders on it there fails (failed precondition). Declared where the collection
    // is defined, before it is written; rows stored before are dropped at once.
    void exemptFromIndex(const QString &collectionId, const QString &field);

    // Keeps the collections named `collectionId` in the signed-in user's tree ("users/<uid>/...")
    // in step with an upstream that holds the documents (the hosted database): what another
    // client writes there arrives here. Declared where the collection is defined, like its
    // indexes; the user's profile, and the collections already held here, are followed anyway.
    void followCollectionGroup(const QString &collectionId);
    // The same for a top-level collection outside the user's tree whose documents name their
    // owner's uid in `ownerField` (a shop's support tickets): the signed-in user's own documents
    // of it are followed, and the collections named `subcollections` under each of them (a
    // ticket's messages). The upstream's access rules must let the user list both.
    void followOwnedCollection(const QString &collectionPath, const QString &ownerField, const QStringList &subcollections = {});
    // Whether everything followed of the signed-in user's tree (the profile and the groups above)
    // has been brought up to date by the upstream since following last started (at sign-in, or
    // with the network back). Only an upstream that holds documents of its own (the hosted
    // database) brings anything; another client's writes are sure to arrive here once it is.
    bool followedGroupsCurrent() const;
    // Completes once the local copy holds the signed-in user's profile document as the upstream
    // has it: at once where no upstream holds documents, or where this copy was brought up to
    // date from it before (it then stands while the upstream cannot be reached); otherwise when
    // following brings it. Waits as long as that takes: the caller bounds it. Throws
    // DatabaseClosedError when the database closes (or the program ends) first.
    QCoro::Task<> whenProfileFollowed();
    // False once the upstream could not be reached with queued writes, until it answers again
    // (a write delivered, or what another client wrote arriving).
    bool upstreamReachable() const;
    // How many times the upstream has sent something of what is followed so far (a piece of a
    // listing on its way counts): a wait for what following brings can tell a slow link, whose
    // pieces keep coming, from one that brings nothing.
    std::uint64_t upstreamHeard() const;
    // What waits to be tried again (queued writes, following) is tried now: the network is back.
    void retryUpstreamNow();

    // Identity used by the access rules from now on (the identity client sets it on sign-in
    // and sign-out).
    void setAuthContext(AuthContext auth);
    // Where an upstream that needs them gets the signed-in user's ID tokens (the identity client
    // sets it; an empty one clears it). Called on this thread, which the source runs on.
    void setIdTokenSource(std::function<QCoro::Task<QString>(bool forceRefresh)> source);
    const AuthContext &authContext() const;

    QString filePath() const;
    // Why the file cannot be used, once it was found damaged while in use (see damaged());
    // empty while it is fine.
    QString damage() const;
    // The damage report of single documents: each one found since the file was opened whose
    // stored data cannot be decoded (its path, and what was wrong), in path order. Queries pass
    // over them; reading one alone fails naming it; a replacing set or a delete clears it.
    std::vector<std::pair<QString, QString>> unreadableDocuments() const;

    // The live listeners registered and not removed yet (documents, queries and aggregations):
    // what a screen that has gone must have let go of. Called on this thread.
    std::size_t activeListenerCount() const;

    // Implementation access for the query and batch classes.
    struct Engine;
    Engine &engine();

Q_SIGNALS:
    // A write of this device was acknowledged; pendingWriteCount() has changed.
    void pendingWritesChanged();
    // followedGroupsCurrent(), upstreamReachable() or whether the profile is followed may have
    // changed.
    void upstreamStateChanged();
    // SQLite found the file damaged (by the check at open or while in use): from now on every
    // operation fails with `message` (failed precondition) and the file is left as it is, as when
    // it cannot be opened.
    void damaged(const QString &message);

private:
    std::unique_ptr<Engine> m_engine;
};

// A transaction run whole on the database's thread (DocumentDatabase::runTransactionInOneJob):
// its reads answer at once, and nothing else is written between them and its commit.
class JobTransaction {
public:
    using Reader = std::function<DocumentSnapshot(const DocumentRef &ref)>;
    JobTransaction(DocumentDatabase *db, Reader read);
    // Throws DocDbError as a read does (an invalid reference, a refused read).
    DocumentSnapshot get(const DocumentRef &ref);
    JobTransaction &set(const DocumentRef &ref, Map data, SetOptions options = {});
    JobTransaction &update(const DocumentRef &ref, Map fields);
    JobTransaction &remove(const DocumentRef &ref);
    const WriteBatch &batch() const { return m_batch; }
    const std::vector<QString> &readPaths() const { return m_readPaths; }

private:
    Reader m_read;
    WriteBatch m_batch;
    std::vector<QString> m_readPaths;
};


} // namespace tolvex::docdb
