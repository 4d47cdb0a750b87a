/*
 * Checks how the sync settings service keeps the chosen interval, decides at start-up whether a
 * sync is due, and reports how a sync ends. Tests of stored values fill the preferences first and
 * then call initialize, which loads them and starts a sync if one is due. Other tests steer a sync
 * through the database: with the network off and a write queued, syncNow stays pending until the
 * network returns or the timeout ends it. Results are read from the service and from the stored
 * keys.
 */
#include "core/services/offline_storage_service.h"
#include "core/services/sync_settings_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/store_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;

namespace {
// The fixture gets this time as its now, and a finished sync is expected to store exactly this
// value, so the clock must stand still during a test.
const Timestamp kSyncNow = Timestamp::fromLocalDate(QDate(2025, 6, 10), QTime(9, 30));
// The tests read and write these keys directly, so they must match the service's own. The interval
// is stored as a position (2 daily, 3 weekly, 4 manual), the last sync in milliseconds.
const QString kIntervalKey = QStringLiteral("sync_interval");
const QString kLastSyncKey = QStringLiteral("last_sync_time");
const QString kPendingKey = QStringLiteral("pending_sync_count");
} // namespace

class TestSyncSettingsService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<test::StoreFixture>(QStringLiteral("u1"), kSyncNow);
        m_db = &m_store->db();
        m_prefs = OfflineStorageService::prefs();
    }
    void cleanup()
    {
        m_store.reset();
    }

    void intervalLabelsAndLengths()
    {
        QCOMPARE(SyncInterval::values().size(), std::size_t(5));
        QCOMPARE(SyncInterval(SyncInterval::realtime).displayName(), QStringLiteral("Real-time"));
        QCOMPARE(SyncInterval(SyncInterval::hourly).displayName(), QStringLiteral("Every Hour"));
        QCOMPARE(SyncInterval(SyncInterval::daily).displayName(), QStringLiteral("Daily"));
        QCOMPARE(SyncInterval(SyncInterval::weekly).displayName(), QStringLiteral("Weekly"));
        QCOMPARE(SyncInterval(SyncInterval::manual).displayName(), QStringLiteral("Manual Only"));
        QVERIFY(SyncInterval(SyncInterval::hourly).duration() == 1h);
        QVERIFY(SyncInterval(SyncInterval::daily).duration() == 24h);
        QVERIFY(SyncInterval(SyncInterval::weekly).duration() == 168h);
    }

    void storedPosition_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << QVariant() << int(SyncInterval::realtime);
        QTest::newRow("daily") << QVariant(qint64(2)) << int(SyncInterval::daily);
        QTest::newRow("manual") << QVariant(qint64(4)) << int(SyncInterval::manual);
        QTest::newRow("out of range") << QVariant(qint64(7)) << int(SyncInterval::realtime);
        QTest::newRow("negative") << QVariant(qint64(-1)) << int(SyncInterval::realtime);
    }

    void storedPosition()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // A valid 3 (weekly) is stored, yet the getter answers real-time until initialize has run.
        // The key is then removed so that the "missing" row really starts without one.
        m_prefs->setInt(kIntervalKey, 3);
        QCOMPARE(int(SyncSettingsService::getSyncInterval()), int(SyncInterval::realtime)); // handle not open yet
        m_prefs->remove(kIntervalKey);
        if (stored.isValid())
            m_prefs->setInt(kIntervalKey, stored.toLongLong());
        async::runSync(SyncSettingsService::initialize());
        QCOMPARE(int(SyncSettingsService::getSyncInterval()), expected);
    }

    void setIntervalStoresPosition()
    {
        // There is no initialize here: the setter alone is enough for the getter to return the new
        // interval, unlike a direct write to the preferences.
        async::runSync(SyncSettingsService::setSyncInterval(SyncInterval::weekly));
        QCOMPARE(m_prefs->getInt(kIntervalKey), std::optional<qint64>(3));
        QCOMPARE(int(SyncSettingsService::getSyncInterval()), int(SyncInterval::weekly));
    }

    void startUpSyncWhenDue_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<qint64>("hoursAgo"); // -1: never synced
        QTest::addColumn<bool>("due");
        // The limit itself counts as due: for daily, 24 hours are enough and 23 are not; for
        // weekly the same holds at 168 and 167.
        QTest::newRow("daily, 23 h ago") << int(SyncInterval::daily) << qint64(23) << false;
        QTest::newRow("daily, 24 h ago") << int(SyncInterval::daily) << qint64(24) << true;
        QTest::newRow("hourly, never synced") << int(SyncInterval::hourly) << qint64(-1) << true;
        QTest::newRow("weekly, 167 h ago") << int(SyncInterval::weekly) << qint64(167) << false;
        QTest::newRow("weekly, 168 h ago") << int(SyncInterval::weekly) << qint64(168) << true;
        // Real-time and manual start no sync here, whether never synced or long ago. Position 7
        // reads as real-time, so it is not due either.
        QTest::newRow("real-time, never synced") << int(SyncInterval::realtime) << qint64(-1) << false;
        QTest::newRow("manual, a year ago") << int(SyncInterval::manual) << qint64(24 * 400) << false;
        QTest::newRow("position 7, never synced") << 7 << qint64(-1) << false;
    }

    void startUpSyncWhenDue()
    {
        QFETCH(int, interval);
        QFETCH(qint64, hoursAgo);
        QFETCH(bool, due);
        m_prefs->setInt(kIntervalKey, interval);
        if (hoursAgo >= 0)
            m_prefs->setInt(kLastSyncKey, kSyncNow.addSecs(-hoursAgo * 3600).millis());
        // The 4 serves as a marker: a finished sync sets it to 0, otherwise it stays.
        m_prefs->setInt(kPendingKey, 4);

        async::runSync(SyncSettingsService::initialize());
        // Polls because initialize may return before the sync it started is done; when none is
        // due, the first look can already pass.
        QTRY_COMPARE(SyncSettingsService::pendingSyncCount(), qint64(due ? 0 : 4));
        if (due) {
            QTRY_COMPARE(SyncSettingsService::status(), SyncStatus::success);
            QCOMPARE(m_prefs->getInt(kLastSyncKey), std::optional<qint64>(kSyncNow.millis()));
            QCOMPARE(m_prefs->getInt(kPendingKey), std::optional<qint64>(0));
            QVERIFY(!SyncSettingsService::isSyncNeeded());
        } else {
            // Decided at the start: a sync would be running (or done) by now.
            QCOMPARE(SyncSettingsService::status(), SyncStatus::idle);
            QCOMPARE(m_prefs->getInt(kPendingKey), std::optional<qint64>(4));
        }
    }

    void lastSyncTimeIsLoaded()
    {
        // kSyncNow has no part below a millisecond, so going through millis gives back an equal
        // Timestamp.
        const Timestamp synced = kSyncNow.addSecs(-90);
        m_prefs->setInt(kLastSyncKey, synced.millis());
        async::runSync(SyncSettingsService::initialize());
        QCOMPARE(SyncSettingsService::lastSyncTime(), std::optional<Timestamp>(synced));
    }

    void syncWaitsForTheServer()
    {
        async::runSync(SyncSettingsService::initialize());
        async::runSync(m_db->disableNetwork());
        // The set completes even offline; this write, not yet on the server, is what syncNow then
        // has to wait for.
        async::runSync(m_db->doc(QStringLiteral("users/u1/bills/b1")).set(docdb::Map{{QStringLiteral("total"), 5}}));

        bool finished = false;
        bool answer = false;
        // The coroutine goes on using the lambda and its reference captures after the call
        // returns, so run, answer and finished must outlive it; waiting for finished below sees to
        // that.
        auto run = [&]() -> QCoro::Task<> {
            answer = co_await SyncSettingsService::syncNow();
            finished = true;
        };
        // A QCoro task starts at the call and runs to its first suspension, so the status is
        // already syncing on the next line. Dropping the returned task does not stop it.
        run();
        QCOMPARE(SyncSettingsService::status(), SyncStatus::syncing);
        QVERIFY(!finished);
        async::runSync(m_db->enableNetwork());
        QTRY_VERIFY(finished);
        QVERIFY(answer);
        QCOMPARE(SyncSettingsService::status(), SyncStatus::success);
        QCOMPARE(m_prefs->getInt(kLastSyncKey), std::optional<qint64>(kSyncNow.millis()));
    }

    void secondSyncIsRefusedWhileOneRuns()
    {
        async::runSync(SyncSettingsService::initialize());
        // The network stays off, so this timeout is what ends the first sync; the second call must
        // be refused before the 200 ms are over.
        SyncSettingsService::setSyncTimeout(200ms);
        async::runSync(m_db->disableNetwork());
        async::runSync(m_db->doc(QStringLiteral("users/u1/bills/b1")).set(docdb::Map{{QStringLiteral("total"), 5}}));

        std::optional<bool> first;
        auto run = [&]() -> QCoro::Task<> { first = co_await SyncSettingsService::syncNow(); };
        run();
        QVERIFY(!first);
        QCOMPARE(async::runSync(SyncSettingsService::syncNow()), false);
        QCOMPARE(SyncSettingsService::status(), SyncStatus::syncing);
        // Waits for the first sync to end, because it still writes to a local variable of this
        // test.
        QTRY_VERIFY(first.has_value());
    }

    void timedOutSyncIsAFailure()
    {
        m_prefs->setInt(kPendingKey, 3);
        async::runSync(SyncSettingsService::initialize());
        SyncSettingsService::setSyncTimeout(50ms);
        async::runSync(m_db->disableNetwork());
        async::runSync(m_db->doc(QStringLiteral("users/u1/bills/b1")).set(docdb::Map{{QStringLiteral("total"), 5}}));

        QCOMPARE(async::runSync(SyncSettingsService::syncNow()), false);
        QCOMPARE(SyncSettingsService::status(), SyncStatus::error);
        // A failed sync leaves the stored state as it was: no sync time, and still 3 pending.
        QVERIFY(!m_prefs->containsKey(kLastSyncKey));
        QCOMPARE(m_prefs->getInt(kPendingKey), std::optional<qint64>(3));
        QVERIFY(!SyncSettingsService::lastSyncTime());

        // Once the server is reachable again the next sync succeeds.
        async::runSync(m_db->enableNetwork());
        QCOMPARE(async::runSync(SyncSettingsService::syncNow()), true);
        QCOMPARE(SyncSettingsService::status(), SyncStatus::success);
        QCOMPARE(m_prefs->getInt(kPendingKey), std::optional<qint64>(0));
    }

    void signOutForgetsIntervalAndSyncTime()
    {
        async::runSync(SyncSettingsService::initialize());
        async::runSync(SyncSettingsService::setSyncInterval(SyncInterval::daily));
        // This sync stores a last sync time; without it, the missing key below would prove
        // nothing.
        QVERIFY(async::runSync(SyncSettingsService::syncNow()));
        async::runSync(OfflineStorageService::clearUserLocalSettings());
        // Clearing must take effect without another initialize, though daily was set before.
        QCOMPARE(int(SyncSettingsService::getSyncInterval()), int(SyncInterval::realtime));
        QVERIFY(!m_prefs->containsKey(kLastSyncKey));
        QVERIFY(!m_prefs->containsKey(kPendingKey));
    }

private:
    std::unique_ptr<test::StoreFixture> m_store;
    // Borrowed from m_store and set anew by init; not to be used after cleanup.
    docdb::DocumentDatabase *m_db = nullptr;
    Prefs *m_prefs = nullptr;
};

QTEST_GUILESS_MAIN(TestSyncSettingsService)
#include "tst_sync_settings_service.moc"
