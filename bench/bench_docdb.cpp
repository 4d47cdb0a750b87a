// Document database figures on a 100,000-bill collection (5 lines per bill):
//   durable write of one bill, beside a raw SQLite insert of the same bytes (WAL, synchronous=FULL);
//   the newest 100 bills of a date range by createdAt descending; count() of a month of bills;
//   event-loop turns from a commit to the listener's snapshot; opening the database.
// Run: ./dev.sh bench (or build-release/bench/bench_docdb after a release build).

#include "backend/docdb/embedded_database.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/value_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

constexpr int kBills = 100'000;
constexpr std::int64_t kDay = 86'400'000'000LL;
const Timestamp kFirstDay = Timestamp::fromMicros(1'704'067'200'000'000LL); // 2024-01-01 UTC
const QString kUid = QStringLiteral("bench-shop");

Map billFor(int n)
{
    Array items;
    for (int line = 0; line < 5; ++line) {
        Map item{{"productId", QStringLiteral("product_17040672000%1_%2").arg(line).arg(n % 9000 + 1000, 4, 16)},
                 {"name", QStringLiteral("Basmati rice %1 kg pack").arg(line + 1)},
                 {"price", 45.5 + line},
                 {"quantity", line + 1},
                 {"unit", "pcs"}};
        if (line % 2 == 0)
            item.insert(QStringLiteral("hsnCode"), QStringLiteral("10063020"));
        items.push_back(item);
    }
    const Timestamp created = kFirstDay.addMicros(static_cast<std::int64_t>(n) * (365 * kDay / kBills));
    return Map{{"billNumber", 1001 + n},
               {"items", items},
               {"total", 612.5 + n % 100},
               {"paymentMethod", n % 3 == 0 ? "upi" : "cash"},
               {"customerId", n % 5 == 0 ? Value(QStringLiteral("customer_%1").arg(n % 50)) : Value()},
               {"customerName", n % 5 == 0 ? Value(QStringLiteral("Customer %1").arg(n % 50)) : Value()},
               {"receivedAmount", 700.0},
               {"createdAt", created},
               {"date", created.toUtcDateTime().date().toString(Qt::ISODate)}};
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The shared 100,000-bill database, built once.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DocumentDatabase> db;
    int next = kBills;

    Fixture()
    {
        path = dir.path() + QStringLiteral("/documents.sqlite");
        open();
        const CollectionRef bills = this->bills();
        for (int start = 0; start < kBills; start += 500) {
            WriteBatch batch = db->batch();
            for (int n = start; n < start + 500; ++n)
                batch.set(bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0'))), billFor(n));
            runSync(batch.commit());
            settle();
        }
        runSync(db->waitForPendingWrites());
    }
    void open()
    {
        db = backend::docdb::openEmbeddedDatabase(path);
        db->setAuthContext(AuthContext{kUid, {}, false});
    }
    CollectionRef bills() { return db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills")); }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// A raw SQLite table of the same encoded bills, with the same durability settings, as the
// yardstick for a document write.
struct RawTable {
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;

    RawTable()
    {
        sqlite3_open(QFile::encodeName(dir.path() + QStringLiteral("/raw.sqlite")).constData(), &db);
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE bills(id TEXT PRIMARY KEY, data BLOB NOT NULL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO bills(id, data) VALUES(?1, ?2)", -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int n = 0; n < kBills; ++n)
            put(n, codec::encodeMap(billFor(n)));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~RawTable()
    {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void put(int n, const QByteArray &data)
    {
        const QByteArray id = QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')).toUtf8();
        sqlite3_bind_text(insert, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration writes one bill through the database (its task completes once the commit is
// durable; the acknowledgement then runs on the next event-loop turn and is counted too) and
// inserts the same bytes into the raw table, one durable transaction each. Alternating the two
// lets both see the same disk and machine load; the counters hold the medians.
void BM_DurableWriteBill(benchmark::State &state)
{
    Fixture &f = fixture();
    RawTable raw;
    const CollectionRef bills = f.bills();
    std::vector<double> documentMicros;
    std::vector<double> rawMicros;
    QElapsedTimer timer;
    for (auto _ : state) {
        const int n = f.next++;
        DocumentRef ref = bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')));
        Map bill = billFor(n % kBills);
        const QByteArray bytes = codec::encodeMap(bill);
        timer.start();
        runSync(ref.set(std::move(bill)));
        settle();
        documentMicros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        timer.start();
        raw.put(n, bytes);
        rawMicros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    const double document = median(documentMicros);
    const double rawInsert = median(rawMicros);
    state.counters["document_us"] = document;
    state.counters["raw_insert_us"] = rawInsert;
    state.counters["ratio"] = rawInsert > 0 ? document / rawInsert : 0;
}

void BM_NewestHundredInRange(benchmark::State &state)
{
    Fixture &f = fixture();
    const Timestamp from = kFirstDay.addMicros(150 * kDay);
    const Timestamp to = kFirstDay.addMicros(181 * kDay);
    const Query query = f.bills()
                            .where("createdAt", FilterOp::GreaterOrEqual, from)
                            .where("createdAt", FilterOp::LessOrEqual, to)
                            .orderBy("createdAt", true)
                            .limit(100);
    for (auto _ : state) {
        const QuerySnapshot snapshot = runSync(query.get());
        if (snapshot.size() != 100)
            state.SkipWithError("expected 100 bills");
        benchmark::DoNotOptimize(snapshot);
    }
}

void BM_CountMonth(benchmark::State &state)
{
    Fixture &f = fixture();
    const Query query = f.bills()
                            .where("createdAt", FilterOp::GreaterOrEqual, kFirstDay.addMicros(60 * kDay))
                            .where("createdAt", FilterOp::Less, kFirstDay.addMicros(91 * kDay));
    std::int64_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(count = runSync(query.count()));
    state.counters["bills"] = static_cast<double>(count);
}

// A live list of the newest bills; each iteration commits a bill and runs the event loop one
// turn at a time until the snapshot arrives. "turns" is the worst case seen.
void BM_ListenerSnapshotAfterCommit(benchmark::State &state)
{
    Fixture &f = fixture();
    int snapshots = 0;
    ListenerRegistration registration =
        f.bills().orderBy("createdAt", true).limit(100).listen([&](const QuerySnapshot &) { ++snapshots; });
    settle();
    int worst = 0;
    for (auto _ : state) {
        const int before = snapshots;
        const int n = f.next++;
        DocumentRef ref = f.bills().doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')));
        Map bill = billFor(kBills - 1);
        bill.insert(QStringLiteral("createdAt"), kFirstDay.addMicros(400 * kDay + n));
        runSync(ref.set(std::move(bill)));
        int turns = 0;
        while (snapshots == before && turns < 10) {
            QCoreApplication::processEvents();
            ++turns;
        }
        worst = std::max(worst, turns);
        settle();
    }
    state.counters["turns"] = worst;
}

void BM_OpenDatabase(benchmark::State &state)
{
    Fixture &f = fixture();
    f.db.reset(); // one program per file: close the shared handle first
    for (auto _ : state) {
        auto db = backend::docdb::openEmbeddedDatabase(f.path);
        benchmark::DoNotOptimize(db.get());
    }
    f.open();
}

} // namespace

BENCHMARK(BM_DurableWriteBill)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_NewestHundredInRange)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_CountMonth)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListenerSnapshotAfterCommit)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture(); // build the 100,000 bills before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
