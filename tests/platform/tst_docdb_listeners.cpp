// The document database's live lists and listeners: they follow batches and their
// acknowledgements, page with cursors, report changes only when asked, and go quiet once removed.

#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"
#include "platform/docdb_fixture.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;
using namespace tolvex::test::docdb_basics;

class TestDocDbListeners : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A live list with pending marks through an import's batches (scattered new documents,
    // pending, then acknowledged), then edits that move documents and deletions: after each
    // step, the list, each document's data and each pending mark are those of a fresh read.
    void liveListFollowsBatchesAndTheirAcknowledgements()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        QuerySnapshot live;
        bool heard = false;
        ListenerRegistration registration = c.orderBy("v").listen(
            [&](const QuerySnapshot &snapshot) {
                live = snapshot;
                heard = true;
            },
            {}, ListenOptions{true});
        auto entries = [](const QuerySnapshot &snapshot) {
            QStringList out;
            for (const DocumentSnapshot &doc : snapshot.docs())
                out << QStringLiteral("%1=%2%3").arg(doc.id(), doc.data().find("v")->toString(),
                                                   doc.metadata().hasPendingWrites ? QStringLiteral("*") : QString());
            return out;
        };
        // The same documents walked in place, as the catalogue reads its first result.
        auto walked = [](const QuerySnapshot &snapshot) {
            QStringList out;
            snapshot.forEachDoc([&out](const DocumentSnapshot &doc) {
                out << QStringLiteral("%1=%2%3").arg(doc.id(), doc.data().find("v")->toString(),
                                                   doc.metadata().hasPendingWrites ? QStringLiteral("*") : QString());
            });
            return out;
        };
        auto matchesFreshRead = [&] {
            f.settle();
            QTRY_VERIFY(heard && !live.metadata().hasPendingWrites); // acknowledged
            const QuerySnapshot read = runSync(c.orderBy("v").get());
            const QStringList fresh = entries(read);
            QVERIFY(!fresh.join(' ').contains('*'));
            QCOMPARE(walked(read), fresh);
            QTRY_COMPARE(walked(live), fresh);
            QCOMPARE(entries(live), fresh);
        };
        auto write = [&](auto fill) {
            WriteBatch batch = f.db->batch();
            fill(batch);
            runSync(batch.commit());
        };
        QRandomGenerator rng(41);
        auto name = [&rng] { return QStringLiteral("n%1").arg(rng.bounded(100000), 5, 10, QLatin1Char('0')); };
        int next = 0;
        for (int seed = 0; seed < 2; ++seed) { // a list long enough to be updated in place, not read again
            write([&](WriteBatch &batch) {
                for (int k = 0; k < 300; ++k)
                    batch.set(c.doc(QStringLiteral("d%1").arg(next++)), Map{{"v", name()}});
            });
        }
        matchesFreshRead();
        for (int round = 0; round < 4; ++round) {
            write([&](WriteBatch &batch) {
                for (int k = 0; k < 120; ++k)
                    batch.set(c.doc(QStringLiteral("d%1").arg(next++)), Map{{"v", name()}});
            });
            matchesFreshRead();
            if (QTest::currentTestFailed())
                return;
        }
        write([&](WriteBatch &batch) {
            for (int k = 0; k < 40; ++k) // renamed: each moves
                batch.set(c.doc(QStringLiteral("d%1").arg(rng.bounded(next))), Map{{"v", name()}});
            for (int k = 0; k < 30; ++k)
                batch.remove(c.doc(QStringLiteral("d%1").arg(rng.bounded(next))));
        });
        matchesFreshRead();
        write([&](WriteBatch &batch) {
            for (int k = 0; k < 60; ++k)
                batch.set(c.doc(QStringLiteral("d%1").arg(next++)), Map{{"v", name()}});
        });
        matchesFreshRead();
    }

    // Documents of several shapes (the ordered field first, later, among more fields, or
    // missing) in one live list placed batch by batch: the list is a fresh read's after each.
    void liveListPlacesDocumentsOfSeveralShapes()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        QStringList live;
        ListenerRegistration registration = c.orderBy("v").listen([&live](const QuerySnapshot &snapshot) { live = docdbIdsOf(snapshot); });
        QRandomGenerator rng(7);
        int next = 0;
        auto batchOf = [&](int count) {
            WriteBatch batch = f.db->batch();
            for (int k = 0; k < count; ++k) {
                const QString v = QStringLiteral("n%1").arg(rng.bounded(100000), 5, 10, QLatin1Char('0'));
                const DocumentRef doc = c.doc(QStringLiteral("d%1").arg(next++));
                switch (k % 4) {
                case 0: batch.set(doc, Map{{"v", v}}); break;
                case 1: batch.set(doc, Map{{"kind", 1}, {"v", v}}); break;
                case 2: batch.set(doc, Map{{"a", "x"}, {"b", 2}, {"c", true}, {"v", v}}); break;
                default: batch.set(doc, Map{{"w", v}}); break; // not in the list
                }
            }
            runSync(batch.commit());
            f.settle();
            const QStringList fresh = docdbIdsOf(runSync(c.orderBy("v").get()));
            QTRY_COMPARE(live, fresh);
        };
        batchOf(400);
        batchOf(400);
        for (int round = 0; round < 3 && !QTest::currentTestFailed(); ++round)
            batchOf(160);
    }

    // Long live lists of several orders placed batch by batch: mostly new documents (ordered
    // values that tie often, texts sharing long beginnings, values of other types, documents
    // without the ordered field), then renamed and deleted ones. After each batch, and after
    // its acknowledgement, the list is a fresh read's.
    void liveListsOfSeveralOrdersFollowTheirBatches_data()
    {
        QTest::addColumn<QueryBuilder>("query");
        QTest::newRow("ascending") << QueryBuilder([](const CollectionRef &c) { return c.orderBy("v"); });
        QTest::newRow("descending") << QueryBuilder([](const CollectionRef &c) { return c.orderBy("v", true); });
        QTest::newRow("two orders") << QueryBuilder([](const CollectionRef &c) { return c.orderBy("v").orderBy("w", true); });
        QTest::newRow("nested field") << QueryBuilder([](const CollectionRef &c) { return c.orderBy("m.v", true); });
        QTest::newRow("range on the order")
            << QueryBuilder([](const CollectionRef &c) { return c.where("v", FilterOp::GreaterOrEqual, "Basmati").orderBy("v"); });
        QTest::newRow("limited") << QueryBuilder([](const CollectionRef &c) { return c.orderBy("v", true).limit(900); });
    }

    void liveListsOfSeveralOrdersFollowTheirBatches()
    {
        QFETCH(QueryBuilder, query);
        DocdbFixture f;
        const CollectionRef c = f.items();
        QStringList live;
        bool pending = true;
        ListenerRegistration registration = query(c).listen(
            [&](const QuerySnapshot &snapshot) {
                live = docdbIdsOf(snapshot);
                pending = snapshot.metadata().hasPendingWrites;
            },
            {}, ListenOptions{true});
        QRandomGenerator rng(29);
        auto valueOf = [&rng]() -> Value {
            switch (rng.bounded(8)) {
            case 0: return static_cast<long long>(rng.bounded(60));
            case 1: return rng.bounded(120) / 2.0;
            case 2: return rng.bounded(2) == 0;
            case 3: return Value();
            case 4: return QStringLiteral("Basmati Rice Premium %1").arg(rng.bounded(12)); // long shared beginning
            case 5: return QStringLiteral("Basmati Rice Premium %1 kg").arg(rng.bounded(12));
            case 6: return QString(QChar(0xE9 + rng.bounded(3))) + QString::number(rng.bounded(5));
            default: return QStringLiteral("Atta %1").arg(rng.bounded(30));
            }
        };
        auto fields = [&](bool withValue) {
            Map data{{"w", static_cast<long long>(rng.bounded(3))}};
            if (withValue) {
                const Value v = valueOf();
                data.insert(QStringLiteral("v"), v);
                data.insert(QStringLiteral("m"), Map{{"v", v}});
            }
            return data;
        };
        int next = 0;
        auto idOf = [](int n) { return QStringLiteral("d%1").arg(n, 5, 10, QLatin1Char('0')); };
        auto write = [&](auto fill) {
            WriteBatch batch = f.db->batch();
            fill(batch);
            runSync(batch.commit());
            const QStringList fresh = docdbIdsOf(runSync(query(c).get()));
            QTRY_COMPARE(live, fresh); // pending
            f.settle();
            QTRY_VERIFY(!pending);
            QCOMPARE(live, fresh); // acknowledged
            QVERIFY(fresh.size() > 150);
        };
        auto entering = [&](int count) {
            write([&](WriteBatch &batch) {
                for (int k = 0; k < count; ++k)
                    batch.set(c.doc(idOf(next++)), fields(k % 10 != 0));
            });
        };
        for (int round = 0; round < 6 && !QTest::currentTestFailed(); ++round)
            entering(round < 2 ? 450 : 400);
        if (QTest::currentTestFailed())
            return;
        write([&](WriteBatch &batch) {
            for (int k = 0; k < 60; ++k)
                batch.set(c.doc(idOf(rng.bounded(next))), fields(k % 6 != 0));
            for (int k = 0; k < 40; ++k)
                batch.remove(c.doc(idOf(rng.bounded(next))));
        });
        if (!QTest::currentTestFailed())
            entering(300);
    }

    void documentCursorsPage()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        for (int i = 0; i < 7; ++i)
            runSync(c.doc(QStringLiteral("d%1").arg(i)).set(Map{{"createdAt", kDocdbStart.addSecs(i % 3)}}));
        const Query base = c.orderBy("createdAt", true).limit(3);
        QStringList all;
        QuerySnapshot page = runSync(base.get());
        while (!page.empty()) {
            all << docdbIdsOf(page);
            const Query next = base.startAfterDocument(page.docs().back());
            page = runSync(next.get());
        }
        QCOMPARE(all, (QStringList{"d5", "d2", "d4", "d1", "d6", "d3", "d0"}));
        const DocumentSnapshot d4 = f.get(c.path() + "/d4");
        QCOMPARE(docdbIdsOf(runSync(c.orderBy("createdAt", true).startAtDocument(d4).endAtDocument(d4).get())), QStringList{"d4"});
    }

    void documentListener()
    {
        DocdbFixture f;
        const DocumentRef ref = f.db->doc(QStringLiteral("users/u1/customers/c1"));
        std::vector<DocumentSnapshot> seen;
        ListenerRegistration reg = ref.listen([&](const DocumentSnapshot &s) { seen.push_back(s); });
        QVERIFY(seen.empty()); // delivered on the event loop, never from inside listen()
        f.settle();
        QCOMPARE(seen.size(), 1u);
        QVERIFY(!seen[0].exists());
        runSync(ref.set(Map{{"name", "Asha"}}));
        f.settle();
        QCOMPARE(seen.size(), 2u);
        QCOMPARE(seen[1].get("name").toString(), QStringLiteral("Asha"));
        // A write that changes nothing delivers nothing (without metadata changes).
        runSync(ref.set(Map{{"name", "Asha"}}));
        f.settle();
        QCOMPARE(seen.size(), 2u);
        runSync(ref.remove());
        f.settle();
        QCOMPARE(seen.size(), 3u);
        QVERIFY(!seen[2].exists());
    }

    void queryListenerChanges()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        runSync(c.doc("a").set(Map{{"n", 1}}));
        runSync(c.doc("b").set(Map{{"n", 2}}));
        std::vector<QuerySnapshot> seen;
        ListenerRegistration reg = c.orderBy("n").limit(3).listen([&](const QuerySnapshot &s) { seen.push_back(s); });
        f.settle();
        QCOMPARE(seen.size(), 1u);
        // A first result, heard or read once: every document added, in order.
        const QuerySnapshot once = runSync(c.orderBy("n").get());
        for (const QuerySnapshot &first : {seen[0], once}) {
            QCOMPARE(first.docChanges().size(), 2u);
            for (int i = 0; i < 2; ++i) {
                const DocumentChange &change = first.docChanges()[std::size_t(i)];
                QCOMPARE(change.type, DocumentChange::Type::Added);
                QCOMPARE(change.oldIndex, -1);
                QCOMPARE(change.newIndex, i);
                QCOMPARE(change.document.id(), i == 0 ? QStringLiteral("a") : QStringLiteral("b"));
            }
        }

        WriteBatch batch = f.db->batch();
        batch.set(c.doc("c"), Map{{"n", 0}});       // added at the front
        batch.update(c.doc("b"), Map{{"n", 5}});    // modified, stays last
        batch.set(c.doc("x"), Map{{"other", 1}});   // not in the query
        runSync(batch.commit());
        f.settle();
        QCOMPARE(seen.size(), 2u);
        QCOMPARE(docdbIdsOf(seen[1]), (QStringList{"c", "a", "b"}));
        const auto &changes = seen[1].docChanges();
        QCOMPARE(changes.size(), 2u);
        QCOMPARE(changes[0].type, DocumentChange::Type::Added);
        QCOMPARE(changes[0].document.id(), QStringLiteral("c"));
        QCOMPARE(changes[0].newIndex, 0);
        QCOMPARE(changes[1].type, DocumentChange::Type::Modified);
        QCOMPARE(changes[1].oldIndex, 2);
        QCOMPARE(changes[1].newIndex, 2);

        // A fourth document pushes the last one out of the limit.
        runSync(c.doc("d").set(Map{{"n", -1}}));
        f.settle();
        QCOMPARE(seen.size(), 3u);
        QCOMPARE(docdbIdsOf(seen[2]), (QStringList{"d", "c", "a"}));
        QCOMPARE(seen[2].docChanges()[0].type, DocumentChange::Type::Removed);
        QCOMPARE(seen[2].docChanges()[0].document.id(), QStringLiteral("b"));
        QCOMPARE(seen[2].docChanges()[0].oldIndex, 2);
        QCOMPARE(seen[2].docChanges()[1].type, DocumentChange::Type::Added);
        QCOMPARE(seen[2].docChanges()[1].newIndex, 0);

        // Writes elsewhere never wake the listener.
        runSync(f.db->doc(QStringLiteral("users/u1/other/z")).set(Map{{"n", 1}}));
        f.settle();
        QCOMPARE(seen.size(), 3u);
    }

    // A listener that keeps the result itself: the database hands the whole result over once,
    // then only the documents that changed, and keeps no copy of its own.
    void changesOnlyListener()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        runSync(c.doc("a").set(Map{{"n", 1}}));
        runSync(c.doc("b").set(Map{{"n", 2}}));
        std::vector<QuerySnapshot> seen;
        ListenerRegistration reg = c.orderBy("n").listen([&](const QuerySnapshot &s) { seen.push_back(s); }, {},
                                                         ListenOptions{.includeMetadataChanges = true, .changesOnly = true});
        f.settle();
        QCOMPARE(seen.size(), 1u);
        QCOMPARE(docdbIdsOf(seen[0]), (QStringList{"a", "b"}));

        WriteBatch batch = f.db->batch();
        batch.set(c.doc("c"), Map{{"n", 0}});     // enters
        batch.update(c.doc("b"), Map{{"n", 5}});  // changes
        batch.remove(c.doc("a"));                 // leaves
        batch.set(c.doc("x"), Map{{"other", 1}}); // not in the query
        runSync(batch.commit());
        f.settle();
        // The commit, then its acknowledgement (which changes only the pending marks).
        QCOMPARE(seen.size(), 3u);
        QCOMPARE(seen[1].size(), 0u);
        QVERIFY(seen[1].docs().empty());
        std::map<QString, DocumentChange> byId;
        for (const DocumentChange &change : seen[1].docChanges()) {
            QCOMPARE(change.oldIndex, -1);
            QCOMPARE(change.newIndex, -1);
            byId[change.document.id()] = change;
        }
        QCOMPARE(byId.size(), 3u);
        QCOMPARE(byId["c"].type, DocumentChange::Type::Added);
        QCOMPARE(byId["c"].document.get("n").toInt(), 0);
        QCOMPARE(byId["b"].type, DocumentChange::Type::Modified);
        QCOMPARE(byId["b"].document.get("n").toInt(), 5);
        QCOMPARE(byId["a"].type, DocumentChange::Type::Removed);

        // A document that leaves the query by losing its ordered field is removed from it.
        runSync(c.doc("c").set(Map{{"other", 2}}));
        f.settle();
        QCOMPARE(seen.size(), 4u);
        QCOMPARE(seen[3].docChanges().size(), 1u);
        QCOMPARE(seen[3].docChanges()[0].type, DocumentChange::Type::Removed);
        QCOMPARE(seen[3].docChanges()[0].document.id(), QStringLiteral("c"));

        // A write held back is pending; its acknowledgement changes only that mark, which comes
        // without the data (the database has none kept to give).
        runSync(f.db->disableNetwork());
        runSync(c.doc("b").update(Map{{"n", 7}}));
        f.settle();
        QVERIFY(seen.back().metadata().hasPendingWrites);
        QCOMPARE(seen.back().docChanges().size(), 1u);
        QVERIFY(seen.back().docChanges()[0].document.metadata().hasPendingWrites);
        QCOMPARE(seen.back().docChanges()[0].document.get("n").toInt(), 7);
        const std::size_t before = seen.size();
        runSync(f.db->enableNetwork());
        runSync(f.db->waitForPendingWrites());
        f.settle();
        QVERIFY(seen.size() > before);
        QVERIFY(!seen.back().metadata().hasPendingWrites);
        bool confirmed = false;
        for (std::size_t i = before; i < seen.size(); ++i) {
            for (const DocumentChange &change : seen[i].docChanges()) {
                if (change.document.id() == QStringLiteral("b") && !change.document.metadata().hasPendingWrites) {
                    QCOMPARE(change.type, DocumentChange::Type::Modified);
                    QVERIFY(!change.document.exists());
                    confirmed = true;
                }
            }
        }
        QVERIFY(confirmed);

        // Not for a query with a limit, whose result the database must know to keep it full.
        QVERIFY_THROWS_EXCEPTION(DocDbError, c.orderBy("n").limit(2).listen([](const QuerySnapshot &) {}, {},
                                                                             ListenOptions{.changesOnly = true}));
    }

    // The first result shown a document at a time as it is read, in order, with the pending
    // marks, and delivered empty: the listener builds its own form of it.
    void changesOnlyListenerVisitsItsFirstResult()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        runSync(c.doc("b").set(Map{{"n", 2}}));
        runSync(c.doc("x").set(Map{{"other", 1}}));
        runSync(f.db->disableNetwork());
        runSync(c.doc("a").set(Map{{"n", 1}}));
        QStringList visited;
        std::vector<QuerySnapshot> seen;
        ListenOptions options{.includeMetadataChanges = true, .changesOnly = true};
        options.visitFirstResult = [&visited](const QString &id, const Map &data, bool pending) {
            visited << id + QLatin1Char('=') + QString::number(data.value(QStringLiteral("n")).toInt()) + (pending ? "*" : "");
        };
        ListenerRegistration reg = c.orderBy("n").listen([&](const QuerySnapshot &s) { seen.push_back(s); }, {}, options);
        f.settle();
        QCOMPARE(visited, (QStringList{"a=1*", "b=2"}));
        QCOMPARE(seen.size(), 1u);
        QCOMPARE(seen[0].size(), 0u);
        QVERIFY(seen[0].metadata().hasPendingWrites);

        runSync(f.db->enableNetwork());
        runSync(f.db->waitForPendingWrites());
        f.settle();
        QCOMPARE(visited.size(), 2); // shown once, never again
        QVERIFY(!seen.back().metadata().hasPendingWrites);
        QCOMPARE(seen.back().docChanges().size(), 1u);
        QCOMPARE(seen.back().docChanges()[0].document.id(), QStringLiteral("a"));
        QVERIFY(!seen.back().docChanges()[0].document.exists());
    }

    void removedListenerIsNeverCalledAgain()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        int calls = 0;
        ListenerRegistration reg = c.listen([&](const QuerySnapshot &) { ++calls; });
        f.settle();
        QCOMPARE(calls, 1);
        runSync(c.doc("a").set(Map{{"n", 1}})); // a delivery is now queued
        reg.remove();
        f.settle();
        QCOMPARE(calls, 1);

        // Removing from inside another listener's callback also holds for the same turn.
        int second = 0;
        ListenerRegistration regB;
        ListenerRegistration regA = c.listen([&](const QuerySnapshot &) { regB.remove(); });
        regB = c.listen([&](const QuerySnapshot &) { ++second; });
        f.settle();
        QCOMPARE(second, 0);

        // So for an error: a sign-out refuses both listeners in one turn, and the first one's
        // error ends the second (its screen goes) before the second's error is delivered.
        int laterErrors = 0;
        ListenerRegistration regD;
        ListenerRegistration regC = c.listen([](const QuerySnapshot &) {}, [&](const DocDbError &) { regD.remove(); });
        regD = c.listen([](const QuerySnapshot &) {}, [&](const DocDbError &) { ++laterErrors; });
        f.settle();
        test::signOutForRules(*f.db);
        f.settle();
        QVERIFY(!regD.isActive());
        QCOMPARE(laterErrors, 0);
    }

    void metadataOnlyChangesNeedTheOption()
    {
        DocdbFixture f;
        const CollectionRef bills = f.db->collection(QStringLiteral("users/u1/bills"));
        std::vector<QuerySnapshot> plain;
        std::vector<QuerySnapshot> withMetadata;
        ListenerRegistration a = bills.listen([&](const QuerySnapshot &s) { plain.push_back(s); });
        ListenerRegistration b = bills.listen([&](const QuerySnapshot &s) { withMetadata.push_back(s); }, {}, ListenOptions{true});
        f.settle();
        runSync(f.db->disableNetwork());
        runSync(bills.doc("b1").set(Map{{"total", 1}}));
        f.settle();
        runSync(f.db->enableNetwork());
        f.settle();
        // plain: initial, the added bill (pending). with metadata: also offline flag changes and the acknowledgement.
        QCOMPARE(plain.size(), 2u);
        QVERIFY(plain.back().docs()[0].metadata().hasPendingWrites);
        QVERIFY(withMetadata.size() >= 3u);
        QVERIFY(!withMetadata.back().metadata().hasPendingWrites);
        QVERIFY(!withMetadata.back().docs()[0].metadata().hasPendingWrites);
        QCOMPARE(withMetadata.back().docChanges().size(), 1u);
        QCOMPARE(withMetadata.back().docChanges()[0].type, DocumentChange::Type::Modified);
    }
};

QTEST_GUILESS_MAIN(TestDocDbListeners)
#include "tst_docdb_listeners.moc"
