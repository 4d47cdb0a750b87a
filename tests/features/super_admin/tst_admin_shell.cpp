// The console's frame: sidebar from the desktop width, drawer below it, the selected entry, the
// way back to the shop and the sign-out.
#include "features/super_admin/screens/admin_shell_screen.h"
#include "features/super_admin/screens/errors_screen.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/page_app_bar.h"
#include "support/telemetry_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;

namespace {

// A stand-in console page with the console's top bar.
QWidget *adminShellTestPage(const QString &title)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(adminPageBar(title, page));
    column->addStretch(1);
    return page;
}

// Signs in an operator, routes the console through the real shell builder and waits until that
// shell is on screen, so a test starts on the dashboard with a finished layout. The width passed
// in decides between sidebar and drawer. Members are destroyed in reverse order, so the router
// goes before the gate and the telemetry fixture it was built with; keep it declared last.
struct AdminShellFixture {
    test::TelemetryFixture f;
    // The gate's answer is fixed, whatever account is signed in, so no redirect depends on the
    // session in these tests.
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }};
    std::unique_ptr<AppRouter> router;

    explicit AdminShellFixture(int width)
    {
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        RouteTable table;
        // The page builders run after this constructor has returned, so they take the pointer by
        // value; the scope it points to lives in f.
        state::AppScope *scope = &f.scope();
        auto add = [&table](const QString &pattern, ShellKind shell, PageBuilder build) {
            RouteDef def;
            def.pattern = pattern;
            def.shell = shell;
            def.kind = PageKind::NoTransition;
            def.build = std::move(build);
            table.add(def);
        };
        // The shop page that "back to store" leads to. It has no shell, which places it outside
        // the console's frame.
        add(QStringLiteral("/billing"), ShellKind::None, [](const RouteContext &) { return new QWidget; });
        // The routes come from the shell's own list of entries, so a new entry gets a page here by
        // itself; only the expected labels in the tests need to follow.
        for (const auto &item : AdminShellScreen::navItems()) {
            if (item.route == QLatin1String("/super-admin/errors"))
                add(item.route, ShellKind::Admin, [scope](const RouteContext &c) { return new ErrorsScreen(*scope, *c.router); });
            else
                add(item.route, ShellKind::Admin, [label = item.label](const RouteContext &) { return adminShellTestPage(label); });
        }
        // This route and the ticket route below belong to the console's frame but have no entry in
        // navItems(), which is why no entry is selected on them.
        add(QStringLiteral("/super-admin/users/:id"), ShellKind::Admin,
            [](const RouteContext &) { return adminShellTestPage(QStringLiteral("User")); });
        add(QStringLiteral("/super-admin/support/:ticketId"), ShellKind::Admin,
            [](const RouteContext &) { return new QWidget; });
        table.setShellBuilder(ShellKind::Admin, &buildAdminShell);
        // The table is moved into the router, so every route and the shell builder must be
        // registered before this line.
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        router->view()->resize(width, 800);
        router->view()->show();
        router->go(QStringLiteral("/super-admin"));
        // A widget counts as visible only when its parents are shown too, so the view is shown
        // before this wait. qFatal ends the program, so no test body goes on with a null shell().
        if (!QTest::qWaitFor([this] { return shell() && shell()->isVisible(); }, test::kWaitMs))
            qFatal("no console shell");
    }

    // Looked up anew on each call, because navigation can add and remove frames and a kept pointer
    // could outlive its frame.
    AdminShellScreen *shell() const { return router->view()->findChild<AdminShellScreen *>(); }

    // The menu button of the page on top.
    AdminMenuButton *menuButton() const { return router->currentPage()->findChild<AdminMenuButton *>(); }

    // The prefix, "adminSidebar" or "adminDrawer", picks the container by object name. Only
    // buttons inside that "Entries" container count, so the rows for the shop and the sign-out
    // stay out of the list.
    QStringList labels(const QString &prefix) const
    {
        QStringList out;
        for (auto *button : shell()->findChild<QWidget *>(prefix + QStringLiteral("Entries"))->findChildren<QAbstractButton *>())
            out << button->text();
        return out;
    }

    // Covers the whole frame, sidebar and drawer alike, hidden or not. A button without the
    // "selected" property yields an invalid variant, which reads as false.
    QStringList selected() const
    {
        QStringList out;
        for (auto *button : shell()->findChildren<QAbstractButton *>()) {
            if (button->property("selected").toBool())
                out << button->objectName();
        }
        return out;
    }
};

} // namespace

class TestAdminShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wideWindowsShowTheSidebar()
    {
        // 1024 is the first width with a sidebar; the narrow test uses 1023, so the two together
        // pin the exact boundary.
        AdminShellFixture x(1024);
        QVERIFY(x.shell()->isWide());
        QVERIFY(x.shell()->findChild<QWidget *>(QStringLiteral("adminSidebar"))->isVisible());
        QVERIFY(!x.menuButton()->isVisible());
        // Without a drawer layout the key holds no frame, and openDrawer() answers false instead
        // of opening something hidden.
        QVERIFY(!adminShellScaffoldKey::currentFrame());
        QVERIFY(!adminShellScaffoldKey::openDrawer());
        const QStringList expected{"Dashboard",  "Users",         "Analytics",     "Errors", "Performance",
                                   "User Costs", "Manage Admins", "Notifications", "Support"};
        QCOMPARE(x.labels(QStringLiteral("adminSidebar")), expected);
        // The drawer keeps its entries in the wide layout as well, so the selection below is
        // reported twice, once for each menu.
        QCOMPARE(x.labels(QStringLiteral("adminDrawer")), expected);
        QCOMPARE(x.selected(), QStringList({"adminSidebarEntry_dashboard", "adminDrawerEntry_dashboard"}));
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_shell_wide"));

        x.shell()->findChild<QAbstractButton *>(QStringLiteral("adminSidebarEntry_errors"))->click();
        QCOMPARE(x.router->location(), QStringLiteral("/super-admin/errors"));
        QCOMPARE(x.shell()->selectedRoute(), QStringLiteral("/super-admin/errors"));
        QVERIFY(!x.menuButton()->isVisible()); // the errors page's own bar

        // A user's detail page selects nothing.
        x.router->go(QStringLiteral("/super-admin/users/u42"));
        // The match is not by prefix: "/super-admin/users/u42" starts with the Users route and
        // still leaves Users unselected.
        QCOMPARE(x.shell()->selectedRoute(), QString());
        QVERIFY(x.selected().isEmpty());
        // Nor does a ticket opened from the support desk, on top of it.
        x.router->go(QStringLiteral("/super-admin/support"));
        QCOMPARE(x.shell()->selectedRoute(), QStringLiteral("/super-admin/support"));
        x.router->push(QStringLiteral("/super-admin/support/t1"));
        // After a push the location is waited for, while after go() it is compared at once.
        QTRY_COMPARE(x.router->location(), QStringLiteral("/super-admin/support/t1"));
        QCOMPARE(x.shell()->selectedRoute(), QString());
        QVERIFY(x.selected().isEmpty());
    }

    void narrowWindowsOpenTheDrawerFromThePage()
    {
        AdminShellFixture x(1023);
        QVERIFY(!x.shell()->isWide());
        QVERIFY(!x.shell()->findChild<QWidget *>(QStringLiteral("adminSidebar"))->isVisible());
        // In the narrow layout the key points to the frame in use, so code that has no pointer to
        // the shell can still open its drawer.
        QCOMPARE(adminShellScaffoldKey::currentFrame(), x.shell());
        x.router->go(QStringLiteral("/super-admin/errors"));
        // The null check comes first because the page on top may have no menu button while the new
        // page is being put in place.
        QTRY_VERIFY(x.menuButton() && x.menuButton()->isVisible());
        QVERIFY(!x.shell()->isDrawerOpen());
        x.menuButton()->click();
        QVERIFY(x.shell()->isDrawerOpen());
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_shell_narrow_drawer"));

        // Escape and a press beside the drawer close it and stay on the page.
        QTest::keyClick(x.shell()->findChild<QWidget *>(QStringLiteral("adminDrawer")), Qt::Key_Escape);
        QVERIFY(!x.shell()->isDrawerOpen());
        QCOMPARE(x.router->location(), QStringLiteral("/super-admin/errors"));
        x.menuButton()->click();
        // The point is in the scrim's own coordinates. At x = 900 in a view 1023 wide it lies well
        // to the right of the drawer, so the press lands on the scrim.
        QTest::mouseClick(x.shell()->findChild<QWidget *>(QStringLiteral("adminDrawerScrim")), Qt::LeftButton, {}, QPoint(900, 400));
        QVERIFY(!x.shell()->isDrawerOpen());
        x.menuButton()->click();
        QVERIFY(x.shell()->isDrawerOpen());

        // Choosing an entry closes the drawer and opens the page.
        x.shell()->findChild<QAbstractButton *>(QStringLiteral("adminDrawerEntry_manage_admins"))->click();
        QVERIFY(!x.shell()->isDrawerOpen());
        QCOMPARE(x.router->location(), QStringLiteral("/super-admin/manage-admins"));
        QCOMPARE(x.shell()->selectedRoute(), QStringLiteral("/super-admin/manage-admins"));

        // Widening the window brings the sidebar back and the key goes with the drawer.
        x.menuButton()->click();
        x.router->view()->resize(1300, 800);
        // The frame reacts to the new size only as layout events are handled, so the checks have
        // to wait for them.
        test::settleLayout();
        QVERIFY(x.shell()->isWide());
        QVERIFY(!x.shell()->isDrawerOpen());
        QVERIFY(!x.menuButton()->isVisible());
        QVERIFY(!adminShellScaffoldKey::currentFrame());
        // Narrow again without any navigation: the button of the page already shown must come back
        // by itself.
        x.router->view()->resize(700, 800);
        test::settleLayout();
        QVERIFY(x.menuButton()->isVisible());
        test::saveScreenshot(x.router->view(), QStringLiteral("admin_shell_narrow"));
    }

    // A ticket's chat is pushed over the support list in a frame of its own; back on the list,
    // the menu still opens the drawer, however often that happens.
    void theMenuOpensTheDrawerAfterAPushedPage()
    {
        AdminShellFixture x(800);
        x.router->go(QStringLiteral("/super-admin/support"));
        // The second round starts from the state that a finished push and back leave behind, which
        // a single round would not test.
        for (int round = 0; round < 2; ++round) {
            x.router->push(QStringLiteral("/super-admin/support/t%1").arg(round));
            QTRY_COMPARE(x.router->view()->findChildren<AdminShellScreen *>().size(), 2);
            x.router->back();
            // Waits until the ticket's frame is really gone, so shell() below can only find the
            // support list's frame.
            QTRY_COMPARE(x.router->view()->findChildren<AdminShellScreen *>().size(), 1);
            QCOMPARE(x.router->location(), QStringLiteral("/super-admin/support"));
            QTRY_VERIFY(x.menuButton()->isVisible());
            x.menuButton()->click();
            QVERIFY(x.shell()->isDrawerOpen());
            // Closed again so that the next round's click has to open it.
            x.shell()->closeDrawer();
        }
    }

    // The drawer's Logout row is a row like the ones above it (same kind, place and size), so its
    // icon and label line up with theirs.
    void theDrawersLogoutLinesUp()
    {
        AdminShellFixture x(800);
        x.shell()->openDrawer();
        auto *store = x.shell()->findChild<QAbstractButton *>(QStringLiteral("adminDrawerBackToStore"));
        auto *logout = x.shell()->findChild<QAbstractButton *>(QStringLiteral("adminDrawerLogout"));
        // Positions and sizes mean something only once the drawer is shown and laid out.
        QTRY_VERIFY(logout->isVisible());
        // The meta-object gives the class at run time, so the rows are compared by kind without
        // naming that class here.
        QCOMPARE(QString::fromLatin1(logout->metaObject()->className()), QString::fromLatin1(store->metaObject()->className()));
        QCOMPARE(logout->x(), store->x());
        QCOMPARE(logout->size(), store->size());
    }

    void backToStoreAndLogout()
    {
        AdminShellFixture wide(1280);
        wide.shell()->findChild<QPushButton *>(QStringLiteral("adminLogout"))->click();
        // The search starts at the top-level window, which finds the dialog wherever in that
        // window it is parented.
        QTRY_VERIFY(wide.router->view()->window()->findChild<LogoutDialog *>());
        // Cancelling keeps the operator in the console, so the way back to the shop can be tried
        // from the same frame.
        wide.router->view()->window()->findChild<LogoutDialog *>()->cancelButton()->click();
        wide.shell()->findChild<QPushButton *>(QStringLiteral("adminBackToStore"))->click();
        QCOMPARE(wide.router->location(), QStringLiteral("/billing"));

        // Both fixtures live until the test ends. Each one searches only its own router's view, so
        // their widgets do not mix.
        AdminShellFixture narrow(800);
        narrow.shell()->openDrawer();
        narrow.shell()->findChild<QAbstractButton *>(QStringLiteral("adminDrawerLogout"))->click();
        QVERIFY(!narrow.shell()->isDrawerOpen());
        QTRY_VERIFY(narrow.router->view()->window()->findChild<LogoutDialog *>());
        narrow.router->view()->window()->findChild<LogoutDialog *>()->cancelButton()->click();
        // Choosing Logout closed the drawer, so it has to be opened again for the next row.
        narrow.shell()->openDrawer();
        narrow.shell()->findChild<QAbstractButton *>(QStringLiteral("adminDrawerBackToStore"))->click();
        QVERIFY(!narrow.shell()->isDrawerOpen());
        QCOMPARE(narrow.router->location(), QStringLiteral("/billing"));
    }
};

// The test class is defined in a .cpp file, so its moc output must be included at the end for its
// slots to be found.
QTEST_MAIN(TestAdminShell)
#include "tst_admin_shell.moc"
