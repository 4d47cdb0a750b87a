// The engine's store side on the worker thread: local reads and queries, and the commit that
// applies a batch to the local view and queues it, in one durable transaction.

#include "platform/docdb/engine_internal.h"

#include "platform/clock/clock.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/outbound_record.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/query_runner.h"
#include "platform/log/debug_log.h"

#include <algorithm>

namespace tolvex::docdb {

using namespace engine_detail;

namespace {

// A batch this large widens SQLite's page cache until no such batch has come for a while.
constexpr std::size_t kWideCacheWrites = 100;

} // namespace

void DocumentDatabase::Engine::publish()
{
    if (m_inJob || (m_outbox.deliveries.empty() && !m_outbox.queue && !m_outbox.damage))
        return;
    m_worker->reply([this, outbox = std::exchange(m_outbox, {})]() mutable { receive(std::move(outbox)); });
}

void DocumentDatabase::Engine::checkpointIfDue()
{
    if (m_inJob || m_lettingReadsIn || !m_store.checkpointDue() || m_store.isDamaged())
        return;
    if (m_checkpointObserver)
        m_checkpointObserver();
    try {
        m_store.checkpoint();
    } catch (const std::exception &error) {
        debugLog::failure(kEngineComponent, QStringLiteral("Could not copy the log into the database file: %1").arg(QString::fromUtf8(error.what())));
    }
}

void DocumentDatabase::Engine::widenCacheForBulkWrites()
{
    m_store.setWideCache(true);
    if (!m_bulkMemoryHold)
        m_bulkMemoryHold = std::make_unique<os::FreedMemoryHold>();
    const std::uint64_t generation = ++m_bulkWrites;
    QTimer::singleShot(m_wideCacheQuietMillis.load(), m_worker->context(), [this, generation] {
        if (generation != m_bulkWrites)
            return;
        m_bulkMemoryHold.reset();
        if (m_store.isDamaged())
            return;
        try {
            m_store.setWideCache(false);
        } catch (const std::exception &error) {
            debugLog::failure(kEngineComponent, QStringLiteral("Could not narrow the page cache: %1").arg(QString::fromUtf8(error.what())));
        }
        // The log a bulk import left is copied now, not at the next write.
        checkpointIfDue();
    });
}

void DocumentDatabase::Engine::noteQueueChanged()
{
    m_outbox.queue = QueueState{static_cast<std::int64_t>(m_outbound.size()),
                                m_outbound.empty() ? std::numeric_limits<std::int64_t>::max() : m_outbound.front().seq};
    m_outbox.deliveries.push_back([this] { Q_EMIT m_owner->pendingWritesChanged(); });
}

std::optional<Map> DocumentDatabase::Engine::readLocal(const QString &path)
{
    const std::optional<QByteArray> bytes = m_store.document(paths::parentOf(path), paths::lastSegment(path));
    if (!bytes)
        return std::nullopt;
    try {
        return codec::decodeMap(*bytes);
    } catch (const DamagedDocumentError &error) {
        m_store.noteUnreadable(path, error.reason());
        throw DamagedDocumentError(path + QStringLiteral(" cannot be read (") + error.reason()
                                   + QStringLiteral("); it can be replaced or deleted"));
    }
}

std::optional<Map> DocumentDatabase::Engine::readLocalForWrite(const QString &path, bool &unreadable)
{
    unreadable = false;
    try {
        return readLocal(path);
    } catch (const DamagedDocumentError &) {
        unreadable = true;
        return std::nullopt;
    }
}

std::function<std::optional<Map>(const QString &)> DocumentDatabase::Engine::plainLookup()
{
    return [this](const QString &path) -> std::optional<Map> { return readLocal(path); };
}

void DocumentDatabase::Engine::checkReadDocument(const QString &path, const std::optional<Map> &data, const AccessCheck &check)
{
    AccessRequest request;
    request.op = AccessOp::Get;
    request.path = path;
    request.existing = data ? &*data : nullptr;
    request.lookup = plainLookup();
    applyCheck(check, request);
}

void DocumentDatabase::Engine::checkList(const Query &query, const AccessCheck &check)
{
    AccessRequest request;
    request.op = AccessOp::List;
    request.path = query.collectionPath();
    request.query = &query;
    request.lookup = plainLookup();
    applyCheck(check, request);
}

void DocumentDatabase::Engine::applyCheck(const AccessCheck &check, const AccessRequest &request)
{
    if (!check)
        throw DocDbError(Code::PermissionDenied, QStringLiteral("No access decision for %1").arg(request.path));
    check(request);
}

DocumentSnapshot DocumentDatabase::Engine::readDocument(const DocumentRef &ref, const AccessCheck &check)
{
    ref.check();
    std::optional<Map> data = readLocal(ref.path());
    checkReadDocument(ref.path(), data, check);
    return DocumentSnapshot(ref, std::move(data), metadataFor(isPending(ref.path())));
}

std::vector<DocumentSnapshot> DocumentDatabase::Engine::queryDocs(const QueryPlan &plan, bool mayLetReadsIn)
{
    std::vector<DocumentSnapshot> docs;
    QueryRunner runner(m_store, plan);
    if (mayLetReadsIn)
        runner.setPause([this] { letReadsIn(); });
    std::vector<FoundDocument> found = runner.run();
    docs.reserve(found.size());
    for (FoundDocument &one : found) {
        // Sized exactly: a listener keeps every path of its result for as long as it listens.
        QString path;
        path.reserve(plan.collection().size() + 1 + one.id.size());
        path.append(plan.collection()).append(QLatin1Char('/')).append(one.id);
        const bool pending = isPending(path);
        docs.emplace_back(DocumentRef(m_owner, std::move(path)), std::move(one.data), metadataFor(pending));
    }
    return docs;
}

void DocumentDatabase::Engine::letReadsIn()
{
    if (m_lettingReadsIn || m_store.inTransaction())
        return;
    runInPause([this] {
        if (m_pauseObserver)
            m_pauseObserver();
        m_worker->runReadsAhead();
    });
}

void DocumentDatabase::Engine::letBlindReadsIn(const std::vector<QString> &written)
{
    if (m_lettingReadsIn || m_store.inTransaction() || m_store.integrityKnown())
        return;
    runInPause([this, &written] { m_worker->runReadsBlindTo(written, [this] { return m_store.integrityKnown(); }); });
}

void DocumentDatabase::Engine::runInPause(const std::function<void()> &reads)
{
    // The paused job's answer and deliveries stay its own; each read answers for itself.
    struct Paused {
        Engine &engine;
        bool inJob = std::exchange(engine.m_inJob, false);
        Outbox outbox = std::exchange(engine.m_outbox, {});
        ~Paused()
        {
            engine.m_inJob = inJob;
            engine.m_outbox = std::move(outbox);
            engine.m_lettingReadsIn = false;
        }
    } paused{*this};
    m_lettingReadsIn = true;
    reads();
}

QuerySnapshot DocumentDatabase::Engine::runQuery(const Query &query, const AccessCheck &check)
{
    const QueryPlan plan(query);
    checkList(query, check);
    std::vector<DocumentSnapshot> docs = queryDocs(plan, true);
    const bool anyPending = std::any_of(docs.begin(), docs.end(), [](const DocumentSnapshot &doc) { return doc.metadata().hasPendingWrites; });
    return QuerySnapshot::allAdded(freedOnWorker(std::move(docs), m_worker), metadataFor(anyPending));
}

void DocumentDatabase::Engine::visitQuery(const Query &query, const DocumentVisitor &visitor, const SkippableList *skip,
                                          const AccessCheck &check)
{
    const QueryPlan plan(query);
    checkList(query, check);
    QueryRunner(m_store, plan).forEach(visitor, skip);
}

std::int64_t DocumentDatabase::Engine::countQuery(const Query &query, const AccessCheck &check)
{
    const QueryPlan plan(query);
    checkList(query, check);
    return QueryRunner(m_store, plan).count();
}

AggregateQuerySnapshot DocumentDatabase::Engine::runAggregate(const Query &query, const std::vector<AggregateField> &fields,
                                                             const AccessCheck &check)
{
    const QueryPlan plan(query);
    checkList(query, check);
    return QueryRunner(m_store, plan).aggregate(fields);
}

bool DocumentDatabase::Engine::commit(std::vector<WriteBatch::Write> writes, const AccessCheck &check,
                                      const AuthContext &auth, const std::vector<std::pair<QString, std::uint64_t>> *expected)
{
    if (writes.size() > kMaxBatchWrites)
        throw DocDbError(Code::InvalidArgument,
                         QStringLiteral("A batch holds at most %1 writes (this one has %2)").arg(kMaxBatchWrites).arg(writes.size()));
    for (const WriteBatch::Write &write : writes)
        mutation::validate(write);
    if (expected) {
        for (const auto &[path, seen] : *expected) {
            if (version(path) != seen)
                return false;
        }
    }
    if (writes.empty())
        return true;

    const Timestamp now = Clock::now();
    // Each document the batch touches, in the order first touched, with its state before the
    // batch, after it, and encoded; found by path once per write.
    struct Touched {
        QString path;
        std::optional<Map> before;
        std::optional<Map> after;
        std::optional<QByteArray> encoded;
        std::size_t firstWrite = 0; // its place in `writes`
        int writes = 0;
        bool unreadable = false; // its stored form does not decode: replaced or deleted blind
    };
    std::vector<Touched> docs;
    docs.reserve(writes.size());
    std::unordered_map<QString, std::size_t> placeOf;
    placeOf.reserve(writes.size());
    auto lookup = [&](const QString &path) -> std::optional<Map> {
        auto it = placeOf.find(path);
        return it != placeOf.end() ? docs[it->second].after : readLocal(path);
    };
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const WriteBatch::Write &write = writes[w];
        const auto [place, first] = placeOf.try_emplace(write.path, docs.size());
        if (first) {
            bool unreadable = false;
            std::optional<Map> current = readLocalForWrite(write.path, unreadable);
            docs.push_back({write.path, current, std::move(current), {}, w, 0, unreadable});
        }
        Touched &doc = docs[place->second];
        // What an update or a merge would build on is not known.
        if (doc.unreadable && doc.writes == 0 && write.kind != WriteBatch::Write::Kind::Delete
            && !(write.kind == WriteBatch::Write::Kind::Set && !write.merge))
            throw DamagedDocumentError(write.path + QStringLiteral(" cannot be read; it can only be replaced or deleted"));
        ++doc.writes;
        const std::optional<Map> &previous = doc.after;
        std::optional<Map> next = mutation::apply(previous, write, now);
        AccessRequest request;
        request.op = !next ? AccessOp::Delete : (previous ? AccessOp::Update : AccessOp::Create);
        request.path = write.path;
        request.existing = previous ? &*previous : nullptr;
        request.incoming = next ? &*next : nullptr;
        request.time = now;
        request.lookup = lookup;
        applyCheck(check, request);
        doc.after = std::move(next);
    }

    std::vector<QString> touched;
    touched.reserve(docs.size());
    for (Touched &doc : docs) {
        doc.encoded = encodeOptional(doc.after);
        if (doc.encoded && doc.encoded->size() > mutation::kMaxDocumentBytes)
            throw DocumentTooLargeError(doc.path);
        touched.push_back(doc.path);
    }

    // A document set plainly by its one write is encoded once, for itself and for the queue.
    std::vector<const QByteArray *> encodedWrites(writes.size(), nullptr);
    for (const Touched &doc : docs) {
        if (doc.writes == 1 && doc.encoded && mutation::isPlainSet(writes[doc.firstWrite]))
            encodedWrites[doc.firstWrite] = &*doc.encoded;
    }

    OutboundBatch batch;
    batch.clientId = m_store.clientId();
    batch.auth = auth;
    batch.localTime = now;
    batch.writes = std::move(writes); // read through `batch.writes` from here on
    if (expected) {
        // Unchanged since the transaction read them (checked above): what it read is what is here.
        for (const auto &entry : *expected)
            batch.reads.emplace_back(entry.first, readLocal(entry.first));
    }

    std::int64_t seq = 0;
    // Nothing is written before the file's check has its verdict; the reads queued behind this
    // write that cannot see it need not wait for that.
    letBlindReadsIn(touched);
    if (touched.size() >= kWideCacheWrites)
        widenCacheForBulkWrites();
    // A document that did not exist before its first queued batch needs no acknowledged copy of
    // its own: the batch's record says it created it.
    std::vector<std::size_t> created;
    std::vector<QString> createdPaths;
    m_store.begin();
    try {
        for (const Touched &doc : docs) {
            if (!isPending(doc.path) && !doc.before) {
                created.push_back(doc.firstWrite);
                createdPaths.push_back(doc.path);
            } else if (!isPending(doc.path)) {
                m_store.putBase(doc.path, encodeOptional(doc.before));
            }
            const QString collection = paths::parentOf(doc.path);
            const QString id = paths::lastSegment(doc.path);
            const Map *previous = doc.before ? &*doc.before : nullptr;
            if (doc.unreadable)
                m_store.dropIndexRows(collection, id);
            if (doc.encoded)
                m_store.putDocument(collection, id, *doc.encoded, previous, *doc.after);
            else
                m_store.removeDocument(collection, id, previous);
        }
        seq = m_store.appendOutbound(outboundRecord::encode(batch, created, encodedWrites));
        m_store.commitSyncingLater();
    } catch (...) {
        m_store.rollback();
        throw;
    }
    for (const QString &path : createdPaths)
        m_createdByQueue.emplace(path, false);
    for (const Touched &doc : docs) {
        if (doc.unreadable)
            m_store.forgetUnreadable(doc.path);
    }
    batch.id = seq;
    countPending(batch, 1);
    m_outbound.push_back({seq, std::move(batch)});
    for (Touched &doc : docs) {
        countWrite(doc.path);
        markChanged(doc.path, sharedOptional(std::move(doc.before)), sharedOptional(std::move(doc.after)));
    }
    noteQueueChanged();
    // The local echo first, worked out while the disk takes the commit: the write's task
    // completes (this job ends) only once the commit is durable, and the window hears of it no
    // earlier. The delivery runs on the worker's next turn, after the write's task has its
    // answer: a sale is not kept waiting for the upstream (the embedded one answers at once, but
    // its acknowledgement is a second transaction on this file).
    try {
        flushListeners();
    } catch (...) {
        try {
            m_store.awaitCommitSync();
        } catch (const std::exception &) {
            // The error already on its way is the one reported.
        }
        throw;
    }
    m_store.awaitCommitSync();
    scheduleDelivery(0);
    return true;
}

void DocumentDatabase::Engine::countPending(const OutboundBatch &batch, int delta)
{
    // One look-up per write: a document written twice by the batch carries this counting's mark
    // after the first.
    const std::uint64_t counting = ++m_pendingCountings;
    for (const WriteBatch::Write &write : batch.writes) {
        if (delta > 0) {
            PendingCount &count = m_pendingBatches[write.path];
            if (count.lastCounting != counting) {
                count.lastCounting = counting;
                count.batches += delta;
            }
            continue;
        }
        const auto count = m_pendingBatches.find(write.path);
        if (count == m_pendingBatches.end() || count->second.lastCounting == counting)
            continue;
        count->second.lastCounting = counting;
        count->second.batches += delta;
        if (count->second.batches <= 0)
            m_pendingBatches.erase(count);
    }
}

std::uint64_t DocumentDatabase::Engine::version(const QString &path) const
{
    auto it = m_versions.find(path);
    return it == m_versions.end() ? 0 : it->second;
}

std::uint64_t DocumentDatabase::Engine::watchVersion(const QString &path) { return m_versions.try_emplace(path, 0).first->second; }

void DocumentDatabase::Engine::countWrite(const QString &path)
{
    if (m_versions.empty())
        return;
    if (auto it = m_versions.find(path); it != m_versions.end())
        it->second = ++m_commitCount;
}

} // namespace tolvex::docdb
