#include "app_database_repair.h"
#include "models/bill_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/salvage.h"
#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/value_codec.h"
#include "platform/state/app_scope.h"

#include "support/damaged_shop.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtTest>

#include <sqlite3.h>

using namespace tolvex;
using namespace tolvex::test::damagedShop;
using docdb::Map;

namespace {

const QDateTime kRebuiltAt(QDate(2026, 5, 1), QTime(9, 30));
// Far more than any rebuild of the fixture takes (well under a second): a rebuild that goes
// round for ever fails here instead of hanging the run.
constexpr std::chrono::seconds kRebuildDeadline{60};

enum class RepairDamage {
    Header,
    SchemaFormat,
    FirstPage,
    RootOfDocuments,
    CutInHalf,
    LeavesZeroed,
    QueuedWriteMissing,
    QueueUnnamed,
    EveryPageZeroed,
    FlippedBits,
    CutLosingCounter,
    RewrittenRootAndHeader,
};

struct RepairExpectation {
    int documents = -1; // saved as written; -1: every document no damage touched (see `touched`)
    int queued = -1;    // -1: as many as were written; -2: some may be lost
    int lost = 0;       // documents and queued writes; -1: not known whole, at least `leastLost`
    int queuedLost = 0;
    int leastLost = 0;
    bool noneSetApart = true;
    // Documents whose stored bytes lie on a page the damage changed: they may be saved only as
    // written, set apart or counted as lost.
    std::set<QString> touched;
};

// Documents of `shop` that have a copy on one of `pages` of the undamaged file's bytes.
std::set<QString> documentsOnPages(const WrittenShop &shop, const QByteArray &fileBytes, const std::set<qint64> &pages)
{
    std::set<QString> found;
    for (const auto &[path, data] : shop.documents) {
        const std::set<qint64> holding = pagesHolding(fileBytes, data);
        if (std::any_of(holding.begin(), holding.end(), [&](qint64 page) { return pages.count(page) > 0; }))
            found.insert(path);
    }
    return found;
}

// Damages the fixture's file and answers what its rebuild must save and report.
RepairExpectation damage(const QString &file, const WrittenShop &shop, RepairDamage kind, unsigned seed, int bits)
{
    RepairExpectation expected;
    const QByteArray bytes = test::fileBytes(file);
    const std::vector<Leaf> documents = leavesOf(file, "documents");
    const std::vector<Leaf> outbound = leavesOf(file, "outbound");
    const int all = int(shop.documents.size());
    switch (kind) {
    case RepairDamage::Header:
        changeBytes(file, 0, 100, [](char c) { return char(c ^ 0xA5); });
        expected.documents = all;
        break;
    case RepairDamage::SchemaFormat:
        // The format's name and sizes whole, what follows them not (schema format, encoding).
        changeBytes(file, 44, 16, [](char c) { return char(c ^ 0xA5); });
        expected.documents = all;
        break;
    case RepairDamage::FirstPage:
        changeBytes(file, 100, 400, [](char c) { return char(c ^ 0xA5); });
        expected.documents = all;
        break;
    case RepairDamage::RootOfDocuments:
        zeroPage(file, rootOf(file, "documents"));
        expected.documents = all;
        break;
    case RepairDamage::CutInHalf:
    case RepairDamage::CutLosingCounter: {
        // Half the file, or the file up to the page that holds the bill counter, which every
        // sale rewrites (so that it lies among the newest pages).
        qint64 counterPage = 0;
        for (const qint64 page : pagesHolding(bytes, shop.documents.at(QStringLiteral("users/u1/counters/billing"))))
            if (std::any_of(documents.begin(), documents.end(), [page](const Leaf &leaf) { return leaf.page == page; }))
                counterPage = page;
        const qint64 kept = kind == RepairDamage::CutInHalf ? QFileInfo(file).size() / kPageSize / 2 : counterPage - 1;
        expected.documents = expected.queued = 0;
        for (const Leaf &leaf : documents)
            expected.documents += leaf.page <= kept ? leaf.cells : 0;
        for (const Leaf &leaf : outbound)
            expected.queued += leaf.page <= kept ? leaf.cells : 0;
        expected.lost = -1;
        // Half the file cuts the key index too, but not all of it; the newest pages may hold
        // the last of it.
        expected.leastLost = kind == RepairDamage::CutInHalf ? 1 : 0;
        QFile cut(file);
        cut.resize(kept * kPageSize);
        break;
    }
    case RepairDamage::LeavesZeroed:
        // Two leaves in the middle of the documents: the key index still names their rows.
        expected.documents = all;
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
        expected.documents = all;
        expected.queued = shop.queuedWrites - 1;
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
        expected.documents = all;
        expected.lost = -1;
        break;
    }
    case RepairDamage::EveryPageZeroed: {
        const qint64 pages = QFileInfo(file).size() / kPageSize;
        changeBytes(file, 0, pages * kPageSize, [](char) { return '\0'; });
        expected.documents = expected.queued = 0;
        expected.lost = -1;
        break;
    }
    case RepairDamage::FlippedBits: {
        const std::vector<Leaf> collections = leavesOf(file, "collections");
        const std::set<qint64> pages = flipBits(file, seed, 10, bits);
        expected.touched = documentsOnPages(shop, bytes, pages);
        // A collection's path changed changes where all of its documents belong.
        if (std::any_of(collections.begin(), collections.end(), [&](const Leaf &leaf) { return pages.count(leaf.page) > 0; }))
            for (const auto &[path, data] : shop.documents)
                expected.touched.insert(path);
        expected.lost = -1;
        expected.noneSetApart = false;
        expected.queued = -2; // those on a page the flips changed are left out, and counted
        break;
    }
    case RepairDamage::RewrittenRootAndHeader: {
        // The product every sale rewrote left older copies on pages since freed; with the
        // documents' root gone and the header (which finds the free pages) damaged, the pages
        // are read one by one, old copies and all.
        zeroPage(file, rootOf(file, "documents"));
        changeBytes(file, 0, 100, [](char c) { return char(c ^ 0xA5); });
        expected.documents = all;
        break;
    }
    }
    return expected;
}

// The data folder's entries that a rebuild leaves behind beyond the new file, the kept one, its
// log and the list of what was set apart: none.
QStringList scratchLeft(const QString &dataDir)
{
    QStringList left;
    for (const QString &name : QDir(dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name.contains(QLatin1String("rebuild")))
            left << name;
    return left;
}

int billNumberOf(const QByteArray &data) { return docdb::codec::decodeMap(data).value(QStringLiteral("billNumber")).toInt(); }

} // namespace

class TestDatabaseRepair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rebuildSavesWhatCanBeReadAndSaysWhatWasLost_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("bits"); // flipped in each page
        QTest::newRow("header bytes") << int(RepairDamage::Header) << 0u << 0;
        QTest::newRow("header: schema format and text encoding") << int(RepairDamage::SchemaFormat) << 0u << 0;
        QTest::newRow("page 1") << int(RepairDamage::FirstPage) << 0u << 0;
        QTest::newRow("interior page: the documents' root") << int(RepairDamage::RootOfDocuments) << 0u << 0;
        QTest::newRow("half the file cut") << int(RepairDamage::CutInHalf) << 0u << 0;
        QTest::newRow("the file cut before the counter's page") << int(RepairDamage::CutLosingCounter) << 0u << 0;
        QTest::newRow("leaf pages zeroed") << int(RepairDamage::LeavesZeroed) << 0u << 0;
        QTest::newRow("a queued write missing") << int(RepairDamage::QueuedWriteMissing) << 0u << 0;
        QTest::newRow("the queue's table unnamed") << int(RepairDamage::QueueUnnamed) << 0u << 0;
        QTest::newRow("every page zeroed") << int(RepairDamage::EveryPageZeroed) << 0u << 0;
        QTest::newRow("a rewritten document, its root and the header gone") << int(RepairDamage::RewrittenRootAndHeader) << 0u << 0;
        // Seeds 15 and 79 (64 bits a page) and 1 and 14 (200) make SQLite's walk meet a row
        // below one it read, then fail further on; 84 three rows out of order.
        const std::pair<unsigned, int> flips[] = {{2, 24}, {3, 24}, {84, 24}, {15, 64}, {79, 64}, {1, 200}, {14, 200}};
        for (const auto &[seed, bits] : flips)
            QTest::newRow(qPrintable(QStringLiteral("%1 bits flipped in each of 10 pages, seed %2").arg(bits).arg(seed)))
                << int(RepairDamage::FlippedBits) << seed << bits;
    }

    // One fixture shop, damaged in each way the file's format leaves something to read: the
    // rebuild ends, saves every record on a page that still holds together exactly as it was
    // written, sets apart or counts as lost every record the damage may have changed (never
    // saving one changed), reports what was lost (the least that was lost, where part of the key
    // index is gone too), and leaves the bill counter above every bill number it saved. With
    // nothing to read, the damaged file stays in place, untouched, and no new file is made; and
    // nothing of the rebuild's own stays behind either way.
    void rebuildSavesWhatCanBeReadAndSaysWhatWasLost()
    {
        QFETCH(int, kind);
        QFETCH(unsigned, seed);
        QFETCH(int, bits);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        const WrittenShop shop = writeShop();
        const RepairExpectation expected = damage(file, shop, RepairDamage(kind), seed, bits);
        const QByteArray damagedBytes = test::fileBytes(file);

        // Shared with the rebuild's thread, which a rebuild that does not end leaves behind.
        const auto outcome = std::make_shared<databaseRepair::Rebuilt>();
        QVERIFY2(endsWithin(kRebuildDeadline,
                            [outcome, file](std::stop_token stop) { *outcome = databaseRepair::rebuildNow(file, kRebuiltAt, stop); }),
                 "the rebuild did not end");
        const databaseRepair::Rebuilt rebuilt = *outcome;
        const docdb::SalvageReport &report = rebuilt.report;
        QVERIFY2(scratchLeft(env.dataDir()).isEmpty(), qPrintable(scratchLeft(env.dataDir()).join(QLatin1Char(' '))));
        const int queued = expected.queued == -2 ? int(report.queuedWritesSaved) : expected.queued < 0 ? shop.queuedWrites : expected.queued;
        QCOMPARE(report.queuedWritesSaved, std::int64_t(queued));
        if (expected.queued == -2)
            QVERIFY(report.lostIsExact ? report.queuedWritesSaved + report.queuedWritesLost == shop.queuedWrites
                                       : report.queuedWritesSaved + report.queuedWritesLost <= shop.queuedWrites);
        if (expected.noneSetApart && !report.setApart.empty())
            QFAIL(qPrintable(report.setApart.front().path() + QStringLiteral(" set apart: ") + report.setApart.front().reason));
        if (expected.lost >= 0) {
            QCOMPARE(report.recordsLost(), std::int64_t(expected.lost));
            QCOMPARE(report.queuedWritesLost, std::int64_t(expected.queuedLost));
            QVERIFY(report.lostIsExact);
        } else {
            QVERIFY2(report.documentsLost >= expected.leastLost, qPrintable(QString::number(report.documentsLost)));
            QVERIFY(!report.lostIsExact || RepairDamage(kind) == RepairDamage::FlippedBits);
        }
        const QString said = databaseRepair::rebuiltText(rebuilt, false);
        if (!report.replaced()) {
            QCOMPARE(expected.documents, 0);
            QVERIFY2(said.startsWith(QLatin1String("Nothing could be read")), qPrintable(said));
            QVERIFY(test::fileBytes(file) == damagedBytes);
            QVERIFY(QDir(env.dataDir()).entryList({QStringLiteral("*damaged*")}).isEmpty());
            return;
        }
        QVERIFY(test::fileBytes(report.keptAs) == damagedBytes);
        QCOMPARE(said.contains(QLatin1String("at least")), !report.lostIsExact && report.recordsLost() > 0);

        // What the new file holds: every document as it was written, none changed.
        const std::map<QString, QByteArray> saved = storedDocuments(file);
        const std::set<QString> completed(report.documentsAdded.begin(), report.documentsAdded.end());
        const std::set<QString> replaced(report.documentsReplaced.begin(), report.documentsReplaced.end());
        int asWritten = 0;
        for (const auto &[path, data] : saved) {
            if (completed.count(path) || replaced.count(path))
                continue;
            QVERIFY2(shop.documents.count(path), qPrintable(path + QStringLiteral(" was never written")));
            QVERIFY2(shop.documents.at(path) == data, qPrintable(path + QStringLiteral(" was saved changed")));
            ++asWritten;
        }
        QCOMPARE(std::int64_t(asWritten + replaced.size()), report.documentsSaved);
        if (expected.documents >= 0) {
            QCOMPARE(report.documentsSaved, std::int64_t(expected.documents));
        } else {
            // Every document the damage did not touch is saved; the others are saved as written,
            // set apart or counted as lost.
            for (const auto &[path, data] : shop.documents)
                if (!expected.touched.count(path) && !replaced.count(path))
                    QVERIFY2(saved.count(path), qPrintable(path + QStringLiteral(" was on no damaged page but is not saved")));
            QVERIFY(report.documentsSaved + report.recordsSetApart() + report.documentsLost >= std::int64_t(shop.documents.size()));
        }
        for (const docdb::SetApartDocument &each : report.setApart)
            QVERIFY2(!saved.count(each.path()) || replaced.count(each.path()) || completed.count(each.path()), qPrintable(each.path()));
        if (!report.setApart.empty()) {
            QVERIFY2(said.contains(QString::number(report.recordsSetApart()) + QStringLiteral(" record")) && said.contains(QLatin1String("may be wrong"))
                         && said.contains(QFileInfo(rebuilt.setApartList).fileName()),
                     qPrintable(said));
            QVERIFY(QFileInfo::exists(rebuilt.setApartList));
        }

        // The counter goes on above every bill number saved, and the page says from where.
        const Map counter = docdb::codec::decodeMap(saved.at(QStringLiteral("users/u1/counters/billing")));
        const int next = int(counter.value(QStringLiteral("billNumber")).toInt()) + 1;
        for (const auto &[path, data] : saved)
            if (path.startsWith(QLatin1String("users/u1/bills/")))
                QVERIFY2(billNumberOf(data) < next, qPrintable(path));
        if (expected.documents == int(shop.documents.size()))
            QCOMPARE(next, shop.highestBill + 1);
        QVERIFY2(said.contains(QStringLiteral("New bills are numbered from #") + QString::number(next)), qPrintable(said));

        // The rebuilt file opens as the shop: what was saved is there, and the queue goes on.
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        QVERIFY(db.damage().isEmpty());
        // Counted before anyone signs in: from then on the queue goes out.
        QCOMPARE(db.pendingWriteCount(), std::int64_t(queued));
        test::signInForRules(db, QStringLiteral("u1"));
        if (saved.count(QStringLiteral("users/u1")) && !completed.count(QStringLiteral("users/u1")))
            QCOMPARE(async::runSync(db.doc(QStringLiteral("users/u1")).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
    }

    // A shop whose records were saved but whose own profile was lost is never led to set up a
    // new shop: the rebuilt file gets a profile that says the shop is set up, and the owner is
    // asked for its details again.
    void aLostProfileIsNotASetUpScreen()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeShop(30, 0);
        zeroPage(file, leavesOf(file, "documents").front().page); // the profile's page, written first
        const databaseRepair::Rebuilt rebuilt = databaseRepair::rebuildNow(file, kRebuiltAt);
        const docdb::SalvageReport &report = rebuilt.report;
        QCOMPARE(report.documentsAdded, std::vector<QString>{QStringLiteral("users/u1")});
        QVERIFY(databaseRepair::rebuiltText(rebuilt, false).contains(QLatin1String("enter them again in Settings")));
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

    // Bills that were read but are no bills the program understands are left out of the export
    // and said to be.
    void exportLeavesOutBillsThatMayBeWrong()
    {
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        writeShop(30, 0);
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
        // The odd one, and any other bill of its page: a record out of form casts doubt on the page
        // it was read from.
        QVERIFY(written.doubtfulBills >= 1);
        QCOMPARE(written.bills + written.doubtfulBills, 31);
        const QString said = databaseRepair::exportedText(written);
        QVERIFY2(said.contains(QString::number(written.doubtfulBills) + QStringLiteral(" bill")) && said.contains(QLatin1String("may be wrong")),
                 qPrintable(said));
    }
};

QTEST_MAIN(TestDatabaseRepair)
#include "tst_database_repair.moc"
