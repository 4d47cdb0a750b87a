#include "platform/docdb/engine.h"

#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/exact_sum.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/query_runner.h"
#include "platform/docdb/value_codec.h"
#include "platform/log/debug_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace tolvex::docdb {

namespace {

using Code = DocDbError::Code;
constexpr std::size_t kMaxBatchWrites = 500;
constexpr int kMaxTransactionAttempts = 5;
// 1: the writes. 2: also a transaction's reads. 3: also the documents it created.
constexpr std::uint8_t kOutboundFormat = 3;
// A delivery run ends after this many batches or this much time, whichever comes first; then the
// run's acknowledgements are recorded and the worker's event loop has its turn.
constexpr std::size_t kMostBatchesPerRun = 200;
constexpr qint64 kRunMillis = 4;
// The window delivers queued snapshots for at most this long per turn of its event loop.
constexpr qint64 kDeliveryMillis = 8;
// A listener applies at most this many changed documents to its last result; more, and the
// query runs again.
constexpr int kMostChangesApplied = 500;
// The longest pause before queued writes are offered again to an upstream that did not answer.
constexpr int kLongestRetryMillis = 5000;
// A batch this large widens SQLite's page cache until no such batch has come for a while.
constexpr std::size_t kWideCacheWrites = 100;
const QString kEngineComponent = QStringLiteral("DocumentDatabase");

// `created`: the places of the writes that create their documents, which had no acknowledged copy
// before (see Engine::m_createdByQueue). `encoded`: for each write, its data as encodeMap encoded
// it already, or null.
QByteArray encodeOutbound(const OutboundBatch &batch, const std::vector<std::size_t> &created,
                          const std::vector<const QByteArray *> &encoded)
{
    // Sized once: a bulk batch's record runs to hundreds of kilobytes, and growing it step by
    // step copies it again each time into fresh pages.
    qsizetype size = 64 + batch.auth.uid.size() + batch.auth.email.size();
    for (std::size_t w = 0; w < batch.writes.size(); ++w)
        size += 16 + 3 * batch.writes[w].path.size() + (encoded[w] ? encoded[w]->size() : 0);
    QByteArray out;
    out.reserve(size);
    codec::appendByte(out, kOutboundFormat);
    codec::appendText(out, batch.auth.uid);
    codec::appendText(out, batch.auth.email);
    codec::appendByte(out, batch.auth.isAdmin ? 1 : 0);
    codec::appendFixed64(out, batch.localTime.micros());
    codec::appendVarint(out, batch.writes.size());
    for (std::size_t w = 0; w < batch.writes.size(); ++w) {
        const WriteBatch::Write &write = batch.writes[w];
        codec::appendByte(out, static_cast<std::uint8_t>(write.kind));
        codec::appendText(out, write.path);
        codec::appendByte(out, write.merge ? 1 : 0);
        if (encoded[w])
            codec::appendEncodedMap(out, *encoded[w]);
        else
            codec::appendMap(out, write.data);
    }
    codec::appendVarint(out, batch.reads.size());
    for (const auto &[path, data] : batch.reads) {
        codec::appendText(out, path);
        codec::appendByte(out, data ? 1 : 0);
        if (data)
            codec::appendMap(out, *data);
    }
    codec::appendVarint(out, created.size());
    for (std::size_t place : created)
        codec::appendVarint(out, place);
    return out;
}

// `created` gets the paths of the documents the batch created (format 3 on).
OutboundBatch decodeOutbound(const QByteArray &bytes, std::vector<QString> &created)
{
    codec::Reader reader(bytes);
    const std::uint8_t format = reader.byte();
    if (format < 1 || format > kOutboundFormat)
        throw DocDbError(Code::Internal, QStringLiteral("Unknown outbound record format"));
    OutboundBatch batch;
    batch.auth.uid = reader.text();
    batch.auth.email = reader.text();
    batch.auth.isAdmin = reader.byte() != 0;
    batch.localTime = Timestamp::fromMicros(reader.fixed64());
    const std::uint64_t count = reader.varint();
    if (count == 0 || count > kMaxBatchWrites)
        throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (%1 writes)").arg(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        WriteBatch::Write write;
        const std::uint8_t kind = reader.byte();
        if (kind > static_cast<std::uint8_t>(WriteBatch::Write::Kind::Delete))
            throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (write kind %1)").arg(kind));
        write.kind = static_cast<WriteBatch::Write::Kind>(kind);
        write.path = reader.text();
        paths::checkDocumentPath(write.path);
        write.merge = reader.byte() != 0;
        write.data = reader.map();
        batch.writes.push_back(std::move(write));
    }
    const std::uint64_t reads = format >= 2 ? reader.varint() : 0;
    if (reads > kMaxBatchWrites)
        throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (%1 reads)").arg(reads));
    for (std::uint64_t i = 0; i < reads; ++i) {
        QString path = reader.text();
        paths::checkDocumentPath(path);
        std::optional<Map> data;
        if (reader.byte() != 0)
            data = reader.map();
        batch.reads.emplace_back(std::move(path), std::move(data));
    }
    const std::uint64_t creates = format >= 3 ? reader.varint() : 0;
    if (creates > count)
        throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (%1 created)").arg(creates));
    for (std::uint64_t i = 0; i < creates; ++i) {
        const std::uint64_t place = reader.varint();
        if (place >= count)
            throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (created write %1)").arg(place));
        created.push_back(batch.writes[place].path);
    }
    if (!reader.atEnd())
        throw DocDbError(Code::Internal, QStringLiteral("Damaged outbound record (trailing bytes)"));
    return batch;
}

std::optional<QByteArray> encodeOptional(const std::optional<Map> &doc)
{
    return doc ? std::optional<QByteArray>(codec::encodeMap(*doc)) : std::nullopt;
}

std::optional<Map> decodeOptional(const std::optional<QByteArray> &bytes)
{
    return bytes ? std::optional<Map>(codec::decodeMap(*bytes)) : std::nullopt;
}

std::shared_ptr<const Map> sharedOptional(std::optional<Map> doc)
{
    return doc ? std::make_shared<const Map>(std::move(*doc)) : nullptr;
}

// What a read of one document, or of the documents of one collection, can see of a write.
StoreWorker::Sight seesDocument(QString path)
{
    return [path = std::move(path)](const QString &written) { return written == path; };
}

StoreWorker::Sight seesCollection(QString collectionPath)
{
    return [collectionPath = std::move(collectionPath)](const QString &written) { return paths::parentOf(written) == collectionPath; };
}

// A result the worker frees when the window lets go of it. The worker allocated it, and handing
// that memory back from the window's thread is slow: the allocator may give a whole emptied heap
// of the worker's back to the system there, which held the event loop for 20 to 40 ms after a page
// of 500 bills, and for a good part of a second after a hundred thousand documents.
template<typename T>
std::shared_ptr<T> freedOnWorker(T value, const std::shared_ptr<StoreWorker> &worker)
{
    return std::shared_ptr<T>(new T(std::move(value)), [weak = std::weak_ptr<StoreWorker>(worker)](T *result) {
        const std::shared_ptr<StoreWorker> alive = weak.lock();
        if (alive && !alive->onWorkerThread() && alive->dispose([result] { delete result; }))
            return;
        delete result;
    });
}

} // namespace

// The store side of a listener: what it listens to and the result it last delivered.
struct DocumentDatabase::Engine::Listener {
    std::uint64_t id = 0;
    // Cleared by the owner's registration when it lets go.
    std::shared_ptr<std::atomic<bool>> active;
    // Set here when the listener ended with an error (the owner still has the error to hear).
    bool failed = false;
    bool delivered = false;
    bool isQuery = false;
    DocumentRef ref;
    Query query;
    std::optional<QueryPlan> plan;
    QString collection;
    ListenOptions options;

    // An aggregation listener (a query listener in every other respect): its figures follow
    // the changed documents of its collection, and are delivered when they differ.
    std::vector<AggregateField> aggregates;
    bool isAggregate = false;
    AggregateQuerySnapshot lastAggregate;
    // The last figures computed in full, and what the documents changed since added to them.
    AggregateQuerySnapshot computedAggregate;
    std::int64_t countChange = 0;
    std::vector<std::pair<QString, ExactSum>> sumChanges;

    std::shared_ptr<const Map> lastData;
    SnapshotMetadata lastMetadata;
    // The last result, shared in chunks with the snapshots delivered.
    ResultDocs docs;
    // Each document of the result by path (the snapshot's own text, no copy), with the data it
    // was placed by.
    std::unordered_map<QString, std::shared_ptr<const Map>> members;
    // Where the last update put the documents it added. The next update (as a rule their
    // acknowledgement) looks there first, and searches only when another document stands there.
    std::unordered_map<QString, std::size_t> placedAt;
    int pendingDocs = 0;
    // A listener that keeps no result (ListenOptions::changesOnly): the documents of the result
    // it last heard of as having pending writes.
    std::unordered_set<QString> pendingMembers;
};

// The window side of a listener: its callbacks, called on the owner's thread only.
struct DocumentDatabase::Engine::ListenerHandle {
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    DocumentListener onDocument;
    QueryListener onQuery;
    AggregateListener onAggregate;
    ErrorListener onError;
};

struct DocumentDatabase::Engine::Registry {
    std::unordered_map<std::uint64_t, std::shared_ptr<ListenerHandle>> handles;
    std::shared_ptr<ListenerHandle> find(std::uint64_t id) const
    {
        auto it = handles.find(id);
        return it != handles.end() && it->second->active->load() ? it->second : nullptr;
    }
};

// Each awaiter below also ends when the database closes: it fails then, unless what it waited
// for had already happened.
struct DocumentDatabase::Engine::GateAwaiter {
    Engine *engine;
    bool await_ready() const
    {
        if (engine->m_closed)
            return true;
        if (engine->m_gateHeld)
            return false;
        engine->m_gateHeld = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { engine->m_gateWaiters.push_back(handle); }
    void await_resume() const
    {
        if (engine->m_closed)
            throw DatabaseClosedError();
    }
};

struct DocumentDatabase::Engine::CallBase {
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;
};

template<typename Result>
struct DocumentDatabase::Engine::CallState : CallBase {
    std::optional<Result> value;
};

template<typename Result>
struct DocumentDatabase::Engine::CallAwaiter {
    std::shared_ptr<CallState<Result>> state;
    bool await_ready() const { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    void await_resume() const {}
};

struct DocumentDatabase::Engine::DrainAwaiter {
    Engine *engine;
    bool await_ready() const { return engine->m_closed || engine->m_deliveries.empty(); }
    void await_suspend(std::coroutine_handle<> handle) { engine->park(handle); }
    void await_resume() const
    {
        if (engine->m_closed)
            throw DatabaseClosedError();
    }
};

struct DocumentDatabase::Engine::WindowWaiter {
    Engine *engine;
    std::int64_t seq;
    bool await_ready() const { return engine->m_closed || seq < engine->m_windowFirstPending; }
    void await_suspend(std::coroutine_handle<> handle) { engine->m_windowWaiters.push_back({seq, handle}); }
    void await_resume() const
    {
        if (seq >= engine->m_windowFirstPending)
            throw DatabaseClosedError();
    }
};

DocumentDatabase::Engine::Engine(DocumentDatabase *owner, const QString &filePath, std::shared_ptr<Upstream> upstream)
    : m_owner(owner), m_filePath(filePath), m_store(filePath), m_upstream(std::move(upstream)),
      m_registry(std::make_shared<Registry>())
{
    if (!m_upstream)
        throw DocDbError(Code::InvalidArgument, QStringLiteral("A document database needs an upstream"));
    std::vector<QString> created;
    for (const SqliteStore::OutboundRow &row : m_store.outbound()) {
        PendingBatch pending{row.seq, {}};
        std::vector<QString> createdHere;
        try {
            pending.batch = decodeOutbound(row.payload, createdHere);
        } catch (const std::exception &error) {
            // Kept in the file as it is, but never delivered: what it held cannot be known.
            debugLog::failure(kEngineComponent, QStringLiteral("Queued write %1 in %2 cannot be read and is not delivered: %3")
                                              .arg(QString::number(row.seq), filePath, QString::fromUtf8(error.what())));
            continue;
        }
        pending.batch.id = row.seq;
        pending.batch.clientId = m_store.clientId();
        countPending(pending.batch, 1);
        m_outbound.push_back(std::move(pending));
        created.insert(created.end(), createdHere.begin(), createdHere.end());
    }
    // Which views a previous run left with estimates is not kept: every document with queued
    // writes takes its acknowledged state from the file with its last acknowledgement.
    for (const QString &path : m_store.basePaths())
        m_staleLocal.insert(path);
    for (const QString &path : created)
        m_createdByQueue[path] = m_staleLocal.count(path) > 0;
    for (const QString &path : created)
        m_staleLocal.insert(path);
    m_windowPendingCount = static_cast<std::int64_t>(m_outbound.size());
    m_windowFirstPending = m_outbound.empty() ? std::numeric_limits<std::int64_t>::max() : m_outbound.front().seq;
    m_listenCheck = m_upstream->accessCheck(m_windowAuth);

    // From here on the connection belongs to the worker.
    m_worker = std::make_shared<StoreWorker>(owner);
    attachUpstream();
    // Heard on the worker inside whatever operation met the damage; the window hears of it with
    // that operation's answer, and the signal goes out after it.
    m_store.setDamageHandler([this](const QString &message) {
        debugLog::failure(kEngineComponent, message);
        m_outbox.damage = message;
        m_outbox.deliveries.push_back([this, message] { Q_EMIT m_owner->damaged(message); });
        publish();
    });
    // The whole file is checked beside the worker: reads go ahead, the first write waits for the
    // verdict, and a damaged file is reported (damaged()) as soon as it is known.
    m_store.startIntegrityCheck([this] {
        post([this] {
            try {
                m_store.settleIntegrity();
            } catch (const DocDbError &) {
                if (!m_store.isDamaged())
                    throw;
            }
        });
    });
    // Delivery of what a previous run left queued starts after the window's first turn, behind
    // whatever its opener does first (going offline, say).
    if (!m_outbound.empty())
        QMetaObject::invokeMethod(owner, [this] { post([this] { startDelivery(); }); }, Qt::QueuedConnection);
}

DocumentDatabase::Engine::~Engine()
{
    // Without the application object the worker's event loop takes no more jobs, and waiting
    // for the jobs already posted would never end.
    if (!m_closed && !QCoreApplication::instance())
        qFatal("The document database %s was closed after the application object; close it first",
               qPrintable(m_filePath));
    shutDown();
}

void DocumentDatabase::Engine::shutDown()
{
    if (m_closed)
        return;
    *m_alive = false;
    // Nothing the upstream receives from here on reaches the worker.
    m_upstream->detach();
    m_store.cancelIntegrityCheck();
    // A write waiting for the check's verdict looks again, and finds the check ended.
    m_worker->wake();
    // Every job already posted runs to its end (a write whose task has not completed yet still
    // reaches the file); nothing runs after.
    m_worker->stop();
    endWaits();
}

// ============================================================================== window side

void DocumentDatabase::Engine::post(std::function<void()> job, StoreWorker::Kind kind)
{
    m_worker->post([this, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception &error) {
            debugLog::failure(kEngineComponent, QString::fromUtf8(error.what()));
        }
        publish();
        checkpointIfDue();
    }, kind);
}

template<typename Result>
QCoro::Task<Result> DocumentDatabase::Engine::call(std::function<Result()> job, StoreWorker::Kind kind, StoreWorker::Sight sight)
{
    if (m_closed)
        throw DatabaseClosedError();
    auto state = std::make_shared<CallState<Result>>();
    const std::uint64_t id = ++m_lastCall;
    m_calls.emplace(id, state);
    const bool posted = m_worker->post([this, state, id, job = std::move(job)] {
        m_inJob = true;
        try {
            state->value.emplace(job());
        } catch (...) {
            state->error = std::current_exception();
        }
        m_inJob = false;
        Outbox outbox = std::exchange(m_outbox, {});
        m_worker->reply([this, state, id, outbox = std::move(outbox)]() mutable {
            if (m_closed)
                return; // closing answered it
            m_calls.erase(id);
            receive(std::move(outbox));
            state->done = true;
            if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        });
        checkpointIfDue();
    }, kind, std::move(sight));
    if (!posted) {
        m_calls.erase(id);
        throw DatabaseClosedError();
    }
    CallAwaiter<Result> awaiter{state};
    co_await awaiter;
    if (state->error)
        std::rethrow_exception(state->error);
    // Neither an answer nor an error: the job never ran, as the database closed first.
    if (!state->value)
        throw DatabaseClosedError();
    co_return std::move(*state->value);
}

void DocumentDatabase::Engine::receive(Outbox outbox)
{
    if (outbox.damage)
        m_windowDamage = *outbox.damage;
    if (outbox.queue) {
        m_windowPendingCount = outbox.queue->length;
        m_windowFirstPending = outbox.queue->firstSeq;
    }
    for (std::function<void()> &delivery : outbox.deliveries)
        enqueue(std::move(delivery));
    if (outbox.queue) {
        std::erase_if(m_windowWaiters, [&](const Waiter &waiter) {
            if (waiter.seq >= m_windowFirstPending)
                return false;
            park(waiter.handle);
            return true;
        });
    }
}

void DocumentDatabase::Engine::enqueue(std::function<void()> delivery)
{
    m_deliveries.push_back(std::move(delivery));
    if (!m_drainScheduled) {
        m_drainScheduled = true;
        QMetaObject::invokeMethod(m_owner, [this] { drainDeliveries(); }, Qt::QueuedConnection);
    }
}

void DocumentDatabase::Engine::drainDeliveries()
{
    m_drainScheduled = false;
    if (m_closed)
        return;
    const std::shared_ptr<bool> alive = m_alive;
    QElapsedTimer spent;
    spent.start();
    while (!m_deliveries.empty()) {
        const std::function<void()> next = std::move(m_deliveries.front());
        m_deliveries.pop_front();
        try {
            next();
        } catch (const std::exception &error) {
            debugLog::failure(kEngineComponent, QStringLiteral("A listener failed: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!*alive)
            return; // a callback closed the database
        if (spent.elapsed() >= kDeliveryMillis && !m_deliveries.empty()) {
            // The rest on the next turn: the window repaints in between.
            m_drainScheduled = true;
            QMetaObject::invokeMethod(m_owner, [this] { drainDeliveries(); }, Qt::QueuedConnection);
            return;
        }
    }
    std::erase_if(m_registry->handles, [](const auto &entry) { return !entry.second->active->load(); });
}

QCoro::Task<DocumentSnapshot> DocumentDatabase::Engine::read(DocumentRef ref, AccessCheck check)
{
    std::function<DocumentSnapshot()> job = [this, ref, check] { return readDocument(ref, check); };
    DocumentSnapshot snapshot = co_await call<DocumentSnapshot>(std::move(job), StoreWorker::Kind::read, seesDocument(ref.path()));
    if (m_readObserver)
        m_readObserver(ref.path());
    co_return snapshot;
}

QCoro::Task<std::pair<DocumentSnapshot, std::uint64_t>> DocumentDatabase::Engine::readVersioned(DocumentRef ref, AccessCheck check)
{
    using Versioned = std::pair<DocumentSnapshot, std::uint64_t>;
    std::function<Versioned()> job = [this, ref, check] {
        DocumentSnapshot snapshot = readDocument(ref, check);
        return Versioned(std::move(snapshot), watchVersion(ref.path()));
    };
    Versioned read = co_await call<Versioned>(std::move(job));
    if (m_readObserver)
        m_readObserver(ref.path());
    co_return read;
}

QCoro::Task<QuerySnapshot> DocumentDatabase::Engine::query(Query query, AccessCheck check)
{
    std::function<QuerySnapshot()> job = [this, query, check] { return runQuery(query, check); };
    const StoreWorker::Sight sight = seesCollection(query.collectionPath());
    QuerySnapshot snapshot = co_await call<QuerySnapshot>(std::move(job), StoreWorker::Kind::read, sight);
    if (m_readObserver) {
        for (const DocumentSnapshot &doc : snapshot.docs())
            m_readObserver(doc.reference().path());
    }
    co_return snapshot;
}

QCoro::Task<std::int64_t> DocumentDatabase::Engine::count(Query query, AccessCheck check)
{
    const StoreWorker::Sight sight = seesCollection(query.collectionPath());
    std::function<std::int64_t()> job = [this, query, check] { return countQuery(query, check); };
    co_return co_await call<std::int64_t>(std::move(job), StoreWorker::Kind::read, sight);
}

QCoro::Task<> DocumentDatabase::Engine::visit(Query query, DocumentVisitor visitor, std::optional<SkippableList> skip,
                                              AccessCheck check)
{
    std::function<bool()> job = [this, query, visitor = std::move(visitor), skip = std::move(skip), check] {
        visitQuery(query, visitor, skip ? &*skip : nullptr, check);
        return true;
    };
    co_await call<bool>(std::move(job));
}

QCoro::Task<AggregateQuerySnapshot> DocumentDatabase::Engine::aggregate(Query query, std::vector<AggregateField> fields,
                                                                          AccessCheck check)
{
    const StoreWorker::Sight sight = seesCollection(query.collectionPath());
    std::function<AggregateQuerySnapshot()> job = [this, query, fields, check] { return runAggregate(query, fields, check); };
    co_return co_await call<AggregateQuerySnapshot>(std::move(job), StoreWorker::Kind::read, sight);
}

QCoro::Task<> DocumentDatabase::Engine::write(std::vector<WriteBatch::Write> writes, AccessCheck check)
{
    // Run once: the writes move on into the queue's batch.
    std::function<bool()> job = [this, writes = std::move(writes), check, auth = m_windowAuth]() mutable {
        return commit(std::move(writes), check, auth);
    };
    co_await call<bool>(std::move(job));
}

QCoro::Task<std::vector<QString>> DocumentDatabase::Engine::documentPathsUnder(QString documentPath)
{
    std::function<std::vector<QString>()> job = [this, documentPath] { return m_store.documentPathsUnder(documentPath); };
    co_return co_await call<std::vector<QString>>(std::move(job));
}

void DocumentDatabase::Engine::releaseGate()
{
    if (m_gateWaiters.empty()) {
        m_gateHeld = false;
        return;
    }
    const std::coroutine_handle<> next = m_gateWaiters.front();
    m_gateWaiters.pop_front();
    // On a later turn, not inside the transaction that lets the gate go.
    m_parked.push_back(next);
    QMetaObject::invokeMethod(m_owner, [this, next] { resumeParked(next); }, Qt::QueuedConnection);
}

void DocumentDatabase::Engine::park(std::coroutine_handle<> handle)
{
    m_parked.push_back(handle);
    enqueue([this, handle] { resumeParked(handle); });
}

void DocumentDatabase::Engine::resumeParked(std::coroutine_handle<> handle)
{
    if (std::erase(m_parked, handle) > 0)
        handle.resume();
}

void DocumentDatabase::Engine::endWaits()
{
    m_closed = true;
    // The worker has stopped: what its jobs left in a call's state is complete, and their
    // replies to the window will never arrive. A job that ran gives its own answer (a write that
    // reached the file succeeded); the call itself fails one that never ran.
    for (const auto &[id, state] : std::exchange(m_calls, {})) {
        state->done = true;
        if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }
    // The awaiters fail now that the database is closed (and no new wait begins), except a wait
    // for writes that were acknowledged before.
    std::vector<std::coroutine_handle<>> waiting = std::exchange(m_parked, {});
    waiting.insert(waiting.end(), m_gateWaiters.begin(), m_gateWaiters.end());
    m_gateWaiters.clear();
    for (const Waiter &waiter : std::exchange(m_windowWaiters, {}))
        waiting.push_back(waiter.handle);
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
}

QCoro::Task<> DocumentDatabase::Engine::runTransaction(std::function<QCoro::Task<>(Transaction &)> body, bool upstreamOnly)
{
    GateAwaiter gate{this};
    co_await gate;
    struct Release {
        Engine *engine;
        std::shared_ptr<bool> alive;
        ~Release()
        {
            if (*alive)
                engine->releaseGate();
        }
    } release{this, m_alive};

    // Where the upstream holds the documents, the transaction runs there while it can be reached,
    // so that another client's transaction on the same documents cannot interleave with it.
    if (m_windowNetworkEnabled) {
        if (std::optional<bool> done = co_await runUpstreamTransaction(body); done && *done)
            co_return;
        if (!*release.alive)
            throw DatabaseClosedError();
    }
    if (upstreamOnly && m_upstream->holdsDocuments())
        throw DocDbError(Code::Unavailable, QStringLiteral("The shop's database cannot be reached"));

    for (int attempt = 0; attempt < kMaxTransactionAttempts; ++attempt) {
        Transaction transaction(m_owner);
        co_await body(transaction);
        if (!*release.alive)
            throw DatabaseClosedError();
        // Checked and committed in one job: no other write lands between the check and the commit.
        std::function<bool()> job = [this, writes = transaction.batch().writes(), reads = transaction.reads(),
                                     check = currentCheck(), auth = m_windowAuth]() mutable {
            return commit(std::move(writes), check, auth, &reads);
        };
        const bool committed = co_await call<bool>(std::move(job));
        if (committed)
            co_return;
    }
    throw DocDbError(Code::Aborted, QStringLiteral("The transaction kept meeting other writes; try again"));
}

ListenerRegistration DocumentDatabase::Engine::listenDocument(const DocumentRef &ref, DocumentListener onSnapshot,
                                                              ErrorListener onError, ListenOptions options)
{
    auto handle = std::make_shared<ListenerHandle>();
    handle->onDocument = std::move(onSnapshot);
    handle->onError = std::move(onError);
    auto listener = std::make_shared<Listener>();
    listener->ref = ref;
    listener->options = options;
    return addListener(std::move(handle), std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::listenQuery(const Query &query, QueryListener onSnapshot,
                                                           ErrorListener onError, ListenOptions options)
{
    if (options.changesOnly && query.limitCount())
        throw DocDbError(Code::InvalidArgument, QStringLiteral("A listener that keeps no result cannot have a limit"));
    auto handle = std::make_shared<ListenerHandle>();
    handle->onQuery = std::move(onSnapshot);
    handle->onError = std::move(onError);
    auto listener = std::make_shared<Listener>();
    listener->isQuery = true;
    listener->query = query;
    listener->collection = query.collectionPath();
    listener->options = options;
    return addListener(std::move(handle), std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::listenAggregate(const Query &query, std::vector<AggregateField> fields,
                                                               AggregateListener onSnapshot, ErrorListener onError)
{
    auto handle = std::make_shared<ListenerHandle>();
    handle->onAggregate = std::move(onSnapshot);
    handle->onError = std::move(onError);
    auto listener = std::make_shared<Listener>();
    listener->isQuery = true;
    listener->isAggregate = true;
    listener->query = query;
    listener->collection = query.collectionPath();
    listener->aggregates = std::move(fields);
    return addListener(std::move(handle), std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::addListener(std::shared_ptr<ListenerHandle> handle, std::shared_ptr<Listener> listener)
{
    const std::uint64_t id = ++m_nextListenerId;
    listener->id = id;
    listener->active = handle->active;
    m_registry->handles.emplace(id, handle);
    // The first snapshot goes out on the event loop, like every later one.
    post([this, listener] {
        m_listeners.push_back(listener);
        flushListeners();
    });
    return ListenerRegistration([active = handle->active] { active->store(false); });
}

std::size_t DocumentDatabase::Engine::activeListenerCount() const
{
    return std::size_t(std::count_if(m_registry->handles.begin(), m_registry->handles.end(),
                                     [](const auto &entry) { return entry.second->active->load(); }));
}

QCoro::Task<> DocumentDatabase::Engine::setNetworkEnabled(bool enabled)
{
    m_windowNetworkEnabled = enabled;
    std::function<bool()> job = [this, enabled] {
        applyNetworkEnabled(enabled);
        return true;
    };
    co_await call<bool>(std::move(job));
}

QCoro::Task<> DocumentDatabase::Engine::waitForPendingWrites()
{
    std::function<std::int64_t()> job = [this] {
        hurryUpstream();
        return m_outbound.empty() ? std::int64_t(0) : m_outbound.back().seq;
    };
    const std::int64_t last = co_await call<std::int64_t>(std::move(job));
    if (last == 0)
        co_return;
    WindowWaiter waiter{this, last};
    co_await waiter;
}

QCoro::Task<> DocumentDatabase::Engine::whenIdle()
{
    std::function<bool()> job = [] { return true; };
    co_await call<bool>(std::move(job));
    // Behind whatever the jobs before it left for the listeners.
    DrainAwaiter drained{this};
    co_await drained;
}

void DocumentDatabase::Engine::setAuth(AuthContext auth)
{
    m_windowAuth = std::move(auth);
    post([this, check = m_upstream->accessCheck(m_windowAuth), auth = m_windowAuth] {
        m_listenCheck = check;
        m_authDirty = true;
        flushListeners();
        m_followAuth = auth;
        followUpstream();
    });
}

void DocumentDatabase::Engine::declareIndex(QString collectionId, QStringList fields)
{
    post([this, collectionId, fields] { m_store.declareComposite(collectionId, fields); }, StoreWorker::Kind::declaration);
}

void DocumentDatabase::Engine::exemptFromIndex(QString collectionId, QString field)
{
    if (!m_windowExemptions.insert(collectionId + QLatin1Char('/') + field).second)
        return;
    // Declared before the first use at every start: the reads asked then need not wait for it.
    post([this, collectionId, field] { m_store.exemptFromIndex(collectionId, field); }, StoreWorker::Kind::declaration);
}

// =============================================================================== store side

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
            throw DocDbError(Code::InvalidArgument, QStringLiteral("Document %1 is larger than 1 MiB").arg(doc.path));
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
        seq = m_store.appendOutbound(encodeOutbound(batch, created, encodedWrites));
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

// ------------------------------------------------------------------------------- listeners

void DocumentDatabase::Engine::markChanged(const QString &path, std::shared_ptr<const Map> before,
                                           std::shared_ptr<const Map> after, bool beforeKnown)
{
    auto [entry, first] = m_dirtyDocs.try_emplace(path);
    DirtyDoc &dirty = entry->second;
    // Several changes before the listeners hear: they saw the state before the first.
    if (first || !dirty.dataChanged) {
        dirty.before = std::move(before);
        dirty.beforeKnown = beforeKnown;
    }
    dirty.dataChanged = true;
    dirty.afterKnown = true;
    dirty.after = std::move(after);
}

void DocumentDatabase::Engine::markPendingChanged(const QString &path) { m_dirtyDocs.try_emplace(path); }

void DocumentDatabase::Engine::flushListeners()
{
    // The snapshots the window let go of since: what only they held is changed in place below.
    m_worker->runDisposals();
    const auto dirtyDocs = std::exchange(m_dirtyDocs, {});
    const bool network = std::exchange(m_networkDirty, false);
    // Who may read what changes with the identity and with the documents that grant rights.
    bool auth = std::exchange(m_authDirty, false);
    for (auto it = dirtyDocs.begin(); !auth && it != dirtyDocs.end(); ++it)
        auth = it->second.dataChanged && m_upstream->grantsRights(it->first);
    std::unordered_map<QString, CollectionChanges> byCollection;
    for (const auto &[path, dirty] : dirtyDocs)
        byCollection[paths::parentOf(path)].emplace_back(&path, &dirty);
    std::erase_if(m_listeners, [](const auto &listener) { return listener->failed || !listener->active->load(); });
    for (const auto &listener : m_listeners) {
        try {
            if (!listener->delivered) {
                refresh(*listener, nullptr);
                continue;
            }
            if (auth) {
                // The result does not depend on who asks; only whether they may.
                if (listener->isQuery)
                    checkList(listener->query, m_listenCheck);
                else
                    checkReadDocument(listener->ref.path(), readLocal(listener->ref.path()), m_listenCheck);
            }
            const auto changes = listener->isQuery ? byCollection.find(listener->collection) : byCollection.end();
            const bool touched = listener->isQuery ? changes != byCollection.end() : dirtyDocs.count(listener->ref.path()) > 0;
            if (network && !(touched && !listener->isQuery))
                refreshMetadata(*listener);
            if (touched)
                refresh(*listener, listener->isQuery ? &changes->second : nullptr);
        } catch (const std::exception &error) {
            listener->failed = true;
            const DocDbError *known = dynamic_cast<const DocDbError *>(&error);
            const DocDbError failure = known ? *known : DocDbError(Code::Internal, QString::fromUtf8(error.what()));
            m_outbox.deliveries.push_back([this, id = listener->id, failure] {
                // A registration removed since (its screen gone while the error waited) hears nothing.
                auto it = m_registry->handles.find(id);
                if (it == m_registry->handles.end() || !it->second->active->load())
                    return;
                const std::shared_ptr<ListenerHandle> handle = it->second;
                m_registry->handles.erase(it);
                handle->active->store(false);
                if (handle->onError)
                    handle->onError(failure);
                else
                    debugLog::failure(kEngineComponent, QStringLiteral("Listener stopped: %1").arg(QString::fromUtf8(failure.what())));
            });
        }
    }
    std::erase_if(m_listeners, [](const auto &listener) { return listener->failed || !listener->active->load(); });
    publish();
}

namespace {

// The document changes between two results, with indexes as if applied one after another to
// the previous result kept in query order: removals first, then additions and modifications in
// the new order. For a listener's query run again (rare: most updates apply the changed
// documents alone).
std::vector<DocumentChange> diff(const std::vector<DocumentSnapshot> &before, const std::vector<DocumentSnapshot> &after,
                                 bool includeMetadata, const QueryPlan &plan)
{
    std::unordered_set<QString> remaining;
    for (const DocumentSnapshot &doc : after)
        remaining.insert(doc.id());
    std::unordered_map<QString, const DocumentSnapshot *> old;
    for (const DocumentSnapshot &doc : before)
        old[doc.id()] = &doc;
    ResultDocs tracker(before);
    auto indexOf = [&](const DocumentSnapshot &doc) {
        return static_cast<int>(tracker.partitionPoint([&](const DocumentSnapshot &d) {
            return plan.compare(d, doc.idView(), doc.data()) < 0;
        }));
    };
    auto insertSorted = [&](const DocumentSnapshot &doc) {
        const int index = indexOf(doc);
        tracker.insert(static_cast<std::size_t>(index), doc);
        return index;
    };
    std::vector<DocumentChange> changes;
    for (const DocumentSnapshot &doc : before) {
        if (!remaining.count(doc.id())) {
            const int index = indexOf(doc);
            tracker.erase(static_cast<std::size_t>(index));
            changes.push_back({DocumentChange::Type::Removed, doc, index, -1});
        }
    }
    for (const DocumentSnapshot &doc : after) {
        auto it = old.find(doc.id());
        if (it == old.end()) {
            changes.push_back({DocumentChange::Type::Added, doc, -1, insertSorted(doc)});
            continue;
        }
        const DocumentSnapshot &previous = *it->second;
        const bool modified = !(previous.data() == doc.data())
            || (includeMetadata && previous.metadata().hasPendingWrites != doc.metadata().hasPendingWrites);
        if (!modified)
            continue;
        const int oldIndex = indexOf(previous);
        tracker.erase(static_cast<std::size_t>(oldIndex));
        changes.push_back({DocumentChange::Type::Modified, doc, oldIndex, insertSorted(doc)});
    }
    return changes;
}

bool sameMetadata(const ResultDocs &a, const std::vector<DocumentSnapshot> &b)
{
    if (a.size() != b.size())
        return false;
    std::size_t i = 0;
    bool same = true;
    a.forEachStored([&](const DocumentSnapshot &doc, bool pending) {
        SnapshotMetadata metadata = doc.metadata();
        metadata.hasPendingWrites = pending;
        same = same && doc.idView() == b[i].idView() && metadata == b[i].metadata();
        ++i;
    });
    return same;
}

bool sameData(const std::shared_ptr<const Map> &a, const std::shared_ptr<const Map> &b)
{
    if (!a || !b)
        return !a && !b;
    return a == b || *a == *b;
}

QCoro::Task<> guardedDelivery(QCoro::Task<> delivery)
{
    try {
        co_await delivery;
    } catch (const std::exception &error) {
        debugLog::failure(kEngineComponent, QStringLiteral("Delivery stopped: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Counts, among items added one at a time, those whose rank lies below a bound (a Fenwick tree).
class RankCounter {
public:
    explicit RankCounter(std::size_t ranks) : m_tree(ranks + 1, 0) {}
    void add(std::size_t rank)
    {
        for (std::size_t i = rank + 1; i < m_tree.size(); i += i & (~i + 1))
            ++m_tree[i];
    }
    // How many ranks added are below `bound`.
    int below(std::size_t bound) const
    {
        int count = 0;
        for (std::size_t i = std::min(bound, m_tree.size() - 1); i > 0; i -= i & (~i + 1))
            count += m_tree[i];
        return count;
    }

private:
    std::vector<int> m_tree;
};

} // namespace

void DocumentDatabase::Engine::deliverQuery(Listener &listener, QuerySnapshot snapshot)
{
    listener.delivered = true;
    m_outbox.deliveries.push_back([this, id = listener.id, snapshot = std::move(snapshot)] {
        if (const std::shared_ptr<ListenerHandle> handle = m_registry->find(id); handle && handle->onQuery)
            handle->onQuery(snapshot);
    });
}

void DocumentDatabase::Engine::deliverDocument(Listener &listener, DocumentSnapshot snapshot)
{
    listener.delivered = true;
    m_outbox.deliveries.push_back([this, id = listener.id, snapshot = std::move(snapshot)] {
        if (const std::shared_ptr<ListenerHandle> handle = m_registry->find(id); handle && handle->onDocument)
            handle->onDocument(snapshot);
    });
}

void DocumentDatabase::Engine::remember(Listener &listener, ResultDocs docs)
{
    listener.members.clear();
    listener.members.reserve(docs.size());
    listener.placedAt.clear();
    listener.pendingDocs = 0;
    docs.forEachStored([&listener](const DocumentSnapshot &doc, bool pending) {
        listener.members.emplace(doc.reference().path(), doc.sharedData());
        if (pending)
            ++listener.pendingDocs;
    });
    listener.docs = std::move(docs);
}

void DocumentDatabase::Engine::refresh(Listener &listener, const CollectionChanges *changes)
{
    const bool includeMetadata = listener.options.includeMetadataChanges;
    if (!listener.isQuery) {
        const DocumentSnapshot snapshot = readDocument(listener.ref, m_listenCheck);
        const bool dataChanged = !listener.delivered || !sameData(snapshot.sharedData(), listener.lastData);
        const bool metadataChanged = !(snapshot.metadata() == listener.lastMetadata);
        listener.lastData = snapshot.sharedData();
        listener.lastMetadata = snapshot.metadata();
        if (dataChanged || (metadataChanged && includeMetadata))
            deliverDocument(listener, snapshot);
        return;
    }
    if (listener.isAggregate) {
        refreshAggregate(listener, changes);
        return;
    }
    if (!listener.plan)
        listener.plan.emplace(listener.query);
    checkList(listener.query, m_listenCheck);
    if (listener.options.changesOnly) {
        refreshChangesOnly(listener, changes);
        return;
    }
    std::optional<Update> update;
    if (listener.delivered && changes)
        update = updatedResult(listener, *changes);
    if (update) {
        listener.docs = std::move(update->docs);
    } else {
        // A first result (the whole catalogue, say) lets short reads in on its way.
        std::vector<DocumentSnapshot> docs = queryDocs(*listener.plan, !listener.delivered);
        // A first result's changes (every document added) are listed only when asked for.
        Update rerun;
        if (listener.delivered) {
            rerun.changes = diff(listener.docs.flatten(), docs, includeMetadata, *listener.plan);
            rerun.metadataChanged = !sameMetadata(listener.docs, docs);
        }
        remember(listener, ResultDocs(std::move(docs)));
        update = std::move(rerun);
    }
    SnapshotMetadata metadata = metadataFor(listener.pendingDocs > 0);
    const bool metadataChanged = update->metadataChanged || !(metadata == listener.lastMetadata);
    const bool first = !listener.delivered;
    listener.lastMetadata = metadata;
    if (!first && update->changes.empty() && !(metadataChanged && includeMetadata))
        return;
    if (first) {
        deliverQuery(listener, QuerySnapshot::allAdded(freedOnWorker(listener.docs.forSnapshot(), m_worker), metadata));
        return;
    }
    deliverQuery(listener, QuerySnapshot(freedOnWorker(listener.docs.forSnapshot(), m_worker),
                                         freedOnWorker(std::move(update->changes), m_worker),
                                         metadata));
}

void DocumentDatabase::Engine::refreshChangesOnly(Listener &listener, const CollectionChanges *changes)
{
    const bool includeMetadata = listener.options.includeMetadataChanges;
    auto snapshotOf = [this](const QString &path, std::shared_ptr<const Map> data, bool pending) {
        return DocumentSnapshot(DocumentRef(m_owner, path), std::move(data), metadataFor(pending));
    };
    if ((!listener.delivered || !changes) && listener.options.visitFirstResult) {
        // The whole result, shown a document at a time and not kept: the listener's own form of
        // it is the only one, and the decoded documents never pile up.
        const QString collection = listener.plan->collection();
        std::unordered_set<QString> pendingIds;
        for (const auto &[path, count] : m_pendingBatches) {
            if (paths::parentOf(path) == collection)
                pendingIds.insert(paths::lastSegment(path));
        }
        listener.pendingMembers.clear();
        QueryRunner runner(m_store, *listener.plan);
        if (!listener.delivered)
            runner.setPause([this] { letReadsIn(); });
        runner.forEach([&](const QString &id, const Map &data) {
            const bool pending = !pendingIds.empty() && pendingIds.count(id) > 0;
            if (pending)
                listener.pendingMembers.insert(collection + QLatin1Char('/') + id);
            listener.options.visitFirstResult(id, data, pending);
        });
        listener.lastMetadata = metadataFor(!listener.pendingMembers.empty());
        deliverQuery(listener, QuerySnapshot::allAdded(freedOnWorker(std::vector<DocumentSnapshot>(), m_worker),
                                                       listener.lastMetadata));
        return;
    }
    if (!listener.delivered || !changes) {
        // The whole result, handed over and not kept: the listener's own copy is the only one.
        std::vector<DocumentSnapshot> docs = queryDocs(*listener.plan, !listener.delivered);
        listener.pendingMembers.clear();
        for (const DocumentSnapshot &doc : docs) {
            if (doc.metadata().hasPendingWrites)
                listener.pendingMembers.insert(doc.reference().path());
        }
        listener.lastMetadata = metadataFor(!listener.pendingMembers.empty());
        deliverQuery(listener, QuerySnapshot::allAdded(freedOnWorker(std::move(docs), m_worker), listener.lastMetadata));
        return;
    }
    const QueryPlan &plan = *listener.plan;
    std::vector<DocumentChange> delivered;
    for (const auto &[path, dirty] : *changes) {
        const QString id = paths::lastSegment(*path);
        const bool pendingNow = isPending(*path);
        const bool wasPending = listener.pendingMembers.count(*path) > 0;
        if (!dirty->dataChanged) {
            // Only whether it has pending writes: its data, and so whether it is in the result, stay.
            if (!pendingNow)
                listener.pendingMembers.erase(*path);
            if (includeMetadata && wasPending != pendingNow)
                delivered.push_back({DocumentChange::Type::Modified, snapshotOf(*path, nullptr, pendingNow), -1, -1});
            continue;
        }
        const bool matchedBefore = !dirty->beforeKnown || (dirty->before && plan.matches(id, *dirty->before));
        const bool matchesNow = dirty->after && plan.matches(id, *dirty->after);
        if (!matchesNow) {
            listener.pendingMembers.erase(*path);
            if (matchedBefore)
                delivered.push_back({DocumentChange::Type::Removed, snapshotOf(*path, dirty->before, false), -1, -1});
            continue;
        }
        if (pendingNow)
            listener.pendingMembers.insert(*path);
        else
            listener.pendingMembers.erase(*path);
        const bool wasIn = dirty->beforeKnown && matchedBefore;
        if (wasIn && sameData(dirty->before, dirty->after) && !(includeMetadata && wasPending != pendingNow))
            continue;
        const auto type = dirty->beforeKnown && !matchedBefore ? DocumentChange::Type::Added : DocumentChange::Type::Modified;
        delivered.push_back({type, snapshotOf(*path, dirty->after, pendingNow), -1, -1});
    }
    const SnapshotMetadata metadata = metadataFor(!listener.pendingMembers.empty());
    const bool metadataChanged = !(metadata == listener.lastMetadata);
    listener.lastMetadata = metadata;
    if (delivered.empty() && !(metadataChanged && includeMetadata))
        return;
    deliverQuery(listener, QuerySnapshot(freedOnWorker(std::vector<DocumentSnapshot>(), m_worker),
                                         freedOnWorker(std::move(delivered), m_worker), metadata));
}

void DocumentDatabase::Engine::refreshAggregate(Listener &listener, const CollectionChanges *changes)
{
    // Figures kept up to date from the changed documents alone are still only for whoever may
    // read them all.
    checkList(listener.query, m_listenCheck);
    if (listener.delivered && changes) {
        // Only pending states changed: no figure moves.
        if (std::none_of(changes->begin(), changes->end(), [](const auto &change) { return change.second->dataChanged; }))
            return;
    }
    if (!(listener.delivered && changes && updateFigures(listener, *changes))) {
        listener.computedAggregate = runAggregate(listener.query, listener.aggregates, m_listenCheck);
        listener.countChange = 0;
        listener.sumChanges.clear();
    }
    AggregateQuerySnapshot figures = listener.computedAggregate;
    if (listener.countChange != 0 || !listener.sumChanges.empty()) {
        std::vector<std::pair<QString, NumericTotal>> totals = figures.totals();
        for (auto &[field, total] : totals) {
            for (const auto &[changed, sum] : listener.sumChanges) {
                if (changed == field)
                    total = {total.sum + sum.result().sum, total.values + sum.result().values};
            }
        }
        figures = AggregateQuerySnapshot(figures.hasCount() ? std::optional(figures.count() + listener.countChange) : std::nullopt,
                                         std::move(totals));
    }
    if (listener.delivered && figures == listener.lastAggregate)
        return;
    listener.delivered = true;
    listener.lastAggregate = figures;
    m_outbox.deliveries.push_back([this, id = listener.id, figures = std::move(figures)] {
        if (const std::shared_ptr<ListenerHandle> handle = m_registry->find(id); handle && handle->onAggregate)
            handle->onAggregate(figures);
    });
}

bool DocumentDatabase::Engine::updateFigures(Listener &listener, const CollectionChanges &changes)
{
    if (!listener.plan)
        listener.plan.emplace(listener.query);
    const QueryPlan &plan = *listener.plan;
    if (plan.limit())
        return false; // which documents count depends on the others
    for (const auto &[path, dirty] : changes) {
        if (dirty->dataChanged && !dirty->beforeKnown)
            return false;
    }
    std::vector<std::pair<QStringList, ExactSum *>> sums;
    for (const AggregateField &field : listener.aggregates) {
        if (field.kind() == AggregateField::Kind::Count)
            continue;
        auto it = std::find_if(listener.sumChanges.begin(), listener.sumChanges.end(),
                               [&](const auto &entry) { return entry.first == field.field(); });
        if (it == listener.sumChanges.end()) {
            listener.sumChanges.emplace_back(field.field(), ExactSum());
            it = listener.sumChanges.end() - 1;
        }
        sums.emplace_back(paths::parseFieldPath(field.field()), &it->second);
    }
    for (const auto &[path, dirty] : changes) {
        if (!dirty->dataChanged)
            continue;
        const QString docId = paths::lastSegment(*path);
        auto counted = [&](const std::shared_ptr<const Map> &data) { return data && plan.matches(docId, *data); };
        if (counted(dirty->before)) {
            --listener.countChange;
            for (const auto &[segments, sum] : sums) {
                if (const Value *value = paths::lookup(*dirty->before, segments))
                    sum->remove(*value);
            }
        }
        if (counted(dirty->after)) {
            ++listener.countChange;
            for (const auto &[segments, sum] : sums) {
                if (const Value *value = paths::lookup(*dirty->after, segments))
                    sum->add(*value);
            }
        }
    }
    return true;
}

void DocumentDatabase::Engine::refreshMetadata(Listener &listener)
{
    if (listener.isAggregate)
        return;
    if (listener.options.changesOnly) {
        const SnapshotMetadata metadata = metadataFor(!listener.pendingMembers.empty());
        const bool changed = !(metadata == listener.lastMetadata);
        listener.lastMetadata = metadata;
        if (changed && listener.options.includeMetadataChanges)
            deliverQuery(listener, QuerySnapshot(freedOnWorker(std::vector<DocumentSnapshot>(), m_worker),
                                                 freedOnWorker(std::vector<DocumentChange>(), m_worker), metadata));
        return;
    }
    // Only the network state changed: the data and the order stay, the metadata follow.
    if (!listener.isQuery) {
        DocumentSnapshot snapshot(listener.ref, listener.lastData, metadataFor(isPending(listener.ref.path())));
        const bool changed = !(snapshot.metadata() == listener.lastMetadata);
        listener.lastMetadata = snapshot.metadata();
        if (changed && listener.options.includeMetadataChanges)
            deliverDocument(listener, std::move(snapshot));
        return;
    }
    // Stored as not pending; the pending ones are marked afterwards.
    std::vector<DocumentSnapshot> docs;
    docs.reserve(listener.docs.size());
    std::vector<std::size_t> pending;
    listener.docs.forEachStored([&](const DocumentSnapshot &doc, bool isPending) {
        if (isPending)
            pending.push_back(docs.size());
        docs.emplace_back(doc.reference(), doc.sharedData(), metadataFor(false));
    });
    listener.docs = ResultDocs(std::move(docs));
    for (const std::size_t index : pending)
        listener.docs.setPending(index, true);
    const SnapshotMetadata metadata = metadataFor(listener.pendingDocs > 0);
    const bool changed = !(metadata == listener.lastMetadata);
    listener.lastMetadata = metadata;
    if (changed && listener.options.includeMetadataChanges)
        deliverQuery(listener, QuerySnapshot(freedOnWorker(listener.docs.forSnapshot(), m_worker),
                                             freedOnWorker(std::vector<DocumentChange>(), m_worker), metadata));
}

std::optional<DocumentDatabase::Engine::Update> DocumentDatabase::Engine::updatedResult(Listener &listener,
                                                                                      const CollectionChanges &changes)
{
    // Work in proportion to the documents that changed: their places are found by binary
    // search, the result changes in the chunks they touch, and the indexes of the changes are
    // counted among the changed documents only.
    const QueryPlan &plan = *listener.plan;
    const bool includeMetadata = listener.options.includeMetadataChanges;
    // The searches among the chunks compare the first ordered values kept beside them.
    const PlannedOrder &firstOrder = plan.orders().front();
    if (!firstOrder.byId())
        listener.docs.keyBy(firstOrder.segments);
    const ResultDocs &old = listener.docs;
    const std::optional<int> limit = plan.limit();
    const bool full = limit && old.size() >= static_cast<std::size_t>(*limit);
    auto positionIn = [](const ResultDocs &docs, const QueryPlan::Probe &probe, std::size_t from = 0) {
        return docs.partitionPoint([&probe](const Value &key) { return probe.compareFirst(key); },
                                   [&probe](const DocumentSnapshot &doc) { return probe.compare(doc) < 0; }, from);
    };
    const auto placedAt = std::exchange(listener.placedAt, {});

    struct Touch {
        const QString *path = nullptr;
        QString id;
        bool present = false; // in the last result
        DocumentSnapshot before;
        std::size_t oldPos = 0;
        std::shared_ptr<const Map> after; // matching now
        bool moved = false;               // its data changed, so its place may have
        bool pendingNow = false;
        bool inNew = false;
        DocumentSnapshot snapshot;
        std::size_t newPos = 0;
    };
    const std::size_t mostChanges = std::max<std::size_t>(kMostChangesApplied, old.size() / 4);
    if (changes.size() > mostChanges)
        return std::nullopt;
    std::vector<Touch> touches;
    touches.reserve(changes.size());
    for (const auto &[path, dirty] : changes) {
        Touch touch;
        touch.path = path;
        touch.id = paths::lastSegment(*path);
        std::shared_ptr<const Map> member;
        if (auto found = listener.members.find(*touch.path); found != listener.members.end()) {
            member = found->second;
            const auto placed = placedAt.find(touch.id);
            const bool stillThere = placed != placedAt.end() && placed->second < old.size() && old.at(placed->second).idView() == touch.id;
            const std::size_t pos = stillThere ? placed->second : positionIn(old, QueryPlan::Probe(plan, touch.id, *member));
            if (pos >= old.size() || old.at(pos).idView() != touch.id)
                return std::nullopt; // not where its data puts it: start over
            touch.present = true;
            touch.before = old.snapshotAt(pos);
            touch.oldPos = pos;
        }
        // Without a change of data the document keeps its data (and so whether it matches).
        if (!dirty->afterKnown && !touch.present)
            continue;
        const std::shared_ptr<const Map> current = dirty->afterKnown ? dirty->after : member;
        if (current && plan.matches(touch.id, *current))
            touch.after = current;
        touch.moved = !touch.present || !sameData(member, current);
        touch.pendingNow = isPending(*path);
        if (!touch.present && !touch.after)
            continue;
        touches.push_back(std::move(touch));
    }

    // Past the last document of a full window, documents never read may come first: such a
    // document is not in the window, and when the window then holds too few, the query runs again.
    std::size_t count = old.size();
    for (Touch &touch : touches) {
        touch.inNew = touch.after
            && !(full && plan.compare(touch.id, *touch.after, old.back().idView(), old.back().data()) > 0);
        if (touch.inNew)
            touch.snapshot = DocumentSnapshot(DocumentRef(m_owner, *touch.path), touch.after, metadataFor(touch.pendingNow));
        if (touch.present && !touch.inNew)
            --count;
        if (!touch.present && touch.inNew)
            ++count;
    }
    if (full && count < static_cast<std::size_t>(*limit))
        return std::nullopt;

    // The two shapes that most updates of a long result take are placed with one search per
    // document (the general way below takes three or four): only documents new to the result,
    // as an import writes them, or only documents whose data stayed, as when their writes are
    // acknowledged.
    const bool onlyEntering = std::all_of(touches.begin(), touches.end(), [](const Touch &t) { return !t.present && t.inNew; })
        && !(limit && old.size() + touches.size() > static_cast<std::size_t>(*limit));
    if (onlyEntering && !touches.empty()) {
        // In the listener's order (sorted with each one's first ordered value looked up once),
        // each search starts where the one before it ended, and the result takes them all in
        // one pass over the chunks they land in.
        std::vector<std::pair<const Value *, Touch *>> sorted;
        sorted.reserve(touches.size());
        for (Touch &touch : touches)
            sorted.emplace_back(plan.firstValue(*touch.after), &touch);
        std::sort(sorted.begin(), sorted.end(), [&plan](const auto &a, const auto &b) {
            return plan.compare(a.first, a.second->id, *a.second->after, b.first, b.second->id, *b.second->after) < 0;
        });
        Update update;
        update.metadataChanged = true;
        std::vector<std::pair<std::size_t, DocumentSnapshot>> placed; // place in the last result, document
        placed.reserve(sorted.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            Touch &touch = *sorted[k].second;
            from = positionIn(old, QueryPlan::Probe(plan, touch.id, *touch.after), from);
            const std::size_t place = from + k; // after the k entering before it
            placed.emplace_back(from, touch.snapshot);
            update.changes.push_back({DocumentChange::Type::Added, touch.snapshot, -1, static_cast<int>(place)});
            listener.members[*touch.path] = touch.after;
            listener.placedAt.emplace(touch.id, place); // later ones go after it: the place holds
            if (touch.pendingNow)
                ++listener.pendingDocs;
        }
        // The listener takes this result at once (refresh): it is edited in place, not copied.
        update.docs = std::move(listener.docs);
        update.docs.insertAll(std::move(placed));
        return update;
    }
    const bool onlyStaying = std::all_of(touches.begin(), touches.end(), [](const Touch &t) { return t.present && t.inNew && !t.moved; });
    if (onlyStaying) {
        // Nothing moves: each document keeps its place, and a change of its pending state is a
        // modification there.
        std::vector<const Touch *> staying;
        staying.reserve(touches.size());
        for (const Touch &touch : touches)
            staying.push_back(&touch);
        std::sort(staying.begin(), staying.end(), [](const Touch *a, const Touch *b) { return a->oldPos < b->oldPos; });
        Update update;
        update.docs = std::move(listener.docs); // taken at once (refresh), so edited in place
        for (const Touch *touch : staying) {
            // The same data and the same source: the stored document stays, its pending mark
            // follows (a chunk a delivered snapshot holds is not copied for it).
            const bool sameStored = touch->before.sharedData() == touch->after
                && touch->before.metadata().isFromCache == touch->snapshot.metadata().isFromCache;
            if (sameStored)
                update.docs.setPending(touch->oldPos, touch->pendingNow);
            else
                update.docs.replace(touch->oldPos, touch->snapshot);
            const bool wasPending = touch->before.metadata().hasPendingWrites;
            listener.pendingDocs += (touch->pendingNow ? 1 : 0) - (wasPending ? 1 : 0);
            const bool dataChanged = !sameData(touch->before.sharedData(), touch->after);
            const bool pendingChanged = wasPending != touch->pendingNow;
            if (pendingChanged)
                update.metadataChanged = true;
            if (dataChanged || (pendingChanged && includeMetadata)) {
                const int at = static_cast<int>(touch->oldPos);
                update.changes.push_back({DocumentChange::Type::Modified, touch->snapshot, at, at});
            }
        }
        return update;
    }

    // The new result: a document whose data stayed takes its new snapshot in place; the others
    // leave their places (from the back, so the places before stay) and go where they now belong.
    ResultDocs docs = old;
    std::vector<const Touch *> leaving;
    for (const Touch &touch : touches) {
        if (touch.present && touch.inNew && !touch.moved)
            docs.replace(touch.oldPos, touch.snapshot);
        else if (touch.present)
            leaving.push_back(&touch);
    }
    std::sort(leaving.begin(), leaving.end(), [](const Touch *a, const Touch *b) { return a->oldPos > b->oldPos; });
    for (const Touch *touch : leaving)
        docs.erase(touch->oldPos);
    for (const Touch &touch : touches) {
        if (touch.inNew && (touch.moved || !touch.present))
            docs.insert(positionIn(docs, QueryPlan::Probe(plan, touch.id, *touch.after)), touch.snapshot);
    }
    // What the limit cuts off: documents that entered leave again, others are removed.
    std::vector<std::pair<std::size_t, DocumentSnapshot>> removed; // old position, old snapshot
    if (limit && docs.size() > static_cast<std::size_t>(*limit)) {
        std::unordered_map<QString, Touch *> touchedById;
        for (Touch &touch : touches)
            touchedById.emplace(touch.id, &touch);
        while (docs.size() > static_cast<std::size_t>(*limit)) {
            const DocumentSnapshot last = docs.snapshotAt(docs.size() - 1);
            docs.erase(docs.size() - 1);
            if (auto touched = touchedById.find(last.id()); touched != touchedById.end()) {
                touched->second->inNew = false;
                continue;
            }
            removed.emplace_back(positionIn(old, QueryPlan::Probe(plan, last.idView(), last.data())), last);
        }
    }

    Update update;
    // Removals first, in their old order, each index as after the ones before it.
    int pendingDelta = 0;
    for (const Touch &touch : touches) {
        if (touch.present && !touch.inNew)
            removed.emplace_back(touch.oldPos, touch.before);
    }
    std::sort(removed.begin(), removed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 0; i < removed.size(); ++i) {
        update.changes.push_back({DocumentChange::Type::Removed, removed[i].second, static_cast<int>(removed[i].first - i), -1});
        if (removed[i].second.metadata().hasPendingWrites)
            --pendingDelta;
    }
    // Then additions and modifications in their new order, each index as if the changes before
    // it were applied one after another to the last result: a modified document not handled yet
    // still stands at its old place.
    std::vector<Touch *> placed;
    for (Touch &touch : touches) {
        if (touch.present && touch.before.metadata().hasPendingWrites && touch.inNew)
            --pendingDelta;
        if (!touch.inNew)
            continue;
        if (touch.pendingNow)
            ++pendingDelta;
        const bool dataChanged = !touch.present || !sameData(touch.before.sharedData(), touch.after);
        const bool pendingChanged = touch.present && touch.before.metadata().hasPendingWrites != touch.pendingNow;
        if (pendingChanged)
            update.metadataChanged = true;
        if (dataChanged || (pendingChanged && includeMetadata)) {
            touch.newPos = positionIn(docs, QueryPlan::Probe(plan, touch.id, *touch.after));
            placed.push_back(&touch);
        }
    }
    std::sort(placed.begin(), placed.end(), [](const Touch *a, const Touch *b) { return a->newPos < b->newPos; });
    // Old places of the documents that left them (removed, or placed anew), for counting the
    // unchanged documents before a place.
    std::vector<std::size_t> vacated;
    for (const auto &entry : removed)
        vacated.push_back(entry.first);
    std::vector<std::size_t> placedOld; // old places of the modified ones, by rank
    for (const Touch *touch : placed) {
        if (touch->present) {
            vacated.push_back(touch->oldPos);
            placedOld.push_back(touch->oldPos);
        }
    }
    std::sort(vacated.begin(), vacated.end());
    std::sort(placedOld.begin(), placedOld.end());
    auto countBelow = [](const std::vector<std::size_t> &sorted, std::size_t bound) {
        return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), bound) - sorted.begin());
    };
    auto rankOf = [&](std::size_t oldPos) {
        return static_cast<std::size_t>(std::lower_bound(placedOld.begin(), placedOld.end(), oldPos) - placedOld.begin());
    };
    // Walking back from the last placed, `later` holds the modified documents handled after
    // the current one, which still stand at their old places when it is handled.
    RankCounter later(placedOld.size());
    std::vector<DocumentChange> placedChanges(placed.size());
    for (std::size_t k = placed.size(); k-- > 0;) {
        const Touch &x = *placed[k];
        const std::size_t newPlaceInOld = positionIn(old, QueryPlan::Probe(plan, x.id, *x.after));
        const int newIndex = static_cast<int>(x.newPos) + later.below(rankOf(newPlaceInOld));
        if (!x.present) {
            placedChanges[k] = {DocumentChange::Type::Added, x.snapshot, -1, newIndex};
            continue;
        }
        // Unchanged documents before its old place, the handled ones now before it, and the
        // modified ones not handled yet that still stand before it.
        const int unchangedBefore = static_cast<int>(x.oldPos) - countBelow(vacated, x.oldPos);
        const auto handled = std::partition_point(placed.begin(), placed.begin() + std::ptrdiff_t(k), [&](const Touch *j) {
            return plan.compare(j->id, *j->after, x.id, x.before.data()) < 0;
        });
        const int handledBefore = static_cast<int>(handled - placed.begin());
        const int oldIndex = unchangedBefore + handledBefore + later.below(rankOf(x.oldPos));
        placedChanges[k] = {DocumentChange::Type::Modified, x.snapshot, oldIndex, newIndex};
        later.add(rankOf(x.oldPos));
    }
    std::move(placedChanges.begin(), placedChanges.end(), std::back_inserter(update.changes));

    for (const auto &entry : removed)
        listener.members.erase(entry.second.reference().path());
    for (const Touch &touch : touches) {
        if (touch.present && !touch.inNew)
            listener.members.erase(*touch.path);
        if (touch.inNew)
            listener.members[*touch.path] = touch.after;
    }
    if (!removed.empty() || std::any_of(touches.begin(), touches.end(), [](const Touch &t) { return !t.present && t.inNew; }))
        update.metadataChanged = true;
    listener.pendingDocs += pendingDelta;
    update.docs = std::move(docs);
    return update;
}


// ------------------------------------------------------------------------ outbound and network

void DocumentDatabase::Engine::applyNetworkEnabled(bool enabled)
{
    if (m_networkEnabled == enabled)
        return;
    m_networkEnabled = enabled;
    m_networkDirty = true;
    flushListeners();
    followUpstream();
    if (enabled) {
        m_retryDelayMs = 0;
        startDelivery();
    }
}

void DocumentDatabase::Engine::startDelivery()
{
    if (m_delivering || m_deliveryScheduled || !m_networkEnabled || m_outbound.empty())
        return;
    // Runs at once as far as the upstream answers without waiting (the embedded one always does).
    guardedDelivery(deliverPending());
}

void DocumentDatabase::Engine::scheduleDelivery(int delayMs)
{
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QTimer::singleShot(delayMs, m_worker->context(), [this] {
        m_deliveryScheduled = false;
        startDelivery();
    });
}

QCoro::Task<> DocumentDatabase::Engine::deliverPending()
{
    if (m_delivering)
        co_return;
    m_delivering = true;
    while (m_networkEnabled && !m_outbound.empty() && !m_store.isDamaged()) {
        // A run of batches goes out in order, then their acknowledgements are recorded together;
        // other jobs get their turn between runs, however long the queue has grown.
        QElapsedTimer spent;
        spent.start();
        std::vector<Acknowledgement> acks;
        bool reached = true;
        while (acks.size() < m_outbound.size() && acks.size() < kMostBatchesPerRun) {
            try {
                // Handed over in place: nothing takes a batch off the queue before its answer.
                Acknowledgement ack = co_await m_upstream->deliver(m_outbound[acks.size()].batch);
                acks.push_back(std::move(ack));
            } catch (const DatabaseClosedError &) {
                reached = false; // closing: the rest goes out with the next run of the program
            } catch (const std::exception &error) {
                reached = false;
                debugLog::warning(kEngineComponent, QStringLiteral("Upstream not reachable: %1").arg(QString::fromUtf8(error.what())));
            }
            if (!reached || spent.elapsed() >= kRunMillis)
                break;
        }
        if (!acks.empty()) {
            try {
                acknowledge(acks);
                applyHeldRemote();
            } catch (const std::exception &error) {
                debugLog::failure(kEngineComponent, QStringLiteral("Could not record an acknowledgement: %1").arg(QString::fromUtf8(error.what())));
                m_delivering = false;
                if (!m_store.isDamaged())
                    scheduleDelivery(1000);
                applyHeldRemote();
                publish();
                co_return;
            }
            flushListeners();
        }
        if (!reached) {
            // Short enough that the queue goes out within seconds of the upstream answering
            // again, even when nothing else tells of it.
            m_retryDelayMs = std::clamp(m_retryDelayMs * 2, 1000, kLongestRetryMillis);
            m_delivering = false;
            scheduleDelivery(m_retryDelayMs);
            noteUpstreamReached(false);
            applyHeldRemote();
            publish();
            co_return;
        }
        m_retryDelayMs = 0;
        noteUpstreamReached(true);
        publish();
        checkpointIfDue();
        if (!m_outbound.empty())
            co_await async::delay(std::chrono::milliseconds(0));
    }
    m_delivering = false;
    applyHeldRemote();
}

void DocumentDatabase::Engine::acknowledge(const std::vector<Acknowledgement> &acks)
{
    std::unordered_set<std::size_t> refused;
    for (std::size_t b = 0; b < acks.size(); ++b) {
        if (!acks[b].accepted)
            refused.insert(b);
    }
    // A batch that no longer applies to the acknowledged documents (an update of one that a
    // refused batch created) is refused too, all or nothing; then the run is settled again.
    for (;;) {
        AckOutcome outcome = settleRun(acks, refused);
        if (outcome.failedBatch) {
            refused.insert(*outcome.failedBatch);
            continue;
        }
        recordRun(acks, refused, std::move(outcome));
        return;
    }
}

DocumentDatabase::Engine::AckOutcome DocumentDatabase::Engine::settleRun(const std::vector<Acknowledgement> &acks,
                                                                           const std::unordered_set<std::size_t> &refused)
{
    const std::size_t runSize = acks.size();
    AckOutcome outcome;
    // The documents the run touches, in first-touch order, with how many of its batches touch
    // each (found once per write: `lastBatch` marks the batch that counted it last, plus one).
    struct RunCount {
        int batches = 0;
        std::size_t lastBatch = 0;
    };
    std::unordered_map<QString, RunCount> runBatches;
    std::vector<const RunCount *> touchedCounts;
    std::unordered_set<QString> needsState;
    for (std::size_t b = 0; b < runSize; ++b) {
        const OutboundBatch &batch = m_outbound[b].batch;
        const bool serverTime = std::any_of(batch.writes.begin(), batch.writes.end(), mutation::usesServerTime);
        const bool wasRefused = refused.count(b) > 0;
        for (const WriteBatch::Write &write : batch.writes) {
            RunCount &count = runBatches[write.path];
            if (count.lastBatch == b + 1)
                continue;
            count.lastBatch = b + 1;
            if (count.batches++ == 0) {
                outcome.touched.push_back(write.path);
                touchedCounts.push_back(&count);
            }
            if (wasRefused || serverTime)
                needsState.insert(write.path);
            if (!wasRefused && serverTime)
                outcome.serverTimed.insert(write.path);
        }
    }
    for (std::size_t t = 0; t < outcome.touched.size(); ++t) {
        const QString &path = outcome.touched[t];
        const auto queued = m_pendingBatches.find(path);
        const bool pendingAfter = queued != m_pendingBatches.end() && queued->second.batches > touchedCounts[t]->batches;
        if (pendingAfter)
            outcome.stillPending.insert(path);
        if (pendingAfter || m_staleLocal.count(path))
            needsState.insert(path);
    }

    // The acknowledged state of each document that needs one, batch by batch. The others are
    // settled already: the local view is what their writes made, and nothing stays pending.
    for (std::size_t b = 0; b < runSize; ++b) {
        if (refused.count(b))
            continue;
        const OutboundBatch &batch = m_outbound[b].batch;
        std::unordered_map<QString, std::optional<Map>> applied;
        try {
            for (const WriteBatch::Write &write : batch.writes) {
                if (!needsState.count(write.path) || sentBackWith(write.path, acks[b]))
                    continue;
                auto at = applied.find(write.path);
                if (at == applied.end())
                    at = applied.emplace(write.path, acknowledgedState(outcome.states, write.path)).first;
                at->second = mutation::apply(at->second, write, acks[b].serverTime);
            }
        } catch (const DocDbError &) {
            outcome.failedBatch = b;
            return outcome;
        }
        for (auto &[path, state] : applied)
            outcome.states[path] = std::move(state);
    }
    for (const QString &path : needsState) {
        if (!outcome.states.count(path))
            outcome.states[path] = acknowledgedState(outcome.states, path);
    }
    for (std::size_t b = 0; b < runSize; ++b) {
        if (!refused.count(b))
            continue;
        for (const WriteBatch::Write &write : m_outbound[b].batch.writes)
            outcome.undone.insert(write.path);
    }
    return outcome;
}

std::optional<Map> DocumentDatabase::Engine::acknowledgedState(const std::unordered_map<QString, std::optional<Map>> &states,
                                                              const QString &path)
{
    auto known = states.find(path);
    if (known != states.end())
        return known->second;
    auto created = m_createdByQueue.find(path);
    if (created != m_createdByQueue.end() && !created->second)
        return std::nullopt;
    std::optional<std::optional<QByteArray>> stored = m_store.base(path);
    if (stored)
        return decodeOptional(*stored);
    return created != m_createdByQueue.end() ? std::nullopt : readLocal(path);
}

void DocumentDatabase::Engine::removeBase(const QString &path)
{
    auto created = m_createdByQueue.find(path);
    if (created == m_createdByQueue.end() || created->second)
        m_store.removeBase(path);
}

void DocumentDatabase::Engine::recordRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused,
                                         AckOutcome outcome)
{
    const std::size_t runSize = acks.size();
    // The documents whose local view changes, with the view before and after.
    struct LocalChange {
        QString path;
        std::optional<Map> before;
        std::optional<Map> after;
        bool beforeKnown = true;
    };
    std::vector<LocalChange> changed;
    std::unordered_set<QString> nowStale;
    std::unordered_set<QString> nowFresh;
    auto putLocal = [&](const QString &path, const std::optional<Map> &local) {
        std::optional<Map> current;
        try {
            current = readLocal(path);
        } catch (const DocDbError &error) {
            if (error.code() == Code::FailedPrecondition)
                throw; // the file itself is damaged
            // An unreadable local copy gives way to the acknowledged one (its old index rows
            // stay behind; queries check every document they offer, so they only cost time).
            debugLog::failure(kEngineComponent, QStringLiteral("The local copy of %1 cannot be read (%2); the acknowledged one "
                                                         "replaces it").arg(path, QString::fromUtf8(error.what())));
            if (local)
                m_store.putDocument(paths::parentOf(path), paths::lastSegment(path), codec::encodeMap(*local), nullptr, *local);
            else
                m_store.removeDocument(paths::parentOf(path), paths::lastSegment(path), nullptr);
            changed.push_back({path, std::nullopt, local, false});
            return;
        }
        if (current == local)
            return;
        const QString collection = paths::parentOf(path);
        const QString id = paths::lastSegment(path);
        const Map *previous = current ? &*current : nullptr;
        if (local)
            m_store.putDocument(collection, id, codec::encodeMap(*local), previous, *local);
        else
            m_store.removeDocument(collection, id, previous);
        changed.push_back({path, std::move(current), local, true});
    };
    // The embedded upstream's state lives in this file: losing this commit at power loss also
    // loses the acknowledgements, so the batches are delivered again (and answered as before).
    m_store.begin(/*durable=*/false);
    try {
        for (const QString &path : outcome.touched) {
            auto state = outcome.states.find(path);
            if (state == outcome.states.end()) {
                removeBase(path); // settled: the local view already is the acknowledged one
                continue;
            }
            if (!outcome.stillPending.count(path)) {
                putLocal(path, state->second);
                removeBase(path);
                nowFresh.insert(path);
                continue;
            }
            m_store.putBase(path, encodeOptional(state->second));
            if (outcome.undone.count(path)) {
                // A refused write leaves the view at once: the queued writes replay on what was
                // acknowledged (rare, so the replay's cost does not matter).
                std::optional<Map> local = state->second;
                for (std::size_t i = runSize; i < m_outbound.size(); ++i) {
                    for (const WriteBatch::Write &write : m_outbound[i].batch.writes) {
                        if (write.path != path)
                            continue;
                        try {
                            local = mutation::apply(local, write, m_outbound[i].batch.localTime);
                        } catch (const DocDbError &) {
                        }
                    }
                }
                putLocal(path, local);
                nowFresh.insert(path);
            } else if (outcome.serverTimed.count(path)) {
                // Server times differ from the local estimates: the view keeps the estimates
                // while the document has queued writes, and takes the acknowledged values with
                // its last acknowledgement. No replay of the queue per acknowledgement.
                nowStale.insert(path);
            }
        }
        for (std::size_t b = 0; b < runSize; ++b) {
            if (!refused.count(b))
                recordUpstreamVersions(m_outbound[b].batch, acks[b]);
            m_store.removeOutbound(m_outbound[b].seq);
        }
        m_store.commit();
    } catch (...) {
        m_store.rollback();
        throw;
    }
    for (std::size_t b = 0; b < runSize; ++b) {
        if (refused.count(b))
            debugLog::failure(kEngineComponent, QStringLiteral("A write was refused upstream and undone: %1").arg(acks[b].errorMessage));
        countPending(m_outbound.front().batch, -1);
        m_outbound.pop_front();
    }
    // The batches that created documents are gone: a document still pending has a base row now.
    for (const QString &path : outcome.touched)
        m_createdByQueue.erase(path);
    for (const QString &path : nowFresh)
        m_staleLocal.erase(path);
    for (const QString &path : nowStale)
        m_staleLocal.insert(path);
    // Listeners hear of the views that changed; for the rest only the pending state moved, which
    // no aggregation and no listener without metadata changes has to be told about.
    for (LocalChange &change : changed) {
        countWrite(change.path);
        markChanged(change.path, sharedOptional(std::move(change.before)), sharedOptional(std::move(change.after)),
                    change.beforeKnown);
    }
    for (const QString &path : outcome.touched)
        markPendingChanged(path);
    noteQueueChanged();
}

} // namespace tolvex::docdb
