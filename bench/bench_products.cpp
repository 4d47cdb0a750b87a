// Catalogue figures on 100,000 products:
//   the products screen's first page, from a loaded live list to a painted window;
//   one keystroke of the search over the whole list (its keys already built by the first one);
//   a barcode look-up in the catalogue (its index already built);
//   importing a 100,000-row CSV file (read, parse, 205 durable commits of 490, progress after each);
//   exporting the catalogue to a CSV file.
// Run: ./dev.sh bench (or build-release/bench/bench_products after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/csv_service.h"
#include "features/products/models/product_catalogue.h"
#include "features/products/providers/products_provider.h"
#include "features/products/screens/products_web_screen.h"
#include "features/products/services/products_service.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tolvex;
using async::runSync;

namespace {

constexpr int kProducts = 100'000;
const QString kBenchUid = QStringLiteral("bench-shop");

// The 18 in the index arithmetic of productFor is the length of this list, and the two must change
// together.
const char *const kWords[] = {"Basmati", "Rice", "Toor", "Dal", "Sugar", "Milk", "Atta", "Oil", "Salt", "Tea",
                              "Biscuits", "Soap", "Detergent", "Masala", "Ghee", "Paneer", "Noodles", "Cola"};

// Product 100, for example, is "Biscuits Milk 200g #100" in category Ghee with barcode
// 8900000000100. The number at the end keeps names apart once the words and weights repeat.
ProductModel productFor(int n)
{
    const QString name = QStringLiteral("%1 %2 %3g #%4")
                             .arg(QLatin1String(kWords[n % 18]), QLatin1String(kWords[(n / 18) % 18]))
                             .arg(100 + n % 900)
                             .arg(n);
    return ProductModel(ProductModel::Fields{
        .name = name,
        .price = Money::fromWholeRupees(10 + n % 500),
        .purchasePrice = Money::fromWholeRupees(8 + n % 400),
        .stock = n % 120,
        .unit = ProductUnit::values()[std::size_t(n % 8)],
        .lowStockAlert = 10,
        .barcode = QStringLiteral("890%1").arg(n, 10, 10, QLatin1Char('0')),
        .category = QLatin1String(kWords[(n / 7) % 18]),
    });
}

// Made once, on the first call, and kept to the end of the program, so the reference stays valid
// for every benchmark that takes it.
const std::vector<ProductModel> &products()
{
    static const std::vector<ProductModel> all = [] {
        std::vector<ProductModel> made;
        made.reserve(kProducts);
        for (int n = 0; n < kProducts; ++n)
            made.push_back(productFor(n));
        return made;
    }();
    return all;
}

// A shop's database holding the 100,000 products, with the live list loaded.
struct LoadedShop {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;
    // Declared last so that it is let go first, before the scope with its database and before the
    // folder under them.
    std::shared_ptr<void> watch;

    LoadedShop()
    {
        // The order matters: the database is installed, then signed in, and only then are the
        // products written under that user.
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.path() + QStringLiteral("/documents.sqlite")));
        db->setAuthContext(docdb::AuthContext{kBenchUid, {}, false});
        runSync(ProductsService(false).addProductsBatch(products()));
        // The watch is held for the fixture's whole life so that the list stays live between
        // benchmarks. No event loop is running yet, so the loop below handles events by hand until
        // the whole list has arrived.
        watch = productsProvider(scope).watch();
        while (!productsProvider(scope).wholeOrNull())
            QCoreApplication::processEvents();
    }
};

// One shop serves all five repetitions of BM_FirstScreen, so the products are written only once.
LoadedShop &loadedShop() { return bench::sharedFixture<LoadedShop>(); }

void BM_FirstScreen(benchmark::State &state)
{
    LoadedShop &shop = loadedShop();
    // A fixed session, signed in and set up, stands in for a real sign-in, so the gate has no
    // reason to hold the screen back.
    SessionGate gate([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; });
    AppRouter router(RouteTable(), gate, [] { return nullptr; });
    for (auto _ : state) {
        // A new window each time, so that the figure covers building the screen, its first layout
        // and painting, and taking it down again. It is never shown: grab() renders it straight
        // into a pixmap.
        QWidget window;
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new ProductsWebScreen(shop.scope, router, &window));
        const QPixmap frame = window.grab(); // laid out and painted
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

void BM_FilterKeystroke(benchmark::State &state)
{
    const ProductCatalogue catalogue(products());
    catalogue.filter(QStringLiteral("r")); // the first search builds the keys
    // The texts are taken in turn and wrap from "rice 5" to "ri", so each timed search differs
    // from the one before it.
    const QStringList typed{QStringLiteral("ri"), QStringLiteral("ric"), QStringLiteral("rice"), QStringLiteral("rice 5")};
    int i = 0;
    for (auto _ : state) {
        const std::vector<int> found = catalogue.filter(typed[i++ % typed.size()]);
        benchmark::DoNotOptimize(found.data());
    }
}

void BM_BarcodeLookup(benchmark::State &state)
{
    const ProductCatalogue catalogue(products());
    catalogue.findByBarcode(QStringLiteral("8900000000001")); // builds the index
    int n = 0;
    for (auto _ : state) {
        // n is reduced at every step and so never nears the int limit: 7919, 15838, up to 95,028,
        // then 2947. As 7919 shares no factor with 100,000, the 20,000 look-ups of a repetition
        // are all for different products, and each barcode exists. Building the text is part of
        // the time.
        const QString code = QStringLiteral("890%1").arg((n = (n + 7919) % kProducts), 10, 10, QLatin1Char('0'));
        benchmark::DoNotOptimize(catalogue.findByBarcode(code));
    }
}

void BM_ImportCsv(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/import.csv");
    {
        // The file is written before the timed loop, and the block closes it, so the import reads
        // it complete.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(ProductCsvService::productsToCsv(products()).toUtf8());
    }
    for (auto _ : state) {
        // Each import goes into a new, empty database. The folder is declared before the scope so
        // that it outlives the database inside it.
        QTemporaryDir shopDir;
        state::AppScope scope;
        auto &db = scope.install(backend::docdb::openEmbeddedDatabase(shopDir.path() + QStringLiteral("/documents.sqlite")));
        db.setAuthContext(docdb::AuthContext{kBenchUid, {}, false});
        // Answers the file choice without a dialog. The path is captured by value because the
        // picker stays set after this function returns.
        ProductCsvService::setOpenPicker([path] { return std::optional<QString>(path); });
        int progressCalls = 0;
        const CsvImportResult parsed = runSync(ProductCsvService::importProducts());
        const int added = runSync(ProductsService(false).addProductsBatch(parsed.products, [&](int, int) { ++progressCalls; }));
        // Progress is expected once per commit of 490, rounded up: 100,489 / 490 gives 205, the
        // last commit holding the remaining 40 rows. Any other count, or a missing product, turns
        // the row into an error.
        if (added != kProducts || progressCalls != (kProducts + 489) / 490)
            state.SkipWithError("the import did not write every product");
        state.counters["progress_steps"] = progressCalls;
    }
}

void BM_ExportCsv(benchmark::State &state)
{
    QTemporaryDir dir;
    state::AppScope scope;
    const QString path = dir.path() + QStringLiteral("/export.csv");
    // The suggested name is ignored and the same path given each time, so the three exports all go
    // to one file in the temporary folder.
    ProductCsvService::setSavePicker([path](const QString &) { return std::optional<QString>(path); });
    for (auto _ : state) {
        const auto written = runSync(ProductCsvService::exportToDownloads(products()));
        benchmark::DoNotOptimize(written);
    }
}

} // namespace

// Only the aggregates over the five repetitions are printed, not each repetition.
TOLVEX_BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
TOLVEX_BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true);
TOLVEX_BENCHMARK(BM_BarcodeLookup)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true);
TOLVEX_BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
TOLVEX_BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// BM_FirstScreen makes widgets, which need a QApplication, so the whole program runs as a widgets
// one.
int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Widgets); }
