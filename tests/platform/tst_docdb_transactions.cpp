// The document database across a restart, in transactions and under its rules: pending writes
// survive going offline and starting again, transactions serialise and retry, refused and failed
// writes leave nothing behind, and a damaged file is reported and kept.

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

// Takes one document database through its own settling rather than a real server: writes queued
// while the network is off, transactions that compete for a counter, refused access, and a store
// that runs out of room. Slots that use DocdbFixture build a fresh one, so no state passes between
// them. Work is started on the test's thread, runSync waits for a task's result, and f.settle()
// comes before checks on listeners and background delivery. Failures are checked twice over: by
// the error that comes back and by reading the data again.
class TestDocDbTransactions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pendingWritesAcrossOfflineAndRestart()
    {
        DocdbFixture f;
        // The network goes off before the write, otherwise the write could be acknowledged before
        // the pending count is checked.
        runSync(f.db->disableNetwork());
        const DocumentRef bill = f.db->doc(QStringLiteral("users/u1/bills/b1"));
        std::vector<QuerySnapshot> seen;
        ListenerRegistration reg = f.db->collection(QStringLiteral("users/u1/bills"))
                                       .listen([&](const QuerySnapshot &s) { seen.push_back(s); }, {}, ListenOptions{true});
        // This completes although the network is off: the task ends once the write is stored here,
        // not when it is acknowledged.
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

        // Moves the clock while the write is still pending, so the estimated time (start) and the
        // resolved time (start + 30 s) differ. Without this step the later createdAt check could
        // not tell one from the other.
        Clock::advance(std::chrono::seconds(30));
        bool waited = false;
        auto waiter = [&]() -> QCoro::Task<> {
            co_await f.db->waitForPendingWrites();
            waited = true;
        };
        // The returned task is dropped on purpose. A QCoro task starts at once and its coroutine
        // runs on without the task object, but its captures live in the lambda, so waiter and
        // waited must outlive it.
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

    // Two transactions overlap on a counter that does not exist yet. If both committed on the same
    // read, both would return 1001; 1001 and 1002 show that the second one saw the first one's
    // write.
    void transactionsSerialiseCounters()
    {
        DocdbFixture f;
        const DocumentRef counter = f.db->doc(QStringLiteral("users/u1/counters/billing"));
        // The body writes its result into this coroutine's frame by reference, which holds because
        // runTransaction is awaited here. A body that runs again overwrites value, so the number
        // returned is that of the last run.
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
            // Both tasks are started before either is awaited. Awaiting next() twice in a row
            // would run them one after the other and leave nothing to serialise.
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

    // A transaction run in one job: its body runs on the database's thread, reads and writes
    // there, commits its writes, and a body that throws writes nothing and fails the task.
    void transactionInOneJob()
    {
        DocdbFixture f;
        const DocumentRef counter = f.db->doc(QStringLiteral("users/u1/counters/c"));
        const DocumentRef bill = f.db->doc(QStringLiteral("users/u1/bills/b1"));
        runSync(counter.set(Map{{"n", 1}}));
        QThread *const window = QThread::currentThread();
        // The results are shared pointers captured by value because the body runs on another
        // thread. They are read here only after runSync has returned, so the two threads do not
        // touch them at the same time.
        auto ranOn = std::make_shared<QThread *>(nullptr);
        auto taken = std::make_shared<std::int64_t>(0);
        runSync(f.db->runTransactionInOneJob([counter, bill, ranOn, taken](JobTransaction &tx) {
            *ranOn = QThread::currentThread();
            *taken = tx.get(counter).get("n").toInt() + 1;
            tx.set(counter, Map{{"n", *taken}}, SetOptions{true});
            tx.set(bill, Map{{"number", *taken}});
        }));
        QVERIFY(*ranOn && *ranOn != window);
        QCOMPARE(*taken, 2);
        QCOMPARE(f.get(counter.path()).get("n").toInt(), 2);
        QCOMPARE(f.get(bill.path()).get("number").toInt(), 2);

        // Reads come before writes; a body that fails writes nothing.
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(f.db->runTransactionInOneJob([counter](JobTransaction &tx) {
            // The write comes first, so the read after it throws DocDbError and the 0 is dropped.
            // The check after both failing bodies expects the 2 committed earlier.
            tx.set(counter, Map{{"n", 0}});
            tx.get(counter);
        })));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runSync(f.db->runTransactionInOneJob([counter](JobTransaction &tx) {
            tx.get(counter);
            tx.set(counter, Map{{"n", 0}});
            throw std::runtime_error("stop");
        })));
        QCOMPARE(f.get(counter.path()).get("n").toInt(), 2);
    }

    // The first run reads 1, then the plain write makes it 10, so the commit finds its read out of
    // date and runs the body again. The second run reads 10 and writes 11; a commit without a
    // retry would have left 2.
    void transactionRetriesWhenItsReadChanges()
    {
        DocdbFixture f;
        const DocumentRef counter = f.db->doc(QStringLiteral("users/u1/counters/c"));
        runSync(counter.set(Map{{"n", 1}}));
        int runs = 0;
        auto body = [&](Transaction &tx) -> QCoro::Task<> {
            ++runs;
            const DocumentSnapshot snap = co_await tx.get(counter);
            // Only the first run interferes. Doing so on each run would spoil each read in turn,
            // and the transaction could not settle.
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
        // The refusal is not thrown by listen() but arrives at the error callback, so the count is
        // checked after settling. It must come exactly once, with no snapshot.
        ListenerRegistration reg = f.db->collection(QStringLiteral("users/u2/bills"))
                                       .listen([](const QuerySnapshot &) { QFAIL("no snapshot expected"); },
                                               [&](const DocDbError &e) {
                                                   // A failed comparison leaves only this lambda,
                                                   // before the increment, so the count below fails as
                                                   // well.
                                                   QCOMPARE(e.code(), DocDbError::Code::PermissionDenied);
                                                   ++errors;
                                               });
        f.settle();
        QCOMPARE(errors, 1);

        // Signing out stops a listener on the shop's own data with a permission error.
        int ownErrors = 0;
        ListenerRegistration own = f.db->collection(QStringLiteral("users/u1/bills"))
                                       .listen([](const QuerySnapshot &) {}, [&](const DocDbError &) { ++ownErrors; });
        // Lets the listener start while still signed in, so signing out stops one that is running.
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
        // Builds the same batch anew for each call, since a committed one cannot be used again.
        // Its texts alone come to 200 × 2000 = 400,000 characters.
        const auto bigBatch = [&] {
            WriteBatch big = f.db->batch();
            for (int i = 0; i < 200; ++i)
                big.set(c.doc(QStringLiteral("n%1").arg(i)), Map{{"n", i}, {"text", QString(2000, QLatin1Char('x'))}});
            // An existing document is changed beside the new ones, so undoing the batch must
            // restore an old value (n back to 1) as well as drop additions.
            big.update(c.doc("keep"), Map{{"n", 2}});
            return big;
        };
        WriteBatch big = bigBatch();
        QCOMPARE(errorOf([&] { runSync(big.commit()); }), DocDbError::Code::Unavailable);
        f.settle();
        // The one snapshot is the listener's first, taken before the failed commit.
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
        // 200 new documents and "keep", now at n = 2, make 201; n0 counts because the filter
        // includes 0.
        QCOMPARE(runSync(c.where("n", FilterOp::GreaterOrEqual, 0).count()), 201);
        // Opening again shows that the documents are in the file, not just in memory.
        f.reopen();
        QCOMPARE(runSync(f.items().count()), 201);
    }

    // The fixture is not used here, because the damaged file must be in place before a database
    // opens it.
    void damagedFileIsReportedAndKept()
    {
        test::TestEnv env;
        const QString path = test::testDatabasePath();
        // QFile does not create missing directories.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray garbage(8192, 'x');
        file.write(garbage);
        // Closing flushes the bytes to disk before the database tries to open them.
        file.close();
        state::AppScope scope;
        try {
            test::installTestDatabase(scope);
            QFAIL("opening a damaged file must fail");
        } catch (const DocDbError &error) {
            // The message must name the file, so that whoever reads it can find the one that was
            // kept.
            QVERIFY(QString::fromUtf8(error.what()).contains(path));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the same: the failed opening neither emptied nor replaced the file.
        QCOMPARE(file.readAll(), garbage);
    }
};

// Runs without a GUI, but still with the application object whose event loop the asynchronous
// tasks need.
QTEST_GUILESS_MAIN(TestDocDbTransactions)
#include "tst_docdb_transactions.moc"
