/*
 * Checks the record written for each start of the program, the 24-hour health summary computed
 * from such records and the error logs, and that the analytics service does nothing. Tests of
 * sign-in and restart run on AccountFixture with real accounts, the others on the TelemetryFixture
 * made anew by init. AppHealthService is called through static methods, so the sequence matters:
 * markAppStart stamps the start, the clock is advanced by hand, and initialize then writes the
 * record or leaves it until a shop is signed in. Summary tests write as a shop and then sign in as
 * the owner to read.
 */
#include "backend/docdb/server_rights.h"
#include "backend/embedded_backend.h"
#include "core/services/analytics_service.h"
#include "core/services/app_health_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/held_refresh.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;
using docdb::Value;

class TestAppHealthService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_db = &m_f->db();
    }
    void cleanup() { m_f.reset(); }

    // A till that starts with nobody signed in records no start; each shop that signs in during
    // the run has started, and is recorded once, at its first sign-in.
    void eachShopSignedInDuringTheRunIsRecordedOnce()
    {
        // Takes down the fixture from init first, because AccountFixture brings its own backend
        // and the static service is not told which of the two to use.
        m_f.reset();
        test::AccountFixture fx;
        const QString asha = fx.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
        const QString ravi = fx.createAccount(QStringLiteral("ravi@shop.in"), QStringLiteral("secret456"), QStringLiteral("Ravi"));
        // Lists the userId of each stored record, read with server rights so that the result does
        // not depend on who is signed in. The rights end when the lambda returns, so the service's
        // own writes in between run without them. Sorting makes the result independent of document
        // order.
        const auto records = [&fx] {
            const backend::docdb::ServerRightsScope server;
            QStringList users;
            const docdb::QuerySnapshot health = async::runSync(fx.database().collection(QStringLiteral("app_health")).get());
            for (const auto &doc : health.docs())
                users << doc.data().value(QStringLiteral("userId")).toString();
            users.sort();
            return users;
        };
        const auto signIn = [&fx](const char *email, const char *password) {
            async::runSync(fx.identity().signInWithEmailAndPassword(QLatin1String(email), QLatin1String(password)));
        };
        AppHealthService::markAppStart();
        // The time from markAppStart to initialize becomes startupTimeMs, so each record of this
        // run must carry 1500.
        Clock::advance(1500ms);
        async::runSync(AppHealthService::initialize());
        // Lets any write still under way finish first; otherwise an unwanted record could arrive
        // just after the check for none.
        async::runSync(fx.database().waitForPendingWrites());
        QVERIFY(records().isEmpty());

        signIn("asha@shop.in", "secret123");
        // Tried repeatedly, because the record is written in response to the sign-in and may
        // arrive after signIn has returned.
        QTRY_COMPARE(records(), QStringList{asha});
        async::runSync(fx.identity().signOut());
        signIn("asha@shop.in", "secret123"); // the same shop again: started once
        async::runSync(AppHealthService::initialize()); // the splash screen's Retry
        signIn("ravi@shop.in", "secret456");
        QTRY_COMPARE(records().size(), 2);
        // Two records are there, but a wrong third one could still be on its way. Waiting for the
        // pending writes lets the comparison below catch it.
        async::runSync(fx.database().waitForPendingWrites());
        QStringList both{asha, ravi};
        both.sort();
        QCOMPARE(records(), both);
        const backend::docdb::ServerRightsScope server;
        const docdb::QuerySnapshot health = async::runSync(fx.database().collection(QStringLiteral("app_health")).get());
        // The second shop signed in later, yet its record has the same 1500: the value belongs to
        // the start of the program, not to the sign-in.
        for (const auto &doc : health.docs())
            QCOMPARE(doc.data().value(QStringLiteral("startupTimeMs")), Value(1500));
    }

    void oneRecordPerRun()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        AppHealthService::markAppStart();
        Clock::advance(1500ms);
        async::runSync(AppHealthService::initialize());
        // The second call must add nothing, so a retry does not count as another start.
        async::runSync(AppHealthService::initialize()); // the splash screen's Retry
        const auto records = m_f->readAll(QStringLiteral("app_health"));
        QCOMPARE(records.size(), std::size_t(1));
        const Map &record = records.front().data();
        QCOMPARE(record.value(QStringLiteral("startupTimeMs")), Value(1500));
        QCOMPARE(record.value(QStringLiteral("userId")), Value("shop-a"));
        QCOMPARE(record.value(QStringLiteral("platform")), Value(QSysInfo::kernelType()));
        // An exact comparison, which holds only because the test clock does not move between the
        // record and this line.
        QCOMPARE(record.value(QStringLiteral("timestamp")), Value(Clock::now()));
    }

    // The program starts again with the shop's session remembered: the record waits until the
    // session's refresh has confirmed it, instead of being refused as nobody's and lost.
    void recordOfARestartWithARememberedSession()
    {
        m_f.reset();
        test::AccountFixture fx;
        const QString uid = fx.createAccount(QStringLiteral("asha@shop.in"), QStringLiteral("secret123"));
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), QStringLiteral("secret123")));
        // Must be in place before the client restarts, so that the refresh of the remembered
        // session is held back. The check that the client is not settled confirms this.
        test::HeldRefresh refresh(fx.backend().identity());
        fx.restartIdentityClient();
        QVERIFY(!fx.identity().isSettled());
        AppHealthService::markAppStart();
        // The refresh is still held and is released only on the next line, so initialize has to
        // return without waiting for it. If it waited, runSync could not finish here.
        async::runSync(AppHealthService::initialize());
        refresh.release();
        QTRY_VERIFY(fx.identity().isSettled());
        const auto records = [&fx] {
            const backend::docdb::ServerRightsScope server;
            return async::runSync(fx.database().collection(QStringLiteral("app_health")).get()).docs();
        };
        QTRY_COMPARE(records().size(), std::size_t(1));
        QCOMPARE(records().front().data().value(QStringLiteral("userId")), Value(uid));
    }

    // Without markAppStart the startup time is 0 and the record is still written. Tests before
    // this one do mark a start, so the 0 also shows that a mark does not carry over into the next
    // test.
    void noStampedStartCountsZero()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        async::runSync(AppHealthService::initialize());
        QCOMPARE(m_f->readAll(QStringLiteral("app_health")).front().data().value(QStringLiteral("startupTimeMs")), Value(0));
    }

    void startRecordInItsStoredForm()
    {
        // 1,234,999 microseconds are stored as 1234 ms: the fraction is cut off, not rounded up to
        // 1235.
        const AppHealthMetrics metrics{1'234'999us, QStringLiteral("linux"), QStringLiteral("1.0.0"),
                                       Timestamp::fromMillis(7), true, QStringLiteral("shop-a")};
        QCOMPARE(metrics.toFirestore(),
                 (Map{{"startupTimeMs", 1234}, {"platform", "linux"}, {"appVersion", "1.0.0"},
                      {"timestamp", Timestamp::fromMillis(7)}, {"isOnline", true}, {"userId", "shop-a"}}));
        // Checks the order of the keys as well, which is part of the stored form.
        QCOMPARE(metrics.toFirestore().keys(),
                 (QStringList{"startupTimeMs", "platform", "appVersion", "timestamp", "isOnline", "userId"}));
    }

    // With no records the numbers are zero and the status is healthy. The error rate is 0.0
    // because there are no starts to divide by.
    void emptyWindow()
    {
        m_f->signIn(QStringLiteral("owner"), {}, true);
        QCOMPARE(async::runSync(AppHealthService::getHealthSummary()),
                 (Map{{"status", "healthy"}, {"uptimeHours", 0}, {"recentErrorCount", 0}, {"sessionsLast24h", 0},
                      {"errorsLast24h", 0}, {"avgStartupTimeMs", 0.0}, {"platformDistribution", Map{}},
                      {"errorRate", 0.0}}));
    }

    // The rows show two separate reasons for "unhealthy". 6 errors in 100 starts are only 6 per
    // cent but more than five errors; 5 in 50 are not more than five but reach 10 per cent. 5 in
    // 51 give about 9.8 per cent and stay healthy. Without starts the rate is 0, so 3 errors stay
    // healthy too.
    void status_data()
    {
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("rate");
        QTest::newRow("more than 5 errors") << 100 << 6 << "unhealthy" << 6.0;
        QTest::newRow("10 per cent") << 50 << 5 << "unhealthy" << 10.0;
        QTest::newRow("just under 10 per cent") << 51 << 5 << "healthy" << 5.0 / 51.0 * 100.0;
        QTest::newRow("errors without starts") << 0 << 3 << "healthy" << 0.0;
    }

    void status()
    {
        QFETCH(int, starts);
        QFETCH(int, errors);
        QFETCH(QString, status);
        QFETCH(double, rate);
        m_f->signIn(QStringLiteral("shop-a"));
        for (int i = 0; i < starts; ++i)
            m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", "shop-a"}, {"platform", "linux"}, {"startupTimeMs", 100}});
        for (int i = 0; i < errors; ++i)
            m_f->addRecord(QStringLiteral("error_logs"), Map{{"userId", "shop-a"}, {"severity", "error"}});
        // 25 hours old, so it must not be counted. If it were, the row with 5 errors in 51 starts
        // would have 6 and turn unhealthy.
        m_f->addRecord(QStringLiteral("error_logs"), Map{{"userId", "shop-a"}}, 25h); // outside the window
        // The records are written as the shop, but the summary is read as the owner: a plain shop
        // sign-in is refused, as summaryFailureReachesTheCaller shows.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        const Map summary = async::runSync(AppHealthService::getHealthSummary());
        QCOMPARE(summary.value(QStringLiteral("status")).toString(), status);
        // QCOMPARE allows doubles a tiny relative difference, so 5/51 need not match to the last
        // bit.
        QCOMPARE(summary.value(QStringLiteral("errorRate")).toDouble(), rate);
        QCOMPARE(summary.value(QStringLiteral("recentErrorCount")).toInt(), errors);
        QCOMPARE(summary.value(QStringLiteral("sessionsLast24h")).toInt(), std::min(starts, 200));
        QCOMPARE(summary.value(QStringLiteral("uptimeHours")).toInt(), starts > 0 ? 24 : 0);
    }

    void startupTimesAndPlatforms()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", "shop-a"}, {"platform", "linux"}, {"startupTimeMs", 100}});
        // This record has no platform and is counted as "unknown". The next one has no startup
        // time and counts as 0 while still adding to the divisor: (100 + 201 + 0) / 3.
        m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", "shop-a"}, {"startupTimeMs", 201}});
        m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", "shop-a"}, {"platform", "linux"}});
        m_f->signIn(QStringLiteral("owner"), {}, true);
        const Map summary = async::runSync(AppHealthService::getHealthSummary());
        QCOMPARE(summary.keys(), (QStringList{"status", "uptimeHours", "recentErrorCount", "sessionsLast24h",
                                              "errorsLast24h", "avgStartupTimeMs", "platformDistribution", "errorRate"}));
        QCOMPARE(summary.value(QStringLiteral("avgStartupTimeMs")).toDouble(), 301.0 / 3.0);
        QCOMPARE(summary.value(QStringLiteral("platformDistribution")), Value(Map{{"linux", 2}, {"unknown", 1}}));
    }

    // A summary that cannot be read fails to its caller: no empty map passes for a quiet day.
    void summaryFailureReachesTheCaller()
    {
        // Signed in without the third argument that the owner's sign-in passes, so reading the
        // summary fails. The failure has to be logged and also thrown.
        m_f->signIn(QStringLiteral("shop-a"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ Failed to get health summary: ")));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(AppHealthService::getHealthSummary()));
    }

    // The calls have to be accepted without an error although nothing is supported, so callers
    // need not ask isSupported first.
    void analyticsDoesNothing()
    {
        async::runSync(AnalyticsService::initialize());
        AnalyticsService::logScreenView(QStringLiteral("/billing"));
        AnalyticsService::logEvent(QStringLiteral("bill_completed"), Map{{"items", 3}, {"method", "cash"}});
        QVERIFY(!AnalyticsService::isSupported());
    }

private:
    // Empty during the tests that use AccountFixture. The reset in cleanup is harmless then.
    std::unique_ptr<test::TelemetryFixture> m_f;
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestAppHealthService)
#include "tst_app_health_service.moc"
