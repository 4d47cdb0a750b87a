#include "app_routes.h"
#include "backend/common/sqlite_db.h"
#include "backend/docdb/server_rights.h"
#include "backend/embedded_backend.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "core/services/offline_storage_service.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/prefs/prefs.h"
#include "router/app_router.h"

#include "features/auth/session_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace tolvex;
using test::SessionFixture;

namespace {

docdb::Map setUpShop(const QString &profileEmail = test::kEmail)
{
    return {{QStringLiteral("shopName"), QStringLiteral("Asha Stores")},
            {QStringLiteral("email"), profileEmail},
            {QStringLiteral("isShopSetupComplete"), true}};
}

// The deployment's operator list for one test.
struct Operators {
    explicit Operators(QStringList emails)
    {
        DeploymentConfig config = DeploymentConfig::current();
        config.superAdminEmails = std::move(emails);
        DeploymentConfig::setCurrent(config);
    }
    ~Operators() { DeploymentConfig::setCurrent(m_saved); }
    DeploymentConfig m_saved = DeploymentConfig::current();
};

AppRouter &startRouter(SessionFixture &f, const QString &lastRoute = {})
{
    async::runSync(OfflineStorageService::initialize());
    if (!lastRoute.isEmpty())
        OfflineStorageService::prefs()->setString(QStringLiteral("last_route"), lastRoute);
    AppRouter &router = appRouter(f.scope());
    // The sections stand for finished screens: a page that is not built yet is never restored.
    std::vector<QString> sections;
    for (const RouteDef &route : router.routes().routes()) {
        if (route.shell != ShellKind::None)
            sections.push_back(route.pattern);
    }
    for (const QString &pattern : sections)
        router.routes().setBuilder(pattern, [](const RouteContext &) { return new QWidget(); });
    router.view();
    return router;
}

// A session whose profile read does not answer until told to.
class HangingProfileRead : public FirebaseAuthNotifier {
public:
    using FirebaseAuthNotifier::FirebaseAuthNotifier;
    bool hang = true;

protected:
    QCoro::Task<docdb::DocumentSnapshot> readProfileDocument(QString uid) override
    {
        if (!hang) {
            auto read = FirebaseAuthNotifier::readProfileDocument(uid);
            co_return co_await std::move(read);
        }
        co_await async::delay(std::chrono::hours(1));
        co_return docdb::DocumentSnapshot();
    }
};

} // namespace

// The guard on the real session: the identity client, the profile load and the deployment's
// operator list.
class TestRouterSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rememberedShopReturnsToItsLastRoute()
    {
        SessionFixture f;
        f.rememberedUser(setUpShop());
        AppRouter &router = startRouter(f, QStringLiteral("/khata"));
        QCOMPARE(router.location(), QStringLiteral("/loading"));
        QTRY_COMPARE(router.location(), QStringLiteral("/khata"));
    }

    // A profile read that times out keeps the shop away from the set-up: the loading page shows
    // the error with a retry, and the retry goes on to the remembered page.
    void unreadableProfileOffersARetryNotTheSetUp()
    {
        SessionTimings timings = test::quickTimings();
        timings.profileReadTimeout = std::chrono::milliseconds(150);
        SessionFixture f(timings);
        f.rememberedUser(setUpShop());
        auto &session = f.installSession<HangingProfileRead>();
        AppRouter &router = startRouter(f, QStringLiteral("/khata"));
        QTRY_VERIFY(session.state().profileLoadFailed());
        QPushButton *retry = nullptr;
        QTRY_VERIFY((retry = router.view()->findChild<QPushButton *>(QStringLiteral("splashRetry"))) && !retry->isHidden());
        QCOMPARE(router.view()->findChild<QLabel *>(QStringLiteral("splashError"))->text(),
                 QStringLiteral("Failed to load user profile"));
        // The loading page's poll has its turn (now rather than in half a second).
        auto *poll = router.view()->findChild<QTimer *>(QStringLiteral("loadingGuardPoll"));
        QVERIFY(poll);
        QSignalSpy polled(poll, &QTimer::timeout);
        poll->start(0);
        QTRY_VERIFY(polled.count() > 0);
        QCOMPARE(router.location(), QStringLiteral("/loading"));

        session.hang = false;
        retry->click();
        QTRY_COMPARE(router.location(), QStringLiteral("/khata"));
        QVERIFY(session.state().isShopSetupComplete);
    }

    void nobodyRememberedGoesToSignIn()
    {
        SessionFixture f;
        AppRouter &router = startRouter(f, QStringLiteral("/khata"));
        QTRY_COMPARE(router.location(), QStringLiteral("/login"));
        QVERIFY(!router.pendingLocation());
    }

    void operatorRightsComeFromTheVerifiedAccount()
    {
        SessionFixture f; // (it starts from the default deployment settings)
        Operators operators({test::kEmail});
        f.rememberedUser({{QStringLiteral("email"), test::kEmail}}); // no shop set up
        AppRouter &router = startRouter(f, QStringLiteral("/super-admin/users"));
        QTRY_COMPARE(router.location(), QStringLiteral("/super-admin/users"));
        router.go(QStringLiteral("/super-admin/login"));
        QCOMPARE(router.location(), QStringLiteral("/super-admin"));
    }

    // On the deployment's list but not verified: the token grants no operator rights, so the
    // console stays out of reach.
    void aListedButUnverifiedAccountReachesNothing()
    {
        SessionFixture f;
        Operators operators({test::kEmail});
        const QString uid = f.rememberedUser(setUpShop());
        f.accounts().backend().identity().accounts().db().execute("UPDATE accounts SET email_verified = 0 WHERE uid = ?", {uid});
        AppRouter &router = startRouter(f, QStringLiteral("/super-admin/users"));
        QTRY_COMPARE(router.location(), QStringLiteral("/billing"));
        QVERIFY(!f.identity().isAdmin());
        router.go(QStringLiteral("/super-admin"));
        QCOMPARE(router.location(), QStringLiteral("/billing"));
    }

    // An operator of the hosted list only: in while listed, out once dropped from it.
    void droppedFromTheHostedListReachesNothing()
    {
        SessionFixture f;
        Operators operators({QStringLiteral("owner@tolvex.app")});
        auto hostedList = [&f](docdb::Array emails) {
            const backend::docdb::ServerRightsScope server;
            async::runSync(f.db().doc(QStringLiteral("app_config/super_admins"))
                               .set({{"emails", std::move(emails)}, {"primaryOwner", "owner@tolvex.app"}}));
        };
        hostedList({"owner@tolvex.app", test::kEmail});
        f.rememberedUser(setUpShop());
        AppRouter &router = startRouter(f, QStringLiteral("/super-admin/users"));
        QTRY_COMPARE(router.location(), QStringLiteral("/super-admin/users"));

        hostedList({"owner@tolvex.app"});
        async::runSync(f.identity().getIdTokenResult(true));
        QVERIFY(!f.identity().isAdmin());
        router.go(QStringLiteral("/super-admin"));
        QCOMPARE(router.location(), QStringLiteral("/billing"));
    }

    void aProfileFieldGrantsNothing()
    {
        SessionFixture f;
        Operators operators({QStringLiteral("owner@tolvex.app")});
        f.rememberedUser(setUpShop(QStringLiteral("owner@tolvex.app"))); // the profile claims the operator's address
        AppRouter &router = startRouter(f, QStringLiteral("/super-admin/errors"));
        QTRY_COMPARE(router.location(), QStringLiteral("/billing"));
        router.go(QStringLiteral("/super-admin"));
        QCOMPARE(router.location(), QStringLiteral("/billing"));
    }
};

QTEST_MAIN(TestRouterSession)
#include "tst_router_session.moc"
