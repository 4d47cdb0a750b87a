// The console's dashboard, users list, user detail and analytics pages inside the shell, against
// a database of generated shops: what they show, their paging and search, their layouts by
// width, and where they lead.
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include <QScopeGuard>
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/super_admin/screens/admin_shell_screen.h"
#include "features/super_admin/screens/analytics_screen.h"
#include "features/super_admin/screens/super_admin_dashboard_screen.h"
#include "features/super_admin/screens/user_detail_screen.h"
#include "features/super_admin/screens/users_list_screen.h"
#include "features/super_admin/widgets/admin_users_view.h"
#include "features/super_admin/widgets/figure_grid.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/async/async.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/page_app_bar.h"
#include "support/fake_reachability.h"
#include "support/test_database.h"
#include "support/scoped_theme.h"
#include "support/hostile_text.h"
#include "support/telemetry_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace tolvex;
using docdb::Map;

namespace adminPagesTest {

QString pageShopId(int i) { return QStringLiteral("shop%1").arg(i, 3, 10, QLatin1Char('0')); }

struct Console {
    test::TelemetryFixture f;
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }};
    std::unique_ptr<AppRouter> router;

    // `count` shops, shop 0 the newest; every 10th is "Sharma" and was active today.
    void addShops(int count)
    {
        const Timestamp now = Clock::now();
        for (int i = 0; i < count; ++i) {
            Map profile{{QStringLiteral("email"), QStringLiteral("shop%1@example.in").arg(i)},
                        {QStringLiteral("shopName"), i % 10 == 5 ? QStringLiteral("Sharma Store %1").arg(i) : QStringLiteral("Shop %1").arg(i)},
                        {QStringLiteral("ownerName"), QStringLiteral("Owner %1").arg(i)},
                        {QStringLiteral("phone"), QStringLiteral("98450%1").arg(i, 5, 10, QLatin1Char('0'))},
                        {QStringLiteral("createdAt"), now.addSecs(-86400LL * i - 60)}};
            if (i % 3 != 2)
                profile.insert(QStringLiteral("activity"),
                               Map{{QStringLiteral("lastActiveAt"), now.addSecs(-3600LL * i * 7)},
                                   {QStringLiteral("platform"), i % 2 ? QStringLiteral("android") : QStringLiteral("windows")},
                                   {QStringLiteral("appVersion"), QStringLiteral("1.2.%1").arg(i % 4)}});
            f.signIn(pageShopId(i));
            async::runSync(f.db().doc(QStringLiteral("users/") + pageShopId(i)).set(test::registeredProfile(std::move(profile))));
        }
    }

    test::FakeReachability *net = nullptr;

    // `refused`: the database refuses the page's first reads (the operator's rights are not
    // there yet), as it would any read while it cannot be reached.
    void open(const QString &location, int width = 1280, bool admin = true, bool refused = false)
    {
        if (!net)
            net = &test::installReachability(f.scope(), QNetworkInformation::Reachability::Online);
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), admin);
        isSuperAdminProvider(f.scope()).set(admin);
        RouteTable table;
        state::AppScope *scope = &f.scope();
        auto add = [&table](const QString &pattern, ShellKind shell, PageBuilder build, QStringList ids = {}) {
            RouteDef def;
            def.pattern = pattern;
            def.shell = shell;
            def.kind = PageKind::NoTransition;
            def.build = std::move(build);
            def.idParams = std::move(ids);
            table.add(def);
        };
        const auto stand = [](const RouteContext &) { return new QWidget; };
        add(QStringLiteral("/billing"), ShellKind::None, stand);
        add(QStringLiteral("/super-admin/notifications"), ShellKind::Admin, stand);
        add(QStringLiteral("/super-admin"), ShellKind::Admin,
            [scope](const RouteContext &c) { return new SuperAdminDashboardScreen(*scope, *c.router); });
        add(QStringLiteral("/super-admin/users"), ShellKind::Admin,
            [scope](const RouteContext &c) { return new UsersListScreen(*scope, *c.router); });
        add(QStringLiteral("/super-admin/users/:id"), ShellKind::Admin,
            [scope](const RouteContext &c) { return new UserDetailScreen(*scope, *c.router, c.param(QStringLiteral("id"))); },
            {QStringLiteral("id")});
        add(QStringLiteral("/super-admin/analytics"), ShellKind::Admin,
            [scope](const RouteContext &c) { return new AnalyticsScreen(*scope, *c.router); });
        table.setShellBuilder(ShellKind::Admin, &buildAdminShell);
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        router->view()->resize(width, 860);
        router->view()->show();
        if (refused)
            f.signIn(pageShopId(1));
        router->go(location);
        test::settleLayout();
    }

    // The database can be read again: the connectivity says it answers after a spell without the
    // network, during which the operator's rights came back (the report that it was gone reads
    // nothing again, and what it would read then is still refused).
    void databaseBack()
    {
        net->goOffline();
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        net->goOnline();
    }

    QList<QWidget *> failures() const
    {
        QList<QWidget *> shownFailures;
        for (QWidget *w : router->currentPage()->findChildren<QWidget *>(QStringLiteral("readFailure"))) {
            if (w->isVisibleTo(router->view()))
                shownFailures << w;
        }
        return shownFailures;
    }
    QStringList failureTexts() const
    {
        QStringList texts;
        for (QWidget *failure : failures())
            texts << failure->findChild<QLabel *>(QStringLiteral("readFailureText"))->text();
        return texts;
    }

    void resize(int width)
    {
        router->view()->resize(width, 860);
        test::settleLayout();
    }

    template<typename T = QWidget>
    T *shown(const QString &name) const
    {
        for (T *w : router->currentPage()->findChildren<T *>(name)) {
            if (w->isVisibleTo(router->view()))
                return w;
        }
        return nullptr;
    }
    // The text of a shown label or button; empty while it is not shown.
    QString shownText(const QString &name) const
    {
        if (auto *label = shown<QLabel>(name))
            return label->text();
        if (auto *button = shown<QAbstractButton>(name))
            return button->text();
        return {};
    }
    QString title() const
    {
        auto *bar = router->currentPage()->findChild<PageAppBar *>();
        auto *label = bar ? bar->findChildren<QLabel *>().value(0) : nullptr;
        for (QLabel *l : bar->findChildren<QLabel *>()) {
            if (!l->text().isEmpty())
                return l->text();
        }
        return label ? label->text() : QString();
    }
    template<typename T>
    T *page() const
    {
        QWidget *current = router->currentPage();
        if (auto *self = qobject_cast<T *>(current))
            return self;
        return current->findChild<T *>();
    }
    UsersListScreen *usersList() const { return page<UsersListScreen>(); }
    QStringList listedIds() const
    {
        QStringList ids;
        for (const AdminUser &user : usersList()->model().users())
            ids << user.id;
        return ids;
    }
    void loadMore()
    {
        const qsizetype before = listedIds().size();
        QTRY_VERIFY(shown<QPushButton>(QStringLiteral("loadMoreButton")));
        shown<QPushButton>(QStringLiteral("loadMoreButton"))->click();
        // The next page's reads run on the database's thread: wait for it, or for the end.
        QTRY_VERIFY(listedIds().size() > before || shown<QLabel>(QStringLiteral("allLoadedText")));
    }
    void search(const QString &text)
    {
        auto *field = shown<QLineEdit>(QStringLiteral("usersSearchField"));
        QVERIFY(field);
        field->setText(text);
    }
};

} // namespace adminPagesTest

using namespace adminPagesTest;

class TestAdminPages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dashboardShowsTheFiguresAndTheNewestShops();
    void dashboardRefusesAShop();
    void loadMoreShowsItsChevron();
    void dashboardViewAllReadsOnTheThemesStyleSheet();
    void dashboardNotificationsAndRecalculation();
    void usersListPagesAndSearchesEveryUser();
    void usersListLayoutFollowsTheWindow();
    void userDetailShowsProfileAndActivity();
    void analyticsShowsFiguresAfterARecalculation();
    void shopTextsShowAsText();
    void leavingWhileBusy();
    void aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers_data();
    void aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers();
    void retryReadsAgainWhatFailed();
    void aFailureIsToldInPlainWords_data();
    void aFailureIsToldInPlainWords();
};

void TestAdminPages::dashboardShowsTheFiguresAndTheNewestShops()
{
    Console c;
    c.addShops(30);
    // The operator's own account (newest, active now, no shop) is none of the shops.
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    async::runSync(c.f.db().doc(QStringLiteral("users/owner")).set(
        Map{{QStringLiteral("email"), QStringLiteral("owner@tolvex.app")}, {QStringLiteral("createdAt"), Clock::now()},
            {QStringLiteral("activity"), Map{{QStringLiteral("lastActiveAt"), Clock::now()}}}}));
    c.open(QStringLiteral("/super-admin"), 1200);
    QTRY_VERIFY(c.shown(QStringLiteral("statsGrid")));
    QStringList values;
    for (QLabel *label : c.shown(QStringLiteral("statsGrid"))->findChildren<QLabel *>(QStringLiteral("statValue")))
        values << label->text();
    // 30 shops; active today: shops 0 and 1 (shop 2 has no activity, shop 3 was last seen yesterday); new this week: 0..6.
    QCOMPARE(values, (QStringList{"30", "2", "7"}));
    // 1200 less the 220 sidebar and 32 of margins leaves 948: six columns.
    QCOMPARE(c.page<SuperAdminDashboardScreen>()->statsGrid()->columns(), 6);
    QStringList recent;
    for (QLabel *name : c.shown(QStringLiteral("recentUsersBody"))->findChildren<QLabel *>(QStringLiteral("recentUserName")))
        recent << name->text();
    QCOMPARE(recent, (QStringList{"Shop 0", "Shop 1", "Shop 2", "Shop 3", "Shop 4"}));
    QVERIFY(!c.shown(QStringLiteral("notificationsCard")));
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_dashboard_wide"));

    c.resize(1100);
    QCOMPARE(c.page<SuperAdminDashboardScreen>()->statsGrid()->columns(), 3);
    c.resize(599);
    QTRY_VERIFY(c.shown(QStringLiteral("noNotifications")));
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_dashboard_phone"));
    c.resize(600);
    QVERIFY(!c.shown(QStringLiteral("notificationsCard")));

    c.shown<QPushButton>(QStringLiteral("recentUserRow"))->click();
    QTRY_COMPARE(c.router->location(), QStringLiteral("/super-admin/users/shop000"));
}

void TestAdminPages::dashboardViewAllReadsOnTheThemesStyleSheet()
{
    // Under the program's style sheet, whose buttons are filled with the primary green, "View All"
    // keeps a clear background so that its green text shows.
    const test::ScopedLightTheme theme;
    Console c;
    c.addShops(2);
    c.open(QStringLiteral("/super-admin"), 1200);
    QPushButton *viewAll = nullptr;
    QTRY_VERIFY((viewAll = c.shown<QPushButton>(QStringLiteral("viewAllUsersButton"))) != nullptr);
    test::settleLayout();
    const QImage shot = viewAll->grab().toImage();
    QVERIFY(shot.pixelColor(2, shot.height() / 2).rgb() != AppColors::primary.rgb());
}

void TestAdminPages::loadMoreShowsItsChevron()
{
    // Outlined under the program's style sheet, so that the chevron reads as its text does.
    const test::ScopedLightTheme theme;
    Console c;
    c.addShops(26);
    c.open(QStringLiteral("/super-admin/users"), 1280);
    QPushButton *more = nullptr;
    QTRY_VERIFY((more = c.shown<QPushButton>(QStringLiteral("loadMoreButton"))) != nullptr);
    const QImage shot = more->grab().toImage();
    QVERIFY(test::pixelsNear(shot, AppColors::primary, 24) < shot.width() * shot.height() / 4);
    QVERIFY(test::pixelsNear(shot, AppColors::primary, 60) > 4); // the chevron, in the primary colour
}

void TestAdminPages::dashboardRefusesAShop()
{
    Console c;
    c.addShops(2);
    c.open(QStringLiteral("/super-admin"), 1200, false);
    QVERIFY(c.shown(QStringLiteral("accessDeniedPage")));
    QVERIFY(!c.shown(QStringLiteral("statsSection")));
    // The decision can change while the page is open.
    isSuperAdminProvider(c.f.scope()).set(true);
    QTRY_VERIFY(c.shown(QStringLiteral("statsSection")));
    isSuperAdminProvider(c.f.scope()).set(false);
    QTRY_VERIFY(c.shown(QStringLiteral("accessDeniedPage")));
    c.shown<QPushButton>(QStringLiteral("goToDashboardButton"))->click();
    QTRY_COMPARE(c.router->location(), QStringLiteral("/billing"));
}

void TestAdminPages::dashboardNotificationsAndRecalculation()
{
    Console c;
    c.addShops(4);
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    const Timestamp now = Clock::now();
    const auto notice = [&c](Map data) { async::runSync(c.f.db().collection(QStringLiteral("notifications")).add(std::move(data))); };
    notice(Map{{QStringLiteral("title"), QStringLiteral("Diwali offer")}, {QStringLiteral("type"), QStringLiteral("announcement")},
               {QStringLiteral("createdAt"), now.addSecs(-30)}});
    notice(Map{{QStringLiteral("createdAt"), now.addSecs(-10)}});
    c.open(QStringLiteral("/super-admin"), 420);
    QTRY_COMPARE(c.router->currentPage()->findChildren<QWidget *>(QStringLiteral("notificationRow")).size(), 2);
    QStringList titles, types;
    for (QLabel *label : c.router->currentPage()->findChildren<QLabel *>(QStringLiteral("notificationTitle")))
        titles << label->text();
    for (QLabel *label : c.router->currentPage()->findChildren<QLabel *>(QStringLiteral("notificationType")))
        types << label->text();
    QCOMPARE(titles, (QStringList{"Untitled", "Diwali offer"}));
    QCOMPARE(types, (QStringList{"SYSTEM", "ANNOUNCEMENT"}));
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_dashboard_notifications"));
    // Notices read once are not read again when the database is reported back: only a read that
    // failed is (a read again would take the rows away at once for its loading box).
    const QList<QWidget *> rows = c.router->currentPage()->findChildren<QWidget *>(QStringLiteral("notificationRow"));
    c.net->goOffline();
    c.net->goOnline();
    QCOMPARE(c.router->currentPage()->findChildren<QWidget *>(QStringLiteral("notificationRow")), rows);

    // The figures are counted together when the page loads, and say when: a statistics
    // document that an older recalculation left behind changes none of them.
    QTRY_VERIFY(c.shown(QStringLiteral("statsGrid")));
    const auto total = [&c] {
        QWidget *grid = c.shown(QStringLiteral("statsGrid"));
        return grid ? grid->findChild<QLabel *>(QStringLiteral("statValue"))->text() : QString();
    };
    QCOMPARE(total(), QStringLiteral("4"));
    QCOMPARE(c.shownText(QStringLiteral("statsComputedAt")), QStringLiteral("Counted 5 Mar 2025, 2:07 PM"));
    async::runSync(c.f.db().doc(QStringLiteral("app_config/stats")).set(Map{{QStringLiteral("totalUsers"), 1}}));
    c.addShops(6);
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    Clock::advance(std::chrono::hours(1));
    c.shown<QAbstractButton>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE(total(), QStringLiteral("6"));
    QCOMPARE(c.shownText(QStringLiteral("statsComputedAt")), QStringLiteral("Counted 5 Mar 2025, 3:07 PM"));
    c.shown<QAbstractButton>(QStringLiteral("recalculateStatsButton"))->click();
    QTRY_COMPARE(c.f.read(QStringLiteral("app_config/stats"))->value(QStringLiteral("totalUsers")), docdb::Value(6));
    QTRY_VERIFY(c.shown(QStringLiteral("statsGrid")));
    QCOMPARE(total(), QStringLiteral("6"));

    c.shown<QAbstractButton>(QStringLiteral("sendNotificationButton"))->click();
    QTRY_COMPARE(c.router->location(), QStringLiteral("/super-admin/notifications"));
}

// The dashboard left while it recalculates and the users list while its first page loads: the
// work ends without touching the pages that are gone.
void TestAdminPages::leavingWhileBusy()
{
    Console c;
    c.addShops(30);
    c.open(QStringLiteral("/super-admin"), 1280);
    QTRY_VERIFY(c.shown<QAbstractButton>(QStringLiteral("recalculateStatsButton")));
    QPointer<SuperAdminDashboardScreen> dashboard = c.page<SuperAdminDashboardScreen>();
    c.shown<QAbstractButton>(QStringLiteral("recalculateStatsButton"))->click();
    c.router->go(QStringLiteral("/super-admin/users"));
    test::flushDeletions();
    QVERIFY(!dashboard);
    QTRY_COMPARE(async::runningTasks(QStringLiteral("Recalculate stats")), 0);
    QTRY_COMPARE(async::runningTasks(QStringLiteral("Console notifications")), 0);

    QPointer<UsersListScreen> list = c.usersList();
    QVERIFY(list);
    c.router->go(QStringLiteral("/billing"));
    test::flushDeletions();
    QVERIFY(!list);
    QTRY_COMPARE(async::runningTasks(QStringLiteral("Users list")), 0);
    QCOMPARE(c.router->location(), QStringLiteral("/billing"));
}

void TestAdminPages::usersListPagesAndSearchesEveryUser()
{
    Console c;
    c.addShops(60);
    c.open(QStringLiteral("/super-admin/users"), 1280);
    QTRY_COMPARE(c.listedIds().size(), 25);
    QCOMPARE(c.title(), QStringLiteral("All Users (25+)"));
    QTRY_COMPARE(c.shownText(QStringLiteral("loadMoreButton")), QStringLiteral("Load More (25 loaded)"));
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_users_wide"));
    c.loadMore();
    c.loadMore();
    QTRY_COMPARE(c.listedIds().size(), 60);
    QCOMPARE(c.listedIds().last(), pageShopId(59));
    QTRY_COMPARE(c.title(), QStringLiteral("All Users (60)"));
    QTRY_COMPARE(c.shownText(QStringLiteral("allLoadedText")), QStringLiteral("All 60 users loaded"));

    // Six "Sharma" shops, five of them older than the first page of 25.
    c.search(QStringLiteral("SHARMA"));
    QTRY_COMPARE(c.listedIds().size(), 6);
    QCOMPARE(c.listedIds(), (QStringList{pageShopId(5), pageShopId(15), pageShopId(25), pageShopId(35), pageShopId(45), pageShopId(55)}));
    QCOMPARE(c.title(), QStringLiteral("All Users (6)"));
    QVERIFY(c.shown(QStringLiteral("clearSearchButton")));
    c.search(QStringLiteral("nobody at all"));
    QTRY_VERIFY(c.shown<QLabel>(QStringLiteral("usersEmptyText")));
    QTRY_COMPARE(c.shown<QLabel>(QStringLiteral("usersEmptyText"))->text(), QStringLiteral("No users match your filters"));
    QCOMPARE(c.title(), QStringLiteral("All Users (0)")); // read, and none matched
    c.shown<QAbstractButton>(QStringLiteral("clearSearchButton"))->click();
    QTRY_COMPARE(c.listedIds().size(), 25);
    QCOMPARE(c.router->currentPage()->findChild<QLineEdit *>(QStringLiteral("usersSearchField"))->text(), QString());

    // The eye of a row opens its user.
    QTRY_VERIFY(c.shown<adminUi::AdminUsersTable>(QStringLiteral("usersTable")));
    auto *table = c.shown<adminUi::AdminUsersTable>(QStringLiteral("usersTable"));
    const QModelIndex eye = table->model()->index(2, adminUi::AdminUsersModel::ActionsColumn);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(eye).center());
    QTRY_COMPARE(c.router->location(), QStringLiteral("/super-admin/users/shop002"));
}

void TestAdminPages::usersListLayoutFollowsTheWindow()
{
    Console c;
    c.addShops(25);
    c.open(QStringLiteral("/super-admin/users"), 1024);
    QTRY_VERIFY(c.shown(QStringLiteral("usersTable")));
    QVERIFY(!c.shown(QStringLiteral("adminMenuButton")));
    c.resize(1023);
    QTRY_VERIFY(c.shown(QStringLiteral("usersCardList")));
    QVERIFY(c.shown(QStringLiteral("adminMenuButton")));
    c.resize(420);
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_users_phone"));
    // Exactly 25 shops: a full first page offers more, and the next one is empty.
    QCOMPARE(c.title(), QStringLiteral("All Users (25+)"));
    c.loadMore();
    QTRY_COMPARE(c.title(), QStringLiteral("All Users (25)"));
    QTRY_COMPARE(c.shownText(QStringLiteral("allLoadedText")), QStringLiteral("All 25 users loaded"));
}

void TestAdminPages::userDetailShowsProfileAndActivity()
{
    Console c;
    c.addShops(3);
    c.f.signIn(QStringLiteral("shop001"));
    async::runSync(c.f.db().doc(QStringLiteral("users/shop001"))
                       .set(Map{{QStringLiteral("address"), QStringLiteral("12 MG Road, Pune")}, {QStringLiteral("gstNumber"), QStringLiteral("27ABCDE1234F1Z5")}},
                            docdb::SetOptions{.merge = true}));
    c.open(QStringLiteral("/super-admin/users/shop001"), 1280);
    QTRY_VERIFY(c.shown(QStringLiteral("wideLayout")));
    QTRY_COMPARE(c.shownText(QStringLiteral("detailShopName")), QStringLiteral("Shop 1"));
    QCOMPARE(c.shown(QStringLiteral("gstRow"))->findChild<QLabel *>(QStringLiteral("infoText"))->text(), QStringLiteral("GST: 27ABCDE1234F1Z5"));
    QCOMPARE(c.shown(QStringLiteral("joinedRow"))->findChild<QLabel *>(QStringLiteral("infoText"))->text(), QStringLiteral("Joined 1 days ago"));
    QCOMPARE(c.shown(QStringLiteral("platformRow"))->findChild<QLabel *>(QStringLiteral("activityValue"))->text(), QStringLiteral("android"));
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_user_detail_wide"));
    c.resize(600);
    QTRY_VERIFY(c.shown(QStringLiteral("narrowLayout")));
    c.resize(601);
    QTRY_VERIFY(c.shown(QStringLiteral("wideLayout")));

    // A shop without an activity block: "Never" on a grey dot, no platform or version.
    c.router->go(QStringLiteral("/super-admin/users/shop002"));
    QTRY_VERIFY(c.shown(QStringLiteral("lastActiveRow")));
    QCOMPARE(c.shown(QStringLiteral("lastActiveRow"))->findChild<QLabel *>(QStringLiteral("activityValue"))->text(), QStringLiteral("Never"));
    QVERIFY(!c.shown(QStringLiteral("platformRow")) && !c.shown(QStringLiteral("appVersionRow")));
    c.router->go(QStringLiteral("/super-admin/users/nobody"));
    QTRY_VERIFY(c.shown(QStringLiteral("userNotFound")));
}

void TestAdminPages::analyticsShowsFiguresAfterARecalculation()
{
    Console c;
    c.addShops(12);
    c.open(QStringLiteral("/super-admin/analytics"), 1280);
    QTRY_VERIFY(c.shown(QStringLiteral("activityGrid")));
    QTRY_VERIFY(c.router->currentPage()->findChild<QWidget *>(QStringLiteral("platformTile")));
    QStringList tiles;
    for (QWidget *tile : c.router->currentPage()->findChildren<QWidget *>(QStringLiteral("platformTile")))
        tiles << tile->property("platformKey").toString() + QLatin1Char('=') + tile->findChild<QLabel *>(QStringLiteral("platformCount"))->text();
    QCOMPARE(tiles, (QStringList{"windows=4", "android=4", "unknown=4"}));
    // The feature figures come from a provider of their own, maybe a turn after the platforms.
    auto percents = [&] {
        QStringList texts;
        for (QLabel *label : c.router->currentPage()->findChildren<QLabel *>(QStringLiteral("featurePercent")))
            texts << label->text();
        return texts;
    };
    QTRY_COMPARE(percents(), (QStringList{"0%", "0%", "0%", "0%", "30%"}));
    QCOMPARE(c.shown<adminUi::FigureGrid>(QStringLiteral("activityGrid"))->columns(), 4);
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_analytics_wide"));
    // Each of the three activity figures has its own icon (by its shape; their colours differ too).
    QList<QImage> icons;
    for (QWidget *card : c.router->currentPage()->findChildren<QWidget *>(QStringLiteral("metricCard")).mid(0, 3))
        icons << card->findChildren<QLabel *>().first()->pixmap().toImage().convertToFormat(QImage::Format_Alpha8);
    QCOMPARE(icons.size(), 3);
    QVERIFY(icons[0] != icons[1] && icons[1] != icons[2] && icons[0] != icons[2]);
    // At 900 the activity cards take one row, and the growth figures stay in view.
    c.resize(900);
    QCOMPARE(c.shown<adminUi::FigureGrid>(QStringLiteral("activityGrid"))->columns(), 4);
    QVERIFY(c.shown(QStringLiteral("newThisWeekCard"))->mapTo(c.router->view(), QPoint(0, c.shown(QStringLiteral("newThisWeekCard"))->height())).y()
            < c.router->view()->height());
    c.resize(420);
    QCOMPARE(c.shown<adminUi::FigureGrid>(QStringLiteral("activityGrid"))->columns(), 2);
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_analytics_phone"));
}

// A shop writes its own profile: a name, owner or address made of markup shows as that text on
// every page of the console, never as a picture from the operator's disk or a badge.
void TestAdminPages::shopTextsShowAsText()
{
    Console c;
    c.addShops(2);
    const QString markup = test::hostile::markup();
    c.f.signIn(pageShopId(0));
    async::runSync(c.f.db().doc(QStringLiteral("users/") + pageShopId(0))
                       .set(Map{{QStringLiteral("shopName"), markup}, {QStringLiteral("ownerName"), markup},
                                {QStringLiteral("address"), markup}, {QStringLiteral("gstNumber"), markup}},
                            docdb::SetOptions{.merge = true}));
    const QString marker = QStringLiteral("<b style");
    c.open(QStringLiteral("/super-admin"), 1280);
    QTRY_VERIFY(c.shown(QStringLiteral("recentUsersBody")));
    QTRY_VERIFY(!test::hostile::labelsShowing(c.router->view(), marker).isEmpty());
    QCOMPARE(test::hostile::labelsDrawingMarkup(c.router->view(), marker), QStringList());

    c.router->go(QStringLiteral("/super-admin/users/") + pageShopId(0));
    QTRY_COMPARE(c.shownText(QStringLiteral("detailShopName")), markup);
    QVERIFY(test::hostile::labelsShowing(c.router->view(), marker).size() >= 3);
    QCOMPARE(test::hostile::labelsDrawingMarkup(c.router->view(), marker), QStringList());
}

void TestAdminPages::aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("failed");     // what each failure names, in page order
    QTest::addColumn<QStringList>("neverShown"); // figures and empty forms that would pass for facts
    QTest::addColumn<QString>("readAgain");      // what shows once the database answers
    QTest::newRow("dashboard") << "/super-admin" << 1280 << QStringList{"The figures", "The newest shops"}
                               << QStringList{"statsGrid", "statValue", "recentUserRow"} << "statsGrid";
    QTest::newRow("dashboard on a phone") << "/super-admin" << 420 << QStringList{"The figures", "The newest shops", "The notices sent"}
                                          << QStringList{"statsGrid", "noNotifications"} << "noNotifications";
    QTest::newRow("users") << "/super-admin/users" << 1280 << QStringList{"The users"}
                           << QStringList{"usersEmpty", "usersEmptyText", "loadMoreButton", "allLoadedText"} << "usersTable";
    QTest::newRow("users on a phone") << "/super-admin/users" << 480 << QStringList{"The users"} << QStringList{"usersEmpty"}
                                      << "usersCardList";
    QTest::newRow("user detail") << "/super-admin/users/shop002" << 1280 << QStringList{"This shop's profile"}
                                 << QStringList{"userNotFound", "profileCard"} << "profileCard";
    QTest::newRow("analytics") << "/super-admin/analytics" << 1280
                               << QStringList{"The activity figures", "Feature usage", "The platform figures"}
                               << QStringList{"activityGrid", "metricCard", "newTodayCard", "featurePercent", "platformTile", "noPlatformData"}
                               << "activityGrid";
}

// Every read of these pages refused: each section says what it could not read, with Retry, and
// shows no figure, no empty list and no "not found"; once the database answers again each reads
// again without a click.
void TestAdminPages::aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers()
{
    QFETCH(QString, location);
    QFETCH(int, width);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, neverShown);
    QFETCH(QString, readAgain);
    Console c;
    c.addShops(3);
    c.open(location, width, true, true);
    QTRY_COMPARE(c.failures().size(), failed.size());
    const QStringList texts = c.failureTexts();
    for (int i = 0; i < failed.size(); ++i)
        QCOMPARE(texts[i], failed[i] + QStringLiteral(" could not be read: the database refused this account."));
    for (QWidget *failure : c.failures()) {
        QVERIFY(failure->findChild<QPushButton *>(QStringLiteral("readFailureRetry")));
        QVERIFY(failure->findChild<QLabel *>(QStringLiteral("readFailureDetail"))->text().startsWith(QStringLiteral("Error: [permission-denied]")));
    }
    for (const QString &fact : neverShown)
        QVERIFY2(!c.shown(fact), qPrintable(fact));
    if (location == QLatin1String("/super-admin/users"))
        QCOMPARE(c.title(), QStringLiteral("All Users")); // no count without a page read
    test::saveScreenshot(c.router->view(), QStringLiteral("admin_read_failure_%1_%2").arg(QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))).arg(width));

    c.databaseBack();
    QTRY_VERIFY(c.shown(readAgain));
    QTRY_COMPARE(c.failures().size(), 0);
}

// Retry reads again what failed, and only that: the figures come back while a page of users that
// fails again says so again.
void TestAdminPages::retryReadsAgainWhatFailed()
{
    Console c;
    c.addShops(30);
    c.open(QStringLiteral("/super-admin/users"), 1280, true, true);
    QTRY_COMPARE(c.failures().size(), 1);
    c.failures().first()->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
    QTRY_COMPARE(c.failures().size(), 1); // still refused
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    c.failures().first()->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
    QTRY_COMPARE(c.listedIds().size(), 25);
    QCOMPARE(c.title(), QStringLiteral("All Users (25+)"));

    // A further page that fails keeps the users shown and says so below them; the database
    // answering again brings the page.
    c.f.signIn(pageShopId(1));
    QTRY_VERIFY(c.shown<QPushButton>(QStringLiteral("loadMoreButton")));
    c.shown<QPushButton>(QStringLiteral("loadMoreButton"))->click();
    QTRY_COMPARE(c.failureTexts(), QStringList{"More users could not be read: the database refused this account."});
    QCOMPARE(c.listedIds().size(), 25);
    QVERIFY(c.shown(QStringLiteral("usersTable")));
    c.databaseBack();
    QTRY_COMPARE(c.listedIds().size(), 30);
    QCOMPARE(c.failures().size(), 0);

    // The dashboard's figures, refused, and then retried by hand.
    c.f.signIn(pageShopId(1));
    c.router->go(QStringLiteral("/super-admin"));
    QTRY_VERIFY(c.shown(QStringLiteral("statsSection")));
    c.shown<QAbstractButton>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE(c.failures().size(), 2);
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    c.shown(QStringLiteral("statsSection"))->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
    QTRY_VERIFY(c.shown(QStringLiteral("statsGrid")));
    QCOMPARE(c.failureTexts(), QStringList{"The newest shops could not be read: the database refused this account."});

    // The platform figures retried after a failed recalculation: the recalculation runs again
    // first, so the figures are the shops' and not what an older one left (here, none).
    c.f.signIn(pageShopId(1));
    c.router->go(QStringLiteral("/super-admin/analytics"));
    QTRY_COMPARE(c.failures().size(), 2); // the activity figures read before stay
    c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    c.shown(QStringLiteral("platformCard"))->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
    QTRY_VERIFY(c.router->currentPage()->findChild<QWidget *>(QStringLiteral("platformTile")));
    QVERIFY(!c.shown(QStringLiteral("noPlatformData")));
}

void TestAdminPages::aFailureIsToldInPlainWords_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("cannot be reached") << "[unavailable] failed to connect to all addresses"
                                       << "The figures could not be read: the database cannot be reached. Tolvex reads again as "
                                          "soon as it answers.";
    QTest::newRow("refused") << "[permission-denied] Missing or insufficient permissions."
                             << "The figures could not be read: the database refused this account.";
    QTest::newRow("anything else") << "[internal] stats document damaged" << "The figures could not be read.";
    QTest::newRow("a code later in the text") << "read failed: [unavailable]" << "The figures could not be read.";
}

void TestAdminPages::aFailureIsToldInPlainWords()
{
    QFETCH(QString, error);
    QFETCH(QString, sentence);
    QCOMPARE(adminUi::readFailureSentence(QStringLiteral("The figures"), error), sentence);
}

QTEST_MAIN(TestAdminPages)
#include "tst_admin_pages.moc"
