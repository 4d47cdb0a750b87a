// The engine's outbound queue on the worker thread: delivery runs to the upstream, retries while
// it cannot be reached, and the acknowledgements that settle the queued batches' documents.

#include "platform/docdb/engine_internal.h"

#include "platform/async/async.h"
#include "platform/docdb/mutation.h"
#include "platform/log/debug_log.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace tolvex::docdb {

using namespace engine_detail;

namespace {

// A delivery run ends after this many batches or this much time, whichever comes first; then the
// run's acknowledgements are recorded and the worker's event loop has its turn.
constexpr std::size_t kMostBatchesPerRun = 200;
constexpr qint64 kRunMillis = 4;
// How many batches may be out at the upstream at once, their answers not in yet: on a slow link
// the queue keeps this many commits on their way instead of one per round trip.
constexpr std::size_t kMostInFlight = 20;
// The longest pause before queued writes are offered again to an upstream that did not answer.
constexpr int kLongestRetryMillis = 5000;

QCoro::Task<> guardedDelivery(QCoro::Task<> delivery)
{
    try {
        co_await delivery;
    } catch (const std::exception &error) {
        debugLog::failure(kEngineComponent, QStringLiteral("Delivery stopped: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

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
    if (m_deliveryScheduled || !m_networkEnabled || m_outbound.empty())
        return;
    if (m_delivering) {
        topUp(); // a batch committed meanwhile joins those on their way
        return;
    }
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

void DocumentDatabase::Engine::topUp()
{
    // Handed over in place: nothing takes a batch off the queue before its answer.
    while (m_networkEnabled && !m_windowFailed && !m_store.isDamaged() && m_inFlight.size() < kMostInFlight
           && m_answered + m_inFlight.size() < m_outbound.size())
        m_inFlight.push_back(m_upstream->deliver(m_outbound[m_answered + m_inFlight.size()].batch));
}

QCoro::Task<> DocumentDatabase::Engine::settleWindow()
{
    // What went out behind a batch that did not get through ends before anything is offered
    // again; then the queue goes out again from that batch, in order (the upstream answers a
    // batch it applied already as it did the first time).
    m_windowFailed = true;
    while (!m_inFlight.empty()) {
        try {
            co_await m_inFlight.front();
        } catch (const std::exception &) {
            // Offered again with the rest.
        }
        m_inFlight.pop_front();
    }
    m_windowFailed = false;
}

QCoro::Task<> DocumentDatabase::Engine::deliverPending()
{
    if (m_delivering)
        co_return;
    m_delivering = true;
    while (m_networkEnabled && !m_outbound.empty() && !m_store.isDamaged()) {
        // The answers are taken in order as far as they have come, while the batches behind them
        // go out; what came is recorded before waiting for more, then other jobs get their turn.
        QElapsedTimer spent;
        spent.start();
        std::vector<Acknowledgement> acks;
        bool reached = true;
        for (;;) {
            topUp();
            if (m_inFlight.empty() || (!acks.empty() && !m_inFlight.front().isReady()))
                break;
            try {
                Acknowledgement ack = co_await m_inFlight.front();
                acks.push_back(std::move(ack));
                m_answered = acks.size();
            } catch (const DatabaseClosedError &) {
                reached = false; // closing: the rest goes out with the next run of the program
            } catch (const std::exception &error) {
                reached = false;
                debugLog::warning(kEngineComponent, QStringLiteral("Upstream not reachable: %1").arg(QString::fromUtf8(error.what())));
            }
            m_inFlight.pop_front();
            if (!reached || acks.size() >= kMostBatchesPerRun || spent.elapsed() >= kRunMillis)
                break;
        }
        m_answered = 0;
        if (!acks.empty()) {
            bool recorded = true;
            try {
                acknowledge(acks);
            } catch (const std::exception &error) {
                debugLog::failure(kEngineComponent, QStringLiteral("Could not record an acknowledgement: %1").arg(QString::fromUtf8(error.what())));
                recorded = false;
            }
            if (!recorded) {
                // Offered again from the first of them (those out behind them end first).
                co_await settleWindow();
                m_delivering = false;
                if (!m_store.isDamaged())
                    scheduleDelivery(1000);
                applyHeldRemote();
                publish();
                co_return;
            }
            applyHeldRemote();
            flushListeners();
        }
        if (!reached) {
            co_await settleWindow();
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
        if (!m_outbound.empty()) {
            // The next run is a job of its own, still counted as delivering: other jobs get their
            // turn first, and a worker stopped meanwhile leaves no run suspended for good (a
            // pause's coroutine would never resume on a thread whose loop has ended).
            QTimer::singleShot(0, m_worker->context(), [this] {
                m_delivering = false;
                startDelivery();
                if (!m_delivering)
                    applyHeldRemote(); // nothing more goes out now, as when a run ends the queue
            });
            co_return;
        }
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
