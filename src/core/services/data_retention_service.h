#pragma once

// Deletes the signed-in user's old bills and expenses according to the chosen retention period,
// at most 450 of each per run, so that a large backlog is worked off over several starts.
// Customers, ledger entries and products are never touched.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <optional>

namespace tolvex {

// The settings keep the day count ("retention_days").
class RetentionPeriod {
public:
    enum Kind { days30, days90, year1, forever };

    constexpr RetentionPeriod(Kind kind = days90) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<RetentionPeriod, 4> &values();
    // The period with exactly that day count. Any other count keeps at least as long as asked:
    // the shortest period that is no shorter (60 reads as 90, 180 as a year), forever beyond a
    // year or for a negative count.
    static RetentionPeriod fromDays(qint64 days);

    // -1 for forever.
    int days() const;
    QString displayName() const;
    QString description() const;
    // Now minus the day count × 24 hours; none for forever.
    std::optional<Timestamp> cutoffDate() const;

private:
    Kind m_kind;
};

struct CleanupResult {
    int billsDeleted = 0;
    int expensesDeleted = 0;
    // (bills + expenses) × 500.
    qint64 estimatedBytesFreed = 0;
    // True when the run did not complete a deletion pass.
    bool skipped = false;
    bool dryRun = false;
    // Why the run was skipped.
    std::optional<QString> message;
    bool operator==(const CleanupResult &) const = default;
};

// The records that a period's clean-up would delete.
struct ExpiredRecords {
    qint64 bills = 0;
    qint64 expenses = 0;
    bool operator==(const ExpiredRecords &) const = default;
};

class DataRetentionService {
public:
    static constexpr int maxDeletesPerRun = 450;

    explicit DataRetentionService(RetentionPeriod period) : m_period(period) {}
    RetentionPeriod period() const { return m_period; }

    // Never throws: failures end in a skipped result with "Error: " and the error.
    QCoro::Task<CleanupResult> cleanupExpiredData() const;
    // How many bills and expenses are older than the period's cut-off now: all that its
    // clean-ups would delete, however many runs that takes. None for forever or when nobody is
    // signed in; a database failure reaches the caller.
    QCoro::Task<ExpiredRecords> countExpiredData() const;

    // The start-up's clean-up: nothing when the user turned automatic clean-up off
    // ("auto_cleanup_enabled", on by default), else a run with the period of "retention_days"
    // (90 by default). Never throws.
    static QCoro::Task<CleanupResult> runScheduledCleanup();

private:
    RetentionPeriod m_period;
};

} // namespace tolvex
