// The engine's construction and its window side: the tasks the database's calls await, the
// transaction gate, listener registration and the deliveries the window runs in order.

#include "platform/docdb/engine_internal.h"

#include "platform/docdb/outbound_record.h"
#include "platform/log/debug_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace tolvex::docdb {

using namespace engine_detail;

namespace {

constexpr int kMaxTransactionAttempts = 5;
// The window delivers queued snapshots for at most this long per turn of its event loop.
constexpr qint64 kDeliveryMillis = 8;

} // namespace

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
            pending.batch = outboundRecord::decode(row.payload, createdHere);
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

QCoro::Task<std::vector<HeldDocuments>> DocumentDatabase::Engine::heldUnder(QString documentPath)
{
    std::function<std::vector<HeldDocuments>()> job = [this, documentPath] {
        std::vector<HeldDocuments> held;
        const auto entry = [&held](const QString &collectionPath) -> HeldDocuments & {
            const QString id = collectionPath.section(QLatin1Char('/'), -1);
            auto it = std::find_if(held.begin(), held.end(), [&id](const HeldDocuments &h) { return h.collectionId == id; });
            return it != held.end() ? *it : held.emplace_back(HeldDocuments{id, 0, 0});
        };
        for (const auto &[collection, count] : m_store.documentCountsUnder(documentPath))
            entry(collection).held += count;
        // The queue is short: each document with a batch still to go, its removal included.
        const QString prefix = documentPath + QLatin1Char('/');
        for (const auto &[path, count] : m_pendingBatches) {
            if (path.startsWith(prefix))
                ++entry(path.section(QLatin1Char('/'), 0, -2)).pending;
        }
        return held;
    };
    co_return co_await call<std::vector<HeldDocuments>>(std::move(job));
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
    GateRelease release{this, m_alive};

    // Where the upstream holds the documents, the transaction runs there while it can be reached,
    // so that another client's transaction on the same documents cannot interleave with it.
    if (m_windowNetworkEnabled) {
        const TransactionWait wait = upstreamOnly ? TransactionWait::Patient : TransactionWait::Brief;
        if (std::optional<bool> done = co_await runUpstreamTransaction(body, wait); done && *done)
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

QCoro::Task<> DocumentDatabase::Engine::runTransactionInOneJob(std::function<void(JobTransaction &)> body)
{
    if (m_upstream->holdsDocuments())
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("A transaction on a shared database runs at its upstream"));
    // In the gate's order with the transactions run through runTransaction().
    GateAwaiter gate{this};
    co_await gate;
    GateRelease release{this, m_alive};
    // The worker runs one job at a time: nothing is written between the reads and the commit,
    // so the reads need no check against later changes.
    std::function<std::vector<QString>()> job = [this, body = std::move(body), check = currentCheck(), auth = m_windowAuth] {
        JobTransaction transaction(m_owner, [this, &check](const DocumentRef &ref) { return readDocument(ref, check); });
        body(transaction);
        commit(transaction.batch().writes(), check, auth);
        return transaction.readPaths();
    };
    const std::vector<QString> read = co_await call<std::vector<QString>>(std::move(job));
    if (m_readObserver) {
        for (const QString &path : read)
            m_readObserver(path);
    }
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

} // namespace tolvex::docdb
