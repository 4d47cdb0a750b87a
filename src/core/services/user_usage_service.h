#pragma once

// The usage meter: counts the database reads, writes and deletes and the uploaded bytes that the
// program itself performs for the signed-in user, and adds them in merge writes to the user's
// `user_usage` document. It also reads those documents back, with a cost estimate, for the admin
// console.

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvex {

namespace docdb {
class DocumentSnapshot;
}

// One `user_usage` document, read-only.
struct UserUsage {
    QString userId;
    std::optional<QString> email;
    bool isAdmin = false;
    std::int64_t firestoreReads = 0;
    std::int64_t firestoreWrites = 0;
    std::int64_t firestoreDeletes = 0;
    std::int64_t storageBytes = 0;
    std::int64_t functionCalls = 0;
    std::int64_t networkEgressBytes = 0;
    std::int64_t storageUploadBytes = 0;
    std::int64_t storageDownloadBytes = 0;

    static UserUsage fromFirestore(const docdb::DocumentSnapshot &doc);
    static UserUsage fromFirestore(const QString &documentId, const docdb::Map &data);
    // Cost items in US dollars, in the cost model's order ("reads", "writes", ... "downloads").
    docdb::Map costBreakdown() const;
    // The sum of the cost items, added in their order.
    double estimatedCost() const;
};

// The summary over all listed users. `figures` holds the totals in the summary's key order:
// nine zero keys when no user is listed, fourteen otherwise; `users` the records, highest cost
// first.
struct UsageSummary {
    docdb::Map figures;
    std::vector<UserUsage> users;
};

// Static operations over state kept in the current application scope. Counting never waits and
// never fails.
class UserUsageService {
public:
    static void trackRead(int count = 1);
    static void trackWrite(int count = 1);
    static void trackDelete();
    static void trackStorageUpload(std::int64_t bytes);

    // A read that fails throws (after its debug line), never an empty list.
    static QCoro::Task<std::vector<UserUsage>> getAllUserUsage();
    static QCoro::Task<UsageSummary> getUsageSummary();

    // The counts not yet written.
    struct Pending {
        std::int64_t reads = 0;
        std::int64_t writes = 0;
        std::int64_t deletes = 0;
        std::int64_t uploadBytes = 0;
        bool operator==(const Pending &) const = default;
    };
    static Pending pending();
    // Whether the one first-flush timer of the run is waiting; firing it early is for tests,
    // which cannot wait ten real seconds.
    static bool isFirstFlushArmed();
    static void fireFirstFlushNow();

    static constexpr int firstFlushDelaySeconds = 10;
    static constexpr int flushIntervalSeconds = 30;
    static constexpr std::int64_t flushOperationCount = 50;
};

} // namespace tolvex
