/*
 * Checks how database and storage use is counted for each user, written out and priced. Counts
 * gather in memory, and a flush adds them to the document user_usage/ plus the user's id. The
 * first count only arms a timer. Later counts flush by themselves once 30 seconds have passed
 * since the last written flush, or once 50 operations are pending. The tests never wait for real
 * time: they fire the timer by hand and advance the clock. The last group reads the documents back
 * as a list and as a summary, which takes an account with the admin right.
 */
#include "backend/docdb/server_rights.h"
#include "core/services/user_usage_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;
using docdb::Value;

class TestUserUsageService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The deployment settings are shared by the whole program. They list one operator address
    // here, which the tests of the admin flag use, and cleanup puts the defaults back.
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_db = &m_f->db();
        DeploymentConfig config;
        config.superAdminEmails = QStringList{QStringLiteral("owner@tolvex.app")};
        DeploymentConfig::setCurrent(config);
    }
    void cleanup()
    {
        DeploymentConfig::setCurrent(DeploymentConfig());
        m_f.reset();
    }

    void countsWaitWhileNobodyIsSignedIn()
    {
        // Armed state and pending counts must start out empty here, although the service is used
        // through static calls and has no object to renew.
        QVERIFY(!UserUsageService::isFirstFlushArmed());
        UserUsageService::trackRead(60);
        QVERIFY(UserUsageService::isFirstFlushArmed());
        UserUsageService::trackWrite(2);
        UserUsageService::trackDelete();
        UserUsageService::trackStorageUpload(5 * 1024 * 1024);
        // The timer goes off with nobody signed in. There is no document to write to, so the flush
        // must leave the counts where they are.
        UserUsageService::fireFirstFlushNow();
        QCoreApplication::processEvents();
        // In order: 60 reads, 2 writes, 1 delete and 5 MiB of uploaded bytes.
        QCOMPARE(UserUsageService::pending(), (UserUsageService::Pending{60, 2, 1, 5 * 1024 * 1024}));
        QVERIFY(!UserUsageService::isFirstFlushArmed());
        // Armed once per run.
        UserUsageService::trackRead();
        QVERIFY(!UserUsageService::isFirstFlushArmed());
    }

    void costItems_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("item");
        QTest::addColumn<double>("cost");
        // Each amount is the quantity its price is quoted for: 100000 operations, 1000000 calls,
        // or 1073741824 bytes, which is 1024 x 1024 x 1024. The cost column can therefore be read
        // as the price itself.
        QTest::newRow("reads") << "firestoreReads" << qint64(100000) << "reads" << 0.06;
        QTest::newRow("writes") << "firestoreWrites" << qint64(100000) << "writes" << 0.18;
        QTest::newRow("deletes") << "firestoreDeletes" << qint64(100000) << "deletes" << 0.02;
        QTest::newRow("storage") << "storageBytes" << qint64(1073741824) << "storage" << 0.026;
        QTest::newRow("functions") << "functionCalls" << qint64(1000000) << "functions" << 0.40;
        QTest::newRow("bandwidth") << "networkEgressBytes" << qint64(1073741824) << "bandwidth" << 0.12;
        QTest::newRow("file storage") << "storageUploadBytes" << qint64(1073741824) << "fileStorage" << 0.026;
        QTest::newRow("downloads") << "storageDownloadBytes" << qint64(1073741824) << "downloads" << 0.12;
    }

    void costItems()
    {
        QFETCH(QString, field);
        QFETCH(qint64, amount);
        QFETCH(QString, item);
        QFETCH(double, cost);
        // Only one counter is set, so the total must equal the cost of that single item.
        const UserUsage usage = UserUsage::fromFirestore(QStringLiteral("u1"), Map{{field, static_cast<long long>(amount)}});
        QCOMPARE(usage.estimatedCost(), cost);
        const Map items = usage.costBreakdown();
        // The eight items are listed in a fixed order, including those that cost nothing.
        QCOMPARE(items.keys(), (QStringList{"reads", "writes", "deletes", "storage", "functions", "bandwidth",
                                           "fileStorage", "downloads"}));
        QCOMPARE(items.value(item).toDouble(), cost);
    }

    void recordReadsWithDefaults()
    {
        const UserUsage usage = UserUsage::fromFirestore(
            QStringLiteral("doc-id"), Map{{QStringLiteral("firestoreReads"), 12.9}, {QStringLiteral("isAdmin"), true}});
        // The record holds no userId, so the id of the document stands in for it.
        QCOMPARE(usage.userId, QStringLiteral("doc-id"));
        QVERIFY(!usage.email);
        QVERIFY(usage.isAdmin);
        // A counter stored as 12.9 is cut to 12, not rounded to 13.
        QCOMPARE(usage.firestoreReads, 12);
        QCOMPARE(usage.functionCalls, 0);
    }

    void firstCountWaitsForTheTimer()
    {
        signIn(QStringLiteral("shop-a"));
        // 60 is already over the limit of 50 pending operations, and still nothing is written: the
        // very first count only starts the timer.
        UserUsageService::trackRead(60);
        QVERIFY(!usageOf(QStringLiteral("shop-a")));
        UserUsageService::fireFirstFlushNow();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        const Map usage = *usageOf(QStringLiteral("shop-a"));
        QCOMPARE(usage.value(QStringLiteral("firestoreReads")), Value(60));
        QCOMPARE(usage.value(QStringLiteral("userId")), Value("shop-a"));
        QCOMPARE(usage.value(QStringLiteral("email")), Value("shop-a@example.in"));
        QCOMPARE(usage.value(QStringLiteral("isAdmin")), Value(false));
        QVERIFY(usage.value(QStringLiteral("lastUpdated")).isTimestamp());
        // A counter with nothing pending is left out of the document and not written as zero.
        QVERIFY(!usage.contains(QStringLiteral("firestoreWrites")));
        QCOMPARE(UserUsageService::pending(), UserUsageService::Pending{});
    }

    void aSecondCountFlushesAtFiftyPending()
    {
        signIn(QStringLiteral("shop-a"));
        UserUsageService::trackRead(60);
        // The second count follows the normal rule. With 60 + 1 = 61 pending it flushes at once,
        // without the timer and without moving the clock.
        UserUsageService::trackWrite();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("firestoreReads")), Value(60));
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("firestoreWrites")), Value(1));
    }

    void flushRule_data()
    {
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<int>("pendingBefore");
        QTest::addColumn<bool>("flushes");
        // The count being made is included: 49 + 1 reaches 50 and flushes, while 48 + 1 = 49 does
        // not.
        QTest::newRow("29 s, 49 pending, one more") << 29 << 49 << true;
        QTest::newRow("29 s, 48 pending, one more") << 29 << 48 << false;
        // Exactly 30 seconds is enough, even with a single operation pending.
        QTest::newRow("30 s") << 30 << 0 << true;
        QTest::newRow("29 s") << 29 << 0 << false;
    }

    void flushRule()
    {
        QFETCH(int, secondsLater);
        QFETCH(int, pendingBefore);
        QFETCH(bool, flushes);
        signIn(QStringLiteral("shop-a"));
        UserUsageService::trackDelete(); // first count: starts the clock of the last flush
        UserUsageService::fireFirstFlushNow();
        // Waits for the first document, so that the clock is advanced only after that flush has
        // been written.
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        UserUsageService::trackStorageUpload(5 * 1024 * 1024); // bytes never bring the flush nearer
        Clock::advance(std::chrono::seconds(secondsLater));
        // Counting zero would itself apply the flush rule, and in the row for 30 seconds it would
        // flush before the read below. That is why it is left out.
        if (pendingBefore > 0)
            UserUsageService::trackWrite(pendingBefore);
        // Shows that the preparation has not flushed yet, so the outcome depends on the one read
        // that follows.
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(pendingBefore));
        UserUsageService::trackRead();
        QTRY_COMPARE(UserUsageService::pending() == UserUsageService::Pending{}, flushes);
        const Map usage = *usageOf(QStringLiteral("shop-a"));
        // The first flush wrote only a delete, so a read count in the document can come only from
        // a second flush.
        QCOMPARE(usage.value(QStringLiteral("firestoreReads")).isNull(), !flushes);
        // The uploaded bytes do not bring a flush on, but they go out with the next one.
        QCOMPARE(usage.value(QStringLiteral("storageUploadBytes")).isNull(), !flushes);
    }

    void emptyQueryLeavesTheFlushTimeAlone()
    {
        signIn(QStringLiteral("shop-a"));
        UserUsageService::trackRead();
        UserUsageService::fireFirstFlushNow();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        Clock::advance(30s);
        UserUsageService::trackRead(0); // flushes, but there is nothing to write
        QCoreApplication::processEvents();
        Clock::advance(1s);
        // Had the empty flush reset the time, only 1 second would have passed here, and a single
        // pending write would stay in memory.
        UserUsageService::trackWrite(); // still 31 s after the last written flush
        QTRY_COMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("firestoreWrites")), Value(1));
    }

    void countsWhileSignedOutGoToTheNextUser()
    {
        UserUsageService::trackRead(3);
        // Uses up the one timer while nobody is signed in. From here on only the normal rule can
        // bring a flush, hence the 30 seconds below.
        UserUsageService::fireFirstFlushNow();
        QCoreApplication::processEvents();
        signIn(QStringLiteral("shop-a"));
        Clock::advance(30s);
        UserUsageService::trackWrite();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        // The 3 reads counted before the sign-in are booked to the user who is signed in when the
        // flush happens.
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("firestoreReads")), Value(3));
    }

    void countsOfASignedOutUserNeverReachTheNext()
    {
        signIn(QStringLiteral("shop-a"));
        UserUsageService::trackRead(7);
        signIn(QStringLiteral("shop-b")); // shop-a signed out before any flush
        UserUsageService::fireFirstFlushNow();
        QCoreApplication::processEvents();
        // The 7 reads belonged to shop-a and nothing has been counted for shop-b, so the timer
        // finds nothing to write for it.
        QVERIFY(!usageOf(QStringLiteral("shop-b")));
        Clock::advance(30s);
        UserUsageService::trackWrite(2);
        QTRY_VERIFY(usageOf(QStringLiteral("shop-b")));
        const Map usage = *usageOf(QStringLiteral("shop-b"));
        // Once shop-b has counts of its own, the document must hold just those: 2 writes and no
        // trace of the earlier reads.
        QVERIFY(usage.value(QStringLiteral("firestoreReads")).isNull());
        QCOMPARE(usage.value(QStringLiteral("firestoreWrites")), Value(2));
    }

    void estimatedCostKeepsTheUserListed()
    {
        // The address is given in mixed case, and the document is expected to hold it in lower
        // case.
        signIn(QStringLiteral("shop-a"), QStringLiteral("Owner@Tolvex.app"), true);
        UserUsageService::trackRead(100000);
        UserUsageService::fireFirstFlushNow();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        Clock::advance(30s);
        UserUsageService::trackWrite(100000);
        QTRY_COMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("firestoreWrites")), Value(100000));
        // The second flush brought only writes, yet the cost covers both: 0.06 for 100000 reads
        // and 0.18 for 100000 writes. The estimate thus follows the running totals, not the last
        // batch.
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("estimatedCost")).toDouble(), 0.06 + 0.18);
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("email")), Value("owner@tolvex.app"));
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("isAdmin")), Value(true));

        signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        const auto users = async::runSync(UserUsageService::getAllUserUsage());
        // The owner who asks has counted nothing and has no usage document, so shop-a is the only
        // entry.
        QCOMPARE(users.size(), std::size_t(1));
        QCOMPARE(users.front().userId, QStringLiteral("shop-a"));
    }

    void adminFlagIsTheVerifiedRightNotTheAddress()
    {
        // A listed address whose account holds no verified operator right is no admin.
        signIn(QStringLiteral("shop-a"), QStringLiteral("owner@tolvex.app"));
        UserUsageService::trackRead();
        UserUsageService::fireFirstFlushNow();
        QTRY_VERIFY(usageOf(QStringLiteral("shop-a")));
        // The address is on the deployment's list, but the sign-in above left the admin flag off,
        // and that flag decides.
        QCOMPARE(usageOf(QStringLiteral("shop-a"))->value(QStringLiteral("isAdmin")), Value(false));
    }

    void summaryOverNoUsersIsTheNineZeroKeys()
    {
        signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        const UsageSummary summary = async::runSync(UserUsageService::getUsageSummary());
        // With no users the summary has a shorter form of nine keys. Sums such as totalDeletes or
        // totalFunctionCalls are absent and not zero, so code that reads them must allow for that.
        QCOMPARE(summary.figures,
                 (Map{{"totalCost", 0.0}, {"adminCost", 0.0}, {"userCost", 0.0}, {"totalUsers", 0}, {"adminUsers", 0},
                      {"regularUsers", 0}, {"totalReads", 0}, {"totalWrites", 0}, {"totalStorage", 0}}));
        QVERIFY(summary.users.empty());
    }

    void summaryOverUsers()
    {
        // By the prices above, the 100000 reads of shop-a cost 0.06 and the 200000 writes of
        // shop-b cost 0.36, to which its few other operations and bytes add a tiny amount.
        seedUsage(QStringLiteral("shop-a"), Map{{"isAdmin", true}, {"firestoreReads", 100000}, {"storageBytes", 5},
                                                {"estimatedCost", 0.06}});
        seedUsage(QStringLiteral("shop-b"), Map{{"firestoreWrites", 200000}, {"functionCalls", 7},
                                                {"networkEgressBytes", 11}, {"storageUploadBytes", 13},
                                                {"storageDownloadBytes", 17}, {"firestoreDeletes", 3},
                                                {"estimatedCost", 0.36}});
        signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        const UsageSummary summary = async::runSync(UserUsageService::getUsageSummary());
        // With users present there are fourteen keys, in this order.
        QCOMPARE(summary.figures.keys(),
                 (QStringList{"totalCost", "adminCost", "userCost", "totalUsers", "adminUsers", "regularUsers",
                              "totalReads", "totalWrites", "totalDeletes", "totalStorage", "totalFunctionCalls",
                              "totalNetworkBytes", "totalStorageUpload", "totalStorageDownload"}));
        QCOMPARE(summary.users.size(), std::size_t(2));
        QCOMPARE(summary.users.front().userId, QStringLiteral("shop-b")); // highest cost first
        QCOMPARE(summary.figures.value(QStringLiteral("adminUsers")), Value(1));
        QCOMPARE(summary.figures.value(QStringLiteral("regularUsers")), Value(1));
        QCOMPARE(summary.figures.value(QStringLiteral("totalReads")), Value(100000));
        QCOMPARE(summary.figures.value(QStringLiteral("totalDeletes")), Value(3));
        QCOMPARE(summary.figures.value(QStringLiteral("totalStorageDownload")), Value(17));
        // The list is sorted by falling cost, so the last entry is shop-a, the admin, and the
        // first is shop-b.
        const double adminCost = summary.users.back().estimatedCost();
        const double userCost = summary.users.front().estimatedCost();
        QCOMPARE(summary.figures.value(QStringLiteral("adminCost")).toDouble(), adminCost);
        QCOMPARE(summary.figures.value(QStringLiteral("totalCost")).toDouble(), userCost + adminCost);
        // The expected value is written as the total less the admins' share, and not simply as
        // userCost, because in floating point the two can differ in the last digits.
        QCOMPARE(summary.figures.value(QStringLiteral("userCost")).toDouble(), (userCost + adminCost) - adminCost);
    }

    // A refused read is no empty list of shops.
    void listFailureReachesTheCaller()
    {
        // An ordinary shop may not read the usage of others. Both calls must pass the refusal on
        // as an exception, or it would look as if there were no shops.
        signIn(QStringLiteral("shop-a"));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(UserUsageService::getAllUserUsage()));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(UserUsageService::getUsageSummary()));
    }

private:
    void signIn(const QString &uid, const QString &email = {}, bool isAdmin = false)
    {
        m_f->signIn(uid, email.isNull() ? uid + QStringLiteral("@example.in") : email, isAdmin);
    }

    // Gives no value while the user has no usage document, so a test waits for it to appear before
    // reading a field.
    std::optional<Map> usageOf(const QString &uid) { return m_f->read(QStringLiteral("user_usage/") + uid); }

    // A usage document as the server side leaves it.
    // A usage document as the hosted side holds it (the admin flag and every counter included).
    void seedUsage(const QString &uid, Map data)
    {
        // Set here so that the id inside the record always matches the document's path, whatever
        // the caller passed.
        data.insert(QStringLiteral("userId"), uid);
        // Lends the write the rights of the server side for as long as this object lives, so no
        // user has to be signed in. It must stay in scope until runSync has returned.
        const backend::docdb::ServerRightsScope server;
        async::runSync(m_db->doc(QStringLiteral("user_usage/") + uid).set(std::move(data)));
    }

    // Owns the database that the pointer below refers to. Each test gets a new one.
    std::unique_ptr<test::TelemetryFixture> m_f;
    docdb::DocumentDatabase *m_db = nullptr;
};

// A core application is enough: the tests need its event loop to let pending flushes finish, but
// no display.
QTEST_GUILESS_MAIN(TestUserUsageService)
#include "tst_user_usage_service.moc"
