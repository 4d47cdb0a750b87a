// The SQLite engine under the document database, its writes: what a write waits for on the disk,
// how the log is written and synced, and the queued writes' way to the upstream and back.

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

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;
using namespace tolvex::test::docdb_engine;

namespace {

// A stored map nested `depth` levels deep, as bytes (written by an older version without limits).
QByteArray deepMapBytes(int depth)
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += QByteArray("\x01\x01" "a" "\x09", 4); // one entry "a" holding a map
    out += '\0';                                      // the innermost, empty map
    return out;
}

// An outbound record of one set of `users/u1/bills/deep` with the given stored map bytes.
QByteArray outboundRecord(const QByteArray &mapBytes)
{
    QByteArray out;
    codec::appendByte(out, 1);
    codec::appendText(out, QStringLiteral("u1"));
    codec::appendText(out, QString());
    codec::appendByte(out, 0);
    codec::appendFixed64(out, 0);
    codec::appendVarint(out, 1);
    codec::appendByte(out, 0);
    codec::appendText(out, QStringLiteral("users/u1/bills/deep"));
    codec::appendByte(out, 0);
    return out + mapBytes;
}

// Takes a batch to the embedded upstream, then loses the answer: as when the program stops
// between the upstream's receipt and its own record of the acknowledgement.
class AnswerLosingUpstream : public Upstream {
public:
    explicit AnswerLosingUpstream(std::shared_ptr<backend::docdb::EmbeddedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner->checkAccess(auth, request); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        co_await m_inner->deliver(batch);
        throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("connection lost"));
    }

private:
    std::shared_ptr<backend::docdb::EmbeddedUpstream> m_inner;
};

// Accepts batches as the embedded upstream does until told to refuse every one.
class RefusingUpstream : public Upstream {
public:
    explicit RefusingUpstream(std::shared_ptr<backend::docdb::EmbeddedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner->checkAccess(auth, request); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        if (!refusing)
            co_return co_await m_inner->deliver(batch);
        refused.push_back(batch);
        Acknowledgement ack;
        ack.accepted = false;
        ack.errorMessage = QStringLiteral("refused for the test");
        co_return ack;
    }
    bool refusing = false;
    std::vector<OutboundBatch> refused;

private:
    std::shared_ptr<backend::docdb::EmbeddedUpstream> m_inner;
};

} // namespace

class TestDocDbEngineWrites : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void durabilitySettingsHold()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        auto check = [&](const char *when) {
            const SqliteStore::Durability durability = db->engine().m_store.durability();
            QVERIFY2(durability.journalMode == QLatin1String("wal"), when);
            QVERIFY2(durability.synchronous == 2, when); // FULL: a commit survives power loss
        };
        check("at open");
        // Acknowledgements are recorded at a lighter level; the next write must be FULL again.
        runSync(db->doc(QStringLiteral("users/u1/bills/a")).set(Map{{"total", 1}}));
        runSync(db->waitForPendingWrites());
        runSync(db->disableNetwork());
        runSync(db->doc(QStringLiteral("users/u1/bills/b")).set(Map{{"total", 2}}));
        check("after a write following an acknowledgement");
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        check("after reopening");
    }

    // The log is copied into the file after the write that filled it has its answer (the
    // worker holds the copying here until the window has it), and it is copied: the log
    // starts again and what was written reads back after reopening.
    void writeIsAnsweredBeforeTheLogIsCopied()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // no acknowledgement writes in between
        db->engine().m_store.setCheckpointFrames(4);
        // The set-up's own log is copied first, at the end of the next job, which may still be
        // running after its answer: a second job starts only once that copy is over. From then
        // on only the batch below can fill the log.
        runSync(db->whenIdle());
        runSync(db->whenIdle());
        QVERIFY(db->engine().m_store.walFrames() < 4);
        std::atomic<bool> answered{false};
        std::atomic<bool> copiedBeforeTheAnswer{false};
        std::atomic<int> copies{0};
        QSemaphore windowHasTheAnswer;
        db->engine().m_checkpointObserver = [&] {
            if (copies++ == 0 && !windowHasTheAnswer.tryAcquire(1, 10000))
                copiedBeforeTheAnswer = true;
            if (!answered)
                copiedBeforeTheAnswer = true;
        };
        WriteBatch batch = db->batch();
        for (int n = 0; n < 40; ++n)
            batch.set(db->doc(QStringLiteral("users/u1/things/t%1").arg(n)), Map{{"text", QString(2000, QLatin1Char('a' + n % 26))}});
        runSync(batch.commit());
        answered = true;
        windowHasTheAnswer.release();
        runSync(db->whenIdle());
        QTRY_VERIFY(copies.load() >= 1);
        QVERIFY(!copiedBeforeTheAnswer);
        runSync(db->whenIdle());
        QCOMPARE(db->engine().m_store.walFrames(), 0);
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/things")).get()).size(), std::size_t(40));
    }

    // A batch of an import's size widens SQLite's page cache (its pages would not fit the usual
    // one) and keeps the memory freed between batches in the heap for the next one; once such
    // batches stop, the cache narrows again and both go back. Smaller batches leave them as they
    // are. What the batches wrote is all there either way.
    void bulkWritesWidenThePageCacheForAWhile()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        DocumentDatabase::Engine &engine = db->engine();
        auto cacheKiB = [&] { return runSync(engine.call<std::int64_t>([&engine] { return engine.m_store.cacheKiB(); })); };
        const std::int64_t usual = cacheKiB();
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        auto writeBatch = [&](int from, int count) {
            WriteBatch batch = db->batch();
            for (int n = from; n < from + count; ++n)
                batch.set(items.doc(QStringLiteral("i%1").arg(n)), Map{{"n", n}});
            runSync(batch.commit());
        };
        engine.m_wideCacheQuietMillis = 600000; // held wide while the test looks
        writeBatch(0, 99);
        QCOMPARE(cacheKiB(), usual);
        QVERIFY(!test::kHeapIsGlibcs || !test::freedHeapEndIsKept());
        writeBatch(99, 100);
        QCOMPARE(cacheKiB(), std::int64_t(65536));
        QVERIFY(usual < 65536);
        QVERIFY(!test::kHeapIsGlibcs || test::freedHeapEndIsKept());
        engine.m_wideCacheQuietMillis = 0; // the next bulk batch is the last for a while
        writeBatch(199, 300);
        QTRY_COMPARE_WITH_TIMEOUT(cacheKiB(), usual, 20000);
        QVERIFY(!test::kHeapIsGlibcs || !test::freedHeapEndIsKept());
        QCOMPARE(runSync(items.get()).size(), std::size_t(499));
    }

    // While bulk batches come, the log grows past its usual length before it is copied (pages
    // the next batches write again are copied once); once they stop, it is copied.
    void bulkWritesCopyTheLogLessOften()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // no acknowledgement writes in between
        DocumentDatabase::Engine &engine = db->engine();
        auto frames = [&] { return runSync(engine.call<std::int64_t>([&engine] { return std::int64_t(engine.m_store.walFrames()); })); };
        runSync(engine.call<bool>([&engine] {
            engine.m_store.setCheckpointFrames(40);
            return true;
        }));
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        int written = 0;
        auto writeBatch = [&] {
            WriteBatch batch = db->batch();
            for (int n = 0; n < 100; ++n, ++written)
                batch.set(items.doc(QStringLiteral("i%1").arg(written)), Map{{"n", written}, {"text", QString(200, QLatin1Char('x'))}});
            runSync(batch.commit());
        };
        engine.m_wideCacheQuietMillis = 600000;
        for (int round = 0; round < 20 && frames() < 40; ++round)
            writeBatch();
        QVERIFY2(frames() >= 40, "the log was copied at its usual length during bulk writes");
        engine.m_wideCacheQuietMillis = 0; // the next bulk batch is the last for a while
        writeBatch();
        // Copied once they stop, with no other job to set it off (read without one).
        QTRY_COMPARE_WITH_TIMEOUT(engine.m_store.walFrames(), 0, 20000);
        scope = std::make_unique<state::AppScope>();
        db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/items")).get()).size(), std::size_t(written));
    }

    // A bulk commit's log goes to the system in a few large writes, not two per page, and every
    // commit is there by the time SQLite answers, also one that does not wait for the disk: a
    // copy of the files as a killed program leaves them holds it.
    void logWritesAreGatheredAndOutWithTheirCommit()
    {
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork()); // the acknowledgements come last, on their own
        DocumentDatabase::Engine &engine = db->engine();
        auto onStore = [&engine](auto read) { return runSync(engine.call<std::int64_t>([&engine, read] { return read(engine.m_store); })); };
        auto systemWrites = [&] { return onStore([](SqliteStore &store) { return std::int64_t(store.logSystemWrites()); }); };
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        WriteBatch batch = db->batch();
        for (int n = 0; n < 400; ++n) {
            const QString scattered = QString::number((n * 7919) % 400).rightJustified(4, QLatin1Char('0'));
            batch.set(items.doc(QStringLiteral("i%1").arg(n)), Map{{"name", scattered}, {"text", QString(300, QLatin1Char('x'))}});
        }
        runSync(items.doc(QStringLiteral("first")).set(Map{{"n", 1}}));
        const std::int64_t before = systemWrites();
        const std::int64_t framesBefore = onStore([](SqliteStore &store) { return std::int64_t(store.walFrames()); });
        runSync(batch.commit());
        const std::int64_t frames = onStore([](SqliteStore &store) { return std::int64_t(store.walFrames()); }) - framesBefore;
        const std::int64_t writes = systemWrites() - before;
        QVERIFY2(before >= 0 && frames > 50, qPrintable(QStringLiteral("%1 frames, log writes so far %2").arg(QString::number(frames), QString::number(before))));
        QVERIFY2(writes >= 1 && writes * 10 < frames, qPrintable(QStringLiteral("%1 writes for %2 frames").arg(QString::number(writes), QString::number(frames))));

        // The acknowledgements' commit does not wait for the disk.
        runSync(db->enableNetwork());
        runSync(db->waitForPendingWrites());
        const QString path = test::testDatabasePath();
        QTemporaryDir copy;
        const QString copied = copy.filePath(QStringLiteral("copy.sqlite"));
        QVERIFY(QFile::copy(path, copied));
        if (QFile::exists(path + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(path + QStringLiteral("-wal"), copied + QStringLiteral("-wal")));
        QCOMPARE(rawCount(copied, "SELECT count(*) FROM outbound"), 0);
        QVERIFY(rawCount(copied, "SELECT count(*) FROM documents") >= 401);
    }

    // A durable write's wait for the disk runs on another thread while the listeners' work goes
    // on: its task completes only once that sync has ended, and a sync that fails fails the write
    // and every write after it.
    void aWriteCompletesOnlyOnceItsCommitIsSynced()
    {
        struct HeldSync {
            std::mutex mutex;
            std::condition_variable changed;
            int syncs = 0;
            std::atomic<int> ended = 0;
            bool writeDone = false;
            bool doneBeforeSyncEnded = false;
            int answer = SQLITE_OK;
        };
        static HeldSync held;
        held.syncs = 0;
        held.ended = 0;
        held.writeDone = held.doneBeforeSyncEnded = false;
        held.answer = SQLITE_OK;
        test::TestEnv env;
        auto scope = std::make_unique<state::AppScope>();
        DocumentDatabase *db = &test::installTestDatabase(*scope);
        test::signInForRules(*db, QStringLiteral("u1"));
        runSync(db->disableNetwork());
        const CollectionRef items = db->collection(QStringLiteral("users/u1/items"));
        runSync(items.doc(QStringLiteral("first")).set(Map{{"n", 1}})); // the log's first sync stays SQLite's own
        // Holds the sync until the write's task is done (which must not come first) or a while
        // has passed: a task that completed before the disk had the commit is seen here.
        gatheredLogWrites::setSyncForTests([](int fd) {
            std::unique_lock lock(held.mutex);
            ++held.syncs;
            held.changed.wait_for(lock, std::chrono::milliseconds(1500), [] { return held.writeDone; });
            held.doneBeforeSyncEnded = held.doneBeforeSyncEnded || held.writeDone;
            ++held.ended;
            return held.answer != SQLITE_OK ? held.answer : (fdatasync(fd) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC);
        });
        auto restore = qScopeGuard([] { gatheredLogWrites::setSyncForTests(nullptr); });
        std::vector<QuerySnapshot> seen;
        ListenerRegistration listening = items.orderBy(QStringLiteral("n")).listen([&](const QuerySnapshot &snapshot) { seen.push_back(snapshot); });
        QTRY_COMPARE(seen.size(), std::size_t(1));

        auto write = [&](int n) -> QCoro::Task<> {
            WriteBatch batch = db->batch();
            for (int k = 0; k < 50; ++k)
                batch.set(items.doc(QStringLiteral("i%1_%2").arg(QString::number(n), QString::number(k))), Map{{"n", n * 100 + k}});
            co_await batch.commit();
            const std::lock_guard lock(held.mutex);
            held.writeDone = true;
            held.changed.notify_all();
        };
        runSync(write(1));
        QTRY_COMPARE(held.ended.load(), 1);
        {
            const std::lock_guard lock(held.mutex);
            QCOMPARE(held.syncs, 1);
            QVERIFY(!held.doneBeforeSyncEnded);
        }
        QTRY_COMPARE(seen.back().size(), std::size_t(51)); // the listeners had their share
        QCOMPARE(runSync(items.doc(QStringLiteral("i1_7")).get()).get("n").toInt(), 107);

        // The disk refuses the next commit: its task fails, and so does every write after it.
        {
            const std::lock_guard lock(held.mutex);
            held.writeDone = true; // nothing more to hold back
            held.answer = SQLITE_IOERR_FSYNC;
        }
        auto failedWith = [&](QCoro::Task<> task) -> std::optional<DocDbError::Code> {
            try {
                runSync(std::move(task));
            } catch (const DocDbError &error) {
                return error.code();
            }
            return std::nullopt;
        };
        QCOMPARE(failedWith(write(2)), std::optional(DocDbError::Code::Unavailable));
        QCOMPARE(held.ended.load(), 2);
        QCOMPARE(failedWith(items.doc(QStringLiteral("later")).set(Map{{"n", 3}})), std::optional(DocDbError::Code::Unavailable));
        listening.remove();
    }

    // A commit whose sync was handed over is followed by another one at once: the log's next
    // write waits for that sync, which fails, so nothing of the later commits reaches the log,
    // and the database opened again has none of them.
    void aLaterWriteOfTheLogWaitsForTheSyncHandedOver()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = env.path(QStringLiteral("log.sqlite"));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 gatheredLogWrites::vfsName()),
                 SQLITE_OK);
        const auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
        for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "CREATE TABLE t(n)", "INSERT INTO t VALUES(1)"})
            QCOMPARE(exec(sql), SQLITE_OK);
        gatheredLogWrites::setSyncForTests([](int) { return SQLITE_IOERR_FSYNC; });
        auto restore = qScopeGuard([] { gatheredLogWrites::setSyncForTests(nullptr); });
        gatheredLogWrites::syncNextCommitLater(db);
        QCOMPARE(exec("INSERT INTO t VALUES(2)"), SQLITE_OK); // its sync runs on
        QVERIFY(exec("INSERT INTO t VALUES(3)") != SQLITE_OK);
        QCOMPARE(gatheredLogWrites::awaitSync(db), SQLITE_IOERR_FSYNC);
        QVERIFY(exec("INSERT INTO t VALUES(4)") != SQLITE_OK); // the log refuses everything after
        sqlite3_close(db);
        QCOMPARE(rawCount(path, "SELECT count(*) FROM t WHERE n >= 3"), 0);
    }

    void unreadableQueuedWritesAreReportedNotFatal()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        {
            state::AppScope scope;
            DocumentDatabase &db = test::installTestDatabase(scope);
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.doc(QStringLiteral("users/u1/bills/old")).set(Map{{"total", 0}}));
            runSync(db.waitForPendingWrites());
            runSync(db.disableNetwork());
            runSync(db.doc(QStringLiteral("users/u1/bills/good")).set(Map{{"total", 1}}));
            runSync(db.doc(QStringLiteral("users/u1/bills/stored")).set(Map{{"total", 2}}));
            QCOMPARE(db.pendingWriteCount(), 2);
        }
        // A record nested 30,000 deep (an older version took it), one cut short, and documents
        // nested as deep: one with a queued write, one without.
        rawExec(path, "INSERT INTO outbound(payload) VALUES(?1)", {outboundRecord(deepMapBytes(30000))});
        rawExec(path, "INSERT INTO outbound(payload) VALUES(?1)", {outboundRecord(deepMapBytes(3)).left(30)});
        rawExec(path, "UPDATE documents SET data=?1 WHERE id IN ('stored', 'old')", {QByteArray(1, '\1') + deepMapBytes(30000)});

        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        QCOMPARE(db.pendingWriteCount(), 2); // the two readable ones
        runSync(db.waitForPendingWrites());
        QVERIFY(!runSync(db.doc(QStringLiteral("users/u1/bills/good")).get()).metadata().hasPendingWrites);
        // The acknowledged copy replaces the unreadable local one; the other stays reported.
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/stored")).get()).get("total").toInt(), 2);
        try {
            runSync(db.doc(QStringLiteral("users/u1/bills/old")).get());
            QFAIL("a document nested too deep must be reported, not decoded");
        } catch (const DocDbError &error) {
            QCOMPARE(error.code(), DocDbError::Code::Internal);
        }
    }

    // Refused writes leave the documents as they were acknowledged: one that existed goes back
    // to its last acknowledged state, one the queue created is gone again, also when the refusal
    // comes after a restart (the queue kept in the file says which documents it created).
    void refusedWritesRestoreTheAcknowledgedDocuments_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("in the same run") << false;
        QTest::newRow("after a restart") << true;
    }
    void refusedWritesRestoreTheAcknowledgedDocuments()
    {
        QFETCH(bool, restart);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString ledger = backend::docdb::ledgerPathFor(path);
        auto upstream = std::make_shared<RefusingUpstream>(std::make_shared<backend::docdb::EmbeddedUpstream>(ledger));
        auto db = std::make_unique<DocumentDatabase>(path, upstream);
        test::signInForRules(*db, QStringLiteral("u1"));
        auto bill = [&](const char *id) { return db->doc(QStringLiteral("users/u1/bills/") + QLatin1String(id)); };
        runSync(bill("kept").set(Map{{"total", 1}}));
        runSync(bill("goneBefore").set(Map{{"total", 1}}));
        runSync(db->waitForPendingWrites());
        runSync(db->disableNetwork());
        {
            WriteBatch batch = db->batch();
            batch.set(bill("new"), Map{{"total", 5}});
            batch.update(bill("kept"), Map{{"total", 2}});
            batch.set(bill("newOnce"), Map{{"total", 8}});
            batch.set(bill("twice"), Map{{"total", 3}});
            batch.update(bill("twice"), Map{{"total", 4}});
            batch.set(bill("stamped"), Map{{"at", Value::serverTimestamp()}});
            runSync(batch.commit());
        }
        runSync(bill("new").update(Map{{"total", 6}}));
        runSync(bill("goneBefore").remove());
        runSync(bill("goneBefore").set(Map{{"total", 9}}));
        QCOMPARE(db->pendingWriteCount(), 4);
        if (restart) {
            db.reset();
            upstream = std::make_shared<RefusingUpstream>(std::make_shared<backend::docdb::EmbeddedUpstream>(ledger));
            db = std::make_unique<DocumentDatabase>(path, upstream);
            test::signInForRules(*db, QStringLiteral("u1"));
            runSync(db->disableNetwork());
            QCOMPARE(runSync(bill("new").get()).get("total").toInt(), 6);
        }
        upstream->refusing = true;
        runSync(db->enableNetwork());
        runSync(db->waitForPendingWrites());
        QVERIFY(!runSync(bill("new").get()).exists());
        QVERIFY(!runSync(bill("newOnce").get()).exists());
        QVERIFY(!runSync(bill("twice").get()).exists());
        // The queue kept each write as it was made (a set's data, not the document it made).
        QCOMPARE(upstream->refused.size(), std::size_t(4));
        const std::vector<WriteBatch::Write> &first = upstream->refused.front().writes;
        QCOMPARE(first.size(), std::size_t(6));
        const Map made[] = {Map{{"total", 5}}, Map{{"total", 2}}, Map{{"total", 8}}, Map{{"total", 3}}, Map{{"total", 4}},
                            Map{{"at", Value::serverTimestamp()}}};
        for (std::size_t w = 0; w < first.size(); ++w)
            QVERIFY2(first[w].data == made[w], qPrintable(first[w].path));
        QCOMPARE(runSync(bill("kept").get()).get("total").toInt(), 1);
        QCOMPARE(runSync(bill("goneBefore").get()).get("total").toInt(), 1);
        QCOMPARE(runSync(db->collection(QStringLiteral("users/u1/bills")).get()).size(), 2);
        db.reset();
        QCOMPARE(rawCount(path, "SELECT count(*) FROM base_documents"), 0);
    }

    void repeatedDeliveryIsAppliedOnce()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString ledger = backend::docdb::ledgerPathFor(path);
        const Timestamp received = Timestamp::fromMicros(1'700'000'000'000'000);
        Clock::setFixed(received);
        {
            auto upstream = std::make_shared<backend::docdb::EmbeddedUpstream>(ledger);
            DocumentDatabase db(path, std::make_shared<AnswerLosingUpstream>(upstream));
            test::signInForRules(db, QStringLiteral("u1"));
            runSync(db.doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"at", Value::serverTimestamp()}}));
            QTRY_COMPARE(upstream->appliedCount(), 1);
            QCOMPARE(db.pendingWriteCount(), 1);
        } // stopped here: the acknowledgement was never recorded

        Clock::setFixed(Timestamp::fromMicros(received.micros() + 3'600'000'000LL));
        auto upstream = std::make_shared<backend::docdb::EmbeddedUpstream>(ledger);
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.waitForPendingWrites());
        Clock::useSystemClock();
        QCOMPARE(upstream->repeatCount(), 1);
        QCOMPARE(upstream->appliedCount(), 0);
        // The repeat is answered as the first delivery was: one server time, applied once.
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/b1")).get()).get("at").toTimestamp(), received);

        // A new file (its numbers start again) is a new client: its batches are not repeats.
        DocumentDatabase fresh(path + QStringLiteral(".new"), upstream);
        test::signInForRules(fresh, QStringLiteral("u1"));
        runSync(fresh.doc(QStringLiteral("users/u1/bills/b1")).set(Map{{"n", 1}}));
        runSync(fresh.waitForPendingWrites());
        QCOMPARE(upstream->appliedCount(), 1);
    }

    void reconnectAcknowledgesInTurnsAndSettlesServerTimes()
    {
        test::TestEnv env;
        const Timestamp written = Timestamp::fromMicros(1'700'000'000'000'000);
        Clock::setFixed(written);
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.disableNetwork());
        const DocumentRef counter = db.doc(QStringLiteral("users/u1/counters/bills"));
        constexpr int kBills = 1000;
        for (int i = 0; i < kBills; ++i) {
            WriteBatch batch = db.batch();
            batch.set(db.doc(QStringLiteral("users/u1/bills/b%1").arg(i)), Map{{"total", i}, {"createdAt", Value::serverTimestamp()}});
            batch.set(counter, Map{{"count", Value::increment(std::int64_t(1))}, {"updatedAt", Value::serverTimestamp()}}, SetOptions{true});
            runSync(batch.commit());
        }
        // Offline, the views show the local estimates.
        QCOMPARE(runSync(counter.get()).get("updatedAt").toTimestamp(), written);

        const Timestamp online = Timestamp::fromMicros(written.micros() + 60'000'000);
        Clock::setFixed(online);
        int turns = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
        probe.start(0);
        runSync(db.enableNetwork());
        runSync(db.waitForPendingWrites());
        probe.stop();
        Clock::useSystemClock();
        // The event loop had its turns between runs of acknowledgements, not one at the end.
        QVERIFY2(turns >= 5, qPrintable(QString::number(turns)));
        const DocumentSnapshot settled = runSync(counter.get());
        QVERIFY(!settled.metadata().hasPendingWrites);
        QCOMPARE(settled.get("count").toInt(), kBills);
        QCOMPARE(settled.get("updatedAt").toTimestamp(), online);
        QCOMPARE(runSync(db.doc(QStringLiteral("users/u1/bills/b7")).get()).get("createdAt").toTimestamp(), online);
        QCOMPARE(runSync(db.collection(QStringLiteral("users/u1/bills")).where("createdAt", FilterOp::Equal, online).count()),
                 kBills);
    }
};

QTEST_GUILESS_MAIN(TestDocDbEngineWrites)
#include "tst_docdb_engine_writes.moc"
