// The bills history's records: the filter and its search, range and method, the merge newest
// first, the page window and page numbers, the reference, avatar and chip rules, the expense
// amount rule and record, and the providers over a real store (every record, not only the
// newest, a sale and a back-dated expense reaching the lists, demo mode).

#include "core/services/demo_data_service.h"
#include "features/billing/models/bill_records.h"
#include "features/billing/providers/billing_provider.h"
#include "features/billing/screens/bills_history_widgets.h"
#include "features/khata/providers/live_provider.h"
#include "models/record_fields.h"
#include "platform/docdb/document_database.h"

#include "features/khata/khata_fixture.h"

#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace bills_filter_test {

// The default hour is noon in local time, so a test that names just a day gets an instant well
// inside it. Date checks pass the hour 0 themselves.
Timestamp at(int year, int month, int day, int hour = 12, int minute = 0)
{
    return Timestamp::fromLocalDate(QDate(year, month, day), QTime(hour, minute));
}

// The id follows from the number, so bill(42, ...) is "bill_42" and expected results can be
// written as ids. Without a customer both the customer id and name stay unset, which the search
// tests treat as a walk-in. The total of 60 is the one line's 30 times 2, and the date key is
// taken from the same instant as createdAt so the two agree.
BillModel bill(int number, Timestamp when, std::optional<QString> customer = std::nullopt,
               PaymentMethod method = PaymentMethod::cash)
{
    return BillModel({.id = QStringLiteral("bill_%1").arg(number),
                      .billNumber = number,
                      .items = {CartItem({.productId = QStringLiteral("p1"), .name = QStringLiteral("Sugar"), .price = 30_rs, .quantity = 2})},
                      .total = 60_rs,
                      .paymentMethod = method,
                      .customerId = customer ? std::optional<QString>(QStringLiteral("c_") + *customer) : std::nullopt,
                      .customerName = customer,
                      .createdAt = when,
                      .date = when.localDateKey()});
}

// The amount is fixed because these tests select expenses by text, method and time, not by amount.
// The description stays optional so that an expense with none can be told from one holding blanks.
ExpenseModel expense(const QString &id, Timestamp when, ExpenseCategory category = ExpenseCategory::other,
                     std::optional<QString> description = std::nullopt, PaymentMethod method = PaymentMethod::cash)
{
    return ExpenseModel({.id = id,
                         .amount = 250_rs,
                         .category = category,
                         .description = description,
                         .paymentMethod = method,
                         .createdAt = when,
                         .date = when.localDateKey()});
}

// Rows are positions in list.records, so they must come from a selection made over this same list.
// The ids keep the order of the rows, which lets callers check the sorting and the selection at
// once.
QStringList billIds(const BillList &list, const std::vector<int> &rows)
{
    // Nothing checks the range here, so a row past the end of the records is undefined behaviour.
    QStringList ids;
    for (int row : rows)
        ids << list.records[std::size_t(row)].id();
    return ids;
}

// Starts from the default filter, so the search text is the sole condition and no range, method or
// type can hide a record.
BillsFilter searchFor(const QString &text) { return BillsFilter().copyWith(1, {.searchQuery = text}); }

} // namespace bills_filter_test

using namespace bills_filter_test;

// Qt Test runs the private slots as separate tests, and a slot ending in _data supplies the rows
// for the slot of the same name without it. Tests that need a store build their own KhataFixture,
// so records saved by one are not counted on by another.
class TestBillsFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins how copyWith treats what it is not given: the page is always passed, while an omitted
    // field keeps its old value.
    void filterCopyWith()
    {
        const BillsFilter fresh;
        QCOMPARE(fresh.page(), 1);
        QCOMPARE(fresh.pageSize(), 10);
        QCOMPARE(fresh.recordType(), RecordType::all);
        QVERIFY(fresh.searchQuery().isEmpty() && !fresh.dateRange() && !fresh.paymentMethod());

        const DateRange days(at(2026, 3, 1, 0), at(2026, 3, 5, 0));
        const BillsFilter set = fresh.copyWith(4, {.searchQuery = QStringLiteral("ravi"), .dateRange = days,
                                                   .paymentMethod = PaymentMethod(PaymentMethod::upi), .recordType = RecordType::bills});
        // Turning the page passes no fields, so the search, range, method and type must survive.
        // sameSelection holds between page 4 and page 2, so it compares the selection and leaves
        // the page out.
        const BillsFilter paged = set.copyWith(2);
        QCOMPARE(paged.page(), 2);
        QVERIFY(paged.sameSelection(set));
        QCOMPARE(paged.searchQuery(), QStringLiteral("ravi"));
        // A clear flag wins over a value given with it.
        const BillsFilter cleared = set.copyWith(1, {.dateRange = days, .paymentMethod = PaymentMethod(PaymentMethod::cash),
                                                     .clearDateRange = true, .clearPaymentMethod = true});
        QVERIFY(!cleared.dateRange() && !cleared.paymentMethod());
        // The type was not named in the clearing call, so it still comes from the earlier filter.
        QCOMPARE(cleared.recordType(), RecordType::bills);
        QCOMPARE(recordTypeText(RecordType::expenses), QStringLiteral("RecordType.expenses"));
    }

    // The bills behind these rows are 7 from 2025 for Walker Bros, 42 and 1005 without a customer,
    // and 100 for Ravi Kumar. Expected ids stand newest first: 1005, 100, 42, 7.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // The reference is matched without its year here: "#INV-100" begins both 100 and 1005, yet
        // it is not part of "#INV-2026-1005".
        QTest::newRow("prefix of numbers") << "#INV-100" << QStringList{"bill_1005", "bill_100"};
        QTest::newRow("lower case reference") << "inv-42" << QStringList{"bill_42"};
        QTest::newRow("reference as the table shows it") << "#INV-2026-0042" << QStringList{"bill_42"};
        QTest::newRow("reference of its own year") << "#inv-2025-0007" << QStringList{"bill_7"};
        // A bill without a customer is found as a walk-in, and bill 7 joins because its customer's
        // name begins with the same letters.
        QTest::newRow("walk-in and names") << "walk" << QStringList{"bill_1005", "bill_42", "bill_7"};
        QTest::newRow("customer name") << "RAVI" << QStringList{"bill_100"};
        QTest::newRow("no match") << "zzz" << QStringList{};
        // Digits alone are a bill number, never the reference's year.
        QTest::newRow("number") << "42" << QStringList{"bill_42"};
        // Leading zeros are accepted when the query carries them, though the row for "0" shows
        // that padding alone does not make a match.
        QTest::newRow("number as the table pads it") << "0042" << QStringList{"bill_42"};
        QTest::newRow("digits of the year") << "2026" << QStringList{};
        // Bill 7 has a 5 in its year 2025 but must not appear, since a query of digits looks at
        // the number.
        QTest::newRow("one digit") << "5" << QStringList{"bill_1005"};
        // Bills 42 and 7 are shown as 0042 and 0007, but those zeros are padding. The numbers 100
        // and 1005 have zeros of their own.
        QTest::newRow("zero") << "0" << QStringList{"bill_1005", "bill_100"};
        // The dash makes this more than digits, so it is matched as text against the reference and
        // may find the year.
        QTest::newRow("year with its dash") << "2025-" << QStringList{"bill_7"};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // The bills are handed over oldest first while the expected ids run newest first, so this
        // also checks that billList sorts them.
        const BillList list = billRecords::billList({bill(7, at(2025, 12, 30), QStringLiteral("Walker Bros")),
                                                     bill(42, at(2026, 3, 1)), bill(100, at(2026, 3, 2), QStringLiteral("Ravi Kumar")),
                                                     bill(1005, at(2026, 3, 3))});
        QCOMPARE(billIds(list, billRecords::selectBills(list, searchFor(query))), expected);
    }

    // Thirty bills of one year: each number finds its own bills, not the whole year.
    void numberSearchOverAYear()
    {
        std::vector<BillModel> bills;
        for (int n = 1; n <= 30; ++n)
            bills.push_back(bill(n, at(2026, 1, n, 10)));
        const BillList list = billRecords::billList(std::move(bills));
        // Captures the list by reference and runs the whole path from query to ids, so the rows
        // are always resolved against the list they were selected from.
        auto found = [&](const QString &query) { return billIds(list, billRecords::selectBills(list, searchFor(query))); };
        // Every reference here contains 2026, so a plain text search for 26 would return all
        // thirty bills.
        QCOMPARE(found(QStringLiteral("26")), QStringList{"bill_26"});
        QCOMPARE(found(QStringLiteral("20")), QStringList{"bill_20"});
        // Matches inside the number count, not just whole numbers: 6, 16 and 26 all contain the
        // digit, and the later day comes first.
        QCOMPARE(found(QStringLiteral("6")), (QStringList{"bill_26", "bill_16", "bill_6"}));
        QCOMPARE(found(QStringLiteral("0")), (QStringList{"bill_30", "bill_20", "bill_10"}));
        QCOMPARE(found(QStringLiteral("2")).size(), 12); // 2, 12 and 20 to 29
        QCOMPARE(found(QStringLiteral("#INV-2026-0026")), QStringList{"bill_26"});
        // With the prefix in front, the year is searched as part of the reference, so the whole
        // year is the right answer.
        QCOMPARE(found(QStringLiteral("#inv-2026")).size(), 30);
    }

    // Covers an expense with no description, one with text and one with blanks, since the search
    // has to cope with all three.
    void expenseSearchAndMethod()
    {
        const ExpenseList list = billRecords::expenseList(
            {expense(QStringLiteral("e1"), at(2026, 3, 1), ExpenseCategory::transport),
             expense(QStringLiteral("e2"), at(2026, 3, 2), ExpenseCategory::rent, QStringLiteral("March Rent"), PaymentMethod::upi),
             expense(QStringLiteral("e3"), at(2026, 3, 3), ExpenseCategory::other, QStringLiteral("   "))});
        auto ids = [&](const BillsFilter &filter) {
            QStringList found;
            for (int row : billRecords::selectExpenses(list, filter))
                found << list.records[std::size_t(row)].id();
            return found;
        };
        // e1 has no description, so this match can come only from its category, transport.
        QCOMPARE(ids(searchFor(QStringLiteral("trans"))), QStringList{"e1"});
        QCOMPARE(ids(searchFor(QStringLiteral("march"))), QStringList{"e2"});
        // e2 is the one expense paid by UPI, as the helper gives the others cash.
        QCOMPARE(ids(BillsFilter().copyWith(1, {.paymentMethod = PaymentMethod(PaymentMethod::upi)})), QStringList{"e2"});
        QCOMPARE(ids(BillsFilter()), (QStringList{"e3", "e2", "e1"}));
    }

    void dateRangeEnds()
    {
        // One day, 5 March: from its midnight up to, not including, the next midnight.
        const Timestamp day = Timestamp::fromLocalDate(QDate(2026, 3, 5));
        const Timestamp next = Timestamp::fromLocalDate(QDate(2026, 3, 6));
        // The bills sit one microsecond before and exactly on each midnight, so an end that is off
        // by a single step changes the result.
        const BillList list = billRecords::billList({bill(1, day.addMicros(-1)), bill(2, day), bill(3, next.addMicros(-1)), bill(4, next)});
        // Both ends of the range are the same midnight, so the filter must stretch the end over
        // its whole day. Compared as plain instants, the range would keep bill_2 and lose bill_3.
        const BillsFilter filter = BillsFilter().copyWith(1, {.dateRange = DateRange(day, day)});
        QCOMPARE(billIds(list, billRecords::selectBills(list, filter)), (QStringList{"bill_3", "bill_2"}));
    }

    // The bill at 10:00 lies between expenses at 9:00 and 11:00, so joining the two lists end to
    // end, in either order, cannot give the expected result.
    void mergeNewestFirst()
    {
        auto bills = std::make_shared<const BillList>(billRecords::billList({bill(1, at(2026, 3, 5, 10))}));
        auto expenses = std::make_shared<const ExpenseList>(
            billRecords::expenseList({expense(QStringLiteral("e9"), at(2026, 3, 5, 9)), expense(QStringLiteral("e11"), at(2026, 3, 5, 11))}));
        // A filtered list is a shared list plus the chosen row positions. For the expenses row 0
        // is e11, because expenseList has already put the later one first.
        const FilteredBills fb{bills, {0}};
        const FilteredExpenses fe{expenses, {0, 1}};
        auto ids = [](const std::vector<HistoryRecord> &records) {
            QStringList list;
            for (const HistoryRecord &record : records)
                list << record.id();
            return list;
        };
        QCOMPARE(ids(billRecords::selectRecords(fb, fe, RecordType::all)), (QStringList{"e11", "bill_1", "e9"}));
        // Both sides are still passed in, so it is the record type that leaves the expenses out.
        QCOMPARE(ids(billRecords::selectRecords(fb, fe, RecordType::bills)), QStringList{"bill_1"});
        QCOMPARE(ids(billRecords::selectRecords(fb, fe, RecordType::expenses)), (QStringList{"e11", "e9"}));
    }

    // The rows assume ten records to a page: 23 records make three pages, and the third starts at
    // 21 and ends early at 23.
    void pageWindow_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("shownPage");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("compact");
        QTest::newRow("23, page 3") << 23 << 3 << 3 << 3 << "Showing 21 to 23 of 23 results" << "21-23 of 23";
        QTest::newRow("23, page 2") << 23 << 2 << 2 << 3 << "Showing 11 to 20 of 23 results" << "11-20 of 23";
        QTest::newRow("exactly 10") << 10 << 1 << 1 << 1 << "Showing 1 to 10 of 10 results" << "1-10 of 10";
        QTest::newRow("11, page 2") << 11 << 2 << 2 << 2 << "Showing 11 to 11 of 11 results" << "11-11 of 11";
        // A stored page that outlived its records is held to the last page, never beyond.
        QTest::newRow("page 7 of 2") << 11 << 7 << 2 << 2 << "Showing 11 to 11 of 11 results" << "11-11 of 11";
        // A page below the first is raised to page 1, the counterpart of holding a page that is
        // too high to the last.
        QTest::newRow("page 0") << 11 << 0 << 1 << 2 << "Showing 1 to 10 of 11 results" << "1-10 of 11";
    }
    void pageWindow()
    {
        QFETCH(int, total);
        QFETCH(int, page);
        QFETCH(int, shownPage);
        QFETCH(int, pageCount);
        QFETCH(QString, full);
        QFETCH(QString, compact);
        const PageWindow window = billRecords::pageWindow(total, page);
        QCOMPARE(window.page, shownPage);
        QCOMPARE(window.pageCount, pageCount);
        // The window is half open and counts from zero, while the text counts from one. For 11
        // records on page 2 the text says 11 to 11, which fits first 10 and end 11.
        QVERIFY(window.first >= 0 && window.end <= total && window.first < window.end);
        QCOMPARE(billRecords::showingText(window, false), full);
        QCOMPARE(billRecords::showingText(window, true), compact);
    }

    // With no records, first and end are both 0, so the rule that first lies below end cannot
    // hold. That is why this case stands apart from the rows above, and page 4 falls back to 1
    // rather than 0.
    void emptyWindow()
    {
        const PageWindow window = billRecords::pageWindow(0, 4);
        QCOMPARE(window.page, 1);
        QCOMPARE(window.first, 0);
        QCOMPARE(window.end, 0);
    }

    // The strip holds the first page, the last page and up to two neighbours on either side of the
    // current one, with a mark wherever pages are skipped.
    void pageNumbers_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        // Page 5 brings 3 to 7 with it. The first gap hides page 2 alone, so even a single skipped
        // page is shown as a mark.
        QTest::newRow("5 of 10") << 5 << 10 << "1 … 3 4 5 6 7 … 10";
        QTest::newRow("1 of 10") << 1 << 10 << "1 2 3 … 10";
        QTest::newRow("10 of 10") << 10 << 10 << "1 … 8 9 10";
        // Page 4 brings 2 to 6, which touch both 1 and 7, so nothing is skipped and no mark
        // appears.
        QTest::newRow("4 of 7") << 4 << 7 << "1 2 3 4 5 6 7";
        QTest::newRow("one page") << 1 << 1 << "1";
        QTest::newRow("none") << 1 << 0 << "";
    }
    void pageNumbers()
    {
        QFETCH(int, page);
        QFETCH(int, count);
        QFETCH(QString, shown);
        QStringList parts;
        // A 0 in the list stands for a gap, which is possible because real page numbers start at
        // 1.
        for (int number : billRecords::pageNumbers(page, count))
            parts << (number == 0 ? QStringLiteral("…") : QString::number(number));
        QCOMPARE(parts.join(QLatin1Char(' ')), shown);
    }

    void referenceAvatarAndChips()
    {
        QCOMPARE(billRecords::billReference(bill(42, at(2026, 3, 1))), QStringLiteral("#INV-2026-0042"));
        // Four digits is the least width, not a limit: a five-digit number is shown in full.
        QCOMPARE(billRecords::billReference(bill(12345, at(2026, 3, 1))), QStringLiteral("#INV-2026-12345"));
        // The year is the bill's own, whenever it is shown.
        ScopedFixedClock january(at(2026, 1, 10));
        QCOMPARE(billRecords::billReference(bill(7, at(2025, 12, 31))), QStringLiteral("#INV-2025-0007"));

        // One name is followed through its hash, palette index and colour with exact values, so a
        // change to the hash that would recolour existing avatars fails here.
        QCOMPARE(billRecords::nameHash(QStringLiteral("Walk-in")), quint32(817608667));
        QCOMPARE(billRecords::avatarPaletteIndex(QStringLiteral("Walk-in")), 3);
        QCOMPARE(billRecords::avatarColor(QStringLiteral("Walk-in")), QColor(0x9C, 0x27, 0xB0));
        // The hash of an empty name is 1, not 0.
        QCOMPARE(billRecords::nameHash(QString()), quint32(1));
        QCOMPARE(billRecords::initials(QStringLiteral("Walk-in")), QStringLiteral("W"));
        // A blank name gets the same letter as "Walk-in" instead of an empty avatar.
        QCOMPARE(billRecords::initials(QStringLiteral("  ")), QStringLiteral("W"));
        QCOMPARE(billRecords::initials(QStringLiteral("asha")), QStringLiteral("A"));
        // At most two words count, so the third gives no letter.
        QCOMPARE(billRecords::initials(QStringLiteral("ravi kumar singh")), QStringLiteral("RK"));
        QCOMPARE(billRecords::initials(QStringLiteral(" ravi")), QStringLiteral("R")); // an empty first piece gives nothing
        QCOMPARE(billRecords::initials(QChar(0x202E) + QStringLiteral("asha kumar")), QStringLiteral("AK")); // the override is no letter

        // The table and the card use different colours for UPI, so the two functions cannot stand
        // in for each other.
        QCOMPARE(billRecords::tableChipColor(PaymentMethod::upi), QColor(0x9C, 0x27, 0xB0));
        QCOMPARE(billRecords::cardPillColor(PaymentMethod::upi), QColor(0x21, 0x96, 0xF3));
        QCOMPARE(billRecords::tableChipColor(PaymentMethod::cash), QColor(0x22, 0xC5, 0x5E));
        QCOMPARE(billRecords::tableChipColor(PaymentMethod::udhar), QColor(0xFF, 0x98, 0x00));
        // A method that was not recognised still gets a colour, a neutral grey.
        QCOMPARE(billRecords::cardPillColor(PaymentMethod::unknown), QColor(0x9E, 0x9E, 0x9E));
    }

    // An empty problem means that the amount is accepted.
    void expenseAmountRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << "" << "Please enter amount";
        QTest::newRow("letters") << "12abc" << "Please enter a valid number";
        QTest::newRow("zero") << "0" << "Amount must be greater than 0";
        QTest::newRow("negative") << "-5" << "Amount must be greater than 0";
        // Qt's own number parsing reads "inf" as a number, so the rule has to refuse infinite
        // values itself.
        QTest::newRow("infinite") << "inf" << "Please enter a valid number";
        // Blanks around the number are tolerated.
        QTest::newRow("decimal with blanks") << " 12.50 " << "";
    }
    void expenseAmountRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, problem);
        // No problem comes back as an empty optional, which is turned into an empty string to
        // compare with the table.
        QCOMPARE(AddExpensePopup::amountProblem(text).value_or(QString()), problem);
    }

    void expenseRecord()
    {
        const Timestamp midnight = Timestamp::fromLocalDate(QDate(2025, 3, 7));
        const ExpenseModel made = AddExpensePopup::buildExpense(120.5_rs, ExpenseCategory::supplies, QStringLiteral("  "), PaymentMethod::upi, midnight);
        // Just the prefix is checked, as the rest of the id is not fixed by the arguments.
        QVERIFY(made.id().startsWith(QStringLiteral("exp_")));
        QCOMPARE(made.createdAt(), midnight);
        // The date key comes from the chosen instant, so a back-dated expense is filed under its
        // own day.
        QCOMPARE(made.date(), QStringLiteral("2025-03-07"));
        QCOMPARE(made.description(), std::optional<QString>(QStringLiteral("  "))); // kept as typed
        QCOMPARE(made.paymentMethod(), PaymentMethod(PaymentMethod::upi));
        // An empty description is stored as none, whereas the blanks above are kept.
        QVERIFY(!AddExpensePopup::buildExpense(1_rs, ExpenseCategory::other, QString(), PaymentMethod::cash, midnight).description());
    }

    // The search sees every stored bill, not only the newest hundred; a sale and an expense dated
    // in the past reach the lists.
    void storeBeyondTheNewest()
    {
        // The clock is fixed after the saved bills' dates, so the result does not depend on the
        // day the test is run.
        ScopedFixedClock clock(at(2026, 3, 20));
        KhataFixture shop;
        // The bills are ten minutes apart, so a higher number is newer. Meena's bill is number 3,
        // far outside the newest hundred, and a search of those alone would miss it.
        for (int n = 1; n <= 150; ++n)
            async::runSync(OfflineStorageService::saveBill(bill(n, at(2026, 3, 1).addSecs(n * 600), n == 3 ? std::optional<QString>(QStringLiteral("Meena")) : std::nullopt)));
        async::runSync(OfflineStorageService::saveExpense(expense(QStringLiteral("exp_old"), at(2026, 1, 2), ExpenseCategory::rent)));

        auto &filter = billsFilterProvider(shop.scope());
        auto &bills = filteredBillsProvider(shop.scope());
        auto &expenses = filteredExpensesProvider(shop.scope());
        // The watches are held to the end of the test, so both lists stay observed through all the
        // waits below.
        auto billsWatch = bills.watch();
        auto expensesWatch = expenses.watch();
        // The whole lists, past the newest records shown first.
        QVERIFY(QTest::qWaitFor([&] {
            // hasData is asked first because the list is read from the value right after it. A
            // list that is still a part would make the count of 150 depend on timing.
            return bills.value().hasData() && !bills.value().value().isPart() && expenses.value().hasData()
                && !expenses.value().value().isPart();
        }, test::kWaitMs));
        QCOMPARE(int(bills.value().value().size()), 150);

        filter.set(filter.value().copyWith(1, {.searchQuery = QStringLiteral("meena")}));
        // There is no wait after the filter is set: the next read must already reflect it.
        QCOMPARE(int(bills.value().value().size()), 1);
        QCOMPARE(bills.value().value().at(0).billNumber(), 3);
        QVERIFY(bills.value().value().at(0).items().empty()); // kept without its lines...
        const std::optional<BillModel> whole = async::runSync(historyBill(shop.scope(), bills.value().value().at(0)));
        QVERIFY(whole && whole->items().size() == 1); // ...and read whole when opened

        // Bill 151 has no customer, so it could not reach the list while the search for Meena was
        // still set.
        filter.set(filter.value().copyWith(1, {.searchQuery = QString()}));
        async::runSync(OfflineStorageService::saveBill(bill(151, at(2026, 3, 20))));
        QVERIFY(QTest::qWaitFor([&] { return bills.value().hasData() && bills.value().value().size() == 151; }, test::kWaitMs));
        QCOMPARE(bills.value().value().at(0).billNumber(), 151);

        // Dated before the newest expenses: the newest list never sees it, the refresh does.
        for (int n = 0; n < 100; ++n)
            async::runSync(OfflineStorageService::saveExpense(expense(QStringLiteral("exp_%1").arg(n), at(2026, 3, 2).addSecs(n))));
        // The 101 are the hundred just saved and exp_old from January.
        QVERIFY(QTest::qWaitFor([&] { return expenses.value().hasData() && expenses.value().value().size() == 101; }, test::kWaitMs));
        async::runSync(OfflineStorageService::saveExpense(expense(QStringLiteral("exp_back"), at(2026, 1, 1), ExpenseCategory::salary)));
        expenses.invalidate();
        QVERIFY(QTest::qWaitFor([&] { return expenses.value().hasData() && expenses.value().value().size() == 102; }, test::kWaitMs));
        // The expense of 1 January is older than exp_old of 2 January, so it belongs at the very
        // end, index 101 of 102.
        QCOMPARE(expenses.value().value().at(101).id(), QStringLiteral("exp_back"));
    }

    // The lists read in pages are the lists one whole read makes: the same records in the same
    // order (records of one instant by id), the same search texts, a bill with an unreadable line
    // left out; a search still finds by name.
    void readListsMatchOneWholeRead()
    {
        ScopedFixedClock clock(at(2026, 3, 20));
        KhataFixture shop;
        const QString base = QStringLiteral("users/") + shop.uid;
        // The records go straight into the store in one batch, which also allows a malformed bill
        // to be written.
        docdb::WriteBatch batch = shop.fx.db().batch();
        for (int n = 1; n <= 240; ++n) { // five to each instant
            // Every seventh bill has a customer whose name carries the number, which the search at
            // the end relies on.
            const std::optional<QString> customer = n % 7 ? std::nullopt : std::optional<QString>(QStringLiteral("Meena %1").arg(n));
            const BillModel made = bill(n, at(2026, 3, 1).addSecs((n / 5) * 60), customer, n % 2 ? PaymentMethod::cash : PaymentMethod::upi);
            batch.set(shop.fx.db().doc(base + QStringLiteral("/bills/") + made.id()), made.toFirestore());
            // Integer division puts four expenses on one instant, for example 4 to 7, so their
            // order has to be settled by id.
            const ExpenseModel spent = expense(QStringLiteral("exp_%1").arg(n), at(2026, 2, 1).addSecs((n / 4) * 60), ExpenseCategory::rent,
                                               QStringLiteral("Rent %1").arg(n));
            batch.set(shop.fx.db().doc(base + QStringLiteral("/expenses/") + spent.id()), spent.toFirestore());
        }
        docdb::Map unreadable = bill(999, at(2026, 3, 2)).toFirestore();
        // The line is a string where a record is expected, so converting this bill throws
        // RecordTypeError.
        unreadable.insert(QStringLiteral("items"), docdb::Array{docdb::Value(QStringLiteral("not a line"))});
        batch.set(shop.fx.db().doc(base + QStringLiteral("/bills/bill_999")), unreadable);
        async::runSync(batch.commit());
        // Older bills without a customer, enough that the history reads several pages.
        constexpr int kOlder = 4300;
        // Batches hold at most 500 bills. The 4300 need nine, the last one starting at 4000 and
        // writing numbers 5001 to 5300.
        for (int start = 0; start < kOlder; start += 500) {
            docdb::WriteBatch older = shop.fx.db().batch();
            for (int n = 1001 + start; n <= 1000 + std::min(kOlder, start + 500); ++n) {
                const BillModel made = bill(n, at(2026, 2, 1).addSecs(n), std::nullopt, PaymentMethod::cash);
                older.set(shop.fx.db().doc(base + QStringLiteral("/bills/") + made.id()), made.toFirestore());
            }
            async::runSync(older.commit());
        }

        // One whole read, converted in full, lines dropped after.
        std::vector<BillModel> wholeBills;
        const docdb::QuerySnapshot storedBills = async::runSync(shop.fx.db().collection(base + QStringLiteral("/bills")).get());
        for (const docdb::DocumentSnapshot &document : storedBills.docs()) {
            try {
                // The bill is converted with its lines before they are dropped. Clearing them
                // first would let bill_999 through, and the expected list would then hold a bill
                // that should be left out.
                BillModel::Fields fields = BillModel::fromFirestore(document).fields();
                fields.items.clear();
                wholeBills.push_back(BillModel(std::move(fields)));
            } catch (const RecordTypeError &) {
            }
        }
        std::vector<ExpenseModel> wholeExpenses;
        const docdb::QuerySnapshot storedExpenses = async::runSync(shop.fx.db().collection(base + QStringLiteral("/expenses")).get());
        for (const docdb::DocumentSnapshot &document : storedExpenses.docs())
            wholeExpenses.push_back(ExpenseModel::fromFirestore(document));
        const BillList expectedBills = billRecords::billList(std::move(wholeBills));
        const ExpenseList expectedExpenses = billRecords::expenseList(std::move(wholeExpenses));
        // Confirms the expected side before it is used: 4540 bills, with bill_999 absent.
        // Otherwise two equally short lists could pass as a match.
        QCOMPARE(int(expectedBills.records.size()), 240 + kOlder);

        auto &billSource = shop.scope().get<BillsHistorySource>();
        auto &expenseSource = shop.scope().get<ExpensesHistorySource>();
        auto billsWatch = billSource.watch();
        auto expensesWatch = expenseSource.watch();
        // Both sources must report themselves complete, because a list caught between pages would
        // differ from the whole read.
        QVERIFY(QTest::qWaitFor([&] {
            return billSource.value().hasData() && billSource.value().value()->isComplete() && expenseSource.value().hasData()
                && expenseSource.value().value()->isComplete();
        }, test::kWaitMs));
        // These refer to the lists held by the sources and are not copies, so nothing may replace
        // those lists before the last check.
        const BillList &bills = *billSource.value().value();
        const ExpenseList &expenses = *expenseSource.value().value();
        // The sizes are compared first because a failure then prints both numbers, while the
        // equality checks below report just that they failed.
        QCOMPARE(bills.records.size(), expectedBills.records.size());
        QVERIFY(bills.records == expectedBills.records);
        QVERIFY(bills.searchKeys == expectedBills.searchKeys);
        QVERIFY(expenses.records == expectedExpenses.records);
        QVERIFY(expenses.searchKeys == expectedExpenses.searchKeys);

        auto &filter = billsFilterProvider(shop.scope());
        auto &filtered = filteredBillsProvider(shop.scope());
        auto filteredWatch = filtered.watch();
        filter.set(filter.value().copyWith(1, {.searchQuery = QStringLiteral("meena 14")}));
        QVERIFY(QTest::qWaitFor([&] { return filtered.value().hasData(); }, test::kWaitMs));
        // Customers are on multiples of 7, so the names containing "Meena 14" are those of 14, 140
        // and 147. The rows are resolved against the source's list, which works because the filter
        // selects from that same list.
        QCOMPARE(billIds(bills, filtered.value().value().rows), (QStringList{QStringLiteral("bill_147"), QStringLiteral("bill_140"), QStringLiteral("bill_14")}));
    }

    // Checks that a watched list follows a deletion as well as additions.
    void removalsAmongTheNewest()
    {
        ScopedFixedClock clock(at(2026, 3, 20));
        KhataFixture shop;
        for (int n = 1; n <= 5; ++n)
            async::runSync(OfflineStorageService::saveBill(bill(n, at(2026, 3, 1).addSecs(n * 60))));
        auto &bills = filteredBillsProvider(shop.scope());
        auto watch = bills.watch();
        QVERIFY(QTest::qWaitFor([&] { return bills.value().hasData() && bills.value().value().size() == 5; }, test::kWaitMs));
        // The document is removed in the store itself, so the list can learn of it only by
        // observing the store.
        async::runSync(shop.fx.db().doc(QStringLiteral("users/") + shop.uid + QStringLiteral("/bills/bill_3")).remove());
        QVERIFY(QTest::qWaitFor([&] { return bills.value().value().size() == 4; }, test::kWaitMs));
        // The count of four does not say which bill went, so the remaining ids are checked too.
        for (std::size_t i = 0; i < 4; ++i)
            QVERIFY(bills.value().value().at(i).id() != QStringLiteral("bill_3"));
    }

    // In demo mode the history must show as many bills as the demo service holds, and no sync
    // marks.
    void demoMode()
    {
        KhataFixture shop(true);
        auto &bills = filteredBillsProvider(shop.scope());
        auto &marks = billsSyncStatusProvider(shop.scope());
        auto watch = bills.watch();
        auto marksWatch = marks.watch();
        QVERIFY(QTest::qWaitFor([&] { return bills.value().hasData() && marks.value().hasData(); }, test::kWaitMs));
        QCOMPARE(bills.value().value().size(), DemoDataService::getBills().size());
        QVERIFY(marks.value().value().isEmpty());
    }
};

// Supplies main and runs the slots. The moc file has to be included below because the Q_OBJECT
// class is declared in a source file, not in a header.
QTEST_MAIN(TestBillsFilter)
#include "tst_bills_filter.moc"
