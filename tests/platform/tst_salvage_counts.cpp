#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/salvage.h"
#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/salvage_walk.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <optional>

#include <sqlite3.h>

using namespace tolvex;
using docdb::Map;

namespace {

constexpr int kCountedBills = 150;
const QStringList kUndecodableBills{QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3")};

// A shop's file with its profile and bills, closed as the program leaves it.
void writeCountedShop()
{
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);
    test::signInForRules(db, QStringLiteral("u1"));
    async::runSync(db.doc(QStringLiteral("users/u1")).set(test::registeredProfile({{"shopName", "Asha Stores"}})));
    docdb::WriteBatch batch = db.batch();
    for (int i = 0; i < kCountedBills; ++i)
        batch.set(db.doc(QStringLiteral("users/u1/bills/b%1").arg(i)),
                  Map{{"billNumber", i}, {"note", QString(300, QLatin1Char('a' + i % 26))}});
    async::runSync(batch.commit());
    async::runSync(db.waitForPendingWrites());
    async::runSync(db.whenIdle());
}

// Runs `sql` on the closed file; answers its rows' first column as numbers.
std::vector<qint64> countedShopRows(const QString &file, const QByteArray &sql)
{
    std::vector<qint64> rows;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void overwriteCountedShop(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(bytes), bytes.size());
}

constexpr qint64 kCountedPage = 4096;

// One page of the closed file, to read and change.
struct CountedPage {
    QString file;
    qint64 number;
    QByteArray bytes;

    CountedPage(const QString &path, qint64 page) : file(path), number(page)
    {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly) && in.seek((page - 1) * kCountedPage))
            bytes = in.read(kCountedPage);
    }
    int at16(int at) const { return qFromBigEndian<quint16>(bytes.constData() + at); }
    void put16(int at, int value) { qToBigEndian<quint16>(quint16(value), bytes.data() + at); }
    int cells() const { return at16(3); }
    int cell(int i) const { return at16(8 + 2 * i); }
    void write() { overwriteCountedShop(file, (number - 1) * kCountedPage, bytes); }
};

// Where a varint at `at` ends.
int varintEnd(const QByteArray &bytes, int at)
{
    while (static_cast<unsigned char>(bytes[at]) & 0x80)
        ++at;
    return at + 1;
}

enum class PageDamage { None, ContentInsidePointers, SameRowid, SameCell, FreeBlockPastEnd, OneFreeByteMore };

// Asks for a stop at a chosen point of a rebuild: after reading `stopAfter` documents, or when
// the rebuild asks what to complete the new file with (the last step before it is put in place).
class StoppingChecks : public docdb::RecordChecks {
public:
    StoppingChecks(std::stop_source &stop, int stopAfter) : m_stop(stop), m_left(stopAfter) {}
    QString misfit(const QString &, const QString &, const Map &) override
    {
        if (--m_left == 0)
            m_stop.request_stop();
        return {};
    }
    std::vector<docdb::AddedDocument> completion(const docdb::SalvageReport &) override
    {
        m_stop.request_stop();
        return {};
    }

private:
    std::stop_source &m_stop;
    int m_left;
};

// What a rebuild makes beside the file: nothing may stay of it.
QStringList rebuildLeftovers(const QString &dataDir)
{
    return QDir(dataDir).entryList({QStringLiteral("*rebuild*"), QStringLiteral("*damaged*")},
                                   QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

// What a rebuild says was lost, where the file's key index cannot tell: the rows the walk read
// but that do not decode are lost, and the rows found on pages the walk no longer reaches are
// saved without taking anything off that count.
class TestSalvageCounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsFoundOnLostPagesLeaveTheLostCountAlone()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();

        // Three bills whose stored data no longer decodes, on pages the walk still reads.
        countedShopRows(file, "UPDATE documents SET data = x'ff' || substr(data, 2) WHERE id IN ('b1', 'b2', 'b3')");
        const std::vector<qint64> root = countedShopRows(file, "SELECT rootpage FROM sqlite_schema WHERE name = 'documents'");
        const std::vector<qint64> indexPages = countedShopRows(
            file, "SELECT pageno FROM dbstat WHERE name IN ('sqlite_autoindex_documents_1', 'field_index')");
        const qint64 pageSize = countedShopRows(file, "PRAGMA page_size").front();
        QCOMPARE(root.size(), std::size_t(1));
        QVERIFY(!indexPages.empty());
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        QVERIFY(bytes.seek((root.front() - 1) * pageSize));
        const QByteArray rootHeader = bytes.read(12);
        bytes.close();
        QCOMPARE(rootHeader.at(0), char(0x05)); // the documents' root leads to their pages
        const qint64 lastLeaf = qFromBigEndian<quint32>(rootHeader.constData() + 8);
        const std::vector<qint64> onLastLeaf =
            countedShopRows(file, QByteArray("SELECT ncell FROM dbstat WHERE name = 'documents' AND pageno = " + QByteArray::number(lastLeaf)));
        QVERIFY2(!onLastLeaf.empty() && onLastLeaf.front() > kUndecodableBills.size(), "the last page holds more rows than are lost");

        // The key index and the fields' index gone whole, so that nothing names the lost bills.
        for (const qint64 page : indexPages)
            overwriteCountedShop(file, (page - 1) * pageSize, QByteArray(int(pageSize), '\0'));
        // The documents' last page no longer reached: its root's right-hand link leads to one
        // of those zeroed pages.
        QByteArray link(4, '\0');
        qToBigEndian(quint32(indexPages.front()), link.data());
        overwriteCountedShop(file, (root.front() - 1) * pageSize + 8, link);

        const std::int64_t documents = 1 + kCountedBills;
        std::vector<QString> read;
        const std::int64_t unread = docdb::readReadableDocuments(file, [&read](const QString &collection, const QString &id, const Map &) {
                                        read.push_back(collection + QLatin1Char('/') + id);
                                    }).documentsLost;
        QCOMPARE(unread, std::int64_t(kUndecodableBills.size()));
        QCOMPARE(std::int64_t(read.size()), documents - kUndecodableBills.size());

        const docdb::SalvageReport report = docdb::rebuildDamagedFile(file, QDateTime(QDate(2026, 5, 1), QTime(9, 30)));
        QCOMPARE(report.documentsSaved, documents - kUndecodableBills.size());
        QCOMPARE(report.documentsLost, std::int64_t(kUndecodableBills.size()));
        QVERIFY(!report.lostIsExact);
        const QString lastBill = QStringLiteral("users/u1/bills/b%1").arg(kCountedBills - 1);
        QVERIFY(std::find(report.savedPaths.begin(), report.savedPaths.end(), lastBill) != report.savedPaths.end());
        for (const QString &id : kUndecodableBills)
            QVERIFY(std::find(report.savedPaths.begin(), report.savedPaths.end(), QStringLiteral("users/u1/bills/") + id)
                    == report.savedPaths.end());
    }

    void aLeafPageThatDoesNotHoldTogetherIsKnown_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("a page as SQLite wrote it") << int(PageDamage::None);
        QTest::newRow("its content begins among its cell pointers") << int(PageDamage::ContentInsidePointers);
        QTest::newRow("two rows with one row id") << int(PageDamage::SameRowid);
        QTest::newRow("two cells at one place") << int(PageDamage::SameCell);
        QTest::newRow("a free block past the page's end") << int(PageDamage::FreeBlockPastEnd);
        QTest::newRow("one free byte more than it has") << int(PageDamage::OneFreeByteMore);
    }

    // A leaf page whose cells, free blocks and free bytes do not fill it exactly, or whose row
    // ids do not rise, is known as damaged (its rows may be wrong), though its rows still read.
    void aLeafPageThatDoesNotHoldTogetherIsKnown()
    {
        QFETCH(int, damage);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        // Full leaves of small rows (few free bytes, row ids of one byte), beside the shop's.
        countedShopRows(file, "CREATE TABLE small(id INTEGER PRIMARY KEY, x TEXT)");
        countedShopRows(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                              "INSERT INTO small SELECT i, 'ab' FROM n");
        const std::vector<qint64> leaves = countedShopRows(file, "SELECT pageno FROM dbstat WHERE name = 'small' AND pagetype = 'leaf'");
        QVERIFY(leaves.size() > 2);
        std::optional<CountedPage> leaf(CountedPage(file, leaves.front()));
        QVERIFY(leaf->at16(5) - (8 + 2 * leaf->cells()) + 2 + quint8(leaf->bytes[7]) <= 255);
        switch (PageDamage(damage)) {
        case PageDamage::None: break;
        case PageDamage::ContentInsidePointers: {
            const int pointersEnd = 8 + 2 * leaf->cells();
            leaf->bytes[7] = char(quint8(leaf->bytes[7]) + leaf->at16(5) - (pointersEnd - 2));
            leaf->put16(5, pointersEnd - 2);
            break;
        }
        case PageDamage::SameRowid: {
            // The second cell's row id made the first's, where both take one byte.
            const int first = varintEnd(leaf->bytes, leaf->cell(0));
            const int second = varintEnd(leaf->bytes, leaf->cell(1));
            QCOMPARE(varintEnd(leaf->bytes, first), first + 1);
            QCOMPARE(varintEnd(leaf->bytes, second), second + 1);
            leaf->bytes[second] = leaf->bytes[first];
            break;
        }
        case PageDamage::SameCell: leaf->put16(8 + 2, leaf->cell(0)); break;
        case PageDamage::FreeBlockPastEnd: leaf->put16(1, kCountedPage - 2); break;
        case PageDamage::OneFreeByteMore: leaf->bytes[7] = char(leaf->bytes[7] + 1); break;
        }
        leaf->write();
        const docdb::salvagePages::Scan scan = docdb::salvagePages::scanLeafPages(file, kCountedPage);
        QCOMPARE(scan.damagedPages.count(leaf->number) > 0, PageDamage(damage) != PageDamage::None);
        if (PageDamage(damage) != PageDamage::SameRowid)
            return;
        // SQLite's walk meets the row id it has just read again: damage, passed over, never
        // read twice.
        docdb::salvageWalk::DamagedFile damaged(file);
        docdb::salvageWalk::Budget budget(QFileInfo(file).size(), {});
        std::vector<std::int64_t> read;
        const docdb::salvageWalk::RowidWalk walk = docdb::salvageWalk::readRowidTable(
            damaged.db(), "small", "SELECT rowid FROM small WHERE rowid >= ?1 ORDER BY rowid",
            [&](const docdb::salvageWalk::Statement &row) { read.push_back(row.int64(0)); }, [](std::int64_t) {}, budget);
        QCOMPARE(walk.outOfOrder, std::int64_t(1));
        QVERIFY(!walk.whole);
        QVERIFY(std::adjacent_find(read.begin(), read.end(), std::greater_equal<>()) == read.end());
        QCOMPARE(int(read.size()), 2000 - 1);
    }

    // A free list that names a page an interior page still leads to is not trusted: the page's
    // rows are read, not passed over as stale.
    void aFreeListThatNamesALivePageIsNotTrusted()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        countedShopRows(file, "CREATE TABLE spare(x BLOB)");
        countedShopRows(file, "INSERT INTO spare VALUES(zeroblob(40000))");
        countedShopRows(file, "DROP TABLE spare");
        QVERIFY(countedShopRows(file, "PRAGMA freelist_count").front() > 2);
        const qint64 live = countedShopRows(file, "SELECT pageno FROM dbstat WHERE name = 'documents' AND pagetype = 'leaf'").front();
        const CountedPage header(file, 1);
        const qint64 trunk = qFromBigEndian<quint32>(header.bytes.constData() + 32);
        CountedPage list(file, trunk);
        QVERIFY(qFromBigEndian<quint32>(list.bytes.constData() + 4) > 0);
        qToBigEndian<quint32>(quint32(live), list.bytes.data() + 8); // its first free page made the live leaf
        list.write();
        const docdb::salvagePages::Scan scan = docdb::salvagePages::scanLeafPages(file, kCountedPage);
        QVERIFY(scan.freePages.empty());
        QVERIFY(std::any_of(scan.documents.begin(), scan.documents.end(), [&](const auto &each) { return each.page == live; }));
    }

    // SQLite's walk goes past a page it cannot read to the first row it can reach after it, and
    // reads every row of the other pages once, in order.
    // A queue counter past any queue's reach (a damaged number) is not taken as the last batch
    // number: the rebuilt file still has room to number new batches.
    void anAbsurdQueueCounterIsNotTaken()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        countedShopRows(file, "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'outbound'");
        QVERIFY(docdb::rebuildDamagedFile(file, QDateTime(QDate(2026, 5, 1), QTime(9, 30))).replaced());
        const std::vector<qint64> counter = countedShopRows(file, "SELECT seq FROM sqlite_sequence WHERE name = 'outbound'");
        QCOMPARE(counter.size(), std::size_t(1));
        QVERIFY2(counter.front() > 0 && counter.front() < (qint64(1) << 48), qPrintable(QString::number(counter.front())));

        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        async::runSync(db.doc(QStringLiteral("users/u1/bills/after")).set(Map{{"billNumber", 1}}));
        async::runSync(db.waitForPendingWrites());
    }

    void theWalkReadsEveryRowPastADamagedPage()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        const std::vector<qint64> leaves = countedShopRows(file, "SELECT pageno FROM dbstat WHERE name = 'documents' AND pagetype = 'leaf'");
        QVERIFY(leaves.size() > 4);
        const qint64 zeroed = leaves[leaves.size() / 2];
        std::vector<std::int64_t> expected;
        for (const auto &each : docdb::salvagePages::scanLeafPages(file, kCountedPage).documents)
            if (each.page != zeroed)
                expected.push_back(each.rowid);
        std::sort(expected.begin(), expected.end());
        overwriteCountedShop(file, (zeroed - 1) * kCountedPage, QByteArray(kCountedPage, '\0'));

        docdb::salvageWalk::DamagedFile damaged(file);
        docdb::salvageWalk::Budget budget(QFileInfo(file).size(), {});
        std::vector<std::int64_t> read;
        int lost = 0;
        const docdb::salvageWalk::RowidWalk walk = docdb::salvageWalk::readRowidTable(
            damaged.db(), "documents", "SELECT rowid, data FROM documents WHERE rowid >= ?1 ORDER BY rowid",
            [&](const docdb::salvageWalk::Statement &row) { read.push_back(row.int64(0)); }, [&](std::int64_t) { ++lost; }, budget);
        QVERIFY(!walk.whole);
        QCOMPARE(walk.outOfOrder, std::int64_t(0));
        QCOMPARE(lost, 0);
        QCOMPARE(read, expected);
    }

    void aStopEndsTheRebuildWithNothingChanged_data()
    {
        QTest::addColumn<int>("stopAfter");
        QTest::newRow("before it begins") << -1;
        QTest::newRow("while documents are read") << 40;
        QTest::newRow("before the new file is put in place") << 0;
    }

    // Closing the program during a rebuild asks it to stop: it ends at once, the damaged file is
    // as it was, and nothing of the rebuild (its copy, its new file) stays behind.
    void aStopEndsTheRebuildWithNothingChanged()
    {
        QFETCH(int, stopAfter);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        const std::vector<qint64> root = countedShopRows(file, "SELECT rootpage FROM sqlite_schema WHERE name = 'documents'");
        overwriteCountedShop(file, (root.front() - 1) * 4096, QByteArray(4096, '\0'));
        const QByteArray damaged = test::fileBytes(file);

        std::stop_source stop;
        if (stopAfter < 0)
            stop.request_stop();
        StoppingChecks checks(stop, stopAfter);
        QVERIFY_THROWS_EXCEPTION(docdb::SalvageStopped,
                                 docdb::rebuildDamagedFile(file, QDateTime(QDate(2026, 5, 1), QTime(9, 30)), &checks, stop.get_token()));
        QVERIFY(test::fileBytes(file) == damaged);
        QCOMPARE(rebuildLeftovers(env.dataDir()), QStringList());
    }

    // What a rebuild stopped short (the program killed during it) left beside the file is
    // removed at the next start; what is not a rebuild's stays, and so does a new file that may
    // be the only copy left (the shop's own file gone).
    void whatAnInterruptedRebuildLeftIsRemoved()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeCountedShop();
        const QDir data(env.dataDir());
        const auto make = [&](const QString &path) {
            QVERIFY(QFileInfo(data.filePath(path)).dir().mkpath(QStringLiteral(".")));
            QFile touched(data.filePath(path));
            QVERIFY(touched.open(QIODevice::WriteOnly));
            touched.write("x");
        };
        make(QStringLiteral("rebuild-a1B2c3/readable.sqlite"));
        make(QStringLiteral("rebuild-a1B2c3/fresh.sqlite-wal"));
        make(QStringLiteral("rebuild-Zz9xY8/readable.sqlite"));
        make(QStringLiteral("rebuild-notes1/notes.txt")); // the owner's, whatever its name
        make(QStringLiteral("documents.sqlite.rebuilding"));
        make(QStringLiteral("documents.sqlite.rebuilding-wal"));
        QCOMPARE(docdb::removeRebuildLeftovers(file), 4);
        QCOMPARE(rebuildLeftovers(env.dataDir()), QStringList{QStringLiteral("rebuild-notes1")});

        make(QStringLiteral("documents.sqlite.rebuilding"));
        QVERIFY(QFile::rename(file, file + QStringLiteral(".moved")));
        QCOMPARE(docdb::removeRebuildLeftovers(file), 0);
        QVERIFY(QFileInfo::exists(file + QStringLiteral(".rebuilding")));
    }
};

QTEST_MAIN(TestSalvageCounts)
#include "tst_salvage_counts.moc"
