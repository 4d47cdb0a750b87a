// The console's loaded data belongs to the operator who loaded it: when another account signs in
// on the same program (or nobody is signed in), none of it is shown again.
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/providers/monitoring_providers.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "support/test_database.h"
#include "support/account_fixture.h"

#include <QtTest>

using namespace tolvex;

namespace consoleSessionTest {
// Asha and Ravi are listed as operators in the test's configuration; Meena's account is the shop
// whose data they load.
const QString kConsoleAsha = QStringLiteral("asha@tolvex.app");
const QString kConsoleRavi = QStringLiteral("ravi@tolvex.app");
const QString kConsoleShop = QStringLiteral("meena@shop.in");
const QString kConsolePassword = QStringLiteral("console pass 42");
} // namespace consoleSessionTest

class TestConsoleSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadedDataIsDroppedWhenTheAccountChanges()
    {
        using namespace consoleSessionTest;
        test::AccountFixture fx;
        DeploymentConfig config;
        config.primaryOwnerEmail = kConsoleAsha;
        config.superAdminEmails = QStringList{kConsoleAsha, kConsoleRavi};
        // Set before the accounts are made and signed in, so both operators already count as
        // admins when their sessions start.
        DeploymentConfig::setCurrent(config);
        const QString shop = fx.createAccount(kConsoleShop, kConsolePassword);
        fx.createAccount(kConsoleAsha, kConsolePassword);
        fx.createAccount(kConsoleRavi, kConsolePassword);
        auto &identity = fx.identity();
        // The shop signs in to write its own profile, then signs out so that the operator's
        // session starts from nobody.
        async::runSync(identity.signInWithEmailAndPassword(kConsoleShop, kConsolePassword));
        async::runSync(fx.database().doc(QStringLiteral("users/") + shop).set(test::registeredProfile({{"email", kConsoleShop}, {"shopName", "Meena Stores"}})));
        async::runSync(identity.signOut());

        async::runSync(identity.signInWithEmailAndPassword(kConsoleAsha, kConsolePassword));
        QVERIFY(identity.isAdmin());
        state::AppScope &scope = fx.scope();
        AdminConsoleProviders &console = adminConsoleProviders(scope);
        // A search text is typed state, not loaded data; it is set here so that its reset can be
        // seen after the sign-out.
        console.usersSearchQuery.set(QStringLiteral("meena"));
        console.adminStats.ensureLoaded();
        // The references are kept across the account change and used again for Ravi, so dropping
        // data must empty these same providers, not replace them.
        LoadedProvider<std::optional<AdminUser>> &detail = console.userDetail(shop);
        detail.ensureLoaded();
        PerformanceProviders &performance = performanceProviders(scope);
        performance.ensureLoaded();
        UsageSummaryProvider &usage = usageSummaryProvider(scope);
        usage.ensureLoaded();
        AdminEmailsProvider &emails = adminEmailsProvider(scope);
        emails.ensureLoaded();
        // Usage only has to finish loading, since it may end without data; the others must really
        // hold some, or the checks after the sign-out would prove nothing.
        QTRY_VERIFY(console.adminStats.value().hasData() && detail.value().hasData() && !usage.value().isLoading()
                    && performance.crashFreeStats.value().hasData() && emails.value().hasData());
        // One user, although three accounts exist: only the shop has had a profile written under
        // "users/".
        QCOMPARE(console.adminStats.value().value().totalUsers, 1);
        QCOMPARE(detail.value().value()->shopName, QStringLiteral("Meena Stores"));

        // A fresh token of the same account changes nothing.
        async::runSync(identity.getIdToken(true));
        // Checked without waiting: had the token change dropped the data, both would be loading
        // now.
        QVERIFY(console.adminStats.value().hasData() && detail.value().hasData());

        // Signed out: nothing that was loaded is left to show.
        async::runSync(identity.signOut());
        // A dropped provider reads as loading, the same state as before its first load. The reset
        // is complete by the time signOut() has finished.
        QVERIFY(console.adminStats.value().isLoading());
        QVERIFY(detail.value().isLoading());
        QVERIFY(console.recentUsers.value().isLoading());
        QCOMPARE(console.usersSearchQuery.value(), QString());
        QVERIFY(performance.crashFreeStats.value().isLoading());
        QVERIFY(usage.value().isLoading());
        QVERIFY(emails.value().isLoading());

        // The next operator's pages load afresh.
        async::runSync(identity.signInWithEmailAndPassword(kConsoleRavi, kConsolePassword));
        // Each load is asked for again, because data dropped for Asha must not count as already
        // loaded for Ravi.
        console.adminStats.ensureLoaded();
        detail.ensureLoaded();
        QTRY_VERIFY(console.adminStats.value().hasData() && detail.value().hasData());
        QCOMPARE(console.adminStats.value().value().totalUsers, 1);
    }
};

QTEST_MAIN(TestConsoleSession)
#include "tst_console_session.moc"
