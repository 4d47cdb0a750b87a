#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

const Timestamp kDocdbStart = Timestamp::fromMicros(1'700'000'000'000'000);

// A signed-in shop with a fresh database and a frozen clock.
struct DocdbFixture {
    test::TestEnv env;
    ScopedFixedClock clock{kDocdbStart};
    std::unique_ptr<state::AppScope> scope = std::make_unique<state::AppScope>();
    DocumentDatabase *db = &test::installTestDatabase(*scope);

    DocdbFixture() { test::signInForRules(*db, QStringLiteral("u1")); }

    CollectionRef items() { return db->collection(QStringLiteral("users/u1/items")); }
    // Lets every operation started so far finish and its snapshots reach the listeners.
    void settle()
    {
        runSync(db->whenIdle());
        QCoreApplication::processEvents();
    }
    DocumentSnapshot get(const QString &path) { return runSync(db->doc(path).get()); }

    // Closes and opens the file again, as a restart does.
    void reopen(bool offline = false)
    {
        scope.reset();
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        if (offline)
            runSync(db->disableNetwork());
        test::signInForRules(*db, QStringLiteral("u1"));
    }
};

DocDbError::Code errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const DocDbError &error) {
        return error.code();
    }
    return DocDbError::Code::Internal; // nothing thrown: reported as internal so the compare fails
}

// A document whose innermost field sits `depth` levels deep ({"n": {"n": ... {"leaf": 1}}}).
Map nested(int depth)
{
    Map inner{{"leaf", 1}};
    for (int i = 1; i < depth; ++i) {
        Map outer;
        outer.insert(QStringLiteral("n"), Value(std::move(inner)));
        inner = std::move(outer);
    }
    return inner;
}

QStringList docdbIdsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const auto &doc : snapshot.docs())
        ids << doc.id();
    return ids;
}

} // namespace

using QueryBuilder = std::function<Query(const CollectionRef &)>;
Q_DECLARE_METATYPE(QueryBuilder)

class TestDocDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesComeBackWithTheirTypesAndKeyOrder()
    {
        DocdbFixture f;
        const Map written{{"name", "Ravi"},
                          {"count", 3},
                          {"price", 5.0},
                          {"paid", true},
                          {"note", nullptr},
                          {"at", Timestamp::fromMicros(1'700'000'000'123'456)},
                          {"raw", Value::bytes(QByteArray("\0\1\2", 3))},
                          {"big", 9'007'199'254'740'993LL},
                          {"tags", Array{"a", 1, 2.5}},
                          {"nested", Map{{"z", 1}, {"a", Map{{"deep", "x"}}}}}};
        runSync(f.db->doc(QStringLiteral("users/u1/items/one")).set(written));
        f.reopen();
        const DocumentSnapshot snap = f.get(QStringLiteral("users/u1/items/one"));
        QVERIFY(snap.exists());
        QCOMPARE(snap.data().keys(), written.keys());
        QVERIFY(snap.data() == written);
        QVERIFY(snap.get(QStringLiteral("count")).isInteger());
        QVERIFY(snap.get(QStringLiteral("price")).isDouble());
        QCOMPARE(snap.get(QStringLiteral("big")).toInt(), 9'007'199'254'740'993LL);
        QCOMPARE(snap.get(QStringLiteral("nested.a.deep")).toString(), QStringLiteral("x"));
        QCOMPARE(snap.get(QStringLiteral("nested")).toMap().keys(), (QStringList{"z", "a"}));
        QVERIFY(snap.get(QStringLiteral("missing.path")).isNull());
        QVERIFY(!f.get(QStringLiteral("users/u1/items/none")).exists());
    }

    void setMergeAndDottedUpdate()
    {
        DocdbFixture f;
        const DocumentRef ref = f.db->doc(QStringLiteral("users/u1/settings/user_settings"));
        runSync(ref.set(Map{{"language", "en"}, {"theme", Map{{"dark", false}, {"accent", "blue"}}}, {"keep", 1}}));
        // A merge goes map by map: "theme.accent" and "keep" survive.
        runSync(ref.set(Map{{"theme", Map{{"dark", true}}}, {"retention_days", 90}}, SetOptions{true}));
        Map expected{{"language", "en"}, {"theme", Map{{"dark", true}, {"accent", "blue"}}}, {"keep", 1}, {"retention_days", 90}};
        QVERIFY(f.get(ref.path()).data() == expected);
        QCOMPARE(f.get(ref.path()).data().keys(), (QStringList{"language", "theme", "keep", "retention_days"}));

        // A dotted update replaces one nested field and creates missing maps on the way.
        runSync(ref.update(Map{{"theme.accent", "green"}, {"activity.lastActiveAt", kDocdbStart}, {"keep", Value::deleteField()}}));
        const DocumentSnapshot snap = f.get(ref.path());
        QCOMPARE(snap.get(QStringLiteral("theme.accent")).toString(), QStringLiteral("green"));
        QCOMPARE(snap.get(QStringLiteral("theme.dark")).toBool(), true);
        QCOMPARE(snap.get(QStringLiteral("activity.lastActiveAt")).toTimestamp(), kDocdbStart);
        QVERIFY(!snap.data().contains(QStringLiteral("keep")));

        // An update with a map value replaces that map; a plain set replaces the document.
        runSync(ref.update(Map{{"theme", Map{{"mode", "system"}}}}));
        QVERIFY(f.get(ref.path()).get(QStringLiteral("theme")).toMap() == (Map{{"mode", "system"}}));
        runSync(ref.set(Map{{"only", 1}}));
        QVERIFY(f.get(ref.path()).data() == (Map{{"only", 1}}));

        // Update of a missing document fails and creates nothing.
        const DocumentRef missing = f.db->doc(QStringLiteral("users/u1/settings/none"));
        QCOMPARE(errorOf([&] { runSync(missing.update(Map{{"a", 1}})); }), DocDbError::Code::NotFound);
        QVERIFY(!f.get(missing.path()).exists());
    }

    void sentinels()
    {
        DocdbFixture f;
        const DocumentRef ref = f.db->doc(QStringLiteral("users/u1/customers/c1"));
        runSync(ref.set(Map{{"count", 5}, {"balance", 100}, {"name", "Asha"}}));
        runSync(ref.update(Map{{"count", Value::increment(std::int64_t(2))},
                               {"balance", Value::increment(-20.5)},
                               {"visits", Value::increment(std::int64_t(1))},
                               {"updatedAt", Value::serverTimestamp()}}));
        DocumentSnapshot snap = f.get(ref.path());
        QVERIFY(snap.get(QStringLiteral("count")).isInteger());
        QCOMPARE(snap.get(QStringLiteral("count")).toInt(), 7);
        QVERIFY(snap.get(QStringLiteral("balance")).isDouble()); // an integer plus a real is a real
        QCOMPARE(snap.get(QStringLiteral("balance")).toDouble(), 79.5);
        QCOMPARE(snap.get(QStringLiteral("visits")).toInt(), 1); // a missing field takes the increment
        QCOMPARE(snap.get(QStringLiteral("updatedAt")).toTimestamp(), kDocdbStart);

        // Merging set: increment of a nested counter, and a field removed.
        runSync(ref.set(Map{{"stats", Map{{"n", Value::increment(std::int64_t(3))}}}, {"name", Value::deleteField()}}, SetOptions{true}));
        runSync(ref.set(Map{{"stats", Map{{"n", Value::increment(std::int64_t(3))}}}}, SetOptions{true}));
        snap = f.get(ref.path());
        QCOMPARE(snap.get(QStringLiteral("stats.n")).toInt(), 6);
        QVERIFY(!snap.data().contains(QStringLiteral("name")));
        QVERIFY(!snap.get(QStringLiteral("count")).isNull());
    }

    void invalidArgumentsFailBeforeWriting_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("id with slash") << 0;
        QTest::newRow("id over 1500 bytes") << 1;
        QTest::newRow("collection path as document") << 2;
        QTest::newRow("sentinel inside array") << 3;
        QTest::newRow("delete field in plain set") << 4;
        QTest::newRow("empty key") << 5;
        QTest::newRow("batch over 500 writes") << 6;
        QTest::newRow("empty path segment") << 7;
        QTest::newRow("empty id") << 8;
        QTest::newRow("reserved id") << 9;
        QTest::newRow("reserved field name") << 10;
        QTest::newRow("maps nested 21 deep") << 11;
        QTest::newRow("nested 2,000 deep") << 12;
        QTest::newRow("update of a and a.b") << 13;
        QTest::newRow("update of a and `a`") << 14;
        QTest::newRow("lone surrogate in a text") << 15;
        QTest::newRow("lone surrogate in an id") << 16;
        QTest::newRow("field name over 1500 bytes") << 17;
        QTest::newRow("update path 22 deep") << 18;
        QTest::newRow("reserved collection id") << 19;
        QTest::newRow("field name of 501 three-byte letters") << 20;
        QTest::newRow("nested path over 1500 bytes") << 21;
        QTest::newRow("nested 100,000 deep") << 22;
    }
    void invalidArgumentsFailBeforeWriting()
    {
        QFETCH(int, which);
        DocdbFixture f;
        runSync(f.db->disableNetwork()); // what stays queued, without acknowledgements racing it
        const CollectionRef items = f.items();
        const std::function<void()> actions[] = {
            [&] { runSync(items.doc(QStringLiteral("a/b")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QString(1501, QLatin1Char('x'))).set(Map{{"x", 1}})); },
            [&] { runSync(f.db->doc(QStringLiteral("users/u1/items")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"x", Array{Value::serverTimestamp()}}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"x", Value::deleteField()}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"", 1}})); },
            [&] {
                WriteBatch batch = f.db->batch();
                for (int i = 0; i < 501; ++i)
                    batch.set(items.doc(QString::number(i)), Map{{"i", i}});
                runSync(batch.commit());
            },
            [&] { runSync(f.db->doc(QStringLiteral("users//items/x")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("__meta__")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"x", Map{{"__id__", 1}}}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(nested(22))); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(nested(2000))); },
            [&] {
                runSync(items.doc(QStringLiteral("d")).set(Map{{"a", Map{{"b", 1}}}}));
                runSync(items.doc(QStringLiteral("d")).update(Map{{"a", 1}, {"a.b", 2}}));
            },
            [&] {
                runSync(items.doc(QStringLiteral("d")).set(Map{{"a", 0}}));
                runSync(items.doc(QStringLiteral("d")).update(Map{{"a", 1}, {"`a`", 2}}));
            },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"name", QString(QChar(0xD800))}})); },
            [&] { runSync(items.doc(QString(QChar(0xDC00))).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{QString(1501, QLatin1Char('k')), 1}})); },
            [&] {
                runSync(items.doc(QStringLiteral("d")).set(Map{{"x", 1}}));
                QStringList deep;
                for (int i = 0; i < 22; ++i)
                    deep << QStringLiteral("f");
                runSync(items.doc(QStringLiteral("d")).update(Map{{deep.join(QLatin1Char('.')), 1}}));
            },
            [&] { runSync(f.db->doc(QStringLiteral("users/u1/__all__/x")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{QString(501, QChar(0x0928)), 1}})); },
            [&] {
                const QString half(375, QChar(0x0928)); // 1,125 bytes
                runSync(items.doc(QStringLiteral("d")).set(Map{{half, Map{{half, 1}}}}));
            },
            [&] { runSync(items.doc(QStringLiteral("d")).set(nested(100'000))); },
        };
        // Only the rows that set up a document before the refused write leave one behind.
        const int setUp = which == 13 || which == 14 || which == 18 ? 1 : 0;
        QCOMPARE(errorOf(actions[which]), DocDbError::Code::InvalidArgument);
        QCOMPARE(f.db->pendingWriteCount(), setUp); // the refused write was never queued
        QCOMPARE(runSync(items.count()), setUp);
    }

    void documentsAtTheLimitsAreTaken()
    {
        DocdbFixture f;
        const DocumentRef d = f.items().doc(QStringLiteral("d"));
        // Twenty maps, and a plain value inside the innermost.
        runSync(d.set(nested(21)));
        QStringList deep;
        for (int i = 0; i < 21; ++i)
            deep << QStringLiteral("g");
        runSync(d.update(Map{{deep.join(QLatin1Char('.')), QStringLiteral("leaf")}}));
        // A valid surrogate pair, a 1,500-byte field name and an update of distinct siblings.
        runSync(d.update(Map{{"emoji", QStringLiteral("\U0001F600")}, {QString(1500, QLatin1Char('k')), 1},
                             {"a.b", 1}, {"a.c", 2}}));
        // 1,500 bytes of letters of two and three bytes, and of pairs of four.
        runSync(d.update(Map{{QString(500, QChar(0x0928)), 1}, {QString(750, QChar(0x00e9)), 1},
                             {QString(375, QLatin1Char('x')).replace(QLatin1String("x"), QStringLiteral("\U0001F600")), 1}}));
        f.reopen();
        const DocumentSnapshot back = f.get(d.path());
        QCOMPARE(back.get(deep.join(QLatin1Char('.'))).toString(), QStringLiteral("leaf"));
        QCOMPARE(back.get("emoji").toString(), QStringLiteral("\U0001F600"));
        QCOMPARE(back.get("a.c").toInt(), 2);
        QVERIFY(back.get("a.b").isInteger());
        // A document id left out asks for a new one; only an empty text is refused.
        QCOMPARE(f.items().doc().id().size(), 20);
    }

    void batchIsAllOrNothing()
    {
        DocdbFixture f;
        const CollectionRef items = f.items();
        WriteBatch ok = f.db->batch();
        for (int i = 0; i < 500; ++i)
            ok.set(items.doc(QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0'))), Map{{"n", i}});
        runSync(ok.commit());
        QCOMPARE(runSync(items.count()), 500);

        WriteBatch failing = f.db->batch();
        failing.set(items.doc(QStringLiteral("new")), Map{{"n", 1}});
        failing.remove(items.doc(QStringLiteral("i000")));
        failing.update(f.db->doc(QStringLiteral("users/u1/customers/missing")), Map{{"balance", Value::increment(5.0)}});
        QCOMPARE(errorOf([&] { runSync(failing.commit()); }), DocDbError::Code::NotFound);
        QVERIFY(!f.get(items.path() + QStringLiteral("/new")).exists());
        QVERIFY(f.get(items.path() + QStringLiteral("/i000")).exists());
        QCOMPARE(runSync(items.count()), 500);

        // An empty batch commits and changes nothing.
        runSync(f.db->batch().commit());
    }

    void autoIdsAndAdd()
    {
        DocdbFixture f;
        const DocumentRef added = runSync(f.items().add(Map{{"n", 1}}));
        QCOMPARE(added.id().size(), 20);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(added.id()).hasMatch());
        QVERIFY(f.items().doc().id() != f.items().doc().id());
        QCOMPARE(added.parent().path(), f.items().path());
        QVERIFY(f.get(added.path()).exists());
    }

    // A live list's records keep their ids as parts of the documents' paths rather than copies;
    // each still reads, ends and changes as a string of its own.
    void idsSharingThePathReadAsCopies_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("id");
        QTest::newRow("nested") << QStringLiteral("users/u1/products") << QStringLiteral("aB3dE5gH7jK9mN1pQ3sT");
        QTest::newRow("top level") << QStringLiteral("shops") << QStringLiteral("s1");
        QTest::newRow("beyond latin") << QStringLiteral("users/u1/items") << QStringLiteral("चाय-😀");
    }
    void idsSharingThePathReadAsCopies()
    {
        QFETCH(QString, collection);
        QFETCH(QString, id);
        DocdbFixture f;
        DocumentRef ref = f.db->collection(collection).doc(id);
        QString shared = ref.idSharingPath();
        QCOMPARE(shared, id);
        QCOMPARE(shared, ref.id());
        QVERIFY(shared.constData() == ref.path().constData() + (ref.path().size() - id.size())); // not a copy
        QCOMPARE(shared.utf16()[shared.size()], u'\0');
        QCOMPARE(QString::fromUtf16(shared.utf16()), id);

        // Each changes on its own; the id outlives the path it came from.
        const QString pathBefore = ref.path();
        shared.append(QStringLiteral("-x"));
        QCOMPARE(shared, id + QStringLiteral("-x"));
        QCOMPARE(ref.path(), pathBefore);
        QString again = ref.idSharingPath();
        ref = DocumentRef();
        QCOMPARE(again, id);
        again[0] = QLatin1Char('Z');
        QCOMPARE(again.mid(1), id.mid(1));

        // A path the reference does not own (a literal) gives a copy.
        const DocumentRef literal(f.db, QStringLiteral("users/u1/items/lit"));
        QCOMPARE(literal.idSharingPath(), QStringLiteral("lit"));
    }

    // Why an id cannot be used travels with every copy of its reference, and goes when a usable
    // reference is put in its place.
    void invalidReferenceKeepsItsReasonThroughCopies()
    {
        DocdbFixture f;
        auto reasonOf = [](const DocumentRef &ref) {
            try {
                ref.check();
            } catch (const DocDbError &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        };
        const DocumentRef invalid = f.items().doc(QStringLiteral("a/b"));
        const QString reason = reasonOf(invalid);
        QVERIFY(!reason.isEmpty());
        DocumentRef copied(invalid);
        DocumentRef assigned = f.items().doc(QStringLiteral("fine"));
        assigned = copied;
        QCOMPARE(reasonOf(copied), reason);
        QCOMPARE(reasonOf(assigned), reason);
        QCOMPARE(errorOf([&] { runSync(assigned.set(Map{{"x", 1}})); }), DocDbError::Code::InvalidArgument);
        assigned = f.items().doc(QStringLiteral("fine"));
        QCOMPARE(reasonOf(assigned), QString());
        runSync(assigned.set(Map{{"x", 1}}));
        QCOMPARE(reasonOf(copied), reason);
        QCOMPARE(runSync(f.items().count()), 1);
    }

    void querySemantics_data()
    {
        QTest::addColumn<QueryBuilder>("query");
        QTest::addColumn<QStringList>("expected");
        auto q = [](QueryBuilder b) { return b; };
        QTest::newRow("equal int matches real") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Equal, 2); })
                                                << QStringList{"b", "f"};
        QTest::newRow("equal text") << q([](const CollectionRef &c) { return c.where("s", FilterOp::Equal, "apple"); })
                                    << QStringList{"a"};
        QTest::newRow("not equal skips missing") << q([](const CollectionRef &c) { return c.where("n", FilterOp::NotEqual, 2); })
                                                 << QStringList{"a", "c", "d", "e"};
        QTest::newRow("less numbers only") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Less, 3); })
                                           << QStringList{"a", "b", "f"};
        QTest::newRow("range both ends") << q([](const CollectionRef &c) {
            return c.where("n", FilterOp::GreaterOrEqual, 2).where("n", FilterOp::LessOrEqual, 3.5);
        }) << QStringList{"b", "f", "c"};
        QTest::newRow("greater text by code point") << q([](const CollectionRef &c) { return c.where("s", FilterOp::Greater, "Zebra"); })
                                                    << QStringList{"a", "b"};
        QTest::newRow("in") << q([](const CollectionRef &c) { return c.where("s", FilterOp::In, Array{"apple", "Zebra", "none"}); })
                            << QStringList{"a", "c"};
        QTest::newRow("array contains") << q([](const CollectionRef &c) { return c.where("tags", FilterOp::ArrayContains, "red"); })
                                        << QStringList{"a", "d"};
        QTest::newRow("equality on nested field") << q([](const CollectionRef &c) { return c.where("m.k", FilterOp::Equal, true); })
                                                  << QStringList{"b"};
        QTest::newRow("two filters") << q([](const CollectionRef &c) {
            return c.where("n", FilterOp::Greater, 1).where("tags", FilterOp::ArrayContains, "red");
        }) << QStringList{"d"};
        QTest::newRow("order desc with limit") << q([](const CollectionRef &c) { return c.orderBy("n", true).limit(3); })
                                               << QStringList{"e", "d", "c"};
        QTest::newRow("order skips missing field") << q([](const CollectionRef &c) { return c.orderBy("s"); })
                                                   << QStringList{"c", "a", "b"};
        QTest::newRow("two orders") << q([](const CollectionRef &c) { return c.orderBy("g").orderBy("n", true); })
                                    << QStringList{"d", "c", "a", "f", "b", "e"};
        QTest::newRow("default order by id") << q([](const CollectionRef &c) { return c.limit(2); }) << QStringList{"a", "b"};
        QTest::newRow("start at value") << q([](const CollectionRef &c) { return c.orderBy("n").startAt(Array{2}); })
                                        << QStringList{"b", "f", "c", "d", "e"};
        QTest::newRow("start after value") << q([](const CollectionRef &c) { return c.orderBy("n").startAfter(Array{2}); })
                                           << QStringList{"c", "d", "e"};
        QTest::newRow("end before value") << q([](const CollectionRef &c) { return c.orderBy("n").endBefore(Array{3.5}); })
                                          << QStringList{"a", "b", "f"};
        QTest::newRow("end at value desc") << q([](const CollectionRef &c) { return c.orderBy("n", true).endAt(Array{2}); })
                                           << QStringList{"e", "d", "c", "f", "b"};
        QTest::newRow("cursor with id tie-break") << q([](const CollectionRef &c) {
            return c.orderBy("n").orderBy("__name__").startAfter(Array{2, "b"});
        }) << QStringList{"f", "c", "d", "e"};
        QTest::newRow("equality ordered by another field (declared index)") << q([](const CollectionRef &c) {
            return c.where("g", FilterOp::Equal, 1).orderBy("n", true);
        }) << QStringList{"d", "c", "a"};
        QTest::newRow("inequality orders implicitly") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Greater, 1.5); })
                                                      << QStringList{"b", "f", "c", "d"};
    }
    void querySemantics()
    {
        QFETCH(QueryBuilder, query);
        QFETCH(QStringList, expected);
        DocdbFixture f;
        f.db->declareIndex(QStringLiteral("items"), {QStringLiteral("g"), QStringLiteral("n")});
        const CollectionRef c = f.items();
        runSync(c.doc("a").set(Map{{"n", 1}, {"s", "apple"}, {"tags", Array{"red", "green"}}, {"g", 1}}));
        runSync(c.doc("b").set(Map{{"n", 2.0}, {"s", "banana"}, {"m", Map{{"k", true}}}, {"g", 2}}));
        runSync(c.doc("c").set(Map{{"n", 3.5}, {"s", "Zebra"}, {"g", 1}}));
        runSync(c.doc("d").set(Map{{"n", 10}, {"tags", Array{"red"}}, {"g", 1}}));
        runSync(c.doc("e").set(Map{{"n", "2"}, {"g", 3}})); // text, never equal to a number
        runSync(c.doc("f").set(Map{{"n", 2}, {"g", 2}}));
        runSync(c.doc("h").set(Map{{"other", 1}}));
        // "e" (text) sorts after every number; "h" has no "n".
        const QuerySnapshot snap = runSync(query(c).get());
        QCOMPARE(docdbIdsOf(snap), expected);
        QCOMPARE(runSync(query(c).count()), expected.size());
        // A visit shows the same documents in the same order, each with its data.
        std::vector<std::pair<QString, Map>> visited;
        bool onWindowThread = false;
        runSync(query(c).forEach([&](const QString &id, const Map &data) {
            onWindowThread = onWindowThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            visited.emplace_back(id, data);
        }));
        QVERIFY(!onWindowThread); // on the database's own thread
        QStringList visitedIds;
        for (const auto &[id, data] : visited) {
            visitedIds << id;
            QCOMPARE(data, f.get(c.path() + QLatin1Char('/') + id).data());
        }
        QCOMPARE(visitedIds, expected);
    }

    // As on the hosted database, `!=` leaves out documents whose field is null or missing, also
    // where an index answers it and in a live query.
    void notEqualLeavesOutNull()
    {
        DocdbFixture f;
        f.db->declareIndex(QStringLiteral("items"), {QStringLiteral("g"), QStringLiteral("n")});
        const CollectionRef c = f.items();
        runSync(c.doc("a").set(Map{{"n", 1}, {"g", 1}}));
        runSync(c.doc("b").set(Map{{"n", 2}, {"g", 1}}));
        runSync(c.doc("c").set(Map{{"n", Value()}, {"g", 1}}));
        runSync(c.doc("d").set(Map{{"g", 1}}));
        runSync(c.doc("e").set(Map{{"n", "x"}, {"g", 2}}));
        const std::pair<Query, QStringList> cases[] = {
            {c.where("n", FilterOp::NotEqual, 2), {"a", "e"}},
            {c.where("n", FilterOp::NotEqual, Value()), {"a", "b", "e"}},
            {c.where("n", FilterOp::NotEqual, 2).orderBy("n", true).limit(5), {"e", "a"}},
            {c.where("g", FilterOp::Equal, 1).where("n", FilterOp::NotEqual, 2).orderBy("n"), {"a"}},
        };
        for (const auto &[query, expected] : cases) {
            QCOMPARE(docdbIdsOf(runSync(query.get())), expected);
            QCOMPARE(runSync(query.count()), expected.size());
        }
        QStringList live;
        const ListenerRegistration registration =
            c.where("n", FilterOp::NotEqual, 2).listen([&](const QuerySnapshot &snapshot) { live = docdbIdsOf(snapshot); });
        QTRY_COMPARE(live, (QStringList{"a", "e"}));
        runSync(c.doc("a").update(Map{{"n", Value()}}));
        QTRY_COMPARE(live, (QStringList{"e"}));
    }

    // Declarations that every start repeats write nothing once they hold: a write transaction
    // would wait for the check of the whole file, and every read queued behind it too.
    void repeatedDeclarationsWriteNothing()
    {
        DocdbFixture f;
        auto declare = [&] {
            f.db->exemptFromIndex(QStringLiteral("bills"), QStringLiteral("customerId"));
            f.db->exemptFromIndex(QStringLiteral("bills"), QStringLiteral("items"));
            f.db->declareIndex(QStringLiteral("bills"), {QStringLiteral("createdAt"), QStringLiteral("total")});
        };
        declare();
        // The exempt field also lives in another collection, so the field itself stays known.
        runSync(f.db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"customerId", "c1"}, {"items", Array{1}}, {"createdAt", 1}, {"total", 5}}));
        runSync(f.db->doc(QStringLiteral("users/u1/transactions/t1")).set(Map{{"customerId", "c1"}}));
        runSync(f.db->waitForPendingWrites());
        f.reopen();
        f.settle();
        const std::int64_t before = f.db->engine().m_store.transactionsBegun();
        declare();
        f.settle();
        QCOMPARE(f.db->engine().m_store.transactionsBegun(), before);
        const QuerySnapshot bills = runSync(f.db->collection(QStringLiteral("users/u1/bills")).orderBy("createdAt").get());
        QCOMPARE(bills.size(), 1u);
    }

    void visitErrorsReachTheCaller()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        for (int i = 0; i < 5; ++i)
            runSync(c.doc(QStringLiteral("d%1").arg(i)).set(Map{{"n", i}}));
        int seen = 0;
        QCOMPARE(errorOf([&] {
                     runSync(c.orderBy("n").forEach([&](const QString &, const Map &) {
                         if (++seen == 3)
                             throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("bad record"));
                     }));
                 }),
                 DocDbError::Code::InvalidArgument);
        QCOMPARE(seen, 3); // stopped at the throw
        // The walk was let go: the same query runs again in full.
        QCOMPARE(runSync(c.orderBy("n").get()).size(), 5u);
        seen = 0;
        runSync(c.orderBy("n").forEach([&](const QString &, const Map &) { ++seen; }));
        QCOMPARE(seen, 5);
        // A visit is refused where a read is.
        QCOMPARE(errorOf([&] { runSync(f.db->collection(QStringLiteral("users/u2/bills")).forEach([](const QString &, const Map &) {})); }),
                 DocDbError::Code::PermissionDenied);
    }

    // A visit may leave out a list it was told its visitor only checks, where the list passes,
    // and never where the query filters or orders on it.
    void visitLeavesOutAPassingList()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        const Map stored[] = {Map{{"n", 1}, {"lines", Array{Map{{"qty", 2}}, Map{{"qty", 3}}}}},
                              Map{{"n", 2}, {"lines", Array{Map{{"qty", "x"}}}}},
                              Map{{"n", 3}}};
        for (std::size_t i = 0; i < std::size(stored); ++i)
            runSync(c.doc(QStringLiteral("d%1").arg(i)).set(stored[i]));
        const SkippableList lines{QStringLiteral("lines"), [](QByteArrayView name, const Value &value) {
                                      return name != "qty" || value.isNumber();
                                  }};
        const auto visited = [&](const Query &query) {
            QList<Map> seen;
            runSync(query.forEach([&](const QString &, const Map &data) { seen << data; }, lines));
            return seen;
        };
        Map withoutLines = stored[0];
        withoutLines.remove(QStringLiteral("lines"));
        QCOMPARE(visited(c.orderBy("n")), (QList<Map>{withoutLines, stored[1], stored[2]}));
        QCOMPARE(visited(c.orderBy("n").limit(1)), QList<Map>{withoutLines});
        QCOMPARE(visited(c.where("lines", FilterOp::NotEqual, Value()).orderBy("n")), (QList<Map>{stored[0], stored[1]}));
        QCOMPARE(visited(c.orderBy("lines")), (QList<Map>{stored[0], stored[1]}));
    }

    void orderingAcrossTypes()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        const std::vector<std::pair<QString, Value>> values = {
            {"k1", Value()},          {"k2", false},      {"k3", true},         {"k4", -1.5},        {"k5", 0},
            {"k6", 2.5},              {"k7", 3},          {"k8", kDocdbStart},       {"k9", ""},          {"ka", "Zeta"},
            {"kb", "alpha"},          {"kc", "éclair"},   {"kd", Value::bytes("\x01")}, {"ke", Array{1}}, {"kf", Array{1, 2}},
            {"kg", Map{{"a", 1}}},    {"kh", Map{{"b", 0}}},
        };
        // Written in reverse so the result order cannot come from insertion.
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            runSync(c.doc(it->first).set(Map{{"v", it->second}}));
        QStringList expected;
        for (const auto &[id, value] : values)
            expected << id;
        QCOMPARE(docdbIdsOf(runSync(c.orderBy("v").get())), expected);
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(docdbIdsOf(runSync(c.orderBy("v", true).get())), expected);
    }

    // Texts order as their UTF-8 forms (code points), as the stored index orders them: also past
    // U+FFFF, where UTF-16 units order otherwise, and around unpaired surrogates. A live list
    // placing new documents one commit at a time ends as a fresh read of the same query.
    void textsOrderAsTheirUtf8()
    {
        const QString smile = QString::fromUcs4(U"\U0001F600");
        const QString first = QString::fromUcs4(U"\U00010000");
        const QChar high(0xD83D), low(0xDE00);
        const QStringList texts = {
            "", "a", "ab", "b", "Zeta", QString(QChar(0xE9)), QString(QChar(0x7FF)), QString(QChar(0x800)),
            QString(QChar(0xE000)), QString(QChar(0xFF21)), QString(QChar(0xFFFF)), smile, first,
            "x" + smile, "x" + QString(QChar(0xFFFF)), QString(high), QString(low), "a" + QString(high),
            "a" + QString(high) + "b", "a" + QString(high) + "c", "a" + QString(low) + "z", "a" + smile,
        };
        auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
        for (const QString &x : texts) {
            for (const QString &y : texts) {
                const QByteArray ux = x.toUtf8(), uy = y.toUtf8();
                const int expected = ux < uy ? -1 : uy < ux ? 1 : 0;
                QVERIFY2(sign(Value::compare(Value(x), Value(y))) == expected,
                         qPrintable(QStringLiteral("%1 / %2").arg(QString::fromLatin1(ux.toHex()), QString::fromLatin1(uy.toHex()))));
            }
        }

        DocdbFixture f;
        const CollectionRef c = f.items();
        QStringList live;
        auto registration = c.orderBy("v").listen([&live](const QuerySnapshot &snapshot) { live = docdbIdsOf(snapshot); });
        runSync(c.doc("seed").set(Map{{"v", "m"}}));
        QTRY_COMPARE(live, QStringList{"seed"});
        qsizetype stored = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (QString::fromUtf8(texts[i].toUtf8()) == texts[i]) { // not a lone surrogate, which is refused
                runSync(c.doc(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))).set(Map{{"v", texts[i]}}));
                ++stored;
            }
        }
        const QStringList fresh = docdbIdsOf(runSync(c.orderBy("v").get()));
        QCOMPARE(fresh.size(), stored + 1);
        QVERIFY(stored >= 15);
        QTRY_COMPARE(live, fresh);
    }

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

    void pendingWritesAcrossOfflineAndRestart()
    {
        DocdbFixture f;
        runSync(f.db->disableNetwork());
        const DocumentRef bill = f.db->doc(QStringLiteral("users/u1/bills/b1"));
        std::vector<QuerySnapshot> seen;
        ListenerRegistration reg = f.db->collection(QStringLiteral("users/u1/bills"))
                                       .listen([&](const QuerySnapshot &s) { seen.push_back(s); }, {}, ListenOptions{true});
        runSync(bill.set(Map{{"total", 120.0}, {"createdAt", Value::serverTimestamp()}}));
        f.settle();
        QCOMPARE(f.db->pendingWriteCount(), 1);
        QVERIFY(seen.back().metadata().hasPendingWrites);
        QVERIFY(seen.back().metadata().isFromCache);
        QVERIFY(seen.back().docs()[0].metadata().hasPendingWrites);
        // Until acknowledged, the server time is estimated with the local clock.
        QCOMPARE(f.get(bill.path()).get("createdAt").toTimestamp(), kDocdbStart);

        reg.remove();
        // An indexed query leaves prepared statements behind; closing must still release the file.
        QCOMPARE(runSync(f.db->collection(QStringLiteral("users/u1/bills")).where("total", FilterOp::Greater, 100).count()), 1);
        f.reopen(/*offline=*/true);
        f.settle();
        QCOMPARE(f.db->pendingWriteCount(), 1);
        QVERIFY(f.get(QStringLiteral("users/u1/bills/b1")).metadata().hasPendingWrites);

        Clock::advance(std::chrono::seconds(30));
        bool waited = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await f.db->waitForPendingWrites();
            waited = true;
        };
        waiter();
        f.settle();
        QVERIFY(!waited);
        runSync(f.db->enableNetwork());
        f.settle();
        QVERIFY(waited);
        QCOMPARE(f.db->pendingWriteCount(), 0);
        const DocumentSnapshot acked = f.get(QStringLiteral("users/u1/bills/b1"));
        QVERIFY(!acked.metadata().hasPendingWrites);
        QCOMPARE(acked.get("createdAt").toTimestamp(), kDocdbStart.addSecs(30)); // resolved at acknowledgement
        QCOMPARE(acked.get("total").toDouble(), 120.0);
        runSync(f.db->waitForPendingWrites()); // nothing pending: completes at once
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

    void transactionsSerialiseCounters()
    {
        DocdbFixture f;
        const DocumentRef counter = f.db->doc(QStringLiteral("users/u1/counters/billing"));
        auto next = [&]() -> QCoro::Task<std::int64_t> {
            std::int64_t value = 0;
            auto body = [&](Transaction &tx) -> QCoro::Task<> {
                const DocumentSnapshot snap = co_await tx.get(counter);
                value = snap.exists() ? snap.get("billNumber").toInt() + 1 : 1001;
                co_await async::delay(std::chrono::milliseconds(1)); // let the other one try to interleave
                tx.set(counter, Map{{"billNumber", value}}, SetOptions{true});
            };
            co_await f.db->runTransaction(body);
            co_return value;
        };
        auto both = [&]() -> QCoro::Task<std::pair<std::int64_t, std::int64_t>> {
            auto first = next();
            auto second = next();
            const std::int64_t a = co_await first;
            const std::int64_t b = co_await second;
            co_return std::make_pair(a, b);
        };
        const auto [a, b] = runSync(both());
        QCOMPARE(a, 1001);
        QCOMPARE(b, 1002);
        QCOMPARE(f.get(counter.path()).get("billNumber").toInt(), 1002);

        // A body that fails writes nothing.
        auto failing = [&](Transaction &tx) -> QCoro::Task<> {
            co_await tx.get(counter);
            tx.set(counter, Map{{"billNumber", 0}});
            throw std::runtime_error("stop");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runSync(f.db->runTransaction(failing)));
        QCOMPARE(f.get(counter.path()).get("billNumber").toInt(), 1002);
    }

    void transactionRetriesWhenItsReadChanges()
    {
        DocdbFixture f;
        const DocumentRef counter = f.db->doc(QStringLiteral("users/u1/counters/c"));
        runSync(counter.set(Map{{"n", 1}}));
        int runs = 0;
        auto body = [&](Transaction &tx) -> QCoro::Task<> {
            ++runs;
            const DocumentSnapshot snap = co_await tx.get(counter);
            if (runs == 1) {
                Map interloper{{"n", 10}}; // a plain write lands between read and commit
                co_await counter.set(std::move(interloper));
            }
            tx.update(counter, Map{{"n", snap.get("n").toInt() + 1}});
        };
        runSync(f.db->runTransaction(body));
        QCOMPARE(runs, 2);
        QCOMPARE(f.get(counter.path()).get("n").toInt(), 11);
    }

    void accessRulesApply()
    {
        DocdbFixture f;
        QCOMPARE(errorOf([&] { runSync(f.db->doc(QStringLiteral("users/u2/bills/b")).get()); }), DocDbError::Code::PermissionDenied);
        QCOMPARE(errorOf([&] { runSync(f.db->doc(QStringLiteral("users/u2")).set(Map{{"x", 1}})); }),
                 DocDbError::Code::PermissionDenied);
        QCOMPARE(errorOf([&] { runSync(f.db->collection(QStringLiteral("users")).get()); }), DocDbError::Code::PermissionDenied);
        int errors = 0;
        ListenerRegistration reg = f.db->collection(QStringLiteral("users/u2/bills"))
                                       .listen([](const QuerySnapshot &) { QFAIL("no snapshot expected"); },
                                               [&](const DocDbError &e) {
                                                   QCOMPARE(e.code(), DocDbError::Code::PermissionDenied);
                                                   ++errors;
                                               });
        f.settle();
        QCOMPARE(errors, 1);

        // Signing out stops a listener on the shop's own data with a permission error.
        int ownErrors = 0;
        ListenerRegistration own = f.db->collection(QStringLiteral("users/u1/bills"))
                                       .listen([](const QuerySnapshot &) {}, [&](const DocDbError &) { ++ownErrors; });
        f.settle();
        test::signOutForRules(*f.db);
        f.settle();
        QCOMPARE(ownErrors, 1);
    }

    void failedWriteLeavesNothingBehind()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        runSync(c.doc("keep").set(Map{{"n", 1}}));
        f.settle();
        std::vector<QuerySnapshot> seen;
        ListenerRegistration reg = c.listen([&](const QuerySnapshot &s) { seen.push_back(s); });
        f.settle();
        f.db->engine().m_store.capSize(2); // as good as a full disk for a big batch
        const auto bigBatch = [&] {
            WriteBatch big = f.db->batch();
            for (int i = 0; i < 200; ++i)
                big.set(c.doc(QStringLiteral("n%1").arg(i)), Map{{"n", i}, {"text", QString(2000, QLatin1Char('x'))}});
            big.update(c.doc("keep"), Map{{"n", 2}});
            return big;
        };
        WriteBatch big = bigBatch();
        QCOMPARE(errorOf([&] { runSync(big.commit()); }), DocDbError::Code::Unavailable);
        f.settle();
        QCOMPARE(seen.size(), 1u); // no snapshot for a write that did not happen
        QCOMPARE(f.db->pendingWriteCount(), 0);
        QCOMPARE(runSync(c.count()), 1);
        QCOMPARE(f.get(c.path() + "/keep").get("n").toInt(), 1);
        QCOMPARE(runSync(c.where("n", FilterOp::GreaterOrEqual, 0).count()), 1); // the index too

        f.db->engine().m_store.capSize(100000);
        // As with the hosted database, a batch is used once; the writes go again in a new one.
        QCOMPARE(errorOf([&] { runSync(big.commit()); }), DocDbError::Code::FailedPrecondition);
        QCOMPARE(runSync(c.count()), 1);
        runSync(bigBatch().commit());
        QCOMPARE(runSync(c.where("n", FilterOp::GreaterOrEqual, 0).count()), 201);
        f.reopen();
        QCOMPARE(runSync(f.items().count()), 201);
    }

    void damagedFileIsReportedAndKept()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray garbage(8192, 'x');
        file.write(garbage);
        file.close();
        state::AppScope scope;
        try {
            test::installTestDatabase(scope);
            QFAIL("opening a damaged file must fail");
        } catch (const DocDbError &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
    }
};

QTEST_GUILESS_MAIN(TestDocDb)
#include "tst_docdb.moc"
