// The hosted operators' list and the seeding of the "admins" documents, on the test database
// with its access rules.
#include "backend/docdb/server_rights.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/super_admin/services/super_admin_service.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

using namespace tolvex;
using async::runSync;
using docdb::Array;
using docdb::Map;

namespace {

const QString kListOwner = QStringLiteral("owner@tolvex.app");

struct SuperAdminServiceFixture {
    test::TelemetryFixture f;
    DeploymentConfig saved = DeploymentConfig::current();

    SuperAdminServiceFixture()
    {
        DeploymentConfig config;
        config.primaryOwnerEmail = kListOwner;
        config.superAdminEmails = QStringList{kListOwner, QStringLiteral("builtin@tolvex.app")};
        DeploymentConfig::setCurrent(config);
        f.signIn(QStringLiteral("owner"), kListOwner, true);
    }
    ~SuperAdminServiceFixture()
    {
        SuperAdminService::setChangeHookForTesting({});
        DeploymentConfig::setCurrent(saved);
    }

    std::optional<Map> list() { return f.read(QStringLiteral("app_config/super_admins")); }
    QStringList storedEmails()
    {
        QStringList out;
        if (const auto doc = list()) {
            for (const auto &entry : doc->value(QStringLiteral("emails")).toArray())
                out << entry.toString();
        }
        return out;
    }
    // Another console's write, with the service's rights.
    void writeList(Array emails)
    {
        const backend::docdb::ServerRightsScope server;
        runSync(f.db().doc(QStringLiteral("app_config/super_admins")).set({{"emails", std::move(emails)}, {"primaryOwner", kListOwner}}));
    }
};

QCoro::Task<> waitForSeed(std::exception_ptr &error, bool &ended)
{
    try {
        auto seeded = SuperAdminService::ensureAdminSeeded();
        co_await std::move(seeded);
    } catch (...) {
        error = std::current_exception();
    }
    ended = true;
}

} // namespace

class TestSuperAdminService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aMissingListIsCreatedWithTheOwnerAlone()
    {
        SuperAdminServiceFixture x;
        QCOMPARE(runSync(SuperAdminService::getAdminEmails()), QStringList{kListOwner});
        const auto doc = x.list();
        QVERIFY(doc);
        QCOMPARE(x.storedEmails(), QStringList{kListOwner});
        QCOMPARE(doc->value(QStringLiteral("primaryOwner")).toString(), kListOwner);
        QVERIFY(doc->value(QStringLiteral("createdAt")).isTimestamp());
        QVERIFY(doc->value(QStringLiteral("updatedAt")).isTimestamp());
    }

    void theOwnerIsPutFirstWithoutChangingTheDocument()
    {
        SuperAdminServiceFixture x;
        x.writeList({"Deputy@Tolvex.app ", "other@tolvex.app"});
        QCOMPARE(runSync(SuperAdminService::getAdminEmails()), QStringList({kListOwner, "deputy@tolvex.app", "other@tolvex.app"}));
        QCOMPARE(x.storedEmails(), QStringList({"Deputy@Tolvex.app ", "other@tolvex.app"}));
    }

    // Another console creates the list between this one finding it missing and creating it:
    // the list it made stays.
    void creatingTheListNeverReplacesOne()
    {
        SuperAdminServiceFixture x;
        SuperAdminService::setChangeHookForTesting([&x]() -> QCoro::Task<> {
            x.writeList({kListOwner, "first@tolvex.app"});
            co_return;
        });
        runSync(SuperAdminService::getAdminEmails());
        SuperAdminService::setChangeHookForTesting({});
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "first@tolvex.app"}));
        QCOMPARE(runSync(SuperAdminService::getAdminEmails()), QStringList({kListOwner, "first@tolvex.app"}));
    }

    void addingAndRemoving()
    {
        SuperAdminServiceFixture x;
        // Refused before anything is read: the list is not even created.
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("no-at-sign"))));
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("   "))));
        QVERIFY(!x.list());

        QVERIFY(runSync(SuperAdminService::addAdminEmail(QStringLiteral("  New.Admin@Tolvex.APP "))));
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "new.admin@tolvex.app"}));
        QVERIFY(x.list()->value(QStringLiteral("createdAt")).isTimestamp());
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("NEW.ADMIN@tolvex.app"))));
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("Owner@Tolvex.app"))));

        QVERIFY(!runSync(SuperAdminService::removeAdminEmail(QStringLiteral(" OWNER@tolvex.app"))));
        QVERIFY(!runSync(SuperAdminService::removeAdminEmail(QStringLiteral("stranger@tolvex.app"))));
        QVERIFY(runSync(SuperAdminService::removeAdminEmail(QStringLiteral("New.Admin@tolvex.app"))));
        QCOMPARE(x.storedEmails(), QStringList{kListOwner});
        QCOMPARE(runSync(SuperAdminService::getAdminEmails()), QStringList{kListOwner});
    }

    // An operator that the deployment lists keeps its access whatever the hosted list holds:
    // removing it there would report a change that never takes effect, so it is refused, and
    // adding it answers that it is already an operator.
    void deploymentOperatorsAreNotChangedHere()
    {
        SuperAdminServiceFixture x;
        x.writeList({kListOwner, "builtin@tolvex.app", "extra@tolvex.app"});
        QVERIFY(!runSync(SuperAdminService::removeAdminEmail(QStringLiteral("Builtin@tolvex.app"))));
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("builtin@tolvex.app"))));
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "builtin@tolvex.app", "extra@tolvex.app"}));
        QVERIFY(runSync(SuperAdminService::removeAdminEmail(QStringLiteral("extra@tolvex.app"))));
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "builtin@tolvex.app"}));
    }

    // Two consoles change the list at once; the first holds between its read and its write while
    // the second starts.
    void concurrentChangesAreBothKept()
    {
        SuperAdminServiceFixture x;
        x.writeList({kListOwner, "leaving@tolvex.app"});
        int calls = 0;
        bool released = false;
        SuperAdminService::setChangeHookForTesting([&calls, &released]() -> QCoro::Task<> {
            if (++calls != 1)
                co_return;
            while (!released)
                co_await async::delay(std::chrono::milliseconds(5));
        });
        auto add = SuperAdminService::addAdminEmail(QStringLiteral("joining@tolvex.app"));
        QTRY_COMPARE(calls, 1); // the add holds between its read and its write
        auto remove = SuperAdminService::removeAdminEmail(QStringLiteral("leaving@tolvex.app"));
        released = true;
        QVERIFY(runSync(std::move(add)));
        QVERIFY(runSync(std::move(remove)));
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "joining@tolvex.app"}));
    }

    // Only the primary owner changes the list: an operator's attempt is refused by the rules and
    // answered false; a read refused to a shop fails, never answering the owner alone.
    void othersCannotChangeTheList()
    {
        SuperAdminServiceFixture x;
        x.writeList({kListOwner, "deputy@tolvex.app"});
        x.f.signIn(QStringLiteral("deputy"), QStringLiteral("deputy@tolvex.app"), true);
        QCOMPARE(runSync(SuperAdminService::getAdminEmails()), QStringList({kListOwner, "deputy@tolvex.app"}));
        QVERIFY(!runSync(SuperAdminService::addAdminEmail(QStringLiteral("friend@tolvex.app"))));
        QVERIFY(!runSync(SuperAdminService::removeAdminEmail(QStringLiteral("deputy@tolvex.app"))));
        x.f.signIn(QStringLiteral("shop"), QStringLiteral("shop@tolvex.app"), false);
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, runSync(SuperAdminService::getAdminEmails()));
        QCOMPARE(x.storedEmails(), QStringList({kListOwner, "deputy@tolvex.app"}));
    }

    void seedingRunsOncePerScope()
    {
        SuperAdminServiceFixture x;
        runSync(SuperAdminService::ensureAdminSeeded());
        const auto admins = x.f.readAll(QStringLiteral("admins"));
        QCOMPARE(admins.size(), std::size_t(2));
        QCOMPARE(admins[0].id(), QStringLiteral("builtin@tolvex.app"));
        QVERIFY(admins[1].data().value(QStringLiteral("addedAt")).isTimestamp());
        QCOMPARE(admins[1].data().value(QStringLiteral("email")).toString(), kListOwner);

        // A second call does not run again, even with the documents gone.
        {
            const backend::docdb::ServerRightsScope server;
            runSync(x.f.db().doc(QStringLiteral("admins/builtin@tolvex.app")).remove());
        }
        runSync(SuperAdminService::ensureAdminSeeded());
        QCOMPARE(x.f.readAll(QStringLiteral("admins")).size(), std::size_t(1));
    }

    void seedingStopsWhenTheOwnerIsSeeded()
    {
        SuperAdminServiceFixture x;
        {
            const backend::docdb::ServerRightsScope server;
            runSync(x.f.db().doc(QStringLiteral("admins/") + kListOwner).set({{"email", kListOwner}}));
        }
        runSync(SuperAdminService::ensureAdminSeeded());
        QCOMPARE(x.f.readAll(QStringLiteral("admins")).size(), std::size_t(1));
    }

    // A wait for a seed still loading ends when the scope goes first (a sign-out, the program's
    // end), as an abandonment, rather than keeping its task suspended for good.
    void seedingWaitEndsWhenItsScopeGoes()
    {
        bool ended = false;
        std::exception_ptr error;
        {
            state::AppScope scope;
            auto &seed = scope.get<AdminSeedProvider>();
            seed.ensureLoaded(); // no database in this scope: answered at once
            QVERIFY(!seed.value().isLoading());
            seed.set(state::AsyncValue<bool>::loading()); // as while a load is under way
            waitForSeed(error, ended);
            QVERIFY(!ended);
        }
        QTRY_VERIFY(ended);
        QVERIFY(async::isAbandoned(error));
    }
};

QTEST_GUILESS_MAIN(TestSuperAdminService)
#include "tst_super_admin_service.moc"
