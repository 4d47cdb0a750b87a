/*
 * Checks which bills and expenses a cleanup run deletes, how much one run takes on and when it
 * declines to run. Each test starts on a fresh fixture for u1 with the time set to kRetentionNow,
 * writes documents that hold nothing but a createdAt, waits for the service to finish and reads
 * the collections back. Ages are counted back from that same instant, so the boundary can be
 * tested to the microsecond. The scheduled path takes its settings from stored preferences instead
 * of a constructor argument.
 */
#include "core/services/data_retention_service.h"
#include "core/services/offline_storage_service.h"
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
using docdb::Map;

namespace {
// The extra 250 microseconds make a cutoff rounded to milliseconds or seconds differ from
// daysAgo(), so periods() would notice the lost precision.
const Timestamp kRetentionNow = Timestamp::fromLocalDate(QDate(2025, 6, 10), QTime(9, 30)).addMicros(250);
const QString kRetentionBase = QStringLiteral("users/u1");
constexpr std::int64_t kRetentionDay = 86400;

// Counts in fixed days of 86,400 seconds, not calendar days, and accepts fractions: daysAgo(0.001)
// lies 86.4 seconds before kRetentionNow.
Timestamp daysAgo(double days) { return kRetentionNow.addMicros(std::int64_t(-days * kRetentionDay * 1'000'000)); }
} // namespace

class TestDataRetentionService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and also around each row of a
    // data-driven one.
    void init()
    {
        m_store = std::make_unique<test::StoreFixture>(QStringLiteral("u1"), kRetentionNow);
        m_db = &m_store->db();
    }
    void cleanup()
    {
        // Ends the life of the database that m_db points to; the pointer is usable again only once
        // init() has run.
        m_store.reset();
    }

    void periods()
    {
        QCOMPARE(RetentionPeriod::values().size(), std::size_t(4));
        const RetentionPeriod year = RetentionPeriod::year1;
        QCOMPARE(year.days(), 365);
        QCOMPARE(year.displayName(), QStringLiteral("Keep 1 year"));
        QCOMPARE(year.description(), QStringLiteral("Required for GST filing"));
        QCOMPARE(RetentionPeriod(RetentionPeriod::forever).days(), -1);
        QCOMPARE(RetentionPeriod(RetentionPeriod::days30).displayName(), QStringLiteral("Keep 30 days"));
        QCOMPARE(RetentionPeriod(RetentionPeriod::days90).description(), QStringLiteral("Good for quarterly reports"));
        QCOMPARE(RetentionPeriod(RetentionPeriod::days90).cutoffDate(), std::optional<Timestamp>(daysAgo(90)));
        QVERIFY(!RetentionPeriod(RetentionPeriod::forever).cutoffDate());
    }

    void fromDays_data()
    {
        QTest::addColumn<qint64>("days");
        QTest::addColumn<int>("expected");
        QTest::newRow("30") << qint64(30) << int(RetentionPeriod::days30);
        QTest::newRow("90") << qint64(90) << int(RetentionPeriod::days90);
        QTest::newRow("365") << qint64(365) << int(RetentionPeriod::year1);
        QTest::newRow("-1") << qint64(-1) << int(RetentionPeriod::forever);
        // From here on the stored number matches no period. It moves up to the next longer one, so
        // 60 becomes 90 and 180 becomes 365, and nothing is deleted sooner than the number asks.
        // Both 400 and -5 end up as forever.
        QTest::newRow("60 keeps 90 days") << qint64(60) << int(RetentionPeriod::days90);
        QTest::newRow("0 keeps 30 days") << qint64(0) << int(RetentionPeriod::days30);
        QTest::newRow("180 keeps a year") << qint64(180) << int(RetentionPeriod::year1);
        QTest::newRow("400 keeps everything") << qint64(400) << int(RetentionPeriod::forever);
        QTest::newRow("-5 keeps everything") << qint64(-5) << int(RetentionPeriod::forever);
    }

    void fromDays()
    {
        QFETCH(qint64, days);
        QFETCH(int, expected);
        QCOMPARE(int(RetentionPeriod::fromDays(days)), expected);
    }

    // One run stops at 450 bills: 605 minus 450 leaves 155, the second run takes the other 150 old
    // ones and the third finds nothing. The five young bills stay, as 10 days is well inside the
    // 90.
    void largeBacklogIsWorkedOffOverRuns()
    {
        seed(QStringLiteral("bills"), 600, 100);
        // The separate prefix matters: with the default one these would be written to old_0000 to
        // old_0004, ids that the old bills already use.
        seed(QStringLiteral("bills"), 5, 10, QStringLiteral("young"));
        seed(QStringLiteral("expenses"), 2, 200);
        seed(QStringLiteral("customers"), 3, 400);
        seed(QStringLiteral("transactions"), 3, 400);
        seed(QStringLiteral("products"), 3, 400);

        const DataRetentionService service(RetentionPeriod::days90);
        const CleanupResult first = run(service);
        // The byte figure covers both collections: 450 bills plus 2 expenses at 500 each is
        // 226,000.
        QCOMPARE(first, (CleanupResult{450, 2, 452 * 500, false, false, std::nullopt}));
        QCOMPARE(count(QStringLiteral("bills")), 155);
        const CleanupResult second = run(service);
        QCOMPARE(second.billsDeleted, 150);
        QCOMPARE(second.expensesDeleted, 0);
        QCOMPARE(count(QStringLiteral("bills")), 5);
        QCOMPARE(run(service).billsDeleted, 0);
        QCOMPARE(count(QStringLiteral("customers")), 3);
        QCOMPARE(count(QStringLiteral("transactions")), 3);
        QCOMPARE(count(QStringLiteral("products")), 3);
    }

    // A document goes only when createdAt is earlier than the cutoff. With 30 days, one created at
    // the cutoff instant stays, while one a single microsecond older is deleted.
    void cutOffIsStrict()
    {
        write(QStringLiteral("bills"), QStringLiteral("at_cutoff"), daysAgo(30));
        write(QStringLiteral("bills"), QStringLiteral("just_before"), daysAgo(30).addMicros(-1));
        write(QStringLiteral("expenses"), QStringLiteral("e_old"), daysAgo(31));
        write(QStringLiteral("expenses"), QStringLiteral("e_young"), daysAgo(29));
        const CleanupResult result = run(DataRetentionService(RetentionPeriod::days30));
        QCOMPARE(result.billsDeleted, 1);
        QCOMPARE(result.expensesDeleted, 1);
        QVERIFY(exists(QStringLiteral("bills/at_cutoff")));
        QVERIFY(!exists(QStringLiteral("bills/just_before")));
        QVERIFY(exists(QStringLiteral("expenses/e_young")));
    }

    void estimateIsFiveHundredBytesEach()
    {
        seed(QStringLiteral("bills"), 3, 100);
        seed(QStringLiteral("expenses"), 2, 100);
        QCOMPARE(run(DataRetentionService(RetentionPeriod::days90)).estimatedBytesFreed, qint64(2500));
    }

    // The first run happens signed out, yet the answer names the retention setting and not the
    // missing login that nobodySignedIn() gets in the same state. The period must therefore be
    // checked before the user.
    void foreverTouchesNothing()
    {
        seed(QStringLiteral("bills"), 2, 4000);
        test::signOutForRules(*m_db);
        const CleanupResult result = run(DataRetentionService(RetentionPeriod::forever));
        QCOMPARE(result, (CleanupResult{0, 0, 0, true, false, QStringLiteral("Retention set to \"forever\"")}));
        test::signInForRules(*m_db, QStringLiteral("u1"));
        QCOMPARE(run(DataRetentionService(RetentionPeriod::forever)).message, result.message);
        QCOMPARE(count(QStringLiteral("bills")), 2);
    }

    void nobodySignedIn()
    {
        test::signOutForRules(*m_db);
        const CleanupResult result = run(DataRetentionService(RetentionPeriod::days30));
        QVERIFY(result.skipped);
        QCOMPARE(result.message, std::optional<QString>(QStringLiteral("Not logged in")));
    }

    // An invalid QVariant leaves the preference unset, so the row exercises the default. The ids
    // in remaining are in string order, d100 before d40, because the lists are compared element by
    // element.
    void scheduledRunFollowsTheSettings_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<QStringList>("remaining");
        const QStringList all{"d100", "d200", "d40", "d70"};
        QTest::newRow("defaults: 90 days") << QVariant() << QVariant() << QStringList{"d40", "d70"};
        QTest::newRow("30 days") << QVariant(true) << QVariant(qint64(30)) << QStringList{};
        QTest::newRow("60 keeps 90 days") << QVariant() << QVariant(qint64(60)) << QStringList{"d40", "d70"};
        QTest::newRow("180 keeps a year") << QVariant() << QVariant(qint64(180)) << all;
        QTest::newRow("forever") << QVariant() << QVariant(qint64(-1)) << all;
        QTest::newRow("turned off") << QVariant(false) << QVariant(qint64(30)) << all;
    }

    void scheduledRunFollowsTheSettings()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, days);
        QFETCH(QStringList, remaining);
        // With 90 days the bills aged 100 and 200 go and two remain; with 30 days all four go; a
        // year keeps even the one aged 200.
        for (const int age : {40, 70, 100, 200})
            write(QStringLiteral("bills"), QStringLiteral("d%1").arg(age), daysAgo(age));
        // The preferences have to be written before the run, since runScheduledCleanup() takes no
        // arguments and finds its settings there.
        Prefs &prefs = *OfflineStorageService::prefs();
        if (enabled.isValid())
            prefs.setBool(QStringLiteral("auto_cleanup_enabled"), enabled.toBool());
        if (days.isValid())
            prefs.setInt(QStringLiteral("retention_days"), days.toLongLong());
        const CleanupResult result = async::runSync(DataRetentionService::runScheduledCleanup());
        QCOMPARE(result.billsDeleted, 4 - int(remaining.size()));
        QCOMPARE(ids(QStringLiteral("bills")), remaining);
        if (enabled.isValid() && !enabled.toBool())
            QVERIFY(result.skipped);
    }

private:
    static CleanupResult run(const DataRetentionService &service) { return async::runSync(service.cleanupExpiredData()); }

    void write(const QString &collection, const QString &id, Timestamp createdAt)
    {
        async::runSync(m_db->doc(kRetentionBase + QLatin1Char('/') + collection + QLatin1Char('/') + id)
                           .set(Map{{QStringLiteral("createdAt"), createdAt}}));
    }
    // Writes count documents, each 86.4 seconds older than the one before, so 600 bills at 100
    // days span 100 to 100.599 days. Reusing a prefix in the same collection addresses the same
    // ids again.
    void seed(const QString &collection, int count, double ageDays, const QString &prefix = QStringLiteral("old"))
    {
        docdb::WriteBatch batch = m_db->batch();
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("%1/%2/%3_%4").arg(kRetentionBase, collection, prefix).arg(i, 4, 10, QLatin1Char('0'));
            batch.set(m_db->doc(path), Map{{QStringLiteral("createdAt"), daysAgo(ageDays + i / 1000.0)}});
            // Splits large seeds into commits of 400, so 600 documents go out as 400 and 200. A
            // committed batch is replaced by a new one before more writes are added.
            if (batch.size() == 400) {
                async::runSync(batch.commit());
                batch = m_db->batch();
            }
        }
        // The batch is empty when count is zero or a multiple of 400, and then nothing is left to
        // commit.
        if (batch.size() > 0)
            async::runSync(batch.commit());
    }
    int count(const QString &collection)
    {
        return int(async::runSync(m_db->collection(kRetentionBase + QLatin1Char('/') + collection).count()));
    }
    QStringList ids(const QString &collection)
    {
        QStringList out;
        // Kept in a local: looping over docs() of the temporary would read a destroyed snapshot.
        const auto snapshot = async::runSync(m_db->collection(kRetentionBase + QLatin1Char('/') + collection).get());
        for (const auto &doc : snapshot.docs())
            out << doc.id();
        return out;
    }
    bool exists(const QString &relative) { return async::runSync(m_db->doc(kRetentionBase + QLatin1Char('/') + relative).get()).exists(); }

    std::unique_ptr<test::StoreFixture> m_store;
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestDataRetentionService)
#include "tst_data_retention_service.moc"
