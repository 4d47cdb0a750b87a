#pragma once

// What the engine's own files share (engine.cpp, engine_store.cpp, engine_listeners.cpp,
// engine_outbound.cpp, engine_remote.cpp): the types behind a listener and the window's waits,
// and the call that runs a job on the worker and answers on the window. Nothing else includes it.

#include "platform/docdb/engine.h"
#include "platform/docdb/exact_sum.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/value_codec.h"

#include <QString>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace tolvex::docdb {

namespace engine_detail {

using Code = DocDbError::Code;
inline const QString kEngineComponent = QStringLiteral("DocumentDatabase");

inline std::optional<QByteArray> encodeOptional(const std::optional<Map> &doc)
{
    return doc ? std::optional<QByteArray>(codec::encodeMap(*doc)) : std::nullopt;
}

inline std::optional<Map> decodeOptional(const std::optional<QByteArray> &bytes)
{
    return bytes ? std::optional<Map>(codec::decodeMap(*bytes)) : std::nullopt;
}

inline std::shared_ptr<const Map> sharedOptional(std::optional<Map> doc)
{
    return doc ? std::make_shared<const Map>(std::move(*doc)) : nullptr;
}

// What a read of one document, or of the documents of one collection, can see of a write.
inline StoreWorker::Sight seesDocument(QString path)
{
    return [path = std::move(path)](const QString &written) { return written == path; };
}

inline StoreWorker::Sight seesCollection(QString collectionPath)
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

} // namespace engine_detail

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

// Lets the transaction gate go however the transaction ends, unless the database has gone.
struct DocumentDatabase::Engine::GateRelease {
    Engine *engine;
    std::shared_ptr<bool> alive;
    ~GateRelease()
    {
        if (*alive)
            engine->releaseGate();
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

} // namespace tolvex::docdb
