// Acknowledgements of the embedded upstream during bulk writes: every batch reaches it once, in
// order, straight from the queue, and settles every document it wrote (one written twice by a
// batch, or by a later batch too, included), in the live result as in a fresh read; a program
// stopped with batches queued delivers the rest at its next start, each once. And with an
// upstream that answers when the test says: several batches go out before the first answer, and
// a batch in the middle that is refused, or does not get through, leaves the rest applied once
// and in order.

#include "backend/docdb/embedded_upstream.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/upstream.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

#include <atomic>
#include <coroutine>
#include <mutex>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

// Enough writes for a batch to count as bulk.
constexpr int kBulkWrites = 120;
const QString kProducts = QStringLiteral("users/u1/products");

// The embedded upstream, noting the batches in the order they reach it.
class RecordingUpstream : public Upstream {
public:
    explicit RecordingUpstream(const QString &ledger) : inner(std::make_shared<backend::docdb::EmbeddedUpstream>(ledger)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { inner->checkAccess(auth, request); }
    AccessCheck accessCheck(const AuthContext &auth) const override { return inner->accessCheck(auth); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        delivered.push_back(batch.id);
        co_return co_await inner->deliver(batch);
    }
    std::shared_ptr<backend::docdb::EmbeddedUpstream> inner;
    std::vector<std::int64_t> delivered; // batch ids
};

// An upstream whose answers the test gives, one delivery at a time, in any order. It keeps the
// promise an upstream makes: it applies the batches in the order offered, each once by its id
// (one offered again is answered as before), and once a delivery did not get through, those
// offered after it are not applied before it (the test fails them too).
class AnsweredByTheTest : public Upstream {
public:
    enum class Verdict { accept, refuse, unreachable, answerLost };
    bool holds = false; // whether it holds documents of its own, sent back to the database

    std::atomic<int> startsOver{0}; // times following was asked to start over

    void checkAccess(const AuthContext &, const AccessRequest &) const override {}
    bool holdsDocuments() const override { return holds; }
    void startOver() override { ++startsOver; }
    void attach(QObject *context, Downstream downstream) override
    {
        m_context = context;
        m_downstream = std::move(downstream);
    }
    // Sends back what the database holds, as an upstream that holds documents does.
    void send(RemoteChanges changes)
    {
        QMetaObject::invokeMethod(m_context, [this, changes] { m_downstream.receive(changes); });
    }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        auto delivery = std::make_shared<Delivery>();
        delivery->id = batch.id;
        Waiting waiting{this, delivery};
        co_await waiting;
        const std::lock_guard lock(m_mutex);
        if (delivery->verdict == Verdict::refuse) {
            Acknowledgement refused;
            refused.accepted = false;
            refused.errorMessage = QStringLiteral("refused for the test");
            co_return refused;
        }
        if (delivery->verdict != Verdict::unreachable) {
            if (std::find(m_applied.begin(), m_applied.end(), delivery->id) == m_applied.end())
                m_applied.push_back(delivery->id);
            else
                ++m_repeats;
        }
        if (delivery->verdict == Verdict::unreachable || delivery->verdict == Verdict::answerLost)
            throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("no answer"));
        Acknowledgement ack;
        ack.serverTime = Timestamp::fromMicros(1'000'000 + delivery->id);
        ack.version = ack.serverTime;
        co_return ack;
    }

    // The batch ids offered so far, in order, and how many deliveries wait for their answer.
    std::vector<std::int64_t> offered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offered;
    }
    int waiting() const
    {
        const std::lock_guard lock(m_mutex);
        return int(m_waiting.size());
    }
    std::vector<std::int64_t> applied() const
    {
        const std::lock_guard lock(m_mutex);
        return m_applied;
    }
    int repeats() const
    {
        const std::lock_guard lock(m_mutex);
        return m_repeats;
    }
    // Answers the delivery of batch `id` that waits (false: none waits).
    bool answer(std::int64_t id, Verdict verdict)
    {
        std::shared_ptr<Delivery> answered;
        {
            const std::lock_guard lock(m_mutex);
            const auto at = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const auto &d) { return d->id == id; });
            if (at == m_waiting.end())
                return false;
            answered = *at;
            m_waiting.erase(at);
            answered->verdict = verdict;
        }
        QMetaObject::invokeMethod(m_context, [answered] { answered->waiter.resume(); });
        return true;
    }

private:
    struct Delivery {
        std::int64_t id = 0;
        Verdict verdict = Verdict::accept;
        std::coroutine_handle<> waiter;
    };
    struct Waiting {
        AnsweredByTheTest *upstream;
        std::shared_ptr<Delivery> delivery;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            const std::lock_guard lock(upstream->m_mutex);
            delivery->waiter = waiter;
            upstream->m_offered.push_back(delivery->id);
            upstream->m_waiting.push_back(delivery);
        }
        void await_resume() const {}
    };

    QObject *m_context = nullptr;
    Downstream m_downstream;
    mutable std::mutex m_mutex;
    std::vector<std::int64_t> m_offered;
    std::vector<std::shared_ptr<Delivery>> m_waiting;
    std::vector<std::int64_t> m_applied;
    int m_repeats = 0;
};

// New products; with `twice`, the batch writes its first one again (its stock).
WriteBatch bulkBatch(DocumentDatabase &db, int batchNo, bool twice = false)
{
    WriteBatch batch = db.batch();
    for (int i = 0; i < kBulkWrites; ++i) {
        const QString id = QStringLiteral("p%1-%2").arg(QString::number(batchNo), QString::number(i));
        const QString name = QStringLiteral("item %1").arg((i * 7919 + batchNo) % 1000);
        batch.set(db.doc(kProducts + QLatin1Char('/') + id), Map{{"name", name}, {"batch", batchNo}});
    }
    if (twice)
        batch.set(db.doc(kProducts + QStringLiteral("/p%1-0").arg(batchNo)), Map{{"stock", 9}}, SetOptions{true});
    return batch;
}

// A product's stock; none set: 0.
int stockOf(const DocumentSnapshot &doc)
{
    const Value stock = doc.get(QStringLiteral("stock"));
    return stock.isNull() ? 0 : int(stock.toInt());
}

bool strictlyIncreasing(const std::vector<std::int64_t> &ids)
{
    return std::adjacent_find(ids.begin(), ids.end(), [](std::int64_t a, std::int64_t b) { return a >= b; }) == ids.end();
}

// The live result holds what a fresh read holds, with nothing pending anywhere.
void verifySettled(DocumentDatabase &db, const QuerySnapshot &live)
{
    const QuerySnapshot fresh = runSync(db.collection(kProducts).orderBy(QStringLiteral("name")).get());
    QVERIFY(!live.metadata().hasPendingWrites);
    QCOMPARE(live.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const DocumentSnapshot &seen = live.docs()[i];
        QCOMPARE(seen.id(), fresh.docs()[i].id());
        QVERIFY2(seen.data() == fresh.docs()[i].data(), qPrintable(seen.id()));
        QVERIFY2(!seen.metadata().hasPendingWrites, qPrintable(seen.id()));
        QVERIFY2(!fresh.docs()[i].metadata().hasPendingWrites, qPrintable(seen.id()));
    }
}

// A till on an upstream that holds documents, answered by the test, following its stats; each
// sale counts itself in the tally.
struct TallyTill {
    test::TestEnv env;
    std::shared_ptr<AnsweredByTheTest> upstream = std::make_shared<AnsweredByTheTest>();
    std::unique_ptr<DocumentDatabase> db;

    TallyTill()
    {
        QDir().mkpath(env.dataDir());
        upstream->holds = true;
        db = std::make_unique<DocumentDatabase>(test::testDatabasePath(), upstream);
        test::signInForRules(*db, QStringLiteral("u1"));
        db->followCollectionGroup(QStringLiteral("stats"));
    }
    DocumentRef tally() const { return db->doc(QStringLiteral("users/u1/stats/tally")); }
    void sell() { runSync(tally().set(Map{{"sales", Value::increment(std::int64_t(1))}}, SetOptions{true})); }
    // What the database sends back: `path` holding `data`, read at `micros`.
    void sendBack(const QString &path, const Map &data, std::int64_t micros, std::int64_t statsHeld = -1)
    {
        RemoteChanges back;
        back.uid = QStringLiteral("u1");
        back.readTime = Timestamp::fromMicros(micros);
        back.documents.push_back(RemoteDocument{path, data, back.readTime});
        if (statsHeld >= 0)
            back.expectedCounts = {{QStringLiteral("stats"), statsHeld}};
        upstream->send(back);
        runSync(db->whenIdle());
    }
};

} // namespace

Q_DECLARE_METATYPE(AnsweredByTheTest::Verdict)

class TestDocDbAcknowledgements : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bulkBatchesSettleOnceInOrder_data()
    {
        QTest::addColumn<int>("batches");
        QTest::addColumn<int>("smallWriteAfter"); // -1: none
        QTest::addColumn<bool>("offlineBetween");
        QTest::addColumn<bool>("twice"); // each batch writes one of its documents twice
        QTest::newRow("import") << 8 << -1 << false << false;
        QTest::newRow("a document written twice by its batch") << 6 << -1 << false << true;
        QTest::newRow("sale in the middle") << 8 << 3 << false << false;
        QTest::newRow("sale at the end") << 5 << 4 << false << true;
        QTest::newRow("offline in the middle") << 6 << 2 << true << true;
    }

    // One commit after the other, as an import commits: every batch reaches the upstream once and
    // in order, the acknowledgements come without anyone asking for them, and the live result
    // ends as a fresh read, nothing pending.
    void bulkBatchesSettleOnceInOrder()
    {
        QFETCH(int, batches);
        QFETCH(int, smallWriteAfter);
        QFETCH(bool, offlineBetween);
        QFETCH(bool, twice);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        auto upstream = std::make_shared<RecordingUpstream>(backend::docdb::ledgerPathFor(path));
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));

        QuerySnapshot live;
        ListenerRegistration registration = db.collection(kProducts).orderBy(QStringLiteral("name")).listen(
            [&](const QuerySnapshot &snapshot) { live = snapshot; }, {}, ListenOptions{true});

        // A document of the batch just before the sale, queued still when offline.
        const DocumentRef sold = db.doc(kProducts + QStringLiteral("/p%1-5").arg(std::max(smallWriteAfter, 0)));
        int commits = 0;
        for (int b = 0; b < batches; ++b) {
            if (b == smallWriteAfter && offlineBetween)
                runSync(db.disableNetwork());
            runSync(bulkBatch(db, b, twice).commit());
            ++commits;
            if (b == smallWriteAfter) {
                runSync(sold.set(Map{{"stock", 4}}, SetOptions{true}));
                ++commits;
                if (offlineBetween)
                    runSync(db.enableNetwork());
            }
        }
        QTRY_COMPARE(db.pendingWriteCount(), 0);
        QCOMPARE(int(upstream->delivered.size()), commits);
        QVERIFY(strictlyIncreasing(upstream->delivered));
        QCOMPARE(int(upstream->inner->appliedCount()), commits);
        QCOMPARE(int(upstream->inner->repeatCount()), 0);

        QTRY_VERIFY(!live.metadata().hasPendingWrites);
        verifySettled(db, live);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(live.size(), std::size_t(batches * kBulkWrites));
        const DocumentSnapshot soldNow = runSync(sold.get());
        QCOMPARE(soldNow.get("batch").toInt(), std::max(smallWriteAfter, 0));
        QCOMPARE(stockOf(soldNow), smallWriteAfter >= 0 ? 4 : 0);
        QCOMPARE(stockOf(runSync(db.doc(kProducts + QStringLiteral("/p1-0")).get())), twice ? 9 : 0);
    }

    // A queue longer than the batches that go out at once (sales made offline): each batch
    // reaches the upstream once and in order as the ones before it are answered, and the till
    // shows every sale settled.
    void aLongQueueGoesOutOnceInOrder()
    {
        constexpr int kSales = 45;
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        auto upstream = std::make_shared<RecordingUpstream>(backend::docdb::ledgerPathFor(path));
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.disableNetwork());
        const DocumentRef tally = db.doc(QStringLiteral("users/u1/stats/tally"));
        for (int n = 0; n < kSales; ++n) {
            WriteBatch sale = db.batch();
            sale.set(db.doc(QStringLiteral("users/u1/bills/b%1").arg(n)), Map{{"number", n}});
            sale.set(tally, Map{{"sales", Value::increment(std::int64_t(1))}}, SetOptions{true});
            runSync(sale.commit());
        }
        runSync(db.enableNetwork());
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
        QCOMPARE(int(upstream->delivered.size()), kSales);
        QVERIFY(strictlyIncreasing(upstream->delivered));
        QCOMPARE(int(upstream->inner->appliedCount()), kSales);
        QCOMPARE(int(upstream->inner->repeatCount()), 0);
        QCOMPARE(runSync(tally.get()).get("sales").toInt(), std::int64_t(kSales));
        QCOMPARE(runSync(db.collection(QStringLiteral("users/u1/bills")).count()), std::int64_t(kSales));
    }

    // A batch acknowledged while the window still holds the snapshot of its commit: that snapshot
    // still shows the batch pending, the next one shows it settled, each document modified where
    // it stands, as a fresh read shows it.
    void acknowledgementLeavesTheHeldSnapshotAsItWas()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        DocumentDatabase db(path, std::make_shared<RecordingUpstream>(backend::docdb::ledgerPathFor(path)));
        test::signInForRules(db, QStringLiteral("u1"));
        for (int b = 0; b < 4; ++b)
            runSync(bulkBatch(db, b).commit());
        QTRY_COMPARE(db.pendingWriteCount(), 0);

        std::vector<QuerySnapshot> seen; // every snapshot delivered, all held
        ListenerRegistration registration = db.collection(kProducts).orderBy(QStringLiteral("name")).listen(
            [&](const QuerySnapshot &snapshot) { seen.push_back(snapshot); }, {}, ListenOptions{true});
        QTRY_COMPARE(seen.size(), std::size_t(1));
        runSync(bulkBatch(db, 4).commit());
        QTRY_COMPARE(db.pendingWriteCount(), 0);
        QTRY_VERIFY(seen.size() >= 3 && !seen.back().metadata().hasPendingWrites);
        QCOMPARE(seen.size(), std::size_t(3)); // the commit's, then the acknowledgement's

        auto ofTheBatch = [](const DocumentSnapshot &doc) { return doc.id().startsWith(QStringLiteral("p4-")); };
        const QuerySnapshot &committed = seen[1];
        QVERIFY(committed.metadata().hasPendingWrites);
        QCOMPARE(committed.docChanges().size(), std::size_t(kBulkWrites));
        // Read only now, after the acknowledgement: walked where it stands, and as one list.
        int walked = 0;
        QStringList misread; // pending where not of the batch, or settled where of it
        committed.forEachDoc([&](const DocumentSnapshot &doc) {
            if (doc.metadata().hasPendingWrites != ofTheBatch(doc))
                misread << doc.id();
            ++walked;
        });
        QCOMPARE(walked, 5 * kBulkWrites);
        QCOMPARE(misread, QStringList());
        for (const DocumentSnapshot &doc : committed.docs())
            QVERIFY2(doc.metadata().hasPendingWrites == ofTheBatch(doc), qPrintable(doc.id()));

        const QuerySnapshot &acknowledged = seen[2];
        verifySettled(db, acknowledged);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(acknowledged.docChanges().size(), std::size_t(kBulkWrites));
        for (const DocumentChange &change : acknowledged.docChanges()) {
            const QString id = change.document.id();
            QCOMPARE(change.type, DocumentChange::Type::Modified);
            QVERIFY2(ofTheBatch(change.document) && !change.document.metadata().hasPendingWrites, qPrintable(id));
            QCOMPARE(change.oldIndex, change.newIndex);
            QCOMPARE(acknowledged.docs()[std::size_t(change.newIndex)].id(), id);
            QCOMPARE(committed.docs()[std::size_t(change.oldIndex)].id(), id);
        }
    }

    // Stopped with batches queued (offline): they are in the file, and the next start delivers
    // each of them once, those acknowledged before never again.
    void restartDeliversWhatWasQueuedOnce()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString path = test::testDatabasePath();
        const QString ledger = backend::docdb::ledgerPathFor(path);
        auto before = std::make_shared<RecordingUpstream>(ledger);
        {
            DocumentDatabase db(path, before);
            test::signInForRules(db, QStringLiteral("u1"));
            for (int b = 0; b < 3; ++b)
                runSync(bulkBatch(db, b).commit());
            runSync(db.waitForPendingWrites());
            runSync(db.disableNetwork());
            for (int b = 3; b < 6; ++b)
                runSync(bulkBatch(db, b, true).commit());
        }
        const std::vector<std::int64_t> first = before->delivered;
        QCOMPARE(first.size(), std::size_t(3));

        auto upstream = std::make_shared<RecordingUpstream>(ledger);
        DocumentDatabase db(path, upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        QTRY_COMPARE(db.pendingWriteCount(), 0);
        std::vector<std::int64_t> all = first;
        all.insert(all.end(), upstream->delivered.begin(), upstream->delivered.end());
        QCOMPARE(all.size(), std::size_t(6));
        QVERIFY(strictlyIncreasing(all));
        QCOMPARE(int(upstream->inner->repeatCount()), 0);
        QCOMPARE(runSync(db.collection(kProducts).count()), std::int64_t(6 * kBulkWrites));
        const QuerySnapshot settled = runSync(db.collection(kProducts).orderBy(QStringLiteral("name")).get());
        for (const DocumentSnapshot &doc : settled.docs())
            QVERIFY2(!doc.metadata().hasPendingWrites, qPrintable(doc.id()));
    }

    // Six sales, each writing its bill and counting itself on the shop's tally: all six go out
    // before the first answer. The third is refused, does not get through, or is applied with
    // its answer lost; the three behind it, out already, are not applied before it. Nothing goes
    // out again while any of them is still out; then the queue goes out again from the third, in
    // order. Each batch is applied once, in order, and the till shows what was applied.
    void aFailureAmongBatchesOutKeepsTheOrder_data()
    {
        QTest::addColumn<AnsweredByTheTest::Verdict>("third");
        QTest::newRow("refused") << AnsweredByTheTest::Verdict::refuse;
        QTest::newRow("not reached") << AnsweredByTheTest::Verdict::unreachable;
        QTest::newRow("answer lost") << AnsweredByTheTest::Verdict::answerLost;
    }
    void aFailureAmongBatchesOutKeepsTheOrder()
    {
        using Verdict = AnsweredByTheTest::Verdict;
        QFETCH(Verdict, third);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<AnsweredByTheTest>();
        DocumentDatabase db(test::testDatabasePath(), upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        const DocumentRef tally = db.doc(QStringLiteral("users/u1/stats/tally"));
        const auto billOf = [&db](int n) { return db.doc(QStringLiteral("users/u1/bills/b%1").arg(n)); };
        for (int n = 1; n <= 6; ++n) {
            WriteBatch sale = db.batch();
            sale.set(billOf(n), Map{{"number", n}});
            sale.set(tally, Map{{"sales", Value::increment(std::int64_t(1))}, {"last", n}}, SetOptions{true});
            runSync(sale.commit());
        }
        QTRY_COMPARE(upstream->waiting(), 6); // all out, none answered
        const std::vector<std::int64_t> firstOffers = upstream->offered();
        QVERIFY(strictlyIncreasing(firstOffers));

        QVERIFY(upstream->answer(firstOffers[0], Verdict::accept));
        QVERIFY(upstream->answer(firstOffers[1], Verdict::accept));
        // What came is recorded while the rest are still out.
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(4));
        QVERIFY(upstream->answer(firstOffers[2], third));
        const bool failed = third != Verdict::refuse;
        if (failed) {
            // Those behind it are still out: hurrying offers nothing before they end.
            QTRY_COMPARE(upstream->waiting(), 3);
            db.retryUpstreamNow();
            runSync(db.whenIdle());
            runSync(db.whenIdle());
            QCOMPARE(upstream->offered().size(), std::size_t(6));
            for (int b = 3; b < 6; ++b)
                QVERIFY(upstream->answer(firstOffers[std::size_t(b)], Verdict::unreachable));
            // Offered again from the third, in order, once they have ended.
            QTRY_COMPARE_WITH_TIMEOUT(upstream->waiting(), 4, 10000);
            const std::vector<std::int64_t> offers = upstream->offered();
            QCOMPARE(std::vector<std::int64_t>(offers.begin() + 6, offers.end()),
                     std::vector<std::int64_t>(firstOffers.begin() + 2, firstOffers.end()));
            for (int b = 2; b < 6; ++b)
                QVERIFY(upstream->answer(firstOffers[std::size_t(b)], Verdict::accept));
        } else {
            for (int b = 3; b < 6; ++b)
                QVERIFY(upstream->answer(firstOffers[std::size_t(b)], Verdict::accept));
        }
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));

        std::vector<std::int64_t> expected = firstOffers;
        if (!failed)
            expected.erase(expected.begin() + 2);
        QCOMPARE(upstream->applied(), expected);
        QCOMPARE(upstream->repeats(), third == Verdict::answerLost ? 1 : 0);
        const DocumentSnapshot counted = runSync(tally.get());
        QCOMPARE(counted.get("sales").toInt(), std::int64_t(failed ? 6 : 5));
        QCOMPARE(counted.get("last").toInt(), std::int64_t(6));
        QVERIFY(!counted.metadata().hasPendingWrites);
        QCOMPARE(runSync(billOf(3).get()).exists(), failed);
        QVERIFY(runSync(billOf(4).get()).exists());
    }

    // Sales made offline, more than the queue keeps out at once: on a slow link twenty batches are
    // on their way, never more; each answer lets the next one out.
    void aSlowLinkKeepsTwentyBatchesOut()
    {
        constexpr int kSales = 25;
        constexpr int kMostOut = 20;
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<AnsweredByTheTest>();
        DocumentDatabase db(test::testDatabasePath(), upstream);
        test::signInForRules(db, QStringLiteral("u1"));
        runSync(db.disableNetwork());
        for (int n = 0; n < kSales; ++n)
            runSync(db.doc(QStringLiteral("users/u1/bills/b%1").arg(n)).set(Map{{"number", n}}));
        runSync(db.enableNetwork());
        const auto settledOut = [&] {
            // The queue has had every turn it wants: what is out now stays out.
            runSync(db.whenIdle());
            runSync(db.whenIdle());
            return upstream->waiting();
        };
        QTRY_VERIFY(upstream->waiting() >= kMostOut);
        QCOMPARE(settledOut(), kMostOut);
        for (int answered = 1; answered <= kSales - kMostOut; ++answered) {
            QVERIFY(upstream->answer(upstream->offered()[std::size_t(answered - 1)], AnsweredByTheTest::Verdict::accept));
            QTRY_COMPARE(int(upstream->offered().size()), kMostOut + answered);
            QCOMPARE(settledOut(), kMostOut);
        }
        for (std::size_t b = kSales - kMostOut; b < std::size_t(kSales); ++b)
            QVERIFY(upstream->answer(upstream->offered()[b], AnsweredByTheTest::Verdict::accept));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
        QVERIFY(strictlyIncreasing(upstream->offered()));
        QCOMPARE(int(upstream->applied().size()), kSales);
    }

    // The database applied a sale still out and sends the tally back, with what another till
    // wrote to it, before the sale's answer: shown now under the sale replayed, it would count
    // the sale twice. It waits for that answer (and no later one), then shows the other till's
    // write too.
    void whatComesBackBeforeItsAnswerCountsItOnce()
    {
        TallyTill till;
        AnsweredByTheTest &upstream = *till.upstream;
        DocumentDatabase &db = *till.db;
        const DocumentRef tally = till.tally();
        till.sell();
        QTRY_COMPARE(upstream.waiting(), 1);

        till.sendBack(tally.path(), Map{{"sales", 1}, {"till", "B"}}, 2'000'000'000, 1);
        QCOMPARE(runSync(tally.get()).get("sales").toInt(), std::int64_t(1));
        // What comes after it waits behind it: shown first, the group's count (the tally's record
        // not in yet) would disagree with the database's, and following would start over.
        const DocumentRef other = db.doc(QStringLiteral("users/u1/stats/other"));
        till.sendBack(other.path(), Map{{"till", "B"}}, 2'000'000'100, 2);
        // A sale made after it came back, still out when the first is answered: what came back
        // waits for no more than the first.
        runSync(db.doc(QStringLiteral("users/u1/bills/b2")).set(Map{{"number", 2}}));
        QTRY_COMPARE(upstream.waiting(), 2);

        QVERIFY(upstream.answer(upstream.offered().front(), AnsweredByTheTest::Verdict::accept));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(1));
        QTRY_COMPARE(runSync(tally.get()).get("till"), Value("B"));
        const DocumentSnapshot settled = runSync(tally.get());
        QCOMPARE(settled.get("sales").toInt(), std::int64_t(1));
        QVERIFY(!settled.metadata().hasPendingWrites);
        QVERIFY(runSync(other.get()).exists());
        QCOMPARE(upstream.startsOver.load(), 0);
        QVERIFY(upstream.answer(upstream.offered().back(), AnsweredByTheTest::Verdict::accept));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
    }

    // Two sales out, both applied by the database, which sends the tally back before either
    // answer: what came back holds the second sale too, so the first answer alone does not show
    // it (under the second sale replayed it would count that sale twice).
    void whatComesBackWaitsForEveryBatchOutWhenItCame()
    {
        TallyTill till;
        AnsweredByTheTest &upstream = *till.upstream;
        DocumentDatabase &db = *till.db;
        const DocumentRef tally = till.tally();
        till.sell();
        till.sell();
        QTRY_COMPARE(upstream.waiting(), 2);

        till.sendBack(tally.path(), Map{{"sales", 2}, {"till", "B"}}, 2'000'000'000);
        QVERIFY(upstream.answer(upstream.offered().front(), AnsweredByTheTest::Verdict::accept));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(1));
        runSync(db.whenIdle());
        QCOMPARE(runSync(tally.get()).get("sales").toInt(), std::int64_t(2));
        QCOMPARE(runSync(tally.get()).get("till"), Value());

        QVERIFY(upstream.answer(upstream.offered().back(), AnsweredByTheTest::Verdict::accept));
        QTRY_COMPARE(db.pendingWriteCount(), std::int64_t(0));
        QTRY_COMPARE(runSync(tally.get()).get("till"), Value("B"));
        const DocumentSnapshot settled = runSync(tally.get());
        QCOMPARE(settled.get("sales").toInt(), std::int64_t(2));
        QVERIFY(!settled.metadata().hasPendingWrites);
    }
};

QTEST_GUILESS_MAIN(TestDocDbAcknowledgements)
#include "tst_docdb_acknowledgements.moc"
