// The demo mode strip: shown exactly while the session is in demo mode, its register and exit
// dialogs, and its place at the top of both shells.

#include "app_routes.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/widgets/demo_mode_banner.h"
#include "features/shell/screens/app_shell.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/modal_dialog.h"
#include "router/app_router.h"
#include "router/session_gate.h"

#include "session_fixture.h"
#include "support/waits.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;

namespace {

// A settled session (in demo mode unless asked otherwise), the local preferences with one
// key of their own, a router whose guard follows the session, and a window with the banner
// above the router's pages.
struct BannerFixture {
    // Declared before the window, so it is destroyed after it: the banner, a child of the window,
    // goes while the scope and session it was built with still exist. The router belongs to the
    // scope; the pointer below only refers to it.
    test::SessionFixture fx;
    AppRouter *router = nullptr;
    QWidget window;
    DemoModeBanner *banner = nullptr;

    // The order matters. The session settles first, the preferences are ready before demo mode
    // starts, and the banner comes last because it needs both the scope and the router.
    explicit BannerFixture(bool demo = true)
    {
        // A QVERIFY here would only return from the constructor and let the test run on with a
        // half-built fixture, so failure to settle aborts the program.
        if (!fx.settle())
            qFatal("session not settled");
        async::runSync(OfflineStorageService::initialize());
        // A key that belongs neither to the demo nor to the user. The tests look for it afterwards
        // to show that leaving the demo does not wipe the whole store.
        OfflineStorageService::prefs()->setString(QStringLiteral("printer_name"), QStringLiteral("Counter"));
        if (demo)
            fx.run(fx.session().startDemoMode());

        RouteTable table;
        // Two plain pages without a shell are enough: billing is where the demo lands, login is
        // where the guard goes when the demo ends. Each label shows its own path.
        for (const QString &path : {routes::login, routes::billing}) {
            table.add(RouteDef{path, [](const RouteContext &context) { return new QLabel(context.path); }, ShellKind::None,
                               PageKind::Plain, {}, {}});
        }
        state::AppScope &scope = fx.scope();
        // The router takes the gate by reference, so the gate is installed in the scope first.
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; }));
        auto *column = new QVBoxLayout(&window);
        // With no margins and no spacing, the page's top is exactly 0 while the strip is hidden
        // and exactly the strip's height while it shows. The tests compare these values to the
        // pixel.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        banner = new DemoModeBanner(scope, *router, &window);
        column->addWidget(banner);
        // Stretch 1 against the banner's 0 gives the page all the height that the strip leaves.
        column->addWidget(router->view(), 1);
        window.resize(800, 600);
        window.show();
        // Tests read geometry as soon as the constructor returns, some of it without waiting, so
        // the layout has to be done by then.
        test::settleLayout();
    }

    bool inDemo() { return fx.state().isDemoMode; }
    // Measured in the window's coordinates, because the column layout makes the view a direct
    // child of the window.
    int pageTop() { return router->view()->geometry().top(); }

    // Looks the dialog up again on each poll, since it may appear only some time after the click.
    // Returns null when it is not visible within kWaitMs, so callers verify the result before
    // using it.
    ui::ModalDialog *dialog(const char *name)
    {
        ui::ModalDialog *found = nullptr;
        const bool shown =
            QTest::qWaitFor([&] { return (found = window.findChild<ui::ModalDialog *>(QLatin1String(name))) && found->isVisible(); }, test::kWaitMs);
        return shown ? found : nullptr;
    }

    // Looks once and does not wait: meant for the parts of a dialog that is already on screen.
    // Null when no descendant has that type and name.
    template<typename T>
    T *in(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QLatin1String(name));
    }
};

} // namespace

// Each test builds its own BannerFixture, and so starts from a newly settled session. Demo data
// and preferences are reached through static calls instead of the fixture.
class TestDemoModeBanner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheDemoFlag()
    {
        BannerFixture f(/*demo=*/false);
        QVERIFY(!f.banner->isShowing());
        QVERIFY(f.banner->isHidden());
        QCOMPARE(f.pageTop(), 0); // no strip and no empty space

        // The banner already exists here, so it has to react to the change of state and not just
        // read the flag when built.
        f.fx.run(f.fx.session().startDemoMode());
        QTRY_VERIFY(f.banner->isVisible());
        QVERIFY(f.banner->isShowing());
        QVERIFY(f.banner->height() > 0);
        // Showing the strip only schedules a new layout, so the page may move down a little later
        // than the strip becomes visible.
        QTRY_COMPARE(f.pageTop(), f.banner->height());
        QCOMPARE(f.banner->findChild<QLabel *>(QStringLiteral("demoModeText"))->text(),
                 QStringLiteral("Demo Mode - Register to save your data"));
        QCOMPARE(f.banner->registerButton()->text(), QStringLiteral("Register"));
        QVERIFY(f.banner->closeButton()->isVisible());
        QCOMPARE(f.banner->closeButton()->icon(), ui::Icon::close);

        f.fx.run(f.fx.session().exitDemoMode());
        QTRY_VERIFY(f.banner->isHidden());
        QTRY_COMPARE(f.pageTop(), 0);
    }

    // Register ends the demo without carrying anything over; only the flag reaches the
    // preferences, and the guard opens the sign-in screen.
    void registerLeavesTheDemo()
    {
        BannerFixture f;
        // Shows that there was demo data to lose; without this the empty lists checked further
        // down would prove nothing.
        QVERIFY(!DemoDataService::getProducts().empty());
        // The start on billing makes the later arrival at login a real move.
        QTRY_COMPARE(f.router->location(), routes::billing);
        QTest::mouseClick(f.banner->registerButton(), Qt::LeftButton);
        ui::ModalDialog *dialog = f.dialog("demoRegisterDialog");
        QVERIFY(dialog);
        QCOMPARE(f.in<QLabel>(dialog, "demoRegisterDialogTitle")->text(), QStringLiteral("Sign Up to Save Data"));
        QCOMPARE(f.in<QLabel>(dialog, "demoRegisterDialogText")->text(),
                 QStringLiteral("Sign in with Google to create your account and keep your data."));
        QCOMPARE(dialog->findChildren<QPushButton *>().size(), 1); // no cancel button
        // Pictures are taken only when the variable names a folder. It must exist already, because
        // saving does not create it and a failed save fails the test.
        if (const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS"); !folder.isEmpty())
            QVERIFY(dialog->grab().save(folder + QStringLiteral("/demo-register-dialog.png")));
        auto *confirm = f.in<QPushButton>(dialog, "demoRegisterConfirm");
        QCOMPARE(confirm->text(), QStringLiteral("Register"));
        QTest::mouseClick(confirm, Qt::LeftButton);

        // Only the flag is waited for. The state and the demo lists are then compared at once, so
        // they must be cleared by the time the flag is seen to fall.
        QTRY_VERIFY(!f.inDemo());
        QCOMPARE(f.fx.state(), AuthState::signedOut());
        QVERIFY(DemoDataService::getProducts().empty());
        QVERIFY(DemoDataService::getBills().empty());
        QVERIFY(DemoDataService::getCustomers().empty());
        Prefs *prefs = OfflineStorageService::prefs();
        QCOMPARE(prefs->get(QStringLiteral("keep_demo_data")), QVariant(false));
        QCOMPARE(prefs->get(QStringLiteral("printer_name")), QVariant(QStringLiteral("Counter")));
        QTRY_COMPARE(f.router->location(), routes::login);
        QTRY_VERIFY(f.banner->isHidden());
        // findChild also finds hidden widgets, so this waits until the dialog has left the
        // window's tree, not merely until it is out of sight.
        QTRY_VERIFY(!f.window.findChild<ui::ModalDialog *>());
    }

    // Exit removes the demo and user keys (the printer set-up stays), ends the demo and opens the
    // sign-in screen.
    void exitClearsTheDemoKeys()
    {
        BannerFixture f;
        QTest::mouseClick(f.banner->closeButton(), Qt::LeftButton);
        ui::ModalDialog *dialog = f.dialog("demoExitDialog");
        QVERIFY(dialog);
        QCOMPARE(f.in<QLabel>(dialog, "demoExitDialogTitle")->text(), QStringLiteral("Exit Demo Mode?"));
        QCOMPARE(f.in<QLabel>(dialog, "demoExitDialogText")->text(),
                 QStringLiteral("This will clear all demo data and return to the login screen."));
        QCOMPARE(f.in<QPushButton>(dialog, "demoExitCancel")->text(), QStringLiteral("Cancel"));
        if (const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS"); !folder.isEmpty())
            QVERIFY(dialog->grab().save(folder + QStringLiteral("/demo-exit-dialog.png")));
        auto *confirm = f.in<QPushButton>(dialog, "demoExitConfirm");
        QCOMPARE(confirm->text(), QStringLiteral("Exit Demo"));
        QTest::mouseClick(confirm, Qt::LeftButton);

        QTRY_VERIFY(!f.inDemo());
        QCOMPARE(f.fx.state(), AuthState::signedOut());
        QVERIFY(DemoDataService::getProducts().empty());
        QVERIFY(DemoDataService::getExpenses().empty());
        QTRY_COMPARE(f.router->location(), routes::login);
        // Comparing the whole key list catches any leftover. It also means that this way out
        // leaves no keep_demo_data key, unlike registering, which stores it as false.
        QCOMPARE(OfflineStorageService::prefs()->keys(), QStringList{QStringLiteral("printer_name")});
        QTRY_VERIFY(f.banner->isHidden());
    }

    // A row with neither cancel nor tapOutside presses Escape. Cancel appears only with the exit
    // dialog, as the register dialog has no such button.
    void dismissingLeavesTheDemoOn_data()
    {
        QTest::addColumn<bool>("exitDialog");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("tapOutside");
        QTest::newRow("register, escape") << false << false << false;
        QTest::newRow("register, tap outside") << false << false << true;
        QTest::newRow("exit, cancel") << true << true << false;
        QTest::newRow("exit, escape") << true << false << false;
        QTest::newRow("exit, tap outside") << true << false << true;
    }

    void dismissingLeavesTheDemoOn()
    {
        QFETCH(bool, exitDialog);
        QFETCH(bool, cancel);
        QFETCH(bool, tapOutside);
        BannerFixture f;
        const std::size_t products = DemoDataService::getProducts().size();
        // The two buttons have different types, and the conditional needs a common one: casting
        // one side to the base class lets the other convert to it.
        QAbstractButton *opener = exitDialog ? static_cast<QAbstractButton *>(f.banner->closeButton()) : f.banner->registerButton();
        QTest::mouseClick(opener, Qt::LeftButton);
        ui::ModalDialog *dialog = f.dialog(exitDialog ? "demoExitDialog" : "demoRegisterDialog");
        QVERIFY(dialog);
        // The outside tap goes to the dialog widget itself, 3 pixels in from its left and bottom
        // edges. This relies on the widget reaching beyond its visible panel to that corner.
        if (cancel)
            QTest::mouseClick(f.in<QPushButton>(dialog, "demoExitCancel"), Qt::LeftButton);
        else if (tapOutside)
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, dialog->height() - 3));
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!f.window.findChild<ui::ModalDialog *>()); // the flow has had the answer
        // What follows checks that nothing changed, and such checks would pass too early if work
        // started by the answer were still under way.
        test::waitForIdle(f.fx.db());
        QVERIFY(f.inDemo());
        QVERIFY(f.banner->isVisible());
        QCOMPARE(DemoDataService::getProducts().size(), products);
        QVERIFY(!OfflineStorageService::prefs()->containsKey(QStringLiteral("keep_demo_data")));
        QCOMPARE(OfflineStorageService::prefs()->get(QStringLiteral("printer_name")), QVariant(QStringLiteral("Counter")));
        QCOMPARE(f.router->location(), routes::billing);
    }

    // Both shells put the strip at the top of the section page: across sidebar and page on a
    // desktop, under the app bar on a phone.
    void shellsShowTheStrip_data()
    {
        QTest::addColumn<int>("width");
        // Object name of the widget directly over the strip; empty when the strip must start at
        // the very top of the shell.
        QTest::addColumn<QString>("above");
        QTest::newRow("desktop") << 1280 << "";
        QTest::newRow("tablet") << 800 << "";
        QTest::newRow("phone") << 400 << "phoneAppBar";
    }

    void shellsShowTheStrip()
    {
        QFETCH(int, width);
        QFETCH(QString, above);
        BannerFixture f;
        auto *page = new QLabel(QStringLiteral("Section page"));
        AppShell shell(f.fx.scope(), *f.router, page);
        shell.resize(width, 800);
        shell.show();
        QTRY_COMPARE(shell.currentLayout(), AppShell::layoutFor(width));
        // Searched inside the shell only, so the fixture's own banner in its separate window is
        // not counted.
        const auto banners = shell.findChildren<DemoModeBanner *>();
        QCOMPARE(banners.size(), 1);
        DemoModeBanner *banner = banners.first();
        QTRY_VERIFY(banner->isVisible());
        // Full shell width is what shows that the strip also spans the sidebar where there is one.
        QTRY_COMPARE(banner->width(), shell.width());
        const int top = banner->mapTo(&shell, QPoint(0, 0)).y();
        if (above.isEmpty()) {
            QCOMPARE(top, 0);
        } else {
            auto *bar = shell.findChild<QWidget *>(above);
            QVERIFY(bar && bar->isVisible());
            // The point at the bar's full height is the first row below it: a bar at 0 that is 56
            // high gives 56, and the strip must start there with no gap or overlap.
            QCOMPARE(top, bar->mapTo(&shell, QPoint(0, bar->height())).y());
        }
        const int pageTop = page->mapTo(&shell, QPoint(0, 0)).y();
        // At least, not exactly, because the shell may place something of its own between strip
        // and page.
        QVERIFY(pageTop >= top + banner->height());
        if (const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS"); !folder.isEmpty()) {
            QVERIFY(test::waitForAnimations(&shell));
            test::settleLayout();
            QVERIFY(shell.grab().save(folder + QStringLiteral("/demo-banner-shell-%1.png").arg(width)));
        }

        f.fx.run(f.fx.session().exitDemoMode());
        QTRY_VERIFY(banner->isHidden());
        // A hidden widget keeps its last geometry, so the height is still the one it had on
        // screen. With a page top of 96 and a strip of 40, the page must end at 56: all the space
        // is given back.
        QTRY_COMPARE(page->mapTo(&shell, QPoint(0, 0)).y(), pageTop - banner->height());
    }
};

QTEST_MAIN(TestDemoModeBanner)
#include "tst_demo_mode_banner.moc"
