// The shells around the section pages: the layout chosen by the window's width, the selected
// section following the location, the desktop sidebar's collapse choice and its notifications
// entry, the shop's identity, and the pages pushed over the shell.

#include "app_routes.h"
#include "core/theme/app_theme.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/notifications/widgets/notification_bell.h"
#include "features/shell/screens/app_shell.h"
#include "features/shell/screens/web_shell.h"
#include "features/shell/widgets/sidebar_entry.h"
#include "platform/ui/elided_label.h"
#include "features/super_admin/screens/admin_shell_screen.h"
#include "models/theme_settings_model.h"
#include "platform/deployment/deployment_config.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/logout_dialog.h"

#include "features/auth/session_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// A shop signed in on the embedded services, the program's route table behind a guard that
// follows the session, and the router's view as the window.
struct Fixture {
    SessionFixture fx;
    QString uid;
    // Borrowed: the scope takes over the unique_ptr handed to install(), so nothing here deletes
    // the router, and the pointer is good only while that scope keeps it.
    AppRouter *router = nullptr;

    // Static, so that it can be the constructor's default argument and a test can pass it by name
    // when it needs to set the flag after it.
    static docdb::Map shopProfile()
    {
        return {{"shopName", "Asha General Stores"}, {"ownerName", "Asha Rao"}, {"email", "asha@shop.in"}, {"isShopSetupComplete", true}};
    }

    // `asOperator`: the account's address is on the deployment's operators' list.
    explicit Fixture(int width, const docdb::Map &profile = shopProfile(), bool asOperator = false)
    {
        // The operators' list is put in place before the account is remembered and the session
        // settles, so the address is already on it when the sign-in is resolved.
        if (asOperator) {
            DeploymentConfig config;
            config.superAdminEmails = QStringList{kEmail};
            DeploymentConfig::setCurrent(config);
        }
        // The uid is kept because tests build document paths from it, as unreadCountPill does to
        // write a notification.
        uid = fx.rememberedUser(profile);
        // qFatal ends the whole run. A QVERIFY here would only return from the constructor and
        // leave the test working on a half-built fixture with a null router.
        if (!fx.settle() || !fx.state().isLoggedIn)
            qFatal("not signed in");
        state::AppScope &scope = fx.scope();
        // The gate is installed first because the router's constructor takes it.
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), gate, [] { return nullptr; }));
        QWidget *view = router->view();
        // The width under test is set before the view is shown, so the first layout is already the
        // one for that width. The height plays no part in the expectations.
        view->resize(width, 800);
        view->show();
        // This asks whether the field is present as a bool, not whether it is true. A profile that
        // leaves it out, like the operator's without a shop, never gets a shell at the start, so
        // waiting for one would end in qFatal.
        const bool hasShop = profile.value(QStringLiteral("isShopSetupComplete")).isBool();
        if (hasShop && !QTest::qWaitFor([&] { return shell() != nullptr; }, test::kWaitMs))
            qFatal("no shell");
    }

    // Searched afresh on every call, because navigation can take the shell out of the tree, as
    // going to the settings does. It is null while no shell exists, so wait for one before
    // dereferencing.
    AppShell *shell() { return router->view()->findChild<AppShell *>(); }
    // Searches all descendants of the router's view and gives null when the name is missing or the
    // widget is not a T. Sheets and dialogs are looked up from the view's window() instead.
    template<typename T = QWidget>
    T *find(const QString &name)
    {
        return router->view()->findChild<T *>(name);
    }
    // A missing widget counts as not shown, so an expectation of false accepts both a hidden frame
    // and one that was never built. True also needs every ancestor to be visible.
    bool shown(const QString &name)
    {
        auto *widget = find(name);
        return widget && widget->isVisible();
    }
    // A failed QVERIFY2 returns from this helper only: the failure is recorded, but the calling
    // test goes on to its next line. The click runs its connected slots before returning, except
    // for what they queue.
    void click(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        button->click();
    }
    // Saved when TOLVEX_SCREENSHOTS names a folder.
    void shot(const QString &file, QWidget *widget = nullptr)
    {
        const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QWidget *shown = widget ? widget : router->view();
        // The picture is taken only after animations have ended and the layout has settled, so
        // that it doesn't catch a half-moved frame.
        QVERIFY(test::waitForAnimations(shown));
        test::settleLayout();
        // QPixmap picks the format from the file's suffix and creates no folders, so the named
        // folder must already exist or the test fails here.
        QVERIFY(shown->grab().save(folder + QLatin1Char('/') + file));
    }
};

// The position is the section's index: item _2 of the phone bar, the rail or the sidebar leads to
// kSections[2], "/products". Reordering the navigation means reordering this list.
const QStringList kSections{"/billing", "/khata", "/products", "/dashboard", "/bills"};

} // namespace

// Each test builds its own Fixture, so session, router and window start anew and only the theme
// applied in initTestCase is shared.
class TestAppShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the theme is in place when any fixture builds its
    // widgets.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // The rows sit on both sides of each breakpoint: 599/600, 1023/1024 and 1919/1920. A sidebar
    // of 0 means there is no width to check.
    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("sidebar");
        QTest::newRow("599 phone") << 599 << int(AppShell::Layout::phone) << 0;
        QTest::newRow("600 tablet") << 600 << int(AppShell::Layout::tablet) << 0;
        QTest::newRow("1023 tablet") << 1023 << int(AppShell::Layout::tablet) << 0;
        QTest::newRow("1024 desktop") << 1024 << int(AppShell::Layout::desktop) << 240;
        QTest::newRow("1919 desktop") << 1919 << int(AppShell::Layout::desktop) << 240;
        QTest::newRow("1920 large desktop") << 1920 << int(AppShell::Layout::desktop) << 280;
    }

    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, layout);
        QFETCH(int, sidebar);
        Fixture f(width);
        QTRY_COMPARE(int(f.shell()->currentLayout()), layout);
        const auto kind = AppShell::Layout(layout);
        // The four comparisons together require the frames of the other layouts to be hidden or
        // absent, not just the right one to be present.
        QCOMPARE(f.shown("phoneAppBar"), kind == AppShell::Layout::phone);
        QCOMPARE(f.shown("bottomNavBar"), kind == AppShell::Layout::phone);
        QCOMPARE(f.shown("tabletRail"), kind == AppShell::Layout::tablet);
        QCOMPARE(f.shown("webSidebar"), kind == AppShell::Layout::desktop);
        // webShell() is consulted for the desktop rows only; the 0 of the phone and tablet rows
        // skips it.
        if (sidebar)
            QTRY_COMPARE(f.shell()->webShell()->sidebarWidth(), sidebar);
    }

    // Crossing a breakpoint moves the same page into the new frame.
    void resizingKeepsThePage()
    {
        Fixture f(400);
        // The pointer itself is the expectation: a page rebuilt for the new frame would lose its
        // state and show up as a different address.
        QWidget *page = f.shell()->child();
        QVERIFY(page);
        // Goes phone, tablet, desktop and straight back to phone, so the last step crosses two
        // breakpoints at once.
        for (int width : {800, 1280, 400}) {
            f.router->view()->resize(width, 800);
            QTRY_COMPARE(f.shell()->currentLayout(), AppShell::layoutFor(width));
            QCOMPARE(f.shell()->child(), page);
            // Qt hides a widget when it gets a new parent, so the moved page has to be shown again
            // by its new frame.
            QTRY_VERIFY(page->isVisible());
        }
    }

    // The %1 in each pattern takes the section's index, so the tablet row clicks "railItem_4"
    // first and "railItem_0" last.
    void sectionsFollowTheLocation_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("item");
        QTest::newRow("phone bar") << 400 << "bottomNavItem_%1";
        QTest::newRow("tablet rail") << 800 << "railItem_%1";
        QTest::newRow("desktop sidebar") << 1280 << "sidebarItem_%1";
    }

    void sectionsFollowTheLocation()
    {
        QFETCH(int, width);
        QFETCH(QString, item);
        Fixture f(width);
        // Backwards, so that "/bills" is reached from "/billing" and back.
        for (int index = 4; index >= 0; --index) {
            f.click(item.arg(index));
            QTRY_COMPARE(f.router->location(), kSections[index]);
            QCOMPARE(f.router->depth(), 1u); // sections replace the stack
            QCOMPARE(f.shell()->currentIndex(), index);
            // Checks all five items, so a section left highlighted after a move fails too. The
            // dynamic property lookup spares the test from knowing the item class of each layout.
            for (int other = 0; other < 5; ++other)
                QCOMPARE(f.find(item.arg(other))->property("selected").toBool(), other == index);
        }
        // The selected item goes to its own route again.
        f.click(item.arg(0));
        // The loop ended on index 0, so this clicks the item that is already selected and expects
        // the location to stay "/billing".
        QCOMPARE(f.router->location(), kSections[0]);
    }

    // Pages pushed over the shell leave the section as it was and return to it.
    void pushedPagesReturnToTheSection()
    {
        Fixture f(1280);
        f.router->go(QStringLiteral("/khata"));
        QTRY_COMPARE(f.shell()->currentIndex(), 1);
        for (const QString &name : {QStringLiteral("sidebarNotifications"), QStringLiteral("sidebarSupport")}) {
            f.click(name);
            // A depth of 2 shows that the page was pushed, unlike a section, which leaves the
            // depth at 1. The shell stays in the tree beneath it, so its sidebar entries can still
            // be found.
            QCOMPARE(f.router->depth(), 2u);
            QVERIFY(!f.find<SidebarEntry>(QStringLiteral("sidebarSupport"))->isSelected());
            QVERIFY(f.router->pop());
            QCOMPARE(f.router->location(), QStringLiteral("/khata"));
            QTRY_VERIFY(f.find<SidebarEntry>(QStringLiteral("sidebarItem_1"))->isSelected());
        }
        f.click(QStringLiteral("sidebarOwnerCard"));
        QTRY_COMPARE(f.router->location(), QStringLiteral("/settings/general"));
        // The settings replaced the shell; their back arrow returns to the section.
        auto *back = f.router->currentPage()->findChild<QAbstractButton *>(QStringLiteral("pageBack"));
        QVERIFY(back);
        QTRY_VERIFY(back->isVisible());
        f.shot(QStringLiteral("page-over-the-shell.png"));
        back->click();
        QTRY_COMPARE(f.router->location(), QStringLiteral("/khata"));
    }

    void sidebarCollapses()
    {
        Fixture f(1280);
        f.shot(QStringLiteral("shell-desktop-1280.png"));
        QCOMPARE(f.find<QLabel>(QStringLiteral("sidebarShopName"))->text(), QStringLiteral("Asha General Stores"));
        QCOMPARE(f.find<QLabel>(QStringLiteral("sidebarOwnerName"))->text(), QStringLiteral("Asha Rao"));
        // The tooltip names what a click would do, so an expanded sidebar says "Collapse sidebar".
        QCOMPARE(f.find<QAbstractButton>(QStringLiteral("sidebarToggle"))->toolTip(), QStringLiteral("Collapse sidebar"));
        QVERIFY(f.find(QStringLiteral("sidebarNotifications")));

        f.click(QStringLiteral("sidebarToggle"));
        QTRY_COMPARE(f.shell()->webShell()->sidebarWidth(), 72);
        QVERIFY(f.shell()->webShell()->isCollapsed());
        // The sidebar is built anew; the old toggle goes at the next turn of the loop.
        QTRY_COMPARE(f.find<QAbstractButton>(QStringLiteral("sidebarToggle"))->toolTip(), QStringLiteral("Expand sidebar"));
        QTRY_VERIFY(!f.find(QStringLiteral("sidebarNotifications")));
        // Collapsed, the bell stands in for the notifications entry, the settings entry stays and
        // the footer is gone.
        QVERIFY(f.find<NotificationBell>(QStringLiteral("notificationBell")));
        QVERIFY(f.find(QStringLiteral("sidebarSettings")));
        QVERIFY(!f.find(QStringLiteral("sidebarFooter")));
        f.shot(QStringLiteral("shell-desktop-collapsed.png"));

        // The choice survives moving between sections and a narrower layout.
        f.click(QStringLiteral("sidebarItem_2"));
        QTRY_COMPARE(f.router->location(), QStringLiteral("/products"));
        QCOMPARE(f.shell()->webShell()->sidebarWidth(), 72);
        f.router->view()->resize(800, 800);
        QTRY_COMPARE(f.shell()->currentLayout(), AppShell::Layout::tablet);
        f.router->view()->resize(1280, 800);
        // The tablet layout came in between, so the web shell is waited for before the next line
        // dereferences it.
        QTRY_VERIFY(f.shell()->webShell());
        QTRY_COMPARE(f.shell()->webShell()->sidebarWidth(), 72);

        f.click(QStringLiteral("sidebarToggle"));
        // 1280 lies below the 1920 breakpoint, so expanding gives 240 and not 280.
        QTRY_COMPARE(f.shell()->webShell()->sidebarWidth(), 240);
        QVERIFY(!f.shell()->webShell()->isCollapsed());
    }

    void unreadCountPill()
    {
        Fixture f(1280);
        auto *entry = f.find<SidebarEntry>(QStringLiteral("sidebarNotifications"));
        // With nothing unread the pill is empty and the bell is the plain one; the unread document
        // written below changes both.
        QCOMPARE(entry->pillText(), QString());
        QCOMPARE(entry->icon(), ui::Icon::bell);
        async::runSync(f.fx.db().doc(QStringLiteral("users/%1/notifications/n1").arg(f.uid))
                           .set({{"title", "Low stock"}, {"body", "Rice"}, {"read", false}, {"sentBy", "system"},
                                 {"type", "alert"}, {"targetType", "user"}}));
        // The entry is looked up again instead of reusing the earlier pointer, so the check also
        // holds if the sidebar has been rebuilt by then.
        QTRY_COMPARE(f.find<SidebarEntry>(QStringLiteral("sidebarNotifications"))->pillText(), QStringLiteral("1"));
        QCOMPARE(f.find<SidebarEntry>(QStringLiteral("sidebarNotifications"))->icon(), ui::Icon::bellActive);

        SidebarEntry plain(ui::Icon::bell, QStringLiteral("Notifications"), false);
        // The edges of the pill's text: 0 gives none, 99 is still written out, and 100 becomes
        // "99+".
        for (auto [count, text] : std::initializer_list<std::pair<int, const char *>>{{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}}) {
            plain.setCount(count);
            QCOMPARE(plain.pillText(), QString::fromLatin1(text));
        }
    }

    void phoneShowsTheShopAndTheProfileSheet()
    {
        Fixture f(400);
        QCOMPARE(f.find<QLabel>(QStringLiteral("appBarShopName"))->text(), QStringLiteral("Asha General Stores"));
        QVERIFY(f.shown(QStringLiteral("notificationBell")));
        QVERIFY(f.shown(QStringLiteral("profileButton")));
        f.shot(QStringLiteral("shell-phone-400.png"));
        f.router->view()->resize(800, 800);
        QTRY_COMPARE(f.shell()->currentLayout(), AppShell::Layout::tablet);
        f.shot(QStringLiteral("shell-tablet-800.png"));
        // Back to the phone width, since the profile button clicked next belongs to that layout.
        f.router->view()->resize(400, 800);
        QTRY_COMPARE(f.shell()->currentLayout(), AppShell::Layout::phone);
        f.click(QStringLiteral("profileButton"));
        // The window is grabbed instead of the router's view, so that the sheet is in the picture
        // along with the page.
        f.shot(QStringLiteral("shell-phone-profile-sheet.png"), f.router->view()->window());
    }

    // Every layout leads to the sign-out confirmation, and its "Sign Out" ends the session.
    // An operator's account finds its way back into the console from the store at every width;
    // a shop's account is offered none.
    void theConsoleEntryOfAnOperator_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("entry");
        QTest::newRow("desktop") << 1280 << "sidebarAdminConsole";
        QTest::newRow("tablet") << 800 << "railAdminConsole";
        QTest::newRow("phone") << 400 << "profileAdminConsole";
    }
    void theConsoleEntryOfAnOperator()
    {
        QFETCH(int, width);
        QFETCH(QString, entry);
        // On the phone the entry sits in the profile sheet, which must be opened first. The wait
        // is for the sheet's logout button, which both kinds of account have; the console entry
        // can't serve as the signal, because a shop's account is expected to lack it.
        const auto openEntry = [&entry](Fixture &f) -> QAbstractButton * {
            if (entry == QLatin1String("profileAdminConsole")) {
                f.click(QStringLiteral("profileButton"));
                QAbstractButton *logout = nullptr;
                if (!QTest::qWaitFor([&] { return (logout = f.router->view()->window()->findChild<QAbstractButton *>(QStringLiteral("profileLogout"))); }))
                    return nullptr;
            }
            return f.router->view()->window()->findChild<QAbstractButton *>(entry);
        };
        {
            // The block ends the shop's fixture before the operator's is built, so the two
            // sessions and windows never overlap.
            Fixture shop(width);
            QVERIFY(!openEntry(shop));
        }
        // Same profile and width as the shop above; only the operator flag differs, so the entry
        // can be put down to that.
        Fixture f(width, Fixture::shopProfile(), true);
        QAbstractButton *button = openEntry(f);
        QVERIFY(button);
        QVERIFY(button->isVisible());
        button->click();
        QTRY_COMPARE(f.router->location(), QStringLiteral("/super-admin"));
    }

    // An operator without a shop: the store opens its set-up (never a shop without a name), and
    // the set-up leads back to the console, whose "Back to Store" leads to it again.
    void anOperatorWithoutAShopIsOfferedTheSetUp()
    {
        // The profile has no isShopSetupComplete, so the constructor returned without waiting for
        // a page and the location has to be waited for here.
        Fixture f(1280, {{"ownerName", "Asha Rao"}, {"email", "asha@shop.in"}}, true);
        QTRY_COMPARE(f.router->location(), QStringLiteral("/shop-setup"));
        QTRY_VERIFY(f.shown(QStringLiteral("setupBackToConsole")));
        f.click(QStringLiteral("setupBackToConsole"));
        QTRY_COMPARE(f.router->location(), QStringLiteral("/super-admin"));
        // The location can change before the console is built, so its screen is awaited before its
        // button is clicked.
        QTRY_VERIFY(f.router->view()->findChild<AdminShellScreen *>());
        f.click(QStringLiteral("adminBackToStore"));
        QTRY_COMPARE(f.router->location(), QStringLiteral("/shop-setup"));
        f.shot(QStringLiteral("shell-operator-without-shop.png"));
        // The set-up's own Back returns to the console too, and signs nobody out.
        auto *layout = f.router->currentPage()->findChild<AuthLayout *>();
        QVERIFY(layout && layout->backButton());
        layout->backButton()->click();
        QTRY_COMPARE(f.router->location(), QStringLiteral("/super-admin"));
        // The location alone wouldn't show whether Back ended the session on the way, so the login
        // state is checked as well.
        QVERIFY(f.fx.state().isLoggedIn);
    }

    // The control is the first thing to click. For the phone that only opens the profile sheet,
    // and the test takes one more step to reach the logout button.
    void signOutAtEveryWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<QString>("control");
        QTest::newRow("desktop") << 1280 << false << "sidebarLogout";
        QTest::newRow("desktop, collapsed") << 1280 << true << "sidebarLogout";
        QTest::newRow("tablet") << 800 << false << "railLogout";
        QTest::newRow("phone") << 400 << false << "profileButton";
    }
    void signOutAtEveryWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, collapsed);
        QFETCH(QString, control);
        Fixture f(width);
        if (collapsed)
            f.click(QStringLiteral("sidebarToggle"));
        QVERIFY(f.shown(control));
        f.click(control);
        if (control == QLatin1String("profileButton")) {
            QAbstractButton *logout = nullptr;
            // The macro evaluates the expression repeatedly, so the assignment inside it leaves
            // the pointer from the last, successful search.
            QTRY_VERIFY((logout = f.router->view()->window()->findChild<QAbstractButton *>(QStringLiteral("profileLogout"))));
            logout->click();
        }
        LogoutDialog *dialog = nullptr;
        // The assignment comes first and && stops at null, so isVisible() is called only once the
        // dialog exists.
        QTRY_VERIFY((dialog = f.router->view()->window()->findChild<LogoutDialog *>()) && dialog->isVisible());
        // The suffix keeps the two desktop rows apart: "shell-sign-out-1280.png" and
        // "shell-sign-out-1280-collapsed.png".
        f.shot(QStringLiteral("shell-sign-out-%1%2.png").arg(width).arg(collapsed ? "-collapsed" : ""), f.router->view()->window());
        dialog->signOutButton()->click();
        QTRY_VERIFY(!f.fx.state().isLoggedIn);
    }
};

// Supplies main() with the application object that widgets need. The .moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
