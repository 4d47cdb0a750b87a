#include "platform/async/async.h"
#include "platform/async/ordered_jobs.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"

#include "support/qt_pool_taken.h"

#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <random>

using namespace std::chrono_literals;
using namespace tolvex;

namespace {
// Tasks of these tests still running: one that lost its race keeps running to its end, and ends
// before the next test (none is left waiting when the program ends).
int unfinished = 0;

QCoro::Task<> pause(std::chrono::milliseconds wait)
{
    ++unfinished;
    const auto ended = qScopeGuard([] { --unfinished; });
    co_await async::delay(wait);
}

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, int value)
{
    co_await pause(wait);
    co_return value;
}
QCoro::Task<int> failAfter(std::chrono::milliseconds wait)
{
    co_await async::delay(wait);
    throw std::runtime_error("boom");
}
QCoro::Task<> waitWithTimeout(std::exception_ptr &error, bool &waiting)
{
    try {
        auto wait = async::withTimeout(answerAfter(1h, 7), 1h);
        co_await std::move(wait);
    } catch (...) {
        error = std::current_exception();
    }
    waiting = false;
}

QCoro::Task<> waitForNameChange(QObject *object, std::optional<bool> &seen)
{
    auto next = async::nextUnlessDestroyed(object, &QObject::objectNameChanged);
    seen = co_await std::move(next);
}

QCoro::Task<> waitForName(QObject *object, std::optional<std::optional<QString>> &name)
{
    auto next = async::nextUnlessDestroyed<QString>(object, &QObject::objectNameChanged);
    name = co_await std::move(next);
}
} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(unfinished, 0, 10000); }

    void timeoutDoesNotFireForFastTask()
    {
        QCOMPARE(async::runSync(async::withTimeout(answerAfter(5ms, 7), 2s)), 7);
    }

    void timeoutFiresForSlowTask()
    {
        QVERIFY_THROWS_EXCEPTION(async::TimeoutError, async::runSync(async::withTimeout(answerAfter(2s, 7), 20ms)));
    }

    void errorTravelsThroughTimeout()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, async::runSync(async::withTimeout(failAfter(1ms), 2s)));
    }

    void voidTaskWithTimeout()
    {
        async::runSync(async::withTimeout(async::delay(1ms), 1s));
        QVERIFY_THROWS_EXCEPTION(async::TimeoutError, async::runSync(async::withTimeout(pause(1s), 10ms)));
    }

    void fireAndForgetRoutesEscapedErrorsToTheSink()
    {
        QStringList seen;
        async::setErrorSink([&](std::exception_ptr e, const QString &context) {
            seen << context + QLatin1Char('=') + async::errorText(e);
        });
        async::fireAndForget([]() -> QCoro::Task<> {
            co_await async::delay(1ms);
            throw std::runtime_error("lost");
        }(), QStringLiteral("job"));
        QTRY_COMPARE(seen, QStringList{QStringLiteral("job=lost")});
        async::setErrorSink({});
    }

    void windDownLetsRunningTasksEnd()
    {
        const QString context = QStringLiteral("wind down");
        async::fireAndForget(pause(50ms), context);
        QVERIFY(async::windDown(10s));
        QCOMPARE(async::runningTasks(context), 0);
        async::fireAndForget(pause(1h), context);
        QVERIFY(!async::windDown(1ms)); // bounded: the program's end does not wait for long,
        QCOMPARE(async::runningTasks(context), 0); // and what still waits then ends there
        QCOMPARE(unfinished, 0);
    }

    // At the program's end no turn of the event loop comes: every wait that needs one ends
    // without it, with the tasks behind it, instead of leaving their coroutines suspended.
    void endWaitsEndsWhatOnlyTheEventLoopWouldEnd()
    {
        std::exception_ptr timedWait;
        bool waiting = true;
        // Coroutines of their own (not lambdas whose captures go before they resume).
        waitWithTimeout(timedWait, waiting);
        QObject *signalling = new QObject;
        std::optional<bool> emitted;
        waitForNameChange(signalling, emitted);
        delete signalling; // its end would be told at the next turn, which never comes
        QCOMPARE(unfinished, 1);

        async::endWaits();
        QVERIFY(!waiting);
        QVERIFY_THROWS_EXCEPTION(async::TimeoutError, std::rethrow_exception(timedWait)); // the caller's time-out path
        QVERIFY(async::isAbandoned(timedWait));                                          // not reported as a fault
        QCOMPARE(unfinished, 0); // the hour-long task behind the wait ended too
        QCOMPARE(emitted, std::optional<bool>(false));
    }

    void nextUnlessDestroyedTellsTheSignalFromTheObjectsEnd()
    {
        QObject object;
        std::optional<bool> sawSignal;
        waitForNameChange(&object, sawSignal);
        std::optional<std::optional<QString>> name;
        waitForName(&object, name);
        object.setObjectName(QStringLiteral("till"));
        QCOMPARE(sawSignal, std::optional<bool>(true));
        QCOMPARE(name, std::optional<std::optional<QString>>(QStringLiteral("till")));

        auto *going = new QObject;
        sawSignal.reset();
        waitForNameChange(going, sawSignal);
        delete going;
        QTRY_COMPARE(sawSignal, std::optional<bool>(false));
    }

    // Each job is handed over while the one before may be winding up on a worker, with more
    // threads busy than there are cores so that workers are stopped anywhere in their work: the
    // moments at which Qt's own continuation chain ran a continuation twice and ended the program.
    void orderedJobsRunInTurnWhileEarlierOnesFinish()
    {
        constexpr int kRounds = 10000;
        constexpr int kJobs = 50;
        std::atomic<bool> crowding = true;
        std::vector<std::thread> crowd;
        for (int thread = 0; thread < 2 * QThread::idealThreadCount(); ++thread)
            crowd.emplace_back([&crowding] {
                while (crowding.load(std::memory_order_relaxed))
                    std::this_thread::yield();
            });
        const auto dispersed = qScopeGuard([&] {
            crowding = false;
            for (std::thread &thread : crowd)
                thread.join();
        });
        for (int round = 0; round < kRounds; ++round) {
            async::OrderedJobs jobs;
            std::vector<int> ran; // touched by one job at a time
            for (int job = 0; job < kJobs; ++job)
                jobs.add([&ran, job] { ran.push_back(job); });
            jobs.allDone().waitForFinished();
            QCOMPARE(int(ran.size()), kJobs);
            QVERIFY(std::is_sorted(ran.begin(), ran.end()));
        }
    }

    // The jobs run on the program's own threads: with Qt's pool taken (as a frame's fill
    // waits for it) they still run, and a fill never waits behind them.
    void orderedJobsRunWhileQtsPoolIsTaken()
    {
        const test::QtPoolTaken taken;
        async::OrderedJobs jobs;
        std::atomic<int> ran = 0;
        for (int job = 0; job < 3; ++job)
            jobs.add([&ran] { ++ran; });
        QTRY_COMPARE(ran.load(), 3);
        QVERIFY(jobs.allDone().isFinished());
    }

    void orderedJobsStopAtTheFirstFailureAndCarryIt()
    {
        async::OrderedJobs jobs;
        std::vector<int> ran;
        jobs.add([&ran] { ran.push_back(1); });
        jobs.add([] { throw std::runtime_error("page 2 unreadable"); });
        jobs.add([&ran] { ran.push_back(3); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, jobs.allDone().waitForFinished());
        jobs.add([&ran] { ran.push_back(4); });
        try {
            jobs.allDone().waitForFinished();
            QFAIL("the failure was lost");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("page 2 unreadable"));
        }
        QCOMPARE(ran, std::vector<int>{1});
    }

    void clockIsFixedAndAdvanced()
    {
        const auto at = Timestamp::fromMicros(1'700'000'000'123'456);
        ScopedFixedClock fixed(at);
        QCOMPARE(Clock::now(), at);
        Clock::advance(1500us);
        QCOMPARE(Clock::now().micros(), at.micros() + 1500);
    }

    void timestampIsoRoundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("utc micros") << "2024-03-05T14:07:09.123456Z" << qint64(1709647629123456);
        QTest::newRow("utc millis only") << "2024-03-05T14:07:09.120Z" << qint64(1709647629120000);
        QTest::newRow("offset") << "2024-03-05T19:37:09.000001+05:30" << qint64(1709647629000001);
        QTest::newRow("before epoch") << "1969-12-31T23:59:59.999999Z" << qint64(-1);
    }

    void timestampIsoRoundTrips()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = Timestamp::fromIso8601(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->micros(), micros);
        QCOMPARE(Timestamp::fromIso8601(parsed->toIso8601Utc())->micros(), micros);
        QCOMPARE(Timestamp::fromIso8601(parsed->toIso8601Local())->micros(), micros);
    }

    void timestampLocalParts()
    {
        const auto t = Timestamp::fromLocalDate(QDate(2024, 2, 29), QTime(23, 59, 59)).addMicros(999'999);
        QCOMPARE(t.localDateKey(), QStringLiteral("2024-02-29"));
        QCOMPARE(t.addMicros(1).localDateKey(), QStringLiteral("2024-03-01"));
        QVERIFY(t.toIso8601Local().endsWith(QStringLiteral("23:59:59.999999")));
        QVERIFY(!Timestamp::fromIso8601(QStringLiteral("2024-02-30T00:00:00Z")));
    }

    // The days of a list taken in one pass are the days each instant has on its own, across
    // midnights, changes of the clocks (one at midnight itself) and lists out of order.
    void localDaysAgreeWithEachInstantsOwnDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("from"); // UTC
        QTest::newRow("India") << QByteArray("Asia/Kolkata") << QStringLiteral("2026-03-30T00:00:00Z");
        QTest::newRow("clocks forward at one") << QByteArray("Europe/London") << QStringLiteral("2024-03-29T00:00:00Z");
        QTest::newRow("clocks back at two") << QByteArray("Europe/London") << QStringLiteral("2024-10-25T00:00:00Z");
        QTest::newRow("midnight skipped") << QByteArray("America/Sao_Paulo") << QStringLiteral("2018-11-02T00:00:00Z");
        QTest::newRow("midnight twice") << QByteArray("America/Sao_Paulo") << QStringLiteral("2019-02-15T00:00:00Z");
        QTest::newRow("midnight twice in its own day") << QByteArray("America/Havana") << QStringLiteral("2023-11-03T00:00:00Z");
        QTest::newRow("a day left out") << QByteArray("Pacific/Apia") << QStringLiteral("2011-12-28T00:00:00Z");
    }

    void localDaysAgreeWithEachInstantsOwnDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, from);
        const QByteArray before = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", before);
            else
                qunsetenv("TZ");
        });
        // Every ten minutes for four days: each local midnight is among them.
        const Timestamp start = *Timestamp::fromIso8601(from);
        std::vector<Timestamp> instants;
        for (int step = 0; step < 4 * 24 * 6; ++step)
            instants.push_back(start.addSecs(std::int64_t(step) * 600));
        std::vector<Timestamp> outOfOrder = instants;
        std::reverse(outOfOrder.begin(), outOfOrder.end());
        std::shuffle(outOfOrder.begin(), outOfOrder.end() - 100, std::mt19937(7));
        for (const std::vector<Timestamp> *pass : {&instants, &outOfOrder}) {
            LocalDays days;
            for (const Timestamp at : *pass)
                QCOMPARE(days.dateOf(at), at.localDate());
        }
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
