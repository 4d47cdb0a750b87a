#include "core/services/performance_service.h"
#include "platform/async/run_sync.h"
#include "platform/state/app_scope.h"
#include "support/test_env.h"

#include <QtTest>

#include <stdexcept>

using namespace tolvex;
using namespace std::chrono_literals;

namespace {

struct Marked : std::runtime_error {
    using std::runtime_error::runtime_error;
    int marker = 7;
};

QCoro::Task<int> answerAfter(std::chrono::microseconds spent, int value)
{
    Clock::advance(spent);
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::microseconds spent)
{
    Clock::advance(spent);
    throw Marked("disk full");
    co_return 0;
}

} // namespace

class TestPerformanceService : public QObject {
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

    void trackOperationAnswersTheValueAndLeavesABreadcrumb()
    {
        const int value = async::runSync(
            PerformanceService::trackOperation(QStringLiteral("saveBill"), QStringLiteral("firestore"),
                                               [] { return answerAfter(12'345us, 42); }));
        QCOMPARE(value, 42);
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(1));
        const auto crumbs = PerformanceService::getBreadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(1));
        QCOMPARE(crumbs.front().message, QStringLiteral("firestore: saveBill (12ms)"));
        QCOMPARE(crumbs.front().type, BreadcrumbType::api);
    }

    void trackOperationRethrowsTheSameError()
    {
        bool caught = false;
        try {
            async::runSync(PerformanceService::trackOperation(QStringLiteral("recordPayment"),
                                                              QStringLiteral("firestore"),
                                                              [] { return failAfter(3'000us); }));
        } catch (const Marked &e) {
            caught = true;
            QCOMPARE(e.marker, 7);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("disk full"));
        }
        QVERIFY(caught);
        QCOMPARE(PerformanceService::getBreadcrumbs().back().message, QStringLiteral("firestore: recordPayment (3ms)"));
    }

    void trackOperationOfAVoidAction()
    {
        int runs = 0;
        async::runSync(PerformanceService::trackOperation(QStringLiteral("deleteProduct"), QStringLiteral("firestore"),
                                                          [&runs]() -> QCoro::Task<> {
                                                              ++runs;
                                                              co_return;
                                                          }));
        QCOMPARE(runs, 1);
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(1));
    }

    void breadcrumbTrailKeepsTheNewestFifty()
    {
        for (int i = 1; i <= 51; ++i)
            PerformanceService::addBreadcrumb(QString::number(i), BreadcrumbType::userAction);
        const auto crumbs = PerformanceService::getBreadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(50));
        QCOMPARE(crumbs.front().message, QStringLiteral("2"));
        QCOMPARE(crumbs.back().message, QStringLiteral("51"));
        PerformanceService::clearBreadcrumbs();
        QVERIFY(PerformanceService::getBreadcrumbs().empty());
    }

    void navigationLeavesABreadcrumb()
    {
        PerformanceService::startScreenTiming(QStringLiteral("/billing"));
        const auto crumbs = PerformanceService::getBreadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(1));
        QCOMPARE(crumbs.front().message, QStringLiteral("Navigated to /billing"));
        QCOMPARE(crumbs.front().type, BreadcrumbType::navigation);
    }

    void failingUploadsKeepTheNewestHundred()
    {
        // No database: every upload fails and its records come back.
        for (int i = 0; i < 101; ++i) {
            async::runSync(PerformanceService::trackOperation(QStringLiteral("op%1").arg(i), QStringLiteral("firestore"),
                                                              [] { return answerAfter(1'000us, 0); }));
        }
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(100));
    }

    void screenTimingForAnotherScreenIsIgnored()
    {
        PerformanceService::startScreenTiming(QStringLiteral("/billing"));
        Clock::advance(40ms);
        PerformanceService::endScreenTiming(QStringLiteral("/products"));
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(0));
        PerformanceService::endScreenTiming(QStringLiteral("/billing"));
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(1));
        // The pending start is used up.
        PerformanceService::endScreenTiming(QStringLiteral("/billing"));
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(1));
    }

    void timingRecordsInTheirStoredForm()
    {
        const NetworkTiming failed{QStringLiteral("saveBill"), QStringLiteral("firestore"), 12'999us, false,
                                   Timestamp::fromMillis(5), QStringLiteral("offline")};
        const docdb::Map stored = failed.toFirestore();
        QCOMPARE(stored.keys(), (QStringList{"operation", "type", "latencyMs", "success", "timestamp", "errorMessage",
                                             "platform", "appVersion"}));
        QCOMPARE(stored.value(QStringLiteral("latencyMs")).toInt(), 12);
        QCOMPARE(stored.value(QStringLiteral("errorMessage")).toString(), QStringLiteral("offline"));
        QCOMPARE(stored.value(QStringLiteral("platform")).toString(), QSysInfo::kernelType());
        const ScreenTiming screen{QStringLiteral("/billing"), 7'500us, Timestamp::fromMillis(5), std::nullopt};
        const docdb::Map screenStored = screen.toFirestore();
        QCOMPARE(screenStored.keys(),
                 (QStringList{"screenName", "loadTimeMs", "timestamp", "userId", "appVersion", "platform"}));
        QCOMPARE(screenStored.value(QStringLiteral("loadTimeMs")).toInt(), 7);
        QVERIFY(screenStored.value(QStringLiteral("userId")).isNull());
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<ScopedFixedClock> m_clock;
};

QTEST_GUILESS_MAIN(TestPerformanceService)
#include "tst_performance_service.moc"
