#pragma once

// The bills history's records and how they are chosen: the filter, the search texts, the
// selection of bills and expenses, their merge newest first, the page window and the page
// numbers, and the small presentation rules the rows and cards share (the invoice reference,
// the avatar's initials and colour, the payment colours). Plain functions over values, so that
// the screen, the providers and the tests agree on one definition.

#include "models/expense_model.h"
#include "models/sales_summary_model.h"
#include "platform/clock/timestamp.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvex {

// Which records the history lists.
enum class RecordType { all, bills, expenses };

// "RecordType.all", "RecordType.bills", "RecordType.expenses".
QString recordTypeText(RecordType type);

// The history's filter; immutable. The date range holds the first and the last chosen day, each
// at local midnight; the page counts from 1.
class BillsFilter {
public:
    static constexpr int kPageSize = 10;

    struct Fields {
        QString searchQuery{};
        std::optional<DateRange> dateRange{};
        std::optional<PaymentMethod> paymentMethod{};
        RecordType recordType = RecordType::all;
        int page = 1;
        bool operator==(const Fields &) const = default;
    };

    // What copyWith changes; values left unset keep the current ones. A clear flag wins over a
    // value given for the same field.
    struct Changes {
        std::optional<QString> searchQuery{};
        std::optional<DateRange> dateRange{};
        std::optional<PaymentMethod> paymentMethod{};
        std::optional<RecordType> recordType{};
        bool clearDateRange = false;
        bool clearPaymentMethod = false;
    };

    BillsFilter() = default;
    explicit BillsFilter(Fields fields) : m(std::move(fields)) {}

    const QString &searchQuery() const { return m.searchQuery; }
    const std::optional<DateRange> &dateRange() const { return m.dateRange; }
    const std::optional<PaymentMethod> &paymentMethod() const { return m.paymentMethod; }
    RecordType recordType() const { return m.recordType; }
    int page() const { return m.page; }
    int pageSize() const { return kPageSize; }
    const Fields &fields() const { return m; }

    BillsFilter copyWith(int page, const Changes &changes) const;
    BillsFilter copyWith(int page) const { return copyWith(page, Changes()); }
    // Whether both choose the same records (everything but the page is equal).
    bool sameSelection(const BillsFilter &other) const;
    // Whether a search, a date range or a payment method leaves records out (the record type
    // and the page do not).
    bool narrows() const { return !m.searchQuery.isEmpty() || m.dateRange || m.paymentMethod; }

    bool operator==(const BillsFilter &) const = default;

private:
    Fields m;
};

// One of the shop's record lists, newest first, each record with its lower-case search text.
template<typename Record>
struct RecordList {
    std::vector<Record> records;
    std::vector<QString> searchKeys;
    // Set while only the newest records are in (the first read of the rest still on its way):
    // how many records are stored in all. The first pages and the count come from such a part;
    // a search, a range or a method waits for the whole list.
    std::optional<std::int64_t> partOf{};
    bool isComplete() const { return !partOf || *partOf <= std::int64_t(records.size()); }
};
using BillList = RecordList<BillModel>;
using ExpenseList = RecordList<ExpenseModel>;

// The rows of a list that a filter keeps, in the list's order.
template<typename Record>
struct FilteredRecords {
    std::shared_ptr<const RecordList<Record>> list;
    std::vector<int> rows;

    std::size_t size() const { return rows.size(); }
    const Record &at(std::size_t i) const { return list->records[std::size_t(rows[i])]; }
    // Only the newest records of a list whose first read is still on its way (unfiltered).
    bool isPart() const { return list && !list->isComplete(); }
    // How many records the whole list holds: the part's stored count while only a part is in.
    std::int64_t total() const { return isPart() ? *list->partOf : std::int64_t(rows.size()); }
};
using FilteredBills = FilteredRecords<BillModel>;
using FilteredExpenses = FilteredRecords<ExpenseModel>;

// A bill or an expense of the history (exactly one of the two is set).
struct HistoryRecord {
    const BillModel *bill = nullptr;
    const ExpenseModel *expense = nullptr;
    Timestamp createdAt() const { return bill ? bill->createdAt() : expense->createdAt(); }
    const QString &id() const { return bill ? bill->id() : expense->id(); }
};

// The records the history lists, newest first: while only the lists' newest parts are in,
// `records` are the parts' and `total` counts every stored record of the type; the first `known`
// of `records` are the first records of the whole lists too (a record of a part at or before
// the oldest time another part holds may have a stored one not in yet before it).
struct HistorySelection {
    std::vector<HistoryRecord> records;
    int total = 0;
    int known = 0;
};

// The first shown record, the end (excluded) and the page actually shown.
struct PageWindow {
    int total = 0;
    int pageCount = 0;
    // The stored page held to 1…pageCount (1 when there are no records).
    int page = 1;
    int first = 0;
    int end = 0;
};

namespace billRecords {

// "#INV-", the four-digit year of the bill's creation, "-" and the number with at least four
// digits: #INV-2026-0042.
QString billReference(const BillModel &bill);
// What a search is matched against, in lower case: "#inv-" and the plain number, the customer's
// name ("Walk-in" without one) and the reference as the table shows it. A search made only of
// digits is matched against the number and the name alone, without its leading zeros. With
// `days`, the keys of a list made in one pass share its look-ups of the local day.
QString billSearchKey(const BillModel &bill);
QString billSearchKey(const BillModel &bill, LocalDays &days);
// The description (empty without one) and the category's display name, in lower case.
QString expenseSearchKey(const ExpenseModel &expense);

// Sorts newest first (equal times by id, so that the order is stable) and computes the search
// texts.
BillList billList(std::vector<BillModel> bills);
ExpenseList expenseList(std::vector<ExpenseModel> expenses);
// The same from records whose search texts are made already (searchKeys[i] of records[i]); a
// list read newest first is taken as it is.
BillList billList(std::vector<BillModel> bills, std::vector<QString> searchKeys);
ExpenseList expenseList(std::vector<ExpenseModel> expenses, std::vector<QString> searchKeys);

// Whether `at` lies from the range's first day 00:00 up to, not including, one day after its
// last day.
bool inDateRange(Timestamp at, const DateRange &range);

// The rows that the filter's search, range and payment method keep (the record type and the page
// are not looked at here).
std::vector<int> selectBills(const BillList &list, const BillsFilter &filter);
std::vector<int> selectExpenses(const ExpenseList &list, const BillsFilter &filter);

// The records the record type lists: the bills, the expenses, or both merged newest first.
std::vector<HistoryRecord> selectRecords(const FilteredBills &bills, const FilteredExpenses &expenses, RecordType type);
// The same with the count and the records known to lead the whole lists (see HistorySelection).
HistorySelection selectHistory(const FilteredBills &bills, const FilteredExpenses &expenses, RecordType type);

PageWindow pageWindow(int total, int requestedPage, int pageSize = BillsFilter::kPageSize);
// The page numbers to show: 1, the last page and the pages within two of the current one, in
// ascending order; 0 stands for the " … " between two numbers further apart than 1.
std::vector<int> pageNumbers(int page, int pageCount);
// "Showing 21 to 23 of 23 results" (full) or "21-23 of 23" (compact).
QString showingText(const PageWindow &window, bool compact);

// The avatar of a name: up to two initials in upper case, "W" when there are none.
QString initials(const QString &name);
// The name's 30-bit string hash (never 0).
quint32 nameHash(const QString &name);
// The avatar palette (blue, green, orange, purple, teal, pink, indigo, red) at hash mod 8.
int avatarPaletteIndex(const QString &name);
QColor avatarColor(const QString &name);

// The payment chip of the table and the pill of the cards.
QColor tableChipColor(PaymentMethod method);
QColor cardPillColor(PaymentMethod method);

// "Mar 05, 2026", "02:30 PM", "05 Mar, 14:30", "05 Mar 2026, 14:30" in local time.
QString tableDate(Timestamp at);
QString tableTime(Timestamp at);
QString cardDateTime(Timestamp at);
QString detailsDateTime(Timestamp at);

} // namespace billRecords

} // namespace tolvex
