#pragma once

// The upstream side of the document database: where the client's outbound queue of writes goes,
// which acknowledges each batch (with the server's time) in order, and which decides access.
// The embedded upstream (src/backend/docdb) answers in-process; a hosted one plugs in here.

#include "platform/clock/timestamp.h"
#include "platform/docdb/document_database.h"

#include <QCoroTask>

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
};

struct Acknowledgement {
    bool accepted = true;
    // The commit time, the value of server-time sentinels. A document with later writes still
    // queued keeps showing the local estimates until the last of them is acknowledged.
    Timestamp serverTime;
    // When refused: why; the client then drops the batch and its local effects.
    DocDbError::Code errorCode = DocDbError::Code::PermissionDenied;
    QString errorMessage;
};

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

    // Called on the database's own thread. Carries the queued batches in their order (the next one may go before the acknowledgement of
    // the previous one is recorded); answers the batch's acknowledgement. Throws DocDbError
    // (unavailable) when the upstream cannot be reached; the batch is offered again later.
    virtual QCoro::Task<Acknowledgement> deliver(OutboundBatch batch) = 0;
};

} // namespace tolvex::docdb
