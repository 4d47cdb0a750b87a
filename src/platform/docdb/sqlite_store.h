#pragma once

// The SQLite file behind the document database: documents (the local view) with an index table
// of their field values, the acknowledged copies of documents that have pending writes, and the
// outbound queue. WAL mode with synchronous=FULL: a durable commit survives a crash or power loss.

#include "platform/docdb/value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvex::docdb {

class SqliteStore {
public:
    // 1: documents, base copies, outbound queue. 2: collection ids and the field index.
    // 3: the file's own id, which names its queued batches for the upstream, and composite
    // indexes. 4: long values in the field index by the first bytes of their keys. 5: the
    // acknowledged copies in a table without row ids. 6: what an upstream that holds documents
    // of its own sent back (their versions, where to resume following a tree).
    static constexpr int kSchemaVersion = 6;

    // Opens or creates the file; throws DocDbError naming the file when it is unreadable, made
    // by a newer version, in use by another program, or cannot be written. Never deletes or
    // overwrites a file it cannot read. The quick check of the whole file runs beside the
    // connection (startIntegrityCheck); the first write waits for its verdict.
    explicit SqliteStore(QString filePath);
    ~SqliteStore();
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    const QString &filePath() const { return m_filePath; }
    // A random id made with the file: with a batch's sequence number it names the batch for good,
    // also after the file is replaced by a new one whose numbers start again.
    const QString &clientId() const { return m_clientId; }

    // Once SQLite reports the file as damaged, every later call fails with the same error
    // (failed precondition) and nothing more is written to it. `onDamaged` hears of it once.
    bool isDamaged() const { return !m_damage.isEmpty(); }
    // True between begin() and commit() or rollback().
    bool inTransaction() const;
    const QString &damage() const { return m_damage; }
    void setDamageHandler(std::function<void(const QString &message)> onDamaged) { m_onDamaged = std::move(onDamaged); }

    // Starts the quick check of the whole file on a thread of its own, reading the file through
    // a second, read-only connection while this one answers reads; `whenKnown` is called on that
    // thread once the verdict is in. Nothing is written before settleIntegrity() has passed.
    void startIntegrityCheck(std::function<void()> whenKnown);
    // Waits for the verdict (running the check here when none was started) and throws DocDbError
    // (failed precondition, the damage handler told once) when the file is damaged. begin()
    // calls it, so a damaged file is never written to.
    void settleIntegrity();
    // True once settleIntegrity() no longer waits for the check beside the connection.
    bool integrityKnown() const;
    // Tests only: run on the check's thread before it reads the file, by every store whose check
    // starts from now on (it may block to hold the verdict back); none to stop.
    static void setCheckObserverForTesting(std::function<void()> observer);
    // Stops a check still running and waits for its thread (the owner is going away).
    void cancelIntegrityCheck();

    // The settings that make a commit durable, as SQLite reports them now.
    struct Durability {
        QString journalMode; // "wal"
        int synchronous = 0; // 2: FULL
    };
    Durability durability();

    // One write transaction. A transaction begun with durable=false may be lost at power loss
    // (with everything after it), but is never left half-written.
    void begin(bool durable = true);
    void commit();
    // A durable transaction's commit whose wait for the disk runs on another thread: what it
    // wrote is in the file and seen by every read at once, and durable once awaitCommitSync()
    // has returned, which throws when the disk could not take it (the file then refuses
    // everything after: it no longer knows what the disk holds).
    void commitSyncingLater();
    void awaitCommitSync();
    void rollback();
    // The write-ahead log is copied into the file here, once it holds enough pages, and never
    // inside a commit: the worker does it after a job has sent its answer, so no write waits
    // for it. A failure is reported; the log stays and is copied on a later try or at close.
    // While the cache is wide (bulk writes), the log takes four times as many pages before it is
    // copied: the pages that the next batches write again (the scattered leaves of the indexes
    // they insert into) are copied once instead of once per few batches.
    bool checkpointDue() const { return m_walFrames >= (m_wideCache ? kBulkCheckpointFactor : 1) * m_checkpointFrames; }
    void checkpoint();
    // Pages in the log since it was last copied (of this connection's commits).
    int walFrames() const { return m_walFrames; }
    // How many writes of the log reached the system (-1: the log is not open).
    long long logSystemWrites() const;
    // Tests use a small one.
    void setCheckpointFrames(int frames) { m_checkpointFrames = frames; }
    // A batch of hundreds of documents (an import's) dirties more pages than SQLite's usual
    // cache holds: it would write pages to the log before the commit and read them back. The
    // worker widens the cache for such writes and narrows it again once they stop, which gives
    // the pages back (the usual size keeps the program's memory at the point of sale).
    void setWideCache(bool wide);
    // The cache's size as SQLite has it, in KiB.
    std::int64_t cacheKiB();
    // While at least one is alive, reads take the file's pages from a read-only mapping of it
    // instead of a system call and a copy each (SQLite's memory-mapped I/O): for a walk over
    // many documents, whose rows lie all over the file and mostly miss the page cache. Pages of
    // the log are still read from the log, and writes still go through it. The last one to go
    // unmaps the file, so its pages no longer count in the program's memory. A file cut short
    // behind the program's back while mapped would end it: the mapping lasts one long read.
    class MappedReads {
    public:
        explicit MappedReads(SqliteStore &store);
        ~MappedReads();
        MappedReads(const MappedReads &) = delete;
        MappedReads &operator=(const MappedReads &) = delete;

    private:
        SqliteStore &m_store;
    };
    // How many write transactions this connection has begun (each waits for the file's check).
    std::int64_t transactionsBegun() const { return m_transactionsBegun; }

    std::optional<QByteArray> document(const QString &collection, const QString &id);
    // In document id order; `visit` answers false to stop.
    void scan(const QString &collection, const std::function<bool(const QString &id, const QByteArray &data)> &visit);
    // The paths of every document in the collections under `documentPath`, at any depth.
    std::vector<QString> documentPathsUnder(const QString &documentPath);
    // The same counted: each collection under it with how many documents it holds.
    std::vector<std::pair<QString, std::int64_t>> documentCountsUnder(const QString &documentPath);
    // Stores the document and moves its index rows from `before` (none: new) to `after`.
    void putDocument(const QString &collection, const QString &id, const QByteArray &data, const Map *before, const Map &after);
    void removeDocument(const QString &collection, const QString &id, const Map *before);

    // Documents whose stored bytes were found not to decode, by path, with what was wrong: reads
    // pass over them and note them here; a write that replaces or deletes one clears its entry.
    // The list may be read from any thread.
    void noteUnreadable(const QString &path, const QString &reason);
    void forgetUnreadable(const QString &path);
    std::vector<std::pair<QString, QString>> unreadableDocuments() const;
    // Drops every index row of one document whose stored form cannot be read (its old values are
    // unknown), before it is replaced or deleted.
    void dropIndexRows(const QString &collection, const QString &id);

    // A walk over the index rows of one field, in key order (then document id), optionally
    // limited to a key range or to a set of keys, and to documents that also hold each of
    // `required` (field, key).
    struct IndexScan {
        QString field;
        std::optional<QByteArray> lower;
        bool lowerInclusive = true;
        std::optional<QByteArray> upper;
        bool upperInclusive = true;
        std::vector<QByteArray> anyOf;
        std::vector<QByteArray> excluded; // rows with these keys are left out (`!=`)
        bool descending = false;
        std::vector<std::pair<QString, QByteArray>> required;
    };
    void scanIndex(const QString &collection, const IndexScan &scan,
                   const std::function<bool(const QString &doc, const QByteArray &key)> &visit);
    std::int64_t countIndex(const QString &collection, const IndexScan &scan);
    // The same walk showing each row's stored document with its id, read in the same step (a
    // row whose document is gone is passed over). The bytes are valid during the visit only.
    void scanIndexDocuments(const QString &collection, const IndexScan &scan,
                            const std::function<bool(const QString &id, const QByteArray &data)> &visit);
    // Whether some document of the collection holds a value of `field` whose index key is cut
    // (too long to keep whole): rows of equal keys may then hold different values.
    bool hasOverflow(const QString &collection, const QString &field);

    // A composite index: for every document of a collection named `collectionId` (the last
    // segment of its path) that holds all of `fields` (canonical dotted paths), one row keyed by
    // the order keys of those values in turn. Answers an equality on the leading fields ordered
    // by the last one, walking only the rows of the result.
    struct CompositeIndex {
        std::int64_t id = 0;
        QString collectionId;
        QStringList fields;
    };
    // Declares the index (once; the collections already stored are indexed now) and answers it.
    const CompositeIndex &declareComposite(const QString &collectionId, const QStringList &fields);
    std::vector<const CompositeIndex *> composites(const QString &collectionPath) const;
    // The rows of `index` in the collection whose key lies in the range, in key order (then id).
    struct KeyRange {
        QByteArray lower;
        bool lowerInclusive = true;
        QByteArray upper; // exclusive unless upperInclusive
        bool upperInclusive = false;
        bool descending = false;
    };
    void scanComposite(const QString &collection, const CompositeIndex &index, const KeyRange &range,
                       const std::function<bool(const QString &doc)> &visit);
    std::int64_t countComposite(const QString &collection, const CompositeIndex &index, const KeyRange &range);
    // The keys of those rows, in key order (each valid during its call only).
    void scanCompositeKeys(const QString &collection, const CompositeIndex &index, const KeyRange &range,
                           const std::function<void(QByteArrayView key)> &visit);

    // See DocumentDatabase::exemptFromIndex (`field` canonical). The exempt fields of the
    // collection at `collectionPath` (none: null).
    void exemptFromIndex(const QString &collectionId, const QString &field);
    const std::unordered_set<QString> *exemptFields(const QString &collectionPath) const;

    // Acknowledged copy of a document with pending writes (none inside: it did not exist). A
    // document that its first queued batch created has none: that batch's record says so.
    std::vector<QString> basePaths();
    std::optional<std::optional<QByteArray>> base(const QString &path);
    void putBase(const QString &path, const std::optional<QByteArray> &data);
    void removeBase(const QString &path);

    // The upstream's version of a document (its update time, in microseconds) and whether it
    // exists there, as it last sent it back or acknowledged a write to it.
    struct RemoteVersion {
        std::int64_t version = 0;
        bool present = false;
    };
    std::optional<RemoteVersion> remoteVersion(const QString &path);
    void putRemoteVersion(const QString &path, RemoteVersion version);
    // The paths under a document (at any depth) that exist upstream as far as it is known here.
    std::vector<QString> remotePathsUnder(const QString &documentPath);
    // Where to resume following a group of a user's tree (empty: from a complete listing).
    QByteArray resumeToken(const QString &uid, const QString &group);
    void setResumeToken(const QString &uid, const QString &group, const QByteArray &token);
    // The collection groups that hold documents here under `documentPath` (at any depth).
    QStringList collectionGroupsUnder(const QString &documentPath);

    struct OutboundRow {
        std::int64_t seq = 0;
        QByteArray payload;
    };
    std::vector<OutboundRow> outbound();
    std::int64_t appendOutbound(const QByteArray &payload);
    void removeOutbound(std::int64_t seq);

    // For a rebuild from a damaged file: a queued batch keeps its sequence number, and the new
    // file takes the damaged one's id, so that every batch keeps the name the upstream knows.
    void restoreOutbound(std::int64_t seq, const QByteArray &payload);
    // New batches are numbered past `seq` (every number the damaged file gave names a batch
    // upstream for good).
    void continueOutboundAfter(std::int64_t seq);
    void adoptClientId(const QString &clientId);

    // Caps the file at its current size plus `extraPages` pages; writes past it fail as on a
    // full disk (tests use it to check that a failed write leaves nothing behind).
    void capSize(int extraPages);

    class Statement;

private:
    Statement &statement(const char *sql);
    Statement &dynamicStatement(const QByteArray &sql);
    // The cached statement of `key`, or another one when it is in the middle of its rows (a
    // read that pauses between rows lets other reads run on this connection).
    template<typename Cache, typename Key>
    Statement &idleStatement(Cache &cache, const Key &key, const char *sql);
    void exec(const char *sql);
    void createSchema();
    void migrateFrom(int version);
    void createMeta();
    void createRemoteTables();
    void indexLongValues();
    void loadMeta();
    void indexDocument(std::int64_t cid, const QString &collection, const QString &id, const Map *before, const Map *after);
    void indexComposites(std::int64_t cid, const QString &collection, const QString &id, const Map *before, const Map *after);
    void loadComposites();
    // Interned ids of collection paths and field paths; 0 when unknown and not created.
    std::int64_t collectionId(const QString &path, bool create);
    std::int64_t internedId(std::unordered_map<QString, std::int64_t> &cache, const char *findSql, const char *insertSql,
                            const QString &path, bool create);
    std::int64_t fieldId(const QString &path, bool create);
    // With `documents`, each index row is joined to its document as `d`.
    QByteArray scanSql(const IndexScan &scan, const char *select, bool ordered, bool documents = false) const;
    // The bound statement of a walk; none when the walk cannot have rows.
    Statement *prepareScan(const QString &collection, const IndexScan &scan, const char *select, bool ordered,
                           bool documents = false);
    [[noreturn]] void fail(int code, const QString &what) const;
    void ensureUsable() const;
    // The first line of PRAGMA quick_check on this connection; "ok" when the file is whole.
    QString quickCheckHere();
    [[noreturn]] void markDamaged(const QString &detail) const;

    QString m_filePath;
    QString m_clientId;
    sqlite3 *m_db = nullptr;
    bool m_durable = true; // the synchronous level currently set
    // 16 MiB of pages: the log of a few import batches, so pages written again by the next
    // batch are copied once. Copied after the answer, so its size costs no write any time.
    static constexpr int kCheckpointFrames = 4000;
    static constexpr int kBulkCheckpointFactor = 4;
    bool m_wideCache = false;
    int m_mappedReads = 0; // MappedReads alive
    void setMapped(bool mapped);
    int m_checkpointFrames = kCheckpointFrames;
    int m_walFrames = 0;
    static int noteWalCommit(void *store, sqlite3 *db, const char *schema, int frames);
    std::int64_t m_transactionsBegun = 0;
    mutable std::mutex m_unreadableMutex;
    std::map<QString, QString> m_unreadable; // guarded by m_unreadableMutex
    mutable QString m_damage; // why the file is unusable; empty while it is fine
    std::function<void(const QString &)> m_onDamaged;
    struct IntegrityCheck;
    std::unique_ptr<IntegrityCheck> m_check; // null when the file needs no check (a new one)
    std::unordered_map<const char *, std::vector<std::unique_ptr<Statement>>> m_statements;
    std::map<QByteArray, std::vector<std::unique_ptr<Statement>>> m_dynamicStatements;
    std::unordered_map<QString, std::int64_t> m_collectionIds;
    std::unordered_map<QString, std::int64_t> m_fieldIds;
    std::vector<std::unique_ptr<CompositeIndex>> m_composites;
    std::unordered_map<QString, std::unordered_set<QString>> m_exemptions; // by collection id
    friend class Statement;
};

} // namespace tolvex::docdb
