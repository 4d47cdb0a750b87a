/*
 * Writes a shop through the program's own models and write batches, then reads and damages the
 * SQLite file beneath it. The writing runs in inner blocks whose scope ends first, so the file is
 * read and changed with that database closed. A WrittenShop records what the undamaged file held,
 * and the page functions tie those bytes to places in the file, so a test can tell which documents
 * a damaged page may have cost. Pages count from 1, as in SQLite, so page p begins at byte (p - 1)
 * * kPageSize.
 */
#include "support/damaged_shop.h"

#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/product_model.h"
#include "core/services/offline_storage_service.h"
#include "models/transaction_model.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/outbound_record.h"
#include "platform/os/reserved_numbers.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <future>
#include <memory>
#include <random>
#include <thread>

#include <sqlite3.h>

namespace tolvex::test::damagedShop {

namespace {

constexpr int kCustomers = 40;
constexpr int kProducts = 60;
constexpr int kExpenses = 20;
constexpr int kFirstBill = 1001;
// A fixed start, so ids and creation times come out the same on each run.
constexpr std::int64_t kStartMillis = 1'690'000'000'000;

// Ids in the program's own form, "<kind>_<millis>_<4 hex digits>", made from `n`.
QString idOf(const char *kind, int n)
{
    // idOf("bill", 255) gives "bill_1690000000255_00ff".
    return QLatin1String(kind) + QStringLiteral("_%1_%2").arg(kStartMillis + n).arg(n % 0xFFFF, 4, 16, QLatin1Char('0'));
}

QString shopPath(const QString &rest) { return QStringLiteral("users/u1/") + rest; }

ProductModel productOf(int n, int stock)
{
    // The values follow from `n` alone: product 10 costs 1250 paise and was bought for 1000, and
    // product 27 has forty times "b" in its name. Only the stock is up to the caller.
    return ProductModel({.id = idOf("product", n),
                         .name = QStringLiteral("Product %1 ").arg(n) + QString(40, QLatin1Char('a' + n % 26)),
                         .price = Money::fromPaise(1000 + 25 * n),
                         .purchasePrice = Money::fromPaise(800 + 20 * n),
                         .stock = stock,
                         .barcode = QStringLiteral("89010000%1").arg(n, 5, 10, QLatin1Char('0')),
                         .createdAt = Timestamp::fromMillis(kStartMillis + n)});
}

// A sale of many lines, whose bill takes more than a page (the rest on overflow pages).
constexpr int kLongSale = 50;

// Sale `n`: one to three lines (eighty for the long sale), every fifth on a customer's credit.
BillModel saleOf(int n, const QString &customerId, const QString &customerName)
{
    std::vector<CartItem> lines;
    Money total;
    // The bound is included, so sale 4 (4 % 3 = 1) has two lines and the long sale has 80.
    for (int line = 0; line <= (n == kLongSale ? 79 : n % 3); ++line) {
        // Steps of 7 through 60 products meet no product twice within 60 lines, as 7 and 60 share
        // no factor. Sale 4 takes products 4 and 11; in the long sale the last twenty lines repeat
        // the first twenty products.
        const int product = (n + 7 * line) % kProducts; // a long sale's lines repeat products
        const CartItem item({.productId = idOf("product", product), .name = QStringLiteral("Product %1").arg(product),
                             .price = Money::fromPaise(1000 + 25 * product), .quantity = 1 + (n + line) % 4});
        total += item.amount();
        lines.push_back(item);
    }
    // Sales 0, 5, 10 and so on are on credit: they name the customer and record nothing as
    // received. The long sale, number 50, is one of them.
    const bool credit = n % 5 == 0;
    const Timestamp when = Timestamp::fromMillis(kStartMillis + std::int64_t(n) * 60'000);
    return BillModel({.id = idOf("bill", n),
                      .billNumber = kFirstBill + n,
                      .items = std::move(lines),
                      .total = total,
                      .paymentMethod = credit ? PaymentMethod::udhar : PaymentMethod::cash,
                      .customerId = credit ? std::optional<QString>(customerId) : std::nullopt,
                      .customerName = credit ? std::optional<QString>(customerName) : std::nullopt,
                      .receivedAmount = credit ? Money() : total,
                      .createdAt = when,
                      .date = when.localDateKey()});
}

// One sale as the program writes it: the bill, the counter moved on, the stock of the product
// every sale touches, and for a credit sale the customer's ledger entry.
void sell(docdb::DocumentDatabase &db, int n, WrittenShop &shop)
{
    // Customers go round in forties, and as credit falls on multiples of 5, only customers 0, 5,
    // 10 up to 35 get ledger entries.
    const int customer = n % kCustomers;
    const QString customerId = idOf("customer", customer);
    const BillModel bill = saleOf(n, customerId, QStringLiteral("Customer %1").arg(customer));
    // One batch holds the whole sale, so bill, counter, stock and ledger entry are committed
    // together.
    docdb::WriteBatch batch = db.batch();
    batch.set(db.doc(shopPath(QStringLiteral("bills/")) + bill.id()), bill.toFirestore());
    // Merging sets the bill number and keeps whatever other fields the counter document has.
    batch.set(db.doc(shopPath(QStringLiteral("counters/billing"))), docdb::Map{{"billNumber", bill.billNumber()}},
              docdb::SetOptions{.merge = true});
    // The stock is worked out from `n`, not from the quantities sold: after sale 3 it is 99,997.
    // So each sale stores a different version of the same document.
    batch.set(db.doc(shop.rewritten), productOf(0, 100'000 - n).toFirestore());
    if (bill.paymentMethod() == PaymentMethod::udhar) {
        const TransactionModel entry({.id = idOf("txn", n),
                                      .customerId = customerId,
                                      .type = TransactionType::purchase,
                                      .amount = bill.total(),
                                      .billId = bill.id(),
                                      .note = QStringLiteral("Bill #%1").arg(bill.billNumber()),
                                      .createdAt = bill.createdAt()});
        batch.set(db.doc(shopPath(QStringLiteral("transactions/")) + entry.id()), entry.toFirestore());
    }
    async::runSync(batch.commit());
    // Holds the highest number because the callers pass rising values of `n`.
    shop.highestBill = bill.billNumber();
    shop.bills << shopPath(QStringLiteral("bills/")) + bill.id();
}

} // namespace

namespace {
WrittenShop writeShopAfresh(int sales, int queuedSales)
{
    WrittenShop shop;
    // Must be set before the first sell(), which writes to this path.
    shop.rewritten = shopPath(QStringLiteral("products/")) + idOf("product", 0);
    {
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        async::runSync(db.doc(QStringLiteral("users/u1"))
                           .set(test::registeredProfile({{"shopName", "Asha Stores"}, {"isShopSetupComplete", true}})));
        // The 40 customers, 60 products and 20 expenses go out in a single commit.
        docdb::WriteBatch batch = db.batch();
        for (int i = 0; i < kCustomers; ++i) {
            const CustomerModel customer({.id = idOf("customer", i),
                                          .name = QStringLiteral("Customer %1").arg(i),
                                          .phone = QStringLiteral("98480%1").arg(i, 5, 10, QLatin1Char('0')),
                                          .address = QStringLiteral("%1, Station Road").arg(i),
                                          .balance = Money::fromPaise(2500 * i),
                                          .createdAt = Timestamp::fromMillis(kStartMillis + i)});
            batch.set(db.doc(shopPath(QStringLiteral("customers/")) + customer.id()), customer.toFirestore());
        }
        for (int i = 0; i < kProducts; ++i)
            batch.set(db.doc(shopPath(QStringLiteral("products/")) + idOf("product", i)), productOf(i, 100'000).toFirestore());
        for (int i = 0; i < kExpenses; ++i) {
            // The expenses lie a day apart. The product is taken in 64 bits, as from i = 25 it
            // would no longer fit 32.
            const Timestamp when = Timestamp::fromMillis(kStartMillis + std::int64_t(i) * 86'400'000);
            const ExpenseModel expense({.id = idOf("exp", i),
                                        .amount = Money::fromPaise(15'000 + 50 * i),
                                        .category = ExpenseCategory::supplies,
                                        .description = QStringLiteral("Supplies, week %1").arg(i),
                                        .createdAt = when,
                                        .date = when.localDateKey()});
            batch.set(db.doc(shopPath(QStringLiteral("expenses/")) + expense.id()), expense.toFirestore());
        }
        async::runSync(batch.commit());
        for (int n = 0; n < sales; ++n)
            sell(db, n, shop);
        // The first sales are sent before the network goes off, so they are not counted among the
        // queued ones.
        async::runSync(db.waitForPendingWrites());
        async::runSync(db.disableNetwork());
        // Taking the difference to this count leaves out anything that was pending already.
        const std::int64_t before = db.pendingWriteCount();
        for (int n = sales; n < sales + queuedSales; ++n)
            sell(db, n, shop);
        shop.queuedWrites = int(db.pendingWriteCount() - before);
        async::runSync(db.whenIdle());
    }
    const QString file = test::testDatabasePath();
    // Read back from the file rather than kept from the writes, so the record has the exact stored
    // bytes that pagesHolding() looks for.
    shop.documents = storedDocuments(file);
    shop.lastBatch = lastBatchOf(file);
    // Stays 0 when there were no sales, and then no block is recorded.
    if (shop.highestBill > 0) {
        // As a till reserves its numbers: in blocks from the first, each recorded before use.
        constexpr int block = OfflineStorageService::kBillNumberBlock;
        // Whole-number division rounds down to the start of the block holding the highest bill.
        // With blocks of 100 and highest bill 1130, 129 / 100 * 100 is 100, so the block runs from
        // 1101 to 1200.
        const int from = kFirstBill + (shop.highestBill - kFirstBill) / block * block;
        shop.handedOut = os::recordReservedBlock(OfflineStorageService::billNumberRecordOf(file), QStringLiteral("u1"),
                                                 os::ReservedBlock{from, from + block - 1})
                             .to;
    }
    return shop;
}

// Copies the files of the folder `from` into the folder `to`.
void copyShopFiles(const QString &from, const QString &to)
{
    // The whole folder is copied, hidden files too, so that files lying beside the database stay
    // in step with it. Subfolders are left out.
    for (const QFileInfo &each : QDir(from).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString target = QDir(to).filePath(each.fileName());
        // QFile::copy() does not overwrite, so the earlier file has to go first.
        QFile::remove(target);
        if (!QFile::copy(each.absoluteFilePath(), target))
            qFatal("The fixture shop's file %s cannot be copied", qPrintable(each.fileName()));
    }
}
} // namespace

WrittenShop writeShop(int sales, int queuedSales)
{
    struct Written {
        int sales;
        int queuedSales;
        WrittenShop shop;
        std::unique_ptr<QTemporaryDir> files;
    };
    // Shops already written, by their two counts, kept for the life of the process together with
    // the folders holding their files. A later call for the same counts copies files instead of
    // writing the shop again.
    static std::vector<Written> written;
    const QString dataDir = QFileInfo(test::testDatabasePath()).absolutePath();
    for (const Written &each : written) {
        if (each.sales == sales && each.queuedSales == queuedSales) {
            copyShopFiles(each.files->path(), dataDir);
            // A copy of the record, so a test that changes its own, as leaveOlderCopy() does,
            // leaves the kept one as it was.
            return each.shop;
        }
    }
    // The shop is written in the test's own folder and a copy is put aside, so the damage a test
    // does never reaches the kept files.
    WrittenShop shop = writeShopAfresh(sales, queuedSales);
    auto files = std::make_unique<QTemporaryDir>();
    if (!files->isValid())
        qFatal("No folder for the fixture shop's files");
    copyShopFiles(dataDir, files->path());
    written.push_back({sales, queuedSales, shop, std::move(files)});
    return shop;
}

namespace {
std::uint32_t bigEndian32(const QByteArray &bytes, qsizetype at)
{
    // The caller must make sure that four bytes are there from `at` on.
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

// The pages the free list names beyond its trunk pages.
std::vector<qint64> freeLeafPages(const QByteArray &file)
{
    std::vector<qint64> pages;
    // By the SQLite file format, byte 32 of the header names the first trunk page. A trunk holds
    // the next trunk's number, then its count of leaves, then their numbers. The walk ends at 0 or
    // at a page beyond the end of the file.
    for (qint64 trunk = bigEndian32(file, 32); trunk != 0 && trunk * kPageSize <= file.size();) {
        const qsizetype at = (trunk - 1) * kPageSize;
        // The second bound keeps a wrong count from reading past the page: with 4096-byte pages
        // there is room for 4096 / 4 - 2 = 1022 numbers.
        for (std::uint32_t i = 0; i < bigEndian32(file, at + 4) && i < kPageSize / 4 - 2; ++i)
            pages.push_back(bigEndian32(file, at + 8 + 4 * i));
        trunk = bigEndian32(file, at);
    }
    return pages;
}
} // namespace

// Leaves an outdated copy of the rewritten product in a page the database no longer uses: keep the
// page now holding it, have the program write a newer version and free some pages, then lay the
// kept page over a free one.
void leaveOlderCopy(WrittenShop &shop)
{
    const QString file = test::testDatabasePath();
    // Taken before the database is opened again, as the writes below change the file.
    const QByteArray before = test::fileBytes(file);
    qint64 held = 0;
    // The set is in rising order, so the highest page holding the product is kept. shop.documents
    // must match the file as it stands now, or its bytes are not found.
    for (const qint64 page : pagesHolding(before, shop.documents.at(shop.rewritten)))
        held = page;
    const QByteArray kept = before.mid((held - 1) * kPageSize, kPageSize);
    {
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        // Expenses written and deleted free pages; the product written again lies elsewhere.
        docdb::WriteBatch fill = db.batch();
        QStringList fillers;
        // Ids from 5000 on keep clear of the shop's own 20 expenses. Twelve descriptions of 900
        // letters come to 10,800 bytes, enough to need pages of their own.
        for (int i = 0; i < 12; ++i) {
            const ExpenseModel expense({.id = idOf("exp", 5000 + i), .amount = Money::fromPaise(100),
                                        .description = QString(900, QLatin1Char('f')), .createdAt = Timestamp::fromMillis(kStartMillis),
                                        .date = Timestamp::fromMillis(kStartMillis).localDateKey()});
            fillers << shopPath(QStringLiteral("expenses/")) + expense.id();
            fill.set(db.doc(fillers.back()), expense.toFirestore());
        }
        async::runSync(fill.commit());
        // Written while the fillers are still there, with a stock of 1 that sets it apart from the
        // older copy.
        async::runSync(db.doc(shop.rewritten).set(productOf(0, 1).toFirestore()));
        docdb::WriteBatch empty = db.batch();
        for (const QString &filler : fillers)
            empty.remove(db.doc(filler));
        async::runSync(empty.commit());
        async::runSync(db.waitForPendingWrites()); // the sales that were queued went out too
        shop.queuedWrites = 0;
        async::runSync(db.whenIdle());
    }
    const std::vector<qint64> free = freeLeafPages(test::fileBytes(file));
    // QVERIFY2 returns from the function around it, here just the lambda. The test is marked as
    // failed but the code goes on, so the next line has to ask again.
    [&] { QVERIFY2(!free.empty(), "no page was freed"); }();
    // The content of a free leaf page means nothing to SQLite, so the database stays sound while
    // the file holds both versions. The callback ignores the present byte and counts its way
    // through `kept`.
    if (!free.empty())
        changeBytes(file, (free.front() - 1) * kPageSize, kPageSize, [&, at = qsizetype(0)](char) mutable { return kept[at++]; });
    // Read again because the product has its new version now and earlier records no longer match
    // the file.
    shop.documents = storedDocuments(file);
}

namespace {
// Runs `sql` on the closed file at `file`, with `text` bound to ?1 where given, and passes each
// row it reads to `visit`.
void eachRow(const QString &file, const char *sql, const std::function<void(sqlite3_stmt *row)> &visit, const char *text = nullptr)
{
    // Opened for reading only, so no file is created where there is none. If opening or preparing
    // fails, `stmt` stays null and `visit` is not called: the caller sees no rows rather than an
    // error.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    // SQLITE_STATIC makes SQLite use the caller's text without copying it, so it must live until
    // the statement is finalized, as it does here.
    if (text)
        sqlite3_bind_text(stmt, 1, text, -1, SQLITE_STATIC);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        visit(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

QByteArray blobOf(sqlite3_stmt *row, int column)
{
    // Copies the bytes, since SQLite's pointer holds only until the next step.
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(row, column)), sqlite3_column_bytes(row, column));
}

QString textOf(sqlite3_stmt *row, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, column)), sqlite3_column_bytes(row, column));
}
} // namespace

std::map<QString, QByteArray> storedDocuments(const QString &file)
{
    std::map<QString, QByteArray> documents;
    // The keys are full document paths, collection path and id joined by "/", the same form as
    // WrittenShop::rewritten. The values are the raw stored bytes.
    eachRow(file, "SELECT c.path, d.id, d.data FROM documents d JOIN collections c ON c.id = d.collection", [&](sqlite3_stmt *row) {
        documents.emplace(textOf(row, 0) + QLatin1Char('/') + textOf(row, 1), blobOf(row, 2));
    });
    return documents;
}

std::int64_t lastBatchOf(const QString &file)
{
    // SQLite keeps the highest number given out for an AUTOINCREMENT table here, so it stands even
    // after the rows are deleted. Without an entry the answer is 0.
    const std::vector<qint64> last = firstColumnOf(file, "SELECT seq FROM sqlite_sequence WHERE name='outbound'");
    return last.empty() ? 0 : last.front();
}

std::vector<std::pair<std::int64_t, QString>> queuedBatches(const QString &file)
{
    std::vector<std::pair<std::int64_t, QString>> batches;
    eachRow(file, "SELECT seq, payload FROM outbound ORDER BY seq", [&](sqlite3_stmt *row) {
        std::vector<QString> created;
        // decode() needs a list to fill with created paths; it is not used here, where just the
        // user id of each batch is wanted.
        batches.emplace_back(sqlite3_column_int64(row, 0), docdb::outboundRecord::decode(blobOf(row, 1), created).auth.uid);
    });
    return batches;
}

std::vector<qint64> firstColumnOf(const QString &file, const char *sql)
{
    std::vector<qint64> rows;
    eachRow(file, sql, [&](sqlite3_stmt *row) { rows.push_back(sqlite3_column_int64(row, 0)); });
    return rows;
}

std::set<QString> documentsOnPages(const WrittenShop &shop, const QByteArray &fileBytes, const std::set<qint64> &pages)
{
    // Documents are looked up in pieces because a long one runs over several pages and would not
    // be found whole. One of 450 bytes is searched as 200, 200 and 50.
    constexpr qsizetype kPiece = 200;
    const auto onDamaged = [&](const std::set<qint64> &holding) {
        return std::any_of(holding.begin(), holding.end(), [&](qint64 page) { return pages.count(page) > 0; });
    };
    std::set<QString> found;
    std::map<QString, std::set<qint64>> leafOf; // the pages a document begins on
    std::set<qint64> doubtful;
    for (const auto &[path, data] : shop.documents) {
        leafOf[path] = pagesHolding(fileBytes, data.left(kPiece));
        for (qsizetype at = 0; at < data.size(); at += kPiece) {
            const std::set<qint64> holding = pagesHolding(fileBytes, data.mid(at, kPiece));
            // A piece that lies across two pages is not found in one stretch. It counts as hit, so
            // the answer may name too many documents rather than too few.
            if (holding.empty() || onDamaged(holding)) {
                found.insert(path);
                doubtful.insert(leafOf[path].begin(), leafOf[path].end());
            }
        }
    }
    // Documents that begin on the same page as a hit one are added, as they share its leaf.
    // `doubtful` is complete by now and is not widened by those added here.
    for (const auto &[path, leaves] : leafOf)
        if (std::any_of(leaves.begin(), leaves.end(), [&](qint64 page) { return doubtful.count(page) > 0; }))
            found.insert(path);
    return found;
}

std::set<qint64> pagesHolding(const QByteArray &fileBytes, const QByteArray &bytes)
{
    std::set<qint64> pages;
    // Searching on from at + 1 finds later copies as well, old ones included. The page is that of
    // the first byte: with 4096-byte pages, offset 8200 is on page 3.
    for (qsizetype at = fileBytes.indexOf(bytes); at >= 0; at = fileBytes.indexOf(bytes, at + 1))
        pages.insert(at / kPageSize + 1);
    return pages;
}

std::set<qint64> flipBits(const QString &file, unsigned seed, int pages, int bytesPerPage)
{
    QFile bytes(file);
    // QVERIFY leaves by a plain return, which a function with a result does not allow, hence the
    // lambda.
    [&] { QVERIFY(bytes.open(QIODevice::ReadWrite)); }();
    const qint64 count = bytes.size() / kPageSize;
    // The same seed on a file of the same size picks the same places again, given the same
    // standard library.
    std::mt19937 random(seed);
    std::set<qint64> touched;
    // Page 1, with the file header, is never drawn. The set swallows repeated draws, so the goal
    // is capped at count - 1, without which the loop could not end: asking 20 pages of a 10-page
    // file gives nine.
    while (qint64(touched.size()) < std::min<qint64>(pages, count - 1))
        touched.insert(std::uniform_int_distribution<qint64>(2, count)(random));
    for (const qint64 page : touched) {
        for (int i = 0; i < bytesPerPage; ++i) {
            const qint64 at = (page - 1) * kPageSize + std::uniform_int_distribution<int>(0, kPageSize - 1)(random);
            const char bit = char(1 << std::uniform_int_distribution<int>(0, 7)(random));
            bytes.seek(at);
            char byte = 0;
            bytes.getChar(&byte);
            // Reading the byte moved the position on, so it is set back to write over the same
            // byte.
            bytes.seek(at);
            bytes.putChar(char(byte ^ bit));
        }
    }
    return touched;
}

std::vector<Leaf> leavesOf(const QString &file, const char *tree)
{
    std::vector<Leaf> leaves;
    // dbstat is there only where SQLite was built with it; without it the list is empty. ncell is
    // the number of entries on the leaf.
    eachRow(file, "SELECT pageno, ncell FROM dbstat WHERE name=?1 AND pagetype='leaf' ORDER BY pageno",
            [&](sqlite3_stmt *row) { leaves.push_back({sqlite3_column_int64(row, 0), sqlite3_column_int(row, 1)}); }, tree);
    return leaves;
}

qint64 rootOf(const QString &file, const char *table)
{
    // Stays 0 when the schema has nothing of that name, which is no valid page number.
    qint64 root = 0;
    eachRow(file, "SELECT rootpage FROM sqlite_schema WHERE name=?1", [&](sqlite3_stmt *row) { root = sqlite3_column_int64(row, 0); }, table);
    return root;
}

// Reads the range, passes its bytes through `change` in rising order, which leaveOlderCopy()
// counts on, and writes them back in place. A failed check marks the test as failed and returns,
// but the caller carries on.
void changeBytes(const QString &path, qint64 at, qint64 length, const std::function<char(char)> &change)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    // Gives fewer bytes at the end of the file, so a range reaching beyond it changes what is
    // there and does not lengthen the file.
    QByteArray bytes = file.read(length);
    for (char &c : bytes)
        c = change(c);
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(bytes), bytes.size());
}

void zeroPage(const QString &path, qint64 page)
{
    changeBytes(path, (page - 1) * kPageSize, kPageSize, [](char) { return '\0'; });
}

// Runs `work` on a thread of its own and tells whether it ended within `limit`. Where it did not,
// the call may take five seconds longer while the work is asked to stop.
bool endsWithin(std::chrono::seconds limit, const std::function<void(std::stop_token stop)> &work)
{
    // Shared with the thread, which may outlive this call.
    auto stop = std::make_shared<std::stop_source>();
    // The task has its own copies of `work` and `stop`. Whatever `work` refers to must live on as
    // well, in case the thread is detached.
    std::packaged_task<void()> task([work, stop] { work(stop->get_token()); });
    std::future<void> ended = task.get_future();
    std::thread thread(std::move(task));
    // Ready also when the work threw, as the task stores the exception until get().
    if (ended.wait_for(limit) == std::future_status::ready) {
        thread.join();
        ended.get(); // what it threw, to the test
        return true;
    }
    // This is only a request: the work has to look at its token to end early. Ending in the extra
    // time still counts as too late.
    stop->request_stop();
    // A std::thread destroyed while joinable ends the program, so it must be joined or, if it
    // still runs, detached.
    if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        thread.join();
    else
        thread.detach();
    return false;
}

} // namespace tolvex::test::damagedShop
