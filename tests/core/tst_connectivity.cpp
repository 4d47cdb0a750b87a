/*
 * Checks how network reports turn into the app's online state and how sync counts add up. A fake
 * backend takes the place of the system's: a report given to it passes through ConnectivityService
 * and is read back from the static getters, the status stream and the scope's providers. The fake
 * must be in the scope before initialize() takes the first reading. The sync tests feed counts per
 * collection, and the last test joins both halves to show that a network change leaves the counts
 * alone.
 */
#include "core/services/connectivity_service.h"
#include "core/services/sync_status_service.h"
#include "platform/async/run_sync.h"
#include "platform/state/app_scope.h"

#include "support/fake_reachability.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvex;
using Reach = QNetworkInformation::Reachability;

namespace {
// Call this before ConnectivityService::initialize(), which takes its first reading from the
// installed backend. The scope takes ownership, so the returned reference is good only while the
// scope lives.
test::FakeReachability &installFake(state::AppScope &scope, Reach initial)
{
    auto &backend = scope.install<ReachabilityBackend>(std::make_unique<test::FakeReachability>(initial));
    // The downcast holds because the object handed over on the line above is a FakeReachability.
    return static_cast<test::FakeReachability &>(backend);
}
} // namespace

// Lets addColumn and QFETCH carry the enum in a QVariant. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QNetworkInformation::Reachability)

class TestConnectivity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Until a check has run the answer is online, even though the installed backend says
    // Disconnected.
    void onlineUntilTheFirstCheck()
    {
        QVERIFY(ConnectivityService::isOnline()); // no scope at all
        state::AppScope scope;
        installFake(scope, Reach::Disconnected);
        QVERIFY(ConnectivityService::isOnline());
        QVERIFY(scope.get<IsOnlineProvider>().value());
        // Loading and online hold at the same time, so a reader of IsOnlineProvider alone cannot
        // tell that nothing has been checked yet.
        QVERIFY(scope.get<ConnectivityProvider>().value().isLoading());
        async::runSync(ConnectivityService::initialize());
        QVERIFY(!ConnectivityService::isOnline());
        QCOMPARE(connectivityStatusName(ConnectivityService::currentStatus()), QStringLiteral("offline"));
        QVERIFY(!scope.get<IsOnlineProvider>().value());
    }

    void newWatcherSeesTheCurrentStatusAtOnce()
    {
        state::AppScope scope;
        installFake(scope, Reach::Disconnected);
        async::runSync(ConnectivityService::initialize());
        // Nobody watched while the status was emitted; a later watcher still sees offline.
        const auto &provider = scope.get<ConnectivityProvider>();
        QVERIFY(provider.value().hasData());
        QCOMPARE(provider.value().value(), ConnectivityStatus::offline);
        QVERIFY(!scope.get<IsOnlineProvider>().value());
    }

    // Only Disconnected counts as offline. Local and Site, which promise no internet, and Unknown
    // all count as online.
    void reportsMapToStatuses_data()
    {
        QTest::addColumn<Reach>("report");
        QTest::addColumn<bool>("online");
        QTest::newRow("disconnected") << Reach::Disconnected << false;
        QTest::newRow("local network") << Reach::Local << true;
        QTest::newRow("site") << Reach::Site << true;
        QTest::newRow("internet") << Reach::Online << true;
        QTest::newRow("unknown") << Reach::Unknown << true;
    }

    void reportsMapToStatuses()
    {
        QFETCH(Reach, report);
        QFETCH(bool, online);
        state::AppScope scope;
        // Starts from the opposite of the expected result, so the report has to cause the change:
        // the "unknown" row begins offline and must end online.
        auto &fake = installFake(scope, online ? Reach::Disconnected : Reach::Online);
        async::runSync(ConnectivityService::initialize());
        auto &isOnline = scope.get<IsOnlineProvider>();
        fake.report(report);
        QCOMPARE(ConnectivityService::isOnline(), online);
        QCOMPARE(isOnline.value(), online);
    }

    void everyReportIsEmittedAndListenersEnd()
    {
        state::AppScope scope;
        auto &fake = installFake(scope, Reach::Online);
        QList<ConnectivityStatus> seen;
        // Subscribed before initialize(), so the status of the first check is caught as well.
        auto subscription = ConnectivityService::statusStream().listen([&](const ConnectivityStatus &s) { seen << s; });
        async::runSync(ConnectivityService::initialize());
        fake.report(Reach::Online);
        fake.report(Reach::Online);
        fake.report(Reach::Disconnected);
        // Four entries: one from the first check, two from the repeated Online reports, which are
        // not merged, and one offline.
        QCOMPARE(seen, QList<ConnectivityStatus>({ConnectivityStatus::online, ConnectivityStatus::online,
                                                  ConnectivityStatus::online, ConnectivityStatus::offline}));
        subscription.remove();
        fake.report(Reach::Online);
        QCOMPARE(seen.size(), 4);
        // A second start-up pass checks again without doubling the reports.
        async::runSync(ConnectivityService::initialize());
        auto again = ConnectivityService::statusStream().listen([&](const ConnectivityStatus &s) { seen << s; });
        fake.report(Reach::Disconnected);
        // One report adds one entry, 4 to 5. A backend hooked up twice, or a stream that replayed
        // its last status to a new listener, would give 6.
        QCOMPARE(seen.size(), 5);
    }

    void systemBackendLoadsOrDeclines()
    {
        // Either backend may be missing on a build machine; loading must not fail loudly.
        auto backend = makeSystemReachabilityBackend();
        if (!backend)
            QSKIP("no reachability backend on this machine");
        const Reach now = backend->reachability();
        // Relies on the order of Qt's enum, where Unknown is the lowest value and Online the
        // highest.
        QVERIFY(now >= Reach::Unknown && now <= Reach::Online);
    }

    void syncStatusCollectsPerCollection()
    {
        state::AppScope scope;
        auto &unsynced = scope.get<UnsyncedCountProvider>();
        QCOMPARE(unsynced.value(), 0);
        QVERIFY(SyncStatusService::current().statuses.empty());

        SyncStatusService::updateCollection(QStringLiteral("customers"), false, 4, 0);
        SyncStatusService::updateCollection(QStringLiteral("bills"), true, 10, 2);
        QCOMPARE(unsynced.value(), 2);
        // A second update under a known name replaces that entry: customers goes from 0 to 1
        // unsynced, so the total is 1 + 2 = 3 and there are still two entries.
        SyncStatusService::updateCollection(QStringLiteral("customers"), true, 5, 1);
        const GlobalSyncStatus status = SyncStatusService::current();
        QCOMPARE(status.statuses.size(), std::size_t(2));
        QCOMPARE(status.statuses[0].collection, QStringLiteral("customers")); // first reported stays first
        QCOMPARE(status.find(QStringLiteral("customers"))->totalCount, 5);
        QCOMPARE(status.totalUnsynced(), 3);
        QCOMPARE(unsynced.value(), 3);

        // Bills falls to 0 unsynced, which leaves the 1 of customers.
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 10, 0);
        QCOMPARE(unsynced.value(), 1);
    }

    // A database that does not answer counts as offline, as a lost network does, whatever the
    // network says; it is online again once both are.
    void unreachableDatabaseIsOffline()
    {
        state::AppScope scope;
        auto &fake = installFake(scope, Reach::Online);
        async::runSync(ConnectivityService::initialize());
        auto &online = scope.get<IsOnlineProvider>();
        QVERIFY(online.value());
        ConnectivityService::setDatabaseReachable(false);
        QVERIFY(!ConnectivityService::isOnline());
        QVERIFY(!online.value());
        // The database comes back while the network is down, so each cause has to be remembered on
        // its own.
        fake.report(Reach::Disconnected);
        ConnectivityService::setDatabaseReachable(true);
        QVERIFY(!online.value()); // the network is still down
        fake.report(Reach::Online);
        QVERIFY(online.value());
    }

    void connectivityChangeKeepsTheSyncCounts()
    {
        state::AppScope scope;
        auto &fake = installFake(scope, Reach::Online);
        async::runSync(ConnectivityService::initialize());
        SyncStatusService::updateCollection(QStringLiteral("bills"), true, 3, 2);
        auto &unsynced = scope.get<UnsyncedCountProvider>();
        QCOMPARE(unsynced.value(), 2);
        // Created after the counts are set, so it records only what the network report triggers.
        QSignalSpy spy(&scope.get<GlobalSyncStatusProvider>(), &state::ProviderBase::changed);
        fake.report(Reach::Disconnected);
        QCOMPARE(unsynced.value(), 2);
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
