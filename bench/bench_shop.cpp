// A busy shop as its cashier meets it: 100,000 products, 100,000 bills over the last year,
// 20,000 expenses and 10,000 customers, in a data folder made once per run. The program starts on
// that folder as main() starts it (the remembered shop signed in, its own index declarations) and
// its screens are entered and left through the router, with the real providers behind them:
//   start to the point of sale ready, the first query, resident memory and the bills history
//   (its first page shown, then its whole lists), each in a fresh process of this program
//   (--open-shop); a history that never shows ends the row with an error;
//   the first sale right after entering /billing from another screen, and the longest stall;
//   a sale while the dashboard's year view is open (its figures live);
//   the month with its best sellers, entered from another screen;
//   the 100,000-row CSV import started from /products, and left for another screen, each into
//   the shop's own 100,000 products (what an import added is deleted again before the next);
//   the resident memory back at the point of sale after a working day's screens (history, month,
//   year, khata, an import), over ten such rounds;
//   the start and its resident memory with catalogues of 10,000 to 300,000 products (shops of
//   products alone, made beside the busy one).
// On two cores, as a small shop's computer: taskset -c 0,1 build-release/bench/bench_shop.
// Each figure has plain SQLite doing the same work on the same data beside it (WAL,
// synchronous=FULL, the same encoded documents).
// Run: ./dev.sh bench (or build-release/bench/bench_shop after a release build).

#include "busy_shop.h"

#include "bench_support.h"

#include "app.h"
#include "app_startup.h"
#include "app_window.h"
#include "backend/docdb/embedded_database.h"
#include "core/services/csv_service.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/billing_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/services/sale_completion.h"
#include "features/dashboard/providers/report_providers.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/value_codec.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "platform/os/memory.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/route_persistence.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <variant>
#include <memory>

#include <malloc.h>
#include <time.h>

using namespace tolvex;
using async::runSync;

using namespace tolvex::bench::busy_shop;

namespace {

void BM_StartToPointOfSale(benchmark::State &state)
{
    ShopFolder &folder = shopFolder();
    PlainShop plain(folder.plainPath);
    std::map<std::string, std::vector<double>> series;
    for (auto _ : state) {
        const auto figures = startInFreshProcess(folder.dataDir);
        for (const auto &[name, value] : figures)
            series[name].push_back(value);
        state.SetIterationTime(figures.at("ready_ms") / 1000.0);

        // Plain: open the file, answer one query, read the whole catalogue by name.
        QElapsedTimer timer;
        timer.start();
        PlainShop reopened(folder.plainPath);
        reopened.readAll("SELECT data FROM bills ORDER BY created_at DESC LIMIT 1");
        series["plain_first_query_ms"].push_back(msSince(timer));
        reopened.readAll("SELECT data FROM products ORDER BY name");
        series["plain_catalogue_ms"].push_back(msSince(timer));
        // Plain: what the history's first page and its count need (the newest 100 of each,
        // decoded, and how many there are).
        timer.start();
        for (const char *table : {"bills", "expenses"}) {
            reopened.readAll((QByteArray("SELECT data FROM ") + table + " ORDER BY created_at DESC LIMIT 100").constData());
            benchmark::DoNotOptimize(reopened.count(table));
        }
        series["plain_history_first_ms"].push_back(msSince(timer));
        // Plain: every bill and expense, newest first, in pages of 500, decoded.
        timer.start();
        for (const char *table : {"bills", "expenses"}) {
            qint64 before = std::numeric_limits<qint64>::max();
            const QByteArray page = QByteArray("SELECT data, created_at FROM ") + table + " WHERE created_at < ?1 ORDER BY created_at DESC LIMIT 500";
            while (true) {
                qint64 oldest = before;
                const int rows = reopened.readAll(
                    page.constData(), [before](sqlite3_stmt *s) { sqlite3_bind_int64(s, 1, before); },
                    [&oldest](const docdb::Map &doc) { oldest = std::min<qint64>(oldest, doc.value(QStringLiteral("createdAt")).toTimestamp().micros()); });
                if (rows < 500)
                    break;
                before = oldest;
            }
        }
        series["plain_history_whole_ms"].push_back(msSince(timer));
    }
    report(state, series);
    // Like with like: the first page shown against plain's first page (the newest 100 of each
    // and the count), the whole lists against plain's read of every record.
    const auto ratio = [&series](const char *program, const char *plain) {
        const double base = bench::median(series[plain]);
        return base > 0 ? bench::median(series[program]) / base : 0;
    };
    state.counters["history_first_page_ratio"] = ratio("history_ms", "plain_history_first_ms");
    state.counters["history_whole_ratio"] = ratio("history_whole_ms", "plain_history_whole_ms");
}

// ---------------------------------------------------------------------------- one program

void BM_FirstSaleAfterEnteringBilling(benchmark::State &state)
{
    RunningShop &shop = runningShop();
    PlainShop plain(shopFolder().plainPath);
    selectedPeriodProvider(*shop.scope).set(ReportPeriod::today);
    std::map<std::string, std::vector<double>> series;
    StallProbe stall;
    int n = 0;
    for (auto _ : state) {
        shop.enter(QStringLiteral("/dashboard"), [&] { return shop.dashboardReady(); });
        shop.settle();
        QElapsedTimer timer;
        timer.start();
        stall.start();
        shop.enter(QStringLiteral("/billing"), [&] { return shop.atPointOfSale(); });
        series["screen_built_ms"].push_back(shop.lastGoMs);
        series["sale_ms"].push_back(shop.sale(n++));
        const double total = msSince(timer);
        series["stall_ms"].push_back(stall.stopMs());
        stall.addTo(series);
        series["entry_and_sale_ms"].push_back(total);
        state.SetIterationTime(total / 1000.0);
        series["plain_sale_ms"].push_back(plainSale(plain, n));
    }
    report(state, series);
}

void BM_SaleWithYearViewOpen(benchmark::State &state)
{
    RunningShop &shop = runningShop();
    PlainShop plain(shopFolder().plainPath);
    const QDate today = Clock::now().localDate();
    customDateRangeProvider(*shop.scope).set(DateRange::days(today.addDays(-365), today));
    selectedPeriodProvider(*shop.scope).set(ReportPeriod::custom);
    shop.enter(QStringLiteral("/dashboard"), [&] { return shop.dashboardReady(); });
    shop.settle();
    // The year's figures stay live at the point of sale, as the dashboard keeps them while it
    // shows (a screen that is left lets go of them).
    const std::shared_ptr<void> yearFigures = salesSummaryProvider(*shop.scope).watch();
    const std::shared_ptr<void> yearBestSellers = topProductsProvider(*shop.scope).watch();
    shop.enter(QStringLiteral("/billing"), [&] { return shop.atPointOfSale(); });
    std::map<std::string, std::vector<double>> series;
    StallProbe stall;
    int n = 1000;
    for (auto _ : state) {
        const int before = salesSummaryProvider(*shop.scope).value().value().billCount;
        stall.start();
        const double saleMs = shop.sale(n++);
        // Until the year's figures count it, as the open view shows them.
        waitUntil([&] {
            const auto &summary = salesSummaryProvider(*shop.scope).value();
            return summary.hasData() && summary.value().billCount == before + 1;
        });
        series["stall_ms"].push_back(stall.stopMs());
        stall.addTo(series);
        series["sale_ms"].push_back(saleMs);
        state.SetIterationTime(saleMs / 1000.0);
        series["plain_sale_ms"].push_back(plainSale(plain, n));
    }
    selectedPeriodProvider(*shop.scope).set(ReportPeriod::today);
    report(state, series);
}

void BM_MonthWithBestSellersFromAnotherScreen(benchmark::State &state)
{
    RunningShop &shop = runningShop();
    PlainShop plain(shopFolder().plainPath);
    selectedPeriodProvider(*shop.scope).set(ReportPeriod::month);
    std::map<std::string, std::vector<double>> series;
    StallProbe stall;
    int offset = 0;
    for (auto _ : state) {
        // Each time a month not read yet, then the same month again.
        shop.enter(QStringLiteral("/billing"));
        periodOffsetProvider(*shop.scope).set(-(offset++ % 11));
        QElapsedTimer timer;
        timer.start();
        stall.start();
        shop.enter(QStringLiteral("/dashboard"), [&] { return shop.dashboardReady(); });
        shop.window->grab();
        const double first = msSince(timer);
        series["stall_ms"].push_back(stall.stopMs());
        stall.addTo(series);
        state.SetIterationTime(first / 1000.0);
        series["first_visit_ms"].push_back(first);
        shop.enter(QStringLiteral("/billing"));
        timer.start();
        shop.enter(QStringLiteral("/dashboard"), [&] { return shop.dashboardReady(); });
        shop.window->grab();
        series["return_visit_ms"].push_back(msSince(timer));

        // Plain: the month's bills by their time, decoded, and their lines added up by product.
        const DateRange range = effectiveDateRange(*shop.scope);
        timer.start();
        std::map<QString, std::pair<std::int64_t, double>> sold;
        plain.readAll(
            "SELECT data FROM bills WHERE created_at BETWEEN ?1 AND ?2",
            [&](sqlite3_stmt *s) {
                sqlite3_bind_int64(s, 1, range.start().micros());
                sqlite3_bind_int64(s, 2, range.end().micros());
            },
            [&](const docdb::Map &bill) {
                for (const docdb::Value &line : bill.value(QStringLiteral("items")).toArray()) {
                    const docdb::Map item = line.toMap();
                    const std::int64_t quantity = item.value(QStringLiteral("quantity")).toInt();
                    auto &entry = sold[item.value(QStringLiteral("name")).toString()];
                    entry.first += quantity;
                    entry.second += item.value(QStringLiteral("price")).toDouble() * double(quantity);
                }
            });
        series["plain_ms"].push_back(msSince(timer));
    }
    periodOffsetProvider(*shop.scope).set(0);
    selectedPeriodProvider(*shop.scope).set(ReportPeriod::today);
    report(state, series);
}

// Deletes the products an import added (not timed), so that every import goes into the busy
// shop as it was made and not into a catalogue that grows by 100,000 with each one.
void removeImported(RunningShop &shop, const QSet<QString> &kept)
{
    docdb::DocumentDatabase &db = shop.db();
    std::vector<QString> added;
    for (const ProductModel &product : productsProvider(*shop.scope).value().value()) {
        if (!kept.contains(product.id()))
            added.push_back(product.id());
    }
    const QString products = shopFolder().base + QStringLiteral("/products/");
    for (std::size_t start = 0; start < added.size(); start += kShopBatch) {
        docdb::WriteBatch batch = db.batch();
        for (std::size_t n = start; n < std::min(added.size(), start + kShopBatch); ++n)
            batch.remove(db.doc(products + added[n]));
        runSync(batch.commit());
    }
    runSync(db.waitForPendingWrites());
    waitUntil([&] { return productsProvider(*shop.scope).value().value().size() == std::size_t(kept.size()); });
}

// A CSV file of 100,000 new products, made once per run.
struct ImportFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("import.csv"));
    ImportFile()
    {
        std::vector<ProductModel> rows;
        rows.reserve(kShopProducts);
        for (int n = 0; n < kShopProducts; ++n)
            rows.push_back(shopProduct(kShopProducts * 10 + n));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(ProductCsvService::productsToCsv(rows).toUtf8());
    }
};

struct ImportFigures {
    double totalMs = 0;
    double stallMs = 0;
    std::map<std::string, std::vector<double>> stallSplit; // of the longest gap (StallProbe::addTo)
    std::vector<double> stepsMs; // between the progress's steps
};

// The CSV import of 100,000 new products into the busy shop, started with the products screen's
// Import button; `leave` goes to the point of sale once the progress shows. What it added is
// deleted again afterwards, outside the figures.
ImportFigures importOnce(RunningShop &shop, bool leave)
{
    const QString csv = bench::sharedFixture<ImportFile>().path;
    ProductCsvService::setOpenPicker([csv] { return std::optional<QString>(csv); });
    StallProbe stall;
    ImportFigures figures;
    shop.enter(QStringLiteral("/products"), [&] { return productsProvider(*shop.scope).value().hasData(); });
    QSet<QString> kept;
    for (const ProductModel &product : productsProvider(*shop.scope).value().value())
        kept.insert(product.id());
    const std::size_t before = kept.size();
    auto *import = shop.window->findChild<QPushButton *>(QStringLiteral("productsImport"));
    if (!import)
        fail(QStringLiteral("No import button"));
    QElapsedTimer timer, step;
    timer.start();
    stall.start();
    import->click();
    QPointer<ImportProgressDialog> progress;
    waitUntil([&] { return (progress = shop.window->findChild<ImportProgressDialog *>()) != nullptr; });
    if (leave)
        shop.enter(QStringLiteral("/billing"));
    // Every product in the catalogue the screens share.
    int lastDone = 0;
    step.start();
    waitUntil([&] {
        if (progress && progress->done() != lastDone) {
            lastDone = progress->done();
            figures.stepsMs.push_back(msSince(step));
            step.start();
        }
        return productsProvider(*shop.scope).value().hasData()
               && productsProvider(*shop.scope).value().value().size() == before + kShopProducts;
    });
    figures.totalMs = msSince(timer);
    figures.stallMs = stall.stopMs();
    stall.addTo(figures.stallSplit);
    // The result dialog, closed as the cashier closes it.
    for (auto *button : shop.window->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("OK") && button->isVisible())
            button->click();
    }
    removeImported(shop, kept);
    return figures;
}

void importCsv(benchmark::State &state, bool leave)
{
    RunningShop &shop = runningShop();
    std::map<std::string, std::vector<double>> series;
    int done = 0;
    for (auto _ : state) {
        const ImportFigures figures = importOnce(shop, leave);
        series["stall_ms"].push_back(figures.stallMs);
        series["import_ms"].push_back(figures.totalMs);
        // Each import's own figures, so that a slower second one shows beside the first and is
        // not averaged away.
        const std::string which = std::to_string(++done);
        state.counters["import" + which + "_ms"] = figures.totalMs;
        state.counters["import" + which + "_stall_ms"] = figures.stallMs;
        for (const auto &[name, values] : figures.stallSplit) {
            series[name].push_back(values.front());
            state.counters["import" + which + "_" + name] = values.front();
        }
        state.SetIterationTime(figures.totalMs / 1000.0);
        const std::vector<double> &steps = figures.stepsMs;
        if (!leave && steps.size() > 40) {
            const std::vector<double> first(steps.begin(), steps.begin() + 20), last(steps.end() - 20, steps.end());
            series["step_first20_ms"].push_back(bench::median(first));
            series["step_last20_ms"].push_back(bench::median(last));
        }
    }
    // Plain: the same rows as INSERTs in commits of 490, durable.
    {
        QTemporaryDir plainDir;
        PlainShop plain(plainDir.filePath(QStringLiteral("import.sqlite")));
        QElapsedTimer timer;
        timer.start();
        for (int start = 0; start < kShopProducts; start += kShopBatch) {
            plain.exec("BEGIN");
            for (int n = start; n < std::min(kShopProducts, start + kShopBatch); ++n) {
                const ProductModel product = shopProduct(kShopProducts * 10 + n);
                plain.put("products", product.id(), product.name(), product.toFirestore());
            }
            plain.exec("COMMIT");
        }
        series["plain_ms"].push_back(msSince(timer));
    }
    report(state, series);
    state.counters["import_ms_max"] = *std::max_element(series["import_ms"].begin(), series["import_ms"].end());
    state.counters["stall_ms_max"] = *std::max_element(series["stall_ms"].begin(), series["stall_ms"].end());
}

void BM_ImportFromProducts(benchmark::State &state) { importCsv(state, false); }
void BM_ImportLeftForAnotherScreen(benchmark::State &state) { importCsv(state, true); }

// Resident memory back at the point of sale after a working day's screens, each round: the
// bills history's first page, the dashboard's month and then its year, the khata, an import of
// 100,000 products (deleted again), then the point of sale at rest (once the program has given
// back what the screens held). Ten rounds: the first round's figure and the growth after it.
void BM_WorkingDayMemory(benchmark::State &state)
{
    RunningShop &shop = runningShop();
    const QDate today = Clock::now().localDate();
    std::map<std::string, std::vector<double>> series;
    // Back at the point of sale: its resident memory on arrival, and at rest once the program
    // has given back what the screens held (what giving back saves is the difference).
    const auto atRest = [&] {
        const std::uint64_t givenBack = os::freedMemoryGivenBack();
        shop.enter(QStringLiteral("/billing"), [&] { return shop.atPointOfSale(); });
        series["arrival_rss_mb"].push_back(bench::residentMegabytes());
        waitUntil([&] { return os::freedMemoryGivenBack() > givenBack; }, 30'000);
        series["rest_heap_in_use_mb"].push_back(heapInUseMegabytes());
        return bench::residentMegabytes();
    };
    state.counters["start_rss_mb"] = atRest();
    std::vector<double> rounds;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QPointer<BillsHistoryScreen> history;
        shop.enter(QStringLiteral("/bills"), [&] {
            if (!history)
                history = shop.window->findChild<BillsHistoryScreen *>();
            return history && history->pageModel()->rowCount() > 0;
        });
        shop.enter(QStringLiteral("/billing"));
        selectedPeriodProvider(*shop.scope).set(ReportPeriod::month);
        shop.enter(QStringLiteral("/dashboard"), [&] { return shop.dashboardReady(); });
        customDateRangeProvider(*shop.scope).set(DateRange::days(today.addDays(-365), today));
        selectedPeriodProvider(*shop.scope).set(ReportPeriod::custom);
        waitUntil([&] { return shop.dashboardReady(); });
        shop.window->grab();
        shop.enter(QStringLiteral("/khata"), [&] { return customersProvider(*shop.scope).value().hasData(); });
        shop.window->grab();
        importOnce(shop, false);
        selectedPeriodProvider(*shop.scope).set(ReportPeriod::today);
        const double rss = atRest();
        rounds.push_back(rss);
        series["round_ms"].push_back(msSince(timer));
        series["rest_rss_mb"].push_back(rss);
        state.SetIterationTime(msSince(timer) / 1000.0);
    }
    state.counters["first_round_rss_mb"] = rounds.front();
    state.counters["last_round_rss_mb"] = rounds.back();
    state.counters["peak_round_rss_mb"] = *std::max_element(rounds.begin(), rounds.end());
    state.counters["growth_after_first_mb"] = rounds.back() - rounds.front();
    report(state, series);
}

// Start to the point of sale and its resident memory as the catalogue grows: shops of products
// alone (with a few bills, expenses and customers), each started in a fresh process. The memory
// per 1,000 products is the slope between sizes.
template<int Products>
struct CatalogueShop : ShopFolder {
    CatalogueShop() : ShopFolder(ShopSize{.products = Products, .bills = 200, .expenses = 20, .customers = 20}) {}
};

template<int Products>
void BM_StartWithCatalogueOf(benchmark::State &state)
{
    ShopFolder &folder = bench::sharedFixture<CatalogueShop<Products>>();
    std::map<std::string, std::vector<double>> series;
    for (auto _ : state) {
        const auto figures = startInFreshProcess(folder.dataDir);
        series["ready_ms"].push_back(figures.at("ready_ms"));
        series["whole_catalogue_ms"].push_back(figures.at("whole_catalogue_ms"));
        series["rss_mb"].push_back(figures.at("rss_mb"));
        series["heap_mb"].push_back(figures.at("heap_mb"));
        state.SetIterationTime(figures.at("ready_ms") / 1000.0);
        // Plain: open the file and read the whole catalogue by name.
        QElapsedTimer timer;
        timer.start();
        PlainShop reopened(folder.plainPath);
        reopened.readAll("SELECT data FROM products ORDER BY name");
        series["plain_catalogue_ms"].push_back(msSince(timer));
    }
    report(state, series);
}

} // namespace

// The fresh processes come first: a running program holds the folder's database.
TOLVEX_BENCHMARK(BM_StartToPointOfSale)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
TOLVEX_BENCHMARK(BM_StartWithCatalogueOf<10'000>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
TOLVEX_BENCHMARK(BM_StartWithCatalogueOf<100'000>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
TOLVEX_BENCHMARK(BM_StartWithCatalogueOf<200'000>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
TOLVEX_BENCHMARK(BM_StartWithCatalogueOf<300'000>)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
TOLVEX_BENCHMARK(BM_FirstSaleAfterEnteringBilling)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
TOLVEX_BENCHMARK(BM_SaleWithYearViewOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
TOLVEX_BENCHMARK(BM_MonthWithBestSellersFromAnotherScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
TOLVEX_BENCHMARK(BM_ImportFromProducts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
TOLVEX_BENCHMARK(BM_ImportLeftForAnotherScreen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
TOLVEX_BENCHMARK(BM_WorkingDayMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char **argv)
{
    // As the program's own main() does first.
    os::keepLargeBlocksOutOfTheHeap();
    if (argc > 1 && qstrcmp(argv[1], "--open-shop") == 0)
        return openShopInThisProcess(argc, argv);
    return bench::runBenchmarks(argc, argv, bench::AppKind::Widgets);
}
