// Document database figures on a 100,000-bill collection (5 lines per bill):
//   durable write of one bill beside a raw SQLite insert of the same bytes (WAL, synchronous=FULL),
//   on the disk and on a RAM disk, with median, p90 and p99; the query shapes of the program and
//   its sums and averages;
//   the longest event-loop stall of writes, a big batch, a reconnect and a year's read; event-loop
//   turns from a commit to the listener's snapshot; opening with a queue and a first query.
// Run: ./dev.sh bench (or build-release/bench/bench_docdb after a release build).

#include "bench_support.h"

#include "backend/docdb/embedded_database.h"
#include "backend/docdb/embedded_upstream.h"
#include "core/services/offline_storage_service.h"
#include "features/dashboard/providers/report_providers.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/upstream.h"
#include "platform/docdb/value_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <signal.h>
#include <time.h>
#include <unistd.h>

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
        // Bills of one customer, newest first (the ledger's shape on its own collection).
        db->declareIndex(QStringLiteral("bills"), {QStringLiteral("customerId"), QStringLiteral("createdAt")});
        // Equality on the method with a range of totals (a count), and the sums of a range of
        // time, overall and by method, read from the index rows.
        db->declareIndex(QStringLiteral("bills"), {QStringLiteral("paymentMethod"), QStringLiteral("total")});
        db->declareIndex(QStringLiteral("bills"), {QStringLiteral("createdAt"), QStringLiteral("total")});
        db->declareIndex(QStringLiteral("bills"),
                         {QStringLiteral("paymentMethod"), QStringLiteral("createdAt"), QStringLiteral("total")});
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
    void open() { db = openBills(path); }
    static std::unique_ptr<DocumentDatabase> openBills(const QString &path)
    {
        auto opened = backend::docdb::openEmbeddedDatabase(path);
        opened->setAuthContext(AuthContext{kUid, {}, false});
        // A bill's lines are read with it, never searched; the other fields stay indexed here
        // for the query shapes measured below, some of which the program does not use.
        opened->exemptFromIndex(QStringLiteral("bills"), QStringLiteral("items"));
        return opened;
    }
    CollectionRef bills() { return db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills")); }
};

Fixture &fixture() { return bench::sharedFixture<Fixture>(); }

// A raw SQLite table of the same encoded bills, with the same durability settings, as the
// yardstick for a document write.
struct RawTable {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;

    RawTable(const QString &folder, int rows)
    {
        sqlite3_open(QFile::encodeName(folder + QStringLiteral("/raw.sqlite")).constData(), &db);
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE bills(id TEXT PRIMARY KEY, data BLOB NOT NULL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO bills(id, data) VALUES(?1, ?2)", -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int n = 0; n < rows; ++n)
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

// Each iteration writes one bill through the database as the program does, with its indexes
// (its task completes once the commit is durable; the acknowledgement then runs on the
// database's thread, and the event-loop turns it causes here are counted too) and
// inserts the same bytes into the raw table, one durable transaction each, in the same folder.
// Alternating the two lets both see the same disk and machine load. The folder is the temporary
// folder (on the disk) or /dev/shm (a RAM disk, where a flush costs nothing).
void durableWrite(benchmark::State &state, const QString &parent)
{
    constexpr int kRows = 10'000;
    QTemporaryDir dir(parent + QStringLiteral("/tolvex-bench-XXXXXX"));
    auto db = backend::docdb::openEmbeddedDatabase(dir.path() + QStringLiteral("/documents.sqlite"));
    db->setAuthContext(AuthContext{kUid, {}, false});
    // The program's own declarations: the fields its queries search, and the reports' indexes
    // (declared once the dashboard has been opened, which every shop does).
    declareBillIndexing(*db);
    declareReportIndexes(*db);
    const CollectionRef bills = db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills"));
    for (int start = 0; start < kRows; start += 500) {
        WriteBatch batch = db->batch();
        for (int n = start; n < start + 500; ++n)
            batch.set(bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0'))), billFor(n));
        runSync(batch.commit());
    }
    runSync(db->waitForPendingWrites());
    RawTable raw(dir.path(), kRows);
    std::vector<double> documentMicros;
    std::vector<double> rawMicros;
    QElapsedTimer timer;
    int n = kRows;
    for (auto _ : state) {
        DocumentRef ref = bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')));
        Map bill = billFor(n);
        const QByteArray bytes = codec::encodeMap(bill);
        timer.start();
        runSync(ref.set(std::move(bill)));
        settle();
        documentMicros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        timer.start();
        raw.put(n, bytes);
        rawMicros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        ++n;
    }
    for (const auto &[name, p] : {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}, std::pair{"p99", 0.99}}) {
        state.counters[std::string("document_us_") + name] = bench::percentile(documentMicros, p);
        state.counters[std::string("raw_us_") + name] = bench::percentile(rawMicros, p);
    }
    const double rawMedian = bench::percentile(rawMicros, 0.5);
    state.counters["ratio_p50"] = rawMedian > 0 ? bench::percentile(documentMicros, 0.5) / rawMedian : 0;
}

// The cost of the database's thread alone: a read of a document that does not exist is one
// hand-over to the thread, an index look-up, and one back. On a machine whose idle processors
// wake slowly, the two hand-overs are most of it, and every write pays them too.
void BM_RoundTripToDatabaseThread(benchmark::State &state)
{
    Fixture &f = fixture();
    const DocumentRef missing = f.bills().doc(QStringLiteral("no_such_bill"));
    std::vector<double> micros;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const DocumentSnapshot snapshot = runSync(missing.get());
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        if (snapshot.exists())
            state.SkipWithError("the document should not exist");
    }
    state.counters["us_p50"] = bench::percentile(micros, 0.5);
    state.counters["us_p90"] = bench::percentile(micros, 0.9);
}

void BM_DurableWriteBill_Disk(benchmark::State &state) { durableWrite(state, QDir::tempPath()); }
void BM_DurableWriteBill_RamDisk(benchmark::State &state) { durableWrite(state, QStringLiteral("/dev/shm")); }

void runQuery(benchmark::State &state, const Query &query, std::size_t expected)
{
    std::size_t size = 0;
    for (auto _ : state) {
        const QuerySnapshot snapshot = runSync(query.get());
        size = snapshot.size();
        benchmark::DoNotOptimize(snapshot);
    }
    if (size != expected)
        state.SkipWithError("unexpected result size");
    state.counters["docs"] = static_cast<double>(size);
}

void runCount(benchmark::State &state, const Query &query)
{
    std::int64_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(count = runSync(query.count()));
    state.counters["count"] = static_cast<double>(count);
}

void BM_NewestHundredInRange(benchmark::State &state)
{
    const Timestamp from = kFirstDay.addMicros(150 * kDay);
    const Timestamp to = kFirstDay.addMicros(181 * kDay);
    runQuery(state,
             fixture().bills().where("createdAt", FilterOp::GreaterOrEqual, from).where("createdAt", FilterOp::LessOrEqual, to)
                 .orderBy("createdAt", true).limit(100),
             100);
}

void BM_CountMonth(benchmark::State &state)
{
    runCount(state, fixture().bills()
                        .where("createdAt", FilterOp::GreaterOrEqual, kFirstDay.addMicros(60 * kDay))
                        .where("createdAt", FilterOp::Less, kFirstDay.addMicros(91 * kDay)));
}

// The shapes that used to decode most of the collection.
void BM_InequalityOrderedByOtherField(benchmark::State &state)
{
    runQuery(state, fixture().bills().where("total", FilterOp::Greater, 800).orderBy("createdAt").limit(100), 0);
}

void BM_NotEqual(benchmark::State &state)
{
    runQuery(state, fixture().bills().where("paymentMethod", FilterOp::NotEqual, "cash").limit(100), 100);
}

void BM_EqualityOrderedByOtherField(benchmark::State &state)
{
    runQuery(state, fixture().bills().where("customerId", FilterOp::Equal, "customer_10").orderBy("createdAt", true).limit(100),
             100);
}

void BM_CountWithCursor(benchmark::State &state)
{
    runCount(state, fixture().bills().orderBy("createdAt").startAfter(Array{kFirstDay.addMicros(300 * kDay)}));
}

void BM_CountEqualityAndRangeOnAnother(benchmark::State &state)
{
    runCount(state, fixture().bills().where("paymentMethod", FilterOp::Equal, "upi").where("total", FilterOp::Greater, 700));
}

void runAggregate(benchmark::State &state, const AggregateQuery &query, const QString &field)
{
    AggregateQuerySnapshot figures;
    for (auto _ : state)
        benchmark::DoNotOptimize(figures = runSync(query.get()));
    state.counters["count"] = static_cast<double>(figures.count());
    state.counters["sum"] = figures.sum(field);
}

Query createdIn(int fromDay, int toDay)
{
    return fixture()
        .bills()
        .where("createdAt", FilterOp::GreaterOrEqual, kFirstDay.addMicros(fromDay * kDay))
        .where("createdAt", FilterOp::Less, kFirstDay.addMicros(toDay * kDay));
}

// The sums of a range of time from a composite index that ends with the summed field.
void BM_SumMonth(benchmark::State &state)
{
    runAggregate(state, createdIn(60, 91).aggregate({AggregateField::count(), AggregateField::sum("total")}), "total");
}

void BM_SumYear(benchmark::State &state)
{
    runAggregate(state, createdIn(0, 366).aggregate({AggregateField::count(), AggregateField::sum("total")}), "total");
}

void BM_AverageOfOneMethodMonth(benchmark::State &state)
{
    runAggregate(state, createdIn(60, 91).where("paymentMethod", FilterOp::Equal, "upi").aggregate({AggregateField::average("total")}),
                 "total");
}

// No index ends with the field: the month's bills are read.
void BM_SumMonthWithoutIndex(benchmark::State &state)
{
    runAggregate(state, createdIn(60, 91).aggregate({AggregateField::sum("receivedAmount")}), "receivedAmount");
}

void BM_EqualityOnFieldWithLongValue(benchmark::State &state)
{
    Fixture &f = fixture();
    // One value longer than the index keeps, stored in the field the query filters.
    runSync(f.bills().doc(QStringLiteral("long_name")).set(Map{{"customerName", QString(300, QLatin1Char('x'))}}));
    runQuery(state, f.bills().where("customerName", FilterOp::Equal, "Customer 10").limit(100), 100);
}

// The window thread's own processor time so far, to tell its work from waiting for a core.
qint64 threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Stall {
    double wallMs = 0; // the longest stretch without an event-loop turn
    double cpuMs = 0;  // the window thread's processor time within that stretch
};

// The longest stretch without an event-loop turn while `work` runs its steps, each step started
// from a turn of its own; a probe timer notes the gaps.
Stall longestStall(const std::function<QCoro::Task<>()> &work)
{
    QElapsedTimer sinceTick;
    qint64 cpuAtTick = 0;
    qint64 worst = 0, worstCpu = 0;
    const auto note = [&] {
        const qint64 gap = sinceTick.nsecsElapsed();
        const qint64 cpu = threadCpuNanos();
        if (gap > worst) {
            worst = gap;
            worstCpu = cpu - cpuAtTick;
        }
        sinceTick.start();
        cpuAtTick = cpu;
    };
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, note);
    probe.start(0);
    sinceTick.start();
    cpuAtTick = threadCpuNanos();
    runSync(work());
    probe.stop();
    note();
    return {static_cast<double>(worst) / 1e6, static_cast<double>(worstCpu) / 1e6};
}

QCoro::Task<> nextTurn() { co_await async::delay(std::chrono::milliseconds(0)); }

void BM_GuiStall(benchmark::State &state)
{
    Fixture &f = fixture();
    const CollectionRef bills = f.bills();
    const DocumentRef counter = f.db->doc(QStringLiteral("users/") + kUid + QStringLiteral("/counters/bills"));
    Stall writes, batch, reconnect, range, paged;
    for (auto _ : state) {
        writes = longestStall([&]() -> QCoro::Task<> {
            for (int i = 0; i < 1000; ++i) {
                co_await nextTurn();
                const int n = f.next++;
                DocumentRef ref = bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')));
                Map bill = billFor(n % kBills);
                co_await ref.set(std::move(bill));
            }
        });
        runSync(f.db->waitForPendingWrites());
        // The documents are built beforehand: building 490 bills here takes 10 to 13 ms of the
        // benchmark's own time, which would hide the database's share of the turn.
        std::vector<Map> built;
        for (int i = 0; i < 490; ++i)
            built.push_back(billFor((f.next + i) % kBills));
        batch = longestStall([&]() -> QCoro::Task<> {
            co_await nextTurn();
            WriteBatch big = f.db->batch();
            for (Map &bill : built) {
                const int n = f.next++;
                big.set(bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0'))), std::move(bill));
            }
            co_await big.commit();
        });
        runSync(f.db->waitForPendingWrites());
        runSync(f.db->disableNetwork());
        for (int i = 0; i < 4000; ++i) {
            const int n = f.next++;
            WriteBatch sale = f.db->batch();
            sale.set(bills.doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0'))), billFor(n % kBills));
            sale.set(counter, Map{{"count", Value::increment(std::int64_t(1))}, {"updatedAt", Value::serverTimestamp()}},
                     SetOptions{true});
            runSync(sale.commit());
        }
        reconnect = longestStall([&]() -> QCoro::Task<> {
            co_await nextTurn();
            co_await f.db->enableNetwork();
            co_await f.db->waitForPendingWrites();
        });
        range = longestStall([&]() -> QCoro::Task<> {
            co_await nextTurn();
            const Query year = f.bills().where("createdAt", FilterOp::GreaterOrEqual, kFirstDay).orderBy("createdAt");
            const QuerySnapshot all = co_await year.get();
            benchmark::DoNotOptimize(all);
        });
        runSync(f.db->whenIdle()); // the big result freed before the next figure
        // The export's own way: pages of 500, each handled and let go before the next.
        paged = longestStall([&]() -> QCoro::Task<> {
            co_await nextTurn();
            const Query year = f.bills().where("createdAt", FilterOp::GreaterOrEqual, kFirstDay).orderBy("createdAt");
            Query page = year.limit(500);
            std::size_t read = 0;
            qint64 worstOwn = 0, worstAwait = 0, worstFree = 0;
            for (;;) {
                std::optional<QuerySnapshot> snapshot;
                const qint64 c0 = threadCpuNanos();
                snapshot.emplace(co_await page.get());
                const qint64 c1 = threadCpuNanos();
                worstAwait = std::max(worstAwait, c1 - c0);
                read += snapshot->size();
                if (snapshot->size() < 500)
                    break;
                page = year.startAfterDocument(snapshot->docs().back()).limit(500);
                const qint64 c2 = threadCpuNanos();
                worstOwn = std::max(worstOwn, c2 - c1);
                snapshot.reset();
                worstFree = std::max(worstFree, threadCpuNanos() - c2);
            }
            fprintf(stderr, "await %.2f own %.2f ms free %.2f ms\n", worstAwait/1e6, worstOwn/1e6, worstFree/1e6);
            benchmark::DoNotOptimize(read);
        });
    }
    const auto report = [&state](const char *name, const Stall &stall) {
        state.counters[std::string(name) + "_ms"] = stall.wallMs;
        state.counters[std::string(name) + "_cpu_ms"] = stall.cpuMs;
    };
    report("writes_1000", writes);
    report("batch_490", batch);
    report("reconnect_4000", reconnect);
    report("read_100k", range);
    report("read_100k_pages", paged);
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

// The embedded upstream's rules, but never reachable: a queue opened with it stays as it is.
class BenchUnreachableUpstream : public Upstream {
public:
    explicit BenchUnreachableUpstream(const QString &ledger) : m_inner(ledger) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner.checkAccess(auth, request); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &) override
    {
        throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("offline"));
        co_return Acknowledgement{};
    }

private:
    backend::docdb::EmbeddedUpstream m_inner;
};

// Opening the 100,000-bill file with 2,000 batches still queued (written offline), up to the
// answer of its first query (the quick check of the whole file runs beside it).
void BM_OpenWithQueueAndFirstQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    runSync(f.db->disableNetwork());
    for (int i = 0; i < 2000; ++i) {
        const int n = f.next++;
        runSync(f.bills().doc(QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0'))).set(billFor(n % kBills)));
    }
    f.db.reset(); // one program per file: close the shared handle first
    for (auto _ : state) {
        // Offline, so that the queue is still whole for the next round.
        auto db = std::make_unique<DocumentDatabase>(f.path, std::make_shared<BenchUnreachableUpstream>(
                                                                 backend::docdb::ledgerPathFor(f.path)));
        const std::int64_t queued = db->pendingWriteCount();
        db->setAuthContext(AuthContext{kUid, {}, false});
        const QuerySnapshot newest =
            runSync(db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills")).orderBy("createdAt", true).limit(100).get());
        if (queued != 2000 || newest.size() != 100)
            state.SkipWithError("expected 2,000 queued batches and 100 bills");
    }
    f.open();
    runSync(f.db->waitForPendingWrites());
}

// What a shop's program leaves when it is killed (or the power goes) in the middle of a day's
// sales: the 100,000-bill file opened, 20 sales written durably, and the process killed with
// the log not copied into the file and the file not closed. Run as this program's own child
// (--stop-uncleanly <file>).
int stopUncleanly(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    auto db = Fixture::openBills(QString::fromLocal8Bit(argv[2]));
    const CollectionRef bills = db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills"));
    for (int n = 0; n < 20; ++n)
        runSync(bills.doc(QStringLiteral("before_the_stop_%1").arg(n)).set(billFor(n)));
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL);
    return 1;
}

// Opening the 100,000-bill file after such a stop, up to the answer of a first query (the newest
// 100 bills): the start of a shop's program after a kill or a power cut.
void BM_FirstQueryAfterUncleanStop(benchmark::State &state)
{
    Fixture &f = fixture();
    f.db.reset(); // one program per file: close the shared handle first
    std::vector<double> millis;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stop-uncleanly"), f.path});
        child.waitForFinished(600'000);
        if (!bench::expect(state, child.exitStatus() == QProcess::CrashExit, "the program before was not killed"))
            break;
        if (!bench::expect(state, QFileInfo(f.path + QStringLiteral("-wal")).size() > 0, "the program before left no log"))
            break;
        QElapsedTimer timer;
        timer.start();
        auto db = Fixture::openBills(f.path);
        const QuerySnapshot newest =
            runSync(db->collection(QStringLiteral("users/") + kUid + QStringLiteral("/bills")).orderBy("createdAt", true).limit(100).get());
        millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(millis.back() / 1000.0);
        if (!bench::expect(state, newest.size() == 100, "expected 100 bills"))
            break;
        runSync(db->whenIdle()); // closed cleanly (not timed): the next round stops uncleanly again
    }
    state.counters["ms_median"] = bench::median(millis);
    state.counters["ms_p90"] = bench::percentile(millis, 0.9);
    f.open();
    runSync(f.db->waitForPendingWrites());
}

} // namespace

// Ten repetitions of ten iterations each, timed by the clock: the work runs on the database's
// thread, and sizing iterations by this thread's processor time (about 1 % of the wall time)
// made some rows run for many minutes.
#define TOLVEX_MEDIAN_OF_10 Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(10)->ReportAggregatesOnly(true)
TOLVEX_BENCHMARK(BM_DurableWriteBill_Disk)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
TOLVEX_BENCHMARK(BM_DurableWriteBill_RamDisk)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
TOLVEX_BENCHMARK(BM_RoundTripToDatabaseThread)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
TOLVEX_BENCHMARK(BM_NewestHundredInRange)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_CountMonth)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_InequalityOrderedByOtherField)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_NotEqual)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_EqualityOrderedByOtherField)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_CountWithCursor)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_CountEqualityAndRangeOnAnother)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_SumMonth)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_SumYear)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_AverageOfOneMethodMonth)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_SumMonthWithoutIndex)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_ListenerSnapshotAfterCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
TOLVEX_BENCHMARK(BM_GuiStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
TOLVEX_BENCHMARK(BM_OpenWithQueueAndFirstQuery)->TOLVEX_MEDIAN_OF_10;
TOLVEX_BENCHMARK(BM_FirstQueryAfterUncleanStop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
TOLVEX_BENCHMARK(BM_EqualityOnFieldWithLongValue)->TOLVEX_MEDIAN_OF_10; // last: it leaves a long value behind

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--stop-uncleanly") == 0)
        return stopUncleanly(argc, argv);
    // The 100,000 bills are built before any timing.
    return bench::runBenchmarks(argc, argv, bench::AppKind::Core, [] { fixture(); });
}
