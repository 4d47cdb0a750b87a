#pragma once

// The busy shop of bench_shop: its data folder made once per run (100,000 products and bills,
// expenses and customers, beside the same data in plain SQLite), the program running on it as
// main() starts it with its screens entered through the router, and a start of it in a fresh
// process of its own.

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

#include <fcntl.h>
#include <sched.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

namespace tolvex::bench::busy_shop {

using async::runSync;

inline constexpr int kShopProducts = 100'000;
inline constexpr int kShopBills = 100'000;
inline constexpr int kShopExpenses = 20'000;
inline constexpr int kShopCustomers = 10'000;
inline constexpr int kShopBatch = 490;
inline const QString kShopEmail = QStringLiteral("owner@busy-shop.in");
inline const QString kShopPassword = QStringLiteral("busy-shop-pass");
inline const char *const kShopWords[] = {"Basmati", "Rice", "Toor", "Dal", "Sugar", "Milk", "Atta", "Oil", "Salt", "Tea",
                                  "Biscuits", "Soap", "Detergent", "Masala", "Ghee", "Paneer", "Noodles", "Cola"};

inline double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// What went wrong, for the row to end with (bench::runRow) instead of a figure.
[[noreturn]] inline void fail(const QString &why) { throw std::runtime_error(why.toStdString()); }

// What the program's allocations hold now, in megabytes: the heaps' blocks in use and the large
// blocks of their own. Beside the resident memory it tells what is held from what the heaps keep
// free between blocks in use.
inline double heapInUseMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Runs the event loop until `done` holds (or `limitMs` passes: answers false then). What the
// program's own event loop lets go of (a screen the router left) goes first, as it would there:
// processEvents() outside any loop never runs a deleteLater() made at that level.
inline bool waitUntil(const std::function<bool()> &done, int limitMs = 600'000)
{
    QElapsedTimer timer;
    timer.start();
    // A tick wakes the loop, which sleeps until the next event, to look at the limit.
    QTimer tick;
    tick.start(20);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// The longest stretch without a turn of the window's event loop while it is on: the longest gap
// between the ticks of a precise 2 ms timer. A stretch the loop spends on one piece of work delays
// the next tick by as long; an idle loop sleeps between ticks, so the probe takes no processor from
// the program's other threads (a zero-interval timer would keep the loop turning and take a whole
// one, on two cores half the machine). The figure's floor is the tick, 2 ms.
// Of that longest gap it also tells what the window's thread did, from the system's own accounting
// (/proc/thread-self/schedstat):
//   ran         its time on a core: the program's own work;
//   waited      its time ready to run, waiting for a core, behind whoever held it: the program's
//               own other threads as much as other programs;
//   blocked     the rest of the gap: asleep on something else (a lock, a wait for another thread,
//               the disk);
// and who held the cores meanwhile:
//   ownThreads  the processor time of the program's other threads in the gap (the process's
//               processor time less the window's);
//   othersSeen  the least time that other programs must have had on the cores this process may
//               use while the window waited for one: every such core was busy then (the cores x
//               the wait), and what the program's other threads ran cannot have filled more of it
//               than they ran. Zero means the wait may all have been the program's own making; only
//               this much of a stall is the machine's.
class StallProbe {
public:
    static constexpr int kTickMs = 2;

    StallProbe()
    {
        m_probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_probe, &QTimer::timeout, [this] { note(); });
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            m_cores = std::max(1, CPU_COUNT(&allowed));
    }
    ~StallProbe()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    StallProbe(const StallProbe &) = delete;
    StallProbe &operator=(const StallProbe &) = delete;

    void start()
    {
        if (m_schedstat < 0)
            m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); // the window's thread
        m_worst = 0;
        m_worstTimes = {};
        m_since.start();
        m_last = times();
        m_probe.start(kTickMs);
    }
    double stopMs()
    {
        note();
        m_probe.stop();
        return double(m_worst) / 1e6;
    }
    // After stopMs(), of the longest gap (see above).
    double ranMs() const { return double(m_worstTimes.ran) / 1e6; }
    double waitedForCoreMs() const { return double(m_worstTimes.waited) / 1e6; }
    double blockedMs() const { return double(std::max<qint64>(0, m_worst - m_worstTimes.ran - m_worstTimes.waited)) / 1e6; }
    double ownThreadsMs() const { return double(std::max<qint64>(0, m_worstTimes.process - m_worstTimes.ran)) / 1e6; }
    double othersSeenMs() const
    {
        const qint64 coresWhileWaiting = qint64(m_cores) * m_worstTimes.waited;
        const qint64 own = std::max<qint64>(0, m_worstTimes.process - m_worstTimes.ran);
        return double(std::max<qint64>(0, coresWhileWaiting - own)) / 1e6;
    }

    // The split of the longest gap as a row's series, named after `prefix` ("stall").
    void addTo(std::map<std::string, std::vector<double>> &series, const std::string &prefix = "stall") const
    {
        series[prefix + "_ran_ms"].push_back(ranMs());
        series[prefix + "_core_wait_ms"].push_back(waitedForCoreMs());
        series[prefix + "_blocked_ms"].push_back(blockedMs());
        series[prefix + "_own_threads_ms"].push_back(ownThreadsMs());
        series[prefix + "_others_seen_ms"].push_back(othersSeenMs());
    }

private:
    struct Times {
        qint64 ran = 0;     // the window's thread on a core, in nanoseconds
        qint64 waited = 0;  // the window's thread ready, waiting for one
        qint64 process = 0; // every thread of the process on a core
        Times operator-(const Times &earlier) const
        {
            return {ran - earlier.ran, waited - earlier.waited, process - earlier.process};
        }
    };
    Times times() const
    {
        char text[128] = {};
        Times now;
        if (m_schedstat >= 0 && ::pread(m_schedstat, text, sizeof text - 1, 0) > 0) {
            unsigned long long ran = 0, waited = 0;
            if (std::sscanf(text, "%llu %llu", &ran, &waited) == 2) {
                now.ran = qint64(ran);
                now.waited = qint64(waited);
            }
        }
        timespec process{};
        if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process) == 0)
            now.process = qint64(process.tv_sec) * 1'000'000'000 + process.tv_nsec;
        return now;
    }
    void note()
    {
        const qint64 gap = m_since.nsecsElapsed();
        const Times now = times();
        if (gap > m_worst) {
            m_worst = gap;
            m_worstTimes = now - m_last;
        }
        // TOLVEX_STALL_LOG_MS=n lists every gap of n ms or more with its split, stamped with the
        // system's monotonic clock (the clock of `perf record -k CLOCK_MONOTONIC`), to find it in
        // a trace of the thread switches.
        static const int logFromMs = qEnvironmentVariableIntValue("TOLVEX_STALL_LOG_MS");
        if (logFromMs > 0 && gap >= qint64(logFromMs) * 1'000'000) {
            const Times in = now - m_last;
            timespec stamp{};
            ::clock_gettime(CLOCK_MONOTONIC, &stamp);
            std::fprintf(stderr, "stall %.1f ms ending at %lld.%06ld: ran %.1f, waited for a core %.1f, own threads %.1f\n",
                         double(gap) / 1e6, (long long)stamp.tv_sec, long(stamp.tv_nsec / 1000), double(in.ran) / 1e6,
                         double(in.waited) / 1e6, double(in.process - in.ran) / 1e6);
        }
        m_since.start();
        m_last = now;
    }
    QTimer m_probe;
    QElapsedTimer m_since;
    int m_schedstat = -1;
    int m_cores = 1;
    Times m_last;
    qint64 m_worst = 0;
    Times m_worstTimes;
};

// Median and p90 of each series as counters.
inline void report(benchmark::State &state, const std::map<std::string, std::vector<double>> &series)
{
    for (const auto &[name, values] : series) {
        state.counters[name + "_median"] = bench::median(values);
        state.counters[name + "_p90"] = bench::percentile(values, 0.9);
    }
}

// ---------------------------------------------------------------------------- the shop's data

inline ProductModel shopProduct(int n)
{
    const QString name = QStringLiteral("%1 %2 %3g #%4")
                             .arg(QLatin1String(kShopWords[n % 18]), QLatin1String(kShopWords[(n / 18) % 18]))
                             .arg(100 + n % 900)
                             .arg(n);
    return ProductModel(ProductModel::Fields{
        .id = QStringLiteral("product_%1").arg(n, 6, 10, QLatin1Char('0')),
        .name = name,
        .price = Money::fromWholeRupees(10 + n % 500),
        .purchasePrice = Money::fromWholeRupees(8 + n % 400),
        .stock = 50 + n % 120,
        .unit = ProductUnit::values()[std::size_t(n % 8)],
        .lowStockAlert = 10,
        .barcode = QStringLiteral("890%1").arg(n, 10, 10, QLatin1Char('0')),
        .category = QLatin1String(kShopWords[(n / 7) % 18]),
        .createdAt = Clock::now(),
    });
}

inline BillModel shopBill(int n, Timestamp at)
{
    std::vector<CartItem> items;
    Money total;
    for (int k = 0; k < 5; ++k) {
        const int product = (n * 7 + k * 13) % 2000;
        const Money price = Money::fromWholeRupees(10 + product % 500);
        const int quantity = 1 + (n + k) % 4;
        items.emplace_back(CartItem::Fields{.productId = QStringLiteral("product_%1").arg(product, 6, 10, QLatin1Char('0')),
                                            .name = shopProduct(product).name(), .price = price, .quantity = quantity});
        total += price * quantity;
    }
    const bool walkIn = n % 3 != 0;
    return BillModel(BillModel::Fields{
        .id = QStringLiteral("bill_%1").arg(n, 6, 10, QLatin1Char('0')), .billNumber = 1001 + n, .items = std::move(items),
        .total = total, .paymentMethod = PaymentMethod::Kind(n % 3),
        .customerId = walkIn ? std::nullopt : std::optional<QString>(QStringLiteral("customer_%1").arg(n % kShopCustomers, 5, 10, QLatin1Char('0'))),
        .customerName = walkIn ? std::nullopt : std::optional<QString>(QStringLiteral("Customer %1").arg(n % kShopCustomers)),
        .createdAt = at, .date = at.localDateKey()});
}

inline ExpenseModel shopExpense(int n, Timestamp at)
{
    return ExpenseModel({.id = QStringLiteral("expense_%1").arg(n, 6, 10, QLatin1Char('0')), .amount = Money::fromWholeRupees(50 + n % 500),
                         .category = ExpenseCategory::Kind(n % 7), .description = QStringLiteral("Paid for lot %1").arg(n),
                         .createdAt = at, .date = at.localDateKey()});
}

inline CustomerModel shopCustomer(int n, Timestamp now)
{
    return CustomerModel({.id = QStringLiteral("customer_%1").arg(n, 5, 10, QLatin1Char('0')), .name = QStringLiteral("Customer %1").arg(n),
                          .phone = QStringLiteral("98%1").arg(n, 8, 10, QLatin1Char('0')),
                          .balance = Money::fromWholeRupees((n * 37) % 5000 - 500), .createdAt = now});
}

// The same documents in plain SQLite: one table per collection, the fields that are searched
// as columns with an index each, the document's encoded bytes beside them.
class PlainShop {
public:
    explicit PlainShop(const QString &path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
             "CREATE TABLE IF NOT EXISTS products(id TEXT PRIMARY KEY, name TEXT, data BLOB) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS products_name ON products(name);"
             "CREATE TABLE IF NOT EXISTS bills(id TEXT PRIMARY KEY, created_at INTEGER, data BLOB) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS bills_created ON bills(created_at);"
             "CREATE TABLE IF NOT EXISTS expenses(id TEXT PRIMARY KEY, created_at INTEGER, data BLOB) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS expenses_created ON expenses(created_at);"
             "CREATE TABLE IF NOT EXISTS customers(id TEXT PRIMARY KEY, data BLOB) WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS counters(id TEXT PRIMARY KEY, data BLOB) WITHOUT ROWID;");
    }
    ~PlainShop() { sqlite3_close(m_db); }

    void exec(const char *sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // One row; `key` is the searched column's value (a name or a time), or none.
    void put(const char *table, const QString &id, const std::variant<std::monostate, QString, qint64> &key, const docdb::Map &doc)
    {
        const QByteArray sql = std::holds_alternative<std::monostate>(key)
                                   ? QByteArray("INSERT OR REPLACE INTO ") + table + "(id, data) VALUES(?1, ?3)"
                                   : QByteArray("INSERT OR REPLACE INTO ") + table + " VALUES(?1, ?2, ?3)";
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr);
        const QByteArray idBytes = id.toUtf8();
        sqlite3_bind_text(statement, 1, idBytes.constData(), int(idBytes.size()), SQLITE_TRANSIENT);
        if (const auto *text = std::get_if<QString>(&key)) {
            const QByteArray bytes = text->toUtf8();
            sqlite3_bind_text(statement, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (const auto *number = std::get_if<qint64>(&key)) {
            sqlite3_bind_int64(statement, 2, *number);
        }
        const QByteArray data = docdb::codec::encodeMap(doc);
        sqlite3_bind_blob(statement, 3, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }

    // Decodes every row a query answers; answers how many.
    int readAll(const char *sql, const std::function<void(sqlite3_stmt *)> &bind = {},
                const std::function<void(const docdb::Map &)> &each = {})
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        if (bind)
            bind(statement);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, 0));
            const docdb::Map doc = docdb::codec::decodeMap(QByteArray(bytes, sqlite3_column_bytes(statement, 0)));
            if (each)
                each(doc);
            ++rows;
        }
        sqlite3_finalize(statement);
        return rows;
    }

    std::int64_t count(const char *table)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, (QByteArray("SELECT COUNT(*) FROM ") + table).constData(), -1, &statement, nullptr);
        const std::int64_t rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3 *m_db = nullptr;
};

// The data folder of the busy shop, made once per run: its account in the embedded identity
// service, remembered as signed in, and its documents written as the program writes them, its
// index declarations made first as in a shop running this version. The plain copy lies beside.
struct ShopSize {
    int products = kShopProducts;
    int bills = kShopBills;
    int expenses = kShopExpenses;
    int customers = kShopCustomers;
};

struct ShopFolder {
    QTemporaryDir dir;
    QString dataDir;
    QString plainPath;
    QString base; // the shop's own documents: users/<uid>
    Timestamp madeAt;
    ShopSize size;

    explicit ShopFolder(ShopSize shopSize = {}) : size(shopSize)
    {
        dataDir = dir.filePath(QStringLiteral("data"));
        plainPath = dir.filePath(QStringLiteral("plain.sqlite"));
        const QByteArray dataDirBefore = qgetenv("TOLVEX_DATA_DIR");
        qputenv("TOLVEX_DATA_DIR", dataDir.toUtf8());
        madeAt = Clock::now();
        std::fprintf(stderr, "Making the shop in %s ...\n", qPrintable(dir.path()));
        QElapsedTimer timer;
        timer.start();
        {
            state::AppScope scope;
            AppWindow window;
            StartupServices services = StartupServices::standard(scope);
            services.background.clear();
            AppStartup startup(scope, window, services);
            bool started = false;
            QObject::connect(&startup, &AppStartup::finished, [&] { started = true; });
            startup.start();
            waitUntil([&] { return started; });
            const QString uid = createAccount(scope);
            runSync(scope.get<FirebaseAuthNotifier>().signIn(kShopEmail, kShopPassword));
            docdb::DocumentDatabase &db = *scope.find<docdb::DocumentDatabase>();
            base = QStringLiteral("users/") + uid;
            runSync(db.doc(base).set(docdb::Map{{"shopName", "Busy General Stores"}, {"ownerName", "Asha Rao"},
                                                {"email", kShopEmail}, {"isShopSetupComplete", true},
                                                {"createdAt", docdb::Value::serverTimestamp()}},
                                     docdb::SetOptions{.merge = true}));
            // The shop keeps its whole year: the start's clean-up must not thin it between runs.
            runSync(OfflineStorageService::saveSetting(QStringLiteral("auto_cleanup_enabled"), false));
            declareBillIndexing(db);
            declareProductIndexing(db);
            declareReportIndexes(db);
            write(db, base);
            runSync(db.waitForPendingWrites());
            window.close(); // a clean exit: the first start measured is an ordinary one
        }
        // The busy shop's folder stays the one the program in this process opens.
        if (!dataDirBefore.isEmpty())
            qputenv("TOLVEX_DATA_DIR", dataDirBefore);
        std::fprintf(stderr, "... made in %.0f s\n", double(timer.elapsed()) / 1000.0);
    }

    // Registration as the sign-up screen does it: the mailed code, then the account.
    static QString createAccount(state::AppScope &scope)
    {
        auto &functions = scope.get<functions::FunctionsClient>();
        functions::CallOptions options;
        options.region = DeploymentConfig::current().functionsRegion;
        runSync(functions.call(QStringLiteral("sendRegistrationOTP"), {{QStringLiteral("email"), kShopEmail}}, options));
        QDir outbox(os::Folders::dataPath(QStringLiteral("outbox")));
        const QStringList mails = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Time);
        QFile mail(outbox.filePath(mails.value(0)));
        mail.open(QIODevice::ReadOnly);
        static const QRegularExpression code(QStringLiteral("code is (\\d{6})"));
        const QString otp = code.match(QString::fromUtf8(mail.readAll())).captured(1);
        runSync(functions.call(QStringLiteral("verifyRegistrationOTP"), {{QStringLiteral("email"), kShopEmail}, {QStringLiteral("otp"), otp}},
                               options));
        const auto answer = runSync(scope.get<http::HttpClient>().postJson(
            identity::IdentityClient::restUrl(QStringLiteral("/v1/accounts:signUp")),
            {{QStringLiteral("email"), kShopEmail}, {QStringLiteral("password"), kShopPassword},
             {QStringLiteral("displayName"), QStringLiteral("Asha Rao")}, {QStringLiteral("returnSecureToken"), true}}));
        const QString uid = answer.json().value(QStringLiteral("localId")).toString();
        if (uid.isEmpty())
            fail(QStringLiteral("The busy shop's account was refused: ") + QString::fromUtf8(answer.body));
        return uid;
    }

    void write(docdb::DocumentDatabase &db, const QString &base)
    {
        PlainShop plain(plainPath);
        const auto inBatches = [&](int count, const std::function<void(docdb::WriteBatch &, int)> &add) {
            for (int start = 0; start < count; start += kShopBatch) {
                plain.exec("BEGIN");
                docdb::WriteBatch batch = db.batch();
                for (int n = start; n < std::min(count, start + kShopBatch); ++n)
                    add(batch, n);
                runSync(batch.commit());
                plain.exec("COMMIT");
                QCoreApplication::processEvents();
            }
        };
        inBatches(size.products, [&](docdb::WriteBatch &batch, int n) {
            const ProductModel product = shopProduct(n);
            batch.set(db.doc(base + QStringLiteral("/products/") + product.id()), product.toFirestore());
            plain.put("products", product.id(), product.name(), product.toFirestore());
        });
        const std::int64_t year = std::int64_t(365) * 24 * 3600 * 1'000'000;
        const Timestamp yearAgo = madeAt.addMicros(-year);
        inBatches(size.bills, [&](docdb::WriteBatch &batch, int n) {
            const BillModel bill = shopBill(n, yearAgo.addMicros(year / size.bills * n));
            batch.set(db.doc(base + QStringLiteral("/bills/") + bill.id()), bill.toFirestore());
            plain.put("bills", bill.id(), qint64(bill.createdAt().micros()), bill.toFirestore());
        });
        inBatches(size.expenses, [&](docdb::WriteBatch &batch, int n) {
            const ExpenseModel expense = shopExpense(n, yearAgo.addMicros(year / size.expenses * n + 1));
            batch.set(db.doc(base + QStringLiteral("/expenses/") + expense.id()), expense.toFirestore());
            plain.put("expenses", expense.id(), qint64(expense.createdAt().micros()), expense.toFirestore());
        });
        inBatches(size.customers, [&](docdb::WriteBatch &batch, int n) {
            const CustomerModel customer = shopCustomer(n, madeAt);
            batch.set(db.doc(base + QStringLiteral("/customers/") + customer.id()), customer.toFirestore());
            plain.put("customers", customer.id(), {}, customer.toFirestore());
        });
    }
};

inline ShopFolder &shopFolder() { return bench::sharedFixture<ShopFolder>(); }

// ---------------------------------------------------------------------------- the program

// The program on a data folder, started as main() starts it, up to the point of sale ready: the
// router at /billing with the catalogue in and the window painted.
struct RunningShop {
    std::unique_ptr<state::AppScope> scope = std::make_unique<state::AppScope>();
    std::unique_ptr<AppWindow> window = std::make_unique<AppWindow>();
    std::unique_ptr<AppStartup> startup;
    double readyMs = 0;
    double wholeCatalogueMs = 0; // a large catalogue's rest in, after its first screenful
    double firstQueryMs = -1;  // from asking to the answer
    double firstAnswerMs = -1; // from the process's start to that answer
    double lastGoMs = 0; // the router's own turn: the screen built and shown

    explicit RunningShop(const QElapsedTimer &since)
    {
        window->resize(1440, 900);
        StartupServices services = StartupServices::standard(*scope);
        // The first query the program answers once its database is open.
        // The first query the program makes for the shop: today's bills.
        StartupStep firstQuery{QStringLiteral("FirstQuery"), [this, &since]() -> QCoro::Task<> {
                                   const DateRange today = DateRange::today();
                                   QElapsedTimer asked;
                                   asked.start();
                                   auto query = OfflineStorageService::getCachedBillsInRange(today.start(), today.end());
                                   co_await std::move(query);
                                   firstQueryMs = msSince(asked);
                                   firstAnswerMs = msSince(since);
                               },
                               true};
        services.background.insert(services.background.begin(), std::move(firstQuery));
        startup = std::make_unique<AppStartup>(*scope, *window, services);
        startup->start();
        window->show();
        // The program opens where it was left; the cashier goes on to the point of sale.
        if (!waitUntil([&] {
                if (!app()) // the session is the program's own from here on
                    return false;
                const AuthState &session = scope->get<FirebaseAuthNotifier>().state();
                return !session.isLoading && session.isLoggedIn && session.isShopSetupComplete;
            }))
            fail(QStringLiteral("The shop was not signed in"));
        if (router().location() != QStringLiteral("/billing"))
            router().go(QStringLiteral("/billing"));
        if (!waitUntil([&] { return atPointOfSale(); }))
            fail(QStringLiteral("The point of sale was not ready"));
        window->grab();
        readyMs = msSince(since);
        // A large catalogue shows its first screenful first; what follows is measured with the
        // whole of it in.
        if (!waitUntil([&] {
                const auto &list = productsProvider(*scope).value();
                return list.hasData() && list.value().isComplete();
            }))
            fail(QStringLiteral("The catalogue did not come whole"));
        wholeCatalogueMs = msSince(since);
    }
    ~RunningShop()
    {
        // Closed as the cashier closes it: the program marks a clean exit, so the next start is
        // an ordinary one and not one after a crash.
        window->close();
        startup.reset();
        window.reset();
        scope.reset();
    }

    TolvexApp *app() const { return qobject_cast<TolvexApp *>(window->content()); }
    AppRouter &router() const { return app()->router(); }
    docdb::DocumentDatabase &db() const { return *scope->find<docdb::DocumentDatabase>(); }

    bool atPointOfSale() const
    {
        return app() && router().location() == QStringLiteral("/billing") && productsProvider(*scope).value().hasData();
    }

    // Goes to `location` through the router and waits until `ready` holds.
    void enter(const QString &location, const std::function<bool()> &ready = [] { return true; })
    {
        QElapsedTimer timer;
        timer.start();
        router().go(location);
        lastGoMs = msSince(timer);
        if (!waitUntil([&] { return router().location() == location && ready(); }))
            fail(location + QStringLiteral(" was not ready"));
    }

    bool dashboardReady() const
    {
        return salesSummaryProvider(*scope).value().hasData() && topProductsProvider(*scope).value().hasData();
    }

    // The screen as the cashier sees it before going on: its first frame painted and what it built
    // polished and laid out. Its figures' arrival ends the wait for it in the same turn, and that
    // work would otherwise fall into the next screen's first turns.
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::sendPostedEvents();
    }

    // A sale as the cashier makes it: three products tapped into the cart, paid in cash.
    double sale(int n)
    {
        const ProductCatalogue &catalogue = productsProvider(*scope).value().value();
        CartNotifier &cart = cartProvider(*scope);
        for (int k = 0; k < 3; ++k)
            cart.addProduct(catalogue.at(std::size_t((n * 7919 + k * 104729) % int(catalogue.size()))));
        QElapsedTimer timer;
        timer.start();
        const SaleOutcome outcome = runSync(saleCompletion(*scope).complete({.paymentMethod = PaymentMethod::cash}));
        if (outcome.kind != SaleOutcome::Kind::saved)
            fail(QStringLiteral("The sale was not saved: ") + outcome.message);
        return msSince(timer);
    }
};

inline RunningShop &runningShop()
{
    struct Held {
        std::unique_ptr<RunningShop> shop;
        Held()
        {
            shopFolder();
            QElapsedTimer since;
            since.start();
            shop = std::make_unique<RunningShop>(since);
        }
    };
    return *bench::sharedFixture<Held>().shop;
}

// The plain-SQLite durable sale: the bill and the counter in one transaction.
inline double plainSale(PlainShop &plain, int n)
{
    const BillModel bill = shopBill(kShopBills + n, Clock::now());
    QElapsedTimer timer;
    timer.start();
    plain.exec("BEGIN");
    plain.put("bills", bill.id(), qint64(bill.createdAt().micros()), bill.toFirestore());
    plain.put("counters", QStringLiteral("bills"), {}, docdb::Map{{"count", std::int64_t(kShopBills + n)}});
    plain.exec("COMMIT");
    return msSince(timer);
}

// ---------------------------------------------------------------------------- fresh processes

// One start of this program on the shop's folder in a process of its own (--open-shop): to the
// point of sale ready and the first query, its resident memory there, then the bills history's
// first read.
inline std::map<std::string, double> startInFreshProcess(const QString &dataDir)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOLVEX_DATA_DIR"), dataDir);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-shop")});
    if (!child.waitForFinished(600'000))
        child.kill();
    std::map<std::string, double> figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> pair = line.trimmed().split('=');
        if (pair.size() == 2)
            figures[pair[0].toStdString()] = pair[1].toDouble();
    }
    // A process that failed (a screen that never showed) gives no figures: the row ends with why.
    bool whole = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    for (const char *name : {"ready_ms", "whole_catalogue_ms", "first_query_ms", "first_answer_ms", "rss_mb", "heap_mb",
                             "history_ms", "history_whole_ms"})
        whole = whole && figures.contains(name) && figures.at(name) >= 0;
    if (!whole)
        fail(QStringLiteral("The shop's process answered: ") + QString::fromUtf8(child.readAllStandardError()));
    return figures;
}

inline int openShopInThisProcess(int argc, char **argv)
{
    QElapsedTimer since;
    since.start();
    QApplication application(argc, argv);
    double readyMs = 0, wholeMs = 0, firstQueryMs = 0, firstAnswerMs = 0, residentMb = 0, heapMb = 0, historyMs = 0, historyWholeMs = 0;
    try {
        RunningShop shop(since);
        readyMs = shop.readyMs;
        wholeMs = shop.wholeCatalogueMs;
        firstQueryMs = shop.firstQueryMs;
        firstAnswerMs = shop.firstAnswerMs;
        residentMb = bench::residentMegabytes();
        heapMb = heapInUseMegabytes();
        QElapsedTimer timer;
        timer.start();
        // Until the first page of every stored bill and expense shows.
        shop.router().go(QStringLiteral("/bills"));
        // The screen is looked up once: a search of the whole window at every turn of the event
        // loop would cost the program's own turns a good share of the time measured.
        QPointer<BillsHistoryScreen> history;
        const bool shown = waitUntil(
            [&] {
                if (!history)
                    history = shop.window->findChild<BillsHistoryScreen *>();
                return history && history->pageModel()->rowCount() > 0;
            },
            180'000);
        if (!shown)
            fail(QStringLiteral("The bills history's first page never showed"));
        historyMs = msSince(timer);
        // The newest records show first; then every stored one, for a search or a later page.
        const bool whole = waitUntil(
            [&] {
                const auto &bills = filteredBillsProvider(*shop.scope).value();
                const auto &expenses = filteredExpensesProvider(*shop.scope).value();
                return bills.hasData() && !bills.value().isPart() && expenses.hasData() && !expenses.value().isPart();
            },
            180'000);
        if (!whole)
            fail(QStringLiteral("The bills history's lists never came whole"));
        historyWholeMs = msSince(timer);
        // The program starts where it was left: the next start is at the point of sale again, once
        // the router has written the route down (it waits for a route to stay a whole second).
        shop.enter(QStringLiteral("/billing"), [&] { return shop.atPointOfSale(); });
        if (!waitUntil([&] { return !shop.router().persistence().pending().has_value(); }, 10'000))
            fail(QStringLiteral("The point of sale was not remembered as the last place"));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("ready_ms=%.2f\nwhole_catalogue_ms=%.2f\nfirst_query_ms=%.2f\nfirst_answer_ms=%.2f\nrss_mb=%.1f\nheap_mb=%.1f\nhistory_ms=%.2f\n"
                "history_whole_ms=%.2f\n",
                readyMs, wholeMs, firstQueryMs, firstAnswerMs, residentMb, heapMb, historyMs, historyWholeMs);
    return 0;
}

} // namespace tolvex::bench::busy_shop
