#include "core/services/user_usage_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;

class TestUserUsageService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_scope = std::make_unique<state::AppScope>();
        m_clock = std::make_unique<ScopedFixedClock>(Timestamp::fromMillis(1'700'000'000'000));
    }
    void cleanup()
    {
        m_clock.reset();
        m_scope.reset();
        m_env.reset();
    }

    void countsWaitWhileNobodyIsSignedIn()
    {
        QVERIFY(!UserUsageService::isFirstFlushArmed());
        UserUsageService::trackRead(60);
        QVERIFY(UserUsageService::isFirstFlushArmed());
        UserUsageService::trackWrite(2);
        UserUsageService::trackDelete();
        UserUsageService::trackStorageUpload(5 * 1024 * 1024);
        UserUsageService::fireFirstFlushNow();
        QCoreApplication::processEvents();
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
        const UserUsage usage = UserUsage::fromFirestore(QStringLiteral("u1"), Map{{field, static_cast<long long>(amount)}});
        QCOMPARE(usage.estimatedCost(), cost);
        const Map items = usage.costBreakdown();
        QCOMPARE(items.keys(), (QStringList{"reads", "writes", "deletes", "storage", "functions", "bandwidth",
                                           "fileStorage", "downloads"}));
        QCOMPARE(items.value(item).toDouble(), cost);
    }

    void recordReadsWithDefaults()
    {
        const UserUsage usage = UserUsage::fromFirestore(
            QStringLiteral("doc-id"), Map{{QStringLiteral("firestoreReads"), 12.9}, {QStringLiteral("isAdmin"), true}});
        QCOMPARE(usage.userId, QStringLiteral("doc-id"));
        QVERIFY(!usage.email);
        QVERIFY(usage.isAdmin);
        QCOMPARE(usage.firestoreReads, 12);
        QCOMPARE(usage.functionCalls, 0);
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<ScopedFixedClock> m_clock;
};

QTEST_GUILESS_MAIN(TestUserUsageService)
#include "tst_user_usage_service.moc"
