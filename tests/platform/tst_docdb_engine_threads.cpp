// The SQLite engine under the document database, its threads and ends: closing ends every wait,
// reads run beside each other and never pass an earlier write, and a database outliving the
// application or a killed writer leaves the file whole.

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

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;
using namespace tolvex::test::docdb_engine;

namespace {

constexpr int kCrashBatchSize = 50;

int runCrashChild(const QString &file)
{
    auto db = backend::docdb::openEmbeddedDatabase(file);
    db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
    const CollectionRef docs = db->collection(QStringLiteral("users/u1/bills"));
    for (int batchNo = 1;; ++batchNo) {
        WriteBatch batch = db->batch();
        for (int i = 0; i < kCrashBatchSize; ++i)
            batch.set(docs.doc(QStringLiteral("d%1").arg(i)),
                      Map{{"batch", batchNo}, {"payload", QString(200, QLatin1Char('x'))}, {"at", Value::serverTimestamp()}});
        runSync(batch.commit());
        std::printf("%d\n", batchNo);
        std::fflush(stdout);
        QCoreApplication::processEvents(); // lets acknowledgements run too
    }
}

QCoro::Task<> readOf(DocumentRef ref) { co_await ref.get(); }

// `count` documents ranked in the reverse order of their ids: i0000 has the highest rank.
CollectionRef fillRanked(DocumentDatabase &db, int count)
{
    const CollectionRef items = db.collection(QStringLiteral("users/u1/items"));
    for (int start = 0; start < count; start += 500) {
        WriteBatch batch = db.batch();
        for (int n = start; n < std::min(count, start + 500); ++n)
            batch.set(items.doc(QStringLiteral("i%1").arg(n, 4, 10, QLatin1Char('0'))), Map{{"rank", count - 1 - n}});
        runSync(batch.commit());
    }
    runSync(db.whenIdle());
    return items;
}

// Whether the file at `path` is mapped into this process now.
bool fileIsMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray file = ' ' + QFile::encodeName(QFileInfo(path).canonicalFilePath());
    const QList<QByteArray> lines = maps.readAll().split('\n');
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) { return line.endsWith(file); });
}

// A database in a test folder of its own, holding 1500 ranked documents.
struct RankedFixture {
    test::TestEnv env;
    std::unique_ptr<DocumentDatabase> db = openIn(env);
    CollectionRef items = fillRanked(*db, 1500);

    static std::unique_ptr<DocumentDatabase> openIn(const test::TestEnv &env)
    {
        QDir().mkpath(env.dataDir());
        auto db = backend::docdb::openEmbeddedDatabase(test::testDatabasePath());
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        return db;
    }
};

// Keeps a database open past the application object, as a static would.
int runOutliveChild(int argc, char **argv)
{
    std::unique_ptr<DocumentDatabase> db;
    {
        QCoreApplication app(argc, argv);
        db = backend::docdb::openEmbeddedDatabase(QString::fromLocal8Bit(argv[2]));
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        runSync(db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
    }
    db.reset();
    return 0;
}

} // namespace

class TestDocDbEngineThreads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The database's thread gives way to the window's: on a busy two-processor machine an
    // import's commits do not cut the window's turns into slices. Seen from outside, as the
    // system schedules it: its niceness is above the window's, which keeps its own.
    void theDatabasesThreadGivesWayToTheWindow()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto db = backend::docdb::openEmbeddedDatabase(test::testDatabasePath());
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        runSync(db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
        const auto niceOf = [](const QString &task) {
            QFile stat(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                return std::optional<int>();
            // After the name in parentheses: state is the 3rd field, nice the 19th.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            return std::optional<int>(fields.value(16).toInt());
        };
        std::optional<int> database;
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "DocumentDatabas")
                database = niceOf(task);
        }
        const std::optional<int> window = niceOf(QString::number(::getpid()));
        QVERIFY(database && window);
        QCOMPARE(*database, std::min(*window + 5, 19));
    }

    // Closing the database ends every wait on it: nothing that a screen or a service awaits is
    // left suspended for good. Work the worker did still answers (the write is in the file);
    // waits that cannot be met fail as a closed database, which is not a fault.
    void waitsOpenWhenTheDatabaseClosesEnd()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        auto db = backend::docdb::openEmbeddedDatabase(path);
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        const DocumentRef first = db->doc(QStringLiteral("users/u1/bills/b1"));
        const DocumentRef second = db->doc(QStringLiteral("users/u1/bills/b2"));
        runSync(first.set(Map{{"n", 1}}));
        runSync(db->disableNetwork()); // acknowledgements wait: the writes stay pending
        runSync(first.set(Map{{"n", 2}}));

        auto read = std::make_shared<Ending>();
        auto write = std::make_shared<Ending>();
        auto pending = std::make_shared<Ending>();
        auto transaction = std::make_shared<Ending>();
        auto queuedTransaction = std::make_shared<Ending>();
        follow(readOf(first), read);
        follow(second.set(Map{{"n", 3}}), write);
        follow(db->waitForPendingWrites(), pending);
        const auto body = [first](Transaction &t) -> QCoro::Task<> {
            const DocumentSnapshot seen = co_await t.get(first);
            t.update(first, Map{{"n", seen.get("n").toInt() + 1}});
        };
        follow(db->runTransaction(body), transaction);
        follow(db->runTransaction(body), queuedTransaction); // waits for the first one
        QVERIFY(!read->ended && !write->ended && !pending->ended && !queuedTransaction->ended);

        db.reset();

        QVERIFY(read->ended && !read->failure);
        QVERIFY(write->ended && !write->failure);
        for (const auto &[name, ending] : {std::pair{"pending writes", pending}, std::pair{"transaction", transaction},
                                           std::pair{"queued transaction", queuedTransaction}}) {
            QVERIFY2(ending->ended, name);
            QVERIFY2(ending->failure == DocDbError::Code::Unavailable, name);
            QVERIFY2(ending->abandoned, name);
        }
        db = backend::docdb::openEmbeddedDatabase(path);
        db->setAuthContext(AuthContext{QStringLiteral("u1"), {}, false});
        QCOMPARE(runSync(db->doc(QStringLiteral("users/u1/bills/b2")).get()).get("n").toInt(), 3);
        QCOMPARE(runSync(db->doc(QStringLiteral("users/u1/bills/b1")).get()).get("n").toInt(), 2);
    }

    // The close comes while the database's thread is held in a long read and work waits behind
    // it: that work still runs to its end and answers as it went (the write is in the file);
    // only what is asked after the close fails, as a closed database.
    void workQueuedBehindAHeldReadWhenTheDatabaseClosesRunsAndAnswers()
    {
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        QSemaphore held;
        QSemaphore letGo;
        std::atomic<int> pauses{0};
        db->setPauseObserverForTesting([&] {
            if (++pauses == 1) {
                held.release();
                letGo.acquire();
            }
        });
        std::optional<QuerySnapshot> whole;
        ListenerRegistration listener = f.items.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &snapshot) {
            if (!whole)
                whole = snapshot;
        });
        held.acquire();

        auto write = std::make_shared<Ending>();
        auto read = std::make_shared<Ending>();
        follow(db->doc(QStringLiteral("users/u1/bills/late")).set(Map{{"n", 7}}), write);
        follow(readOf(f.items.doc(QStringLiteral("i0001"))), read);
        QVERIFY(!write->ended && !read->ended);
        // Let go from another thread once the close has begun: the window's thread waits in
        // the close for the work already posted.
        std::atomic<bool> closing{false};
        std::thread releaser([&] {
            while (!closing.load())
                std::this_thread::yield();
            letGo.release();
        });
        closing = true;
        db->shutDown();
        releaser.join();

        QVERIFY(write->ended && !write->failure);
        QVERIFY(read->ended && !read->failure);
        auto later = std::make_shared<Ending>();
        follow(readOf(f.items.doc(QStringLiteral("i0001"))), later);
        QVERIFY(later->ended);
        QCOMPARE(later->failure, std::optional(DocDbError::Code::Unavailable));

        listener.remove();
        f.db.reset();
        f.db = RankedFixture::openIn(f.env);
        QCOMPARE(runSync(f.db->doc(QStringLiteral("users/u1/bills/late")).get()).get("n").toInt(), 7);
    }

    void shortReadIsAnsweredWhileALongReadRuns_data()
    {
        QTest::addColumn<bool>("declarationBetween");
        QTest::newRow("read right behind") << false;
        // As the program declares its exemptions just before the first read of a collection.
        QTest::newRow("behind an exemption declared before it") << true;
    }

    // A listener's first result over many documents pauses now and then for the reads asked
    // while it runs: such a read is answered before the long one ends, and both answers are
    // whole (the short read walks the same index as the long one, on the same connection).
    void shortReadIsAnsweredWhileALongReadRuns()
    {
        QFETCH(bool, declarationBetween);
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        const CollectionRef &items = f.items;

        // The first pause holds the long read until the short one is queued behind it; the
        // second until the window has the short answer, which must come while the long read
        // is still held there.
        QSemaphore queued;
        QSemaphore answered;
        std::atomic<int> pauses{0};
        std::atomic<bool> answeredMeanwhile{false};
        db->setPauseObserverForTesting([&] {
            const int pause = ++pauses;
            if (pause == 1)
                queued.acquire();
            else if (pause == 2)
                answeredMeanwhile = answered.tryAcquire(1, 60000);
        });
        const Query byRank = items.orderBy(QStringLiteral("rank"));
        std::optional<QuerySnapshot> whole;
        ListenerRegistration listener = byRank.listen([&](const QuerySnapshot &snapshot) {
            if (!whole)
                whole = snapshot;
        });
        if (declarationBetween)
            db->exemptFromIndex(QStringLiteral("items"), QStringLiteral("note"));
        QCoro::Task<QuerySnapshot> shortRead = byRank.limit(3).get();
        queued.release();
        const QuerySnapshot few = runSync(std::move(shortRead));
        answered.release();
        QCOMPARE(engineIdsOf(few), (QStringList{QStringLiteral("i1499"), QStringLiteral("i1498"), QStringLiteral("i1497")}));
        QTRY_VERIFY(whole.has_value());
        QVERIFY(answeredMeanwhile);
        QCOMPARE(int(whole->size()), 1500);
        for (int k = 0; k < 1500; ++k)
            QCOMPARE(whole->docs()[std::size_t(k)].get("rank").toInt(), k);
    }

    void longReadTakesTheFileFromAMappingWhileItWalks_data()
    {
        QTest::addColumn<bool>("listen");
        QTest::addColumn<int>("limit"); // 0: none
        QTest::addColumn<bool>("mapped");
        QTest::newRow("a listener's first result") << true << 0 << true;
        QTest::newRow("a one-shot read of the whole collection") << false << 0 << true;
        // Pages of a longer read keep the page cache's upper pages of the trees instead.
        QTest::newRow("a limited read") << false << 1400 << false;
    }

    // A long walk without a limit reads the file's pages through a mapping of the file, and
    // the file is unmapped once the walk is over. What it reads is what a read without the
    // mapping shows: changes still in the write-ahead log included, removed documents left out.
    void longReadTakesTheFileFromAMappingWhileItWalks()
    {
        QFETCH(bool, listen);
        QFETCH(int, limit);
        QFETCH(bool, mapped);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        // Closed once, so that the documents are in the file itself, not in its log.
        fillRanked(*RankedFixture::openIn(env), 1500);
        const auto db = RankedFixture::openIn(env);
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        runSync(items.doc(QStringLiteral("i0700")).set(Map{{"rank", 799}, {"note", QStringLiteral("changed")}}));
        runSync(items.doc(QStringLiteral("i0900")).remove()); // rank 599
        runSync(db->whenIdle());
        QVERIFY(!fileIsMapped(path));

        std::mutex mutex;
        std::vector<bool> mappedAtPauses;
        db->setPauseObserverForTesting([&] {
            const bool now = fileIsMapped(path);
            const std::lock_guard<std::mutex> lock(mutex);
            mappedAtPauses.push_back(now);
        });
        Query byRank = items.orderBy(QStringLiteral("rank"));
        if (limit > 0)
            byRank = byRank.limit(limit);
        std::optional<QuerySnapshot> result;
        ListenerRegistration listener;
        if (listen)
            listener = byRank.listen([&](const QuerySnapshot &snapshot) {
                if (!result)
                    result = snapshot;
            });
        else
            result = runSync(byRank.get());
        QTRY_VERIFY(result.has_value());
        runSync(db->whenIdle());

        {
            const std::lock_guard<std::mutex> lock(mutex);
            QVERIFY(!mappedAtPauses.empty());
            for (const bool atPause : mappedAtPauses)
                QCOMPARE(atPause, mapped);
        }
        QVERIFY(!fileIsMapped(path));
        const int expected = limit > 0 ? limit : 1499;
        QCOMPARE(int(result->size()), expected);
        for (int k = 0; k < expected; ++k) {
            const DocumentSnapshot &doc = result->docs()[std::size_t(k)];
            QCOMPARE(doc.get("rank").toInt(), k < 599 ? k : k + 1);
            const bool changed = doc.id() == QLatin1String("i0700");
            QCOMPARE(doc.get("note").isNull(), !changed);
            if (changed)
                QCOMPARE(doc.get("note").toString(), QStringLiteral("changed"));
        }
    }

    void wholeResultDecodedOnSeveralThreadsIsTheWalksOwn_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("tie");                 // documents of one rank, in id order
        QTest::addColumn<QList<int>>("unreadable");   // places in the walk: damaged, then of an unknown format
        const int run = int(DecodeRuns::kRunRows);
        QTest::newRow("one document") << 1 << 1 << QList<int>{};
        QTest::newRow("one run exactly") << run << 1 << QList<int>{};
        QTest::newRow("a run and one more, ties") << run + 1 << 3 << QList<int>{};
        QTest::newRow("more runs than threads, ties") << run * (DecodeRuns::kWorkers + 1) + 100 << 7 << QList<int>{};
        QTest::newRow("unreadable first") << 3 * run << 1 << QList<int>{0};
        QTest::newRow("unreadable at a run's end") << 3 * run << 1 << QList<int>{run - 1};
        QTest::newRow("unreadable at a run's start, and later") << 3 * run << 2 << QList<int>{run, 2 * run + 5};
        QTest::newRow("unreadable later, then at a run's start") << 3 * run << 2 << QList<int>{2 * run + 5, run};
        QTest::newRow("unreadable in the last, short run") << 2 * run + 3 << 1 << QList<int>{2 * run + 2};
    }

    // A whole result in the order of its walk (a listener's first one) is decoded on a few
    // threads: it is exactly what the same walk decoding one document at a time gives (that
    // walk stopped by a limit no document reaches), in order, ties too, and a document that
    // cannot be read is passed over the same way and named in the damage report.
    void wholeResultDecodedOnSeveralThreadsIsTheWalksOwn()
    {
        QFETCH(int, count);
        QFETCH(int, tie);
        QFETCH(QList<int>, unreadable);
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const auto idAt = [](int n) { return QStringLiteral("d%1").arg(n, 5, 10, QLatin1Char('0')); };
        {
            const auto db = RankedFixture::openIn(env);
            const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
            for (int start = 0; start < count; start += 500) {
                WriteBatch batch = db->batch();
                for (int n = start; n < std::min(count, start + 500); ++n)
                    batch.set(items.doc(idAt(n)), Map{{"rank", n / tie}, {"name", QStringLiteral("item %1").arg(n)}});
                runSync(batch.commit());
            }
            runSync(db->whenIdle());
        }
        for (qsizetype k = 0; k < unreadable.size(); ++k) {
            const QByteArray sql = "UPDATE documents SET data=?1 WHERE id='" + idAt(unreadable[k]).toLatin1() + "'";
            rawExec(path, sql.constData(), {k == 0 ? QByteArray("\x01\x05", 2) : QByteArray("\x07", 1)});
        }

        const auto db = RankedFixture::openIn(env);
        const Query byRank = db->collection(QStringLiteral("users/u1/items")).orderBy(QStringLiteral("rank"));
        // The documents' ids and data in order, or the failure's code and message.
        const auto outcome = [](const Query &query) {
            QStringList seen;
            try {
                const QuerySnapshot snapshot = runSync(query.get());
                for (const DocumentSnapshot &doc : snapshot.docs())
                    seen << doc.id() + QLatin1Char(' ') + codec::encodeMap(doc.data()).toHex();
            } catch (const DocDbError &error) {
                seen << QStringLiteral("failed %1: %2").arg(int(error.code())).arg(QString::fromUtf8(error.what()));
            }
            return seen;
        };
        const QStringList whole = outcome(byRank);
        QCOMPARE(whole, outcome(byRank.limit(count + 1)));
        if (unreadable.isEmpty()) {
            QCOMPARE(int(whole.size()), count);
            for (int n = 0; n < count; ++n)
                QVERIFY2(whole[n].startsWith(idAt(n) + QLatin1Char(' ')), qPrintable(whole[n]));
        } else {
            QCOMPARE(int(whole.size()), count - int(unreadable.size()));
            int n = 0;
            for (const QString &line : whole) {
                while (unreadable.contains(n))
                    ++n;
                QVERIFY2(line.startsWith(idAt(n++) + QLatin1Char(' ')), qPrintable(line));
            }
            const auto report = db->unreadableDocuments();
            QCOMPARE(int(report.size()), int(unreadable.size()));
            for (qsizetype k = 0; k < unreadable.size(); ++k) {
                const auto it = std::find_if(report.begin(), report.end(), [&](const auto &entry) {
                    return entry.first == QStringLiteral("users/u1/items/") + idAt(unreadable[k]);
                });
                QVERIFY(it != report.end());
                QCOMPARE(it->second, k == 0 ? QStringLiteral("Damaged document data") : QStringLiteral("Unknown document format"));
            }
        }
    }

    // One document whose stored data does not decode costs only itself: every way of listing
    // its collection (by id, through the field index, through a declared composite index, a
    // listener) passes over it, the damage report names it, reading it alone says which one and
    // what can be done, an update is refused, and it can be replaced or deleted, after which the
    // collection's queries are whole again and the report forgets it.
    void undecodableDocumentIsPassedOverReportedAndCanBeReplacedOrDeleted()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        const QString bills = QStringLiteral("users/u1/bills");
        {
            const auto db = RankedFixture::openIn(env);
            WriteBatch batch = db->batch();
            for (int n = 0; n < 5; ++n)
                batch.set(db->doc(bills + QStringLiteral("/b%1").arg(n)), Map{{"rank", n}, {"shop", "s"}});
            runSync(batch.commit());
            runSync(db->whenIdle());
        }
        for (const char *id : {"b1", "b3"})
            rawExec(path, (QByteArray("UPDATE documents SET data=?1 WHERE id='") + id + "'").constData(), {QByteArray("\x01\x05", 2)});

        const auto db = RankedFixture::openIn(env);
        db->declareIndex(QStringLiteral("bills"), {QStringLiteral("shop"), QStringLiteral("rank")});
        const CollectionRef collection = db->collection(bills);
        const auto ids = [](const QuerySnapshot &snapshot) {
            QStringList out;
            for (const DocumentSnapshot &doc : snapshot.docs())
                out << doc.id();
            return out;
        };
        const QStringList rest{QStringLiteral("b0"), QStringLiteral("b2"), QStringLiteral("b4")};
        QCOMPARE(ids(runSync(collection.get())), rest);
        QCOMPARE(ids(runSync(collection.orderBy(QStringLiteral("rank")).get())), rest);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("shop"), FilterOp::Equal, "s").orderBy(QStringLiteral("rank")).get())),
                 rest);
        QStringList heard;
        ListenerRegistration listener = collection.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &snapshot) { heard = ids(snapshot); });
        QTRY_COMPARE_WITH_TIMEOUT(heard, rest, test::kWaitMs);
        listener.remove();

        const auto report = db->unreadableDocuments();
        QCOMPARE(int(report.size()), 2);
        QCOMPARE(report[0].first, bills + QStringLiteral("/b1"));
        QCOMPARE(report[1].first, bills + QStringLiteral("/b3"));
        QCOMPARE(report[0].second, QStringLiteral("Damaged document data"));
        try {
            runSync(db->doc(bills + QStringLiteral("/b1")).get());
            QFAIL("reading the damaged document alone must say so");
        } catch (const DocDbError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(bills + QStringLiteral("/b1")), error.what());
        }
        try {
            runSync(db->doc(bills + QStringLiteral("/b1")).update(Map{{"rank", 9}}));
            QFAIL("an update cannot build on data that cannot be read");
        } catch (const DocDbError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("replaced or deleted")), error.what());
        }

        runSync(db->doc(bills + QStringLiteral("/b1")).remove());
        runSync(db->doc(bills + QStringLiteral("/b3")).set(Map{{"rank", 30}, {"shop", "s"}}));
        QCOMPARE(runSync(db->doc(bills + QStringLiteral("/b3")).get()).get("rank").toInt(), 30);
        QVERIFY(!runSync(db->doc(bills + QStringLiteral("/b1")).get()).exists());
        const QStringList mended{QStringLiteral("b0"), QStringLiteral("b2"), QStringLiteral("b4"), QStringLiteral("b3")};
        QCOMPARE(ids(runSync(collection.orderBy(QStringLiteral("rank")).get())), mended);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("shop"), FilterOp::Equal, "s").orderBy(QStringLiteral("rank")).get())),
                 mended);
        QCOMPARE(ids(runSync(collection.where(QStringLiteral("rank"), FilterOp::Equal, 1).get())), QStringList());
        QVERIFY(db->unreadableDocuments().empty());
        runSync(db->waitForPendingWrites());
    }

    // Only the reads at the head of the queue go ahead of a long read: one asked after a
    // write waits for that write, and sees it.
    void readNeverPassesAnEarlierWrite()
    {
        RankedFixture f;
        DocumentDatabase *db = f.db.get();
        const CollectionRef &items = f.items;
        QSemaphore queued;
        std::atomic<int> pauses{0};
        db->setPauseObserverForTesting([&] {
            if (++pauses == 1)
                queued.acquire();
        });
        bool heard = false;
        ListenerRegistration listener = items.orderBy(QStringLiteral("rank")).listen([&](const QuerySnapshot &) { heard = true; });
        QCoro::Task<> write = items.doc(QStringLiteral("i0000")).set(Map{{"rank", -1}});
        QCoro::Task<DocumentSnapshot> read = items.doc(QStringLiteral("i0000")).get();
        queued.release();
        QCOMPARE(runSync(std::move(read)).get("rank").toInt(), -1);
        runSync(std::move(write));
        QTRY_VERIFY(heard);
        QVERIFY(pauses >= 1);
    }

    // While the whole file is checked at open, the first write waits for the verdict before it
    // writes anything. The reads asked behind it that cannot see it (another document, another
    // collection) are answered meanwhile; those that can see it wait for it and see it.
    void readsBlindToAWriteWaitingForTheFileCheckGoAhead()
    {
        test::TestEnv env;
        {
            const auto db = RankedFixture::openIn(env);
            runSync(db->doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
            runSync(db->doc(QStringLiteral("users/u1/expenses/e1")).set(Map{{"n", 1}}));
            runSync(db->waitForPendingWrites());
        }
        QSemaphore checkHeld;
        DocumentDatabase::setFileCheckObserverForTesting([&checkHeld] { checkHeld.acquire(); });
        const auto db = RankedFixture::openIn(env);
        DocumentDatabase::setFileCheckObserverForTesting({});
        const auto letCheckEnd = qScopeGuard([&checkHeld] { checkHeld.release(); });

        bool written = false;
        const DocumentRef bill = db->doc(QStringLiteral("users/u1/bills/b1"));
        const Map two{{"n", 2}};
        // What the write needs travels as its parameters: the lambda itself is gone once started.
        auto write = [](DocumentRef bill, Map two, bool &written) -> QCoro::Task<> {
            co_await bill.set(two);
            written = true;
        }(bill, two, written);
        std::optional<DocumentSnapshot> otherDoc, sameDoc;
        std::optional<QuerySnapshot> otherList, sameList;
        auto read = [](auto task, auto &into) -> QCoro::Task<> { into = co_await std::move(task); };
        auto readOtherDoc = read(db->doc(QStringLiteral("users/u1/expenses/e1")).get(), otherDoc);
        auto readSameDoc = read(bill.get(), sameDoc);
        auto readOtherList = read(db->collection(QStringLiteral("users/u1/expenses")).get(), otherList);
        auto readSameList = read(db->collection(QStringLiteral("users/u1/bills")).get(), sameList);

        QTRY_VERIFY(otherDoc.has_value() && otherList.has_value());
        QCOMPARE(otherDoc->get("n").toInt(), 1);
        QCOMPARE(int(otherList->size()), 1);
        // The check is still held: the write has not been made, and what sees it waits.
        QVERIFY(!written);
        QVERIFY(!sameDoc.has_value());
        QVERIFY(!sameList.has_value());

        checkHeld.release();
        QTRY_VERIFY(written && sameDoc.has_value() && sameList.has_value());
        QCOMPARE(sameDoc->get("n").toInt(), 2);
        QCOMPARE(sameList->docs().front().get("n").toInt(), 2);
    }

    // A database closed after the application object can no longer run its jobs: the program
    // stops with a message naming the mistake instead of waiting for its thread forever.
    void databaseOutlivingTheApplicationIsAnError()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--outlive-child") << test::testDatabasePath());
        child.start();
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the child hung at exit");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString said = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("after the application object")), qPrintable(said));
    }

    void killedWriterLeavesWholeBatches_data()
    {
        QTest::addColumn<int>("batchesBeforeKill");
        QTest::addColumn<int>("extraMicros");
        QTest::newRow("early") << 2 << 300;
        QTest::newRow("later") << 15 << 1700;
        QTest::newRow("mid-commit") << 8 << 50;
    }
    void killedWriterLeavesWholeBatches()
    {
        QFETCH(int, batchesBeforeKill);
        QFETCH(int, extraMicros);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(test::selfArguments() << QStringLiteral("--crash-child") << path);
        child.start();
        QVERIFY(child.waitForStarted());
        int committed = 0;
        while (committed < batchesBeforeKill) {
            QVERIFY2(child.waitForReadyRead(20000), "the writer did not report progress");
            while (child.canReadLine())
                committed = child.readLine().trimmed().toInt();
        }
        QThread::usleep(static_cast<unsigned long>(extraMicros));
        child.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(child.waitForFinished());
        while (child.canReadLine())
            committed = std::max(committed, child.readLine().trimmed().toInt());
        child.readAll();

        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        const QuerySnapshot snap = runSync(db.collection(QStringLiteral("users/u1/bills")).get());
        QCOMPARE(snap.size(), static_cast<std::size_t>(kCrashBatchSize));
        const std::int64_t batchNo = snap.docs().front().get("batch").toInt();
        for (const auto &doc : snap.docs())
            QCOMPARE(doc.get("batch").toInt(), batchNo); // all of one batch, none of the next
        // Every batch reported as committed is there (durability), at most one more started.
        QVERIFY(batchNo >= committed);
        QVERIFY(batchNo <= committed + 1);
        // The outbound queue is consistent: after delivery nothing stays pending.
        runSync(db.waitForPendingWrites());
        QCOMPARE(db.pendingWriteCount(), 0);
        QVERIFY(!runSync(db.doc(QStringLiteral("users/u1/bills/d0")).get()).metadata().hasPendingWrites);
    }
};

static int runDocDbEngineThreadsTests(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        return runCrashChild(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && qstrcmp(argv[1], "--outlive-child") == 0)
        return runOutliveChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDocDbEngineThreads test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runDocDbEngineThreadsTests)

#include "tst_docdb_engine_threads.moc"
