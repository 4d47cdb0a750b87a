/*
 * Follows a logged error to its end: written at once and counted, or kept as JSON in the
 * preferences while the network is away or the database refuses it, and sent later as the record
 * of the right shop. Each test works on a TelemetryFixture with shop-a signed in, logs through
 * uploadLog() and reads the error_logs collection back. Crashes wait in a list of their own, which
 * flushPreFirebaseCrashes() empties; a record whose shop is not signed in moves on to the upload
 * queue. Grouping and crash statistics are then read under the owner's sign-in to see whom an
 * entry counts for.
 */
#include "core/services/error_logging_service.h"
#include "core/services/performance_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/fake_reachability.h"
#include "support/test_database.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// The preference under which unsent entries wait, one JSON text per entry.
const QString kUploadQueue = QStringLiteral("pending_error_logs");

// Waits until logging has settled, so on return the entry is either in the database or in the
// queue and the caller can check without polling.
void uploadLog(const QString &message, ErrorSeverity severity = ErrorSeverity::error)
{
    Map context{{QStringLiteral("context"), QStringLiteral("test")}};
    async::runSync(ErrorLoggingService::logError(LoggedError(message), std::move(context), severity));
}

} // namespace

// The error log against the database: uploads, counters, recurrence and the offline queue.
class TestErrorLogUpload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The fixture owns the scope, preferences and database, so the raw pointers below hold
        // only until cleanup() resets it.
        m_f = std::make_unique<test::TelemetryFixture>();
        m_prefs = &m_f->prefs();
        m_db = &m_f->db();
        m_net = &test::installReachability(m_f->scope(), QNetworkInformation::Reachability::Online);
        // The database refuses log entries while nobody is signed in, so tests of a refusal sign
        // out themselves.
        m_f->signIn(QStringLiteral("shop-a"));
    }
    void cleanup() { m_f.reset(); }

    void onlineLogWritesTheEntryAndCountsIt()
    {
        uploadLog(QStringLiteral("Error 404"));
        uploadLog(QStringLiteral("disk"), ErrorSeverity::critical);
        const auto logs = m_f->readAll(QStringLiteral("error_logs"));
        QCOMPARE(logs.size(), std::size_t(2));
        const Map &entry = logs.front().data();
        // Pins the whole shape of an entry: a field added to or dropped from the log changes this
        // number.
        QCOMPARE(entry.keys().size(), 28);
        // An exact match works because the test clock stands still unless a test advances it.
        QCOMPARE(entry.value(QStringLiteral("timestamp")), Value(Clock::now()));
        QCOMPARE(entry.value(QStringLiteral("connectivity")), Value("online"));
        const Map counts = m_f->read(QStringLiteral("error_logs_meta/counts")).value_or(Map{});
        const QString platform = QSysInfo::kernelType();
        // Both entries come from one platform, which counts 2, while their severities differ and
        // count 1 each.
        QCOMPARE(counts.value(QStringLiteral("platform")).toMap().value(platform), Value(2));
        QCOMPARE(counts.value(QStringLiteral("severity")).toMap().value(QStringLiteral("error")), Value(1));
        QCOMPARE(counts.value(QStringLiteral("severity")).toMap().value(QStringLiteral("critical")), Value(1));
        // The key is absent, not just empty: a log that goes straight up leaves the queue
        // untouched.
        QVERIFY(!m_prefs->getStringList(kUploadQueue));
    }

    void refusedWriteIsQueued()
    {
        // The network stays online, so it is the database's refusal, not reachability, that sends
        // this entry to the queue.
        m_f->signOut();
        uploadLog(QStringLiteral("while signed out"));
        QCOMPARE(m_prefs->getStringList(kUploadQueue).value_or(QStringList()).size(), 1);
        m_f->signIn(QStringLiteral("shop-a"));
        async::runSync(ErrorLoggingService::flushOfflineQueue());
        const auto logs = m_f->readAll(QStringLiteral("error_logs"));
        QCOMPARE(logs.size(), std::size_t(1));
        // Logged before anyone signed in, it goes up as the uploader's own record, which says
        // that nobody was signed in when it happened.
        QCOMPARE(logs.front().data().value(QStringLiteral("userId")), Value("shop-a"));
        QCOMPARE(logs.front().data().value(QStringLiteral("metadata")).toMap().value(QStringLiteral("loggedSignedOut")), Value(true));
        QVERIFY(m_prefs->getStringList(kUploadQueue).value().isEmpty());

        // The console counts no user for a fault that only went up under a sign-in; the same
        // fault met by the signed-in shop counts that shop.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        ErrorGrouping grouping = async::runSync(ErrorLoggingService::getGroupedErrors());
        QCOMPARE(grouping.groups.size(), std::size_t(1));
        QCOMPARE(grouping.groups.front().count, 1);
        // The record carries shop-a as its userId but is marked loggedSignedOut, so the group has
        // one occurrence and no affected user.
        QCOMPARE(grouping.groups.front().affectedUsers, 0);
        m_f->signIn(QStringLiteral("shop-a"));
        // The same text falls into the same group. Logged under a sign-in, this entry carries no
        // mark, so the group goes to a count of 2 with 1 affected user.
        uploadLog(QStringLiteral("while signed out"));
        int marked = 0;
        for (const auto &log : m_f->readAll(QStringLiteral("error_logs")))
            marked += log.data().value(QStringLiteral("metadata")).toMap().contains(QStringLiteral("loggedSignedOut")) ? 1 : 0;
        QCOMPARE(marked, 1);
        m_f->signIn(QStringLiteral("owner"), {}, true);
        grouping = async::runSync(ErrorLoggingService::getGroupedErrors());
        QCOMPARE(grouping.groups.size(), std::size_t(1));
        QCOMPARE(grouping.groups.front().count, 2);
        QCOMPARE(grouping.groups.front().affectedUsers, 1);
    }

    void offlineEntriesReachTheLogWithTheirDatesButNotTheCounters()
    {
        // Digits are folded to N before hashing, so "Error 500" and "Error 501" both match this
        // one resolved fault.
        writeResolvedHash(QStringLiteral("Error N"), Value(Timestamp::fromLocalDate(QDate(2025, 3, 1))));
        m_net->goOffline();
        uploadLog(QStringLiteral("Error 500"));
        uploadLog(QStringLiteral("Error 501"));
        QCOMPARE(m_prefs->getStringList(kUploadQueue).value().size(), 2);
        QVERIFY(m_f->readAll(QStringLiteral("error_logs")).empty());

        m_net->goOnline();
        // Gives the third entry a later time than the two that wait in the queue.
        Clock::advance(std::chrono::seconds(1));
        uploadLog(QStringLiteral("back online")); // uploads itself, then the queue
        const auto logs = m_f->readAll(QStringLiteral("error_logs"));
        QCOMPARE(logs.size(), std::size_t(3));
        int recurring = 0;
        for (const auto &doc : logs) {
            const Map &entry = doc.data();
            // The queue holds dates as JSON text; they must be turned back into real timestamps on
            // the way up.
            QVERIFY(entry.value(QStringLiteral("timestamp")).isTimestamp());
            if (entry.value(QStringLiteral("isRecurring")) == Value(true)) {
                ++recurring;
                QCOMPARE(entry.value(QStringLiteral("previouslyResolvedAt")),
                         Value(Timestamp::fromLocalDate(QDate(2025, 3, 1))));
                // The entry keeps the connectivity of the moment it was logged, not that of the
                // upload.
                QCOMPARE(entry.value(QStringLiteral("connectivity")), Value("offline"));
            }
        }
        QCOMPARE(recurring, 2);
        QVERIFY(m_prefs->getStringList(kUploadQueue).value().isEmpty());
        const Map counts = m_f->read(QStringLiteral("error_logs_meta/counts")).value_or(Map{});
        // Three entries of this severity are in the log, but only "back online" was counted; the
        // two from the queue leave the counters alone.
        QCOMPARE(counts.value(QStringLiteral("severity")).toMap().value(QStringLiteral("error")), Value(1));
    }

    void recurrenceNeedsATimestampAndFollowsTheCache()
    {
        writeResolvedHash(QStringLiteral("Fault N"), Value(Timestamp::fromLocalDate(QDate(2025, 3, 1))));
        // The resolution date is a string here, not a timestamp, so a match on this hash does not
        // make "Other 1" recurring.
        writeResolvedHash(QStringLiteral("Other N"), Value(QStringLiteral("2025-03-01")));
        uploadLog(QStringLiteral("Fault 1"));
        uploadLog(QStringLiteral("Other 1"));
        uploadLog(QStringLiteral("Later 1"));
        // Resolved after the map was cached: unseen until the cache is cleared or is 5 minutes old.
        writeResolvedHash(QStringLiteral("Later N"), Value(Timestamp::fromLocalDate(QDate(2025, 3, 2))));
        uploadLog(QStringLiteral("Later 2"));
        // The map was cached by "Fault 1". At 299 seconds it still answers, so "Later 3" misses
        // the new hash; one second more makes 300, the map is read again and "Later 4" finds it.
        Clock::advance(std::chrono::seconds(299));
        uploadLog(QStringLiteral("Later 3"));
        Clock::advance(std::chrono::seconds(1));
        uploadLog(QStringLiteral("Later 4"));
        writeResolvedHash(QStringLiteral("Fresh N"), Value(Timestamp::fromLocalDate(QDate(2025, 3, 3))));
        // Drops the map at once: "Fresh 1" sees its hash although the copy loaded for "Later 4"
        // has not aged at all.
        ErrorLoggingService::clearResolvedHashesCache();
        uploadLog(QStringLiteral("Fresh 1"));

        // Keyed by message, as every text in this test is different, so the order of the documents
        // does not matter.
        QMap<QString, bool> recurring;
        for (const auto &doc : m_f->readAll(QStringLiteral("error_logs")))
            recurring[doc.data().value(QStringLiteral("message")).toString()] =
                doc.data().value(QStringLiteral("isRecurring")).toBool();
        QCOMPARE(recurring.value(QStringLiteral("Fault 1")), true);
        QCOMPARE(recurring.value(QStringLiteral("Other 1")), false);
        QCOMPARE(recurring.value(QStringLiteral("Later 1")), false);
        QCOMPARE(recurring.value(QStringLiteral("Later 2")), false);
        QCOMPARE(recurring.value(QStringLiteral("Later 3")), false);
        QCOMPARE(recurring.value(QStringLiteral("Later 4")), true);
        QCOMPARE(recurring.value(QStringLiteral("Fresh 1")), true);
    }

    void theCachedResolvedMapServesEveryLogWithinFiveMinutes()
    {
        writeResolvedHash(QStringLiteral("Fault N"), Value(Timestamp::fromLocalDate(QDate(2025, 3, 1))));
        // The first log loads the map; the next ones are answered from the cache, which must
        // still hold the hash after answering.
        for (int i = 1; i <= 3; ++i)
            uploadLog(QStringLiteral("Fault %1").arg(i));
        int recurring = 0;
        for (const auto &doc : m_f->readAll(QStringLiteral("error_logs")))
            recurring += doc.data().value(QStringLiteral("isRecurring")).toBool() ? 1 : 0;
        // If an answer took the hash out of the cached map, only the first entry would be
        // recurring and the sum would be 1.
        QCOMPARE(recurring, 3);
    }

    void flushSendsEachEntryOnceAndKeepsOtherUsersEntries()
    {
        m_net->goOffline();
        uploadLog(QStringLiteral("mine"));
        QStringList queue = m_prefs->getStringList(kUploadQueue).value();
        // An entry of shop-b on the same device. shop-a must neither send it nor lose it, and the
        // last check expects its text unchanged.
        queue << QStringLiteral("{\"message\":\"someone else's\",\"userId\":\"shop-b\",\"timestamp\":\"2025-03-05T10:00:00.000\"}");
        m_prefs->setStringList(kUploadQueue, queue);
        m_net->goOnline();
        // Both flushes are requested before either is awaited, so they can overlap on the same
        // queue. "mine" must still go up once, not twice.
        auto first = ErrorLoggingService::flushOfflineQueue();
        auto second = ErrorLoggingService::flushOfflineQueue();
        async::runSync(std::move(first));
        async::runSync(std::move(second));
        QCOMPARE(m_f->readAll(QStringLiteral("error_logs")).size(), std::size_t(1));
        QCOMPARE(m_prefs->getStringList(kUploadQueue).value(), QStringList{queue.last()});
    }

    void earlyCrashesReachTheLog_data()
    {
        QTest::addColumn<bool>("signedInAtTheCrash");
        QTest::addColumn<QString>("keptByHand"); // a kept crash as a damaged preference holds it; "": saved
        QTest::newRow("the shop signed in") << true << "";
        QTest::newRow("nobody signed in") << false << "";
        // An empty userId in a kept crash counts as nobody, so this row expects the same mark as
        // the one where nobody was signed in.
        QTest::newRow("kept naming an empty shop") << false << R"({"message":"early","userId":"","userEmail":"x@y.in"})";
    }
    void earlyCrashesReachTheLog()
    {
        QFETCH(bool, signedInAtTheCrash);
        QFETCH(QString, keptByHand);
        // Has to come before the crash is saved, since saving notes who is signed in at that
        // moment.
        if (!signedInAtTheCrash)
            m_f->signOut();
        if (keptByHand.isEmpty())
            async::runSync(ErrorLoggingService::savePreFirebaseCrash(LoggedError("early"), QStringLiteral("#0")));
        else
            QVERIFY(m_prefs->setStringList(QStringLiteral("pre_firebase_crash"), {keptByHand}));
        m_f->signIn(QStringLiteral("shop-a"));
        async::runSync(ErrorLoggingService::flushPreFirebaseCrashes());
        const auto logs = m_f->readAll(QStringLiteral("error_logs"));
        QCOMPARE(logs.size(), std::size_t(1));
        QCOMPARE(logs.front().data().value(QStringLiteral("severity")), Value("critical"));
        QCOMPARE(logs.front().data().value(QStringLiteral("userId")), Value("shop-a"));
        // With nobody signed in when it happened, the shop whose sign-in carries it up never met it.
        const Value metadata = logs.front().data().value(QStringLiteral("metadata"));
        // Checked on its own, because the lookup in the next check could not tell a missing map
        // from one without the mark.
        QVERIFY(metadata.isMap());
        // An absent key reads as a default Value, so for a shop that was signed in this asserts
        // that there is no mark.
        QCOMPARE(metadata.toMap().value(QStringLiteral("loggedSignedOut")), signedInAtTheCrash ? Value() : Value(true));
        QVERIFY(m_prefs->getStringList(QStringLiteral("pre_firebase_crash")).value().isEmpty());
    }

    // A crash that ended a run is the record of the shop signed in then, whoever starts next:
    // the database takes it only from that shop, so it waits for that shop's sign-in, and the
    // console counts that shop (and no other) among the fault's users and the crashed shops.
    void aCrashOfTheLastRunIsItsShopsRecord_data()
    {
        QTest::addColumn<QString>("nextStart"); // signed in when the kept crash is sent; "" nobody
        QTest::newRow("the same shop") << "shop-a";
        QTest::newRow("another shop") << "shop-b";
        QTest::newRow("nobody") << "";
    }
    void aCrashOfTheLastRunIsItsShopsRecord()
    {
        QFETCH(QString, nextStart);
        const QString shopA = QStringLiteral("shop-a");
        const QString ashaEmail = QStringLiteral("asha@shop.in");
        // Gives each shop one health record, which makes two users in total for the crash-free
        // share computed at the end.
        for (const QString &uid : {shopA, QStringLiteral("shop-b")}) {
            m_f->signIn(uid);
            m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", uid}, {"startupTimeMs", 900}});
        }
        // Nobody is signed in while the crash is saved, so the shop on the record can come only
        // from the user passed in.
        m_f->signOut();
        std::optional<telemetry::CurrentUser> crashed = telemetry::CurrentUser{shopA, ashaEmail};
        async::runSync(ErrorLoggingService::saveCrashOfLastRun(LoggedError("Crash signal 11 (SIGSEGV)"), std::move(crashed)));
        if (!nextStart.isEmpty())
            m_f->signIn(nextStart, nextStart == shopA ? ashaEmail : QStringLiteral("ravi@shop.in"));
        async::runSync(ErrorLoggingService::flushPreFirebaseCrashes());
        // The early list is emptied whoever is signed in. For shop-b or nobody the crash is not
        // lost: it moves to the upload queue and waits there for shop-a.
        QVERIFY(m_prefs->getStringList(QStringLiteral("pre_firebase_crash")).value().isEmpty());
        if (nextStart != shopA) {
            QVERIFY(m_f->readAll(QStringLiteral("error_logs")).empty());
            QCOMPARE(m_prefs->getStringList(kUploadQueue).value_or(QStringList()).size(), 1);
            m_f->signIn(shopA, ashaEmail);
            async::runSync(ErrorLoggingService::flushOfflineQueue());
        }
        const auto logs = m_f->readAll(QStringLiteral("error_logs"));
        QCOMPARE(logs.size(), std::size_t(1));
        const Map &record = logs.front().data();
        QCOMPARE(record.value(QStringLiteral("userId")), Value(shopA));
        QCOMPARE(record.value(QStringLiteral("userEmail")), Value(ashaEmail));
        QCOMPARE(record.value(QStringLiteral("severity")), Value("critical"));
        // The mark belongs to errors that nobody was signed in for. This crash names its shop, so
        // it stays unmarked although it was saved while signed out.
        QVERIFY(!record.value(QStringLiteral("metadata")).toMap().contains(QStringLiteral("loggedSignedOut")));
        QVERIFY(m_prefs->getStringList(kUploadQueue).value_or(QStringList()).isEmpty());

        m_f->signIn(QStringLiteral("owner"), {}, true);
        const ErrorGrouping grouping = async::runSync(ErrorLoggingService::getGroupedErrors());
        QCOMPARE(grouping.groups.size(), std::size_t(1));
        QCOMPARE(grouping.groups.front().affectedUsers, 1);
        const Map stats = async::runSync(PerformanceService::getCrashFreeStats());
        QCOMPARE(stats.value(QStringLiteral("totalUsers")), Value(2));
        QCOMPARE(stats.value(QStringLiteral("usersWithCrashes")), Value(1));
        // Two shops have health records and one of them crashed, which leaves 50 percent.
        QCOMPARE(stats.value(QStringLiteral("crashFreePercent")), Value(50.0));
    }

    void entriesCarryTheIdentityClientsUser()
    {
        // Uses an identity client with a real account in place of the fixture's simple sign-in, to
        // show that the entry takes its id and address from that client.
        test::AccountFixture accounts;
        accounts.scope().install(std::make_unique<Prefs>(accounts.env().path(QStringLiteral("prefs.json"))));
        const QString uid = accounts.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
        async::runSync(accounts.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"),
                                                                     QStringLiteral("secret123")));
        uploadLog(QStringLiteral("signed in"));
        async::runSync(accounts.identity().signOut());
        uploadLog(QStringLiteral("signed out")); // refused while nobody is signed in: kept for later

        docdb::DocumentDatabase &db = accounts.database();
        // Changes whom the database sees for reading the log; the identity client remains signed
        // out.
        test::signInForRules(db, QStringLiteral("owner"), {}, true);
        const auto logs = async::runSync(db.collection(QStringLiteral("error_logs")).get()).docs();
        QCOMPARE(logs.size(), std::size_t(1));
        QCOMPARE(logs.front().data().value(QStringLiteral("userId")), Value(uid));
        QCOMPARE(logs.front().data().value(QStringLiteral("userEmail")), Value("asha@shop.in"));
        test::signOutForRules(db);
        const QStringList queue = accounts.scope().find<Prefs>()->getStringList(kUploadQueue).value_or(QStringList());
        QCOMPARE(queue.size(), 1);
        // The missing user is written out as null, so the entry says that nobody was signed in
        // when it was logged.
        QVERIFY(queue.first().contains(QStringLiteral("\"userId\":null")));
    }

private:
    // What the error review writes when it resolves the fault with this normalised message.
    void writeResolvedHash(const QString &normalised, const Value &resolvedAt)
    {
        // Writes as the owner and ends with shop-a signed in, whoever was signed in before, so a
        // test that needs another user must sign in again after the call.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        // The key must be formed as the logging service forms it, the hash of the normalised
        // message in base 36, or no entry would ever match.
        const QString hash = QString::number(stringHash(normalised), 36);
        Map entry{{QStringLiteral("resolvedAt"), resolvedAt}, {QStringLiteral("status"), QStringLiteral("resolved")}};
        Map field{{hash, entry}};
        // Merging keeps the hashes written earlier in the same document; without it "Other N"
        // would wipe out "Fault N".
        const docdb::SetOptions merge{true};
        async::runSync(m_db->doc(QStringLiteral("error_logs_meta/resolved_hashes")).set(field, merge));
        m_f->signIn(QStringLiteral("shop-a"));
    }

    // Owns everything the three pointers below refer to.
    std::unique_ptr<test::TelemetryFixture> m_f;
    Prefs *m_prefs = nullptr;
    docdb::DocumentDatabase *m_db = nullptr;
    test::FakeReachability *m_net = nullptr;
};

// No widgets are used here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestErrorLogUpload)
#include "tst_error_log_upload.moc"
