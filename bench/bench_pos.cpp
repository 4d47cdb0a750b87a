// The point of sale on a shop with 100,000 products and 5,000 customers:
//   a keystroke in the product search (filter and grid model reset);
//   a scanned barcode's product added to the cart (look-up and cart change);
//   "Complete" of a 20-line cash sale to its outcome (bill number, durable save, cart cleared);
//   the resident memory with the point of sale open (grid and cart panel painted at 1440 × 900).
// Run: ./dev.sh bench (or build-release/bench/bench_pos after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/services/sale_completion.h"
#include "features/products/models/product_catalogue.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tolvex;
using async::runSync;

namespace {

constexpr int kPosProducts = 100'000;
constexpr int kPosCustomers = 5'000;
// The same id signs the database in and builds the document paths, so the customers are written
// under the signed-in user. kPosBase reads kPosUid while the program initialises, so it must stay
// below it.
const QString kPosUid = QStringLiteral("bench-pos");
const QString kPosBase = QStringLiteral("users/") + kPosUid;

// Every field comes from n alone, so each run sees the same shop. Product 12, for example, is
// product_000012, "Dal Brand 1 112g", 22 rupees, 12 in stock, barcode 8900000000012; BM_ScanToCart
// rebuilds barcodes by the same pattern.
ProductCatalogue makeCatalogue()
{
    static const char *words[] = {"Soap", "Rice", "Dal", "Atta", "Oil", "Tea", "Sugar", "Salt", "Ghee", "Biscuit"};
    std::vector<ProductModel> products;
    products.reserve(kPosProducts);
    for (int n = 0; n < kPosProducts; ++n) {
        products.push_back(ProductModel({.id = QStringLiteral("product_%1").arg(n, 6, 10, QLatin1Char('0')),
                                         .name = QStringLiteral("%1 Brand %2 %3g").arg(words[n % 10]).arg(n / 10).arg(100 + n % 900),
                                         .price = Money::fromWholeRupees(10 + n % 500), .stock = n % 50,
                                         .barcode = QStringLiteral("890%1").arg(n, 10, 10, QLatin1Char('0'))}));
    }
    return ProductCatalogue(std::move(products));
}

// Built on the first call and shared by the benchmarks below, which therefore make that first call
// outside their timed part.
const ProductCatalogue &catalogue()
{
    static const ProductCatalogue c = makeCatalogue();
    return c;
}

void BM_SearchKeystroke(benchmark::State &state)
{
    PosProductGridModel model;
    model.setColumns(5);
    model.setCatalogue(catalogue());
    // Each step differs from the one before, also when "soap br" wraps round to "s", so no timed
    // call repeats the query already set. The fifty iterations go round the seven texts seven
    // times and end on "s".
    const QStringList typed{QStringLiteral("s"), QStringLiteral("so"), QStringLiteral("soa"), QStringLiteral("soap"),
                            QStringLiteral("soap "), QStringLiteral("soap b"), QStringLiteral("soap br")};
    int i = 0;
    for (auto _ : state) {
        model.setQuery(typed[i++ % typed.size()]);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
TOLVEX_BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3)->ComputeStatistics("median", bench::median);

void BM_ScanToCart(benchmark::State &state)
{
    state::AppScope scope;
    CartNotifier &cart = cartProvider(scope);
    catalogue().findByBarcode(QStringLiteral("8900000000001")); // the index is built with the list
    int n = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100,000, so the 20,000 scans meet 20,000 different products:
        // 0, 7919, 15838 and so on, with the fourteenth wrapping to 2947. The largest product,
        // 19,999 × 7919, is about 158 million and fits an int.
        const QString code = QStringLiteral("890%1").arg((n++ * 7919) % kPosProducts, 10, 10, QLatin1Char('0'));
        if (const ProductModel *p = catalogue().findByBarcode(code))
            cart.addProduct(*p);
        // Emptying the cart at 40 lines keeps the cost of a scan from growing with the iterations.
        // The clearing is timed too, spread over the scans between.
        if (cart.state().items().size() >= 40)
            cart.clearCart();
    }
}
TOLVEX_BENCHMARK(BM_ScanToCart)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

// Members are destroyed in reverse order, so the scope goes before the folder that holds its
// files. `db` only points at what the scope holds.
struct StoreShop {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;

    StoreShop()
    {
        // Set before the storage is initialised below. The variable belongs to the whole process,
        // so the next StoreShop points it at its own folder.
        qputenv("TOLVEX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.filePath(QStringLiteral("documents.sqlite"))));
        db->setAuthContext(docdb::AuthContext{kPosUid, {}, false});
        runSync(OfflineStorageService::initialize());
        const Timestamp now = Clock::now();
        // Ten commits of 500, each awaited before the next begins. The inner loop doesn't stop at
        // kPosCustomers, so that count must stay a multiple of 500.
        for (int start = 0; start < kPosCustomers; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                const CustomerModel c({.id = QStringLiteral("customer_%1").arg(n), .name = QStringLiteral("Customer %1").arg(n),
                                       .phone = QStringLiteral("98%1").arg(n, 8, 10, QLatin1Char('0')), .createdAt = now});
                batch.set(db->doc(kPosBase + QStringLiteral("/customers/") + c.id()), c.toFirestore());
            }
            runSync(batch.commit());
        }
    }
};

void BM_CompleteCashSale20Lines(benchmark::State &state)
{
    StoreShop shop;
    CartNotifier &cart = cartProvider(shop.scope);
    SaleCompletion &completion = saleCompletion(shop.scope);
    for (auto _ : state) {
        // Filling the cart is kept out of the figure. The steps of 997 pick 20 different products,
        // from 0 to 18,943, and each round counts on the sale before it having cleared the cart.
        state.PauseTiming();
        for (int i = 0; i < 20; ++i)
            cart.addProduct(catalogue().at(std::size_t(i * 997)));
        state.ResumeTiming();
        const SaleOutcome outcome = runSync(completion.complete({.paymentMethod = PaymentMethod::cash}));
        // A sale that isn't saved would time another path, so it ends the row with its message.
        // SkipWithError doesn't leave the loop by itself, hence the break.
        if (outcome.kind != SaleOutcome::Kind::saved) {
            state.SkipWithError(qPrintable(outcome.message));
            break;
        }
    }
}
TOLVEX_BENCHMARK(BM_CompleteCashSale20Lines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The catalogue with its search keys and indexes, the store with its customers, the cart panel
// and the grid of cards painted at desktop size.
void BM_ResidentMemoryWithPosOpen(benchmark::State &state)
{
    StoreShop shop;
    PosProductGridModel model;
    model.setColumns(5);
    model.setCatalogue(catalogue());
    catalogue().findById(QStringLiteral("product_000001"));
    catalogue().findByBarcode(QStringLiteral("8900000000001"));
    // Declared after the shop and the model so that it is destroyed first, taking the grid and the
    // panel with it while what they refer to still exists.
    QWidget window;
    window.resize(1440, 900);
    auto *grid = new QTableView(&window);
    grid->setModel(&model);
    grid->setItemDelegate(new WebProductCardDelegate(grid));
    grid->horizontalHeader()->setDefaultSectionSize(200);
    grid->verticalHeader()->setDefaultSectionSize(280);
    grid->setGeometry(0, 0, 1040, 900);
    auto *panel = new WebCartSection(shop.scope, &window);
    panel->setGeometry(1040, 0, 400, 900);
    window.show();
    // The lines are added once the panel is showing, so the cart changes under an open panel as it
    // does at the till.
    for (int i = 0; i < 20; ++i)
        cartProvider(shop.scope).addProduct(catalogue().at(std::size_t(i * 31)));
    QCoreApplication::processEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(window.grab());
    // Read while the window, the catalogue and the store are all still alive; this counter is the
    // result, not the time of the one grab.
    state.counters["rss_MB"] = bench::residentMegabytes();
}
TOLVEX_BENCHMARK(BM_ResidentMemoryWithPosOpen)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) { return bench::runBenchmarks(argc, argv, bench::AppKind::Widgets); }
