#include "platform/docdb/engine.h"

#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/query_runner.h"
#include "platform/docdb/value_codec.h"
#include "platform/log/debug_log.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace tolvex::docdb {

namespace {

using Code = DocDbError::Code;
constexpr std::size_t kMaxBatchWrites = 500;
constexpr int kMaxTransactionAttempts = 5;
constexpr std::uint8_t kOutboundFormat = 1;
// A delivery run ends after this many batches or this much time, whichever comes first; then the
// run's acknowledgements are recorded and the event loop has its turn.
constexpr std::size_t kMostBatchesPerRun = 200;
constexpr qint64 kRunMillis = 4;
const QString kEngineComponent = QStringLiteral("DocumentDatabase");

QByteArray encodeOutbound(const OutboundBatch &batch)
{
    QByteArray out;
    codec::appendByte(out, kOutboundFormat);
    codec::appendText(out, batch.auth.uid);
    codec::appendText(out, batch.auth.email);
    codec::appendByte(out, batch.auth.isAdmin ? 1 : 0);
    codec::appendFixed64(out, batch.localTime.micros());
    codec::appendVarint(out, batch.writes.size());
    for (const WriteBatch::Write &write : batch.writes) {
        codec::appendByte(out, static_cast<std::uint8_t>(write.kind));
        codec::appendText(out, write.path);
        codec::appendByte(out, write.merge ? 1 : 0);
        codec::appendMap(out, write.data);
    }
    return out;
}

OutboundBatch decodeOutbound(const QByteArray &bytes)
{
    codec::Reader reader(bytes);
    if (reader.byte() != kOutboundFormat)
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

void resumeLater(QObject *context, std::coroutine_handle<> handle)
{
    QTimer::singleShot(0, context, [handle] { handle.resume(); });
}

} // namespace

struct DocumentDatabase::Engine::Listener {
    bool active = true;
    bool delivered = false;
    bool isQuery = false;
    DocumentRef ref;
    Query query;
    QString collection;
    ListenOptions options;
    DocumentListener onDocument;
    QueryListener onQuery;
    ErrorListener onError;

    std::optional<Map> lastData;
    SnapshotMetadata lastMetadata;
    std::vector<DocumentSnapshot> lastDocs;

    // An aggregation listener (a query listener in every other respect): its figures are
    // computed again when its collection changes, and delivered when they differ.
    std::vector<AggregateField> aggregates;
    AggregateListener onAggregate;
    AggregateQuerySnapshot lastAggregate;
};

struct DocumentDatabase::Engine::WaitAwaiter {
    Engine *engine;
    std::int64_t seq;
    bool await_ready() const { return engine->m_outbound.empty() || engine->m_outbound.front().seq > seq; }
    void await_suspend(std::coroutine_handle<> handle) { engine->m_waiters.push_back({seq, handle}); }
    void await_resume() const {}
};

struct DocumentDatabase::Engine::GateAwaiter {
    Engine *engine;
    bool await_ready() const
    {
        if (engine->m_gateHeld)
            return false;
        engine->m_gateHeld = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { engine->m_gateWaiters.push_back(handle); }
    void await_resume() const {}
};

DocumentDatabase::Engine::Engine(DocumentDatabase *owner, const QString &filePath, std::shared_ptr<Upstream> upstream)
    : m_owner(owner), m_store(filePath), m_upstream(std::move(upstream))
{
    if (!m_upstream)
        throw DocDbError(Code::InvalidArgument, QStringLiteral("A document database needs an upstream"));
    // Heard inside whatever operation met the damage: the signal goes out on a later turn.
    m_store.setDamageHandler([owner, alive = m_alive](const QString &message) {
        debugLog::failure(kEngineComponent, message);
        QTimer::singleShot(0, owner, [owner, alive, message] {
            if (*alive)
                Q_EMIT owner->damaged(message);
        });
    });
    for (const SqliteStore::OutboundRow &row : m_store.outbound()) {
        PendingBatch pending{row.seq, {}};
        try {
            pending.batch = decodeOutbound(row.payload);
        } catch (const std::exception &error) {
            // Kept in the file as it is, but never delivered: what it held cannot be known.
            debugLog::failure(kEngineComponent, QStringLiteral("Queued write %1 in %2 cannot be read and is not delivered: %3")
                                              .arg(row.seq)
                                              .arg(filePath, QString::fromUtf8(error.what())));
            continue;
        }
        pending.batch.id = row.seq;
        pending.batch.clientId = m_store.clientId();
        countPending(pending.batch, 1);
        m_outbound.push_back(std::move(pending));
    }
    // Which views a previous run left with estimates is not kept: every document with queued
    // writes takes its acknowledged state from the file with its last acknowledgement.
    for (const QString &path : m_store.basePaths())
        m_staleLocal.insert(path);
    if (!m_outbound.empty())
        scheduleDelivery();
}

DocumentDatabase::Engine::~Engine() { *m_alive = false; }

// ---------------------------------------------------------------------------------------- reads

std::optional<Map> DocumentDatabase::Engine::readLocal(const QString &path)
{
    return decodeOptional(m_store.document(paths::parentOf(path), paths::lastSegment(path)));
}

std::function<std::optional<Map>(const QString &)> DocumentDatabase::Engine::plainLookup()
{
    return [this](const QString &path) -> std::optional<Map> { return readLocal(path); };
}

void DocumentDatabase::Engine::checkReadDocument(const QString &path, const std::optional<Map> &data)
{
    AccessRequest request;
    request.op = AccessOp::Get;
    request.path = path;
    request.existing = data ? &*data : nullptr;
    request.lookup = plainLookup();
    m_upstream->checkAccess(m_auth, request);
}

void DocumentDatabase::Engine::checkList(const Query &query)
{
    AccessRequest request;
    request.op = AccessOp::List;
    request.path = query.collectionPath();
    request.query = &query;
    request.lookup = plainLookup();
    m_upstream->checkAccess(m_auth, request);
}

DocumentSnapshot DocumentDatabase::Engine::readDocument(const DocumentRef &ref)
{
    ref.check();
    std::optional<Map> data = readLocal(ref.path());
    checkReadDocument(ref.path(), data);
    return DocumentSnapshot(ref, std::move(data), metadataFor(isPending(ref.path())));
}

QuerySnapshot DocumentDatabase::Engine::runQuery(const Query &query)
{
    const QueryPlan plan(query);
    checkList(query);
    std::vector<DocumentSnapshot> docs;
    bool anyPending = false;
    for (FoundDocument &found : QueryRunner(m_store, plan).run()) {
        const QString path = plan.collection() + QLatin1Char('/') + found.id;
        const bool pending = isPending(path);
        anyPending = anyPending || pending;
        docs.emplace_back(DocumentRef(m_owner, path), std::move(found.data), metadataFor(pending));
    }
    std::vector<DocumentChange> changes;
    for (std::size_t i = 0; i < docs.size(); ++i)
        changes.push_back({DocumentChange::Type::Added, docs[i], -1, static_cast<int>(i)});
    return QuerySnapshot(std::move(docs), std::move(changes), metadataFor(anyPending));
}

std::int64_t DocumentDatabase::Engine::countQuery(const Query &query)
{
    const QueryPlan plan(query);
    checkList(query);
    return QueryRunner(m_store, plan).count();
}

AggregateQuerySnapshot DocumentDatabase::Engine::runAggregate(const Query &query, const std::vector<AggregateField> &fields)
{
    const QueryPlan plan(query);
    checkList(query);
    return QueryRunner(m_store, plan).aggregate(fields);
}

// --------------------------------------------------------------------------------------- writes

void DocumentDatabase::Engine::commit(const std::vector<WriteBatch::Write> &writes)
{
    if (writes.size() > kMaxBatchWrites)
        throw DocDbError(Code::InvalidArgument,
                         QStringLiteral("A batch holds at most %1 writes (this one has %2)").arg(kMaxBatchWrites).arg(writes.size()));
    for (const WriteBatch::Write &write : writes)
        mutation::validate(write);
    if (writes.empty())
        return;

    const Timestamp now = Clock::now();
    std::vector<QString> touched;
    std::unordered_map<QString, std::optional<Map>> before;
    std::unordered_map<QString, std::optional<Map>> after;
    auto lookup = [&](const QString &path) -> std::optional<Map> {
        auto it = after.find(path);
        return it != after.end() ? it->second : readLocal(path);
    };
    for (const WriteBatch::Write &write : writes) {
        if (!after.count(write.path)) {
            std::optional<Map> current = readLocal(write.path);
            before[write.path] = current;
            after[write.path] = std::move(current);
            touched.push_back(write.path);
        }
        const std::optional<Map> &previous = after[write.path];
        std::optional<Map> next = mutation::apply(previous, write, now);
        AccessRequest request;
        request.op = !next ? AccessOp::Delete : (previous ? AccessOp::Update : AccessOp::Create);
        request.path = write.path;
        request.existing = previous ? &*previous : nullptr;
        request.incoming = next ? &*next : nullptr;
        request.lookup = lookup;
        m_upstream->checkAccess(m_auth, request);
        after[write.path] = std::move(next);
    }

    std::unordered_map<QString, std::optional<QByteArray>> encoded;
    for (const QString &path : touched) {
        std::optional<QByteArray> bytes = encodeOptional(after[path]);
        if (bytes && bytes->size() > mutation::kMaxDocumentBytes)
            throw DocDbError(Code::InvalidArgument, QStringLiteral("Document %1 is larger than 1 MiB").arg(path));
        encoded[path] = std::move(bytes);
    }

    OutboundBatch batch;
    batch.clientId = m_store.clientId();
    batch.auth = m_auth;
    batch.localTime = now;
    batch.writes = writes;

    std::int64_t seq = 0;
    m_store.begin();
    try {
        for (const QString &path : touched) {
            if (!isPending(path))
                m_store.putBase(path, encodeOptional(before[path]));
            const QString collection = paths::parentOf(path);
            const QString id = paths::lastSegment(path);
            const std::optional<Map> &previous = before[path];
            if (encoded[path])
                m_store.putDocument(collection, id, *encoded[path], previous ? &*previous : nullptr, *after[path]);
            else
                m_store.removeDocument(collection, id, previous ? &*previous : nullptr);
        }
        seq = m_store.appendOutbound(encodeOutbound(batch));
        m_store.commit();
    } catch (...) {
        m_store.rollback();
        throw;
    }
    batch.id = seq;
    countPending(batch, 1);
    m_outbound.push_back({seq, std::move(batch)});
    for (const QString &path : touched) {
        m_versions[path] = ++m_commitCount;
        markChanged(path);
    }
    Q_EMIT m_owner->pendingWritesChanged();
    scheduleDelivery();
}

void DocumentDatabase::Engine::countPending(const OutboundBatch &batch, int delta)
{
    std::unordered_set<QString> seen;
    for (const WriteBatch::Write &write : batch.writes) {
        if (!seen.insert(write.path).second)
            continue;
        int &count = m_pendingBatches[write.path];
        count += delta;
        if (count <= 0)
            m_pendingBatches.erase(write.path);
    }
}

std::uint64_t DocumentDatabase::Engine::version(const QString &path) const
{
    auto it = m_versions.find(path);
    return it == m_versions.end() ? 0 : it->second;
}

// --------------------------------------------------------------------------------- transactions

void DocumentDatabase::Engine::releaseGate()
{
    if (m_gateWaiters.empty()) {
        m_gateHeld = false;
        return;
    }
    const std::coroutine_handle<> next = m_gateWaiters.front();
    m_gateWaiters.pop_front();
    resumeLater(m_owner, next);
}

QCoro::Task<> DocumentDatabase::Engine::runTransaction(std::function<QCoro::Task<>(Transaction &)> body)
{
    co_await GateAwaiter{this};
    struct Release {
        Engine *engine;
        std::shared_ptr<bool> alive;
        ~Release()
        {
            if (*alive)
                engine->releaseGate();
        }
    } release{this, m_alive};

    for (int attempt = 0; attempt < kMaxTransactionAttempts; ++attempt) {
        Transaction transaction(m_owner);
        co_await body(transaction);
        if (!*release.alive)
            throw DocDbError(Code::Unavailable, QStringLiteral("The database was closed during a transaction"));
        const bool current = std::all_of(transaction.reads().begin(), transaction.reads().end(),
                                         [this](const auto &read) { return version(read.first) == read.second; });
        if (current) {
            commit(transaction.batch().writes());
            co_return;
        }
    }
    throw DocDbError(Code::Aborted, QStringLiteral("The transaction kept meeting other writes; try again"));
}

// ------------------------------------------------------------------------------------ listeners

ListenerRegistration DocumentDatabase::Engine::listenDocument(const DocumentRef &ref, DocumentListener onSnapshot,
                                                              ErrorListener onError, ListenOptions options)
{
    auto listener = std::make_shared<Listener>();
    listener->ref = ref;
    listener->options = options;
    listener->onDocument = std::move(onSnapshot);
    listener->onError = std::move(onError);
    return add(std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::listenQuery(const Query &query, QueryListener onSnapshot,
                                                           ErrorListener onError, ListenOptions options)
{
    auto listener = std::make_shared<Listener>();
    listener->isQuery = true;
    listener->query = query;
    listener->collection = query.collectionPath();
    listener->options = options;
    listener->onQuery = std::move(onSnapshot);
    listener->onError = std::move(onError);
    return add(std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::listenAggregate(const Query &query, std::vector<AggregateField> fields,
                                                               AggregateListener onSnapshot, ErrorListener onError)
{
    auto listener = std::make_shared<Listener>();
    listener->isQuery = true;
    listener->query = query;
    listener->collection = query.collectionPath();
    listener->aggregates = std::move(fields);
    listener->onAggregate = std::move(onSnapshot);
    listener->onError = std::move(onError);
    return add(std::move(listener));
}

ListenerRegistration DocumentDatabase::Engine::add(std::shared_ptr<Listener> listener)
{
    // The first snapshot goes out on the event loop, like every later one.
    std::weak_ptr<Listener> weak = listener;
    m_listeners.push_back(std::move(listener));
    scheduleFlush();
    return ListenerRegistration([weak] {
        if (auto alive = weak.lock())
            alive->active = false;
    });
}

void DocumentDatabase::Engine::markChanged(const QString &path)
{
    m_dirtyDocs.insert(path);
    m_dirtyCollections.insert(paths::parentOf(path));
    scheduleFlush();
}

void DocumentDatabase::Engine::markAllChanged()
{
    m_allDirty = true;
    scheduleFlush();
}

void DocumentDatabase::Engine::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, m_owner, [this] { flushListeners(); });
}

void DocumentDatabase::Engine::flushListeners()
{
    m_flushScheduled = false;
    const auto dirtyDocs = std::exchange(m_dirtyDocs, {});
    const auto dirtyCollections = std::exchange(m_dirtyCollections, {});
    const bool all = std::exchange(m_allDirty, false);
    const auto listeners = m_listeners;
    for (const auto &listener : listeners) {
        if (!listener->active)
            continue;
        const bool touched = all || !listener->delivered
            || (listener->isQuery ? dirtyCollections.count(listener->collection) > 0
                                  : dirtyDocs.count(listener->ref.path()) > 0);
        if (!touched)
            continue;
        try {
            refresh(*listener, all ? nullptr : &dirtyDocs);
        } catch (const DocDbError &error) {
            listener->active = false;
            if (listener->onError)
                listener->onError(error);
            else
                debugLog::failure(kEngineComponent, QStringLiteral("Listener stopped: %1").arg(QString::fromUtf8(error.what())));
        } catch (const std::exception &error) {
            listener->active = false;
            const DocDbError wrapped(Code::Internal, QString::fromUtf8(error.what()));
            if (listener->onError)
                listener->onError(wrapped);
        }
    }
    std::erase_if(m_listeners, [](const auto &listener) { return !listener->active; });
}

namespace {

// The document changes between two results, with indexes as if applied one after another to
// the previous result kept in query order: removals first, then additions and modifications in
// the new order.
std::vector<DocumentChange> diff(const std::vector<DocumentSnapshot> &before, const std::vector<DocumentSnapshot> &after,
                                 bool includeMetadata, const QueryPlan &plan)
{
    std::unordered_set<QString> remaining;
    for (const DocumentSnapshot &doc : after)
        remaining.insert(doc.id());
    std::unordered_map<QString, const DocumentSnapshot *> old;
    std::vector<DocumentSnapshot> tracker = before;
    for (const DocumentSnapshot &doc : before)
        old[doc.id()] = &doc;
    auto indexOf = [&](const QString &id) {
        auto it = std::find_if(tracker.begin(), tracker.end(), [&](const DocumentSnapshot &d) { return d.id() == id; });
        return static_cast<int>(it - tracker.begin());
    };
    auto insertSorted = [&](const DocumentSnapshot &doc) {
        auto at = std::lower_bound(tracker.begin(), tracker.end(), doc, [&](const DocumentSnapshot &a, const DocumentSnapshot &b) {
            return plan.compare(a.id(), a.data(), b.id(), b.data()) < 0;
        });
        const int index = static_cast<int>(at - tracker.begin());
        tracker.insert(at, doc);
        return index;
    };
    std::vector<DocumentChange> changes;
    for (const DocumentSnapshot &doc : before) {
        if (!remaining.count(doc.id())) {
            const int index = indexOf(doc.id());
            tracker.erase(tracker.begin() + index);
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
        const int oldIndex = indexOf(doc.id());
        tracker.erase(tracker.begin() + oldIndex);
        changes.push_back({DocumentChange::Type::Modified, doc, oldIndex, insertSorted(doc)});
    }
    return changes;
}

bool sameMetadata(const std::vector<DocumentSnapshot> &a, const std::vector<DocumentSnapshot> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id() != b[i].id() || !(a[i].metadata() == b[i].metadata()))
            return false;
    }
    return true;
}

} // namespace

void DocumentDatabase::Engine::refresh(Listener &listener, const std::unordered_set<QString> *dirtyDocs)
{
    const bool includeMetadata = listener.options.includeMetadataChanges;
    if (!listener.isQuery) {
        const DocumentSnapshot snapshot = readDocument(listener.ref);
        std::optional<Map> data = snapshot.exists() ? std::optional<Map>(snapshot.data()) : std::nullopt;
        const bool dataChanged = !listener.delivered || data != listener.lastData;
        const bool metadataChanged = !(snapshot.metadata() == listener.lastMetadata);
        listener.lastData = std::move(data);
        listener.lastMetadata = snapshot.metadata();
        if (dataChanged || (metadataChanged && includeMetadata)) {
            listener.delivered = true;
            if (listener.active && listener.onDocument)
                listener.onDocument(snapshot);
        }
        return;
    }

    if (listener.onAggregate) {
        AggregateQuerySnapshot figures = runAggregate(listener.query, listener.aggregates);
        if (listener.delivered && figures == listener.lastAggregate)
            return;
        listener.delivered = true;
        listener.lastAggregate = figures;
        if (listener.active)
            listener.onAggregate(figures);
        return;
    }

    std::optional<std::vector<DocumentSnapshot>> docs;
    if (listener.delivered && dirtyDocs) {
        checkList(listener.query);
        docs = updatedResult(listener, *dirtyDocs);
    }
    if (!docs)
        docs = runQuery(listener.query).docs();
    SnapshotMetadata metadata = metadataFor(false);
    metadata.hasPendingWrites = std::any_of(docs->begin(), docs->end(),
                                            [](const DocumentSnapshot &doc) { return doc.metadata().hasPendingWrites; });
    if (!listener.delivered) {
        listener.delivered = true;
        std::vector<DocumentChange> changes;
        for (std::size_t i = 0; i < docs->size(); ++i)
            changes.push_back({DocumentChange::Type::Added, (*docs)[i], -1, static_cast<int>(i)});
        listener.lastDocs = *docs;
        listener.lastMetadata = metadata;
        const QuerySnapshot snapshot(std::move(*docs), std::move(changes), metadata);
        if (listener.active && listener.onQuery)
            listener.onQuery(snapshot);
        return;
    }
    const QueryPlan plan(listener.query);
    std::vector<DocumentChange> changes = diff(listener.lastDocs, *docs, includeMetadata, plan);
    const bool metadataChanged = !(metadata == listener.lastMetadata) || !sameMetadata(listener.lastDocs, *docs);
    listener.lastDocs = *docs;
    listener.lastMetadata = metadata;
    if (changes.empty() && !(metadataChanged && includeMetadata))
        return;
    const QuerySnapshot snapshot(std::move(*docs), std::move(changes), metadata);
    if (listener.active && listener.onQuery)
        listener.onQuery(snapshot);
}

std::optional<std::vector<DocumentSnapshot>> DocumentDatabase::Engine::updatedResult(const Listener &listener,
                                                                                   const std::unordered_set<QString> &dirtyDocs)
{
    // The last result with the changed documents of its collection applied one by one; none
    // when a document leaves a full window (the next one is not known without a query).
    constexpr int kMostChangesApplied = 50;
    const QueryPlan plan(listener.query);
    const std::optional<int> limit = plan.limit();
    std::vector<DocumentSnapshot> docs = listener.lastDocs;
    auto before = [&](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        return plan.compare(a.id(), a.data(), b.id(), b.data()) < 0;
    };
    int applied = 0;
    for (const QString &path : dirtyDocs) {
        if (paths::parentOf(path) != listener.collection)
            continue;
        if (++applied > kMostChangesApplied)
            return std::nullopt;
        const QString id = paths::lastSegment(path);
        std::optional<Map> current = readLocal(path);
        const bool matches = current && plan.matches(id, *current);
        auto it = std::find_if(docs.begin(), docs.end(), [&](const DocumentSnapshot &doc) { return doc.id() == id; });
        const bool full = limit && docs.size() >= static_cast<std::size_t>(*limit);
        const bool wasIn = it != docs.end();
        if (wasIn) {
            if (matches && it->data() == *current) {
                *it = DocumentSnapshot(it->reference(), std::move(current), metadataFor(isPending(path)));
                continue;
            }
            docs.erase(it);
            if (!matches) {
                if (full)
                    return std::nullopt;
                continue;
            }
        } else if (!matches) {
            continue;
        }
        DocumentSnapshot snapshot(DocumentRef(m_owner, path), std::move(current), metadataFor(isPending(path)));
        const auto at = std::upper_bound(docs.begin(), docs.end(), snapshot, before);
        if (full && at == docs.end()) {
            if (wasIn)
                return std::nullopt; // moved past the window: what follows it is unknown
            continue;                // beyond a full window: no change
        }
        docs.insert(at, std::move(snapshot));
        if (limit && docs.size() > static_cast<std::size_t>(*limit))
            docs.pop_back();
    }
    return docs;
}

// ------------------------------------------------------------------------ outbound and network

void DocumentDatabase::Engine::setNetworkEnabled(bool enabled)
{
    if (m_networkEnabled == enabled)
        return;
    m_networkEnabled = enabled;
    markAllChanged();
    if (enabled) {
        m_retryDelayMs = 0;
        scheduleDelivery();
    }
}

void DocumentDatabase::Engine::setAuth(AuthContext auth)
{
    m_auth = std::move(auth);
    markAllChanged();
}

void DocumentDatabase::Engine::scheduleDelivery(int delayMs)
{
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QTimer::singleShot(delayMs, m_owner, [this] {
        m_deliveryScheduled = false;
        async::fireAndForget(deliverPending(), kEngineComponent);
    });
}

QCoro::Task<> DocumentDatabase::Engine::deliverPending()
{
    if (m_delivering)
        co_return;
    m_delivering = true;
    const std::shared_ptr<bool> alive = m_alive;
    while (m_networkEnabled && !m_outbound.empty() && !m_store.isDamaged()) {
        // A run of batches goes out in order, then their acknowledgements are recorded together;
        // the event loop gets a turn between runs, however long the queue has grown.
        QElapsedTimer spent;
        spent.start();
        std::vector<Acknowledgement> acks;
        bool reached = true;
        while (acks.size() < m_outbound.size() && acks.size() < kMostBatchesPerRun) {
            OutboundBatch batch = m_outbound[acks.size()].batch;
            try {
                Acknowledgement ack = co_await m_upstream->deliver(std::move(batch));
                acks.push_back(std::move(ack));
            } catch (const std::exception &error) {
                reached = false;
                if (*alive)
                    debugLog::warning(kEngineComponent, QStringLiteral("Upstream not reachable: %1").arg(QString::fromUtf8(error.what())));
            }
            if (!*alive)
                co_return;
            if (!reached || spent.elapsed() >= kRunMillis)
                break;
        }
        if (!acks.empty()) {
            try {
                acknowledge(acks);
            } catch (const std::exception &error) {
                debugLog::failure(kEngineComponent, QStringLiteral("Could not record an acknowledgement: %1").arg(QString::fromUtf8(error.what())));
                m_delivering = false;
                if (!m_store.isDamaged())
                    scheduleDelivery(1000);
                co_return;
            }
        }
        if (!reached) {
            m_retryDelayMs = std::clamp(m_retryDelayMs * 2, 1000, 60000);
            m_delivering = false;
            scheduleDelivery(m_retryDelayMs);
            co_return;
        }
        m_retryDelayMs = 0;
        if (!m_outbound.empty()) {
            co_await async::delay(std::chrono::milliseconds(0));
            if (!*alive)
                co_return;
        }
    }
    m_delivering = false;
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
    // The documents the run touches, in first-touch order, with how many of its batches touch each.
    std::unordered_map<QString, int> runBatches;
    std::unordered_set<QString> needsState;
    for (std::size_t b = 0; b < runSize; ++b) {
        const OutboundBatch &batch = m_outbound[b].batch;
        const bool serverTime = std::any_of(batch.writes.begin(), batch.writes.end(), mutation::usesServerTime);
        std::unordered_set<QString> seen;
        for (const WriteBatch::Write &write : batch.writes) {
            if (!seen.insert(write.path).second)
                continue;
            if (runBatches[write.path]++ == 0)
                outcome.touched.push_back(write.path);
            if (refused.count(b) || serverTime)
                needsState.insert(write.path);
            if (!refused.count(b) && serverTime)
                outcome.serverTimed.insert(write.path);
        }
    }
    for (const QString &path : outcome.touched) {
        const bool pendingAfter = m_pendingBatches.count(path) && m_pendingBatches.at(path) > runBatches[path];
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
                if (!needsState.count(write.path))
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
    std::optional<std::optional<QByteArray>> stored = m_store.base(path);
    return stored ? decodeOptional(*stored) : readLocal(path);
}

void DocumentDatabase::Engine::recordRun(const std::vector<Acknowledgement> &acks, const std::unordered_set<std::size_t> &refused,
                                         AckOutcome outcome)
{
    const std::size_t runSize = acks.size();
    std::vector<QString> changed;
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
            changed.push_back(path);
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
        changed.push_back(path);
    };
    // The embedded upstream's state lives in this file: losing this commit at power loss also
    // loses the acknowledgements, so the batches are delivered again (and answered as before).
    m_store.begin(/*durable=*/false);
    try {
        for (const QString &path : outcome.touched) {
            auto state = outcome.states.find(path);
            if (state == outcome.states.end()) {
                m_store.removeBase(path); // settled: the local view already is the acknowledged one
                continue;
            }
            if (!outcome.stillPending.count(path)) {
                putLocal(path, state->second);
                m_store.removeBase(path);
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
        for (std::size_t b = 0; b < runSize; ++b)
            m_store.removeOutbound(m_outbound[b].seq);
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
    for (const QString &path : nowFresh)
        m_staleLocal.erase(path);
    for (const QString &path : nowStale)
        m_staleLocal.insert(path);
    for (const QString &path : outcome.touched)
        markChanged(path);
    for (const QString &path : changed)
        m_versions[path] = ++m_commitCount;
    wakeWaiters();
    Q_EMIT m_owner->pendingWritesChanged();
}

void DocumentDatabase::Engine::wakeWaiters()
{
    const std::int64_t firstPending = m_outbound.empty() ? std::numeric_limits<std::int64_t>::max() : m_outbound.front().seq;
    std::vector<Waiter> ready;
    std::erase_if(m_waiters, [&](const Waiter &waiter) {
        if (waiter.seq >= firstPending)
            return false;
        ready.push_back(waiter);
        return true;
    });
    for (const Waiter &waiter : ready)
        resumeLater(m_owner, waiter.handle);
}

QCoro::Task<> DocumentDatabase::Engine::waitForPendingWrites()
{
    if (m_outbound.empty())
        co_return;
    co_await WaitAwaiter{this, m_outbound.back().seq};
}

} // namespace tolvex::docdb
