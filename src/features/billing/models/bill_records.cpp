/*
 * Turns stored bills and expenses into what the history screen shows. billList() and expenseList()
 * sort the records and pair each with a lower-case search text; selectBills() and selectExpenses()
 * then return row numbers into those lists, and selectHistory() merges the two selections and
 * works out how many leading records are certain. pageWindow() and pageNumbers() cut the result
 * into pages. The record and key vectors must stay parallel throughout, and the merge relies on
 * both inputs being newest first. The remaining functions derive texts and colours from single
 * values.
 */
#include "features/billing/models/bill_records.h"
#include "platform/ui/text_label.h"

#include <QLocale>

#include <algorithm>

namespace tolvex {

namespace {

const QChar kBillRecordsKeySeparator(0x1F); // never typed, so a search cannot match across parts
// Parts of a search text after this mark are matched only by searches that are not plain digits.
const QChar kBillRecordsReferenceMark(0x1E);

// Only ASCII digits count, so digits of other scripts are searched as text. An empty text passes
// too, which is why the caller tests for that first.
bool billRecordsIsNumber(const QString &query)
{
    return std::all_of(query.cbegin(), query.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A search made only of digits is a bill number: it is matched without leading zeros (the table
// shows 0042) and never against the reference's year, so that "26" does not find every bill of
// 2026.
QString billRecordsQuery(const QString &searchQuery, bool &isNumber)
{
    // The stored keys are lower case, so the query has to be as well.
    QString query = searchQuery.toLower();
    isNumber = !query.isEmpty() && billRecordsIsNumber(query);
    if (isNumber) {
        qsizetype zeros = 0;
        // Stopping one short of the end keeps the last digit: "0042" becomes "42" and "000"
        // becomes "0", never an empty query that would match everything.
        while (zeros + 1 < query.size() && query.at(zeros) == u'0')
            ++zeros;
        query.remove(0, zeros);
    }
    return query;
}

// Equal times fall back to ascending id, so two different records never compare as equal and
// std::sort, which is not stable, still gives one fixed order.
template<typename Record>
bool billRecordsNewerFirst(const Record &a, const Record &b)
{
    if (a.createdAt() != b.createdAt())
        return a.createdAt() > b.createdAt();
    return a.id() < b.id();
}

template<typename Record>
void billRecordsSortNewestFirst(std::vector<Record> &records)
{
    std::sort(records.begin(), records.end(), billRecordsNewerFirst<Record>);
}

// Records and their search texts, put newest first together.
template<typename Record>
RecordList<Record> billRecordsSortedList(std::vector<Record> records, std::vector<QString> searchKeys)
{
    // Keys are looked up by record position below, so both vectors must have the same length.
    // Q_ASSERT checks this in debug builds only.
    Q_ASSERT(records.size() == searchKeys.size());
    RecordList<Record> list;
    // One linear pass finds input that is in order already, and then both vectors are moved whole,
    // with no element touched.
    if (std::is_sorted(records.begin(), records.end(), billRecordsNewerFirst<Record>)) {
        list.records = std::move(records);
        list.searchKeys = std::move(searchKeys);
        return list;
    }
    // Positions are sorted instead of records, so that one order can be applied to both vectors.
    // Records with times 5, 9, 7 give the order 1, 2, 0, and each key follows its record.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return billRecordsNewerFirst(records[a], records[b]); });
    list.records.reserve(order.size());
    list.searchKeys.reserve(order.size());
    for (const std::size_t i : order) {
        // Each position occurs once in the order, so nothing is read again after it has been moved
        // from.
        list.records.push_back(std::move(records[i]));
        list.searchKeys.push_back(std::move(searchKeys[i]));
    }
    return list;
}

// Returns positions in the list, in ascending order, so the rows stay newest first. A record must
// pass every condition that is set; an empty filter keeps all rows.
template<typename Record>
std::vector<int> billRecordsSelect(const RecordList<Record> &list, const BillsFilter &filter)
{
    bool isNumber = false;
    const QString query = billRecordsQuery(filter.searchQuery(), isNumber);
    const std::optional<DateRange> &range = filter.dateRange();
    const std::optional<PaymentMethod> &method = filter.paymentMethod();
    std::vector<int> rows;
    rows.reserve(list.records.size());
    for (std::size_t i = 0; i < list.records.size(); ++i) {
        const Record &record = list.records[i];
        if (!query.isEmpty()) {
            QStringView key(list.searchKeys[i]);
            // For a digit search the key is cut before the reference. Searching "26" then skips
            // bill 7 of 2026 but still finds bill 126, since the match is a substring. Expense
            // keys carry no mark, so they are searched whole.
            if (const qsizetype mark = key.indexOf(kBillRecordsReferenceMark); isNumber && mark >= 0)
                key = key.first(mark);
            if (!key.contains(query))
                continue;
        }
        if (range && !billRecords::inDateRange(record.createdAt(), *range))
            continue;
        if (method && record.paymentMethod() != *method)
            continue;
        rows.push_back(int(i));
    }
    return rows;
}

QString billRecordsFormat(Timestamp at, const QString &pattern)
{
    // The locale is fixed, so month names and AM/PM stay English whatever language the system
    // uses.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at.toLocalDateTime(), pattern);
}

} // namespace

QString recordTypeText(RecordType type)
{
    switch (type) {
    case RecordType::all: return QStringLiteral("RecordType.all");
    case RecordType::bills: return QStringLiteral("RecordType.bills");
    case RecordType::expenses: return QStringLiteral("RecordType.expenses");
    }
    // Reached only by a value outside the enum, which is treated as all.
    return QStringLiteral("RecordType.all");
}

// Works on a copy and leaves this filter untouched. The page is a separate argument, so a caller
// changing the selection must also say which page to show.
BillsFilter BillsFilter::copyWith(int page, const Changes &changes) const
{
    Fields next = m;
    next.page = page;
    if (changes.searchQuery)
        next.searchQuery = *changes.searchQuery;
    if (changes.dateRange)
        next.dateRange = changes.dateRange;
    // An unset optional already means "keep the current range", so removing the range needs its
    // own flag. The payment method works the same way.
    if (changes.clearDateRange)
        next.dateRange.reset();
    if (changes.paymentMethod)
        next.paymentMethod = changes.paymentMethod;
    if (changes.clearPaymentMethod)
        next.paymentMethod.reset();
    if (changes.recordType)
        next.recordType = *changes.recordType;
    return BillsFilter(std::move(next));
}

// The filtered providers use this to skip choosing rows again when only the page moved.
bool BillsFilter::sameSelection(const BillsFilter &other) const
{
    return m.searchQuery == other.m.searchQuery && m.dateRange == other.m.dateRange
        && m.paymentMethod == other.m.paymentMethod && m.recordType == other.m.recordType;
}

namespace billRecords {

namespace {

QString referenceIn(int year, int billNumber)
{
    // Four is a minimum width: 42 becomes 0042, while 12345 keeps all five digits.
    const auto fourDigits = [](int n) { return QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')); };
    return QStringLiteral("#INV-") + fourDigits(year) + QLatin1Char('-') + fourDigits(billNumber);
}

} // namespace

QString billReference(const BillModel &bill) { return referenceIn(bill.createdAt().localDate().year(), bill.billNumber()); }

QString billSearchKey(const BillModel &bill)
{
    LocalDays days;
    return billSearchKey(bill, days);
}

// Bill 42 of 2026 without a customer gives "#inv-42", the separator, "walk-in", the mark, then
// "#inv-2026-0042". The plain number lets a search without padding match, and the padded reference
// serves a search typed as the table shows it. The mark must stay directly before the reference,
// because billRecordsSelect() cuts there.
QString billSearchKey(const BillModel &bill, LocalDays &days)
{
    const QString name = bill.customerName().value_or(QStringLiteral("Walk-in"));
    return (QStringLiteral("#INV-") + QString::number(bill.billNumber()) + kBillRecordsKeySeparator + name
            + kBillRecordsReferenceMark + referenceIn(days.dateOf(bill.createdAt()).year(), bill.billNumber()))
        .toLower();
}

QString expenseSearchKey(const ExpenseModel &expense)
{
    return (expense.description().value_or(QString()) + kBillRecordsKeySeparator + expense.category().displayName()).toLower();
}

BillList billList(std::vector<BillModel> bills)
{
    // Sorting comes before the keys are made, so that key i belongs to record i.
    billRecordsSortNewestFirst(bills);
    BillList list;
    list.searchKeys.reserve(bills.size());
    LocalDays days;
    for (const BillModel &bill : bills)
        list.searchKeys.push_back(billSearchKey(bill, days));
    // Moved last, because the loop above still reads the bills.
    list.records = std::move(bills);
    return list;
}

ExpenseList expenseList(std::vector<ExpenseModel> expenses)
{
    billRecordsSortNewestFirst(expenses);
    ExpenseList list;
    list.searchKeys.reserve(expenses.size());
    for (const ExpenseModel &expense : expenses)
        list.searchKeys.push_back(expenseSearchKey(expense));
    list.records = std::move(expenses);
    return list;
}

BillList billList(std::vector<BillModel> bills, std::vector<QString> searchKeys)
{
    return billRecordsSortedList(std::move(bills), std::move(searchKeys));
}

ExpenseList expenseList(std::vector<ExpenseModel> expenses, std::vector<QString> searchKeys)
{
    return billRecordsSortedList(std::move(expenses), std::move(searchKeys));
}

bool inDateRange(Timestamp at, const DateRange &range)
{
    return at >= range.start() && at < range.end().addSecs(86400);
}

std::vector<int> selectBills(const BillList &list, const BillsFilter &filter) { return billRecordsSelect(list, filter); }

std::vector<int> selectExpenses(const ExpenseList &list, const BillsFilter &filter) { return billRecordsSelect(list, filter); }

// The result holds plain pointers into the lists behind `bills` and `expenses`, so those shared
// lists must outlive it.
std::vector<HistoryRecord> selectRecords(const FilteredBills &bills, const FilteredExpenses &expenses, RecordType type)
{
    std::vector<HistoryRecord> records;
    // A type that is not wanted counts as empty, and the loop below then simply copies the other
    // list.
    const std::size_t billCount = type == RecordType::expenses ? 0 : bills.size();
    const std::size_t expenseCount = type == RecordType::bills ? 0 : expenses.size();
    records.reserve(billCount + expenseCount);
    // Both lists are newest first already: one merge pass keeps the whole newest first.
    std::size_t b = 0;
    std::size_t e = 0;
    while (b < billCount || e < expenseCount) {
        // The bounds are tested before either at(), so an exhausted list is never read. At equal
        // times the bill goes first.
        const bool takeBill = e >= expenseCount || (b < billCount && bills.at(b).createdAt() >= expenses.at(e).createdAt());
        if (takeBill)
            records.push_back(HistoryRecord{&bills.at(b++), nullptr});
        else
            records.push_back(HistoryRecord{nullptr, &expenses.at(e++)});
    }
    return records;
}

// Merges the parts first, then finds how far down the merged list no record still to be read could
// slip in between.
HistorySelection selectHistory(const FilteredBills &bills, const FilteredExpenses &expenses, RecordType type)
{
    HistorySelection selection;
    selection.records = selectRecords(bills, expenses, type);
    const bool withBills = type != RecordType::expenses;
    const bool withExpenses = type != RecordType::bills;
    // For a list only partly in, total() is its stored count, so the number of pages is right
    // before all records have arrived.
    selection.total = int((withBills ? bills.total() : 0) + (withExpenses ? expenses.total() : 0));
    // Records newer than the oldest one of every part are all in, and in their places.
    std::optional<Timestamp> cutoff;
    // Returns false when a part has no records yet, as nothing can then be said about the order. A
    // complete list sets no limit.
    const auto limitBy = [&](const auto &part) {
        if (!part.isPart())
            return true;
        if (part.size() == 0)
            return false; // nothing of it is in yet
        const Timestamp oldest = part.at(part.size() - 1).createdAt();
        // The later of the two oldest times counts. With bills in down to 10:00 and expenses down
        // to 12:00 the cutoff is 12:00: a bill from 11:00 might still have an unread expense from
        // 11:30 before it.
        cutoff = cutoff ? std::max(*cutoff, oldest) : oldest;
        return true;
    };
    if ((withBills && !limitBy(bills)) || (withExpenses && !limitBy(expenses))) {
        selection.known = 0;
        return selection;
    }
    std::size_t known = selection.records.size();
    if (cutoff) {
        // The binary search works because the merged records are newest first. The comparison is
        // strict, since an unread record may share the cutoff time and sort earlier by id.
        known = std::size_t(std::partition_point(selection.records.begin(), selection.records.end(),
                                                 [&](const HistoryRecord &record) { return record.createdAt() > *cutoff; })
                            - selection.records.begin());
    }
    selection.known = int(known);
    return selection;
}

// Needs a page size above zero. For 23 records, size 10 and requested page 9, the page count is 3,
// the page is held to 3, and the window runs from 20 to 23. With no records the page is 1 and the
// window is empty.
PageWindow pageWindow(int total, int requestedPage, int pageSize)
{
    PageWindow window;
    window.total = std::max(0, total);
    window.pageCount = (window.total + pageSize - 1) / pageSize;
    // The inner maximum keeps the upper bound at 1 or more; std::clamp is undefined when its
    // bounds are reversed.
    window.page = std::clamp(requestedPage, 1, std::max(1, window.pageCount));
    window.first = (window.page - 1) * pageSize;
    window.end = std::clamp(window.first + pageSize, 0, window.total);
    return window;
}

// Page 6 of 12 gives 1, 0, 4, 5, 6, 7, 8, 0, 12. A page outside the range is not corrected here,
// so pass the one pageWindow() settled on.
std::vector<int> pageNumbers(int page, int pageCount)
{
    std::vector<int> shown;
    if (pageCount < 1)
        return shown;
    for (int n = 1; n <= pageCount; ++n) {
        if (n == 1 || n == pageCount || (n >= page - 2 && n <= page + 2)) {
            // The gap goes in before the next number is added, so a 0 is never first or last. It
            // also appears when just one page is hidden.
            if (!shown.empty() && n - shown.back() > 1)
                shown.push_back(0);
            shown.push_back(n);
        }
    }
    return shown;
}

QString showingText(const PageWindow &window, bool compact)
{
    // `first` counts from 0 and gets 1 added; `end` is exclusive, so it already equals the last
    // shown record counted from 1.
    if (compact)
        return QStringLiteral("%1-%2 of %3").arg(window.first + 1).arg(window.end).arg(window.total);
    return QStringLiteral("Showing %1 to %2 of %3 results").arg(window.first + 1).arg(window.end).arg(window.total);
}

QString initials(const QString &name)
{
    const QStringList pieces = name.split(QLatin1Char(' '));
    QString result;
    // Only the first two pieces between spaces are looked at, so a third name adds nothing.
    for (int i = 0; i < std::min<qsizetype>(2, pieces.size()); ++i)
        result += ui::initialOf(pieces[i]);
    return result.isEmpty() ? QStringLiteral("W") : result;
}

// A one-at-a-time hash over the UTF-16 units. It relies on unsigned 32-bit arithmetic wrapping
// around, and changing a shift or the order of steps would give existing names other avatar
// colours.
quint32 nameHash(const QString &name)
{
    quint32 h = 0;
    for (const QChar unit : name) {
        h += unit.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // The mask is applied before the zero test, because masking can itself produce 0. An empty
    // name ends as 1 and so gets palette entry 1, green.
    h &= (1u << 30) - 1;
    return h == 0 ? 1 : h;
}

int avatarPaletteIndex(const QString &name) { return int(nameHash(name) % 8); }

QColor avatarColor(const QString &name)
{
    // Must keep eight entries to match the modulo in avatarPaletteIndex(); fewer would let the
    // index run past the end.
    static const QColor palette[] = {QColor(0x21, 0x96, 0xF3), QColor(0x4C, 0xAF, 0x50), QColor(0xFF, 0x98, 0x00),
                                     QColor(0x9C, 0x27, 0xB0), QColor(0x00, 0x96, 0x88), QColor(0xE9, 0x1E, 0x63),
                                     QColor(0x3F, 0x51, 0xB5), QColor(0xF4, 0x43, 0x36)};
    return palette[avatarPaletteIndex(name)];
}

QColor tableChipColor(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::cash: return QColor(0x22, 0xC5, 0x5E);
    case PaymentMethod::upi: return QColor(0x9C, 0x27, 0xB0);
    case PaymentMethod::udhar: return QColor(0xFF, 0x98, 0x00);
    // Leaves the switch for the grey below, which a value outside the enum gets too.
    case PaymentMethod::unknown: break;
    }
    return QColor(0x9E, 0x9E, 0x9E);
}

// Only UPI differs from the table, blue here and purple there; a change to another table colour
// shows on the cards as well.
QColor cardPillColor(PaymentMethod method)
{
    return method == PaymentMethod::upi ? QColor(0x21, 0x96, 0xF3) : tableChipColor(method);
}

QString tableDate(Timestamp at) { return billRecordsFormat(at, QStringLiteral("MMM dd, yyyy")); }
// AP in the pattern makes hh count in twelve hours; the HH in the card patterns stays on the
// 24-hour clock.
QString tableTime(Timestamp at) { return billRecordsFormat(at, QStringLiteral("hh:mm AP")); }
QString cardDateTime(Timestamp at) { return billRecordsFormat(at, QStringLiteral("dd MMM, HH:mm")); }
QString detailsDateTime(Timestamp at) { return billRecordsFormat(at, QStringLiteral("dd MMM yyyy, HH:mm")); }

} // namespace billRecords

} // namespace tolvex
