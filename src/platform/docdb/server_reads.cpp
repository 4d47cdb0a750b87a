/*
 * Reads, counts, commits and live listeners answered by the shared database through a ServerSide,
 * not from the local copy. Callers get that side from sideFor(), and the other functions take it
 * as a shared pointer. One-shot calls are coroutines that check their arguments, await the side
 * and wrap its answer in the snapshot types. Listeners hand the side a target and callbacks, which
 * share an `active` flag and the last delivered value: the flag silences them after removal, the
 * value drops answers that change nothing. Aggregate listeners use a change just as a signal to
 * ask for the figures anew.
 */
#include "platform/docdb/server_reads.h"

#include "platform/async/async.h"
#include "platform/docdb/engine.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/upstream.h"

#include <algorithm>
#include <unordered_map>

namespace tolvex::docdb::serverReads {

namespace {

using Found = ServerSide::Found;

// What the server answers never waits on a write of this computer, nor on its copy.
constexpr SnapshotMetadata kFromServer{false, false};

// The query's documents as its result: in its order, within its limit. The server answers a
// query already so; a live result gathered from its changes is put in order here.
std::vector<DocumentSnapshot> asResult(DocumentDatabase *db, const Query &query, std::vector<Found> found)
{
    const QueryPlan plan(query);
    std::vector<std::pair<QString, Map>> rows;
    rows.reserve(found.size());
    for (Found &document : found)
        rows.emplace_back(std::move(document.path), std::move(document.data));
    // Ties keep the order the server gave, because the sort is stable. The id compared is the last
    // segment of the path.
    std::stable_sort(rows.begin(), rows.end(), [&plan](const auto &a, const auto &b) {
        return plan.compare(paths::lastSegment(a.first), a.second, paths::lastSegment(b.first), b.second) < 0;
    });
    // Cut after sorting, so the rows dropped are the last in query order: five rows under a limit
    // of 2 leave the first two. A limit of zero or below leaves none.
    if (plan.limit() && rows.size() > static_cast<std::size_t>(std::max(0, *plan.limit())))
        rows.resize(static_cast<std::size_t>(std::max(0, *plan.limit())));
    std::vector<DocumentSnapshot> docs;
    docs.reserve(rows.size());
    for (auto &[path, data] : rows)
        docs.emplace_back(DocumentRef(db, path), std::optional<Map>(std::move(data)), kFromServer);
    return docs;
}

// The changes from one result to the next, as listeners read them: removals first (at their old
// places), then additions and modifications at their new places.
std::vector<DocumentChange> changesBetween(const std::vector<DocumentSnapshot> &before, const std::vector<DocumentSnapshot> &after)
{
    // Example: from [a, b, c] to [b, c, d], a is Removed (0, -1), b is Modified (1 to 0), c is
    // Modified (2 to 1) and d is Added (-1, 2). A shifted place counts as a modification even when
    // the data is equal, so an empty list means that both results match in paths, order and data.
    std::unordered_map<QString, int> oldIndex;
    for (std::size_t i = 0; i < before.size(); ++i)
        oldIndex.emplace(before[i].reference().path(), static_cast<int>(i));
    std::unordered_map<QString, bool> kept;
    std::vector<DocumentChange> changes;
    for (std::size_t i = 0; i < after.size(); ++i)
        kept.emplace(after[i].reference().path(), true);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!kept.count(before[i].reference().path()))
            changes.push_back({DocumentChange::Type::Removed, before[i], static_cast<int>(i), -1});
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto at = oldIndex.find(after[i].reference().path());
        if (at == oldIndex.end())
            changes.push_back({DocumentChange::Type::Added, after[i], -1, static_cast<int>(i)});
        else if (before[static_cast<std::size_t>(at->second)].data() != after[i].data() || at->second != static_cast<int>(i))
            changes.push_back({DocumentChange::Type::Modified, after[i], at->second, static_cast<int>(i)});
    }
    return changes;
}

// A live read's registration: counted among the database's listeners until it is removed.
ListenerRegistration registered(DocumentDatabase *db, std::function<void()> stop, std::shared_ptr<bool> active)
{
    // The removal callback holds its own share of the counter, so it can count down without going
    // through `db`. Counting starts once listen() has returned: if that throws, the count stays as
    // it was.
    std::shared_ptr<std::size_t> count = db->engine().m_serverListeners;
    ++*count;
    return ListenerRegistration([count, stop = std::move(stop), active = std::move(active)] {
        if (!*active)
            return;
        *active = false;
        // Reached once per registration, since a second removal returns above; the unsigned count
        // would otherwise wrap below zero. `active` is already false when stop() runs, so an
        // answer arriving during or after it is ignored.
        --*count;
        stop();
    });
}

} // namespace

// Null means the read is not one for the server: another source, no database, or none shared. A
// shared database without a side throws instead, so that null keeps this one meaning.
std::shared_ptr<ServerSide> sideFor(DocumentDatabase *db, Source source)
{
    if (source != Source::Server || !db || !db->sharedUpstream())
        return nullptr;
    std::shared_ptr<ServerSide> side = db->engine().m_upstream->serverSide();
    if (!side)
        throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("The shared database cannot be asked yet: nobody signed in here"));
    return side;
}

QCoro::Task<DocumentSnapshot> getDocument(std::shared_ptr<ServerSide> side, DocumentRef ref)
{
    ref.check();
    // An empty optional passes through as it is and becomes a snapshot without data, not an error.
    std::optional<Map> data = co_await side->get(ref.path());
    co_return DocumentSnapshot(std::move(ref), std::move(data), kFromServer);
}

QCoro::Task<QuerySnapshot> get(std::shared_ptr<ServerSide> side, Query query)
{
    (void)QueryPlan(query); // a malformed query is refused here, as locally
    // The query is passed on without being moved, because asResult() needs it again after the
    // wait.
    std::vector<Found> found = co_await side->query(query);
    auto docs = std::make_shared<const std::vector<DocumentSnapshot>>(asResult(query.database(), query, std::move(found)));
    co_return QuerySnapshot::allAdded(std::move(docs), kFromServer);
}

QCoro::Task<std::int64_t> count(std::shared_ptr<ServerSide> side, Query query)
{
    (void)QueryPlan(query);
    // Asks for a single count figure through aggregate(), so no documents are gathered here to be
    // counted.
    std::vector<AggregateField> counted{AggregateField::count()};
    const AggregateQuerySnapshot figures = co_await side->aggregate(std::move(query), std::move(counted));
    co_return figures.count();
}

QCoro::Task<> forEach(std::shared_ptr<ServerSide> side, Query query, DocumentVisitor visit)
{
    // The whole result is in memory before the first visit, so a failed query throws with nothing
    // visited. It is kept in a named variable so that the documents outlive the loop over them.
    QuerySnapshot result = co_await get(std::move(side), std::move(query));
    for (const DocumentSnapshot &document : result.docs())
        visit(document.id(), document.data());
}

QCoro::Task<AggregateQuerySnapshot> aggregate(std::shared_ptr<ServerSide> side, Query query, std::vector<AggregateField> fields)
{
    (void)QueryPlan(query);
    co_return co_await side->aggregate(std::move(query), std::move(fields));
}

QCoro::Task<> commit(std::shared_ptr<ServerSide> side, std::vector<WriteBatch::Write> writes)
{
    // 500 writes pass and 501 are refused. The size and each write are checked before anything is
    // sent, so one invalid write keeps the whole batch back.
    if (writes.size() > 500)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A batch holds at most 500 writes"));
    for (const WriteBatch::Write &write : writes)
        mutation::validate(write);
    co_await side->commit(std::move(writes));
}

ListenerRegistration listenDocument(std::shared_ptr<ServerSide> side, const DocumentRef &ref, DocumentListener onSnapshot,
                                    ErrorListener onError)
{
    ref.check();
    auto active = std::make_shared<bool>(true);
    // Two layers of optional: the outer is empty until something was delivered, the inner is empty
    // when the document is absent. A first answer of "absent" is therefore delivered, and a second
    // one in a row is dropped.
    auto last = std::make_shared<std::optional<std::optional<Map>>>();
    ServerSide::Target target{ref.path(), std::nullopt};
    std::function<void()> stop = side->listen(
        std::move(target),
        [ref, onSnapshot = std::move(onSnapshot), active, last](std::vector<Found> found) {
            if (!*active)
                return;
            // Stays empty when no entry has this path, which is how a missing or deleted document
            // reaches the listener.
            std::optional<Map> data;
            for (Found &document : found) {
                if (document.path == ref.path())
                    data = std::move(document.data);
            }
            if (*last && **last == data)
                return;
            *last = data;
            // `last` was set before this call: the data is moved away here, and an answer arriving
            // during the callback is compared with the newest value.
            onSnapshot(DocumentSnapshot(ref, std::move(data), kFromServer));
        },
        [onError, active](const DocDbError &error) {
            if (*active && onError)
                onError(error);
        });
    return registered(ref.database(), std::move(stop), std::move(active));
}

ListenerRegistration listenQuery(std::shared_ptr<ServerSide> side, const Query &query, QueryListener onSnapshot,
                                 ErrorListener onError, const ListenOptions &options)
{
    // Refused before listening starts, so no registration is left to remove.
    if (options.changesOnly || options.visitFirstResult)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A live read from the server delivers whole results"));
    (void)QueryPlan(query);
    auto active = std::make_shared<bool>(true);
    auto last = std::make_shared<std::optional<std::vector<DocumentSnapshot>>>();
    ServerSide::Target target{QString(), query};
    std::function<void()> stop = side->listen(
        std::move(target),
        [query, onSnapshot = std::move(onSnapshot), active, last](std::vector<Found> found) {
            if (!*active)
                return;
            std::vector<DocumentSnapshot> docs = asResult(query.database(), query, std::move(found));
            // The first result goes out even when it is empty; later ones need at least one
            // change.
            if (!*last) {
                *last = docs;
                onSnapshot(QuerySnapshot::allAdded(std::make_shared<const std::vector<DocumentSnapshot>>(std::move(docs)), kFromServer));
                return;
            }
            // Both lists went through asResult(), so their places can be compared directly.
            std::vector<DocumentChange> changes = changesBetween(**last, docs);
            if (changes.empty())
                return;
            *last = docs;
            onSnapshot(QuerySnapshot(std::move(docs), std::move(changes), kFromServer));
        },
        [onError, active](const DocDbError &error) {
            if (*active && onError)
                onError(error);
        });
    return registered(query.database(), std::move(stop), std::move(active));
}

namespace {

// Runs detached from its listener, so everything is taken by value and stays alive across the
// wait. Nobody awaits the outcome either: failures have to reach `onError` from here.
QCoro::Task<> askFigures(std::shared_ptr<ServerSide> side, Query query, std::vector<AggregateField> fields,
                         std::shared_ptr<bool> active, std::shared_ptr<std::optional<AggregateQuerySnapshot>> last,
                         AggregateListener onSnapshot, ErrorListener onError)
{
    try {
        AggregateQuerySnapshot figures = co_await side->aggregate(std::move(query), std::move(fields));
        // Checked again after the wait, since the listener may have been removed while the figures
        // were on their way.
        if (!*active || (*last && **last == figures))
            co_return;
        *last = figures;
        onSnapshot(figures);
    } catch (const DocDbError &error) {
        if (*active && onError)
            onError(error);
    } catch (const std::exception &error) {
        // A DocDbError keeps its own code in the handler above; other exceptions are passed on as
        // Unavailable with their text.
        if (*active && onError)
            onError(DocDbError(DocDbError::Code::Unavailable, QString::fromUtf8(error.what())));
    }
}

} // namespace

ListenerRegistration listenAggregate(std::shared_ptr<ServerSide> side, const Query &query, std::vector<AggregateField> fields,
                                     AggregateListener onSnapshot, ErrorListener onError)
{
    (void)QueryPlan(query);
    auto active = std::make_shared<bool>(true);
    auto last = std::make_shared<std::optional<AggregateQuerySnapshot>>();
    ServerSide::Target target{QString(), query};
    std::function<void()> stop = side->listen(
        std::move(target),
        [side, query, fields, active, last, onSnapshot, onError](std::vector<Found>) {
            // The documents found are ignored. The asks share `active` and `last`, so a change
            // that leaves the figures equal is not delivered.
            if (*active)
                async::fireAndForget(askFigures(side, query, fields, active, last, onSnapshot, onError), QStringLiteral("ServerFigures"));
        },
        [onError, active](const DocDbError &error) {
            if (*active && onError)
                onError(error);
        });
    return registered(query.database(), std::move(stop), std::move(active));
}

} // namespace tolvex::docdb::serverReads
