// The admin list page: what the owner and other operators see, adding and removing.
#include "backend/docdb/server_rights.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/super_admin/screens/manage_admins_screen.h"
#include "features/super_admin/services/super_admin_service.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/selectable_text.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"
#include "support/fake_reachability.h"
#include "support/telemetry_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace tolvex;

namespace {

// The primary owner in each test. The list shows this address first.
const QString kScreenOwner = QStringLiteral("owner@tolvex.app");

// Opens the admin page for a chosen viewer over chosen lists and waits until the list is shown.
// The deployment configuration is shared by the whole program, so the fixture replaces it for its
// lifetime and puts the old one back at the end.
struct ManageAdminsFixture {
    test::TelemetryFixture f;
    // Copied while the members are initialised, before the constructor's body sets the test's own
    // configuration.
    DeploymentConfig saved = DeploymentConfig::current();
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }};
    std::unique_ptr<AppRouter> router;
    // Becomes null by itself when the screen is deleted, which one test does on purpose.
    QPointer<ManageAdminsScreen> screen;

    // "hosted" is the stored admin list and "deployment" the operators added to the configuration.
    // When the viewer is not the owner, hosted[1] is the address that signs in, so such a test
    // needs at least two hosted entries.
    explicit ManageAdminsFixture(bool viewerIsOwner, QStringList hosted = {}, QStringList deployment = {})
    {
        DeploymentConfig config;
        config.primaryOwnerEmail = kScreenOwner;
        config.superAdminEmails = QStringList{kScreenOwner} + deployment;
        DeploymentConfig::setCurrent(config);
        // With no hosted addresses the document is not written at all, so the page has to manage
        // with the configuration alone.
        if (!hosted.isEmpty()) {
            docdb::Array emails;
            for (const QString &e : hosted)
                emails.push_back(e);
            // Grants server rights until the end of this block, so the list can be written before
            // anyone has signed in and the test's viewer gains nothing from it.
            const backend::docdb::ServerRightsScope server;
            async::runSync(f.db().doc(QStringLiteral("app_config/super_admins")).set({{"emails", emails}, {"primaryOwner", kScreenOwner}}));
        }
        if (viewerIsOwner)
            f.signIn(QStringLiteral("owner"), kScreenOwner, true);
        else
            f.signIn(QStringLiteral("deputy"), hosted.value(1), true);
        // Set before the screen is built; it decides whether the page offers adding and removing.
        isPrimaryOwnerProvider(f.scope()).set(viewerIsOwner);
        RouteTable table;
        state::AppScope *scope = &f.scope();
        RouteDef page;
        page.pattern = QStringLiteral("/super-admin/manage-admins");
        // Stores the new page for the tests and hands it to the router in one step. The lambda
        // holds "this", so the fixture must stay where it was built.
        page.build = [this, scope](const RouteContext &c) { return screen = new ManageAdminsScreen(*scope, *c.router); };
        table.add(page);
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        router->view()->resize(1024, 720);
        router->view()->show();
        router->go(page.pattern);
        // The count label exists only while the list is shown, so its presence means the first
        // load is over.
        QTRY_VERIFY(screen && screen->findChild<QLabel *>(QStringLiteral("adminsCount")));
    }
    ~ManageAdminsFixture()
    {
        // The hook is static and may refer to a test's local variables, so it must not stay behind
        // for the next test.
        SuperAdminService::setChangeHookForTesting({});
        DeploymentConfig::setCurrent(saved);
    }

    // The list's count; empty while the list is not shown.
    QString count() const
    {
        auto *label = screen->findChild<QLabel *>(QStringLiteral("adminsCount"));
        return label ? label->text() : QString();
    }
    // The addresses come in the order of the rows, so comparisons check the sorting as well as the
    // content. Like count(), this needs a living screen.
    QStringList shownEmails() const
    {
        QStringList out;
        for (auto *email : screen->findChildren<ui::SelectableText *>(QStringLiteral("adminEmail")))
            out << email->text();
        return out;
    }
    int removeButtons() const
    {
        // Each remove button is named after its row, counted from 0, as in "removeAdmin_1"; the
        // prefix therefore matches them whatever their position.
        int n = 0;
        for (auto *button : screen->findChildren<QAbstractButton *>()) {
            if (button->objectName().startsWith(QLatin1String("removeAdmin_")))
                ++n;
        }
        return n;
    }
    QStringList shownRoles() const
    {
        QStringList out;
        for (auto *label : screen->findChildren<QLabel *>(QStringLiteral("adminRole")))
            out << label->text();
        return out;
    }
    // Dialogs and messages are looked up from the top-level window, so they are found outside the
    // page and even after the page is deleted.
    QWidget *window() const { return router->view()->window(); }
    // Returns null when nothing has that name, so it serves both to wait for a dialog and to see
    // it gone. The default type is enough when only presence matters.
    template<typename T = QWidget>
    T *inWindow(const char *name) const
    {
        return window()->findChild<T *>(QLatin1String(name));
    }
    // Several messages may be in the window at once, so callers ask whether a text is contained
    // rather than comparing the whole list.
    QStringList snackTexts() const
    {
        QStringList out;
        for (auto *bar : window()->findChildren<ui::SnackBar *>())
            out << bar->text();
        return out;
    }
    void typeEmail(const QString &text) const
    {
        // The dialog must be open, since the field is used without a null check. Old text is
        // cleared first, then real key events are sent so the field handles them as typing.
        auto *field = inWindow<AppTextField>("adminEmailField");
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), text);
    }
};

} // namespace

class TestManageAdminsScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A list that cannot be read says so, never the owner alone; the database answering again
    // brings the list without a click.
    void anUnreadableListIsNotTheOwnerAlone()
    {
        ManageAdminsFixture x(true, {kScreenOwner, "deputy@tolvex.app"});
        // Installed online, so that going offline and coming back are both real changes.
        test::FakeReachability &net = test::installReachability(x.f.scope(), QNetworkInformation::Reachability::Online);
        QCOMPARE(x.count(), QStringLiteral("2 Admins"));
        // An account without admin rights replaces the owner while the page stays open, so the
        // refresh below is refused by the database.
        x.f.signIn(QStringLiteral("shop"), QStringLiteral("shop@tolvex.app"));
        x.screen->findChild<QAbstractButton *>(QStringLiteral("refreshButton"))->click();
        QTRY_VERIFY(x.screen->findChild<QLabel *>(QStringLiteral("readFailureText")));
        QCOMPARE(x.screen->findChild<QLabel *>(QStringLiteral("readFailureText"))->text(),
                 QStringLiteral("The admin list could not be read: the database refused this account."));
        QCOMPARE(x.count(), QString());
        QVERIFY(x.shownEmails().isEmpty());
        // The report that the network is gone reads nothing again; the one that it is back does.
        net.goOffline();
        // The owner is back before the network is, so the read that going online starts is allowed
        // again.
        x.f.signIn(QStringLiteral("owner"), kScreenOwner, true);
        net.goOnline();
        QTRY_COMPARE(x.count(), QStringLiteral("2 Admins"));
        QVERIFY(!x.screen->findChild<QLabel *>(QStringLiteral("readFailureText")));
    }

    void theOwnerAloneHasNothingToRemove()
    {
        // Nothing is hosted here, so the single row comes from the configuration's primary owner.
        ManageAdminsFixture x(true);
        QCOMPARE(x.count(), QStringLiteral("1 Admin"));
        QCOMPARE(x.shownEmails(), QStringList{kScreenOwner});
        QVERIFY(x.screen->findChild<QLabel *>(QStringLiteral("ownerBadge")));
        // Even the owner gets no remove button on the owner's own row.
        QCOMPARE(x.removeButtons(), 0);
        QCOMPARE(x.screen->findChild<QLabel *>(QStringLiteral("adminsNoticeText"))->text(),
                 QStringLiteral("You are the primary owner. You can add or remove other admins."));
        QVERIFY(x.screen->findChild<QPushButton *>(QStringLiteral("addAdminButton"))->isVisible());
    }

    void otherOperatorsOnlyLook()
    {
        // The deputy, second in the hosted list, is the one looking.
        ManageAdminsFixture x(false, {kScreenOwner, QStringLiteral("deputy@tolvex.app"), QStringLiteral("third@tolvex.app")});
        QCOMPARE(x.count(), QStringLiteral("3 Admins"));
        QCOMPARE(x.shownEmails(), QStringList({kScreenOwner, "deputy@tolvex.app", "third@tolvex.app"}));
        QCOMPARE(x.removeButtons(), 0);
        // The add button exists for every viewer and is only hidden here; the lookup is used
        // without a null check and relies on that.
        QVERIFY(!x.screen->findChild<QPushButton *>(QStringLiteral("addAdminButton"))->isVisible());
        QCOMPARE(x.screen->findChild<QLabel *>(QStringLiteral("adminsNoticeText"))->text(),
                 QStringLiteral("Only the primary owner can add or remove admins."));
    }

    void addingThroughTheDialog()
    {
        ManageAdminsFixture x(true);
        x.screen->findChild<QPushButton *>(QStringLiteral("addAdminButton"))->click();
        QTRY_VERIFY(x.inWindow("addAdminDialog"));
        auto *confirm = x.inWindow<QPushButton>("addAdminConfirm");
        // Confirming with an empty field shows an error and leaves the dialog open, so the same
        // dialog serves the next two attempts.
        confirm->click();
        QCOMPARE(x.inWindow<AppTextField>("adminEmailField")->errorText(), QStringLiteral("Email is required"));
        // Has an "@" but no dot in the domain, so it passes the check for an empty field and fails
        // the one for the format.
        x.typeEmail(QStringLiteral("someone@nodot"));
        confirm->click();
        QCOMPARE(x.inWindow<AppTextField>("adminEmailField")->errorText(), QStringLiteral("Enter a valid email"));
        test::saveScreenshot(x.router->view(), QStringLiteral("manage_admins_add_dialog"));
        x.typeEmail(QStringLiteral("  New.Admin@Tolvex.app "));
        confirm->click();
        // The expected text wraps the address with the same ui::isolated() call, so any marks it
        // puts around the address match too.
        QTRY_VERIFY(x.snackTexts().contains(ui::isolated(QStringLiteral("New.Admin@Tolvex.app")) + QStringLiteral(" added as admin")));
        QTRY_COMPARE(x.shownEmails(), QStringList({kScreenOwner, "new.admin@tolvex.app"}));
        QCOMPARE(x.count(), QStringLiteral("2 Admins"));
        QCOMPARE(x.removeButtons(), 1);

        // The same address again, in other letters, and Enter in place of "Add"; "Cancel" beside
        // it is a text button, not a second filled one.
        x.screen->showAddAdminDialog();
        QTRY_VERIFY(x.inWindow("addAdminDialog"));
        QCOMPARE(x.inWindow<QPushButton>("addAdminCancel")->property("variant").toString(), QStringLiteral("text"));
        // In lower case this equals the entry added above, so the service refuses it and the list
        // stays at two.
        x.typeEmail(QStringLiteral("NEW.ADMIN@tolvex.app"));
        QTest::keyClick(x.inWindow<AppTextField>("adminEmailField")->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(x.snackTexts().contains(QStringLiteral("Failed to add admin (may already exist)")));
        QTRY_COMPARE(x.shownEmails(), QStringList({kScreenOwner, "new.admin@tolvex.app"}));
        test::saveScreenshot(x.router->view(), QStringLiteral("manage_admins"));
    }

    void removingAfterConfirmation()
    {
        ManageAdminsFixture x(true, {kScreenOwner, QStringLiteral("leaving@tolvex.app")});
        QCOMPARE(x.removeButtons(), 1);
        // Row 0 is the owner, so the first removable admin is row 1.
        x.screen->findChild<QAbstractButton *>(QStringLiteral("removeAdmin_1"))->click();
        QTRY_VERIFY(x.inWindow("removeAdminDialog"));
        QCOMPARE(x.inWindow<QLabel>("removeAdminText")->text(),
                 QStringLiteral("Are you sure you want to remove admin access for:\n\n") + ui::isolated(QStringLiteral("leaving@tolvex.app")) + QStringLiteral("\n\n"
                                "They will no longer be able to access the Super Admin panel."));
        x.inWindow<QPushButton>("removeAdminCancel")->click();
        QTRY_VERIFY(!x.inWindow("removeAdminDialog")); // the flow has had its answer
        // Lets any database work finish before counting, so a removal started in spite of "Cancel"
        // would show up here.
        test::waitForIdle(x.f.db());
        QCOMPARE(x.shownEmails().size(), 2);

        x.screen->findChild<QAbstractButton *>(QStringLiteral("removeAdmin_1"))->click();
        QTRY_VERIFY(x.inWindow<QPushButton>("removeAdminConfirm"));
        x.inWindow<QPushButton>("removeAdminConfirm")->click();
        QTRY_VERIFY(x.snackTexts().contains(ui::isolated(QStringLiteral("leaving@tolvex.app")) + QStringLiteral(" removed from admins")));
        QTRY_COMPARE(x.shownEmails(), QStringList{kScreenOwner});

        // A removal the service refuses says so in red.
        x.screen->confirmRemoveAdmin(QStringLiteral("leaving@tolvex.app"));
        QTRY_VERIFY(x.inWindow<QPushButton>("removeAdminConfirm"));
        x.inWindow<QPushButton>("removeAdminConfirm")->click();
        QTRY_VERIFY(x.snackTexts().contains(QStringLiteral("Failed to remove admin")));
    }

    // Operators that the deployment lists are shown, whether the hosted list holds them or not,
    // marked as such and without a remove button; a removal of one is never reported as done.
    void deploymentOperatorsAreShownAndKept()
    {
        // "ops" is in both lists and "night" only in the deployment's. The page shows the owner,
        // then the deployment's operators in their order, then the remaining hosted ones: owner,
        // ops, night, extra. "ops" appears once, which makes four rows.
        ManageAdminsFixture x(true, {kScreenOwner, QStringLiteral("extra@tolvex.app"), QStringLiteral("ops@tolvex.app")},
                              {QStringLiteral("ops@tolvex.app"), QStringLiteral("night@tolvex.app")});
        QCOMPARE(x.shownEmails(), QStringList({kScreenOwner, "ops@tolvex.app", "night@tolvex.app", "extra@tolvex.app"}));
        QCOMPARE(x.count(), QStringLiteral("4 Admins"));
        QCOMPARE(x.shownRoles(), QStringList({"Primary Owner (cannot be removed)", "Set by the deployment (cannot be removed here)",
                                              "Set by the deployment (cannot be removed here)", "Admin"}));
        QCOMPARE(x.screen->findChildren<QLabel *>(QStringLiteral("deploymentBadge")).size(), 2);
        QCOMPARE(x.removeButtons(), 1);
        // Only "extra" can be removed, and it is the fourth row, so its button carries index 3.
        QVERIFY(x.screen->findChild<QAbstractButton *>(QStringLiteral("removeAdmin_3")));
        test::saveScreenshot(x.router->view(), QStringLiteral("manage_admins_deployment"));

        // This row has no remove button, so the flow is started directly; the refusal must come
        // from the service, although the hosted list does hold "ops".
        x.screen->confirmRemoveAdmin(QStringLiteral("ops@tolvex.app"));
        QTRY_VERIFY(x.inWindow<QPushButton>("removeAdminConfirm"));
        x.inWindow<QPushButton>("removeAdminConfirm")->click();
        QTRY_VERIFY(x.snackTexts().contains(QStringLiteral("Failed to remove admin")));
        QVERIFY(!x.snackTexts().contains(QStringLiteral("ops@tolvex.app removed from admins")));
        QTRY_COMPARE(x.shownEmails(), QStringList({kScreenOwner, "ops@tolvex.app", "night@tolvex.app", "extra@tolvex.app"}));
    }

    // The page closes while an add is on its way: the list still reloads, no message shows.
    void closingTheScreenMidwayShowsNoMessage()
    {
        ManageAdminsFixture x(true);
        bool held = false;
        bool released = false;
        // Stops the change inside the service: "held" tells the test it has got there, and the
        // loop waits in steps of 5 ms, leaving the event loop free, until "released" is set. Both
        // are locals captured by reference, so the test must not end before the loop has.
        SuperAdminService::setChangeHookForTesting([&held, &released]() -> QCoro::Task<> {
            held = true;
            while (!released)
                co_await async::delay(std::chrono::milliseconds(5));
        });
        x.screen->showAddAdminDialog();
        QTRY_VERIFY(x.inWindow("addAdminDialog"));
        x.typeEmail(QStringLiteral("late@tolvex.app"));
        x.inWindow<QPushButton>("addAdminConfirm")->click();
        QTRY_VERIFY(held);
        // Deletes the page while the add is suspended. From here on only helpers that search the
        // window may be used, since x.screen is null.
        delete x.screen.data();
        // Set after the deletion, so the add can only resume with the screen already gone.
        released = true;
        // The change goes on without the screen. The list is read again only after the screen's
        // part (the message it would have shown) has run, so once the list holds the new address
        // that part is over.
        auto &emails = adminEmailsProvider(x.f.scope());
        // value() is read only when there is data; while the list is loading, an empty list is
        // compared and the wait goes on.
        QTRY_COMPARE(emails.value().hasData() ? emails.value().value() : QStringList(), QStringList({kScreenOwner, "late@tolvex.app"}));
        QVERIFY(x.snackTexts().isEmpty());
    }
};

QTEST_MAIN(TestManageAdminsScreen)
#include "tst_manage_admins_screen.moc"
