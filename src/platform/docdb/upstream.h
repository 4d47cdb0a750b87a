#pragma once

// The upstream side of the document database: where the client's outbound queue of writes goes,
// which acknowledges each batch (with the server's time) in order, and which decides access.
// The embedded upstream (src/backend/docdb) answers in-process and holds no documents of its own;
// the hosted one (hosted/) commits each batch to the hosted database, runs transactions there,
// and sends back what other clients wrote to the signed-in user's tree.

#include "platform/clock/timestamp.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace tolvex::docdb {

enum class AccessOp { Get, List, Create, Update, Delete };

// One operation to decide. For writes, `existing` is the document before the write and
// `incoming` the document after it (both none when absent). For List, `query` is the query and
// `path` its collection.
struct AccessRequest {
    AccessOp op = AccessOp::Get;
    QString path;
    const Map *existing = nullptr;
    const Map *incoming = nullptr;
    const Query *query = nullptr;
    // The time of a write: the value that its server-time fields take.
    Timestamp time{};
    // Reads another document as the database holds it after the writes decided so far (the
    // rules of a subcollection may look at its parent). Never null.
    std::function<std::optional<Map>(const QString &path)> lookup;
};

// A committed batch of writes waiting for acknowledgement.
struct OutboundBatch {
    // Increasing within one client; (clientId, id) names the batch for good. A batch can reach
    // the upstream more than once (the acknowledgement was lost, or the program stopped before
    // recording it): the upstream applies it once and answers a repeat as it answered the first.
    QString clientId;
    std::int64_t id = 0;
    AuthContext auth;               // who wrote it
    Timestamp localTime;            // the local estimate of server time used until acknowledgement
    std::vector<WriteBatch::Write> writes;
    // A transaction's batch: the documents it read, as it read them (none: absent). An upstream
    // that holds documents of its own applies the batch only while it holds them so, and refuses
    // it (aborted) otherwise; another client changed them first.
    std::vector<std::pair<QString, std::optional<Map>>> reads;
};

struct Acknowledgement {
    bool accepted = true;
    // The commit time, the value of server-time sentinels. A document with later writes still
    // queued keeps showing the local estimates until the last of them is acknowledged.
    Timestamp serverTime;
    // When refused: why; the client then drops the batch and its local effects.
    DocDbError::Code errorCode = DocDbError::Code::PermissionDenied;
    QString errorMessage;
    // The upstream's version of the commit (its commit time), where it holds documents of its
    // own: a document that it already sent back at this version or later has the batch in it.
    std::optional<Timestamp> version;
};

// A document as the upstream holds it, sent back because another client (or this one) wrote it.
struct RemoteDocument {
    QString path;
    std::optional<Map> data; // none: deleted
    Timestamp version;       // its update time (for a deletion, the time it was seen gone)
};

// What of a user's tree is followed: every document in the collections named `collectionId`
// under it (at any depth), or, for an empty id, the user's profile document itself. A shared
// group lies outside the tree: `collectionId` is then the path of one collection, whose
// documents are followed (only those whose `ownerField` holds the user's id, where one is named).
struct FollowedGroup {
    QString collectionId;
    QByteArray resumeToken{}; // where to pick up (empty: from a complete listing)
    bool shared = false;
    QString ownerField{};
    bool operator==(const FollowedGroup &) const = default;
};

// A consistent view of changes to the followed tree, taken as a whole.
struct RemoteChanges {
    QString uid;                       // whose tree
    std::vector<RemoteDocument> documents;
    // Groups listed in full, not as a change: a document of such a group known from the
    // upstream and not listed here is gone, unless it was written there after `readTime`
    // (documents never sent upstream are kept).
    QStringList completeGroups;
    Timestamp readTime;
    // Where to pick up each of `coveredGroups` after a restart (opaque to the client).
    QByteArray resumeToken;
    QStringList coveredGroups;
    // How many documents the upstream holds in a group, where it said so; the client starts
    // over from complete listings when it knows of a different number.
    std::vector<std::pair<QString, std::int64_t>> expectedCounts;
};

// The client side of following a tree.
struct Downstream {
    // Called on the database's own thread.
    std::function<void(RemoteChanges changes)> receive;
    // Following the tree stopped because the upstream could not be reached, or a call to it went
    // unanswered in its time (false: a slow link as a lost one), or it answers again (true).
    // Called on the database's own thread; may be empty.
    std::function<void(bool reachable)> reached;
    // The upstream sent something of the followed tree (a piece of a listing on its way counts,
    // long before the listing is whole). Called on the database's own thread; may be empty.
    std::function<void()> heard;
};

// A transaction run on an upstream that holds documents of its own: reads there, then one commit
// that applies only while nothing read has changed. Used from the owner's thread.
class RemoteTransaction {
public:
    virtual ~RemoteTransaction() = default;
    // The document as the upstream holds it now (none: absent).
    virtual QCoro::Task<std::optional<Map>> get(QString path) = 0;
    // Commits the writes, answering the acknowledgement; throws DocDbError: aborted when
    // something read changed first (the body runs again), unavailable when the upstream cannot be
    // reached (the transaction runs locally instead), or the refusal.
    virtual QCoro::Task<Acknowledgement> commit(std::vector<WriteBatch::Write> writes) = 0;
};

// What an upstream that holds documents of its own answers at once (Source::Server): reads of
// its documents and writes committed there, with the signed-in user's ID token and under its
// access rules (no local check). Used from the owner's thread, where its tasks complete and its
// listeners are called. Each throws DocDbError: the upstream's refusal, or unavailable when it
// cannot be reached.
class ServerSide {
public:
    struct Found {
        QString path;
        Map data;
    };
    // What a live read follows: one document, or the documents a query matches.
    struct Target {
        QString documentPath;
        std::optional<Query> query;
    };
    using ResultListener = std::function<void(std::vector<Found> documents)>;
    using RefusalListener = std::function<void(const DocDbError &error)>;

    virtual ~ServerSide() = default;
    // The document's fields; none when it does not exist.
    virtual QCoro::Task<std::optional<Map>> get(QString path) = 0;
    // The documents the query matches, in its order.
    virtual QCoro::Task<std::vector<Found>> query(Query query) = 0;
    virtual QCoro::Task<AggregateQuerySnapshot> aggregate(Query query, std::vector<AggregateField> fields) = 0;
    // One atomic commit of `writes`; answers the commit's time.
    virtual QCoro::Task<Timestamp> commit(std::vector<WriteBatch::Write> writes) = 0;
    // Calls `onResult` with every document of the target (in no particular order) each time the
    // upstream has them consistent and they changed, the first time included; a connection lost
    // is opened again. `onRefusal` hears once why the upstream refused it, and nothing comes
    // after. Until the answered function is called (on the owner's thread), which ends it.
    virtual std::function<void()> listen(Target target, ResultListener onResult, RefusalListener onRefusal) = 0;
};

// How long each call of a transaction on the upstream may wait for its answer. A transaction that
// can run on the local copy instead (a sale) waits briefly and runs here when the upstream is slow;
// a claim that only the upstream can grant (runUpstreamTransaction) waits as long as a slow link
// needs, or it could never be granted there.
enum class TransactionWait { Brief, Patient };

// Fetches the signed-in user's ID token (forced: a fresh one), on the thread it was given from.
using IdTokenSource = std::function<QCoro::Task<QString>(bool forceRefresh)>;

// Decides access for one operation (throws DocDbError, permission denied); taken on the calling
// thread when the operation starts, used on the database's own thread.
using AccessCheck = std::function<void(const AccessRequest &request)>;

class Upstream {
public:
    virtual ~Upstream() = default;

    // Throws DocDbError (permission denied) when `auth` may not do `request`. Called on the
    // database's own thread: it must not touch the window's objects.
    virtual void checkAccess(const AuthContext &auth, const AccessRequest &request) const = 0;
    // The check for operations started now by `auth`, with whatever rights are in force now.
    virtual AccessCheck accessCheck(const AuthContext &auth) const
    {
        return [this, auth](const AccessRequest &request) { checkAccess(auth, request); };
    }

    // Whether a change of the document at `path` can change what a signed-in user may do (an
    // administrators' list): every live listener is then checked again. Called on the database's
    // own thread.
    virtual bool grantsRights(const QString &path) const
    {
        Q_UNUSED(path);
        return false;
    }

    // Called on the database's own thread. Carries the queued batches in their order, several at
    // once: the next one is offered before the previous one is answered. The upstream applies
    // them in the order offered, each at most once (by its id), and answers each with its
    // acknowledgement, which the database takes in that order. Throws DocDbError (unavailable)
    // when the upstream cannot be reached; then no batch offered after this one is applied
    // before this one (their deliveries fail too, unless they were applied after it), and the
    // database offers them all again, in order, once every delivery out has ended.
    // `batch` is the queue's own (a bulk one is large): it stays in place, unchanged, until the
    // answer or until the database closes, which may come first; an upstream that waits before
    // it is done with the batch keeps a copy.
    virtual QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) = 0;

    // ---- an upstream that holds documents of its own (the embedded one does not)

    // Whether other clients' writes live there and arrive only by following: without it the
    // local copy is all there is, and always current.
    virtual bool holdsDocuments() const { return false; }

    // Called once, on the owner's thread, before anything else: `context` lives on the
    // database's own thread, where `downstream` is called and every later call but detach()
    // and setIdTokenSource() comes from. detach() (on the owner's thread) ends it all before the
    // database goes.
    virtual void attach(QObject *context, Downstream downstream)
    {
        Q_UNUSED(context);
        Q_UNUSED(downstream);
    }
    virtual void detach() {}
    // Follows `groups` of `auth`'s tree while `online`; called on the database's own thread
    // whenever any of them changes (groups are only ever added).
    virtual void follow(const AuthContext &auth, bool online, const std::vector<FollowedGroup> &groups)
    {
        Q_UNUSED(auth);
        Q_UNUSED(online);
        Q_UNUSED(groups);
    }
    // Where the ID tokens come from (the identity client); empty: none (signed out). Set and
    // called on the owner's thread.
    virtual void setIdTokenSource(QObject *home, IdTokenSource source)
    {
        Q_UNUSED(home);
        Q_UNUSED(source);
    }
    // Following starts again from complete listings (what was known no longer adds up).
    virtual void startOver() {}
    // A complete listing taken at `listedAt` left out these documents of `uid`'s tree, which
    // were known here from the upstream as they were at that time or before. A listing can miss
    // a document written while its target was being set up (the emulator does), so each is
    // looked up before it is taken for gone: what the upstream holds comes back through the
    // downstream (a document gone there, with `listedAt` as its version). False when this
    // upstream cannot look them up: the listing is taken at its word.
    virtual bool confirmUnlisted(const QString &uid, const std::vector<QString> &paths, Timestamp listedAt)
    {
        Q_UNUSED(uid);
        Q_UNUSED(paths);
        Q_UNUSED(listedAt);
        return false;
    }
    // What waits to be tried again (following the tree) is tried now.
    virtual void hurry() {}
    // What this upstream answers at once (Source::Server); none where it holds no documents of
    // its own, or where it was given no owner's thread yet (setIdTokenSource).
    virtual std::shared_ptr<ServerSide> serverSide() { return nullptr; }
    // A transaction on the upstream for `auth`, whose calls wait `wait` each, or none when
    // transactions run on the local copy (this upstream runs none, or it cannot be reached now).
    virtual std::shared_ptr<RemoteTransaction> beginTransaction(const AuthContext &auth, TransactionWait wait)
    {
        Q_UNUSED(auth);
        Q_UNUSED(wait);
        return nullptr;
    }
};

} // namespace tolvex::docdb
