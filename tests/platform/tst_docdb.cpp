// The document database through its public commands: values, writes and batches, references and
// queries.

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

// Runs the document database through its public calls and checks what comes back, from single
// values up to queries and live lists. Each test function builds its own DocdbFixture, so no
// stored document passes from one test or data row to the next. Writes go out through a
// DocumentRef, a CollectionRef or a WriteBatch, runSync turns the asynchronous call into a result
// or an exception, and a read then shows what was stored. Where a refusal is expected, errorOf
// gives the error code to compare. Tests that depend on stored form or on background work call
// reopen, settle or waitForPendingWrites before they look.
class TestDocDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Stores one document holding many kinds of value, reopens the database and compares what it
    // reads. Equality alone would not say enough, so the number types and the order of the keys
    // are checked apart.
    void valuesComeBackWithTheirTypesAndKeyOrder()
    {
        DocdbFixture f;
        // Several values are picked to show a loss. 5.0 is whole but must stay a real, the
        // timestamp has microseconds that milliseconds would cut off, and 9,007,199,254,740,993 is
        // 2^53 + 1, which a double would round to ...992. The raw bytes start with a zero, so
        // their length of 3 is given; without it the array would end before its first byte.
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
        // The read must come after the reopen, so that it shows what the database kept and not an
        // object left over from the write.
        f.reopen();
        const DocumentSnapshot snap = f.get(QStringLiteral("users/u1/items/one"));
        QVERIFY(snap.exists());
        // The keys were written in an order that is not alphabetical, so a store that sorted them
        // would fail here.
        QCOMPARE(snap.data().keys(), written.keys());
        QVERIFY(snap.data() == written);
        // 3 and 5.0 must not meet in one number type: the first stays an integer, the second a
        // real, although both are whole.
        QVERIFY(snap.get(QStringLiteral("count")).isInteger());
        QVERIFY(snap.get(QStringLiteral("price")).isDouble());
        QCOMPARE(snap.get(QStringLiteral("big")).toInt(), 9'007'199'254'740'993LL);
        QCOMPARE(snap.get(QStringLiteral("nested.a.deep")).toString(), QStringLiteral("x"));
        // Order holds inside nested maps too: "z" was written before "a" and has to stay there.
        QCOMPARE(snap.get(QStringLiteral("nested")).toMap().keys(), (QStringList{"z", "a"}));
        // A path that leads nowhere reads as null and does not throw, even when its first part is
        // already absent.
        QVERIFY(snap.get(QStringLiteral("missing.path")).isNull());
        QVERIFY(!f.get(QStringLiteral("users/u1/items/none")).exists());
    }

    // Takes one document through the three ways of writing it, in an order where each step builds
    // on the last: a plain set, a merging set, dotted updates, an update with a whole map, and a
    // plain set again.
    void setMergeAndDottedUpdate()
    {
        DocdbFixture f;
        const DocumentRef ref = f.db->doc(QStringLiteral("users/u1/settings/user_settings"));
        runSync(ref.set(Map{{"language", "en"}, {"theme", Map{{"dark", false}, {"accent", "blue"}}}, {"keep", 1}}));
        // A merge goes map by map: "theme.accent" and "keep" survive.
        runSync(ref.set(Map{{"theme", Map{{"dark", true}}}, {"retention_days", 90}}, SetOptions{true}));
        // Only "dark" was named in the merge, so "accent" beside it keeps "blue"; a merge that
        // replaced whole maps would lose it.
        Map expected{{"language", "en"}, {"theme", Map{{"dark", true}, {"accent", "blue"}}}, {"keep", 1}, {"retention_days", 90}};
        QVERIFY(f.get(ref.path()).data() == expected);
        // Merged fields keep the place they had, and the new "retention_days" goes to the end.
        QCOMPARE(f.get(ref.path()).data().keys(), (QStringList{"language", "theme", "keep", "retention_days"}));

        // A dotted update replaces one nested field and creates missing maps on the way.
        runSync(ref.update(Map{{"theme.accent", "green"}, {"activity.lastActiveAt", kDocdbStart}, {"keep", Value::deleteField()}}));
        // One update did three things at once: "accent" changed while "dark" stayed, the map
        // "activity" came into being to hold its field, and "keep" went away.
        const DocumentSnapshot snap = f.get(ref.path());
        QCOMPARE(snap.get(QStringLiteral("theme.accent")).toString(), QStringLiteral("green"));
        QCOMPARE(snap.get(QStringLiteral("theme.dark")).toBool(), true);
        QCOMPARE(snap.get(QStringLiteral("activity.lastActiveAt")).toTimestamp(), kDocdbStart);
        QVERIFY(!snap.data().contains(QStringLiteral("keep")));

        // An update with a map value replaces that map; a plain set replaces the document.
        runSync(ref.update(Map{{"theme", Map{{"mode", "system"}}}}));
        // Without a dot in the key the whole map is the value, so "dark" and "accent" are gone.
        // This is the difference from the merge above.
        QVERIFY(f.get(ref.path()).get(QStringLiteral("theme")).toMap() == (Map{{"mode", "system"}}));
        runSync(ref.set(Map{{"only", 1}}));
        QVERIFY(f.get(ref.path()).data() == (Map{{"only", 1}}));

        // Update of a missing document fails and creates nothing.
        const DocumentRef missing = f.db->doc(QStringLiteral("users/u1/settings/none"));
        // Unlike set, update needs the document to exist. The read afterwards makes sure that the
        // failure left no empty document behind.
        QCOMPARE(errorOf([&] { runSync(missing.update(Map{{"a", 1}})); }), DocDbError::Code::NotFound);
        QVERIFY(!f.get(missing.path()).exists());
    }

    // Covers the values that are worked out when a write is applied: increments, the server's time
    // and the removal of a field, first in an update and then in merging sets.
    void sentinels()
    {
        DocdbFixture f;
        const DocumentRef ref = f.db->doc(QStringLiteral("users/u1/customers/c1"));
        runSync(ref.set(Map{{"count", 5}, {"balance", 100}, {"name", "Asha"}}));
        runSync(ref.update(Map{{"count", Value::increment(std::int64_t(2))},
                               {"balance", Value::increment(-20.5)},
                               {"visits", Value::increment(std::int64_t(1))},
                               {"updatedAt", Value::serverTimestamp()}}));
        // Worked through: 5 + 2 = 7 stays an integer, 100 - 20.5 = 79.5 turns real, and "visits",
        // never set before, counts from nothing to 1. The timestamp is compared exactly, so this
        // holds only while the database's time for the write is kDocdbStart.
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
        // The first merge creates "stats" with n = 3 and the second adds 3 more, giving 6. "count"
        // was not named in either and must still be there.
        snap = f.get(ref.path());
        QCOMPARE(snap.get(QStringLiteral("stats.n")).toInt(), 6);
        QVERIFY(!snap.data().contains(QStringLiteral("name")));
        QVERIFY(!snap.get(QStringLiteral("count")).isNull());
    }

    // The number in each row is an index into the actions array of the test below. The two lists
    // must stay in step: a row added in the middle of one without the other makes names and
    // actions disagree.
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
    // Runs the one action its row picks, expects InvalidArgument, and then checks that neither the
    // queue of pending writes nor the collection holds anything of the refused write.
    void invalidArgumentsFailBeforeWriting()
    {
        QFETCH(int, which);
        DocdbFixture f;
        runSync(f.db->disableNetwork()); // what stays queued, without acknowledgements racing it
        const CollectionRef items = f.items();
        // Building the array runs nothing; each entry is called only through its index. The
        // entries capture f and items by reference, so they are usable just within this function.
        const std::function<void()> actions[] = {
            [&] { runSync(items.doc(QStringLiteral("a/b")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QString(1501, QLatin1Char('x'))).set(Map{{"x", 1}})); },
            [&] { runSync(f.db->doc(QStringLiteral("users/u1/items")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"x", Array{Value::serverTimestamp()}}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"x", Value::deleteField()}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"", 1}})); },
            [&] {
                // 501 writes are one more than the 500 that batchIsAllOrNothing commits. All of
                // them are valid on their own, so the refusal can only come from their number.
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
                // The first set has to succeed, so that the update is refused for its keys and not
                // because the document is absent. The update names "a" and also a field inside it,
                // and the two cannot both hold.
                runSync(items.doc(QStringLiteral("d")).set(Map{{"a", Map{{"b", 1}}}}));
                runSync(items.doc(QStringLiteral("d")).update(Map{{"a", 1}, {"a.b", 2}}));
            },
            [&] {
                // Back quotes are another way to write the same field name, so this update would
                // give "a" two values. The keys differ as texts, which is why a plain check for
                // duplicates would not notice.
                runSync(items.doc(QStringLiteral("d")).set(Map{{"a", 0}}));
                runSync(items.doc(QStringLiteral("d")).update(Map{{"a", 1}, {"`a`", 2}}));
            },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{"name", QString(QChar(0xD800))}})); },
            [&] { runSync(items.doc(QString(QChar(0xDC00))).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{QString(1501, QLatin1Char('k')), 1}})); },
            [&] {
                // Twenty-two parts are one too many: documentsAtTheLimitsAreTaken updates a path
                // of 21. The document is set first, so that its absence cannot be the reason for
                // the refusal.
                runSync(items.doc(QStringLiteral("d")).set(Map{{"x", 1}}));
                QStringList deep;
                for (int i = 0; i < 22; ++i)
                    deep << QStringLiteral("f");
                runSync(items.doc(QStringLiteral("d")).update(Map{{deep.join(QLatin1Char('.')), 1}}));
            },
            [&] { runSync(f.db->doc(QStringLiteral("users/u1/__all__/x")).set(Map{{"x", 1}})); },
            [&] { runSync(items.doc(QStringLiteral("d")).set(Map{{QString(501, QChar(0x0928)), 1}})); },
            [&] {
                // Each name alone is within the 1,500 bytes, but the path to the inner field joins
                // both: twice 1,125 is 2,250. The limit therefore has to be checked on whole paths
                // as well as on single names.
                const QString half(375, QChar(0x0928)); // 1,125 bytes
                runSync(items.doc(QStringLiteral("d")).set(Map{{half, Map{{half, 1}}}}));
            },
            [&] { runSync(items.doc(QStringLiteral("d")).set(nested(100'000))); },
        };
        // Only the rows that set up a document before the refused write leave one behind.
        const int setUp = which == 13 || which == 14 || which == 18 ? 1 : 0;
        // Just one action runs for each row. errorOf takes the function itself, so an exception
        // thrown while the reference or batch is being built is caught as well.
        QCOMPARE(errorOf(actions[which]), DocDbError::Code::InvalidArgument);
        QCOMPARE(f.db->pendingWriteCount(), setUp); // the refused write was never queued
        // The collection is counted as well as the queue: a refused write must not show up in
        // local reads either.
        QCOMPARE(runSync(items.count()), setUp);
    }

    // The other side of the limits above: what sits exactly on them must be accepted. Names are
    // measured in UTF-8 bytes, so 500 letters of three bytes, 750 of two and 375 pairs of four all
    // come to 1,500.
    void documentsAtTheLimitsAreTaken()
    {
        DocdbFixture f;
        const DocumentRef d = f.items().doc(QStringLiteral("d"));
        // Twenty maps, and a plain value inside the innermost.
        runSync(d.set(nested(21)));
        // Twenty-one parts make twenty maps with the value in the last one, the same depth as the
        // nested value set before.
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
        // The long names and the deep path are read after the reopen, so they must also have
        // survived being stored, not just passed the check of the arguments.
        const DocumentSnapshot back = f.get(d.path());
        QCOMPARE(back.get(deep.join(QLatin1Char('.'))).toString(), QStringLiteral("leaf"));
        QCOMPARE(back.get("emoji").toString(), QStringLiteral("\U0001F600"));
        QCOMPARE(back.get("a.c").toInt(), 2);
        QVERIFY(back.get("a.b").isInteger());
        // A document id left out asks for a new one; only an empty text is refused.
        QCOMPARE(f.items().doc().id().size(), 20);
    }

    // Commits a batch of the largest size, then one whose last write fails, and checks that the
    // two valid writes before it had no effect.
    void batchIsAllOrNothing()
    {
        DocdbFixture f;
        const CollectionRef items = f.items();
        // The ids are padded to three digits, from "i000" to "i499", which is how the second batch
        // can name an existing document.
        WriteBatch ok = f.db->batch();
        for (int i = 0; i < 500; ++i)
            ok.set(items.doc(QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0'))), Map{{"n", i}});
        runSync(ok.commit());
        QCOMPARE(runSync(items.count()), 500);

        // The failing write comes last on purpose. The new document and the removal are already in
        // the batch before it, so a commit that applied writes as it went would leave traces.
        WriteBatch failing = f.db->batch();
        failing.set(items.doc(QStringLiteral("new")), Map{{"n", 1}});
        failing.remove(items.doc(QStringLiteral("i000")));
        failing.update(f.db->doc(QStringLiteral("users/u1/customers/missing")), Map{{"balance", Value::increment(5.0)}});
        QCOMPARE(errorOf([&] { runSync(failing.commit()); }), DocDbError::Code::NotFound);
        // Both documents are looked at one by one because the count could not tell: one added and
        // one removed would also leave 500.
        QVERIFY(!f.get(items.path() + QStringLiteral("/new")).exists());
        QVERIFY(f.get(items.path() + QStringLiteral("/i000")).exists());
        QCOMPARE(runSync(items.count()), 500);

        // An empty batch commits and changes nothing.
        runSync(f.db->batch().commit());
    }

    // Ids made by the database have 20 letters or digits, whether they come from add or from doc()
    // with no argument.
    void autoIdsAndAdd()
    {
        DocdbFixture f;
        const DocumentRef added = runSync(f.items().add(Map{{"n", 1}}));
        QCOMPARE(added.id().size(), 20);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(added.id()).hasMatch());
        // Nothing is written here. Each call of doc() picks a fresh id, so two references made in
        // a row must differ.
        QVERIFY(f.items().doc().id() != f.items().doc().id());
        QCOMPARE(added.parent().path(), f.items().path());
        QVERIFY(f.get(added.path()).exists());
    }

    // A live list's records keep their ids as parts of the documents' paths rather than copies;
    // each still reads, ends and changes as a string of its own.
    void idsSharingThePathReadAsCopies_data()
    {
        // The rows vary where the id sits in the path and what it is made of. The last id has
        // letters beyond Latin and an emoji that takes two UTF-16 units, so sizes counted in
        // characters or bytes would point to the wrong place.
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
        // The id must start inside the path's own memory, at its tail. For "shops/s1" that is 8 -
        // 2 = 6 units in.
        QVERIFY(shared.constData() == ref.path().constData() + (ref.path().size() - id.size())); // not a copy
        // utf16() promises a closing zero, and fromUtf16 without a length reads until it finds
        // one. This works for a shared id because it ends exactly where the path ends.
        QCOMPARE(shared.utf16()[shared.size()], u'\0');
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(shared.utf16())), id);

        // Each changes on its own; the id outlives the path it came from.
        const QString pathBefore = ref.path();
        // Appending has to move the id to memory of its own first; written in place, it would run
        // over the end of the path.
        shared.append(QStringLiteral("-x"));
        QCOMPARE(shared, id + QStringLiteral("-x"));
        QCOMPARE(ref.path(), pathBefore);
        QString again = ref.idSharingPath();
        ref = DocumentRef();
        QCOMPARE(again, id);
        // Changing the first letter must leave the rest of the id as it was, also after the
        // reference has been cleared.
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
        // check() throws for a reference that cannot be used, and its text is the reason. An empty
        // string therefore stands for a usable reference.
        auto reasonOf = [](const DocumentRef &ref) {
            try {
                ref.check();
            } catch (const DocDbError &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        };
        // Asking for a bad id does not throw yet. The reference carries the reason until check()
        // or a write brings it out.
        const DocumentRef invalid = f.items().doc(QStringLiteral("a/b"));
        const QString reason = reasonOf(invalid);
        QVERIFY(!reason.isEmpty());
        DocumentRef copied(invalid);
        // This one starts out usable, so the assignment has to bring the reason in, where the copy
        // above got it on construction.
        DocumentRef assigned = f.items().doc(QStringLiteral("fine"));
        assigned = copied;
        QCOMPARE(reasonOf(copied), reason);
        QCOMPARE(reasonOf(assigned), reason);
        QCOMPARE(errorOf([&] { runSync(assigned.set(Map{{"x", 1}})); }), DocDbError::Code::InvalidArgument);
        // Assignment must also clear an old reason, or a good reference would go on being refused.
        assigned = f.items().doc(QStringLiteral("fine"));
        QCOMPARE(reasonOf(assigned), QString());
        runSync(assigned.set(Map{{"x", 1}}));
        // The copy made earlier is independent: giving "assigned" a new reference does not repair
        // it.
        QCOMPARE(reasonOf(copied), reason);
        QCOMPARE(runSync(f.items().count()), 1);
    }

    // Each row pairs a function that builds a query with the ids it must give, in order. The
    // documents "a" to "f" and "h" are written in the test below, and changing one of them changes
    // several rows.
    void querySemantics_data()
    {
        QTest::addColumn<QueryBuilder>("query");
        QTest::addColumn<QStringList>("expected");
        // Passing the lambda through q turns it into a QueryBuilder, the type the column holds; by
        // itself it would have a type of its own.
        auto q = [](QueryBuilder b) { return b; };
        // "b" holds 2.0 and "f" holds 2, and both equal the integer 2. "e" holds the text "2" and
        // does not match.
        QTest::newRow("equal int matches real") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Equal, 2); })
                                                << QStringList{"b", "f"};
        QTest::newRow("equal text") << q([](const CollectionRef &c) { return c.where("s", FilterOp::Equal, "apple"); })
                                    << QStringList{"a"};
        QTest::newRow("not equal skips missing") << q([](const CollectionRef &c) { return c.where("n", FilterOp::NotEqual, 2); })
                                                 << QStringList{"a", "c", "d", "e"};
        // A comparison with a number looks at numbers alone, so the text in "e" is left out. The
        // result follows the value first and then the id: 1, then 2.0 in "b", then 2 in "f".
        QTest::newRow("less numbers only") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Less, 3); })
                                           << QStringList{"a", "b", "f"};
        // "f" comes before "c" because the range also orders by "n": 2 before 3.5. Ordered by id
        // it would be b, c, f.
        QTest::newRow("range both ends") << q([](const CollectionRef &c) {
            return c.where("n", FilterOp::GreaterOrEqual, 2).where("n", FilterOp::LessOrEqual, 3.5);
        }) << QStringList{"b", "f", "c"};
        // Capital letters come before small ones by code point, so "apple" and "banana" are both
        // greater than "Zebra".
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
        // Text sorts above numbers, so "e" leads when the order is turned round, followed by 10
        // and 3.5.
        QTest::newRow("order desc with limit") << q([](const CollectionRef &c) { return c.orderBy("n", true).limit(3); })
                                               << QStringList{"e", "d", "c"};
        QTest::newRow("order skips missing field") << q([](const CollectionRef &c) { return c.orderBy("s"); })
                                                   << QStringList{"c", "a", "b"};
        // Within g = 1 the values of "n" fall: 10, 3.5, 1. Within g = 2 "b" and "f" tie, and the
        // id then follows the direction of the last order, which puts "f" first.
        QTest::newRow("two orders") << q([](const CollectionRef &c) { return c.orderBy("g").orderBy("n", true); })
                                    << QStringList{"d", "c", "a", "f", "b", "e"};
        QTest::newRow("default order by id") << q([](const CollectionRef &c) { return c.limit(2); }) << QStringList{"a", "b"};
        QTest::newRow("start at value") << q([](const CollectionRef &c) { return c.orderBy("n").startAt(Array{2}); })
                                        << QStringList{"b", "f", "c", "d", "e"};
        QTest::newRow("start after value") << q([](const CollectionRef &c) { return c.orderBy("n").startAfter(Array{2}); })
                                           << QStringList{"c", "d", "e"};
        QTest::newRow("end before value") << q([](const CollectionRef &c) { return c.orderBy("n").endBefore(Array{3.5}); })
                                          << QStringList{"a", "b", "f"};
        // The end takes in every document equal to 2, and the tie runs by falling id here too: "f"
        // and then "b".
        QTest::newRow("end at value desc") << q([](const CollectionRef &c) { return c.orderBy("n", true).endAt(Array{2}); })
                                           << QStringList{"e", "d", "c", "f", "b"};
        // With the id as a second order the cursor can stop between equal values: after 2 and "b"
        // comes "f", which also holds 2. Row "start after value" has no id in its cursor and skips
        // both.
        QTest::newRow("cursor with id tie-break") << q([](const CollectionRef &c) {
            return c.orderBy("n").orderBy("__name__").startAfter(Array{2, "b"});
        }) << QStringList{"f", "c", "d", "e"};
        QTest::newRow("equality ordered by another field (declared index)") << q([](const CollectionRef &c) {
            return c.where("g", FilterOp::Equal, 1).orderBy("n", true);
        }) << QStringList{"d", "c", "a"};
        // No order is asked for, yet the result runs by "n": 2, 2, 3.5, 10. Ordered by id it would
        // be b, c, d, f.
        QTest::newRow("inequality orders implicitly") << q([](const CollectionRef &c) { return c.where("n", FilterOp::Greater, 1.5); })
                                                      << QStringList{"b", "f", "c", "d"};
    }
    // Runs every query in three ways, as a read, a count and a visit, which must agree with the
    // expected ids and so with one another.
    void querySemantics()
    {
        QFETCH(QueryBuilder, query);
        QFETCH(QStringList, expected);
        DocdbFixture f;
        // Declared before the documents are written. It serves the row that filters on "g" and
        // orders by "n".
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
        // Set if even one call comes on the application's thread; checking just the last call
        // could miss an earlier one.
        bool onWindowThread = false;
        runSync(query(c).forEach([&](const QString &id, const Map &data) {
            onWindowThread = onWindowThread || QThread::currentThread() == QCoreApplication::instance()->thread();
            visited.emplace_back(id, data);
        }));
        QVERIFY(!onWindowThread); // on the database's own thread
        QStringList visitedIds;
        // The documents are read again only after the visit is over, from the copies it collected,
        // so no read is started from inside the visitor.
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
        // "c" has the field with null in it and "d" has no such field at all. The two are stored
        // differently but must be left out alike.
        runSync(c.doc("c").set(Map{{"n", Value()}, {"g", 1}}));
        runSync(c.doc("d").set(Map{{"g", 1}}));
        runSync(c.doc("e").set(Map{{"n", "x"}, {"g", 2}}));
        // "Not equal to null" gives the documents that have some value, so "b" joins in. In the
        // third case the text in "e" sorts above the number in "a" and leads the falling order.
        // The last case has a filter and an order that fit the declared index.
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
        // Declared before the registration, so that it is destroyed after it: the listener writes
        // into it by reference.
        QStringList live;
        const ListenerRegistration registration =
            c.where("n", FilterOp::NotEqual, 2).listen([&](const QuerySnapshot &snapshot) { live = docdbIdsOf(snapshot); });
        QTRY_COMPARE(live, (QStringList{"a", "e"}));
        // Setting "n" to null must take "a" out of the live list. The wait before this makes sure
        // that "a" had been in it.
        runSync(c.doc("a").update(Map{{"n", Value()}}));
        QTRY_COMPARE(live, (QStringList{"e"}));
    }

    // Declarations that every start repeats write nothing once they hold: a write transaction
    // would wait for the check of the whole file, and every read queued behind it too.
    void repeatedDeclarationsWriteNothing()
    {
        DocdbFixture f;
        // Kept as one function so that the second run repeats exactly the same declarations as the
        // first.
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
        // Work that the reopened database still has to do could begin transactions of its own; it
        // must be over before the count is taken, or it would be blamed on the declarations.
        f.settle();
        const std::int64_t before = f.db->engine().m_store.transactionsBegun();
        declare();
        // Waiting again matters as much: a transaction that the declarations had merely put off
        // would otherwise begin after the comparison.
        f.settle();
        QCOMPARE(f.db->engine().m_store.transactionsBegun(), before);
        // Having written nothing, the repeated declarations must still leave the collection
        // readable in the order of a field named in the index.
        const QuerySnapshot bills = runSync(f.db->collection(QStringLiteral("users/u1/bills")).orderBy("createdAt").get());
        QCOMPARE(bills.size(), 1u);
    }

    // An exception thrown by a visitor has to end the walk, arrive at the caller with its own
    // code, and leave the database able to run the same query again.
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
        // Five documents match, so a count of 3 shows that no further call came after the one that
        // threw.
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
        // One list that passes the check, one with a text where a number is wanted, and one
        // document without the list.
        const Map stored[] = {Map{{"n", 1}, {"lines", Array{Map{{"qty", 2}}, Map{{"qty", 3}}}}},
                              Map{{"n", 2}, {"lines", Array{Map{{"qty", "x"}}}}},
                              Map{{"n", 3}}};
        for (std::size_t i = 0; i < std::size(stored); ++i)
            runSync(c.doc(QStringLiteral("d%1").arg(i)).set(stored[i]));
        // Names the list and gives the check for the values in it: "qty" has to be a number, and
        // other names pass whatever they hold.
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
        // The first document comes without its list, since 2 and 3 pass. The second keeps its list
        // because "x" fails, so the visitor can see the bad value itself.
        QCOMPARE(visited(c.orderBy("n")), (QList<Map>{withoutLines, stored[1], stored[2]}));
        QCOMPARE(visited(c.orderBy("n").limit(1)), QList<Map>{withoutLines});
        // The query needs the list here, so it must be delivered whole although it would pass. The
        // third document has no such field and drops out, as it does when ordering by it.
        QCOMPARE(visited(c.where("lines", FilterOp::NotEqual, Value()).orderBy("n")), (QList<Map>{stored[0], stored[1]}));
        QCOMPARE(visited(c.orderBy("lines")), (QList<Map>{stored[0], stored[1]}));
    }

    void orderingAcrossTypes()
    {
        DocdbFixture f;
        const CollectionRef c = f.items();
        // The table is the expected order: null, false, true, numbers, timestamp, texts, bytes,
        // arrays, maps. Within a kind, "Zeta" comes before "alpha", an array before a longer one
        // that begins with it, and a map with key "a" before one with "b", although its value is
        // larger.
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
        // No two values are equal, so the falling order must be the exact reverse.
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(docdbIdsOf(runSync(c.orderBy("v", true).get())), expected);
    }

    // Texts order as their UTF-8 forms (code points), as the stored index orders them: also past
    // U+FFFF, where UTF-16 units order otherwise, and around unpaired surrogates. A live list
    // placing new documents one commit at a time ends as a fresh read of the same query.
    void textsOrderAsTheirUtf8()
    {
        // This letter shows the difference: its UTF-16 form begins with D83D, below FFFF, while
        // its UTF-8 form begins with F0, above the EF that U+FFFF begins with.
        const QString smile = QString::fromUcs4(U"\U0001F600");
        const QString first = QString::fromUcs4(U"\U00010000");
        const QChar high(0xD83D), low(0xDE00);
        const QStringList texts = {
            "", "a", "ab", "b", "Zeta", QString(QChar(0xE9)), QString(QChar(0x7FF)), QString(QChar(0x800)),
            QString(QChar(0xE000)), QString(QChar(0xFF21)), QString(QChar(0xFFFF)), smile, first,
            "x" + smile, "x" + QString(QChar(0xFFFF)), QString(high), QString(low), "a" + QString(high),
            "a" + QString(high) + "b", "a" + QString(high) + "c", "a" + QString(low) + "z", "a" + smile,
        };
        // Only the sign of a comparison counts, not its size, so it is brought down to -1, 0 or 1
        // before comparing.
        auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
        for (const QString &x : texts) {
            for (const QString &y : texts) {
                // An unpaired half has no UTF-8 form, and toUtf8 puts a replacement in its place.
                // Two different halves thus give the same bytes, and compare has to call those
                // texts equal.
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
        // Waiting for the seed makes sure the listener is running, so the later documents are
        // placed in an existing list and not all read at once.
        QTRY_COMPARE(live, QStringList{"seed"});
        qsizetype stored = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // A text with an unpaired half does not survive the way to UTF-8 and back. That is how
            // the six such texts are left out, and the other 16 are written.
            if (QString::fromUtf8(texts[i].toUtf8()) == texts[i]) { // not a lone surrogate, which is refused
                runSync(c.doc(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))).set(Map{{"v", texts[i]}}));
                ++stored;
            }
        }
        const QStringList fresh = docdbIdsOf(runSync(c.orderBy("v").get()));
        QCOMPARE(fresh.size(), stored + 1);
        // Guards the test itself: if the filter above dropped too much, the comparison of the two
        // lists would prove little.
        QVERIFY(stored >= 15);
        QTRY_COMPARE(live, fresh);
    }
};

// No window system is needed, but a QCoreApplication is: querySemantics asks it for its thread,
// and the waiting checks run its events.
QTEST_GUILESS_MAIN(TestDocDb)
#include "tst_docdb.moc"
