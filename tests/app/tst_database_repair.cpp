#include "app_database_repair.h"
#include "app_database_repair_records.h"
#include "core/services/offline_storage_service.h"
#include "models/bill_model.h"
#include "models/product_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/salvage.h"
#include "platform/docdb/value_codec.h"
#include "platform/state/app_scope.h"

#include "support/damaged_shop.h"
#include "support/repair_damage.h"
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
constexpr std::chrono::seconds kRebuildDeadline{30};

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

// A bill as a sale writes it: two lines of 30 and 2 x 12.50, numbered `number`.
Map soundBill(int number)
{
    const Timestamp when = Timestamp::fromMillis(1'690'000'000'000);
    const CartItem tea({.productId = QStringLiteral("product_1690000000000_0001"), .name = QStringLiteral("Tea"), .price = Money::fromPaise(3000)});
    const CartItem bun({.productId = QStringLiteral("product_1690000000000_0002"), .name = QStringLiteral("Bun"), .price = Money::fromPaise(1250),
                        .quantity = 2});
    return BillModel({.billNumber = number, .items = {tea, bun}, .total = Money::fromPaise(5500), .receivedAmount = Money::fromPaise(5500),
                      .createdAt = when, .date = when.localDateKey()})
        .toFirestore();
}

Map with(Map map, const QString &key, docdb::Value value)
{
    map.insert(key, std::move(value));
    return map;
}

Map renamed(const Map &map, const QString &from, const QString &to)
{
    Map out;
    for (const auto &[key, value] : map)
        out.insert(key == from ? to : key, value);
    return out;
}

Map withLine(const Map &bill, const QString &key, docdb::Value value)
{
    docdb::Array lines = bill.value(QStringLiteral("items")).toArray();
    Map first = lines.front().toMap();
    first.insert(key, std::move(value));
    lines.front() = docdb::Value(std::move(first));
    return with(bill, QStringLiteral("items"), docdb::Value(std::move(lines)));
}

Map soundProduct()
{
    return ProductModel({.id = QStringLiteral("product_1690000000000_0001"), .name = QStringLiteral("Tea"), .price = Money::fromPaise(3000),
                         .stock = 40, .createdAt = Timestamp::fromMillis(1'690'000'000'000)})
        .toFirestore();
}

} // namespace

class TestDatabaseRepair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rebuildSavesWhatCanBeReadAndSaysWhatWasLost_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("bits"); // flipped in each page
        QTest::addColumn<bool>("backward"); // SQLite's walk meets a row below one it read
        QTest::newRow("header bytes") << int(RepairDamage::Header) << 0u << 0 << false;
        QTest::newRow("header: schema format and text encoding") << int(RepairDamage::SchemaFormat) << 0u << 0 << false;
        QTest::newRow("page 1") << int(RepairDamage::FirstPage) << 0u << 0 << false;
        QTest::newRow("interior page: the documents' root") << int(RepairDamage::RootOfDocuments) << 0u << 0 << false;
        QTest::newRow("half the file cut") << int(RepairDamage::CutInHalf) << 0u << 0 << false;
        QTest::newRow("the file cut before the counter's page") << int(RepairDamage::CutLosingCounter) << 0u << 0 << false;
        QTest::newRow("leaf pages zeroed") << int(RepairDamage::LeavesZeroed) << 0u << 0 << false;
        QTest::newRow("a queued write missing") << int(RepairDamage::QueuedWriteMissing) << 0u << 0 << false;
        QTest::newRow("the queue's table unnamed") << int(RepairDamage::QueueUnnamed) << 0u << 0 << false;
        QTest::newRow("every page zeroed") << int(RepairDamage::EveryPageZeroed) << 0u << 0 << false;
        QTest::newRow("a rewritten document, its root and the header gone") << int(RepairDamage::RewrittenRootAndHeader) << 0u << 0 << false;
        QTest::newRow("a leaf whose free bytes do not add up") << int(RepairDamage::LeafFreeBytesOff) << 0u << 0 << false;
        QTest::newRow("a queue page whose free bytes do not add up") << int(RepairDamage::QueuePageFreeBytesOff) << 0u << 0 << false;
        QTest::newRow("a record's text no longer a character") << int(RepairDamage::TextNoLongerUtf8) << 0u << 0 << false;
        QTest::newRow("a key index page that does not hold together") << int(RepairDamage::KeyIndexPageNotWhole) << 0u << 0 << false;
        QTest::newRow("a record that no longer decodes") << int(RepairDamage::RecordNoLongerDecodes) << 0u << 0 << false;
        QTest::newRow("an id one letter off on its page") << int(RepairDamage::IdOneLetterOff) << 0u << 0 << false;
        QTest::newRow("the counter behind the bills") << int(RepairDamage::CounterBehindBills) << 0u << 0 << false;
        QTest::newRow("the queue's last page and its counter") << int(RepairDamage::QueueTailAndItsCounter) << 0u << 0 << false;
        for (const unsigned percent : {30u, 50u, 90u})
            QTest::newRow(qPrintable(QStringLiteral("the file cut at %1% of its pages").arg(percent))) << int(RepairDamage::CutAt) << percent << 0
                                                                                                       << false;
        QTest::newRow("the counter's page zeroed") << int(RepairDamage::CounterPageZeroed) << 0u << 0 << false;
        QTest::newRow("a bill's id turned into an older bill's") << int(RepairDamage::IdTurnedIntoAnother) << 0u << 0 << false;
        QTest::newRow("an absurd number on a bill set apart") << int(RepairDamage::AbsurdNumberSetApart) << 0u << 0 << false;
        QTest::newRow("queued writes left out above the queue's counter") << int(RepairDamage::UnrestoredWriteAboveQueueCounter) << 0u << 0
                                                                          << false;
        // With seeds 1, 8 and 14 (200 bits a page), SQLite's walk meets a row below one it read
        // and then fails further on: a walk that went back to it would go round for ever. With
        // the others marked it meets such rows too; with 3, 12 and 15 none (12 and 15 reach a
        // page that only the end of the long bill lies on, which casts doubt on its leaf).
        const std::tuple<unsigned, int, bool> flips[] = {{3, 24, false}, {8, 24, true},  {9, 24, true},   {12, 24, false}, {19, 24, true},
                                                         {34, 24, true}, {1, 64, true},  {3, 64, true},   {15, 64, false}, {29, 64, true},
                                                         {1, 200, true}, {8, 200, true}, {14, 200, true}};
        for (const auto &[seed, bits, backward] : flips)
            QTest::newRow(qPrintable(QStringLiteral("%1 bits flipped in each of 10 pages, seed %2").arg(bits).arg(seed)))
                << int(RepairDamage::FlippedBits) << seed << bits << backward;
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
        QFETCH(bool, backward);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        WrittenShop shop = writeShop();
        const RepairExpectation expected = damage(file, shop, RepairDamage(kind), seed, bits);
        const QByteArray damagedBytes = test::fileBytes(file);

        // Shared with the rebuild's thread, which a rebuild that does not end leaves behind.
        const auto outcome = std::make_shared<databaseRepair::Rebuilt>();
        QVERIFY2(endsWithin(kRebuildDeadline,
                            [outcome, file](std::stop_token stop) { *outcome = databaseRepair::rebuildNow(file, kRebuiltAt, stop); }),
                 "the rebuild did not end");
        const databaseRepair::Rebuilt rebuilt = *outcome;
        const docdb::SalvageReport &report = rebuilt.report;
        QCOMPARE(report.rowsOutOfOrder > 0, backward);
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
            QVERIFY(!report.lostIsExact);
        }
        if (expected.setApart >= 0)
            QCOMPARE(report.recordsSetApart(), std::int64_t(expected.setApart));
        if (expected.queuedLeftOut >= 0)
            QCOMPARE(report.queuedWritesLost, std::int64_t(expected.queuedLeftOut));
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
        QCOMPARE(said.contains(QLatin1String("may be missing without being counted")), !report.lostIsExact && report.recordsLost() == 0);

        // Batches the rebuild adds, and those made after it, are numbered past every one the
        // damaged file gave (the upstream knows each by its number for good); every queued batch
        // is still written by the shop's own user.
        QVERIFY2(lastBatchOf(file) >= shop.lastBatch, qPrintable(QString::number(lastBatchOf(file))));
        const std::vector<std::pair<std::int64_t, QString>> batches = queuedBatches(file);
        QCOMPARE(std::int64_t(batches.size()), std::int64_t(queued) + report.queuedWritesAdded);
        for (std::size_t i = 0; i < batches.size(); ++i) {
            QCOMPARE(batches[i].second, QStringLiteral("u1"));
            if (i >= std::size_t(queued))
                QVERIFY2(batches[i].first > shop.lastBatch, qPrintable(QString::number(batches[i].first)));
        }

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
            if (RepairDamage(kind) != RepairDamage::CutAt) // a cut loses the index entries of what it cut too
                QVERIFY(report.documentsSaved + report.recordsSetApart() + report.documentsLost >= std::int64_t(shop.documents.size()));
        }
        for (const docdb::SetApartDocument &each : report.setApart) {
            QVERIFY2(!saved.count(each.path()) || replaced.count(each.path()) || completed.count(each.path())
                         || expected.setApartBeside.count(each.path()),
                     qPrintable(each.path()));
            if (!expected.everyReason.isEmpty())
                QCOMPARE(each.reason, expected.everyReason);
        }
        for (const QString &path : expected.setApartBeside) {
            QVERIFY2(saved.count(path) && saved.at(path) == shop.documents.at(path), qPrintable(path + QStringLiteral(" is not saved as written")));
            QVERIFY2(std::any_of(report.setApart.begin(), report.setApart.end(), [&](const docdb::SetApartDocument &each) { return each.path() == path; }),
                     qPrintable(path + QStringLiteral(": its damaged copy is not set apart")));
        }
        if (!report.setApart.empty()) {
            QVERIFY2(said.contains(QString::number(report.recordsSetApart()) + QStringLiteral(" record")) && said.contains(QLatin1String("may be wrong"))
                         && said.contains(QFileInfo(rebuilt.setApartList).fileName()),
                     qPrintable(said));
            QVERIFY(QFileInfo::exists(rebuilt.setApartList));
        }

        // The counter goes on above every bill number saved and every number ever handed out (past
        // the block recorded last), and the page says from where.
        const Map counter = docdb::codec::decodeMap(saved.at(QStringLiteral("users/u1/counters/billing")));
        const int next = int(counter.value(QStringLiteral("billNumber")).toInt()) + 1;
        for (const auto &[path, data] : saved)
            if (path.startsWith(QLatin1String("users/u1/bills/")))
                QVERIFY2(billNumberOf(data) < next, qPrintable(path));
        QVERIFY2(next > shop.handedOut && shop.handedOut >= shop.highestBill, qPrintable(QString::number(next)));
        if (expected.nextKnown)
            QCOMPARE(next, shop.handedOut + 1);
        const QRegularExpressionMatch numbering = QRegularExpression(QStringLiteral("New bills are numbered from #(\\d+) on")).match(said);
        QVERIFY2(numbering.hasMatch() && said.contains(QLatin1String("skipped")), qPrintable(said));
        QCOMPARE(numbering.captured(1).toInt(), next);
        const auto counters = [&](docdb::DocumentDatabase &db, docdb::FilterOp op) {
            return async::runSync(db.collection(QStringLiteral("users/u1/counters")).where(QStringLiteral("billNumber"), op, next - 1).get()).size();
        };

        // The rebuilt file opens as the shop: what was saved is there, and the queue goes on.
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        QVERIFY(db.damage().isEmpty());
        // Counted before anyone signs in: from then on the queue goes out (with the counter
        // written after it where its queued writes would set it back).
        QCOMPARE(db.pendingWriteCount(), std::int64_t(queued) + report.queuedWritesAdded);
        test::signInForRules(db, QStringLiteral("u1"));
        if (saved.count(QStringLiteral("users/u1")) && !completed.count(QStringLiteral("users/u1")))
            QCOMPARE(async::runSync(db.doc(QStringLiteral("users/u1")).get()).get("shopName").toString(), QStringLiteral("Asha Stores"));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
        // The counter's index holds its number alone (none it held before it was moved on).
        QCOMPARE(counters(db, docdb::FilterOp::Equal), std::size_t(1));
        QCOMPARE(counters(db, docdb::FilterOp::Less), std::size_t(0));
        // The next sale gets the number the page named.
        async::runSync(OfflineStorageService::initialize());
        const BillModel sold = async::runSync(
            OfflineStorageService::saveNewBill(BillModel::fromData(QStringLiteral("bill_after_rebuild"), soundBill(0)), std::nullopt, Money()));
        QCOMPARE(sold.billNumber(), next);
    }

    void aKillWhileTheRebuiltFileGoesInPlaceIsFinishedAtTheNextStart_data()
    {
        QTest::addColumn<QString>("step"); // the last step done before the kill
        QTest::addColumn<bool>("logged"); // the damaged file's log holds commits
        QTest::newRow("marked whole, nothing renamed") << QStringLiteral("marked") << false;
        QTest::newRow("between the renames") << QStringLiteral("moved aside") << false;
        QTest::newRow("in place, the mark not yet removed") << QStringLiteral("in place") << false;
        QTest::newRow("log folded: marked whole, nothing renamed") << QStringLiteral("marked") << true;
        QTest::newRow("log folded: the folded copy kept, the damaged file not moved") << QStringLiteral("kept folded") << true;
        QTest::newRow("log folded: between the renames") << QStringLiteral("moved aside") << true;
        QTest::newRow("log folded: in place") << QStringLiteral("in place") << true;
    }

    // The program killed (or the power lost) at any step of putting the rebuilt file in place:
    // the next start finishes it. The shop's file is the rebuilt one, the damaged file is kept
    // under its dated name with the commits of its log folded in and no log or shared memory
    // beside it, and nothing of the rebuild's own stays.
    void aKillWhileTheRebuiltFileGoesInPlaceIsFinishedAtTheNextStart()
    {
        QFETCH(QString, step);
        QFETCH(bool, logged);
        test::TestEnv env;
        const QString file = test::testDatabasePath();
        const WrittenShop shop = writeShop();
        const qint64 damagedPage = leavesOf(file, "documents")[leavesOf(file, "documents").size() / 2].page;
        if (logged) {
            // As a program killed while it ran leaves its file: a commit still in its log, none of
            // it in the file itself.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            const int rc = sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; CREATE TABLE logged(x); INSERT INTO logged VALUES(42)", nullptr, nullptr,
                                        nullptr);
            sqlite3_close(db);
            QCOMPARE(rc, SQLITE_OK);
            QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
        }
        zeroPage(file, damagedPage);
        const QByteArray damagedBytes = test::fileBytes(file);

        struct Killed {};
        docdb::setRebuildFaultPointForTesting([step](const QString &done) {
            if (done == step)
                throw Killed();
        });
        const auto noFault = qScopeGuard([] { docdb::setRebuildFaultPointForTesting({}); });
        bool killed = false;
        try {
            databaseRepair::rebuildNow(file, kRebuiltAt);
        } catch (const Killed &) {
            killed = true;
        }
        QCOMPARE(killed, !step.isEmpty());
        docdb::setRebuildFaultPointForTesting({});
        // The next start.
        databaseRepair::removeLeftovers(file);

        const QDir data(env.dataDir());
        const QStringList kept = data.entryList({QStringLiteral("documents-damaged-*.sqlite")});
        QCOMPARE(kept, QStringList{QStringLiteral("documents-damaged-20260501-093000.sqlite")});
        const QString keptPath = data.filePath(kept.first());
        const QStringList left = data.entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            QVERIFY2(!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")) && !name.contains(QLatin1String(".rebuil"))
                         && !name.contains(QLatin1String(".folded")),
                     qPrintable(left.join(QLatin1Char(' '))));
        if (logged) {
            // The log's commit is in the kept file itself (read as it stands, no log looked for).
            sqlite3 *db = nullptr;
            const QByteArray uri = QUrl::fromLocalFile(keptPath).toEncoded() + "?immutable=1";
            QCOMPARE(sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr), SQLITE_OK);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT x FROM logged", -1, &stmt, nullptr);
            const bool read = stmt && sqlite3_step(stmt) == SQLITE_ROW;
            const int value = read ? sqlite3_column_int(stmt, 0) : 0;
            sqlite3_finalize(stmt);
            sqlite3_close(db);
            QVERIFY(read);
            QCOMPARE(value, 42);
        } else {
            QVERIFY(test::fileBytes(keptPath) == damagedBytes);
        }
        QCOMPARE(scratchLeft(env.dataDir()), QStringList());

        // The shop's file is the rebuilt one: every record of a page left whole, the next number
        // past every one handed out.
        const std::map<QString, QByteArray> saved = storedDocuments(file);
        QVERIFY2(saved.size() > shop.documents.size() / 2, qPrintable(QString::number(saved.size())));
        for (const auto &[path, data] : saved)
            if (shop.documents.count(path) && path != QLatin1String("users/u1/counters/billing"))
                QVERIFY2(shop.documents.at(path) == data, qPrintable(path));
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        QVERIFY(db.damage().isEmpty());
        test::signInForRules(db, QStringLiteral("u1"));
        async::runSync(OfflineStorageService::initialize());
        const BillModel sold = async::runSync(
            OfflineStorageService::saveNewBill(BillModel::fromData(QStringLiteral("bill_after_rebuild"), soundBill(0)), std::nullopt, Money()));
        QCOMPARE(sold.billNumber(), shop.handedOut + 1);
    }

    void aRecordOutOfItsFormIsSetApart_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("id");
        QTest::addColumn<Map>("data");
        QTest::addColumn<QString>("why"); // part of the reason; empty: it fits
        const QString bills = QStringLiteral("users/u1/bills");
        const QString bill = QStringLiteral("bill_1690000000000_0001");
        const QString products = QStringLiteral("users/u1/products");
        const QString product = QStringLiteral("product_1690000000000_0001");
        const Map sound = soundBill(1001);
        QTest::newRow("a bill as a sale writes it") << bills << bill << sound << QString();
        QTest::newRow("a bill of an old form, its id too") << bills << QStringLiteral("b17") << sound << QString();
        QTest::newRow("a bill's total off by a fraction of a paisa's millionth") << bills << bill
                                                                                    << with(sound, QStringLiteral("total"), 55.000000001) << QString();
        QTest::newRow("a product's id among bills") << bills << product << sound << QStringLiteral("its id is not one of its kind");
        QTest::newRow("a total between paise") << bills << bill << with(sound, QStringLiteral("total"), 55.0002)
                                               << QStringLiteral("its total is not a whole number of paise");
        QTest::newRow("a total past any shop's") << bills << bill << with(sound, QStringLiteral("total"), 5.5e13)
                                                 << QStringLiteral("its total is beyond any amount");
        QTest::newRow("a received amount below zero") << bills << bill << with(sound, QStringLiteral("receivedAmount"), -55.0)
                                                      << QStringLiteral("its receivedAmount is negative");
        QTest::newRow("lines that do not add up to the total") << bills << bill << withLine(sound, QStringLiteral("quantity"), 3)
                                                               << QStringLiteral("its lines do not add up to its total");
        QTest::newRow("a line's price between paise") << bills << bill << withLine(sound, QStringLiteral("price"), 30.004)
                                                      << QStringLiteral("a line: its price is not a whole number of paise");
        QTest::newRow("a bill number with a fraction") << bills << bill << with(sound, QStringLiteral("billNumber"), 1001.5)
                                                       << QStringLiteral("its billNumber is not a whole number");
        QTest::newRow("a bill number beyond a whole number") << bills << bill << with(sound, QStringLiteral("billNumber"), std::int64_t(1) << 40)
                                                             << QStringLiteral("wrong type");
        QTest::newRow("a field name one letter off") << bills << bill << renamed(sound, QStringLiteral("paymentMethod"), QStringLiteral("paymentMetho$"))
                                                     << QStringLiteral("the field name \"paymentMetho$\" is damaged");
        QTest::newRow("a payment method one letter off") << bills << bill << with(sound, QStringLiteral("paymentMethod"), QStringLiteral("cazh"))
                                                         << QStringLiteral("its paymentMethod is damaged");
        QTest::newRow("lines of the wrong type") << bills << bill << with(sound, QStringLiteral("items"), docdb::Array{docdb::Value(1)})
                                                 << QStringLiteral("wrong type");
        QTest::newRow("a product as written") << products << product << soundProduct() << QString();
        QTest::newRow("a price that reads as nothing") << products << product << with(soundProduct(), QStringLiteral("price"), 3e-300)
                                                       << QStringLiteral("its price is not a whole number of paise");
        QTest::newRow("a stock with a fraction") << products << product << with(soundProduct(), QStringLiteral("stock"), 1.5)
                                                 << QStringLiteral("its stock is not a whole number");
        QTest::newRow("a field beside the one it resembles") << bills << bill << with(sound, QStringLiteral("Date"), QStringLiteral("2023-07-22"))
                                                             << QString();
        QTest::newRow("a customer who owes nothing but is owed") << QStringLiteral("users/u1/customers") << QStringLiteral("customer_1690000000000_0001")
                                                                 << Map{{"name", "Ravi"}, {"balance", -250.5}} << QString();
        QTest::newRow("a ledger entry's type one letter off") << QStringLiteral("users/u1/transactions") << QStringLiteral("txn_1690000000000_0001")
                                                              << Map{{"customerId", "customer_1690000000000_0001"}, {"type", "paymemt"}, {"amount", 10.0}}
                                                              << QStringLiteral("its type is damaged");
        QTest::newRow("a counter that holds no number") << QStringLiteral("users/u1/counters") << QStringLiteral("billing")
                                                        << Map{{"billNumber", "abc"}} << QStringLiteral("its billNumber is not a whole number");
        QTest::newRow("a record the shop's forms do not cover") << QStringLiteral("support_tickets") << QStringLiteral("t1")
                                                                << Map{{"anything", 1.23456}} << QString();
    }

    // A record whose fields or id do not fit its collection's form is set apart, and says why;
    // records as the program writes them (and of older forms) fit.
    void aRecordOutOfItsFormIsSetApart()
    {
        QFETCH(QString, collection);
        QFETCH(QString, id);
        QFETCH(Map, data);
        QFETCH(QString, why);
        databaseRepair::ShopRecordChecks checks;
        const QString found = checks.misfit(collection, id, data);
        if (why.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found));
        else
            QVERIFY2(found.contains(why), qPrintable(found));
    }

    // A collection's path one character off the shop's own is a damaged name; others are not
    // judged.
    void aDamagedCollectionNameIsKnown()
    {
        databaseRepair::ShopRecordChecks checks;
        for (const char *damaged : {"usess/u1/bills", "users/u1/bilks", "users/u1/custOmers"})
            QVERIFY2(!checks.collectionMisfit(QLatin1String(damaged)).isEmpty(), damaged);
        for (const char *fits : {"users/u1/bills", "users/u1/customers", "users/u1/ledger", "support_tickets", "users"})
            QVERIFY2(checks.collectionMisfit(QLatin1String(fits)).isEmpty(), fits);
    }

    void theCounterGoesOnFromEveryNumberRead_data()
    {
        QTest::addColumn<QList<int>>("saved");     // bill numbers of the bills saved
        QTest::addColumn<QList<int>>("setApart");  // of the bills set apart
        QTest::addColumn<int>("counter");          // the saved counter; 0: none
        QTest::addColumn<int>("queued");           // a queued bill's number; 0: none
        QTest::addColumn<int>("expected");         // the counter after the rebuild
        QTest::addColumn<QList<int>>("contradicted"); // saved bills the rest contradict
        QTest::addColumn<int>("handedOut");        // recorded outside the file; 0: nothing
        QTest::newRow("the counter at the last bill") << QList<int>{1001, 1002, 1005} << QList<int>{} << 1005 << 0 << 1005 << QList<int>{} << 0;
        QTest::newRow("the counter lost") << QList<int>{1001, 1003} << QList<int>{} << 0 << 0 << 1003 << QList<int>{} << 0;
        QTest::newRow("the counter behind the bills") << QList<int>{1001, 1007} << QList<int>{} << 1004 << 0 << 1007 << QList<int>{} << 0;
        QTest::newRow("the highest bill set apart, nothing recorded") << QList<int>{1001, 1003} << QList<int>{1009} << 0 << 0 << 1009
                                                                      << QList<int>{} << 0;
        QTest::newRow("a queued bill above them") << QList<int>{1001} << QList<int>{} << 0 << 1020 << 1020 << QList<int>{} << 0;
        QTest::newRow("an absurd number set apart") << QList<int>{1001} << QList<int>{2'000'000} << 1010 << 0 << 1010 << QList<int>{} << 0;
        QTest::newRow("a saved bill past what the counter gave") << QList<int>{1001, 150'000} << QList<int>{} << 1010 << 0 << 1010
                                                                 << QList<int>{150'000} << 0;
        QTest::newRow("a fall-back number set apart is past what the counter gave") << QList<int>{1001} << QList<int>{99'999} << 1010 << 0
                                                                                    << 1010 << QList<int>{} << 0;
        QTest::newRow("the highest fall-back number saved") << QList<int>{1001, 99'999} << QList<int>{} << 1010 << 0 << 99'999 << QList<int>{}
                                                            << 0;
        QTest::newRow("a fall-back number is no contradiction") << QList<int>{1001, 54'321} << QList<int>{} << 1010 << 0 << 54'321
                                                                << QList<int>{} << 0;
        // What the till recorded as handed out, outside the file: the counter goes on past it,
        // and a number set apart above it is not believed, whether the counter is saved or not.
        QTest::newRow("the counter lost, the record past the bills") << QList<int>{1001, 1003} << QList<int>{} << 0 << 0 << 1050 << QList<int>{}
                                                                     << 1050;
        QTest::newRow("the counter saved, the record past it") << QList<int>{1001, 1003} << QList<int>{} << 1003 << 0 << 1050 << QList<int>{}
                                                               << 1050;
        QTest::newRow("a number set apart within the record") << QList<int>{1001} << QList<int>{1049} << 0 << 0 << 1050 << QList<int>{} << 1050;
        QTest::newRow("a damaged number set apart past the record") << QList<int>{1001, 4560} << QList<int>{68'722} << 4567 << 0 << 4600
                                                                    << QList<int>{} << 4600;
        QTest::newRow("a damaged number set apart past the record, the counter lost") << QList<int>{1001, 4560} << QList<int>{68'722} << 0 << 0
                                                                                      << 4600 << QList<int>{} << 4600;
        QTest::newRow("a saved bill past the record and the counter") << QList<int>{1001, 150'000} << QList<int>{} << 4567 << 0 << 4600
                                                                      << QList<int>{150'000} << 4600;
    }

    // A rebuilt shop's counter goes on from the highest number the file shows was issued: the
    // saved counter, the saved bills, the bills set apart (unless absurd) and the queued ones;
    // a saved bill numbered past anything the counter ever gave is set apart itself.
    void theCounterGoesOnFromEveryNumberRead()
    {
        QFETCH(QList<int>, saved);
        QFETCH(QList<int>, setApart);
        QFETCH(int, counter);
        QFETCH(int, queued);
        QFETCH(int, expected);
        QFETCH(QList<int>, contradicted);
        QFETCH(int, handedOut);
        const QString bills = QStringLiteral("users/u1/bills");
        databaseRepair::ShopRecordChecks checks(handedOut > 0 ? std::map<QString, int>{{QStringLiteral("u1"), handedOut}} : std::map<QString, int>{});
        docdb::SalvageReport report;
        for (const int number : saved) {
            QVERIFY(checks.misfit(bills, QStringLiteral("b%1").arg(number), soundBill(number)).isEmpty());
            report.savedPaths.push_back(bills + QStringLiteral("/b%1").arg(number));
        }
        for (const int number : setApart) {
            checks.misfit(bills, QStringLiteral("b%1").arg(number), soundBill(number));
            report.setApart.push_back({bills, QStringLiteral("b%1").arg(number), soundBill(number), QStringLiteral("its page is damaged")});
        }
        if (counter > 0) {
            checks.misfit(QStringLiteral("users/u1/counters"), QStringLiteral("billing"), Map{{"billNumber", counter}, {"note", "kept"}});
            report.savedPaths.push_back(QStringLiteral("users/u1/counters/billing"));
        }
        if (queued > 0)
            checks.queued(bills + QStringLiteral("/q1"), soundBill(queued));
        // As the rebuild does: what the rest contradicts is set apart before the file is completed.
        QStringList found;
        for (const auto &[path, why] : checks.contradicted(report, [](const QString &) { return true; })) {
            found << path;
            report.savedPaths.erase(std::find(report.savedPaths.begin(), report.savedPaths.end(), path));
            report.setApart.push_back({bills, path.section(QLatin1Char('/'), -1), Map(), why});
        }
        QStringList expectedFound;
        for (const int number : contradicted)
            expectedFound << bills + QStringLiteral("/b%1").arg(number);
        QCOMPARE(found, expectedFound);
        const std::vector<docdb::AddedDocument> added = checks.completion(report);
        QCOMPARE(checks.billCounters().at(QStringLiteral("u1")), expected);
        const auto written = std::find_if(added.begin(), added.end(), [](const docdb::AddedDocument &each) { return each.id == QLatin1String("billing"); });
        QCOMPARE(written != added.end(), expected != counter);
        if (written != added.end()) {
            QCOMPARE(written->data.value(QStringLiteral("billNumber")).toInt(), expected);
            if (counter > 0)
                QCOMPARE(written->data.value(QStringLiteral("note")).toString(), QStringLiteral("kept")); // the counter's other fields stay
        }
    }

    void theRebuiltPageSaysWhatToCheck_data()
    {
        QTest::addColumn<int>("setApart");   // bills set apart, numbered 1040 on (the last one's number damaged)
        QTest::addColumn<int>("lost");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<int>("shops");      // with a bill counter
        QTest::addColumn<int>("next");       // the next bill's number; 0: claimed from the hosted counter
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("unsaid");
        QTest::newRow("one bill set apart") << 1 << 0 << true << 1 << 1351
                                            << QStringList{"1 record may be wrong and was set apart rather than saved: 1 bill (#1040).",
                                                           "listed in documents-damaged-20260501-093000-set-apart.json",
                                                           "New bills are numbered from #1351 on", "may have been skipped, never given twice"}
                                            << QStringList{"could not be read", "may be missing", "online"};
        QTest::newRow("three set apart, one number damaged, losses counted") << 3 << 4 << true << 1 << 1351
                                                                             << QStringList{"4 records could not be read.",
                                                                                            "3 records may be wrong and were set apart",
                                                                                            "3 bills (#1040, #1041 and 1 whose number is damaged)"}
                                                                             << QStringList{"at least"};
        QTest::newRow("losses not all counted") << 0 << 2 << false << 1 << 1351 << QStringList{"at least 2 records could not be read"}
                                                << QStringList{"may be wrong"};
        QTest::newRow("nothing counted lost, some may be") << 0 << 0 << false << 1 << 1351
                                                           << QStringList{"records that could not be read may be missing without being counted"}
                                                           << QStringList{"at least"};
        QTest::newRow("two shops' counters") << 0 << 0 << true << 2 << 1351
                                             << QStringList{"Each shop's new bills are numbered past every number this till has handed out"}
                                             << QStringList{"New bills are numbered from"};
        QTest::newRow("a hosted till without numbers left") << 0 << 0 << true << 1 << 0
                                                            << QStringList{"New bills take their numbers from the shop's counter in the online "
                                                                           "database"}
                                                            << QStringList{"New bills are numbered from"};
    }

    // The rebuilt page says in plain words how many records were saved, how many could not be
    // read (and whether that is all of them), how many may be wrong and of which kind, what to
    // check them against, where they are listed, and where bill numbers go on from.
    void theRebuiltPageSaysWhatToCheck()
    {
        QFETCH(int, setApart);
        QFETCH(int, lost);
        QFETCH(bool, exact);
        QFETCH(int, shops);
        QFETCH(int, next);
        QFETCH(QStringList, said);
        QFETCH(QStringList, unsaid);
        databaseRepair::Rebuilt rebuilt;
        rebuilt.report.documentsSaved = 500;
        rebuilt.report.documentsLost = lost;
        rebuilt.report.lostIsExact = exact;
        rebuilt.report.keptAs = QStringLiteral("/data/documents-damaged-20260501-093000.sqlite");
        for (int i = 0; i < setApart; ++i)
            rebuilt.report.setApart.push_back({QStringLiteral("users/u1/bills"), QStringLiteral("b%1").arg(i),
                                               soundBill(i + 1 < setApart || setApart == 1 ? 1040 + i : -7), QStringLiteral("its page is damaged")});
        if (setApart > 0)
            rebuilt.setApartList = QStringLiteral("/data/documents-damaged-20260501-093000-set-apart.json");
        for (int i = 0; i < shops; ++i) {
            rebuilt.billCounters[QStringLiteral("u%1").arg(i)] = 1350;
            rebuilt.nextBillNumbers[QStringLiteral("u%1").arg(i)] = next > 0 ? std::optional<int>(next) : std::nullopt;
        }
        const QString text = databaseRepair::rebuiltText(rebuilt, false);
        for (const QString &each : said)
            QVERIFY2(text.contains(each), qPrintable(text));
        for (const QString &each : unsaid)
            QVERIFY2(!text.contains(each), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("The damaged file is kept as documents-damaged-20260501-093000.sqlite.")));
    }

    void aLedgerEntryWhoseCustomerIsNotInTheFileIsSetApart_data()
    {
        QTest::addColumn<bool>("indexWhole");
        QTest::addColumn<bool>("customerNamed");
        QTest::addColumn<bool>("setApart");
        QTest::newRow("the whole key index read, the customer in it") << true << true << false;
        QTest::newRow("the whole key index read, the customer not in it") << true << false << true;
        QTest::newRow("part of the key index lost, the customer not in it") << false << false << false;
    }

    // Where the file's key index was read whole, a ledger entry whose customer it does not name
    // points at nobody (its customer id is damaged): it is set apart. Where part of the index is
    // lost, the customer may only be lost from it, and the entry stays.
    void aLedgerEntryWhoseCustomerIsNotInTheFileIsSetApart()
    {
        QFETCH(bool, indexWhole);
        QFETCH(bool, customerNamed);
        QFETCH(bool, setApart);
        databaseRepair::ShopRecordChecks checks;
        const QString entry = QStringLiteral("users/u1/transactions/txn_1690000000000_0001");
        QVERIFY(checks.misfit(QStringLiteral("users/u1/transactions"), QStringLiteral("txn_1690000000000_0001"),
                              Map{{"customerId", "customer_1690000000000_0007"}, {"type", "purchase"}, {"amount", 10.0}})
                    .isEmpty());
        docdb::SalvageReport report;
        report.savedPaths.push_back(entry);
        report.lostIsExact = indexWhole;
        const auto contradicted = checks.contradicted(report, [&](const QString &path) {
            return customerNamed && path == QLatin1String("users/u1/customers/customer_1690000000000_0007");
        });
        QCOMPARE(!contradicted.empty(), setApart);
        if (setApart)
            QCOMPARE(contradicted.front().first, entry);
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
