#include "support/repair_damage.h"

#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/value_codec.h"

#include "support/test_database.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

#include <sqlite3.h>

namespace tolvex::test::damagedShop {

using docdb::Map;

RepairExpectation damage(const QString &file, WrittenShop &shop, RepairDamage kind, unsigned seed, int bits)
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
    case RepairDamage::LeafFreeBytesOff:
    case RepairDamage::QueuePageFreeBytesOff: {
        // A leaf page in the middle of the documents, or the queue's last, that counts one free
        // byte more than it has: SQLite still reads it, but it no longer holds together. (The
        // last writes of the queue leave no gap behind them to show that they were there.)
        const Leaf leaf = kind == RepairDamage::LeafFreeBytesOff ? documents[documents.size() / 2] : outbound.back();
        changeBytes(file, (leaf.page - 1) * kPageSize + 7, 1, [](char c) { return char(c + 1); });
        if (kind == RepairDamage::LeafFreeBytesOff) {
            // One of its records no longer stores back as it was either (a letter of a name no
            // longer a character): still, what is wrong is its page, and the list says so.
            const QByteArray page = bytes.mid((leaf.page - 1) * kPageSize, kPageSize);
            for (const auto &[path, data] : shop.documents) {
                const qsizetype at = page.indexOf(data);
                const qsizetype name = data.indexOf("Customer ");
                if (at < 0 || name < 0)
                    continue;
                changeBytes(file, (leaf.page - 1) * kPageSize + at + name, 1, [](char c) { return char(c | 0x80); });
                break;
            }
            expected.everyReason = QStringLiteral("its page is damaged");
        }
        expected.lost = -1;
        expected.noneSetApart = kind != RepairDamage::LeafFreeBytesOff;
        expected.documents = all - (kind == RepairDamage::LeafFreeBytesOff ? leaf.cells : 0);
        expected.setApart = kind == RepairDamage::LeafFreeBytesOff ? leaf.cells : 0;
        expected.queued = kind == RepairDamage::LeafFreeBytesOff ? -1 : shop.queuedWrites - leaf.cells;
        expected.queuedLeftOut = kind == RepairDamage::LeafFreeBytesOff ? 0 : leaf.cells;
        break;
    }
    case RepairDamage::KeyIndexPageNotWhole: {
        // The documents' root gone (every row read from its page), and a leaf of the key index
        // that no longer holds together (a free byte too many), one of its entries naming a
        // newer row of its document that never was: such a page is no witness that the row read
        // is an older copy.
        std::set<qint64> rowids;
        {
            sqlite3 *db = nullptr;
            sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT rowid FROM documents", -1, &stmt, nullptr);
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                rowids.insert(sqlite3_column_int64(stmt, 0));
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
        qint64 never = 2;
        while (rowids.count(never))
            ++never;
        const Leaf leaf = leavesOf(file, "sqlite_autoindex_documents_1").front();
        const QByteArray page = bytes.mid((leaf.page - 1) * kPageSize, kPageSize);
        // An entry (collection, id, row id) whose row id takes one byte: its size, its header
        // (the header's size and three types of one byte each), then the values, the row id last.
        int rowidAt = 0;
        for (int i = 0; i < qFromBigEndian<quint16>(page.constData() + 3) && !rowidAt; ++i) {
            const int cell = qFromBigEndian<quint16>(page.constData() + 8 + 2 * i);
            const int payload = static_cast<unsigned char>(page[cell]);
            if (payload < 0x80 && page[cell + 1] == 4 && page[cell + 4] == 1)
                rowidAt = cell + payload;
        }
        [&] { QVERIFY2(rowidAt > 0 && never < 0x80, "no entry of that shape"); }();
        changeBytes(file, (leaf.page - 1) * kPageSize + rowidAt, 1, [never](char) { return char(never); });
        changeBytes(file, (leaf.page - 1) * kPageSize + 7, 1, [](char c) { return char(c + 1); });
        zeroPage(file, rootOf(file, "documents"));
        expected.documents = all;
        expected.lost = -1;
        break;
    }
    case RepairDamage::RecordNoLongerDecodes:
    case RepairDamage::IdOneLetterOff: {
        // A customer's record whose first byte (its format) no longer reads, or a product whose id
        // on its page is one letter off ("produst_..."), on pages that still hold together: the
        // one is lost, the other set apart (the index still names its row, so it is no loss),
        // and the rest of the page set apart with it.
        const bool decodes = kind == RepairDamage::IdOneLetterOff;
        const QString prefix = decodes ? QStringLiteral("users/u1/products/product_") : QStringLiteral("users/u1/customers/");
        QString path;
        for (const auto &[each, data] : shop.documents)
            if (each.startsWith(prefix) && each != shop.rewritten && path.isEmpty())
                path = each;
        const QByteArray data = shop.documents.at(path);
        for (const Leaf &leaf : documents) {
            const QByteArray page = bytes.mid((leaf.page - 1) * kPageSize, kPageSize);
            const qsizetype at = page.indexOf(data);
            if (at < 0)
                continue;
            if (decodes) {
                const qsizetype id = page.lastIndexOf(path.section(QLatin1Char('/'), -1).toUtf8(), at);
                changeBytes(file, (leaf.page - 1) * kPageSize + id + 4, 1, [](char) { return 's'; }); // product -> produst
            } else {
                changeBytes(file, (leaf.page - 1) * kPageSize + at, 1, [](char) { return char(0x7f); });
            }
            expected.documents = all - leaf.cells;
            expected.setApart = leaf.cells - (decodes ? 0 : 1);
            expected.lost = decodes ? 0 : 1;
        }
        expected.noneSetApart = false;
        break;
    }
    case RepairDamage::CounterBehindBills: {
        // The counter's record behind the bills (as a damaged value, or an older copy, would have
        // it), in a file whose header is damaged: the rebuild moves it on, its old number gone.
        const QByteArray behind = docdb::codec::encodeMap(Map{{"billNumber", 1005}});
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "UPDATE documents SET data = ?1 WHERE id = 'billing'", -1, &stmt, nullptr);
        sqlite3_bind_blob(stmt, 1, behind.constData(), int(behind.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        shop.documents = storedDocuments(file);
        changeBytes(file, 0, 100, [](char c) { return char(c ^ 0xA5); });
        expected.documents = all;
        break;
    }
    case RepairDamage::QueueTailAndItsCounter: {
        // The queue's last page and the page of the counter that numbers its batches zeroed: the
        // writes on that page are lost, and the numbers they took are not known any more.
        const std::vector<qint64> last = firstColumnOf(
            file, "SELECT pageno FROM dbstat WHERE name = 'outbound' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1");
        zeroPage(file, rootOf(file, "sqlite_sequence"));
        zeroPage(file, last.front());
        expected.documents = all;
        expected.queued = shop.queuedWrites;
        for (const Leaf &leaf : outbound)
            expected.queued -= leaf.page == last.front() ? leaf.cells : 0;
        expected.lost = -1;
        break;
    }
    case RepairDamage::TextNoLongerUtf8: {
        // A customer's name whose first letter is no longer a character: the record still
        // decodes (as a replacement character) but no longer stores back as it was, and its page
        // is suspect with it.
        QString path;
        for (const auto &[each, data] : shop.documents)
            if (each.startsWith(QLatin1String("users/u1/customers/")) && path.isEmpty())
                path = each;
        const qsizetype name = shop.documents.at(path).indexOf("Customer ");
        qint64 page = 0;
        for (const qint64 holding : pagesHolding(bytes, shop.documents.at(path)))
            for (const Leaf &leaf : documents)
                if (leaf.page == holding) {
                    page = holding;
                    expected.setApart = leaf.cells;
                }
        changeBytes(file, (page - 1) * kPageSize + bytes.mid((page - 1) * kPageSize, kPageSize).indexOf(shop.documents.at(path)) + name, 1,
                    [](char c) { return char(c | 0x80); });
        expected.documents = all - expected.setApart;
        expected.noneSetApart = false;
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
        expected.nextKnown = false;
        break;
    }
    case RepairDamage::CutAt: {
        // The file cut at `seed` percent of its pages: the newest bills, and the record of the
        // counter, are lost with the pages past it.
        const qint64 pages = QFileInfo(file).size() / kPageSize;
        const qint64 kept = pages * seed / 100;
        std::set<qint64> cut;
        for (qint64 page = kept + 1; page <= pages; ++page)
            cut.insert(page);
        expected.touched = documentsOnPages(shop, bytes, cut);
        [&] { QVERIFY2(expected.touched.count(shop.bills.back()), "the cut keeps the newest bill"); }();
        expected.lost = -1;
        expected.noneSetApart = false;
        expected.queued = -2;
        QFile(file).resize(kept * kPageSize);
        break;
    }
    case RepairDamage::CounterPageZeroed: {
        // The leaf that holds the bill counter, which every sale rewrites.
        for (const qint64 page : pagesHolding(bytes, shop.documents.at(QStringLiteral("users/u1/counters/billing"))))
            for (const Leaf &leaf : documents)
                if (leaf.page == page) {
                    zeroPage(file, page);
                    expected.documents = all - leaf.cells;
                    expected.lost = leaf.cells;
                }
        [&] { QVERIFY2(expected.documents >= 0, "no leaf holds the counter"); }();
        break;
    }
    case RepairDamage::IdTurnedIntoAnother: {
        // A newer bill's id on its page turned into an older bill's, on a page that no longer
        // holds together (a free byte too many); the older bill lies intact on a page of its own,
        // and the key index still names its row. It is saved; the damaged copy is set apart
        // beside it, never in its place.
        const QString older = shop.bills[20];
        const QString newer = shop.bills[250];
        const QByteArray olderId = older.section(QLatin1Char('/'), -1).toUtf8();
        const QByteArray newerId = newer.section(QLatin1Char('/'), -1).toUtf8();
        const std::set<qint64> olderPages = pagesHolding(bytes, shop.documents.at(older));
        for (const qint64 page : pagesHolding(bytes, shop.documents.at(newer))) {
            const auto leaf = std::find_if(documents.begin(), documents.end(), [page](const Leaf &each) { return each.page == page; });
            if (leaf == documents.end() || olderPages.count(page))
                continue;
            const QByteArray content = bytes.mid((page - 1) * kPageSize, kPageSize);
            const qsizetype id = content.lastIndexOf(newerId, content.indexOf(shop.documents.at(newer)));
            changeBytes(file, (page - 1) * kPageSize + id, olderId.size(), [&, i = 0](char) mutable { return olderId[i++]; });
            changeBytes(file, (page - 1) * kPageSize + 7, 1, [](char c) { return char(c + 1); });
            expected.touched = documentsOnPages(shop, bytes, {page});
        }
        [&] { QVERIFY2(!expected.touched.empty() && !expected.touched.count(older), "the two bills share a page"); }();
        expected.setApartBeside = {older};
        expected.lost = -1;
        expected.noneSetApart = false;
        break;
    }
    case RepairDamage::AbsurdNumberSetApart: {
        // A bill whose number a flipped bit took to 68,722, on a page that no longer holds
        // together: it is set apart, and its number is not believed (the shop recorded far fewer
        // handed out), so the series does not leap there.
        const QString bill = shop.bills[100];
        Map data = docdb::codec::decodeMap(shop.documents.at(bill));
        data.insert(QStringLiteral("billNumber"), 68'722);
        const QByteArray changed = docdb::codec::encodeMap(data);
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "UPDATE documents SET data = ?1 WHERE id = ?2", -1, &stmt, nullptr);
        const QByteArray id = bill.section(QLatin1Char('/'), -1).toUtf8();
        sqlite3_bind_blob(stmt, 1, changed.constData(), int(changed.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        shop.documents = storedDocuments(file);
        const QByteArray now = test::fileBytes(file);
        const std::vector<Leaf> leaves = leavesOf(file, "documents");
        for (const qint64 page : pagesHolding(now, changed))
            if (std::any_of(leaves.begin(), leaves.end(), [page](const Leaf &leaf) { return leaf.page == page; })) {
                changeBytes(file, (page - 1) * kPageSize + 7, 1, [](char c) { return char(c + 1); });
                expected.touched = documentsOnPages(shop, now, {page});
            }
        [&] { QVERIFY2(expected.touched.count(bill), "the bill is on no leaf"); }();
        expected.lost = -1;
        expected.noneSetApart = false;
        break;
    }
    case RepairDamage::UnrestoredWriteAboveQueueCounter: {
        // The queue's counter behind its last writes, which lie on a page that no longer holds
        // together and are not restored: their numbers are still taken.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "UPDATE sqlite_sequence SET seq = (SELECT min(seq) FROM outbound) WHERE name = 'outbound'", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
        const Leaf leaf = leavesOf(file, "outbound").back();
        changeBytes(file, (leaf.page - 1) * kPageSize + 7, 1, [](char c) { return char(c + 1); });
        expected.documents = all;
        expected.lost = -1;
        expected.queued = shop.queuedWrites - leaf.cells;
        expected.queuedLeftOut = leaf.cells;
        break;
    }
    case RepairDamage::RewrittenRootAndHeader: {
        // A product written many times left an older copy on a page since freed; with the
        // documents' root gone and the header (which finds the free pages) damaged, the pages
        // are read one by one, old copies and all.
        leaveOlderCopy(shop);
        zeroPage(file, rootOf(file, "documents"));
        changeBytes(file, 0, 100, [](char c) { return char(c ^ 0xA5); });
        int copies = 0;
        for (const docdb::salvagePages::Document &each : docdb::salvagePages::scanLeafPages(file, kPageSize).documents)
            copies += shop.rewritten.endsWith(QLatin1Char('/') + each.id) ? 1 : 0;
        [&] { QVERIFY2(copies >= 2, "the pages hold one copy of the product only"); }();
        expected.documents = int(shop.documents.size());
        break;
    }
    }
    return expected;
}

} // namespace tolvex::test::damagedShop
