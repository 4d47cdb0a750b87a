#pragma once

// One fixture shop in the program's own document file, and the ways the tests damage it: bytes
// flipped in chosen pages, pages zeroed, the file cut. The shop is made of the program's own
// records (bills with their lines, the bill counter, customers and their ledger, products,
// expenses) written as its sales write them, with sales still queued, so that what a rebuild
// saves, sets apart and counts can be told against what was written.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

namespace tolvex::test::damagedShop {

constexpr int kPageSize = 4096;

struct WrittenShop {
    // Every document of the file as it stands when written: path -> stored bytes.
    std::map<QString, QByteArray> documents;
    int queuedWrites = 0;
    int highestBill = 0;
    // The last bill number recorded as handed out outside the file, as a till records it (the end
    // of the block of numbers it reserved last, beside the file).
    int handedOut = 0;
    // The number of the last batch of writes the file queued (delivered or not).
    std::int64_t lastBatch = 0;
    // A product whose stock every sale rewrites.
    QString rewritten;
    QStringList bills; // paths
};

// Writes the fixture shop into test::testDatabasePath() (the current TestEnv's) and closes it
// as the program leaves it: `sales` sales (each a bill, the counter moved on, the rewritten
// product's stock, and a ledger entry for a credit sale) delivered, then `queuedSales` more with
// the network held back; and the block of bill numbers the last sale took recorded beside the
// file. Written once per program for each size: later calls copy the files of the first into the
// current data folder.
WrittenShop writeShop(int sales = 300, int queuedSales = 20);

// Leaves an older copy of the shop's rewritten product on a freed page, as SQLite leaves a page
// it frees without writing it again: the page that held the product is kept as it was, the
// product written again (and pages freed), and the kept page's bytes put on a page of the free
// list. The shop's documents are read again after.
void leaveOlderCopy(WrittenShop &shop);

// Every document of the closed file at `file` as SQLite reads it: path -> stored bytes.
std::map<QString, QByteArray> storedDocuments(const QString &file);

// The number the closed file at `file` gave its last queued batch (0: none).
std::int64_t lastBatchOf(const QString &file);

// The batches queued in the closed file at `file`, in order: (number, who wrote it).
std::vector<std::pair<std::int64_t, QString>> queuedBatches(const QString &file);

// The first column of the rows `sql` reads from the closed file at `file`, as numbers.
std::vector<qint64> firstColumnOf(const QString &file, const char *sql);

// Documents of `shop` with a copy of some of their bytes on one of `pages` of the undamaged
// file's bytes (a long one lies in pieces: each piece is looked for, and one not found makes it
// count as touched). A long one damaged off its leaf page (on one of its overflow pages) casts
// doubt on that page: the documents that begin on it count as touched too.
std::set<QString> documentsOnPages(const WrittenShop &shop, const QByteArray &fileBytes, const std::set<qint64> &pages);

// The pages (1 on) of `fileBytes` on which a copy of `bytes` begins.
std::set<qint64> pagesHolding(const QByteArray &fileBytes, const QByteArray &bytes);

// Flips one bit in each of `bytesPerPage` bytes of `pages` distinct pages past the first, all
// chosen by `seed`; answers the pages touched.
std::set<qint64> flipBits(const QString &file, unsigned seed, int pages, int bytesPerPage);

struct Leaf {
    qint64 page;
    int cells;
};
// What SQLite says of the closed file's pages: the leaves of a tree, and a table's root.
std::vector<Leaf> leavesOf(const QString &file, const char *tree);
qint64 rootOf(const QString &file, const char *table);

void changeBytes(const QString &path, qint64 at, qint64 length, const std::function<char(char)> &change);
void zeroPage(const QString &path, qint64 page);

// Runs `work` on a thread of its own and waits for it at most `limit`: false when it did not
// end, which a test reports as a failure rather than hang. The work is asked to stop then, and
// left behind if it goes on regardless.
bool endsWithin(std::chrono::seconds limit, const std::function<void(std::stop_token stop)> &work);

} // namespace tolvex::test::damagedShop
