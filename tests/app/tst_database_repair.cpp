#include "app_database_repair.h"
#include "models/bill_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/salvage.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

using namespace tolvex;
using docdb::Map;

namespace {

constexpr int kRepairBills = 300;
constexpr int kRepairCustomers = 80;
constexpr int kRepairQueued = 40;
constexpr qint64 kRepairPage = 4096;

// The fixture shop: a profile, bills and customers delivered, and sales still queued (the
// network held back), in the program's own document file, closed as the program leaves it.
void writeRepairShop()
{
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);
    test::signInForRules(db, QStringLiteral("u1"));
    async::runSync(db.doc(QStringLiteral("users/u1")).set(test::registeredProfile({{"shopName", "Asha Stores"}, {"isShopSetupComplete", true}})));
    docdb::WriteBatch batch = db.batch();
    for (int i = 0; i < kRepairBills; ++i)
        batch.set(db.doc(QStringLiteral("users/u1/bills/b%1").arg(i)),
                  Map{{"billNumber", i}, {"note", QString(300, QLatin1Char('a' + i % 26))}});
    for (int i = 0; i < kRepairCustomers; ++i)
        batch.set(db.doc(QStringLiteral("users/u1/customers/c%1").arg(i)), Map{{"name", QString(200, QLatin1Char('c'))}});
    async::runSync(batch.commit());
    async::runSync(db.waitForPendingWrites());
    async::runSync(db.disableNetwork());
    for (int i = 0; i < kRepairQueued; ++i)
        async::runSync(db.doc(QStringLiteral("users/u1/bills/q%1").arg(i)).set(Map{{"note", QString(600, QLatin1Char('q'))}}));
    async::runSync(db.whenIdle());
}

constexpr int kRepairDocuments = 1 + kRepairBills + kRepairCustomers + kRepairQueued;

// What SQLite says of the whole file's pages, before the damage: (page, cells) of a tree's
// leaves, and a table's root.
struct RepairLeaf {
    qint64 page;
    int cells;
};
std::vector<RepairLeaf> leavesOf(const QString &file, const char *tree)
{
    std::vector<RepairLeaf> leaves;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT pageno, ncell FROM dbstat WHERE name=?1 AND pagetype='leaf' ORDER BY pageno", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, tree, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        leaves.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1)});
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return leaves;
}

qint64 rootOf(const QString &file, const char *table)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name=?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
    const qint64 root = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return root;
}

void changeBytes(const QString &path, qint64 at, qint64 length, const std::function<char(char)> &change)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    QByteArray bytes = file.read(length);
    for (char &c : bytes)
        c = change(c);
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(bytes), bytes.size());
}

void zeroPage(const QString &path, qint64 page)
{
    changeBytes(path, (page - 1) * kRepairPage, kRepairPage, [](char) { return '\0'; });
}

enum class RepairDamage { Header, SchemaFormat, FirstPage, RootOfDocuments, CutInHalf, LeavesZeroed, QueuedWriteMissing, QueueUnnamed, EveryPageZeroed };

struct RepairExpectation {
    int documents = kRepairDocuments; // saved
    int queued = kRepairQueued;
    int lost = 0;         // documents and queued writes; -1: not known whole, at least `leastLost`
    int queuedLost = 0;
    int leastLost = 0;
};

// Damages the fixture's file and answers what its rebuild must save and report.
RepairExpectation damage(const QString &file, RepairDamage kind)
{
    RepairExpectation expected;
    const std::vector<RepairLeaf> documents = leavesOf(file, "documents");
    const std::vector<RepairLeaf> outbound = leavesOf(file, "outbound");
    switch (kind) {
    case RepairDamage::Header:
        changeBytes(file, 0, 100, [](char c) { return char(c ^ 0xA5); });
        break;
    case RepairDamage::SchemaFormat:
        // The format's name and sizes whole, what follows them not (schema format, encoding).
        changeBytes(file, 44, 16, [](char c) { return char(c ^ 0xA5); });
        break;
    case RepairDamage::FirstPage:
        changeBytes(file, 100, 400, [](char c) { return char(c ^ 0xA5); });
        break;
    case RepairDamage::RootOfDocuments:
        zeroPage(file, rootOf(file, "documents"));
        break;
    case RepairDamage::CutInHalf: {
        const qint64 kept = QFileInfo(file).size() / kRepairPage / 2;
        expected.documents = expected.queued = 0;
        for (const RepairLeaf &leaf : documents)
            expected.documents += leaf.page <= kept ? leaf.cells : 0;
        for (const RepairLeaf &leaf : outbound)
            expected.queued += leaf.page <= kept ? leaf.cells : 0;
        expected.lost = -1;
        expected.leastLost = 1;
        QFile cut(file);
        cut.resize(kept * kRepairPage);
        break;
    }
    case RepairDamage::LeavesZeroed:
        // Two leaves in the middle of the documents: the key index still names their rows.
        for (const std::size_t at : {documents.size() / 3, documents.size() / 2}) {
            zeroPage(file, documents[at].page);
            expected.documents -= documents[at].cells;
            expected.lost += documents[at].cells;
        }
        break;
    case RepairDamage::QueuedWriteMissing: {
        // One write out of the middle of the queue: the numbers around it show the gap.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "DELETE FROM outbound WHERE seq = (SELECT min(seq) + 5 FROM outbound)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        expected.queued -= 1;
        expected.lost = expected.queuedLost = 1;
        break;
    }
    case RepairDamage::QueueUnnamed: {
        // The schema no longer names the queue's table: its rows are found on its pages, and
        // what the queue held before the first and after the last of them is not known.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE name='outbound'", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        expected.lost = -1;
        break;
    }
    case RepairDamage::EveryPageZeroed: {
        const qint64 pages = QFileInfo(file).size() / kRepairPage;
        changeBytes(file, 0, pages * kRepairPage, [](char) { return '\0'; });
        expected = {0, 0, -1, 0, 0};
        break;
    }
    }
    return expected;
}

} // namespace

class TestDatabaseRepair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rebuildSavesWhatCanBeReadAndSaysWhatWasLost_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("header bytes") << int(RepairDamage::Header);
        QTest::newRow("header: schema format and text encoding") << int(RepairDamage::SchemaFormat);
        QTest::newRow("page 1") << int(RepairDamage::FirstPage);
        QTest::newRow("interior page: the documents' root") << int(RepairDamage::RootOfDocuments);
        QTest::newRow("half the file cut") << int(RepairDamage::CutInHalf);
        QTest::newRow("leaf pages zeroed") << int(RepairDamage::LeavesZeroed);
        QTest::newRow("a queued write missing") << int(RepairDamage::QueuedWriteMissing);
        QTest::newRow("the queue's table unnamed") << int(RepairDamage::QueueUnnamed);
        QTest::newRow("every page zeroed") << int(RepairDamage::EveryPageZeroed);
    }

    // One fixture shop, damaged in each way the file's format leaves something to read: the
    // rebuild saves every record on a page that still parses, and reports what was lost (the
    // least that was lost, where part of the key index is gone too). With nothing to read, the
    // damaged file stays in place, untouched, and no new file is made.
    void rebuildSavesWhatCanBeReadAndSaysWhatWasLost()
    {
        QFETCH(int, kind);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeRepairShop();
        const RepairExpectation expected = damage(file, RepairDamage(kind));
        const QByteArray damagedBytes = test::fileBytes(file);

        const docdb::SalvageReport report =
            docdb::rebuildDamagedFile(file, QDateTime(QDate(2026, 5, 1), QTime(9, 30)), &databaseRepair::lostProfiles);
        QCOMPARE(report.documentsSaved, std::int64_t(expected.documents));
        QCOMPARE(report.queuedWritesSaved, std::int64_t(expected.queued));
        if (expected.lost >= 0) {
            QCOMPARE(report.recordsLost(), std::int64_t(expected.lost));
            QCOMPARE(report.queuedWritesLost, std::int64_t(expected.queuedLost));
            QVERIFY(report.lostIsExact);
        } else {
            QVERIFY2(report.documentsLost >= expected.leastLost, qPrintable(QString::number(report.documentsLost)));
            QVERIFY(!report.lostIsExact);
        }
        const QString said = databaseRepair::rebuiltText(report, false);
        QCOMPARE(said.contains(QLatin1String("at least")), expected.lost < 0 && report.recordsLost() > 0);
        if (expected.documents == 0 && expected.queued == 0) {
            QVERIFY(!report.replaced());
            QVERIFY2(said.startsWith(QLatin1String("Nothing could be read")), qPrintable(said));
            QVERIFY(test::fileBytes(file) == damagedBytes);
            QVERIFY(QDir(env.dataDir()).entryList({QStringLiteral("*damaged*"), QStringLiteral("*.rebuilding*"), QStringLiteral("rebuild-*")},
                                                  QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
            return;
        }
        QVERIFY(report.replaced());
        QVERIFY(report.documentsAdded.empty()); // the profile is among what was read
        QVERIFY(test::fileBytes(report.keptAs) == damagedBytes);

        // The rebuilt file opens as the shop: what was saved is there, and the queue goes on.
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        QVERIFY(db.damage().isEmpty());
        // Counted before anyone signs in: from then on the queue goes out.
        QCOMPARE(db.pendingWriteCount(), std::int64_t(expected.queued));
        test::signInForRules(db, QStringLiteral("u1"));
        QCOMPARE(async::runSync(db.doc(QStringLiteral("users/u1")).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));
        const std::size_t bills = async::runSync(db.collection(QStringLiteral("users/u1/bills")).get()).size();
        const std::size_t customers = async::runSync(db.collection(QStringLiteral("users/u1/customers")).get()).size();
        QCOMPARE(int(bills + customers) + 1, expected.documents);
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
    }

    // A shop whose records were saved but whose own profile was lost is never led to set up a
    // new shop: the rebuilt file gets a profile that says the shop is set up, and the owner is
    // asked for its details again.
    void aLostProfileIsNotASetUpScreen()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeRepairShop();
        zeroPage(file, leavesOf(file, "documents").front().page); // the profile's page, written first
        const docdb::SalvageReport report =
            docdb::rebuildDamagedFile(file, QDateTime(QDate(2026, 5, 1), QTime(9, 30)), &databaseRepair::lostProfiles);
        QCOMPARE(report.documentsAdded, std::vector<QString>{QStringLiteral("users/u1")});
        QVERIFY(databaseRepair::rebuiltText(report, false).contains(QLatin1String("enter them again in Settings")));
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        QCOMPARE(async::runSync(db.doc(QStringLiteral("users/u1")).get()).get("isShopSetupComplete").toBool(), true);
    }

    // "Export what can be read" starts in a folder that exists.
    void exportStartsInAFolderThatExists()
    {
        test::TestEnv env;
        QCOMPARE(databaseRepair::exportFolder(), env.documentsDir());
        qputenv("TOLVEX_DOCUMENTS_DIR", env.path(QStringLiteral("no-such-folder")).toUtf8());
        QCOMPARE(databaseRepair::exportFolder(), QDir::homePath());
    }

    // Bills that were read but are no bills the program understands are named among what is
    // not in the export.
    void exportCountsBillsThatDidNotDecode()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeRepairShop();
        {
            state::AppScope scope;
            docdb::DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            async::runSync(db.doc(QStringLiteral("users/u1/bills/odd")).set(Map{{"items", docdb::Array{docdb::Value(1)}}}));
            async::runSync(db.whenIdle());
        }
        const QString target = env.path(QStringLiteral("bills.csv"));
        const databaseRepair::ReadableExport written =
            async::runSync(databaseRepair::exportReadableBills(file, target, ExportFormat::csv));
        QVERIFY(written.notBills >= 1);
        QVERIFY2(databaseRepair::exportedText(written).contains(QString::number(written.unreadable + written.notBills)
                                                                + QStringLiteral(" records of the file could not be read")),
                 qPrintable(databaseRepair::exportedText(written)));
    }
};

QTEST_MAIN(TestDatabaseRepair)
#include "tst_database_repair.moc"
