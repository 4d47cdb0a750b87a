// The catalogue value across snapshots: an edited snapshot answers every look-up (position,
// order, id, barcode, search, low stock) exactly as a catalogue made anew from the same list,
// the snapshot it was made from stays as it was, and it reports what changed.

#include "features/products/models/product_catalogue.h"

#include "support/heap_probe.h"
#include "support/qt_pool_taken.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <QtTest>

#include <malloc.h>

using namespace tolvex;

namespace {

// Products whose barcodes, categories and low-stock levels repeat, so that "the first one" and
// each search field matter.
ProductModel item(int n, int stock = 10)
{
    ProductModel::Fields fields;
    fields.id = QStringLiteral("p%1").arg(n);
    fields.name = QStringLiteral("Item %1").arg(n, 5, 10, QLatin1Char('0'));
    fields.stock = stock;
    if (n % 3 == 0)
        fields.barcode = QStringLiteral("89%1").arg(n % 97);
    if (n % 5 == 0)
        fields.category = n % 2 ? QStringLiteral("Grains") : QStringLiteral("Oils");
    if (n % 4 == 0)
        fields.lowStockAlert = 5;
    return ProductModel(fields);
}

QStringList idsOf(const ProductCatalogue &catalogue)
{
    QStringList ids;
    for (const ProductModel &p : catalogue)
        ids << p.id();
    return ids;
}

// Every look-up of `catalogue` answers as one made anew from `expected`.
void compareWithNew(const ProductCatalogue &catalogue, const std::vector<ProductModel> &expected, const QStringList &goneIds)
{
    const ProductCatalogue fresh(expected);
    QCOMPARE(catalogue.size(), expected.size());
    QCOMPARE(idsOf(catalogue), idsOf(fresh));
    for (std::size_t i = 0; i < expected.size(); ++i)
        QVERIFY(catalogue.at(i) == expected[i]);
    for (const ProductModel &p : expected) {
        QVERIFY(catalogue.findById(p.id()) && *catalogue.findById(p.id()) == p);
        if (p.barcode()) // barcodes repeat: the first one in list order
            QCOMPARE(catalogue.findByBarcode(*p.barcode())->id(), fresh.findByBarcode(*p.barcode())->id());
    }
    for (const QString &id : goneIds)
        QVERIFY2(!catalogue.findById(id), qPrintable(id));
    for (const QString &query : {QStringLiteral("item 0"), QStringLiteral("89"), QStringLiteral("grain"), QStringLiteral("oils"),
                                 QStringLiteral("7"), QString()}) {
        QCOMPARE(catalogue.filter(query), fresh.filter(query));
        QCOMPARE(catalogue.filter(query, ProductCatalogue::SearchIn::nameBarcode),
                 fresh.filter(query, ProductCatalogue::SearchIn::nameBarcode));
    }
    QCOMPARE(catalogue.lowStockCount(), fresh.lowStockCount());
}

} // namespace

class TestProductCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Many edits over many blocks, with every look-up of the base asked for first so that the
    // blocks it shares with the next snapshot carry their indexes: removals that empty blocks,
    // inserts that split them, replacements in place and moves, at random places and in list
    // order.
    void editedSnapshotAnswersAsANewOne()
    {
        std::vector<ProductModel> list;
        for (int n = 0; n < 3000; ++n)
            list.push_back(item(n));
        ProductCatalogue current(list);
        QStringList gone;
        QRandomGenerator random(41);
        int nextNumber = 3000;
        for (int round = 0; round < 12; ++round) {
            const std::vector<ProductModel> before = list;
            compareWithNew(current, list, gone);
            ProductCatalogue::Editor editor(current);
            const bool clustered = round % 4 == 1; // adds in one place, past a block's limit
            for (int op = 0; op < (clustered ? 600 : 150); ++op) {
                const int kind = clustered ? 2 : random.bounded(4);
                if (kind == 0 && !list.empty()) { // removed
                    const std::size_t at = random.bounded(quint32(list.size()));
                    gone << list[at].id();
                    list.erase(list.begin() + std::ptrdiff_t(at));
                    editor.erase(at);
                } else if (kind == 1 && !list.empty()) { // changed in place (stock)
                    const std::size_t at = random.bounded(quint32(list.size()));
                    ProductModel::Fields fields = list[at].fields();
                    fields.stock = int(random.bounded(10));
                    list[at] = ProductModel(fields);
                    editor.erase(at);
                    editor.insert(at, list[at]);
                } else { // added
                    const std::size_t at = clustered ? list.size() / 2 : random.bounded(quint32(list.size() + 1));
                    list.insert(list.begin() + std::ptrdiff_t(at), item(nextNumber++, int(random.bounded(10))));
                    editor.insert(at, list[at]);
                }
                QCOMPARE(editor.size(), list.size());
            }
            if (round % 4 == 3) { // a commit's changes: in list order, removals then adds
                for (std::size_t at = random.bounded(50); at < list.size(); at += 20 + random.bounded(200)) {
                    gone << list[at].id();
                    list.erase(list.begin() + std::ptrdiff_t(at));
                    editor.erase(at);
                }
                for (std::size_t at = random.bounded(50); at <= list.size(); at += 1 + random.bounded(150)) {
                    list.insert(list.begin() + std::ptrdiff_t(at), item(nextNumber++));
                    editor.insert(at, list[at]);
                }
                list.push_back(item(nextNumber++)); // and one at the end
                editor.insert(list.size() - 1, list.back());
                QCOMPARE(editor.size(), list.size());
            }
            if (round == 5) { // a whole run of neighbours leaves, emptying blocks
                for (int i = 0; i < 1500 && list.size() > 100; ++i) {
                    gone << list[100].id();
                    list.erase(list.begin() + 100);
                    editor.erase(100);
                }
            }
            ProductCatalogue next = editor.finish();
            compareWithNew(current, before, {}); // the snapshot it was made from is untouched
            compareWithNew(next, list, gone);
            QVERIFY(next.changesSince(current));
            QVERIFY(!current.changesSince(next));
            current = next;
        }
    }

    // What a snapshot reports it changed: replacements in place by position, otherwise where the
    // list may differ from; nothing for a list not made from it.
    void changesSinceThePreviousSnapshot()
    {
        std::vector<ProductModel> list;
        for (int n = 0; n < 1000; ++n)
            list.push_back(item(n));
        const ProductCatalogue base(list);

        ProductCatalogue::Editor sale(base);
        for (const std::size_t at : {std::size_t(700), std::size_t(12), std::size_t(513)}) {
            sale.erase(at);
            sale.insert(at, item(int(at), 1));
        }
        const ProductCatalogue sold = sale.finish();
        const ProductCatalogue::Changes *changes = sold.changesSince(base);
        QVERIFY(changes);
        QVERIFY(changes->inPlace);
        QCOMPARE(changes->replaced, (std::vector<std::size_t>{12, 513, 700}));
        QCOMPARE(sold.at(513).stock(), 1);
        QCOMPARE(base.at(513).stock(), 10);
        QVERIFY(!sold.changesSince(ProductCatalogue(list)));

        ProductCatalogue::Editor moves(sold);
        moves.erase(900); // a rename that moves a product up
        moves.insert(40, item(900));
        moves.erase(300); // and a removal
        const ProductCatalogue moved = moves.finish();
        changes = moved.changesSince(sold);
        QVERIFY(changes && !changes->inPlace);
        QCOMPARE(changes->first, std::size_t(40));
        QVERIFY(changes->replaced.empty());
        QCOMPARE(moved.size(), std::size_t(999));
        QCOMPARE(moved.at(40).id(), QStringLiteral("p900"));
        QVERIFY(!moved.findById(QStringLiteral("p299"))); // 300 after the move held p299
        QCOMPARE(moved.at(39).id(), QStringLiteral("p39"));
    }

    // Two steps handed on as one report their changes from the list before the first: sales in
    // place stay in place (every replaced position), a move anywhere makes it a change from the
    // earlier of the two firsts. A step that does not follow the other, or a snapshot already
    // shared, is handed on as it is.
    void stepsJoinedReportTheirChangesFromTheFirstList()
    {
        std::vector<ProductModel> list;
        for (int n = 0; n < 1000; ++n)
            list.push_back(item(n));
        const ProductCatalogue base(list);
        const auto sell = [](const ProductCatalogue &from, std::initializer_list<std::size_t> places) {
            ProductCatalogue::Editor editor(from);
            for (const std::size_t at : places) {
                editor.erase(at);
                editor.insert(at, item(int(at), 1));
            }
            return editor.finish();
        };
        const ProductCatalogue first = sell(base, {700, 12});
        const ProductCatalogue both = ProductCatalogue::joined(sell(first, {513, 12}), first);
        const ProductCatalogue::Changes *changes = both.changesSince(base);
        QVERIFY(changes && changes->inPlace);
        QCOMPARE(changes->replaced, (std::vector<std::size_t>{12, 513, 700}));
        QCOMPARE(changes->first, std::size_t(12));
        QVERIFY(!both.changesSince(first));

        ProductCatalogue::Editor moves(first);
        moves.erase(900);
        moves.insert(300, item(900));
        const ProductCatalogue moved = ProductCatalogue::joined(moves.finish(), first);
        changes = moved.changesSince(base);
        QVERIFY(changes && !changes->inPlace);
        QCOMPARE(changes->first, std::size_t(12));
        QVERIFY(changes->replaced.empty());

        const ProductCatalogue kept = sell(first, {5}); // held here too: shared
        QVERIFY(ProductCatalogue::joined(kept, first).changesSince(first));
        QVERIFY(ProductCatalogue::joined(sell(base, {5}), first).changesSince(base));
        QVERIFY(!ProductCatalogue::joined(sell(base, {5}), first).changesSince(first));
    }

    // An import's commit puts its new names all over a large catalogue: the next
    // snapshot still shares most products with the one before (the same objects, not copies),
    // so building it and letting the previous one go stay small beside the catalogue.
    void scatteredAddsLeaveMostProductsShared()
    {
        std::vector<ProductModel> list;
        for (int n = 0; n < 40000; ++n)
            list.push_back(item(2 * n));
        const ProductCatalogue base(list);
        ProductCatalogue::Editor editor(base);
        QRandomGenerator random(7);
        std::vector<int> added(196);
        for (int &n : added)
            n = 2 * int(random.bounded(40000)) + 1; // between two neighbours
        std::sort(added.begin(), added.end());
        for (std::size_t k = 0; k < added.size(); ++k)
            editor.insert(std::size_t(added[k] / 2) + k + 1, item(added[k]));
        const ProductCatalogue next = editor.finish();
        QCOMPARE(next.size(), std::size_t(40196));

        std::size_t shared = 0;
        std::size_t j = 0;
        for (std::size_t i = 0; i < base.size(); ++i, ++j) {
            while (next.at(j).id() != base.at(i).id())
                ++j;
            shared += &next.at(j) == &base.at(i) ? 1 : 0;
        }
        QVERIFY2(shared > base.size() * 2 / 3, qPrintable(QStringLiteral("%1 of %2 shared").arg(QString::number(shared), QString::number(base.size()))));
    }

    // Two products with one id in blocks far apart: the look-up answers the first in list order,
    // through splits of its block, and the other once the first goes.
    void firstOfARepeatedIdAcrossBlocks()
    {
        std::vector<ProductModel> list;
        for (int n = 0; n < 600; ++n)
            list.push_back(item(n));
        ProductModel::Fields twin = list[450].fields();
        twin.id = QStringLiteral("p50");
        list[450] = ProductModel(twin);
        const ProductCatalogue base(list);
        QCOMPARE(base.findById(QStringLiteral("p50")), &base.at(50));

        ProductCatalogue::Editor crowded(base); // the first one's block splits, more than once
        for (int k = 0; k < 300; ++k)
            crowded.insert(40, item(1000 + k));
        const ProductCatalogue split = crowded.finish();
        QCOMPARE(split.findById(QStringLiteral("p50")), &split.at(350));
        QCOMPARE(split.findById(QStringLiteral("p1000")), &split.at(339));

        ProductCatalogue::Editor removal(split);
        removal.erase(350);
        const ProductCatalogue rest = removal.finish();
        QCOMPARE(rest.findById(QStringLiteral("p50")), &rest.at(749));
        QCOMPARE(rest.findById(QStringLiteral("p50"))->name(), list[450].name());
        QCOMPARE(split.findById(QStringLiteral("p50")), &split.at(350)); // the snapshot before is as it was
    }

    // A commit's batch merged in one pass lands exactly where inserting its products one by one
    // at their places in the list's order would put them (names that repeat, ties broken by id,
    // runs that fall between two neighbours and split a block, some before the first product
    // and after the last), after removals in the same edit, into an empty list too; the blocks
    // it does not reach stay shared with the snapshot before.
    void aBatchMergedInOneGoLandsWhereOneByOneWould_data()
    {
        QTest::addColumn<int>("listSize");
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("seed");
        QTest::newRow("an import's commit") << 60000 << 490 << 0 << 1;
        QTest::newRow("few into many") << 5000 << 3 << 0 << 2;
        QTest::newRow("after removals") << 3000 << 200 << 150 << 3;
        QTest::newRow("as many as the list") << 700 << 700 << 0 << 4;
        QTest::newRow("into an empty list") << 0 << 300 << 0 << 5;
        QTest::newRow("everything removed first") << 100 << 50 << 100 << 6;
    }
    void aBatchMergedInOneGoLandsWhereOneByOneWould()
    {
        QFETCH(int, listSize);
        QFETCH(int, batchSize);
        QFETCH(int, removals);
        QFETCH(int, seed);
        QRandomGenerator random{quint32(seed)};
        // Names from a small set, so that many repeat and the id decides; ids in another order.
        const auto named = [&random](int n) {
            ProductModel::Fields fields = item(n).fields();
            fields.name = QStringLiteral("Name %1").arg(random.bounded(400));
            return ProductModel(fields);
        };
        const auto less = [](const ProductModel &a, const ProductModel &b) {
            return a.name() != b.name() ? a.name() < b.name() : a.id() < b.id();
        };
        std::vector<ProductModel> list;
        for (int n = 0; n < listSize; ++n)
            list.push_back(named(n));
        std::sort(list.begin(), list.end(), less);
        const ProductCatalogue base(list);
        base.findById(QStringLiteral("p1")); // the shared blocks carry their look-ups
        std::vector<ProductModel> batch;
        for (int n = 0; n < batchSize; ++n) {
            ProductModel product = named(100000 + n);
            if (n % 50 == 0) { // a run between two neighbours
                for (int k = 0; k < 70 && int(batch.size()) < batchSize - 1; ++k, ++n) {
                    ProductModel::Fields fields = product.fields();
                    fields.id = QStringLiteral("q%1").arg(100000 + n);
                    batch.push_back(ProductModel(fields));
                }
            }
            if (n % 97 == 1) { // before the first and after the last
                ProductModel::Fields fields = product.fields();
                fields.name = n % 2 ? QStringLiteral("A first") : QStringLiteral("Z last");
                product = ProductModel(fields);
            }
            batch.push_back(std::move(product));
        }
        std::sort(batch.begin(), batch.end(), less);
        std::vector<std::size_t> removed;
        for (int k = 0; k < removals; ++k)
            removed.push_back(random.bounded(quint32(list.size() - std::size_t(k))));

        ProductCatalogue::Editor oneByOne(base);
        ProductCatalogue::Editor merged(base);
        QStringList gone;
        for (const std::size_t at : removed) {
            gone << list[at].id();
            list.erase(list.begin() + std::ptrdiff_t(at));
            oneByOne.erase(at);
            merged.erase(at);
        }
        std::size_t first = std::numeric_limits<std::size_t>::max();
        for (const ProductModel &product : batch) {
            const std::size_t at = std::size_t(std::lower_bound(list.begin(), list.end(), product, less) - list.begin());
            list.insert(list.begin() + std::ptrdiff_t(at), product);
            oneByOne.insert(at, product);
            first = std::min(first, at);
        }
        merged.insertInOrder(batch, less);
        QCOMPARE(merged.size(), list.size());
        const ProductCatalogue expected = oneByOne.finish();
        const ProductCatalogue next = merged.finish();
        QCOMPARE(idsOf(next), idsOf(expected));
        compareWithNew(next, list, gone);
        const ProductCatalogue::Changes *changes = next.changesSince(base);
        QVERIFY(changes && !changes->inPlace);
        QCOMPARE(changes->first, removals ? expected.changesSince(base)->first : first);
        if (listSize >= 5000) { // a large list's blocks that the batch does not reach stay shared
            std::size_t shared = 0;
            for (std::size_t i = 0, j = 0; i < base.size(); ++i, ++j) {
                while (next.at(j).id() != base.at(i).id())
                    ++j;
                shared += &next.at(j) == &base.at(i) ? 1 : 0;
            }
            QVERIFY2(shared > base.size() / 3, qPrintable(QString::number(shared)));
        }
    }

    void emptiedAndRefilled()
    {
        const ProductCatalogue base(std::vector<ProductModel>{item(1), item(2)});
        ProductCatalogue::Editor editor(base);
        editor.erase(0);
        editor.erase(0);
        const ProductCatalogue empty = editor.finish();
        QVERIFY(empty.isEmpty());
        QVERIFY(empty.begin() == empty.end());
        QVERIFY(!empty.findById(QStringLiteral("p1")));
        QVERIFY(empty.filter(QString()).empty());
        ProductCatalogue::Editor refill(empty);
        refill.insert(0, item(3));
        const ProductCatalogue one = refill.finish();
        QCOMPARE(idsOf(one), QStringList{"p3"});
        QCOMPARE(one.findByBarcode(QStringLiteral("893"))->id(), QStringLiteral("p3"));
    }

    // A large catalogue that nobody holds any more is freed on the program's own threads: with
    // Qt's pool taken (as a frame's fill waits for it) its memory still goes, and a fill never
    // waits behind the freeing.
    void aLargeCatalogueLetGoIsFreedWhileQtsPoolIsTaken()
    {
        if (!test::kHeapIsGlibcs)
            QSKIP("the sanitizers' allocator keeps its own count of memory in use");
        const auto inUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const test::QtPoolTaken taken;
        const std::size_t before = inUse();
        std::size_t held = 0;
        {
            std::vector<ProductModel> products;
            for (int n = 0; n < 20'000; ++n)
                products.push_back(item(n));
            const ProductCatalogue large(std::move(products));
            held = inUse() - before;
        }
        QVERIFY(held > 4 * 1024 * 1024);
        QTRY_VERIFY2(inUse() < before + held / 4, qPrintable(QString::number(inUse() - before)));
    }
};

QTEST_MAIN(TestProductCatalogue)
#include "tst_product_catalogue.moc"
