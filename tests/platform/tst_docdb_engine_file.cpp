// The SQLite engine under the document database, its file: old files are migrated forward, stored
// maps are read as written, a newer file is refused and damage is found before it spreads.

#include "backend/docdb/embedded_database.h"
#include "backend/docdb/embedded_upstream.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/decode_runs.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"
#include "platform/docdb/gathered_log_writes.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/result_docs.h"
#include "platform/docdb/upstream.h"
#include "platform/docdb/value_codec.h"
#include "platform/state/app_scope.h"

#include "support/heap_probe.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"
#include "platform/docdb_engine_fixture.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <sqlite3.h>

#include <variant>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;
using namespace tolvex::test::docdb_engine;

namespace {

// Overwrites `length` bytes in the middle of the file with random bytes.
void scribbleInTheMiddle(const QString &path, qint64 length)
{
    // QVERIFY returns only from the function it stands in. A failed check here marks the test as
    // failed, but the caller still runs on with a file that was not damaged.
    QFile file(path);
    // ReadWrite keeps the content that is there. WriteOnly alone would empty the file first.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Writing starts at half the size, so this bound keeps the noise inside the file and clear of
    // its first and last quarter. For 64 KiB of noise the file must be over 256 KiB. The start,
    // where SQLite keeps its header, stays whole, so the file can still be recognised as a
    // database.
    QVERIFY(file.size() > 4 * length);
    QByteArray noise(length, Qt::Uninitialized);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char &c : noise)
        c = static_cast<char>(rng.bounded(256));
    QVERIFY(file.seek(file.size() / 2));
    QCOMPARE(file.write(noise), length);
    file.close();
}

} // namespace

// Tests what the engine makes of bytes it finds on disk. The file tests write through the
// database, let its AppScope end so that the file is closed, change or inspect the file by plain
// SQLite or byte access, then open it again in a new scope. The codec tests in the middle need no
// file: they decode buffers, some of them put together by hand. Refusals are expected as
// DocDbError, and where the file itself must not change, its bytes are compared before and after.
class TestDocDbEngineFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void version1FileIsMigrated()
    {
        test::TestEnv env;
        // sqlite3_open creates a missing file but not a missing directory, and here the raw
        // connection comes before the database.
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        {
            sqlite3 *raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
            // Documents carry their collection as text and there is no index table at all, so
            // whatever the queries below need has to come from the migration. user_version is what
            // marks the file as old.
            const char *schema =
                "CREATE TABLE documents(collection TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, PRIMARY KEY(collection, id));"
                "CREATE TABLE base_documents(path TEXT PRIMARY KEY, data BLOB);"
                "CREATE TABLE outbound(seq INTEGER PRIMARY KEY AUTOINCREMENT, payload BLOB NOT NULL);"
                "PRAGMA user_version=1;";
            QCOMPARE(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(raw, "INSERT INTO documents VALUES('users/u1/bills', ?1, ?2)", -1, &insert, nullptr);
            for (int i = 0; i < 3; ++i) {
                const QByteArray id = QByteArray("b") + QByteArray::number(i);
                // The values are written with the current codec, so this test covers the change of
                // tables, not of the value format. The rows get total 0, 10, 20 and createdAt 0,
                // 1, 2 microseconds.
                const QByteArray data = codec::encodeMap(Map{{"total", 10 * i}, {"createdAt", Timestamp::fromMicros(i)}});
                // SQLITE_TRANSIENT makes SQLite take its own copy, as id and data are gone at the
                // end of each round.
                sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                // A statement that has been stepped takes no new bindings until it is reset.
                sqlite3_reset(insert);
            }
            // The statement goes before the connection: sqlite3_close refuses to close while one
            // is still open, and the file would stay in use when the database opens it.
            sqlite3_finalize(insert);
            sqlite3_close(raw);
        }
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        // The second argument asks for descending order, so createdAt 2, 1, 0 gives b2, b1, b0.
        QCOMPARE(engineIdsOf(runSync(bills.orderBy("createdAt", true).get())), (QStringList{"b2", "b1", "b0"}));
        // Of the totals 0, 10 and 20, two are at least 10.
        QCOMPARE(runSync(bills.where("total", FilterOp::GreaterOrEqual, 10).count()), 2);
        runSync(bills.doc("b3").set(Map{{"total", 30}}));
        // The matches are 20 from a migrated document and 30 from the one just written, so old and
        // new rows must answer the same query together.
        QCOMPARE(runSync(bills.where("total", FilterOp::Greater, 15).count()), 2);
    }

    void longValuesOfAnOlderFileJoinTheIndex()
    {
        // A version 3 file listed long values in field_overflow only, without index rows.
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        // 283 characters, over the 256 from which the statement below removes index rows. The
        // different ending lies past that length too.
        const QString longName = QString(280, QLatin1Char('n')) + QStringLiteral("end");
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            runSync(bills.doc("long").set(Map{{"customerName", longName}}));
            runSync(bills.doc("short").set(Map{{"customerName", "Asha"}}));
            runSync(db.waitForPendingWrites());
        }
        // Turns the current file into an older one: the rows of long values go, while the one for
        // "Asha" is far below the limit and stays.
        rawExec(path, "DELETE FROM field_index WHERE length(value) >= 256");
        // Without the lower number the next open would take the file as current and would have no
        // reason to add the missing rows.
        rawExec(path, "PRAGMA user_version=3");
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        // Equality has to hold for the whole text of 283 characters.
        QCOMPARE(engineIdsOf(runSync(bills.where("customerName", FilterOp::Equal, longName).get())), QStringList{"long"});
        // Descending order puts the name starting with "n" before "Asha". A long value without an
        // index row could be missing here or stand in the wrong place.
        QCOMPARE(engineIdsOf(runSync(bills.orderBy("customerName", true).get())), (QStringList{"long", "short"}));
        // "Asha" sorts before "B" and the long name after it, so one document is left.
        QCOMPARE(runSync(bills.where("customerName", FilterOp::Greater, "B").count()), 1);
    }

    // A version 4 file kept its acknowledged copies in a table with row ids: they move to the
    // new table, and the writes queued over them are still delivered.
    void version4FileKeepsItsQueuedWrites()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            runSync(bills.doc("b0").set(Map{{"total", 1}}));
            runSync(bills.doc("b1").set(Map{{"total", 1}}));
            // The first values must be acknowledged before the network goes off. Only then do the
            // updates below have an acknowledged copy to lie over.
            runSync(db.waitForPendingWrites());
            runSync(db.disableNetwork());
            // Offline, both changes stay in the queue, and the scope ends with them undelivered.
            runSync(bills.doc("b0").update(Map{{"total", 2}}));
            runSync(bills.doc("b1").set(Map{{"total", 3}}));
        }
        // One acknowledged copy for each document with a queued write. This makes sure there is
        // something to migrate before the table is rebuilt.
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 2);
        // SQLite cannot switch an existing table between having row ids and not having them, so
        // the old form is made by renaming, creating, copying and dropping. The copy must come
        // before the drop, and the version number marks the result as a version 4 file.
        for (const char *sql : {"ALTER TABLE base_documents RENAME TO b", "CREATE TABLE base_documents(path TEXT PRIMARY KEY, data BLOB)",
                                "INSERT INTO base_documents SELECT path, data FROM b", "DROP TABLE b", "PRAGMA user_version=4"})
            rawExec(path, sql);
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            // Keeps the queue from being delivered in this scope, so that the counts show what the
            // migration kept. The last scope opens without this call and delivers.
            runSync(db.disableNetwork());
            QCOMPARE(db.pendingWriteCount(), 2);
        }
        QCOMPARE(rawCount(path, "PRAGMA user_version"), SqliteStore::kSchemaVersion);
        // sqlite_master holds the text a table was created with, so its ending tells the new form
        // from the one made above.
        QCOMPARE(rawCount(path, "SELECT count(*) FROM sqlite_master WHERE name = 'base_documents' AND sql LIKE '%WITHOUT ROWID'"), 1);
        // Both copies moved over, and they are still needed because their writes are still queued.
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 2);
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.waitForPendingWrites());
        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        // 2 is the value written offline. The acknowledged 1 would show here if the queued write
        // had been lost in the migration.
        QCOMPARE(runSync(bills.doc("b0").get()).get("total").toInt(), 2);
        QCOMPARE(runSync(bills.where("total", FilterOp::GreaterOrEqual, 2).count()), 2);
    }

    // An exempt field costs no index rows (those stored before go too) and cannot be queried
    // there; other fields, and the same field in other collections, stay indexed.
    void exemptFieldsLeaveTheIndex()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        // The second line is a map of one field, so it can serve below as the whole element that
        // ArrayContains looks for.
        const Array lines{Map{{"productId", "p1"}, {"name", QString(120, QLatin1Char('r'))}}, Map{{"productId", "p2"}}};
        const Map bill{{"total", 50}, {"items", lines}, {"meta", Map{{"kind", "sale"}}}};
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            const CollectionRef expenses = db.collection(QStringLiteral("users/u1/expenses"));
            // Written while items and meta are still indexed, so the exemption has rows to remove.
            // The document "after" shows that none are added later.
            runSync(bills.doc("before").set(bill));
            db.exemptFromIndex(QStringLiteral("bills"), QStringLiteral("items"));
            db.exemptFromIndex(QStringLiteral("bills"), QStringLiteral("meta"));
            runSync(bills.doc("after").set(bill));
            // The same content in another collection is the control: its items must stay indexed
            // and open to queries.
            runSync(expenses.doc("e1").set(bill));

            // Both totals are 50, so the ids decide the order: "after" comes before "before".
            QCOMPARE(engineIdsOf(runSync(bills.where("total", FilterOp::Equal, 50).get())), (QStringList{"after", "before"}));
            QCOMPARE(engineIdsOf(runSync(expenses.where("items", FilterOp::ArrayContains, lines[1]).get())), QStringList{"e1"});
            // Four ways to reach an exempt field: a filter on it, a filter on a path below it, an
            // order by it, and an order by it behind a filter on an indexed field. The last one
            // shows that one usable field does not make up for an exempt one.
            const Query refused[] = {bills.where("items", FilterOp::ArrayContains, lines[1]),
                                     bills.where("meta.kind", FilterOp::Equal, "sale"), bills.orderBy("items"),
                                     bills.where("total", FilterOp::Equal, 50).orderBy("meta")};
            for (const Query &query : refused) {
                try {
                    runSync(query.get());
                    // QFAIL records the failure and returns from the test, so the catch below sees
                    // only what the query threw.
                    QFAIL("a query on an exempt field was answered");
                } catch (const DocDbError &error) {
                    QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
                }
            }
            runSync(db.waitForPendingWrites());
        }
        // Index rows hold numbers for field and collection, and the two joins turn them back into
        // paths. %1 takes the collection path and %2 a further condition.
        const char *rowsOf = "SELECT count(*) FROM field_index i JOIN fields f ON f.id = i.field "
                             "JOIN collections c ON c.id = i.collection WHERE c.path = '%1' AND %2";
        auto count = [&](const char *collection, const char *where) {
            // Both texts go in with one arg call, which fills the places in a single pass. A %
            // inside the condition, as in 'items%', is not taken for another place.
            return rawCount(path, QString::fromLatin1(rowsOf).arg(QLatin1String(collection), QLatin1String(where)).toUtf8().constData());
        };
        // The patterns also match paths below the fields, such as meta.kind, so no row may be left
        // at any depth.
        QCOMPARE(count("users/u1/bills", "(f.path LIKE 'items%' OR f.path LIKE 'meta%')"), 0);
        // One row each for "before" and "after": removing the exempt rows left the others of the
        // same documents alone.
        QCOMPARE(count("users/u1/bills", "f.path = 'total'"), 2);
        QVERIFY(count("users/u1/expenses", "f.path LIKE 'items%'") > 0);
        // Long values are listed in this second table as well, so it too must hold nothing for the
        // collection.
        QCOMPARE(rawCount(path, "SELECT count(*) FROM field_overflow o JOIN collections c ON c.id = o.collection "
                                "WHERE c.path = 'users/u1/bills'"),
                 0);
    }

    // Stored maps never repeat a name; one that does is damaged, in small maps and big ones.
    void storedMapWithARepeatedNameIsDamaged_data()
    {
        QTest::addColumn<int>("names");
        // The position of the entry that takes another entry's name, or -1 when all names differ.
        QTest::addColumn<int>("repeatAt");
        QTest::newRow("small, repeat last") << 5 << 4;
        QTest::newRow("small, distinct") << 5 << -1;
        QTest::newRow("big, repeat first") << 40 << 0;
        QTest::newRow("big, repeat middle") << 40 << 21;
        QTest::newRow("big, distinct") << 40 << -1;
        QTest::newRow("huge, repeat middle") << 100 << 50;
        QTest::newRow("huge, distinct") << 100 << -1;
    }
    void storedMapWithARepeatedNameIsDamaged()
    {
        QFETCH(int, names);
        QFETCH(int, repeatAt);
        QByteArray bytes;
        codec::appendByte(bytes, 1); // the stored form's version
        // The number of entries comes first, then each name with its value. The bytes are put
        // together by hand because a Map cannot hold a name twice: inserting it again replaces the
        // value.
        codec::appendVarint(bytes, static_cast<std::uint64_t>(names));
        for (int i = 0; i < names; ++i) {
            // The entry at repeatAt takes the last entry's name, or the one before it when it is
            // the last itself. With 5 names and repeatAt 4, the last entry becomes field3, a
            // second time. With 40 and 21, entry 21 becomes field39, and the clash only shows at
            // the final entry.
            codec::appendText(bytes, QStringLiteral("field%1").arg(i == repeatAt ? names - 1 - (repeatAt == names - 1) : i));
            codec::appendValue(bytes, Value(i));
        }
        try {
            const Map decoded = codec::decodeMap(bytes);
            // Reached only when decoding succeeded, which is right for distinct names alone. The
            // catch below checks the opposite case.
            QCOMPARE(repeatAt, -1);
            QCOMPARE(decoded.size(), std::size_t(names));
        } catch (const DocDbError &error) {
            QVERIFY2(repeatAt >= 0, error.what());
        }
    }

    // The documents of a collection share one list of names (nested maps too) and their short
    // texts, and each still
    // reads as its own: the fields and values it was written with, in their order, and a change
    // to one touches no other.
    void decodedDocumentsShareTheirNames()
    {
        const auto product = [](int n) {
            // Two calls differ in their values but agree in the names, their order and the unit,
            // which is what decoding can share.
            return Map{{"name", QStringLiteral("Rice %1").arg(n)}, {"price", 10 + n}, {"lines", Array{Map{{"qty", n}}, Map{{"qty", n + 1}}}}, {"unit", "kg"}};
        };
        const Map first = codec::decodeMap(codec::encodeMap(product(1)));
        const Map second = codec::decodeMap(codec::encodeMap(product(2)));
        // Asks whether both maps hold the very same list of names, not just equal ones. The first
        // half rules out two maps that both have none.
        QVERIFY(first.names() && first.names() == second.names());
        // The nested maps are taken from different documents and different positions, and still
        // share one list.
        QCOMPARE(first.value("lines").toArray()[0].toMap().names(), second.value("lines").toArray()[1].toMap().names());
        // A short text that documents repeat (a unit) is one text too.
        QCOMPARE(first.value("unit").toString().constData(), second.value("unit").toString().constData());
        QCOMPARE(first, product(1));
        QCOMPARE(second, product(2));
        QCOMPARE(second.keys(), product(2).keys());
        QVERIFY(!(first == second));

        const Map reordered = codec::decodeMap(codec::encodeMap(Map{{"price", 1}, {"name", "x"}, {"lines", Array{}}, {"unit", "kg"}}));
        // The same four names in another order need a list of their own, or one of the documents
        // would come back with its fields in the wrong order.
        QVERIFY(reordered.names() != first.names());
        QCOMPARE(reordered.keys(), (QStringList{"price", "name", "lines", "unit"}));
        // Equality of maps ignores the order of fields, which is why keys() is compared separately
        // above.
        QCOMPARE(reordered, (Map{{"unit", "kg"}, {"lines", Array{}}, {"name", "x"}, {"price", 1}}));

        Map changed = second;
        // A new name, a removed one and a replaced value, all on a map that began with the shared
        // list. "name" keeps its first place because its value is replaced where it stands.
        changed.insert("stock", 5);
        QVERIFY(changed.remove("unit"));
        changed.insert("name", "Dal");
        QCOMPARE(changed.keys(), (QStringList{"name", "price", "lines", "stock"}));
        QCOMPARE(changed.value("name").toString(), QStringLiteral("Dal"));
        // Neither the map that was copied nor the other one sharing its names may have noticed the
        // change.
        QCOMPARE(second, product(2));
        QCOMPARE(first, product(1));
        QCOMPARE(codec::decodeMap(codec::encodeMap(first)).keys(), product(1).keys());
    }

    // A list that a read only checks is stepped over when it passes and read as ever when it
    // does not: what comes out is the full read without that list, or the full read itself
    // (its error included).
    void skippedListReadsAsTheFullRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // True when the list passes and must be missing from the result, false when the result
        // must equal the full read.
        QTest::addColumn<bool>("leftOut");
        const auto stored = [](const Map &map) { return codec::encodeMap(map); };
        // A line that passes, with a number, text, a null and bytes, so that stepping over has to
        // get past each of these kinds correctly.
        const Map line{{"qty", 2}, {"name", "Tea"}, {"price", 12.5}, {"note", Value()}, {"blob", Value::bytes("x")}};
        const auto with = [&line](const char *key, Value value) {
            Map changed = line;
            changed.insert(QString::fromUtf8(key), std::move(value));
            return Value(changed);
        };
        // By hand: "lines" twice, the first one as `first`, the second one passing.
        const auto twice = [&line](const Value &first) {
            QByteArray bytes;
            codec::appendByte(bytes, 1);
            codec::appendVarint(bytes, 3);
            codec::appendText(bytes, QStringLiteral("lines"));
            codec::appendValue(bytes, first);
            codec::appendText(bytes, QStringLiteral("n"));
            codec::appendValue(bytes, Value(1));
            codec::appendText(bytes, QStringLiteral("lines"));
            codec::appendValue(bytes, Value(Array{line}));
            return bytes;
        };
        const QByteArray passing = stored(Map{{"n", 1}, {"lines", Array{line, line}}});
        QTest::newRow("passing lines") << passing << true;
        QTest::newRow("passing, first field") << stored(Map{{"lines", Array{line}}, {"n", 1}}) << true;
        QTest::newRow("the only field") << stored(Map{{"lines", Array{line}}}) << true;
        // An empty list has no entry that could be refused, so it passes and is left out.
        QTest::newRow("no lines") << stored(Map{{"n", 1}, {"lines", Array{}}}) << true;
        // qty is text here, which the check refuses. One bad line is enough to have the whole list
        // read.
        QTest::newRow("an entry refused") << stored(Map{{"n", 1}, {"lines", Array{line, with("qty", "2")}}}) << false;
        QTest::newRow("a line not a map") << stored(Map{{"n", 1}, {"lines", Array{line, 3}}}) << false;
        QTest::newRow("not a list") << stored(Map{{"n", 1}, {"lines", "x"}}) << false;
        // The check itself would accept "more", as it only looks at qty. The nested map alone is
        // the reason to read the list in full.
        QTest::newRow("a nested map") << stored(Map{{"n", 1}, {"lines", Array{with("more", Map{{"qty", 1}})}}}) << false;
        QTest::newRow("a name not ASCII") << stored(Map{{"n", 1}, {"lines", Array{with("d\u00e9j\u00e0", 1)}}}) << false;
        // Only a field of the document itself may be left out. This list passes the check but lies
        // inside "m".
        QTest::newRow("deeper, not the document's own") << stored(Map{{"n", 1}, {"m", Map{{"lines", Array{line}}}}}) << false;
        QTest::newRow("cut inside the lines") << passing.left(passing.size() - 3) << false;
        // Keeps everything up to and including the name "lines" and adds two bytes. The data ends
        // there, so no entry follows.
        QTest::newRow("more lines than bytes") << passing.left(passing.indexOf("lines") + 5) + QByteArray("\x08\x7f", 2) << false;
        // A repeated name makes the map damaged. Stepping over one or both lists must not hide
        // that, so the same error as in the full read is expected.
        QTest::newRow("named twice, both passing") << twice(Value(Array{line})) << false;
        QTest::newRow("named twice, the first refused") << twice(Value(Array{with("qty", "2")})) << false;
    }
    void skippedListReadsAsTheFullRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, leftOut);
        // The check is asked with an entry's name and value. It refuses a qty that is not a number
        // and accepts everything else.
        const SkippableList skip{QStringLiteral("lines"), [](QByteArrayView name, const Value &value) {
                                     return name != "qty" || value.isNumber();
                                 }};
        // Turns a read into a value, either the map or the error text, so that both reads can be
        // compared even when they fail. A null pointer gives the full read.
        const auto outcome = [&bytes](const SkippableList *with) -> std::variant<Map, QString> {
            try {
                return codec::decodeMap(bytes, with);
            } catch (const DocDbError &error) {
                return QString::fromUtf8(error.what());
            }
        };
        const auto full = outcome(nullptr);
        const auto skipped = outcome(&skip);
        // Both must succeed or both must fail. This also has to hold before std::get is used
        // below, which throws on the other alternative.
        QCOMPARE(skipped.index(), full.index());
        if (const QString *error = std::get_if<QString>(&full)) {
            // A row expected to leave the list out must be readable in the first place.
            QVERIFY(!leftOut);
            QCOMPARE(std::get<QString>(skipped), *error);
            return;
        }
        Map expected = std::get<Map>(full);
        if (leftOut)
            QVERIFY(expected.remove(QStringLiteral("lines")));
        QCOMPARE(std::get<Map>(skipped), expected);
    }

    void newerFileIsRefused()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        sqlite3 *raw = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &raw);
        // A version far above the engine's own, and a table it does not know.
        sqlite3_exec(raw, "CREATE TABLE future(x); PRAGMA user_version=99;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        // The copy is taken after the raw connection is closed, and f closes at the end of the
        // lambda, before the database opens the file.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        state::AppScope scope;
        try {
            // The refusal comes from the open itself, before any document is asked for.
            test::installTestDatabase(scope);
            QFAIL("a file from a newer version must be refused");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Every byte is as before, so the refused open did not even touch the version number or
        // add a table.
        QCOMPARE(f.readAll(), before);
    }

    void damageInsideTheFileIsFoundAtOpenBeforeAnyWrite()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
            // 8 batches of 500 make 4000 documents with a note of 200 characters each, so the file
            // is large enough for the size check in scribbleInTheMiddle.
            for (int b = 0; b < 8; ++b) {
                WriteBatch batch = db.batch();
                for (int i = 0; i < 500; ++i)
                    batch.set(bills.doc(QStringLiteral("b%1-%2").arg(b).arg(i)),
                              Map{{"total", i}, {"note", QString(200, QLatin1Char('a' + b))}});
                runSync(batch.commit());
            }
            runSync(db.waitForPendingWrites());
        }
        scribbleInTheMiddle(path, 64 * 1024);
        // Taken after the damage: this is the state that both opens below must leave behind.
        const QByteArray damaged = test::fileBytes(path);
        {
            // The whole file is checked beside the database's thread: the open itself succeeds,
            // and a write made at once waits for the verdict and is refused.
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            // A spy only records signals sent after it was made, so it is set up straight after
            // the open.
            QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
            test::signInForRules(db, QStringLiteral("u1"));
            try {
                runSync(db.doc(QStringLiteral("users/u1/bills/new")).set(Map{{"total", 2}}));
                QFAIL("a file damaged inside must take no write");
            } catch (const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
                QVERIFY(QString::fromUtf8(error.what()).contains(path));
            }
            // The signal may arrive before the refused write returns or only after it. wait counts
            // new signals alone, so one already recorded has to be accepted first.
            QVERIFY(damagedSpy.count() == 1 || damagedSpy.wait(test::kWaitMs));
            QCOMPARE(damagedSpy.count(), 1);
            QVERIFY(db.damage().contains(path));
        }
        // Compared after the scope has ended, so anything written while closing would show as
        // well.
        QCOMPARE(test::fileBytes(path), damaged);
        {
            // Told without any write too: the window's error page comes up on the signal alone.
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
            QVERIFY(damagedSpy.wait(test::kWaitMs));
            // The signal's first argument is a text that names the file.
            QVERIFY(damagedSpy.first().first().toString().contains(path));
        }
        QCOMPARE(test::fileBytes(path), damaged);
    }

    void damageFoundInUseStopsTheDatabase()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            // Creates the collection, so that the rows added below have one to belong to.
            runSync(db.doc(QStringLiteral("users/u1/bills/first")).set(Map{{"total", 1}}));
            runSync(db.waitForPendingWrites());
        }
        // Bulk rows straight into the file: bigger than SQLite's page cache, so that most of it
        // is read from the disk again after the check at open.
        {
            sqlite3 *raw = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
            // One transaction for all rows. Otherwise each of the 20000 inserts would be committed
            // on its own, which is very slow.
            sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *insert = nullptr;
            // Rows name their collection by number. 1 is meant to be users/u1/bills, the only
            // collection written to so far.
            sqlite3_prepare_v2(raw, "INSERT INTO documents(collection, id, data) VALUES(1, ?1, ?2)", -1, &insert, nullptr);
            const QByteArray data = codec::encodeMap(Map{{"total", 5}, {"note", QString(400, QLatin1Char('n'))}});
            for (int i = 0; i < 20000; ++i) {
                const QByteArray id = "bulk" + QByteArray::number(i);
                sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, data.constData(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        }
        // Held by pointer so that the database can be closed before the end of the test, for the
        // last comparison of the file.
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase &db = test::installTestDatabase(*scope);
        test::signInForRules(db, QStringLiteral("u1"));
        QSignalSpy damagedSpy(&db, &DocumentDatabase::damaged);
        // The damage is done while the database is open, unlike in the test before. 512 KiB of
        // noise needs a file of over 2 MiB, which the 20000 notes of 400 characters provide.
        scribbleInTheMiddle(path, 512 * 1024);
        const QByteArray damaged = test::fileBytes(path);

        const CollectionRef bills = db.collection(QStringLiteral("users/u1/bills"));
        try {
            // Reads the whole collection, so it cannot avoid the damaged middle of the file.
            runSync(bills.get());
            QFAIL("reading the damaged part must fail");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        // The check of the whole file, still running beside the open, may be the one to find it.
        QVERIFY(damagedSpy.count() == 1 || damagedSpy.wait(test::kWaitMs));
        // The read and the check may both come upon the damage, but it is reported once.
        QCOMPARE(damagedSpy.count(), 1);
        QVERIFY(!db.damage().isEmpty());
        // Nothing more is read from or written to it, not even what is still whole.
        for (const auto &action : std::vector<std::function<void()>>{
                 [&] { runSync(bills.doc(QStringLiteral("new")).set(Map{{"total", 2}})); },
                 [&] { runSync(bills.doc(QStringLiteral("first")).get()); },
             }) {
            try {
                action();
                QFAIL("a damaged database must refuse every operation");
            } catch (const DocDbError &error) {
                QCOMPARE(error.code(), DocDbError::Code::FailedPrecondition);
            }
        }
        // Closes the database so that the comparison covers its closing too. db and bills must not
        // be used after this.
        scope.reset();
        QCOMPARE(test::fileBytes(path), damaged);
    }
};

// Runs the tests with a QCoreApplication, which gives the spies an event loop to wait in without
// needing a display.
QTEST_GUILESS_MAIN(TestDocDbEngineFile)
#include "tst_docdb_engine_file.moc"
