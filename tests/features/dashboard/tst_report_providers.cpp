// The report providers: period ranges, the figures over every bill and expense of the range,
// the top products and the seven-day window, against the embedded database.

#include "report_fixture.h"

#include "features/dashboard/models/bill_tally.h"
#include "platform/clock/clock.h"

#include <map>

using namespace tolvex;
using test::billAt;
using test::expenseAt;
using test::line;
using test::localAt;
using test::ReportFixture;

namespace {

// Wednesday 14 January 2026, afternoon.
const Timestamp kWednesday = localAt(2026, 1, 14, 15, 0);

Timestamp lastMicroOf(QDate day) { return Timestamp::fromLocalDate(day.addDays(1)).addMicros(-1); }

} // namespace

class TestReportProviders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void effectiveRanges_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("today") << int(ReportPeriod::today) << 0 << QDate(2026, 1, 14) << QDate(2026, 1, 14);
        QTest::newRow("yesterday") << int(ReportPeriod::today) << -1 << QDate(2026, 1, 13) << QDate(2026, 1, 13);
        QTest::newRow("this week from Monday") << int(ReportPeriod::week) << 0 << QDate(2026, 1, 12) << QDate(2026, 1, 18);
        QTest::newRow("last week") << int(ReportPeriod::week) << -1 << QDate(2026, 1, 5) << QDate(2026, 1, 11);
        QTest::newRow("week across the year") << int(ReportPeriod::week) << -2 << QDate(2025, 12, 29) << QDate(2026, 1, 4);
        QTest::newRow("this month") << int(ReportPeriod::month) << 0 << QDate(2026, 1, 1) << QDate(2026, 1, 31);
        QTest::newRow("December before") << int(ReportPeriod::month) << -1 << QDate(2025, 12, 1) << QDate(2025, 12, 31);
        QTest::newRow("February a year back") << int(ReportPeriod::month) << -11 << QDate(2025, 2, 1) << QDate(2025, 2, 28);
        QTest::newRow("custom unset is today") << int(ReportPeriod::custom) << -3 << QDate(2026, 1, 14) << QDate(2026, 1, 14);
    }
    void effectiveRanges()
    {
        QFETCH(int, period);
        QFETCH(int, offset);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        ScopedFixedClock clock(kWednesday);
        const DateRange range = getEffectiveDateRange(ReportPeriod::Kind(period), offset, std::nullopt);
        QCOMPARE(range.start(), Timestamp::fromLocalDate(first));
        QCOMPARE(range.end(), lastMicroOf(last)); // no bill of the last second falls outside
    }

    void customRangeHoldsWhileCustom()
    {
        ScopedFixedClock clock(kWednesday);
        const DateRange picked = DateRange::custom(localAt(2025, 12, 20, 18), localAt(2026, 1, 2, 9));
        QCOMPARE(getEffectiveDateRange(ReportPeriod::custom, -4, picked).start(), Timestamp::fromLocalDate(QDate(2025, 12, 20)));
        QCOMPARE(getEffectiveDateRange(ReportPeriod::custom, 0, picked).end(), lastMicroOf(QDate(2026, 1, 2)));
        QCOMPARE(getEffectiveDateRange(ReportPeriod::week, 0, picked), ReportPeriod(ReportPeriod::week).getDateRange(0));
    }

    // 150 bills and 150 expenses in one month, besides some outside it: every one is counted.
    void summaryCoversEveryBillAndExpenseOfTheRange()
    {
        ReportFixture f(kWednesday);
        std::vector<BillModel> bills;
        std::vector<ExpenseModel> expenses;
        for (int i = 0; i < 150; ++i) {
            const Timestamp at = localAt(2026, 1, 1 + i % 14, 9).addSecs(i);
            const PaymentMethod method = PaymentMethod::Kind(i % 4); // cash, upi, udhar, unknown
            bills.push_back(billAt(QStringLiteral("b%1").arg(i), at, 100.10, method));
            expenses.push_back(expenseAt(QStringLiteral("e%1").arg(i), at, 10.01));
        }
        bills.push_back(billAt(QStringLiteral("old"), localAt(2025, 12, 31, 23, 59, 59), 999));
        expenses.push_back(expenseAt(QStringLiteral("eold"), localAt(2025, 12, 31, 23, 59, 59), 999));
        // Expenses exactly at the range's ends count.
        const DateRange month = ReportPeriod(ReportPeriod::month).getDateRange(0);
        expenses.push_back(expenseAt(QStringLiteral("estart"), month.start(), 1));
        expenses.push_back(expenseAt(QStringLiteral("eend"), month.end(), 2));
        f.putBills(bills);
        f.putExpenses(expenses);

        selectedPeriodProvider(f.scope()).set(ReportPeriod::month);
        auto &summary = salesSummaryProvider(f.scope());
        auto handle = summary.watch();
        const SalesSummary s = f.waitFor(summary);
        QCOMPARE(s.billCount, 150);
        QCOMPARE(s.totalSales, 15015.0_rs); // 150 × 100.10, exact to the paisa
        QCOMPARE(s.cashSales, 100.10_rs * 38);
        QCOMPARE(s.upiSales, 100.10_rs * 38);
        QCOMPARE(s.udharSales, 100.10_rs * 37);
        QVERIFY(s.cashSales + s.upiSales + s.udharSales < s.totalSales); // unknown counts in the total only
        QCOMPARE(s.averageBill, 100.10_rs);
        QCOMPARE(s.totalExpenses, 1504.5_rs);
    }

    void emptyPeriodGivesZeros()
    {
        ReportFixture f(kWednesday);
        auto &summary = salesSummaryProvider(f.scope());
        auto handle = summary.watch();
        QCOMPARE(f.waitFor(summary), SalesSummary{});
        auto &top = topProductsProvider(f.scope());
        auto topHandle = top.watch();
        QVERIFY(f.waitFor(top).empty());
    }

    // A bill in the last second of a day belongs to that day and not to the next one.
    void lastSecondOfADayBelongsToIt()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt(QStringLiteral("late"), localAt(2026, 1, 13, 23, 59, 59).addMicros(999'999), 50)});
        periodOffsetProvider(f.scope()).set(-1);
        auto &summary = salesSummaryProvider(f.scope());
        auto handle = summary.watch();
        QCOMPARE(f.waitFor(summary).totalSales, 50.0_rs);
        periodOffsetProvider(f.scope()).set(0);
        QCOMPARE(f.waitFor(summary).billCount, 0);
    }

    void topProductsGroupSortAndKeepTen()
    {
        ReportFixture f(kWednesday);
        std::vector<BillModel> bills;
        // Tea sold in three bills; the newest bill is met first.
        bills.push_back(billAt("t1", localAt(2026, 1, 14, 9), 0, PaymentMethod::cash, {line("tea", "Tea (old name)", 10, 2)}));
        bills.push_back(billAt("t2", localAt(2026, 1, 14, 10), 0, PaymentMethod::cash, {line("tea", "Tea", 10, 3)}));
        bills.push_back(billAt("t3", localAt(2026, 1, 14, 11), 0, PaymentMethod::cash, {line("tea", "Tea", 12, 1)}));
        // Twelve products of one unit each; their ties keep the order first met (newest first).
        std::vector<CartItem> many;
        for (int i = 0; i < 12; ++i)
            many.push_back(line(QStringLiteral("p%1").arg(i), QStringLiteral("P%1").arg(i), 5, 1));
        bills.push_back(billAt("m", localAt(2026, 1, 14, 12), 0, PaymentMethod::cash, many));
        f.putBills(bills);

        auto &top = topProductsProvider(f.scope());
        auto handle = top.watch();
        const std::vector<ProductSale> rows = f.waitFor(top);
        QCOMPARE(rows.size(), std::size_t(10));
        QCOMPARE(rows[0], (ProductSale{QStringLiteral("Tea (old name)"), 6, 62.0_rs}));
        for (int i = 1; i < 10; ++i)
            QCOMPARE(rows[i].name, QStringLiteral("P%1").arg(i - 1));
    }

    // The running best-seller figures after sales, edits and removals equal those of the same
    // bills counted afresh: names from the oldest bill, ties in the order the newest bills meet them.
    void topProductsStayRightThroughEdits()
    {
        auto billOf = [](int n, int version) {
            std::vector<CartItem> lines;
            for (int k = 0; k < 3; ++k) {
                const int product = (n * 5 + k * 3 + version) % 7;
                lines.push_back(line(QStringLiteral("p%1").arg(product), QStringLiteral("P%1 v%2 b%3").arg(product).arg(version).arg(n),
                                     1.25 * (product + 1), 1 + (n + k) % 2));
            }
            return billAt(QStringLiteral("b%1").arg(n), localAt(2026, 1, 1 + n % 10, 9, n), 0, PaymentMethod::cash, lines);
        };
        BillTally running;
        std::map<QString, BillModel> kept;
        auto put = [&](const BillModel &bill) {
            running.apply(bill.id(), bill);
            kept[bill.id()] = bill;
        };
        for (int n = 0; n < 40; ++n)
            put(billOf(n, 0));
        QCOMPARE(running.topProducts().size(), std::size_t(7));
        for (int step = 0; step < 60; ++step) {
            const int n = (step * 17) % 45;
            if (step % 3 == 0) {
                running.apply(QStringLiteral("b%1").arg(n), std::nullopt);
                kept.erase(QStringLiteral("b%1").arg(n));
            } else {
                put(billOf(n, step % 4));
            }
            BillTally fresh;
            BillTally stored; // from the bills' stored fields, as the providers read them
            // The same bills in two sets split at a moment, grouped apart and merged, as the
            // best sellers group the bills before their opening and follow those after it.
            const Timestamp split = localAt(2026, 1, 1 + step % 10, 12);
            ProductGroups before;
            BillTally after;
            for (const auto &[id, bill] : kept) {
                fresh.apply(id, bill);
                const docdb::Map fields = bill.toFirestore();
                stored.applyStored(id, &fields);
                if (bill.createdAt() < split)
                    BillTally::addStoredLines(before, id, fields);
                else
                    after.applyStored(id, &fields);
            }
            QCOMPARE(running.topProducts(), fresh.topProducts());
            QCOMPARE(running.summary(Money()), fresh.summary(Money()));
            QCOMPARE(stored.topProducts(), fresh.topProducts());
            QCOMPARE(stored.summary(Money()), fresh.summary(Money()));
            QCOMPARE(before.topWith(after.groups(), 10), fresh.topProducts());
        }
    }

    // The bills read once keep their ranking between sales: with many products, sales that lift
    // products of theirs past the first places, a product of theirs lifted from far down, and
    // those bills changing meanwhile, the best sellers still equal the same bills counted afresh.
    void bestSellersOfManyProductsStayRightSaleAfterSale()
    {
        auto sale = [](const QString &id, Timestamp at, int product, int quantity) {
            return billAt(id, at, 0, PaymentMethod::cash,
                          {line(QStringLiteral("p%1").arg(product), QStringLiteral("P%1").arg(product), 2.5, quantity)});
        };
        const Timestamp split = localAt(2026, 1, 10, 12);
        ProductGroups before;
        BillTally after;
        BillTally fresh;
        auto putBefore = [&](const BillModel &bill) {
            const docdb::Map fields = bill.toFirestore();
            BillTally::addStoredLines(before, bill.id(), fields);
            fresh.apply(bill.id(), bill);
        };
        auto putAfter = [&](const BillModel &bill) {
            after.apply(bill.id(), bill);
            fresh.apply(bill.id(), bill);
        };
        for (int product = 0; product < 300; ++product)
            putBefore(sale(QStringLiteral("e%1").arg(product), localAt(2026, 1, 1, 9, product / 60, product % 60), product, 400 - product));
        QCOMPARE(before.topWith(after.groups(), 10), fresh.topProducts(10));
        for (int n = 0; n < 120; ++n) {
            // The leaders sold again one after another, each pushing the next one up.
            putAfter(sale(QStringLiteral("s%1").arg(n), split.addSecs(n), n, 1 + n % 3));
            QCOMPARE(before.topWith(after.groups(), 10), fresh.topProducts(10));
            if (n % 40 == 39) {
                // A product far down, from before the split, lifted to the top.
                putBefore(sale(QStringLiteral("late%1").arg(n), localAt(2026, 1, 2, 9, n % 60), 299 - n, 1000));
                QCOMPARE(before.topWith(after.groups(), 10), fresh.topProducts(10));
            }
        }
    }

    // Bills from before the list opened are read once; a sale after it, a bill removed from before
    // it and one written late with an earlier time all reach the open list, which then equals a
    // freshly opened one.
    void bestSellersFollowChangesOnEitherSideOfOpening()
    {
        ReportFixture f(kWednesday);
        auto sold = [](const QString &id, Timestamp at, const QString &product, int quantity) {
            return billAt(id, at, 10.0 * quantity, PaymentMethod::cash, {line(product, product, 10, quantity)});
        };
        f.putBills({sold("before", kWednesday.addSecs(-3600), "A", 2)});
        auto &top = topProductsProvider(f.scope());
        std::optional<std::shared_ptr<void>> handle = top.watch();
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"A", 2, 20.0_rs}}));

        f.putBills({sold("after", kWednesday.addSecs(60), "B", 5)});
        auto has = [](std::vector<ProductSale> expected) {
            return [expected](const std::vector<ProductSale> &rows) { return rows == expected; };
        };
        QCOMPARE(f.waitFor(top, has({{"B", 5, 50.0_rs}, {"A", 2, 20.0_rs}})).size(), std::size_t(2));
        async::runSync(f.db().doc(f.base() + "bills/before").remove());
        QCOMPARE(f.waitFor(top, has({{"B", 5, 50.0_rs}})).size(), std::size_t(1));
        f.putBills({sold("late", kWednesday.addSecs(-7200), "C", 1)});
        QCOMPARE(f.waitFor(top, has({{"B", 5, 50.0_rs}, {"C", 1, 10.0_rs}})).size(), std::size_t(2));
        // A product sold on both sides of the opening is one row.
        f.putBills({sold("after2", kWednesday.addSecs(120), "C", 2)});
        const std::vector<ProductSale> followed = f.waitFor(top, has({{"B", 5, 50.0_rs}, {"C", 3, 30.0_rs}}));
        QCOMPARE(followed.size(), std::size_t(2));

        handle.reset();
        handle = top.watch();
        QCOMPARE(f.waitFor(top), followed);
    }

    // A stored bill whose lines are not a list is an error of the best sellers (found where the
    // bills are grouped, on the database's thread), not a silently shorter list.
    void damagedBillIsAnErrorOfTheBestSellers()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt("good", localAt(2026, 1, 14, 9), 10, PaymentMethod::cash, {line("tea", "Tea", 10, 1)})});
        const docdb::DocumentRef damaged = f.db().doc(f.base() + "bills/damaged");
        async::runSync(damaged.set(docdb::Map{{"createdAt", localAt(2026, 1, 14, 8)}, {"total", 5}, {"items", "not a list"}}));
        auto &top = topProductsProvider(f.scope());
        auto handle = top.watch();
        QVERIFY(QTest::qWaitFor([&] { return top.value().hasError(); }, test::kWaitMs));
        QVERIFY2(top.value().errorText().contains(QStringLiteral("bill damaged")), qPrintable(top.value().errorText()));
        // Mended, the list comes back once the period's figures change.
        async::runSync(damaged.remove());
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Tea", 1, 10.0_rs}}));
    }

    // Changing the period rebuilds; Next never goes past the current period (screen's rule), and
    // the period state outlives the figures' watchers.
    void periodChangesRebuildTheFigures()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt("today", localAt(2026, 1, 14, 9), 10), billAt("monday", localAt(2026, 1, 12, 9), 20),
                    billAt("lastweek", localAt(2026, 1, 7, 9), 40)});
        auto &summary = salesSummaryProvider(f.scope());
        {
            auto handle = summary.watch();
            QCOMPARE(f.waitFor(summary).totalSales, 10.0_rs);
            selectedPeriodProvider(f.scope()).set(ReportPeriod::week);
            QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 2; }).totalSales, 30.0_rs);
            periodOffsetProvider(f.scope()).set(-1);
            QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 1; }).totalSales, 40.0_rs);
        }
        QCOMPARE(periodBillsProvider(f.scope()).watcherCount(), 0);
        QCOMPARE(selectedPeriodProvider(f.scope()).value(), ReportPeriod(ReportPeriod::week));
        QCOMPARE(periodOffsetProvider(f.scope()).value(), -1);
    }

    // A sale, an edit and a removal reach the open figures without reopening them.
    void figuresStayLive()
    {
        ReportFixture f(kWednesday);
        auto &summary = salesSummaryProvider(f.scope());
        auto handle = summary.watch();
        QCOMPARE(f.waitFor(summary).billCount, 0);
        f.putBills({billAt("a", localAt(2026, 1, 14, 15, 1), 75, PaymentMethod::upi)});
        QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 1; }).upiSales, 75_rs);
        f.putBills({billAt("a", localAt(2026, 1, 14, 15, 1), 80, PaymentMethod::cash)});
        const SalesSummary edited = f.waitFor(summary, [](const SalesSummary &s) { return s.cashSales == 80_rs; });
        QCOMPARE(edited.upiSales, 0.0_rs);
        QCOMPARE(edited.billCount, 1);
        async::runSync(f.db().doc(f.base() + "bills/a").remove());
        QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 0; }).totalSales, Money());
        f.putExpenses({expenseAt("e", localAt(2026, 1, 14, 15, 2), 12.5)});
        QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.totalExpenses.isPositive(); }).totalExpenses, 12.5_rs);
    }

    // The chart's days and the expenses' total follow an edit or a removal: what a bill or an
    // expense added before is taken back out, from its own day, and nothing of it is left.
    void talliesTakeBackEditsAndRemovals()
    {
        ReportFixture f(kWednesday);
        const QDate tuesday(2026, 1, 13), wednesday(2026, 1, 14), monday(2026, 1, 12);
        f.putBills({billAt("a", localAt(2026, 1, 13, 9), 40), billAt("b", localAt(2026, 1, 13, 10), 60, PaymentMethod::upi),
                    billAt("c", localAt(2026, 1, 14, 9), 25)});
        f.putExpenses({expenseAt("e1", localAt(2026, 1, 14, 9), 10), expenseAt("e2", localAt(2026, 1, 14, 10), 20)});
        auto &days = dashboardBillsProvider(f.scope());
        auto &expenses = f.scope().get<PeriodExpensesProvider>();
        auto handles = std::vector<std::shared_ptr<void>>{days.watch(), expenses.watch()};
        const auto sums = [&] {
            const BillTally &t = *days.value().value().tally;
            return std::tuple{t.daySum(monday), t.daySum(tuesday), t.daySum(wednesday), t.total(), t.billCount()};
        };
        const auto billsReach = [&](std::tuple<Money, Money, Money, Money, int> expected) {
            return QTest::qWaitFor([&] { return days.value().hasData() && sums() == expected; }, test::kWaitMs);
        };
        const auto expensesReach = [&](Money expected) {
            return QTest::qWaitFor([&] { return expenses.value().hasData() && expenses.value().value() == expected; }, test::kWaitMs);
        };
        QVERIFY(billsReach({Money(), 100_rs, 25_rs, 125_rs, 3}));
        QVERIFY(expensesReach(30_rs));

        f.putBills({billAt("a", localAt(2026, 1, 13, 9), 45.5)}); // its total edited
        QVERIFY2(billsReach({Money(), 105.5_rs, 25_rs, 130.5_rs, 3}), "a bill's total edited");
        async::runSync(f.db().doc(f.base() + "bills/b").remove());
        QVERIFY2(billsReach({Money(), 45.5_rs, 25_rs, 70.5_rs, 2}), "a bill removed");
        f.putBills({billAt("c", localAt(2026, 1, 12, 9), 25)}); // moved to another day
        QVERIFY2(billsReach({25_rs, 45.5_rs, Money(), 70.5_rs, 2}), "a bill moved to another day");
        QCOMPARE(days.value().value().tally->summary(Money()).upiSales, Money());

        f.putExpenses({expenseAt("e1", localAt(2026, 1, 14, 9), 12.25)});
        QVERIFY2(expensesReach(32.25_rs), "an expense edited");
        async::runSync(f.db().doc(f.base() + "expenses/e2").remove());
        QVERIFY2(expensesReach(12.25_rs), "an expense removed");
    }

    // The figures live only while somebody watches them: the last handle's end removes every
    // listener they opened and lets go of what they held; a sale meanwhile opens nothing; the
    // next visit reads them again, with the sales made since. A new day reads its own.
    void figuresGoWithTheirLastWatcher()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt("a", localAt(2026, 1, 14, 9), 10, PaymentMethod::cash, {line("tea", "Tea", 10, 1)})});
        auto &summary = salesSummaryProvider(f.scope());
        auto &top = topProductsProvider(f.scope());
        auto &days = dashboardBillsProvider(f.scope());
        const std::size_t listenersBefore = f.db().activeListenerCount();
        auto visit = [&] { return std::vector<std::shared_ptr<void>>{summary.watch(), top.watch(), days.watch()}; };
        auto handles = visit();
        QCOMPARE(f.waitFor(summary).billCount, 1);
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Tea", 1, 10_rs}}));
        QCOMPARE(f.waitFor(days).tally->billCount(), 1);
        QVERIFY(f.db().activeListenerCount() > listenersBefore);
        handles.clear();
        QCOMPARE(f.db().activeListenerCount(), listenersBefore);
        QVERIFY(summary.value().isLoading() && top.value().isLoading() && days.value().isLoading());

        f.putBills({billAt("b", localAt(2026, 1, 14, 15, 1), 20, PaymentMethod::upi, {line("tea", "Tea", 10, 2)})});
        invalidateReportProviders(f.scope()); // as a completed sale does
        QCOMPARE(f.db().activeListenerCount(), listenersBefore);
        QVERIFY(summary.value().isLoading() && !summary.isOpen());
        handles = visit();
        QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 2; }).totalSales, 30_rs);
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Tea", 3, 30_rs}}));

        // Another watcher keeps what it watches open.
        const std::shared_ptr<void> another = summary.watch();
        handles.clear();
        QVERIFY(summary.isOpen() && summary.value().hasData());
        QVERIFY(!top.isOpen() && top.value().isLoading());

        Clock::advance(std::chrono::hours(10)); // past midnight: "today" is another day
        handles = visit();
        QCOMPARE(f.waitFor(summary, [](const SalesSummary &s) { return s.billCount == 0; }).totalSales, Money());
    }

    // The best sellers of a period visited again are not read again while the bills before the
    // split add up as they did (a sale made since comes from the live part); a bill written late
    // among them reads them again, and so does another period.
    void returnVisitReadsTheEarlierBillsOnlyWhenChanged()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt("a", localAt(2026, 1, 14, 9), 10, PaymentMethod::cash, {line("tea", "Tea", 10, 1)})});
        auto &top = topProductsProvider(f.scope());
        auto handle = top.watch();
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Tea", 1, 10_rs}}));
        const quint64 reads = top.earlierReads();
        handle.reset();
        QVERIFY(top.value().isLoading());

        f.putBills({billAt("b", localAt(2026, 1, 14, 15, 1), 20, PaymentMethod::upi, {line("tea", "Tea", 10, 2)})});
        handle = top.watch();
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Tea", 3, 30_rs}}));
        QCOMPARE(top.earlierReads(), reads);
        handle.reset();

        f.putBills({billAt("late", localAt(2026, 1, 14, 8), 40, PaymentMethod::cash, {line("dal", "Dal", 40, 5)})});
        handle = top.watch();
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Dal", 5, 200_rs}, {"Tea", 3, 30_rs}}));
        QCOMPARE(top.earlierReads(), reads + 1);
        handle.reset();

        selectedPeriodProvider(f.scope()).set(ReportPeriod::week);
        handle = top.watch();
        QCOMPARE(f.waitFor(top), (std::vector<ProductSale>{{"Dal", 5, 200_rs}, {"Tea", 3, 30_rs}}));
        QCOMPARE(top.earlierReads(), reads + 2);
    }

    // The chart's window follows the clock: a sale after the dashboard opened, even on a later
    // day, is counted without reopening it.
    void sevenDayWindowFollowsTheClock()
    {
        ReportFixture f(kWednesday);
        f.putBills({billAt("before", localAt(2026, 1, 8, 9), 5), billAt("first", localAt(2026, 1, 7, 23, 59, 59), 7),
                    billAt("inside", localAt(2026, 1, 9, 9), 11)});
        auto &days = dashboardBillsProvider(f.scope());
        auto handle = days.watch();
        auto view = f.waitFor(days);
        QCOMPARE(view.tally->daySum(QDate(2026, 1, 8)), 5_rs);
        QCOMPARE(view.tally->daySum(QDate(2026, 1, 7)), Money()); // before the seventh day back
        Clock::advance(std::chrono::hours(10)); // past midnight
        f.putBills({billAt("after", Clock::now(), 30)});
        view = f.waitFor(days, [](const TallyView<BillTally> &v) { return v.tally->daySum(QDate(2026, 1, 15)).isPositive(); });
        QCOMPARE(view.tally->daySum(QDate(2026, 1, 15)), 30_rs);
    }
};

QTEST_MAIN(TestReportProviders)
#include "tst_report_providers.moc"
