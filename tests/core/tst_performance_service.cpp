/*
 * Exercises PerformanceService from both ends: timings going into the store and summaries coming
 * out of it. On the way in, tests run small coroutines that move Clock forward, then look at the
 * breadcrumbs, the timings still held in memory and the records that were uploaded. On the way
 * out, they write records through the fixture while signed in as a shop, then sign in as the owner
 * and compare the computed figures. The service is called through static functions, so its held
 * timings and breadcrumbs are shared state, and the fixture is rebuilt around each test. Whether
 * somebody is signed in decides if an upload succeeds, so the place of signIn within a test
 * matters.
 */
#include "core/services/performance_service.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

#include <stdexcept>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;
using docdb::Value;

namespace {

// Carries a field that std::runtime_error lacks. If the service rethrew a sliced or wrapped copy,
// the catch for Marked would not match, so the test can tell the original error from a lookalike.
struct Marked : std::runtime_error {
    using std::runtime_error::runtime_error;
    int marker = 7;
};

// Moves Clock forward by the given time instead of sleeping, so the measured latency is exact and
// the test does not depend on the speed of the machine.
QCoro::Task<int> answerAfter(std::chrono::microseconds spent, int value)
{
    Clock::advance(spent);
    co_return value;
}

// Failing counterpart of answerAfter: the time is spent before the throw, so a failed operation
// has a known latency too.
QCoro::Task<int> failAfter(std::chrono::microseconds spent)
{
    Clock::advance(spent);
    throw Marked("disk full");
    // Never reached, but the co_return makes this function a coroutine. The exception is then kept
    // in the returned task and surfaces where the task is awaited; without this line it would
    // leave the plain call itself.
    co_return 0;
}

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// data row. A slot whose name ends in _data supplies the rows for the slot of the same name.
class TestPerformanceService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Signed out for the access rules: uploads fail until a test signs in.
        m_f = std::make_unique<test::TelemetryFixture>();
        m_db = &m_f->db();
    }
    // Runs after a failed comparison as well, so one failing test does not hand its fixture to the
    // next. The counts expected below start from zero and rely on this.
    void cleanup() { m_f.reset(); }

    void trackOperationAnswersTheValueAndLeavesABreadcrumb()
    {
        // One operation stays below the batch size of ten, so its timing is still held when the
        // call returns and can be counted.
        const int value = async::runSync(
            PerformanceService::trackOperation(QStringLiteral("saveBill"), QStringLiteral("firestore"),
                                               [] { return answerAfter(12'345us, 42); }));
        QCOMPARE(value, 42);
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(1));
        const auto crumbs = PerformanceService::getBreadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(1));
        // The text is built as type, operation and whole milliseconds: 12'345 µs is shown as 12ms,
        // with the remaining 345 µs dropped.
        QCOMPARE(crumbs.front().message, QStringLiteral("firestore: saveBill (12ms)"));
        QCOMPARE(crumbs.front().type, BreadcrumbType::api);
    }

    void trackOperationRethrowsTheSameError()
    {
        // Without this flag the test would also pass if nothing were thrown, because the checks in
        // the catch block would simply be skipped.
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
        // The breadcrumb is left on the failure path too, with the time spent until the throw:
        // 3'000 µs gives 3ms.
        QCOMPARE(PerformanceService::getBreadcrumbs().back().message, QStringLiteral("firestore: recordPayment (3ms)"));
    }

    void trackOperationOfAVoidAction()
    {
        int runs = 0;
        // An action without a result takes a path of its own, since there is no value to hand
        // back. The counter shows that the action ran exactly once, and capturing it by reference
        // works because runSync finishes the task before the counter goes out of scope.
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
        // One more than the trail holds: adding 51 pushes out "1" and leaves "2" to "51", with the
        // oldest at the front.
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
        // The breadcrumb is left when the screen timing starts, so it is there even if
        // endScreenTiming is not called afterwards.
        PerformanceService::startScreenTiming(QStringLiteral("/billing"));
        const auto crumbs = PerformanceService::getBreadcrumbs();
        QCOMPARE(crumbs.size(), std::size_t(1));
        QCOMPARE(crumbs.front().message, QStringLiteral("Navigated to /billing"));
        QCOMPARE(crumbs.front().type, BreadcrumbType::navigation);
    }

    void failingUploadsKeepTheNewestHundred()
    {
        // Every upload is refused and its records come back.
        for (int i = 0; i < 101; ++i) {
            async::runSync(PerformanceService::trackOperation(QStringLiteral("op%1").arg(i), QStringLiteral("firestore"),
                                                              [] { return answerAfter(1'000us, 0); }));
        }
        // 101 timings came in and none could be uploaded, so the oldest has to give way. The check
        // is retried because records from a refused upload may come back after the operation that
        // triggered it has already returned.
        QTRY_COMPARE(PerformanceService::heldNetworkTimings(), std::size_t(100));
    }

    void screenTimingForAnotherScreenIsIgnored()
    {
        PerformanceService::startScreenTiming(QStringLiteral("/billing"));
        Clock::advance(40ms);
        // Ending a different screen neither records a timing nor uses up the pending start, which
        // is why the matching call two lines on still yields one record.
        PerformanceService::endScreenTiming(QStringLiteral("/products"));
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(0));
        PerformanceService::endScreenTiming(QStringLiteral("/billing"));
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(1));
        // The pending start is used up.
        PerformanceService::endScreenTiming(QStringLiteral("/billing"));
        // Still one: the first matching end consumed the start, so a second end has nothing to
        // measure from.
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(1));
    }

    void timingRecordsInTheirStoredForm()
    {
        // 12'999 µs is one short of 13 ms, so the expected 12 shows that latency is cut to whole
        // milliseconds and not rounded.
        const NetworkTiming failed{QStringLiteral("saveBill"), QStringLiteral("firestore"), 12'999us, false,
                                   Timestamp::fromMillis(5), QStringLiteral("offline")};
        const docdb::Map stored = failed.toFirestore();
        // The lists are compared in order, and this order is not alphabetical, so the sequence of
        // the stored fields is checked along with their names.
        QCOMPARE(stored.keys(), (QStringList{"operation", "type", "latencyMs", "success", "timestamp", "errorMessage",
                                             "platform", "appVersion"}));
        QCOMPARE(stored.value(QStringLiteral("latencyMs")).toInt(), 12);
        QCOMPARE(stored.value(QStringLiteral("errorMessage")).toString(), QStringLiteral("offline"));
        QCOMPARE(stored.value(QStringLiteral("platform")).toString(), QSysInfo::kernelType());
        const ScreenTiming screen{QStringLiteral("/billing"), 7'500us, Timestamp::fromMillis(5), std::nullopt};
        const docdb::Map screenStored = screen.toFirestore();
        QCOMPARE(screenStored.keys(),
                 (QStringList{"screenName", "loadTimeMs", "timestamp", "userId", "appVersion", "platform"}));
        // Cut in the same way as the latency: 7'500 µs becomes 7, where rounding would give 8.
        QCOMPARE(screenStored.value(QStringLiteral("loadTimeMs")).toInt(), 7);
        // A missing user is stored as a null under a key that is still present, as the key list
        // above requires; the field is not left out.
        QVERIFY(screenStored.value(QStringLiteral("userId")).isNull());
    }

    void tenthOperationUploadsAllTen()
    {
        // Signing in comes first so that the upload started by the tenth operation is accepted.
        m_f->signIn(QStringLiteral("shop-a"));
        for (int i = 1; i <= 9; ++i)
            track(QStringLiteral("op"));
        // Nine timings are still only held in memory, and the store has none of them.
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(9));
        QCOMPARE(m_f->countOf(QStringLiteral("network_metrics")), 0);
        track(QStringLiteral("op"));
        // The tenth operation fills the batch. trackOperation does not promise that the upload is
        // done when it returns, so both the emptied list and the ten stored records are waited
        // for.
        QTRY_COMPARE(PerformanceService::heldNetworkTimings(), std::size_t(0));
        QTRY_COMPARE(m_f->countOf(QStringLiteral("network_metrics")), 10);
    }

    void fifthScreenTimingUploadsAllFive()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        for (int i = 1; i <= 5; ++i) {
            PerformanceService::startScreenTiming(QStringLiteral("/billing"));
            Clock::advance(25ms);
            PerformanceService::endScreenTiming(QStringLiteral("/billing"));
            // Screen timings use a smaller batch of five: the store stays empty for the first four
            // and has all five after the fifth. There is no retry here, so the batch must be
            // readable directly after endScreenTiming.
            QCOMPARE(m_f->countOf(QStringLiteral("screen_performance")), i < 5 ? 0 : 5);
        }
        QCOMPARE(PerformanceService::heldScreenTimings(), std::size_t(0));
    }

    void refusedBatchIsSentOnceLater()
    {
        for (int i = 0; i < 12; ++i)
            track(QStringLiteral("op"));
        // The tenth operation already triggered an upload, but it was refused while signed out.
        // Its ten records came back and joined the two that followed.
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(12));
        m_f->signIn(QStringLiteral("shop-a"));
        // The first flush sends all 12 and the second finds nothing left. Were the records kept
        // after a successful upload, the store would hold 24.
        async::runSync(PerformanceService::flush());
        async::runSync(PerformanceService::flush());
        QCOMPARE(m_f->countOf(QStringLiteral("network_metrics")), 12);
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(0));
    }

    void timingsGoUpAsTheSignedInUsersOwn()
    {
        PerformanceService::startScreenTiming(QStringLiteral("/login"));
        Clock::advance(25ms);
        PerformanceService::endScreenTiming(QStringLiteral("/login")); // before anyone signed in
        track(QStringLiteral("op"));
        // The sign-in comes after both timings were taken, so the user id can only be added at
        // upload. A timing from the login screen thus goes up under the user who signed in next.
        m_f->signIn(QStringLiteral("shop-a"));
        async::runSync(PerformanceService::flush());
        for (const char *collection : {"screen_performance", "network_metrics"}) {
            const auto records = m_f->readAll(QString::fromLatin1(collection));
            QCOMPARE(records.size(), std::size_t(1));
            QCOMPARE(records.front().data().value(QStringLiteral("userId")), Value("shop-a"));
        }
    }

    void summariesOfAnEmptyWindow()
    {
        // Signed in this way the summaries can be read; the plain shop sign-in of the next test is
        // refused for the same calls.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        QCOMPARE(async::runSync(PerformanceService::getScreenPerformanceSummary()),
                 (Map{{QStringLiteral("screens"), Map{}}, {QStringLiteral("avgLoadTime"), 0}}));
        // With no requests the success rate is 100 and not 0, so an empty window does not look
        // like an outage. The empty form also has no totalRequests key, unlike the filled one in
        // operationHealthSummary.
        QCOMPARE(async::runSync(PerformanceService::getNetworkHealthSummary()),
                 (Map{{QStringLiteral("operations"), Map{}}, {QStringLiteral("avgLatency"), 0},
                      {QStringLiteral("successRate"), 100}}));
        QCOMPARE(async::runSync(PerformanceService::getCrashFreeStats()),
                 (Map{{QStringLiteral("crashFreePercent"), 100.0}, {QStringLiteral("totalUsers"), 0},
                      {QStringLiteral("usersWithCrashes"), 0}, {QStringLiteral("crashFreeUsers"), 0}}));
    }

    void summariesFailToTheirCaller()
    {
        // A shop may not read the figures: the refusal comes back, never 100 % crash-free or a
        // quiet day.
        m_f->signIn(QStringLiteral("shop-a"));
        // The macro fails both when nothing is thrown and when the type differs, so a summary that
        // swallowed the refusal and returned its defaults would be noticed.
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(PerformanceService::getCrashFreeStats()));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(PerformanceService::getScreenPerformanceSummary()));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(PerformanceService::getNetworkHealthSummary()));
    }

    void operationHealthSummary()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        m_f->addRecord(QStringLiteral("network_metrics"), Map{{"type", "firestore"}, {"latencyMs", 10}, {"success", true}});
        m_f->addRecord(QStringLiteral("network_metrics"), Map{{"type", "firestore"}, {"latencyMs", 10}, {"success", false}});
        m_f->addRecord(QStringLiteral("network_metrics"), Map{{"type", "firestore"}, {"latencyMs", 11}, {"success", true}});
        // Has neither type nor success: it is grouped under "unknown" and counted as a success.
        m_f->addRecord(QStringLiteral("network_metrics"), Map{{"latencyMs", 30}});
        // The last argument dates the record 25 hours back, outside the window that is summed up.
        // If its 500 ms were counted, the averages and the total of 4 below would be wrong.
        m_f->addRecord(QStringLiteral("network_metrics"), Map{{"type", "firestore"}, {"latencyMs", 500}}, 25h);
        m_f->signIn(QStringLiteral("owner"), {}, true);
        const Map summary = async::runSync(PerformanceService::getNetworkHealthSummary());
        QCOMPARE(summary.keys(), (QStringList{"operations", "avgLatency", "successRate", "totalRequests"}));
        const Map operations = summary.value(QStringLiteral("operations")).toMap();
        QCOMPARE(operations.keys(), (QStringList{"firestore", "unknown"}));
        // Latency is (10 + 10 + 11) / 3 = 10.33, giving 10. Two of three succeeded, 66.7 %, which
        // is rounded up to 67.
        QCOMPARE(operations.value(QStringLiteral("firestore")),
                 Value(Map{{"avgLatency", 10}, {"successRate", 67}, {"count", 3}}));
        QCOMPARE(operations.value(QStringLiteral("unknown")),
                 Value(Map{{"avgLatency", 30}, {"successRate", 100}, {"count", 1}}));
        // The overall figures are taken over the records, not over the groups: (10 + 10 + 11 + 30)
        // / 4 = 15.25 gives 15, while averaging the group values 10 and 30 would give 20. Three of
        // four succeeded, hence 75.
        QCOMPARE(summary.value(QStringLiteral("avgLatency")), Value(15));
        QCOMPARE(summary.value(QStringLiteral("successRate")), Value(75));
        QCOMPARE(summary.value(QStringLiteral("totalRequests")), Value(4));
    }

    void screenPerformanceSummary()
    {
        m_f->signIn(QStringLiteral("shop-a"));
        m_f->addRecord(QStringLiteral("screen_performance"), Map{{"screenName", "/billing"}, {"loadTimeMs", 100}});
        m_f->addRecord(QStringLiteral("screen_performance"), Map{{"screenName", "/bills"}, {"loadTimeMs", 40}});
        m_f->addRecord(QStringLiteral("screen_performance"), Map{{"screenName", "/billing"}, {"loadTimeMs", 51}});
        m_f->addRecord(QStringLiteral("screen_performance"), Map{{"loadTimeMs", 9}});
        m_f->signIn(QStringLiteral("owner"), {}, true);
        const Map summary = async::runSync(PerformanceService::getScreenPerformanceSummary());
        // For "/billing", (100 + 51) / 2 = 75.5 is cut to 75. The overall average is again over
        // records: (100 + 40 + 51 + 9) / 4 = 50. The record without a name goes under "unknown".
        QCOMPARE(summary, (Map{{"screens", Map{{"/billing", 75}, {"/bills", 40}, {"unknown", 9}}},
                               {"avgLoadTime", 50},
                               {"totalMeasurements", 4}}));
        // Compares the screens as an ordered list, so their sequence is checked in addition to
        // their values.
        QCOMPARE(summary.value(QStringLiteral("screens")).toMap().keys(), (QStringList{"/billing", "/bills", "unknown"}));
    }

    void crashFreeUsers_data()
    {
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QStringList>("crashed");
        // Shops that carried up a crash logged while nobody was signed in: they never met it.
        QTest::addColumn<QStringList>("carried");
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("crashFree");
        // Users are counted, not records: "a" started twice but counts once, and the repeated
        // crash of "b" counts once. That leaves 3 of 4 users, or 75 %.
        QTest::newRow("one of four crashed") << QStringList{"a", "b", "c", "d", "a"} << QStringList{"b", "b"} << QStringList{} << 75.0 << 3;
        QTest::newRow("nobody crashed") << QStringList{"a"} << QStringList{} << QStringList{} << 100.0 << 1;
        // Crashes of users without a start record in the window never push the figure below 0.
        QTest::newRow("more crashed than started") << QStringList{"a"} << QStringList{"b", "c"} << QStringList{} << 0.0 << 0;
        QTest::newRow("a crash nobody met, carried up") << QStringList{"a", "b"} << QStringList{} << QStringList{"b"} << 100.0 << 2;
        // A carried record does not excuse a crash the same user really had: "a" appears in both
        // lists and still counts, while "b" is only carried and does not. One of two gives 50 %.
        QTest::newRow("one crashed, another carried") << QStringList{"a", "b"} << QStringList{"a"} << QStringList{"b", "a"} << 50.0 << 1;
    }

    void crashFreeUsers()
    {
        QFETCH(QStringList, started);
        QFETCH(QStringList, crashed);
        QFETCH(QStringList, carried);
        QFETCH(double, percent);
        QFETCH(int, crashFree);
        for (const QString &uid : started) {
            // Each record is written while the user it names is signed in, so the user changes
            // with every pass of these loops.
            m_f->signIn(uid);
            m_f->addRecord(QStringLiteral("app_health"), Map{{"userId", uid}, {"startupTimeMs", 800}});
        }
        for (const QString &uid : crashed) {
            m_f->signIn(uid);
            m_f->addRecord(QStringLiteral("error_logs"), Map{{"userId", uid}, {"severity", "critical"}});
            m_f->addRecord(QStringLiteral("error_logs"), Map{{"userId", uid}, {"severity", "error"}});
        }
        for (const QString &uid : carried) {
            m_f->signIn(uid);
            // Differs from a crash of the user's own only by the loggedSignedOut mark in its
            // metadata, so the service has to look there to leave it out.
            m_f->addRecord(QStringLiteral("error_logs"), Map{{"userId", uid}, {"severity", "critical"},
                                                            {"metadata", Map{{"loggedSignedOut", true}}}});
        }
        // The owner signs in last, once the shops have written their records, because the
        // statistics are read as the owner.
        m_f->signIn(QStringLiteral("owner"), {}, true);
        const Map stats = async::runSync(PerformanceService::getCrashFreeStats());
        QCOMPARE(stats.keys(), (QStringList{"crashFreePercent", "totalUsers", "usersWithCrashes", "crashFreeUsers"}));
        QCOMPARE(stats.value(QStringLiteral("crashFreePercent")).toDouble(), percent);
        QCOMPARE(stats.value(QStringLiteral("crashFreeUsers")).toInt(), crashFree);
        // The set removes repeats, so {"b", "b"} expects 1. Carried users are left out on purpose,
        // and users without a start still count: the row with more crashes than starts expects 2
        // here.
        QCOMPARE(stats.value(QStringLiteral("usersWithCrashes")).toInt(),
                 static_cast<qint64>(QSet<QString>(crashed.begin(), crashed.end()).size()));
    }

private:
    // Runs one operation of 1 ms to its end. It waits for the operation but not for an upload the
    // operation may set off, so callers that expect an upload use the retrying checks.
    static void track(const QString &operation)
    {
        async::runSync(PerformanceService::trackOperation(operation, QStringLiteral("firestore"),
                                                          [] { return answerAfter(1'000us, 0); }));
    }

    std::unique_ptr<test::TelemetryFixture> m_f;
    docdb::DocumentDatabase *m_db = nullptr;
};

// No widgets are involved, so an application object without a GUI is enough. The include that
// follows is needed because a Q_OBJECT class declared in a .cpp file has its moc code compiled in
// the same file.
QTEST_GUILESS_MAIN(TestPerformanceService)
#include "tst_performance_service.moc"
