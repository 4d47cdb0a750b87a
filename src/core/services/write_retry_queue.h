#pragma once

// Database writes to be tried again, kept in the local preferences so that they survive a
// restart, and replayed with an exponential back-off at start-up and whenever the connection
// returns. A write that fails five times is given up and logged as a dead letter, and so is one
// whose document lies outside the signed-in user's own tree.

#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace tolvex {

enum class WriteOperation { set, update, remove };
// "set", "update" or "delete".
QString writeOperationName(WriteOperation operation);
std::optional<WriteOperation> writeOperationFromName(const QString &name);

// One queued write.
struct QueuedWrite {
    // The collection path, as the database accepts it (it may have several segments).
    QString collection;
    QString docId;
    WriteOperation operation = WriteOperation::set;
    // The fields to write for set and update.
    std::optional<docdb::Map> data;
    // Failed attempts so far.
    int attempts = 0;
    // When the write was last tried (or queued).
    Timestamp lastAttempt;

    // The stored form: "collection", "docId", "operation", "data", "attempts", "lastAttempt".
    docdb::Map toJson() const;
    // Throws std::invalid_argument when "collection", "docId" or "operation" is missing or
    // unusable, or a field has the wrong type.
    static QueuedWrite fromJson(const docdb::Map &json);

    bool operator==(const QueuedWrite &) const = default;
};

// Static operations over state kept in the current application scope.
class WriteRetryQueue {
public:
    // The preferences key that holds the queue (JSON text of an array).
    static const QString storageKey;
    static constexpr int maxAttempts = 5;

    // Opens the preferences, flushes at every "online" report from now on, and starts one flush
    // at once; neither flush is waited for.
    static QCoro::Task<> initialize();
    // The number of entries stored now.
    static int pendingCount();
    // One pass over the queue; a pass asked for while one runs is dropped. A failure to save
    // the queue reaches the caller.
    static QCoro::Task<> flush();
};

} // namespace tolvex
