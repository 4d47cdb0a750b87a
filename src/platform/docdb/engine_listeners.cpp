// The engine's live listeners on the worker thread: which documents changed since the listeners
// last heard, and each listener's next snapshot, applied to its last result where it can be.

#include "platform/docdb/engine_internal.h"

#include "platform/docdb/exact_sum.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/query_runner.h"
#include "platform/log/debug_log.h"

#include <algorithm>
#include <iterator>

namespace tolvex::docdb {

using namespace engine_detail;

namespace {

// A listener applies at most this many changed documents to its last result; more, and the
// query runs again.
constexpr int kMostChangesApplied = 500;

} // namespace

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
    std::vector<QStringList> summed; // a document that lacks one of them counts nowhere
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
        summed.push_back(sums.back().first);
    }
    for (const auto &[path, dirty] : changes) {
        if (!dirty->dataChanged)
            continue;
        const QString docId = paths::lastSegment(*path);
        auto counted = [&](const std::shared_ptr<const Map> &data) {
            return data && plan.matches(docId, *data)
                && std::all_of(summed.begin(), summed.end(), [&](const QStringList &field) { return paths::lookup(*data, field) != nullptr; });
        };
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

} // namespace tolvex::docdb
