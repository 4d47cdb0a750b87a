// The catalogue's commands and providers against the embedded database and account services.

#include "core/services/demo_data_service.h"
#include "core/services/live_query.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "support/qt_pool_taken.h"
#include "support/test_database.h"

#include "products_fixture.h"

#include <QRegularExpression>
#include <QSet>

using namespace tolvex;
using test::ProductsFixture;

namespace {


QStringList keysOf(const docdb::Map &map)
{
    QStringList keys;
    for (const auto &entry : map)
        keys << entry.first;
    return keys;
}

QStringList namesOf(const ProductCatalogue &catalogue)
{
    QStringList names;
    for (const ProductModel &p : catalogue)
        names << p.name();
    return names;
}

QCoro::Task<> scanInto(QPointer<ProductsProvider> products, QString code, std::optional<ProductModel> *found, bool *done)
{
    auto lookup = ProductsProvider::findByBarcode(products, code);
    *found = co_await std::move(lookup);
    *done = true;
}

} // namespace

class TestProductsService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addWritesTwelveKeysUnderASafeId()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const Timestamp kNow = Clock::now();
        ScopedFixedClock clock(kNow);
        const QString id = f.run(f.service().addProduct(test::product(QStringLiteral("Tea"), 45, 4)));
        QVERIFY(QRegularExpression(QStringLiteral("^product_%1_[0-9a-f]{4}$").arg(kNow.millis())).match(id).hasMatch());
        const auto stored = f.serverRead(QStringLiteral("users/%1/products/%2").arg(uid, id));
        QVERIFY(stored);
        QCOMPARE(keysOf(*stored), QStringList({"name", "price", "purchasePrice", "stock", "lowStockAlert", "barcode",
                                               "imageUrl", "category", "hsnCode", "unit", "createdAt", "updatedAt"}));
        QCOMPARE(stored->value(QStringLiteral("price")).type(), docdb::Value::Type::Double);
        QCOMPARE(stored->value(QStringLiteral("stock")).type(), docdb::Value::Type::Integer);
        for (const char *key : {"purchasePrice", "lowStockAlert", "barcode", "imageUrl", "category", "hsnCode", "updatedAt"})
            QVERIFY2(stored->value(QLatin1String(key)).isNull(), key);
        QCOMPARE(stored->value(QStringLiteral("unit")).toString(), QStringLiteral("piece"));
    }

    void readingTruncatesAndDefaults()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const Timestamp kNow = Clock::now();
        ScopedFixedClock clock(kNow);
        const QString path = QStringLiteral("users/%1/products/").arg(uid);
        f.run(f.db().doc(path + QStringLiteral("p1")).set(docdb::Map{{"name", "Dal"}, {"stock", 4.9}, {"price", 12}, {"unit", "Kg"}}));
        f.run(f.db().doc(path + QStringLiteral("p2")).set(docdb::Map{{"name", "Eggs"}, {"lowStockAlert", 6.7}}));
        auto watch = productsProvider(f.scope()).watch();
        const ProductCatalogue list = f.waitForList();
        QCOMPARE(list.size(), std::size_t(2));
        const ProductModel *dal = list.findById(QStringLiteral("p1"));
        QCOMPARE(dal->stock(), 4);
        QCOMPARE(dal->price(), 12.0_rs);
        QCOMPARE(dal->unit(), ProductUnit::unknown);
        const ProductModel *eggs = list.findById(QStringLiteral("p2"));
        QCOMPARE(eggs->unit(), ProductUnit::piece);
        QCOMPARE(eggs->lowStockAlert(), std::optional<int>(6));
        QCOMPARE(eggs->createdAt(), kNow);
    }

    void updateKeepsOtherKeysAndNeverRecreates()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const ProductsService service = f.service();
        const QString id = f.run(service.addProduct(test::product(QStringLiteral("Tea"))));
        const QString path = QStringLiteral("users/%1/products/%2").arg(uid, id);
        f.run(f.db().doc(path).update(docdb::Map{{"supplier", "Ravi"}}));
        ProductModel::Fields changed = test::product(QStringLiteral("Green Tea"), 60).fields();
        changed.id = id;
        f.run(service.updateProduct(ProductModel(changed)));
        auto stored = f.serverRead(path);
        QCOMPARE(stored->value(QStringLiteral("name")).toString(), QStringLiteral("Green Tea"));
        QCOMPARE(stored->value(QStringLiteral("supplier")).toString(), QStringLiteral("Ravi"));

        f.serverRemove(path);
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, f.run(service.updateProduct(ProductModel(changed))));
        QVERIFY(!f.serverRead(path));
        f.run(service.deleteProduct(id)); // deleting what is gone is no failure
    }

    void batchCommitsInChunksOf490_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("489") << 489 << QList<int>{489};
        QTest::newRow("490") << 490 << QList<int>{490};
        QTest::newRow("491") << 491 << QList<int>{490, 491};
        QTest::newRow("980") << 980 << QList<int>{490, 980};
        QTest::newRow("981") << 981 << QList<int>{490, 980, 981};
        QTest::newRow("empty") << 0 << QList<int>{};
    }
    void batchCommitsInChunksOf490()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, progress);
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const Timestamp kNow = Clock::now();
        ScopedFixedClock clock(kNow); // every product of the import made in the same millisecond
        QList<int> reported;
        int added = f.run(f.service().addProductsBatch(test::numberedProducts(count), [&](int done, int total) {
            QCOMPARE(total, count);
            reported << done;
        }));
        QCOMPARE(added, count);
        QCOMPARE(reported, progress);
        // No product overwrote another: every one has a document of its own.
        const auto stored = f.run(f.db().collection(QStringLiteral("users/%1/products").arg(uid)).count());
        QCOMPARE(stored, std::int64_t(count));
    }

    // Products are only listed by name: their other fields write no index rows, so a search
    // by one of them is refused rather than answered from an index that lacks it.
    void onlyTheNameIsIndexed()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch({test::product(QStringLiteral("tea"), 40), test::product(QStringLiteral("rice"), 60)}));
        const docdb::CollectionRef products = f.db().collection(QStringLiteral("users/%1/products").arg(uid));
        const docdb::QuerySnapshot byName = f.run(products.orderBy(QStringLiteral("name")).get());
        QCOMPARE(byName.size(), 2u);
        QCOMPARE(byName.docs().front().get(QStringLiteral("name")).toString(), QStringLiteral("rice"));
        for (const char *field : {"price", "barcode", "stock", "category", "createdAt"}) {
            try {
                f.run(products.where(QLatin1String(field), docdb::FilterOp::GreaterOrEqual, 0).get());
                QFAIL(field);
            } catch (const docdb::DocDbError &error) {
                QCOMPARE(error.code(), docdb::DocDbError::Code::FailedPrecondition);
            }
        }
    }

    void secondImportAddsBesideTheFirst()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const Timestamp kNow = Clock::now();
        ScopedFixedClock clock(kNow);
        f.run(f.service().addProductsBatch(test::numberedProducts(300)));
        f.run(f.service().addProductsBatch(test::numberedProducts(300)));
        QCOMPARE(f.run(f.db().collection(QStringLiteral("users/%1/products").arg(uid)).count()), std::int64_t(600));
    }

    void failedCommitKeepsEarlierChunks()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        QList<int> reported;
        auto batch = f.service().addProductsBatch(test::numberedProducts(1000), [&](int done, int) {
            reported << done;
            if (done == 980)
                test::signOutForRules(f.db()); // the third commit is refused
        });
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, f.run(std::move(batch)));
        QCOMPARE(reported, (QList<int>{490, 980}));
        test::signInForRules(f.db(), uid);
        QCOMPARE(f.run(f.db().collection(QStringLiteral("users/%1/products").arg(uid)).count()), std::int64_t(980));
    }

    void listHoldsEveryProductInCodePointOrder()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        auto products = test::numberedProducts(120);
        for (const char *name : {"apple", "Banana", "cherry"})
            products.push_back(test::product(QLatin1String(name)));
        f.run(f.service().addProductsBatch(products));
        auto watch = productsProvider(f.scope()).watch();
        const ProductCatalogue list = f.waitForList();
        QCOMPARE(list.size(), std::size_t(123)); // not cut at 100
        const QStringList names = namesOf(list);
        QVERIFY(names.indexOf("Banana") < names.indexOf("apple"));
        QVERIFY(names.indexOf("apple") < names.indexOf("cherry"));
        QCOMPARE(names.last(), QStringLiteral("cherry"));

        const QString lastId = list.at(list.size() - 1).id();
        auto single = productByIdProvider(f.scope(), lastId);
        QVERIFY(QTest::qWaitFor([&] { return single->value().hasData(); }, test::kWaitMs));
        QCOMPARE(single->value().value()->name(), QStringLiteral("cherry"));
    }

    // One product whose document cannot be read (a price that is text) is left out of the
    // catalogue; the others still list.
    void anUnreadableProductIsLeftOut()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch({test::product(QStringLiteral("apple")), test::product(QStringLiteral("cherry"))}));
        const QString base = OfflineStorageService::basePath();
        async::runSync(f.db().doc(base + QStringLiteral("/products/broken")).set(
            docdb::Map{{QStringLiteral("name"), QStringLiteral("banana")}, {QStringLiteral("price"), QStringLiteral("ten")}}));
        auto watch = productsProvider(f.scope()).watch();
        const ProductCatalogue list = f.waitForList();
        QCOMPARE(namesOf(list), (QStringList{"apple", "cherry"}));
    }

    // A large first list is converted in runs side by side: it is the one-by-one conversion's,
    // in order, with its unreadable products left out and its pending ones marked, wherever in
    // the list they fall.
    void aLargeFirstListIsTheOneByOneConversion()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(12'500)));
        const QString base = OfflineStorageService::basePath();
        for (const char *name : {"Item 000000a", "Item 006250a", "Item 012499a"}) {
            async::runSync(f.db().doc(base + QStringLiteral("/products/broken-") + QLatin1String(name).right(7)).set(
                docdb::Map{{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("price"), QStringLiteral("ten")}}));
        }
        f.run(f.db().disableNetwork());
        QStringList pending;
        for (const char *name : {"Item 003000b", "Item 009000b"})
            pending << f.run(f.service().addProduct(test::product(QString::fromLatin1(name))));

        auto watch = productsProvider(f.scope()).watch();
        const ProductCatalogue list = f.waitForList();
        const docdb::QuerySnapshot stored =
            f.run(f.db().collection(base + QStringLiteral("/products")).orderBy(QStringLiteral("name")).get());
        const std::vector<ProductModel> oneByOne = decodeEachReported<ProductModel>(
            stored.docs(), [](const docdb::DocumentSnapshot &document) { return ProductModel::fromFirestore(document); });
        QCOMPARE(list.size(), std::size_t(12'502));
        QCOMPARE(list.size(), oneByOne.size());
        for (std::size_t i = 0; i < oneByOne.size(); ++i) {
            if (!(list.at(i) == oneByOne[i]))
                QFAIL(qPrintable(QStringLiteral("product %1: %2 against %3").arg(QString::number(i), list.at(i).name(), oneByOne[i].name())));
        }
        const auto &flags = productsSyncStatusProvider(f.scope()).value();
        QVERIFY(flags.hasData());
        QStringList marked = flags.value().keys();
        marked.sort();
        pending.sort();
        QCOMPARE(marked, pending);
        f.run(f.db().enableNetwork());
    }

    void signedOutListAndProductFail()
    {
        ProductsFixture f;
        f.settle();
        auto watch = productsProvider(f.scope()).watch();
        QVERIFY(QTest::qWaitFor([&] { return productsProvider(f.scope()).value().hasError(); }, test::kWaitMs));
        const QString expected = QStringLiteral("Cannot access products: no user signed in");
        QCOMPARE(productsProvider(f.scope()).value().errorText(), expected);
        QCOMPARE(productsSyncStatusProvider(f.scope()).value().errorText(), expected);
        QCOMPARE(productByIdProvider(f.scope(), QStringLiteral("p1"))->value().errorText(), expected);
        QVERIFY_THROWS_EXCEPTION(ProductsAccessError, f.run(f.service().addProduct(test::product("Tea"))));
    }

    void followsTheSignedInShop()
    {
        ProductsFixture f;
        const QString asha = f.signInAs(QStringLiteral("asha@shop.in"));
        const ProductsService kept = f.service();
        f.run(kept.addProduct(test::product(QStringLiteral("Asha's tea"))));
        auto watch = productsProvider(f.scope()).watch();
        QCOMPARE(namesOf(f.waitForList()), QStringList{"Asha's tea"});

        f.signOut();
        const QString ravi = f.signInAs(QStringLiteral("ravi@shop.in"));
        QVERIFY(QTest::qWaitFor([&] {
            const auto &v = productsProvider(f.scope()).value();
            return v.hasData() && v.value().isEmpty();
        }, test::kWaitMs));
        // A service read before the sign-out writes into the shop signed in now.
        f.run(kept.addProduct(test::product(QStringLiteral("Ravi's soap"))));
        QVERIFY(QTest::qWaitFor([&] { return namesOf(productsProvider(f.scope()).value().value()) == QStringList{"Ravi's soap"}; }, test::kWaitMs));
        QCOMPARE(f.run(f.db().collection(QStringLiteral("users/%1/products").arg(ravi)).count()), std::int64_t(1));
        test::signInForRules(f.db(), asha); // look at the first shop as its owner would
        QCOMPARE(f.run(f.db().collection(QStringLiteral("users/%1/products").arg(asha)).count()), std::int64_t(1));
    }

    void offlineWriteCompletesAndShowsPending()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        auto watch = productsProvider(f.scope()).watch();
        f.waitForList();
        f.run(f.db().disableNetwork());
        const QString id = f.run(f.service().addProduct(test::product(QStringLiteral("Tea")))); // durable locally
        auto &flags = productsSyncStatusProvider(f.scope());
        QVERIFY(QTest::qWaitFor([&] { return flags.value().hasData() && flags.value().value().value(id); }, test::kWaitMs));
        f.run(f.db().enableNetwork());
        f.run(f.db().waitForPendingWrites());
        // The confirmation alone clears the mark.
        QVERIFY(QTest::qWaitFor([&] { return flags.value().hasData() && !flags.value().value().value(id); }, test::kWaitMs));
    }

    // The list outlives the screens that watch it: the next screen finds it ready and current
    // without reading the shop again; a sign-out drops it even while nobody watches.
    void listIsKeptBetweenScreens()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProduct(test::product(QStringLiteral("Tea"))));
        auto &list = productsProvider(f.scope());
        auto screen = list.watch();
        QCOMPARE(namesOf(f.waitForList()), QStringList{"Tea"});
        screen.reset();
        f.run(f.service().addProduct(test::product(QStringLiteral("Sugar"))));
        QTRY_COMPARE(namesOf(list.value().value()), (QStringList{"Sugar", "Tea"})); // live with nobody watching
        const ProductCatalogue held = list.value().value();
        screen = list.watch();
        QVERIFY(list.value().hasData());
        QVERIFY(list.value().value() == held); // the same list, not a new read

        screen.reset();
        f.signOut();
        QVERIFY(!list.value().hasData());
        f.signInAs(QStringLiteral("ravi@shop.in"));
        screen = list.watch();
        QVERIFY(QTest::qWaitFor([&] { return list.value().hasData() && list.value().value().isEmpty(); }, 3000));
    }

    // A write changes the list once: its confirmation only clears the pending mark. A change
    // that moves a product keeps the list in name order.
    void confirmationKeepsTheList()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        const QString salt = f.run(f.service().addProduct(test::product(QStringLiteral("Salt"))));
        f.run(f.service().addProduct(test::product(QStringLiteral("Dal"))));
        auto &list = productsProvider(f.scope());
        auto &flags = productsSyncStatusProvider(f.scope());
        auto watch = list.watch();
        QCOMPARE(namesOf(f.waitForList()), (QStringList{"Dal", "Salt"}));
        f.run(f.db().disableNetwork());
        ProductModel::Fields renamed = list.value().value().findById(salt)->fields();
        renamed.name = QStringLiteral("Atta");
        f.run(f.service().updateProduct(ProductModel(renamed)));
        QTRY_COMPARE(namesOf(list.value().value()), (QStringList{"Atta", "Dal"}));
        QTRY_VERIFY(flags.value().hasData() && flags.value().value().value(salt));
        const ProductCatalogue written = list.value().value();
        f.run(f.db().enableNetwork());
        f.run(f.db().waitForPendingWrites());
        QTRY_VERIFY(flags.value().hasData() && !flags.value().value().value(salt));
        QVERIFY(list.value().value() == written);

        // Edits of a product whose earlier edit waits for its confirmation still show, each one,
        // and so does the confirmation of the last, while the list stays as written.
        f.run(f.db().disableNetwork());
        for (const int stock : {5, 6}) {
            ProductModel::Fields restocked = list.value().value().findById(salt)->fields();
            restocked.stock = stock;
            f.run(f.service().updateProduct(ProductModel(restocked)));
            QTRY_COMPARE(list.value().value().findById(salt)->stock(), stock);
            QTRY_VERIFY(flags.value().hasData() && flags.value().value().value(salt));
        }
        const ProductCatalogue restocked = list.value().value();
        f.run(f.db().enableNetwork());
        f.run(f.db().waitForPendingWrites());
        QTRY_VERIFY(flags.value().hasData() && !flags.value().value().value(salt));
        QVERIFY(list.value().value() == restocked);
        QCOMPARE(list.value().value().findById(salt)->stock(), 6);
        f.run(f.db().doc(QStringLiteral("users/%1/products/%2").arg(uid, salt)).remove());
        QTRY_COMPARE(namesOf(list.value().value()), QStringList{"Dal"});
    }

    // The list is kept by the catalogue alone, the database handing over only what changed: after
    // batches of adds, renames that move products across the list, and deletions, it is the
    // stored products in the database's own order, names of every case and script included.
    void changedProductsTakeTheirPlacesAsTheDatabaseOrdersThem()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(300)));
        auto &list = productsProvider(f.scope());
        auto watch = list.watch();
        f.waitForList();
        const QString products = QStringLiteral("users/") + uid + QStringLiteral("/products");
        // Beyond the first plane (a surrogate pair in memory) a name comes after "ﬀ" (U+FB00), as
        // the code points order them.
        const QStringList names{"apple", "Apple", "éclair", "Zebra", "दाल", "Item 0150", "Item 0150", "", "Ω", "item 0001",
                                QStringLiteral("\uFB00 Flour"), QStringLiteral("\U0001F600 Sweets"), QStringLiteral("\U0001F600 Snacks")};
        auto stored = [&] {
            const docdb::QuerySnapshot snapshot = f.run(f.db().collection(products).orderBy(QStringLiteral("name")).get());
            return decodeEachReported<ProductModel>(
                snapshot.docs(), [](const docdb::DocumentSnapshot &document) { return ProductModel::fromFirestore(document); });
        };
        for (int round = 0; round < 6; ++round) {
            const ProductCatalogue current = list.value().value();
            docdb::WriteBatch batch = f.db().batch();
            for (int k = 0; k < 10; ++k) {
                const ProductModel &some = current.at(std::size_t((round * 37 + k * 29) % int(current.size())));
                const QString name = names[(round + k) % names.size()];
                switch ((round + k) % 3) {
                case 0: // renamed: it moves
                    batch.update(f.db().doc(products + QLatin1Char('/') + some.id()), docdb::Map{{QStringLiteral("name"), name}});
                    break;
                case 1: // a new one
                    batch.set(f.db().doc(products + QStringLiteral("/new-%1-%2").arg(QString::number(round), QString::number(k))),
                              test::product(name, 5 + k).toFirestore());
                    break;
                default:
                    batch.remove(f.db().doc(products + QLatin1Char('/') + some.id()));
                }
            }
            f.run(batch.commit());
            const std::vector<ProductModel> expected = stored();
            QTRY_VERIFY(list.value().value().toVector() == expected);
        }
    }

    // A commit of hundreds (an import's) is applied apart from the window's thread: the list
    // stays as it was until it is applied, and a change that comes meanwhile (a sale's stock, a
    // rename, a deletion) waits for it and lands on the list it made, marks included.
    void aLargeCommitIsAppliedApartAndWhatFollowsWaitsForIt()
    {
        ProductsFixture f;
        const QString uid = f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(300)));
        auto &list = productsProvider(f.scope());
        auto &flags = productsSyncStatusProvider(f.scope());
        auto watch = list.watch();
        const ProductCatalogue before = f.waitForList();
        const QString products = QStringLiteral("users/") + uid + QStringLiteral("/products");
        list.holdAppliedApartForTests(true);

        // 200 new products all over the list, and 40 of the old ones renamed.
        std::vector<ProductModel> imported = test::numberedProducts(200, QStringLiteral("Item"));
        for (ProductModel &product : imported) {
            ProductModel::Fields fields = product.fields();
            fields.name += QStringLiteral(" b");
            product = ProductModel(fields);
        }
        docdb::WriteBatch batch = f.db().batch();
        for (std::size_t i = 0; i < imported.size(); ++i)
            batch.set(f.db().doc(products + QStringLiteral("/imported-%1").arg(i)), imported[i].toFirestore());
        for (std::size_t i = 0; i < 40; ++i)
            batch.update(f.db().doc(products + QLatin1Char('/') + before.at(i * 7).id()),
                         docdb::Map{{QStringLiteral("name"), QStringLiteral("Renamed %1").arg(i)}});
        f.run(batch.commit());
        QTRY_COMPARE(list.heldAppliedApartForTests(), 1);
        QVERIFY(list.value().value() == before);

        // Meanwhile, offline: the first product sells one, the last is deleted.
        f.run(f.db().disableNetwork());
        const ProductModel &sold = before.at(0);
        const QString gone = before.at(before.size() - 1).id();
        f.run(f.db().doc(products + QLatin1Char('/') + sold.id()).update(docdb::Map{{QStringLiteral("stock"), 4}}));
        f.run(f.db().doc(products + QLatin1Char('/') + gone).remove());
        QTRY_VERIFY(list.changesWaitingForTests().contains(sold.id()) && list.changesWaitingForTests().contains(gone));
        QCOMPARE(list.heldAppliedApartForTests(), 1);
        QVERIFY(list.value().value() == before);

        // Each list shown says what changed from the one before it, so the screens redraw only
        // that, also when several commits are applied together.
        std::vector<ProductCatalogue> shown{before};
        QObject::connect(&list, &state::ProviderBase::changed, &list, [&] {
            if (list.value().hasData() && !(list.value().value() == shown.back()))
                shown.push_back(list.value().value());
        });
        list.holdAppliedApartForTests(false);
        const docdb::QuerySnapshot snapshot = f.run(f.db().collection(products).orderBy(QStringLiteral("name")).get());
        const std::vector<ProductModel> expected = decodeEachReported<ProductModel>(
            snapshot.docs(), [](const docdb::DocumentSnapshot &document) { return ProductModel::fromFirestore(document); });
        QCOMPARE(expected.size(), std::size_t(499));
        QTRY_VERIFY(list.value().value().toVector() == expected);
        QCOMPARE(list.value().value().findById(sold.id())->stock(), 4);
        QTRY_VERIFY(flags.value().hasData() && flags.value().value().value(sold.id()));
        QVERIFY(shown.size() >= 3);
        for (std::size_t i = 1; i < shown.size(); ++i)
            QVERIFY2(shown[i].changesSince(shown[i - 1]), qPrintable(QString::number(i)));
        f.run(f.db().enableNetwork());
    }

    // A commit of hundreds is applied on the program's own threads: with Qt's pool taken (as a
    // frame's fill waits for it) it is still applied, and a fill never waits behind it.
    void aLargeCommitIsAppliedWhileQtsPoolIsTaken()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(100)));
        auto &list = productsProvider(f.scope());
        auto watch = list.watch();
        QCOMPARE(f.waitForList().size(), std::size_t(100));
        const test::QtPoolTaken taken;
        f.run(f.service().addProductsBatch(test::numberedProducts(200, QStringLiteral("Item"))));
        QTRY_COMPARE(list.value().value().size(), std::size_t(300));
    }

    // A list longer than a screenful shows its first products at once, as a first part, and then
    // the whole list. A barcode past that part, scanned meanwhile, is still found once the rest is
    // in; a change written meanwhile (a product edited, one added, one deleted) is in the whole
    // list that replaces the part.
    void aLongListShowsItsFirstScreenfulFirst()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        std::vector<ProductModel> products = test::numberedProducts(400);
        ProductModel::Fields last = products.back().fields();
        last.barcode = QStringLiteral("8901234567890");
        products.back() = ProductModel(last);
        ProductModel::Fields early = products[3].fields();
        early.barcode = QStringLiteral("8901234500003");
        products[3] = ProductModel(early);
        f.run(f.service().addProductsBatch(products));
        auto &list = productsProvider(f.scope());
        list.holdWholeListForTests(true);
        auto watch = list.watch();
        QTRY_VERIFY(list.value().hasData());
        const ProductCatalogue first = list.value().value();
        QVERIFY(!first.isComplete());
        QVERIFY(!list.wholeOrNull());
        QCOMPARE(first.size(), std::size_t(120));
        QVERIFY(!first.findByBarcode(last.barcode.value()));

        std::optional<ProductModel> scanned;
        bool scanDone = false;
        async::fireAndForget(scanInto(&list, last.barcode.value(), &scanned, &scanDone));
        std::optional<ProductModel> inPart;
        bool partDone = false;
        async::fireAndForget(scanInto(&list, early.barcode.value(), &inPart, &partDone));
        QVERIFY(partDone); // in the part: at once
        QCOMPARE(inPart->name(), early.name);

        ProductModel::Fields edited = first.at(0).fields();
        edited.price = 99_rs;
        f.run(f.service().updateProduct(ProductModel(edited)));
        f.run(f.service().deleteProduct(first.at(1).id()));
        f.run(f.service().addProduct(ProductModel(ProductModel::Fields{.name = QStringLiteral("Item 000000a"), .price = 5_rs})));
        QCoreApplication::processEvents();
        QVERIFY(!scanDone);
        QVERIFY(list.value().value() == first);

        list.holdWholeListForTests(false);
        QTRY_VERIFY(scanDone);
        QVERIFY(scanned.has_value());
        QCOMPARE(scanned->name(), last.name);
        const ProductCatalogue whole = f.waitForList();
        QCOMPARE(whole.size(), std::size_t(400));
        QCOMPARE(whole.at(0).price(), 99_rs);
        QCOMPARE(whole.at(1).name(), QStringLiteral("Item 000000a"));
        QVERIFY(!whole.findById(first.at(1).id()));
        QCOMPARE(whole.at(2).name(), first.at(2).name());
    }

    // The first screenful, read ahead, comes after the whole list (which was quicker): it
    // replaces nothing; the list stays whole, and a change after it still applies.
    void aFirstScreenfulThatComesLateReplacesNothing()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(400)));
        auto &list = productsProvider(f.scope());
        list.holdFirstScreenfulForTests(true);
        auto watch = list.watch();
        QCOMPARE(f.waitForList().size(), std::size_t(400));

        list.holdFirstScreenfulForTests(false);
        QVERIFY(list.wholeOrNull());
        QCOMPARE(list.value().value().size(), std::size_t(400));
        f.run(f.service().addProduct(ProductModel(ProductModel::Fields{.name = QStringLiteral("Item 000000a"), .price = 5_rs})));
        QTRY_COMPARE(list.value().value().size(), std::size_t(401));
        QVERIFY(list.wholeOrNull());
    }

    // A first screenful read for the shop signed in before comes while the next shop's list is
    // loading: it is that shop's, and the next shop never shows it.
    void aFirstScreenfulOfTheShopBeforeIsNeverShown()
    {
        ProductsFixture f;
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProduct(ProductModel(ProductModel::Fields{.name = QStringLiteral("Asha's tea"), .price = 5_rs})));
        f.signInAs(QStringLiteral("ravi@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(400)));
        auto &list = productsProvider(f.scope());
        list.holdFirstScreenfulForTests(true);
        auto watch = list.watch();
        QCOMPARE(f.waitForList().size(), std::size_t(400));
        async::runSync(f.scope().find<docdb::DocumentDatabase>()->whenIdle());
        QCoreApplication::processEvents(); // Ravi's first screenful is read, and held

        // Let go as soon as Asha's list starts loading, before her own first screenful is read.
        QStringList shownWhileAshas;
        bool ashas = false;
        QObject::connect(&list, &state::ProviderBase::changed, &list, [&] {
            if (!ashas)
                return;
            if (list.value().isLoading())
                list.holdFirstScreenfulForTests(false);
            else if (list.value().hasData())
                shownWhileAshas << namesOf(list.value().value()).mid(0, 1);
        });
        ashas = true;
        f.signInAs(QStringLiteral("asha@shop.in"));
        QCOMPARE(namesOf(f.waitForList()), QStringList{QStringLiteral("Asha's tea")});
        QVERIFY2(!shownWhileAshas.contains(QStringLiteral("Item 000000")), qPrintable(shownWhileAshas.join(QStringLiteral(", "))));
    }

    // A code scanned while one shop's first screenful alone is in is never looked for in the
    // list of the shop signed in after it.
    void aScanWaitingForTheRestEndsWithItsShop()
    {
        ProductsFixture f;
        const QString code = QStringLiteral("8901234567890");
        std::vector<ProductModel> products = test::numberedProducts(400);
        ProductModel::Fields last = products.back().fields();
        last.barcode = code;
        products.back() = ProductModel(last);
        f.signInAs(QStringLiteral("ravi@shop.in"));
        f.run(f.service().addProductsBatch(products));
        f.signInAs(QStringLiteral("asha@shop.in"));
        f.run(f.service().addProductsBatch(test::numberedProducts(400)));

        auto &list = productsProvider(f.scope());
        list.holdWholeListForTests(true);
        auto watch = list.watch();
        QTRY_VERIFY(list.value().hasData());
        QVERIFY(!list.value().value().isComplete());
        std::optional<ProductModel> scanned;
        bool scanDone = false;
        async::fireAndForget(scanInto(&list, code, &scanned, &scanDone));
        QVERIFY(!scanDone);

        f.signInAs(QStringLiteral("ravi@shop.in"));
        list.holdWholeListForTests(false);
        QTRY_VERIFY(scanDone);
        QVERIFY(!scanned.has_value());
        QVERIFY(f.waitForList().findByBarcode(code)); // the other shop does hold it
    }

    void demoModeWorksOnTheDemoSet()
    {
        ProductsFixture f;
        f.settle();
        f.run(f.session().startDemoMode());
        QVERIFY(f.service().isDemo());
        auto watch = productsProvider(f.scope()).watch();
        const ProductCatalogue list = f.waitForList();
        QCOMPARE(list.size(), DemoDataService::getProducts().size());
        QList<std::pair<int, int>> reported;
        const int added = f.run(f.service().addProductsBatch(test::numberedProducts(3),
                                                              [&](int done, int total) { reported.append({done, total}); }));
        QCOMPARE(added, 3);
        QCOMPARE(reported, (QList<std::pair<int, int>>{{3, 3}}));
        QSet<QString> ids;
        for (const ProductModel &p : DemoDataService::getProducts())
            ids.insert(p.id());
        QCOMPARE(std::size_t(ids.size()), list.size() + 3);
        auto single = productByIdProvider(f.scope(), list.at(0).id());
        QCOMPARE(single->value().value()->id(), list.at(0).id());
    }

    void catalogueLookups()
    {
        std::vector<ProductModel> products;
        for (int i = 0; i < 5; ++i) {
            ProductModel::Fields fields = test::product(QStringLiteral("Basmati rice %1").arg(i)).fields();
            fields.id = QStringLiteral("p%1").arg(i);
            if (i % 2 == 0)
                fields.barcode = QStringLiteral("0089%1").arg(i);
            if (i == 3)
                fields.category = QStringLiteral("Grains");
            products.emplace_back(fields);
        }
        products.emplace_back(ProductModel::Fields{.id = "dup", .name = "Copy", .barcode = QStringLiteral("00890")});
        const ProductCatalogue catalogue(products);
        QCOMPARE(catalogue.findByBarcode(QStringLiteral("00890"))->id(), QStringLiteral("p0")); // the first one
        QVERIFY(!catalogue.findByBarcode(QStringLiteral("890")));
        QCOMPARE(catalogue.findById(QStringLiteral("p3"))->name(), QStringLiteral("Basmati rice 3"));
        QCOMPARE(catalogue.filter(QStringLiteral("rice")).size(), std::size_t(5));
        QCOMPARE(catalogue.filter(QStringLiteral("0089")), (std::vector<int>{0, 2, 4, 5}));
        QCOMPARE(catalogue.filter(QStringLiteral("grain")), (std::vector<int>{3}));
        QCOMPARE(catalogue.filter(QString()).size(), std::size_t(6));
    }
};

QTEST_MAIN(TestProductsService)
#include "tst_products_service.moc"
