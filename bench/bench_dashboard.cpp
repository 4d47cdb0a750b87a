// The dashboard's figures on a shop with 100,000 bills over a year (5 lines each) and 20,000
// expenses: the month view's and the year view's figures (summary and best sellers, from
// watching to both delivered, with the summary's own time as a counter), and a new sale
// reflected in the open month view's summary after its commit.
// Run: ./dev.sh bench (or build-release/bench/bench_dashboard after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "features/dashboard/providers/report_providers.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <algorithm>

using namespace tolvex;
using async::runSync;

namespace {

// Fills a shop with a year of bills and expenses and times how long the report figures take to
// reach a watcher. The fixture seeds the database under a fixed clock; choose() then sets the
// period on the shared scope, and a row watches the summary and the best sellers and runs the
// event loop until both are in. The period is set before watching, so that the first figures are
// already the right ones. The sale row adds bills to the same shop, so the other rows check their
// counts only as lower bounds.
constexpr int kBills = 100'000;
constexpr int kExpenses = 20'000;
const QString kUid = QStringLiteral("bench-shop");
const QString kBase = QStringLiteral("users/") + kUid;
// The last evening of a year, so that the month view holds a whole month.
const Timestamp kNow = Timestamp::fromLocalDate(QDate(2026, 12, 31), QTime(20, 0));
const Timestamp kYearStart = Timestamp::fromLocalDate(QDate(2026, 1, 1));

// Plain processEvents() does not wait for events; the repeated passes let one pass handle what an
// earlier one posted.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Builds bill n from n alone. The price depends only on the product, so a product costs the same
// on all bills, and the five products of a bill differ. Bill 1 takes products 7, 20, 33, 46 and 59
// at 17, 30, 43, 56 and 69 rupees, in quantities 2, 3, 4, 1 and 2: 490 rupees.
BillModel benchBill(int n, Timestamp at)
{
    std::vector<CartItem> items;
    Money total;
    for (int k = 0; k < 5; ++k) {
        const int product = (n * 7 + k * 13) % 400;
        const Money price = Money::fromWholeRupees(10 + product % 90);
        const int quantity = 1 + (n + k) % 4;
        items.emplace_back(CartItem::Fields{.productId = QStringLiteral("product_%1").arg(product),
                                            .name = QStringLiteral("Product %1").arg(product), .price = price,
                                            .quantity = quantity});
        total += price * quantity;
    }
    return BillModel(BillModel::Fields{.id = QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')),
                                       .billNumber = 1000 + n, .items = std::move(items), .total = total,
                                       .paymentMethod = PaymentMethod::Kind(n % 3), .createdAt = at,
                                       .date = at.localDateKey()});
}

struct Fixture {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;
    // Seeding uses numbers 0 to 99,999, so the first sale becomes bill_100000 and overwrites
    // nothing.
    int nextBill = kBills;

    Fixture()
    {
        Clock::setFixed(kNow);
        qputenv("TOLVEX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.filePath(QStringLiteral("documents.sqlite"))));
        db->setAuthContext(docdb::AuthContext{kUid, {}, false});
        runSync(OfflineStorageService::initialize());
        // As a shop running this version has them, declared before its bills were written.
        declareReportIndexes(*db);
        const std::int64_t span = kNow.micros() - kYearStart.micros();
        for (int start = 0; start < kBills; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                const BillModel bill = benchBill(n, kYearStart.addMicros(span / kBills * n));
                batch.set(db->doc(kBase + QStringLiteral("/bills/") + bill.id()), bill.toFirestore());
            }
            runSync(batch.commit());
            settle();
        }
        for (int start = 0; start < kExpenses; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                const Timestamp at = kYearStart.addMicros(span / kExpenses * n);
                const ExpenseModel expense(ExpenseModel::Fields{.id = QStringLiteral("expense_%1").arg(n, 6, 10, QLatin1Char('0')),
                                                                .amount = Money::fromWholeRupees(50 + n % 500), .createdAt = at,
                                                                .date = at.localDateKey()});
                batch.set(db->doc(kBase + QStringLiteral("/expenses/") + expense.id()), expense.toFirestore());
            }
            runSync(batch.commit());
            settle();
        }
        runSync(db->waitForPendingWrites());
    }
};

Fixture &fixture() { return bench::sharedFixture<Fixture>(); }

// Sets all three inputs whatever the period, so that no row inherits an offset or a range from the
// one before.
void choose(state::AppScope &scope, ReportPeriod period)
{
    selectedPeriodProvider(scope).set(period);
    periodOffsetProvider(scope).set(0);
    customDateRangeProvider(scope).set(DateRange::days(QDate(2026, 1, 1), QDate(2026, 12, 31)));
}

// From watching the summary and the best sellers to both holding the period's figures.
void figures(benchmark::State &state, ReportPeriod period, int expectedAtLeast)
{
    Fixture &f = fixture();
    choose(f.scope, period);
    auto &summary = salesSummaryProvider(f.scope);
    auto &top = topProductsProvider(f.scope);
    std::vector<double> summaryMs;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        auto a = summary.watch();
        auto b = top.watch();
        bool summaryIn = false;
        while (!summary.value().hasData() || !top.value().hasData()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!summaryIn && summary.value().hasData()) {
                summaryIn = true;
                summaryMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        // Reached without a time only when both values were there at once and the loop above never
        // ran; otherwise the summary's time was noted after the turn that brought it.
        if (!summaryIn)
            summaryMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (summary.value().value().billCount < expectedAtLeast)
            state.SkipWithError("expected every bill of the period");
        state.counters["bills"] = summary.value().value().billCount;
    }
    std::sort(summaryMs.begin(), summaryMs.end());
    // Takes the upper middle of the sorted times: index 5 of 10, or index 1 of 3.
    state.counters["summary_ms_median"] = summaryMs.empty() ? 0 : summaryMs[summaryMs.size() / 2];
}

// December starts 334 days into the span, at one bill per 315.216 seconds, which leaves about
// 8,450 bills in the month, above the 8,000 asked for.
void BM_MonthFigures(benchmark::State &state) { figures(state, ReportPeriod::month, 8000); }
void BM_YearFigures(benchmark::State &state) { figures(state, ReportPeriod::custom, kBills); }

// A sale committed while the month view is open, until the summary counts it.
void BM_SaleReflected(benchmark::State &state)
{
    Fixture &f = fixture();
    choose(f.scope, ReportPeriod::month);
    auto &summary = salesSummaryProvider(f.scope);
    auto &top = topProductsProvider(f.scope);
    // Both handles live outside the timed loop, so the view stays open across all the sales.
    auto a = summary.watch();
    auto b = top.watch();
    while (!summary.value().hasData() || !top.value().hasData())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::vector<double> afterCommitMs;
    QElapsedTimer timer;
    for (auto _ : state) {
        const int before = summary.value().value().billCount;
        // A new id dated now, inside the open month, raises the count by exactly one. The wait
        // below depends on that and has no time limit.
        const BillModel bill = benchBill(f.nextBill++, kNow);
        runSync(f.db->doc(kBase + QStringLiteral("/bills/") + bill.id()).set(bill.toFirestore()));
        // Starts after the commit has returned, so this counter leaves out the write, while the
        // row's own time includes it.
        timer.start();
        while (!summary.value().hasData() || summary.value().value().billCount != before + 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        afterCommitMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(afterCommitMs.begin(), afterCommitMs.end());
    state.counters["after_commit_ms_median"] = afterCommitMs.empty() ? 0 : afterCommitMs[afterCommitMs.size() / 2];
}

} // namespace

TOLVEX_BENCHMARK(BM_MonthFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
TOLVEX_BENCHMARK(BM_YearFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Registered last, as its 20 sales stay in the shared shop.
TOLVEX_BENCHMARK(BM_SaleReflected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Core); }
