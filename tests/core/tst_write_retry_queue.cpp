/*
 * Replays failed document writes from a queue kept as JSON text under one preference key, and
 * checks what gets written, kept or given up. A case plants entries with store(), flushes, then
 * compares the documents in m_db, the text left in m_prefs and the error log. init() and cleanup()
 * give it a fresh environment, scope and fixed clock, so an entry's age is exact.
 * WriteRetryQueue::initialize() flushes by itself, so the cases plant their entries after it. The
 * last case leaves that queue aside and checks the database's own pending writes against an
 * upstream that can be held shut.
 */
#include "core/services/offline_storage_service.h"
#include "core/services/write_retry_queue.h"
#include "core/utils/json_value.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/upstream.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/fake_reachability.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;
using docdb::Value;

namespace {
// The present at the start of each case. Entries are dated back from it: with no failed attempts
// and addSecs(-1), an entry is exactly 1 s old, which is just enough for its first replay.
const Timestamp kRetryNow = Timestamp::fromLocalDate(QDate(2025, 6, 10), QTime(9, 30));
const QString kRetryUid = QStringLiteral("u1");
const QString kRetryBills = QStringLiteral("users/u1/bills");
const QString kErrorQueue = QStringLiteral("pending_error_logs");

// An upstream that cannot be reached until it is opened, counting the batches offered to it
// (on the database's own thread).
class HeldUpstream : public docdb::Upstream {
public:
    void checkAccess(const docdb::AuthContext &, const docdb::AccessRequest &) const override {}
    QCoro::Task<docdb::Acknowledgement> deliver(const docdb::OutboundBatch &) override
    {
        // Counted before the check of `open`, so refused offers count as well.
        ++offers;
        if (!open)
            throw docdb::DocDbError(docdb::DocDbError::Code::Unavailable, QStringLiteral("no network"));
        docdb::Acknowledgement ack;
        ack.serverTime = Clock::now();
        co_return ack;
    }
    // Atomic because deliver() runs on the database's thread while the test thread polls `offers`
    // and sets `open`.
    std::atomic<int> offers = 0;
    std::atomic<bool> open = false;
};

QueuedWrite entry(const QString &collection, const QString &docId, WriteOperation operation, std::optional<Map> data,
                  int attempts, Timestamp lastAttempt)
{
    return QueuedWrite{collection, docId, operation, std::move(data), attempts, lastAttempt};
}
} // namespace

class TestWriteRetryQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The scope must exist before the database and the reachability are installed in it, and the
    // clock is fixed before the storage service starts. m_db, m_net and m_prefs are borrowed
    // pointers, set anew here for each run.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_scope = std::make_unique<state::AppScope>();
        m_db = &test::installTestDatabase(*m_scope);
        test::signInForRules(*m_db, kRetryUid);
        // Offline, the error log keeps its entries in the preferences, where the test reads them.
        m_net = &test::installReachability(*m_scope, QNetworkInformation::Reachability::Disconnected);
        m_clock = std::make_unique<ScopedFixedClock>(kRetryNow);
        async::runSync(OfflineStorageService::initialize());
        m_prefs = OfflineStorageService::prefs();
    }
    // Tears down in the reverse order of init(). m_db and m_net dangle from the scope's reset
    // until the next init().
    void cleanup()
    {
        m_clock.reset();
        m_scope.reset();
        m_env.reset();
    }

    // Compares the exact text, so a renamed or reordered key fails. WriteOperation::remove is
    // stored as "delete", missing data as an explicit null, and the time as local time with
    // milliseconds and no zone: 8:05:01 and 250 ms gives 08:05:01.250.
    void storedFormKeepsKeyOrder()
    {
        const QueuedWrite write = entry(kRetryBills, QStringLiteral("b1"), WriteOperation::remove, std::nullopt, 2,
                                        Timestamp::fromLocalDate(QDate(2025, 6, 9), QTime(8, 5, 1, 250)));
        QCOMPARE(jsonValue::toJsonText(Value(write.toJson())),
                 QStringLiteral("{\"collection\":\"users/u1/bills\",\"docId\":\"b1\",\"operation\":\"delete\",\"data\":null,"
                                "\"attempts\":2,\"lastAttempt\":\"2025-06-09T08:05:01.250\"}"));
        QCOMPARE(QueuedWrite::fromJson(write.toJson()), write);
    }

    // An entry lacking `attempts` reads as 0 failures, and a time that cannot be parsed becomes
    // the current one, here kRetryNow. Such an entry stays usable, unlike the damaged ones further
    // down.
    void readingDefaults()
    {
        const QueuedWrite read = QueuedWrite::fromJson(Map{{QStringLiteral("collection"), kRetryBills},
                                                           {QStringLiteral("docId"), QStringLiteral("b1")},
                                                           {QStringLiteral("operation"), QStringLiteral("update")},
                                                           {QStringLiteral("lastAttempt"), QStringLiteral("yesterday")}});
        QCOMPARE(read.attempts, 0);
        QCOMPARE(read.lastAttempt, kRetryNow);
        QVERIFY(!read.data);
        QCOMPARE(read.operation, WriteOperation::update);
    }

    void unreadableQueueReadsAsEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not an array") << QStringLiteral("{\"a\":1}");
        QTest::newRow("not JSON") << QStringLiteral("[{");
    }

    // Text that holds no list counts as no pending writes, and flush() must leave it as it was
    // instead of replacing it with an empty list.
    void unreadableQueueReadsAsEmpty()
    {
        QFETCH(QString, stored);
        async::runSync(WriteRetryQueue::initialize());
        m_prefs->setString(WriteRetryQueue::storageKey, stored);
        QCOMPARE(WriteRetryQueue::pendingCount(), 0);
        async::runSync(WriteRetryQueue::flush());
        QCOMPARE(m_prefs->getString(WriteRetryQueue::storageKey), std::optional<QString>(stored));
    }

    // One damaged entry is skipped and reported; the writes around it are replayed.
    void anUnreadableEntryIsSkippedAndReported_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::newRow("unknown operation")
            << QStringLiteral("{\"collection\":\"%1\",\"docId\":\"b9\",\"operation\":\"upsert\"}").arg(kRetryBills);
        QTest::newRow("missing collection") << QStringLiteral("{\"docId\":\"b9\",\"operation\":\"set\"}");
        QTest::newRow("data not an object")
            << QStringLiteral("{\"collection\":\"%1\",\"docId\":\"b9\",\"operation\":\"set\",\"data\":3}").arg(kRetryBills);
        QTest::newRow("not an object") << QStringLiteral("17");
    }
    // The damaged element stands between two good ones, so b1 shows that the writes before it are
    // replayed and b2 that the replay goes on after it.
    void anUnreadableEntryIsSkippedAndReported()
    {
        QFETCH(QString, damaged);
        async::runSync(WriteRetryQueue::initialize());
        const auto good = [](const QString &id) {
            return jsonValue::toJsonText(Value(entry(kRetryBills, id, WriteOperation::set, Map{{QStringLiteral("total"), 5}}, 0,
                                                     kRetryNow.addSecs(-1))
                                                   .toJson()));
        };
        m_prefs->setString(WriteRetryQueue::storageKey,
                           QLatin1Char('[') + good(QStringLiteral("b1")) + QLatin1Char(',') + damaged + QLatin1Char(',')
                               + good(QStringLiteral("b2")) + QLatin1Char(']'));
        QCOMPARE(WriteRetryQueue::pendingCount(), 2);
        async::runSync(WriteRetryQueue::flush());
        QCOMPARE(read(QStringLiteral("b1")), (Map{{QStringLiteral("total"), 5}}));
        QCOMPARE(read(QStringLiteral("b2")), (Map{{QStringLiteral("total"), 5}}));
        QVERIFY(!async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b9")).get()).exists());
        QTRY_COMPARE(errorLogs().size(), 1);
        QVERIFY(errorLogs().front().contains(QStringLiteral("an unreadable entry was skipped")));
        // The damaged element leaves the list together with the others, so the next flush does not
        // report it again.
        QCOMPARE(m_prefs->getString(WriteRetryQueue::storageKey), std::optional<QString>(QStringLiteral("[]")));
    }

    // With no key stored, a flush must not create one: a queue that was worked off leaves "[]"
    // behind, an unused one leaves nothing.
    void noStoredQueueWritesNothing()
    {
        async::runSync(WriteRetryQueue::initialize());
        async::runSync(WriteRetryQueue::flush());
        QVERIFY(!m_prefs->containsKey(WriteRetryQueue::storageKey));
    }

    void replaysEachOperation()
    {
        async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b2")).set(Map{{QStringLiteral("total"), 10}, {QStringLiteral("date"), "x"}}));
        async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b3")).set(Map{{QStringLiteral("total"), 30}}));
        async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b4")).set(Map{{QStringLiteral("total"), 40}}));
        async::runSync(WriteRetryQueue::initialize()); // the first flush finds nothing
        // Each entry is 1 s old with no failures, so its wait of 2^0 = 1 s has just ended and one
        // flush takes the four of them.
        store({entry(kRetryBills, QStringLiteral("b1"), WriteOperation::set, Map{{QStringLiteral("total"), 1}}, 0, kRetryNow.addSecs(-1)),
               entry(kRetryBills, QStringLiteral("b2"), WriteOperation::set, Map{{QStringLiteral("total"), 2}}, 0, kRetryNow.addSecs(-1)),
               entry(kRetryBills, QStringLiteral("b3"), WriteOperation::update, Map{{QStringLiteral("paid"), true}}, 0, kRetryNow.addSecs(-1)),
               entry(kRetryBills, QStringLiteral("b4"), WriteOperation::remove, std::nullopt, 0, kRetryNow.addSecs(-1))});
        QCOMPARE(WriteRetryQueue::pendingCount(), 4);

        async::runSync(WriteRetryQueue::flush());
        QCOMPARE(read(QStringLiteral("b1")), (Map{{QStringLiteral("total"), 1}}));
        // A set merges into what is there.
        QCOMPARE(read(QStringLiteral("b2")), (Map{{QStringLiteral("total"), 2}, {QStringLiteral("date"), "x"}}));
        QCOMPARE(read(QStringLiteral("b3")), (Map{{QStringLiteral("total"), 30}, {QStringLiteral("paid"), true}}));
        QVERIFY(!async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b4")).get()).exists());
        QCOMPARE(m_prefs->getString(WriteRetryQueue::storageKey), std::optional<QString>(QStringLiteral("[]")));
        QCOMPARE(WriteRetryQueue::pendingCount(), 0);
    }

    // The wait is 2 to the power of the failed attempts, in seconds. b1 with 0 attempts waits 1 s
    // and is 1 s old, so it is due right on the boundary; b2 with 1 attempt waits 2 s and is 1.5 s
    // old, so 0.5 s is left.
    void backOffWaitsTwoToTheAttempts()
    {
        async::runSync(WriteRetryQueue::initialize());
        const QueuedWrite waiting =
            entry(kRetryBills, QStringLiteral("b2"), WriteOperation::set, Map{{QStringLiteral("total"), 2}}, 1, kRetryNow.addMillis(-1500));
        store({entry(kRetryBills, QStringLiteral("b1"), WriteOperation::set, Map{{QStringLiteral("total"), 1}}, 0, kRetryNow.addSecs(-1)),
               waiting});
        async::runSync(WriteRetryQueue::flush());
        QVERIFY(async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b1")).get()).exists());
        QVERIFY(!async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b2")).get()).exists());
        // The entry that is not due stays exactly as it was: passing over it counts as no attempt
        // and does not renew lastAttempt.
        QCOMPARE(stored(), std::vector<QueuedWrite>{waiting});
    }

    // Walks one hopeless write through its whole life: five failures, each after a longer wait,
    // then removal from the queue with one error log entry. The clock is moved by hand, so the 31
    // s of waits (1 + 2 + 4 + 8 + 16) take no real time.
    void deadLetterAfterFiveFailures()
    {
        async::runSync(WriteRetryQueue::initialize());
        // An update needs the document: this write fails every time.
        store({entry(kRetryBills, QStringLiteral("missing"), WriteOperation::update, Map{{QStringLiteral("total"), 1}}, 0, kRetryNow)});
        const std::chrono::milliseconds waits[] = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms};
        for (int attempt = 0; attempt < WriteRetryQueue::maxAttempts; ++attempt) {
            // A moment too early nothing happens.
            Clock::advance(waits[attempt] - 1ms);
            async::runSync(WriteRetryQueue::flush());
            QCOMPARE(stored().front().attempts, attempt);
            // Now the wait is met to the millisecond, for example 3999 + 1 = 4000 ms after two
            // failures, and the write is tried and fails.
            Clock::advance(1ms);
            async::runSync(WriteRetryQueue::flush());
            // After the fifth failure the queue is empty, and front() on an empty vector is
            // undefined, so these checks stop one round earlier.
            if (attempt + 1 < WriteRetryQueue::maxAttempts) {
                QCOMPARE(stored().size(), std::size_t(1));
                QCOMPARE(stored().front().attempts, attempt + 1);
                // A failure restarts the wait from its own time, which is why each round advances
                // by just its own wait.
                QCOMPARE(stored().front().lastAttempt, Clock::now());
                QVERIFY(errorLogs().isEmpty());
            }
        }
        QVERIFY(stored().empty());
        QTRY_COMPARE(errorLogs().size(), 1);
        const QStringList logs = errorLogs();
        const QJsonObject logged = QJsonDocument::fromJson(logs.front().toUtf8()).object();
        // Only the start is compared, since the rest is the text of the last error.
        QVERIFY(logged.value(QStringLiteral("message")).toString().startsWith(
            QStringLiteral("WriteRetryQueue dead-letter: update users/u1/bills/missing after 5 retries. Last error: ")));
        QCOMPARE(logged.value(QStringLiteral("severity")).toString(), QStringLiteral("error"));
        const QJsonObject metadata = logged.value(QStringLiteral("metadata")).toObject();
        QCOMPARE(metadata.value(QStringLiteral("attempts")).toInt(), 5);
        QCOMPARE(metadata.value(QStringLiteral("operation")).toString(), QStringLiteral("update"));
        QCOMPARE(metadata.value(QStringLiteral("collection")).toString(), kRetryBills);
        QCOMPARE(metadata.value(QStringLiteral("docId")).toString(), QStringLiteral("missing"));
    }

    void onlyTheSignedInUsersTreeIsReplayed_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("docId");
        QTest::newRow("another user") << QStringLiteral("users/u2/bills") << QStringLiteral("b1");
        QTest::newRow("shared collection") << QStringLiteral("app_config") << QStringLiteral("super_admins");
        // users/u10 begins with the text users/u1, so a comparison without the closing slash would
        // let it pass.
        QTest::newRow("prefix of another id") << QStringLiteral("users/u10/bills") << QStringLiteral("b1");
        QTest::newRow("id with a slash") << kRetryBills << QStringLiteral("b1/x/y");
        // Begins with users/u1/ but leads to u2 once the dots are resolved.
        QTest::newRow("dot segments") << QStringLiteral("users/u1/../u2/bills") << QStringLiteral("b1");
    }

    // A refused entry is given up at its first flush, without the five tries, and must not keep
    // the user's own entry behind it from being written.
    void onlyTheSignedInUsersTreeIsReplayed()
    {
        QFETCH(QString, collection);
        QFETCH(QString, docId);
        async::runSync(WriteRetryQueue::initialize());
        store({entry(collection, docId, WriteOperation::set, Map{{QStringLiteral("x"), 1}}, 0, kRetryNow.addSecs(-5)),
               entry(kRetryBills, QStringLiteral("ok"), WriteOperation::set, Map{{QStringLiteral("x"), 1}}, 0, kRetryNow.addSecs(-5))});
        async::runSync(WriteRetryQueue::flush());
        QVERIFY(stored().empty());
        QVERIFY(async::runSync(m_db->doc(kRetryBills + QStringLiteral("/ok")).get()).exists());
        QCOMPARE(errorLogs().size(), 1);
        QVERIFY(errorLogs().front().contains(QStringLiteral("dead-letter")));
        // Signed in as u2 to look into that user's tree. Just the first row has a collection
        // starting with users/u2/; for the others the emptied queue and the dead-letter entry are
        // the evidence.
        test::signInForRules(*m_db, QStringLiteral("u2"));
        if (collection.startsWith(QStringLiteral("users/u2/")))
            QVERIFY(!async::runSync(m_db->doc(collection + QLatin1Char('/') + docId).get()).exists());
    }

    void nobodySignedInLeavesTheQueueAlone()
    {
        test::signOutForRules(*m_db);
        async::runSync(WriteRetryQueue::initialize());
        // With 2 failures the wait is 4 s and the entry is 60 s old, so only the missing user can
        // hold it back.
        const std::vector<QueuedWrite> queue{
            entry(kRetryBills, QStringLiteral("b1"), WriteOperation::set, Map{{QStringLiteral("x"), 1}}, 2, kRetryNow.addSecs(-60))};
        store(queue);
        async::runSync(WriteRetryQueue::flush());
        QCOMPARE(stored(), queue);
        QVERIFY(errorLogs().isEmpty());
    }

    // No flush() is called here: after initialize() the queue follows the reachability, and
    // goOnline() alone must set off the replay.
    void comingOnlineFlushes()
    {
        async::runSync(WriteRetryQueue::initialize());
        store({entry(kRetryBills, QStringLiteral("b1"), WriteOperation::set, Map{{QStringLiteral("x"), 1}}, 0, kRetryNow.addSecs(-5))});
        m_net->goOffline();
        test::waitForIdle(*m_db); // going offline sends nothing
        QCOMPARE(WriteRetryQueue::pendingCount(), 1);
        m_net->goOnline();
        QTRY_COMPARE(WriteRetryQueue::pendingCount(), 0);
        QVERIFY(async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b1")).get()).exists());
    }

    // The network's return sends the database's own queue at once, not after the pause that its
    // failed tries have grown to.
    void theNetworksReturnSendsTheDatabasesQueueAtOnce()
    {
        // Swaps the scope from init() for one whose database talks to a HeldUpstream. The old
        // scope goes first, and m_db and m_net are set again below; m_prefs is not, so the helpers
        // that use it are left out of this case.
        m_scope.reset();
        m_scope = std::make_unique<state::AppScope>();
        const auto upstream = std::make_shared<HeldUpstream>();
        m_db = &m_scope->install(std::make_unique<docdb::DocumentDatabase>(test::testDatabasePath(), upstream));
        test::signInForRules(*m_db, kRetryUid);
        m_net = &test::installReachability(*m_scope, QNetworkInformation::Reachability::Disconnected);
        async::runSync(OfflineStorageService::initialize());
        async::runSync(WriteRetryQueue::initialize());
        // Returns although the upstream refuses: the write is kept locally and waits to be sent.
        async::runSync(m_db->doc(kRetryBills + QStringLiteral("/b1")).set(Map{{QStringLiteral("total"), 5}}));
        // Tried three times: the next try is seconds away.
        QTRY_VERIFY_WITH_TIMEOUT(upstream->offers >= 3, 30000);
        const int tried = upstream->offers;

        // Opened before goOnline(), or the try that the network's return sets off would fail
        // again.
        upstream->open = true;
        m_net->goOnline();
        async::runSync(m_db->whenIdle());
        QVERIFY2(upstream->offers > tried, "the queue waits out its pause");
        QTRY_COMPARE(m_db->pendingWriteCount(), std::int64_t(0));
    }

private:
    void store(const std::vector<QueuedWrite> &queue)
    {
        docdb::Array array;
        for (const auto &write : queue)
            array.emplace_back(write.toJson());
        m_prefs->setString(WriteRetryQueue::storageKey, jsonValue::toJsonText(Value(std::move(array))));
    }
    // No key, unreadable text and an empty list give the same empty result, so a case that must
    // tell them apart compares the raw text.
    std::vector<QueuedWrite> stored() const
    {
        std::vector<QueuedWrite> queue;
        const auto value = jsonValue::fromJsonText(m_prefs->getString(WriteRetryQueue::storageKey).value_or(QString()));
        if (value && value->isArray()) {
            for (const auto &element : value->toArray())
                queue.push_back(QueuedWrite::fromJson(element.toMap()));
        }
        return queue;
    }
    Map read(const QString &id) const { return async::runSync(m_db->doc(kRetryBills + QLatin1Char('/') + id).get()).data(); }
    QStringList errorLogs() const { return m_prefs->getStringList(kErrorQueue).value_or(QStringList()); }

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<ScopedFixedClock> m_clock;
    docdb::DocumentDatabase *m_db = nullptr;
    test::FakeReachability *m_net = nullptr;
    Prefs *m_prefs = nullptr;
};

QTEST_GUILESS_MAIN(TestWriteRetryQueue)
#include "tst_write_retry_queue.moc"
