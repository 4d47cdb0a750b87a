// The bills history on a shop with 100,000 bills (5 lines each) and 20,000 expenses over a year:
//   reading every record into the history's lists, from watching to the first page;
//   a search keystroke, from the new filter to the first page painted at 1440 × 900;
//   a change of the payment method, the record type or the date range, the same way;
//   moving to another page.
// Run: ./dev.sh bench (or build-release/bench/bench_bills after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/billing_provider.h"
#include "features/billing/screens/bills_history_screen.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <stdexcept>

using namespace tolvex;
using async::runSync;

namespace {

// Seeds one shop with a year of bills and expenses in a temporary database, shows the history
// screen on it, and times how the screen loads and answers new filters. The fixture's constructor
// does the slow part: it fixes the clock, writes the records, creates the screen and notes two
// load times. The first benchmark only reports those; the others send filters through write(),
// which sets them on the shared scope and paints at once. They need the whole lists, so the
// constructor waits for them.
constexpr int kHistoryBills = 100'000;
constexpr int kHistoryExpenses = 20'000;
const QString kHistoryUid = QStringLiteral("bench-bills");
const QString kHistoryBase = QStringLiteral("users/") + kHistoryUid;
const Timestamp kHistoryNow = Timestamp::fromLocalDate(QDate(2026, 12, 31), QTime(20, 0));
const Timestamp kHistoryStart = Timestamp::fromLocalDate(QDate(2026, 1, 1));

// Builds bill n from arithmetic on n, so that each run seeds the same shop. Prices run from 10 to
// 409 rupees, and the total is summed from the same lines so that it agrees with them. Bill 0 has
// prices 10, 47, 84, 121 and 158 with quantities 1, 2, 3, 1 and 2: 10 + 94 + 252 + 121 + 316 = 793
// rupees.
BillModel benchBillAt(int n, Timestamp at)
{
    static const char *names[] = {"Ramesh Kumar", "Sita Devi", "Anil Sharma", "Priya Nair", "Mohammed Iqbal"};
    std::vector<CartItem> items;
    Money total;
    for (int i = 0; i < 5; ++i) {
        const Money price = Money::fromWholeRupees(10 + (n + i * 37) % 400);
        items.push_back(CartItem({.productId = QStringLiteral("product_%1").arg((n * 7 + i) % 5000), .name = QStringLiteral("Item %1").arg((n + i) % 5000),
                                  .price = price, .quantity = 1 + i % 3}));
        total += price * (1 + i % 3);
    }
    // Every fourth bill has no customer. As 5000 is a multiple of 5, a customer number keeps one
    // name on all its bills: bills 7 and 5007 both belong to customer_7, Anil Sharma 7.
    const bool walkIn = n % 4 == 0;
    return BillModel({.id = QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')), .billNumber = 1001 + n, .items = std::move(items),
                      .total = total, .paymentMethod = PaymentMethod::Kind(n % 3),
                      .customerId = walkIn ? std::nullopt : std::optional<QString>(QStringLiteral("customer_%1").arg(n % 5000)),
                      .customerName = walkIn ? std::nullopt : std::optional<QString>(QStringLiteral("%1 %2").arg(names[n % 5]).arg(n % 5000)),
                      .createdAt = at, .date = at.localDateKey()});
}

// Runs the event loop until `done` holds; a read that never comes ends the row with `what`
// instead of a figure.
void waitForHistory(const std::function<bool()> &done, const char *what)
{
    QDeadlineTimer limit(std::chrono::minutes(3));
    while (!done()) {
        if (limit.hasExpired())
            throw std::runtime_error(what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// Members are destroyed in reverse order, and that order matters: the window goes first and takes
// the screen, its Qt child, with it; then the scope; the folder with the database file goes last.
struct HistoryShop {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;
    std::unique_ptr<QWidget> window;
    BillsHistoryScreen *screen = nullptr;
    double firstLoadMs = 0; // the first page painted (the newest records first)
    double wholeLoadMs = 0; // every record in

    HistoryShop()
    {
        Clock::setFixed(kHistoryNow);
        qputenv("TOLVEX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.filePath(QStringLiteral("documents.sqlite"))));
        db->setAuthContext(docdb::AuthContext{kHistoryUid, {}, false});
        runSync(OfflineStorageService::initialize());
        const std::int64_t span = kHistoryNow.micros() - kHistoryStart.micros();
        // Each round commits 500 records; the count must stay a multiple of 500, or the inner loop
        // would write past it.
        for (int start = 0; start < kHistoryBills; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                // The span of 31,521,600 seconds puts a bill every 315.216 seconds, so bill 99,999
                // falls about five minutes before the fixed now and none lies in the future.
                const BillModel bill = benchBillAt(n, kHistoryStart.addMicros(span / kHistoryBills * n));
                batch.set(db->doc(kHistoryBase + QStringLiteral("/bills/") + bill.id()), bill.toFirestore());
            }
            runSync(batch.commit());
        }
        for (int start = 0; start < kHistoryExpenses; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                // Expenses are 1,576.08 seconds apart, five times the gap between bills, so
                // expense n would land exactly on bill 5n. The extra microsecond keeps their times
                // apart.
                const Timestamp at = kHistoryStart.addMicros(span / kHistoryExpenses * n + 1);
                const ExpenseModel expense({.id = QStringLiteral("expense_%1").arg(n, 6, 10, QLatin1Char('0')), .amount = Money::fromWholeRupees(50 + n % 500),
                                            .category = ExpenseCategory::Kind(n % 7),
                                            .description = QStringLiteral("Paid for lot %1").arg(n), .createdAt = at,
                                            .date = at.localDateKey()});
                batch.set(db->doc(kHistoryBase + QStringLiteral("/expenses/") + expense.id()), expense.toFirestore());
            }
            runSync(batch.commit());
        }
        runSync(db->waitForPendingWrites());

        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        QElapsedTimer timer;
        timer.start();
        // Created before show(), so that showing the window shows this child too. The timer
        // already runs, so building the screen counts towards the first load.
        screen = new BillsHistoryScreen(scope, window.get());
        screen->setGeometry(0, 0, 1440, 900);
        window->show();
        waitForHistory([this] { return screen->pageModel()->rowCount() > 0; }, "The history's first page never showed");
        screen->repaint();
        firstLoadMs = double(timer.nsecsElapsed()) / 1e6;
        // The rows below work on the whole lists.
        const auto whole = [this] {
            const auto &bills = filteredBillsProvider(scope).value();
            const auto &expenses = filteredExpensesProvider(scope).value();
            return bills.hasData() && !bills.value().isPart() && expenses.hasData() && !expenses.value().isPart();
        };
        waitForHistory(whole, "The history's lists never came whole");
        wholeLoadMs = double(timer.nsecsElapsed()) / 1e6;
    }

    // The filter as a control writes it, then the page painted.
    void write(const BillsFilter &filter)
    {
        // No event loop turn runs between the two calls, so work left for a later turn is not in
        // the figure.
        billsFilterProvider(scope).set(filter);
        screen->repaint();
    }
};

HistoryShop &historyShop() { return bench::sharedFixture<HistoryShop>(); }

// Loads nothing itself: the load happens once, in the fixture's constructor, and one iteration
// hands over the time noted there. Manual time is given in seconds, so 250 ms becomes 0.25.
void BM_FirstLoad(benchmark::State &state)
{
    HistoryShop &shop = historyShop();
    for (auto _ : state)
        state.SetIterationTime(shop.firstLoadMs / 1000.0);
    state.counters["whole_ms"] = shop.wholeLoadMs;
    state.counters["bills"] = kHistoryBills;
    state.counters["expenses"] = kHistoryExpenses;
}
TOLVEX_BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SearchKeystroke(benchmark::State &state)
{
    HistoryShop &shop = historyShop();
    const QStringList typed{QStringLiteral("r"), QStringLiteral("ra"), QStringLiteral("ram"), QStringLiteral("rame"),
                            QStringLiteral("ramesh 4"), QStringLiteral("#inv-5"), QStringLiteral("#inv-52"), QStringLiteral("rent"),
                            QString()};
    int i = 0;
    for (auto _ : state) {
        // The nine texts go round, so the tenth iteration types the first again; neighbours
        // differ, so each write changes the filter. Each new text goes back to page 1.
        shop.write(BillsFilter().copyWith(1, {.searchQuery = typed[i++ % typed.size()]}));
        benchmark::DoNotOptimize(shop.screen->window().total);
    }
}
TOLVEX_BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5)->ComputeStatistics("median", bench::median);

void BM_FilterChange(benchmark::State &state)
{
    HistoryShop &shop = historyShop();
    const DateRange june(Timestamp::fromLocalDate(QDate(2026, 6, 1)), Timestamp::fromLocalDate(QDate(2026, 6, 30)));
    // Each filter starts from a plain BillsFilter, so nothing carries over from the one before.
    // Twenty iterations make four full rounds and end on the plain filter.
    const std::vector<BillsFilter> filters{
        BillsFilter().copyWith(1, {.paymentMethod = PaymentMethod(PaymentMethod::upi)}),
        BillsFilter().copyWith(1, {.recordType = RecordType::expenses}),
        BillsFilter().copyWith(1, {.dateRange = june}),
        BillsFilter().copyWith(1, {.dateRange = june, .paymentMethod = PaymentMethod(PaymentMethod::cash), .recordType = RecordType::bills}),
        BillsFilter(),
    };
    int i = 0;
    for (auto _ : state) {
        shop.write(filters[std::size_t(i++) % filters.size()]);
        benchmark::DoNotOptimize(shop.screen->window().total);
    }
}
TOLVEX_BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5)->ComputeStatistics("median", bench::median);

void BM_PageMove(benchmark::State &state)
{
    HistoryShop &shop = historyShop();
    shop.write(BillsFilter());
    int page = 1;
    for (auto _ : state) {
        // Moves on before writing, so the first page timed is 2 and 20 iterations end on 21; a
        // longer run goes from 40 back to 1.
        page = page >= 40 ? 1 : page + 1;
        shop.write(BillsFilter().copyWith(page));
        benchmark::DoNotOptimize(shop.screen->window().first);
    }
}
TOLVEX_BENCHMARK(BM_PageMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5)->ComputeStatistics("median", bench::median);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Widgets); }
