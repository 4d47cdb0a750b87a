// Ledger figures on a shop with 10,000 customers and 200,000 ledger entries:
//   the ledger screen's figures and first page (both live lists delivered, sorted, added up and
//   put into the list model); the search per keystroke over the whole list; recording a payment
//   (durable, one batch of the balance and the entry) beside a raw SQLite transaction that writes
//   the same two rows (WAL, synchronous=FULL).
// Run: ./dev.sh bench (or build-release/bench/bench_khata after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "features/khata/providers/khata_provider.h"
#include "features/khata/widgets/customer_list.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/value_codec.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

using namespace tolvex;
using async::runSync;

namespace {

// Fills a throwaway embedded database with one shop, then times reads, searches and payments
// against it through OfflineStorageService. The service's functions are static and take no
// database, so the shared Fixture has to be built first; main does this, and the search benchmark
// relies on it. Results arrive through the Qt event loop, so the benchmarks pump events until
// their listeners have been called. The payment benchmark writes to the same shop and is
// registered last, after the two that read the seeded list.
constexpr int kCustomers = 10'000;
constexpr int kEntries = 200'000;
const QString kUid = QStringLiteral("bench-shop");
// Built from kUid, so it must stay below it: constants in one source file are initialised from top
// to bottom.
const QString kBase = QStringLiteral("users/") + kUid;

// Runs three rounds of the event loop, so that work queued by one round can run in the next. It
// does not block when nothing is pending.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Zero padding keeps text order equal to number order: 42 gives customer_00042. Seeding, ledger
// entries and payments share this function, so their ids match.
QString customerId(int n) { return QStringLiteral("customer_%1").arg(n, 5, 10, QLatin1Char('0')); }

// Members are destroyed in reverse order, so scope goes before dir deletes the files beneath it.
struct Fixture {
    QTemporaryDir dir;
    state::AppScope scope;
    docdb::DocumentDatabase *db = nullptr;

    Fixture()
    {
        qputenv("TOLVEX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        db = &scope.install(backend::docdb::openEmbeddedDatabase(dir.filePath(QStringLiteral("documents.sqlite"))));
        // The signed-in id is the one inside kBase, so the documents seeded below belong to this
        // user.
        db->setAuthContext(docdb::AuthContext{kUid, {}, false});
        runSync(OfflineStorageService::initialize());
        const Timestamp now = Clock::now();
        // 20 commits of 500. kCustomers must stay a multiple of 500, because the inner loop always
        // writes a full batch: 10,100 would store 10,500 customers and fail the row count check.
        for (int start = 0; start < kCustomers; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                // Balances run from -500 to 4,499 rupees, so the list mixes signs: n = 0 gives
                // -500, n = 100 gives 3,700 - 500 = 3,200.
                const CustomerModel c({.id = customerId(n), .name = QStringLiteral("Customer %1 Kumar").arg(n),
                                       .phone = QStringLiteral("98%1").arg(n, 8, 10, QLatin1Char('0')),
                                       .balance = Money::fromWholeRupees((n * 37) % 5000 - 500), .createdAt = now,
                                       .lastTransactionAt = now.addSecs(-(n % 90) * 86400)});
                batch.set(db->doc(kBase + QStringLiteral("/customers/") + c.id()), c.toFirestore());
            }
            runSync(batch.commit());
            settle();
        }
        // 400 commits of 500. Each customer gets 20 entries; n = 0 is a payment, 1 and 2 are
        // purchases, and so on. Entries lie a minute apart, the last one a minute before now. The
        // stored balances are not derived from them.
        for (int start = 0; start < kEntries; start += 500) {
            docdb::WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n) {
                // The newest 400 entries are today's.
                const TransactionModel e({.id = QStringLiteral("txn_%1").arg(n, 6, 10, QLatin1Char('0')),
                                          .customerId = customerId(n % kCustomers),
                                          .type = n % 3 ? TransactionType::purchase : TransactionType::payment,
                                          .amount = Money::fromWholeRupees(10 + n % 300), .note = QStringLiteral("Credit given"),
                                          .createdAt = now.addSecs(-(kEntries - n) * 60)});
                batch.set(db->doc(kBase + QStringLiteral("/transactions/") + e.id()), e.toFirestore());
            }
            runSync(batch.commit());
            settle();
        }
        // Drains the queued writes so that seeding work does not run on into the timed loops.
        runSync(db->waitForPendingWrites());
    }
};

Fixture &fixture() { return bench::sharedFixture<Fixture>(); }

// From opening the two live lists to the figures added up and the sorted list in the model.
void BM_FiguresAndFirstPage(benchmark::State &state)
{
    fixture();
    std::vector<double> listsMs;
    std::vector<double> screenMs;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        // The optionals tell "not delivered yet" from an empty list or a zero total. They are
        // declared before the subscriptions, so they outlive the listeners that write to them.
        std::optional<std::vector<CustomerModel>> customers;
        std::optional<Money> today;
        Subscription a = OfflineStorageService::customersStream().listen([&](const auto &list) { customers = list; });
        Subscription b = OfflineStorageService::todayPaymentTotalStream().listen([&](const Money &sum) { today = sum; });
        while (!customers || !today)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        listsMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        // The figures must be computed before the list is moved into the sort below.
        const KhataStats stats = computeKhataStats(*customers, *today);
        CustomerListModel model;
        model.setCustomers(sortCustomers(std::move(*customers), CustomerSortOption::highestDebt));
        screenMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(stats);
        if (model.rowCount() != kCustomers)
            state.SkipWithError("expected every customer");
    }
    state.counters["lists_ms"] = bench::median(listsMs);
    state.counters["sort_figures_model_ms"] = bench::median(screenMs);
}

// One keystroke: the list filtered again by the text typed so far.
void BM_SearchKeystroke(benchmark::State &state)
{
    std::vector<CustomerModel> customers;
    Subscription s = OfflineStorageService::customersStream().listen([&](const auto &list) { customers = list; });
    // An empty list is taken as not delivered yet, so this wait ends only if the shop has
    // customers.
    while (customers.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    CustomerListModel model;
    model.setCustomers(sortCustomers(customers, CustomerSortOption::highestDebt));
    const QStringList typed{QStringLiteral("k"), QStringLiteral("ku"), QStringLiteral("kum"), QStringLiteral("98000"),
                            QStringLiteral("customer 99"), QString()};
    int i = 0;
    for (auto _ : state) {
        // The terms repeat in order: ten iterations use all six, then the first four again.
        model.setSearch(typed[i++ % typed.size()]);
        benchmark::DoNotOptimize(model.rowCount());
    }
}

// The yardstick: the same two rows (the customer's new bytes and the entry) in one durable
// SQLite transaction.
struct RawLedger {
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *put = nullptr;

    RawLedger()
    {
        sqlite3_open(QFile::encodeName(dir.path() + QStringLiteral("/raw.sqlite")).constData(), &db);
        // With FULL in WAL mode, SQLite syncs the log at each commit, which makes the transaction
        // durable.
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE docs(id TEXT PRIMARY KEY, data BLOB NOT NULL);",
                     nullptr, nullptr, nullptr);
        // Prepared after the table exists, since preparing fails without it.
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs(id, data) VALUES(?1, ?2)", -1, &put, nullptr);
    }
    ~RawLedger()
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one.
        sqlite3_finalize(put);
        sqlite3_close(db);
    }
    void write(const QByteArray &id, const QByteArray &data)
    {
        sqlite3_bind_text(put, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(put, 2, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        sqlite3_step(put);
        // A statement must be reset before new values can be bound for the next row.
        sqlite3_reset(put);
    }
    void transaction(const QByteArray &customer, const QByteArray &entry)
    {
        // Without the explicit transaction each insert would commit, and sync, by itself.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // The fixed key replaces the same row each time, while the clock-based key below adds an
        // entry.
        write("customer", customer);
        write(QByteArray::number(qint64(Clock::now().micros())), entry);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

void BM_RecordPaymentDurable(benchmark::State &state)
{
    Fixture &f = fixture();
    RawLedger raw;
    // Both rows are encoded before the loop, so the raw figure covers SQLite's work and not the
    // encoding.
    const QByteArray customerBytes = docdb::codec::encodeMap(
        CustomerModel({.id = customerId(1), .name = QStringLiteral("Customer 1 Kumar"), .balance = 1000_rs}).toFirestore());
    const QByteArray entryBytes = docdb::codec::encodeMap(
        TransactionModel({.customerId = customerId(1), .type = TransactionType::payment, .amount = 1_rs, .note = QStringLiteral("cash")})
            .toFirestore());
    std::vector<double> ledger;
    std::vector<double> rawMicros;
    QElapsedTimer timer;
    int n = 0;
    for (auto _ : state) {
        timer.start();
        // Each payment goes to the next customer: 300 iterations touch customers 0 to 299.
        runSync(OfflineStorageService::recordPaymentAtomic(customerId(n++ % kCustomers), std::nullopt, QStringLiteral("cash"), 1_rs));
        // Inside the timed part, so event-loop work that follows the payment counts towards it.
        settle();
        ledger.push_back(double(timer.nsecsElapsed()) / 1000.0);
        timer.start();
        raw.transaction(customerBytes, entryBytes);
        rawMicros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    const double payment = bench::median(ledger);
    const double rawTransaction = bench::median(rawMicros);
    state.counters["payment_us"] = payment;
    state.counters["raw_transaction_us"] = rawTransaction;
    // A payment of 600 µs against a raw 200 µs gives 3; a zero raw median gives 0 instead of a
    // division by zero.
    state.counters["ratio"] = rawTransaction > 0 ? payment / rawTransaction : 0;
    runSync(f.db->waitForPendingWrites());
}

} // namespace

TOLVEX_BENCHMARK(BM_FiguresAndFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
TOLVEX_BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
TOLVEX_BENCHMARK(BM_RecordPaymentDurable)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

int main(int argc, char **argv)
{
    // The 10,000 customers and 200,000 entries are stored before any timing.
    return bench::runBenchmarks(argc, argv, bench::AppKind::Core, [] { fixture(); });
}
