/*
 * Turns a retention period into a cut-off time and deletes the bills and expenses created before
 * it. The scheduled run reads the settings, maps the stored day count to a period and then goes
 * through the same coroutine as a direct clean-up, which handles bills first and expenses second
 * and reports a failure in its result. Counting and deleting build their queries with one shared
 * helper, so both apply the same test for what has expired.
 */
#include "core/services/data_retention_service.h"

#include "core/services/offline_storage_service.h"
#include "core/services/service_scope.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

namespace tolvex {

namespace {
constexpr qint64 kBytesPerRecord = 500;
constexpr std::int64_t kRetentionDaySeconds = 86400;

void broom(const QString &message) { debugLog::line(QStringLiteral("🧹"), QString(), message); }

// Describes a run that stopped early: the byte estimate stays 0 even when a non-zero bill count is
// passed in.
CleanupResult skippedResult(QString message, int bills = 0, int expenses = 0)
{
    return CleanupResult{bills, expenses, 0, true, false, std::move(message)};
}

// Deletes the documents in slices of at most 450 writes, one committed batch per slice.
QCoro::Task<int> deleteInBatches(std::vector<docdb::DocumentSnapshot> documents)
{
    docdb::DocumentDatabase &db = scopeDatabase();
    // For 1,000 documents the slices are 0–449, 450–899 and 900–999, each committed before the
    // next is built. An empty list creates no batch and the result is 0.
    for (std::size_t first = 0; first < documents.size(); first += DataRetentionService::maxDeletesPerRun) {
        docdb::WriteBatch batch = db.batch();
        const std::size_t end = std::min(documents.size(), first + DataRetentionService::maxDeletesPerRun);
        for (std::size_t i = first; i < end; ++i)
            batch.remove(documents[i].reference());
        co_await batch.commit();
    }
    co_return int(documents.size());
}

// The collection's records created strictly before the cut-off.
docdb::Query olderThan(const QString &collectionPath, Timestamp cutoff)
{
    return scopeDatabase().collection(collectionPath).where(QStringLiteral("createdAt"), docdb::FilterOp::Less, cutoff);
}

// At most 450 of them, deleted.
QCoro::Task<int> deleteOlderThan(QString collectionPath, Timestamp cutoff)
{
    // The limit equals the slice size of deleteInBatches, so what this query finds fits into a
    // single batch.
    const docdb::Query query = olderThan(collectionPath, cutoff).limit(DataRetentionService::maxDeletesPerRun);
    const docdb::QuerySnapshot expired = co_await query.get();
    std::vector<docdb::DocumentSnapshot> documents = expired.docs();
    co_return co_await deleteInBatches(std::move(documents));
}

QCoro::Task<CleanupResult> cleanup(RetentionPeriod period)
{
    const std::optional<Timestamp> cutoff = period.cutoffDate();
    if (!cutoff)
        co_return skippedResult(QStringLiteral("Retention set to \"forever\""));
    // An empty base path means nobody is signed in. Going on would build the bare paths "/bills"
    // and "/expenses", which belong to no user.
    const QString base = OfflineStorageService::basePath();
    if (base.isEmpty())
        co_return skippedResult(QStringLiteral("Not logged in"));

    QString billsPath = base + QStringLiteral("/bills");
    QString expensesPath = base + QStringLiteral("/expenses");
    int bills = 0;
    // Tells the catch block whether the bill count is final. If 450 bills were deleted and the
    // expenses then fail, the skipped result still reports those 450.
    bool billsDone = false;
    try {
        bills = co_await deleteOlderThan(std::move(billsPath), *cutoff);
        billsDone = true;
        const int expenses = co_await deleteOlderThan(std::move(expensesPath), *cutoff);
        broom(QStringLiteral("Cleanup: %1 bills, %2 expenses (dryRun=false, period=%3)")
                  .arg(bills)
                  .arg(expenses)
                  .arg(period.displayName()));
        // With 450 bills and 120 expenses the estimate is 570 × 500 = 285,000 bytes.
        co_return CleanupResult{bills, expenses, (bills + expenses) * kBytesPerRecord, false, false, std::nullopt};
    } catch (const std::exception &error) {
        broom(QStringLiteral("Cleanup error: ") + async::errorText(error));
        co_return skippedResult(QStringLiteral("Error: ") + async::errorText(error), billsDone ? bills : 0);
    }
}
} // namespace

// ---- RetentionPeriod ----

const std::array<RetentionPeriod, 4> &RetentionPeriod::values()
{
    static const std::array<RetentionPeriod, 4> all{days30, days90, year1, forever};
    return all;
}

RetentionPeriod RetentionPeriod::fromDays(qint64 days)
{
    // Negative counts must leave before the loop: -1 is also below 30 and would otherwise select
    // the shortest period.
    if (days < 0)
        return forever;
    // Rounding up: a count that is no period never deletes records the user asked to keep.
    for (const RetentionPeriod period : {days30, days90, year1}) {
        // The periods are tried in ascending order, so the first match is the shortest that
        // suffices: 0 gives 30 days, 31 gives 90 days, and 366 matches none and falls through to
        // forever.
        if (days <= period.days())
            return period;
    }
    return forever;
}

int RetentionPeriod::days() const
{
    switch (m_kind) {
    case days30: return 30;
    case days90: return 90;
    case year1: return 365;
    case forever: return -1;
    }
    return -1;
}

QString RetentionPeriod::displayName() const
{
    switch (m_kind) {
    case days30: return QStringLiteral("Keep 30 days");
    case days90: return QStringLiteral("Keep 90 days");
    case year1: return QStringLiteral("Keep 1 year");
    case forever: return QStringLiteral("Keep forever");
    }
    return {};
}

QString RetentionPeriod::description() const
{
    switch (m_kind) {
    case days30: return QStringLiteral("Recommended for daily operations");
    case days90: return QStringLiteral("Good for quarterly reports");
    case year1: return QStringLiteral("Required for GST filing");
    case forever: return QStringLiteral("High storage usage");
    }
    return {};
}

std::optional<Timestamp> RetentionPeriod::cutoffDate() const
{
    if (days() < 0)
        return std::nullopt;
    // For 30 days this goes back 2,592,000 seconds, so the cut-off keeps the current time of day
    // rather than falling on midnight.
    return Clock::now().addSecs(-std::int64_t(days()) * kRetentionDaySeconds);
}

// ---- DataRetentionService ----

QCoro::Task<CleanupResult> DataRetentionService::cleanupExpiredData() const
{
    // The run keeps its own copy of the period, so the service object need not outlive it.
    return cleanup(m_period);
}

QCoro::Task<ExpiredRecords> DataRetentionService::countExpiredData() const
{
    // The period is read before the first co_await, and both counts share this one cut-off.
    const std::optional<Timestamp> cutoff = m_period.cutoffDate();
    const QString base = OfflineStorageService::basePath();
    if (!cutoff || base.isEmpty())
        co_return ExpiredRecords{};
    const docdb::Query bills = olderThan(base + QStringLiteral("/bills"), *cutoff);
    const docdb::Query expenses = olderThan(base + QStringLiteral("/expenses"), *cutoff);
    ExpiredRecords expired;
    expired.bills = co_await bills.count();
    expired.expenses = co_await expenses.count();
    co_return expired;
}

QCoro::Task<CleanupResult> DataRetentionService::runScheduledCleanup()
{
    if (!OfflineStorageService::getSetting<bool>(QStringLiteral("auto_cleanup_enabled"), true))
        co_return skippedResult(QStringLiteral("Automatic clean-up is turned off"));
    const qint64 days = OfflineStorageService::getSetting<qint64>(QStringLiteral("retention_days"), 90);
    // A stored count such as 400 becomes forever here, and the clean-up then ends as skipped
    // without a query.
    const DataRetentionService service(RetentionPeriod::fromDays(days));
    co_return co_await service.cleanupExpiredData();
}

} // namespace tolvex
