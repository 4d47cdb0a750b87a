#pragma once

// The state behind the bills history: the one filter of the whole run, every bill and expense of
// the signed-in shop (or of the demo set) kept in memory newest first, the two filtered lists
// that follow the filter, and the pending-write marks.
//
// The search, range and method look at every record, not only the newest: the lists are read
// once, a page at a time, when the history is watched, and kept current while it is by the
// store's live list of the newest records (new sales and expenses, their edits and removals) and
// by a count of the stored records after every change that may lie further back (an expense
// dated in the past, the retention clean-up), which reads a list again when its count differs.
// When the last watcher goes (the history is left) the lists go too: a year of records is not
// held for a screen that is not there. Bills are kept without their lines; historyBill() reads a
// whole bill when it is opened.

#include "core/services/offline_storage_service.h"
#include "features/billing/models/bill_records.h"
#include "platform/state/provider.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tolvex {

template<typename T>
class LiveProvider;

namespace state {
class AppScope;
}

// The history's filter, for the whole session: it outlives leaving the screen, and starts afresh
// when the shop signs out or another takes over (a search names the previous shop's customers).
class BillsFilterProvider : public state::StateProvider<BillsFilter> {
public:
    explicit BillsFilterProvider(state::AppScope &scope);
};

// Every record of one kind, newest first, while watched. The first read shows the store's newest
// records first, with the count of every stored one (RecordList::partOf), once both are in and
// while the rest is read; loading until then, and again once nobody watches.
template<typename Record>
class HistorySource : public state::AsyncProvider<std::shared_ptr<const RecordList<Record>>> {
public:
    explicit HistorySource(state::AppScope &scope);
    ~HistorySource() override;

    // Holding the handle keeps the list current (and reads it first when needed); the last
    // handle's end lets go of the list.
    std::shared_ptr<void> watch();
    int watcherCount() const;
    // Something may have changed beyond the newest records: count them and read the list again
    // when the count differs (the demo set is read again at once).
    void invalidate();
    // True while a read of the whole list runs.
    bool isReading() const;
    // Tests hold the end of a read back to see the first part the history shows meanwhile; it
    // ends once let go.
    void holdReadsForTests(bool hold);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

using BillsHistorySource = HistorySource<BillModel>;
using ExpensesHistorySource = HistorySource<ExpenseModel>;

// The records of one kind that the filter's search, range and method keep, newest first. The
// page is not part of it: moving between pages changes nothing here.
template<typename Record>
class FilteredHistoryProvider : public state::AsyncProvider<FilteredRecords<Record>> {
public:
    explicit FilteredHistoryProvider(state::AppScope &scope);

    std::shared_ptr<void> watch() { return m_source.watch(); }
    void invalidate() { m_source.invalidate(); }

private:
    void recompute();

    HistorySource<Record> &m_source;
    BillsFilterProvider &m_filter;
    std::optional<BillsFilter> m_appliedFilter;
    std::shared_ptr<const RecordList<Record>> m_appliedList;
};

using FilteredBillsProvider = FilteredHistoryProvider<BillModel>;
using FilteredExpensesProvider = FilteredHistoryProvider<ExpenseModel>;

BillsFilterProvider &billsFilterProvider(state::AppScope &scope);
FilteredBillsProvider &filteredBillsProvider(state::AppScope &scope);
FilteredExpensesProvider &filteredExpensesProvider(state::AppScope &scope);

// Record id → true while its writes wait for the server: the store's marks of the newest bills
// and expenses, none in demo mode. They follow the session.
LiveProvider<PendingWrites> &billsSyncStatusProvider(state::AppScope &scope);
LiveProvider<PendingWrites> &expensesSyncStatusProvider(state::AppScope &scope);

// The whole bill (with its lines) as stored now, or none when it no longer exists. Throws when
// the read fails.
QCoro::Task<std::optional<BillModel>> historyBill(state::AppScope &scope, BillModel bill);

} // namespace tolvex
