// The operators' console at the widths an operator uses (1440, 1024, 800, 600), in both themes,
// with shops whose names turn text around or hold an "&": every page and the dialogs its pages
// open show their texts whole and readable, nothing lies over a text, no line is turned around
// by a name and no "&" is lost.


#include "app.h"
#include "app_routes.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/widgets/payment_modal.h"
#include "core/services/csv_service.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "core/services/error_logging_service.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/support/models/support_ticket.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/selectable_text.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"

#include "features/auth/session_fixture.h"
#include "support/hostile_text.h"
#include "support/limited_fields.h"
#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/screen_walk.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTemporaryDir>
#include <QUuid>
#include <QTabBar>
#include <QtTest>

using namespace tolvex;

namespace consoleWalk {

// The console's shops: one whose name begins with a right-to-left override it never closes, one
// with an "&" that a button would take for a keyboard mark; each has written to the desk, and
// their programs have recorded errors (one that both ran into, one serious one of the second's).
const QString kAmpersandName = QStringLiteral("Ravi & Sons General Store");
const QString kPassword = QStringLiteral("correct horse 42");

QStringList addConsoleShops(test::AccountFixture &fx)
{
    QStringList ids;
    int number = 0;
    for (const QString &name : {test::hostile::overriddenName(), kAmpersandName}) {
        ++number;
        const QString email = QStringLiteral("shop%1@shop.test").arg(number);
        const QString id = fx.createAccount(email, kPassword, QStringLiteral("Owner %1").arg(number));
        async::runSync(fx.identity().signInWithEmailAndPassword(email, kPassword));
        test::signInForRules(fx.database(), id, email);
        async::runSync(fx.database().doc(QStringLiteral("users/") + id).set(test::registeredProfile(docdb::Map{
            {QStringLiteral("email"), email},
            {QStringLiteral("shopName"), name},
            {QStringLiteral("ownerName"), QStringLiteral("Owner %1").arg(number)},
            {QStringLiteral("phone"), QStringLiteral("984500000%1").arg(number)},
            {QStringLiteral("activity"), docdb::Map{{QStringLiteral("lastActiveAt"), Clock::now()},
                                                   {QStringLiteral("platform"), QStringLiteral("linux")},
                                                   {QStringLiteral("appVersion"), QStringLiteral("1.2.0")}}}})));
        const SupportTicket ticket({.id = QStringLiteral("ticket-") + id, .storeId = id, .storeName = name, .storeEmail = email,
                                    .subject = QStringLiteral("Printer not printing"), .tags = {QStringLiteral("printing")},
                                    .lastMessage = QStringLiteral("It shows a red light"), .unreadAdmin = 1});
        async::runSync(fx.database().doc(QStringLiteral("support_tickets/") + ticket.id()).set(ticket.toMap()));
        ErrorLogEntry error;
        error.message = QStringLiteral("Printer did not answer: the receipt of bill INV-2026-000123 was not printed");
        error.stackTrace = QStringLiteral("#0 printing::ThermalPrinter::send\n#1 billing::Receipt::print");
        error.platform = QStringLiteral("linux");
        error.appVersion = QStringLiteral("1.2.0");
        error.route = QStringLiteral("/billing");
        error.userId = id;
        error.userEmail = email;
        error.shopName = name;
        error.timestamp = Clock::now();
        error.severity = ErrorSeverity::error;
        error.errorHash = QStringLiteral("7f3a9c1e52");
        async::runSync(fx.database().collection(QStringLiteral("error_logs")).add(error.toFirestore()));
        if (number == 2) {
            error.message = QStringLiteral("Sync stopped: a bill could not be written (permission denied)");
            error.severity = ErrorSeverity::critical;
            error.route = QStringLiteral("/khata");
            error.errorHash = QStringLiteral("c0ffee1234");
            async::runSync(fx.database().collection(QStringLiteral("error_logs")).add(error.toFirestore()));
        }
        async::runSync(fx.database().waitForPendingWrites());
        async::runSync(fx.identity().signOut());
        ids << id;
    }
    return ids;
}

// An operator's session in the console at one width and theme: the program's own routes in a
// window of that width, and the faults each step finds.
class Walk {
public:
    // The operator the walk signs in as: one of the operators, or the console's owner (whom the
    // deployment names), the only one who adds and removes operators.
    enum class Role { operatorOnly, owner };
    static inline const QString kOperatorEmail = QStringLiteral("meena@tolvex.app");

    Walk(int width, bool dark, Role role) : m_width(width), m_dark(dark)
    {
        m_shops = addConsoleShops(m_fx);
        if (role == Role::owner) {
            DeploymentConfig config;
            config.primaryOwnerEmail = kOperatorEmail;
            config.superAdminEmails = QStringList{kOperatorEmail};
            DeploymentConfig::setCurrent(config); // the fixture puts the defaults back as it goes
        }
        m_fx.createAccount(kOperatorEmail, kPassword, QStringLiteral("Meena"));
        async::runSync(m_fx.identity().signInWithEmailAndPassword(kOperatorEmail, kPassword));
        if (role == Role::owner) {
            // The program's own decision: the deployment names this account's address.
            m_ownerDecided = isPrimaryOwnerProvider(m_fx.scope()).value() && isSuperAdminProvider(m_fx.scope()).value();
        } else {
            test::signInForRules(m_fx.database(), QStringLiteral("desk"), kOperatorEmail, true);
            isSuperAdminProvider(m_fx.scope()).set(true);
        }
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        // The program's own console routes, its dashboard too.
        auto &gate = m_fx.scope().install(
            std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }));
        m_router = &m_fx.scope().install(std::make_unique<AppRouter>(appRouteTable(&m_fx.scope()), gate, [] { return nullptr; }));
        m_window = m_router->view();
        m_window->resize(width, 800);
        m_window->show();
        // The operator's window has the keyboard: a field being typed in shows its cursor's end.
        m_window->activateWindow();
        m_active = QTest::qWaitForWindowActive(m_window);
    }

    const QStringList &shops() const { return m_shops; }
    bool ownerDecided() const { return m_ownerDecided; }
    bool active() const { return m_active; }
    AppRouter &router() { return *m_router; }
    QWidget *window() const { return m_window; }
    QStringList &failures() { return m_failures; }
    docdb::DocumentDatabase &database() { return m_fx.database(); }

    void go(const QString &location)
    {
        m_router->go(location);
        QTRY_COMPARE(m_router->location(), location);
    }

    // What a page, a dialog over it or a drop-down's list (`root`: the window when none is
    // named) shows amiss; its screenshot kept as `console-<width>[-dark]<step>`.
    void check(const QString &step, QWidget *root = nullptr)
    {
        QWidget *on = root ? root : m_window;
        const bool loaded = test::walk::waitUntilLoaded(m_window);
        // What a page shows for a moment (a list laying itself out, a record written in two steps)
        // is waited out; what stays is reported.
        QStringList cut;
        (void)QTest::qWaitFor(
            [&] {
                cut = test::cutTexts(on) + test::cutItemTexts(on) + test::needlessScrollBars(on) + test::coveredTexts(on);
                cut += test::shortenedTexts(on) + test::walk::turnedOrMarked(test::visibleTexts(on)) + test::lowContrastTexts(on);
                return cut.isEmpty();
            },
            test::kWaitMs);
        if (!loaded)
            cut << QStringLiteral("still loading");
        if (m_window->width() != m_width)
            cut << QStringLiteral("the window is held %1 pixels wide").arg(m_window->width());
        test::saveScreenshot(on, QStringLiteral("console-%1%2%3").arg(QString::number(m_width), m_dark ? QStringLiteral("-dark") : QString(),
                                                                     QString(step).mid(12).replace(QLatin1Char('/'), QLatin1Char('-'))));
        for (const QString &entry : cut)
            m_failures << step + QStringLiteral(": ") + entry;
    }

    // The dialog or sheet that `open` opens over the page at `location`, seen open and at rest,
    // checked, then (after what `inside` does in it) closed.
    void checkOpened(const QString &location, const QString &step, const std::function<void()> &open,
                     const std::function<void(QWidget *)> &inside = {})
    {
        go(location);
        QVERIFY(test::walk::waitUntilLoaded(m_window));
        QVERIFY(test::waitForAnimations(m_window));
        open();
        QWidget *over = nullptr;
        QTRY_VERIFY((over = test::walk::openOverlay(m_window)));
        QVERIFY(test::waitForAnimations(over));
        const QPointer<QWidget> shown(over);
        check(step);
        if (inside && shown)
            inside(shown);
        if (shown && shown->isVisible())
            test::walk::closeOverlay(shown);
        QTRY_VERIFY(!test::walk::openOverlay(m_window));
    }

    // The list that a drop-down opens when it is clicked, seen whole and at rest, then put away.
    void checkDropDown(QComboBox *box, const QString &step)
    {
        QVERIFY2(box, qPrintable(step));
        QTest::mouseClick(box, Qt::LeftButton);
        QAbstractItemView *list = box->view();
        QTRY_VERIFY(list->isVisible());
        QVERIFY(test::waitForAnimations(list->window()));
        QCOMPARE(list->model()->rowCount(), box->count());
        check(step, list);
        box->hidePopup();
        QTRY_VERIFY(!list->isVisible());
    }

    // What a click on a page's control shows on that page (a filter, a row opened out).
    void checkClicked(const QString &location, const QString &step, const char *name)
    {
        go(location);
        QVERIFY(test::walk::waitUntilLoaded(m_window));
        test::walk::clickScrolledTo(m_window, name);
        check(step);
    }

    // The snack bar that tells what a step did, checked while it shows.
    void checkSnack(const QString &step, const QString &expected)
    {
        ui::SnackBarHost *snacks = ui::SnackBarHost::of(m_window);
        QPointer<ui::SnackBar> shown;
        (void)QTest::qWaitFor(
            [&] {
                shown = snacks->current();
                if (shown && !shown->text().contains(expected))
                    snacks->hideCurrent(); // one told before waits its turn no longer
                return shown && shown->isVisible() && shown->text().contains(expected);
            },
            test::kWaitMs);
        if (!shown || !shown->text().contains(expected)) {
            m_failures << step + QStringLiteral(": no snack bar says \"") + expected + QLatin1Char('"');
            return;
        }
        if (!test::waitForAnimations(shown))
            m_failures << step + QStringLiteral(": the snack bar does not come to rest");
        check(step);
        if (!shown || !shown->isVisible())
            m_failures << step + QStringLiteral(": the snack bar went before it was seen whole");
        snacks->clear();
    }

    // A walk stopped early by a failed wait still says the faults its earlier steps found.
    ~Walk()
    {
        if (!m_reported && QTest::currentTestFailed()) {
            for (const QString &failure : m_failures)
                qWarning("%s", qPrintable(failure));
        }
    }

    // Fails the test with each fault the walk found, each in a warning of its own.
    void report()
    {
        m_reported = true;
        for (const QString &failure : m_failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(m_failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(m_failures.size())));
    }

private:
    int m_width;
    bool m_dark;
    test::AccountFixture m_fx;
    QStringList m_shops;
    bool m_ownerDecided = false;
    bool m_active = false;
    AppRouter *m_router = nullptr;
    QWidget *m_window = nullptr;
    QStringList m_failures;
    bool m_reported = false;
};

// The colour of a widget's edge, left of its words: its fill where it has one.
QRgb fillOf(QWidget *widget)
{
    const QImage shot = widget->window()->grab().toImage();
    const QPoint at = widget->mapTo(widget->window(), QPoint(5, widget->height() / 2));
    return shot.pixel(at) | 0xFF000000u;
}

int colourDistance(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)); }

} // namespace consoleWalk

class TestScreensFitConsole : public QObject {
    Q_OBJECT
    static void addRows()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            for (int width : {1440, 1024, 800, 600})
                QTest::addRow("%d%s", width, dark ? "-dark" : "") << width << dark;
        }
    }

private Q_SLOTS:
    void consolePagesShowTheirTextsWhole_data() { addRows(); }
    void consolePagesShowTheirTextsWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        consoleWalk::Walk walk(width, dark, consoleWalk::Walk::Role::operatorOnly);
        QWidget *window = walk.window();
        const QStringList &shops = walk.shops();
        const QString ticket = QStringLiteral("/super-admin/support/ticket-") + shops.front();
        const QStringList locations{QStringLiteral("/super-admin"), QStringLiteral("/super-admin/users"),
                                    QStringLiteral("/super-admin/users/") + shops.front(), QStringLiteral("/super-admin/users/") + shops.back(),
                                    QStringLiteral("/super-admin/analytics"), QStringLiteral("/super-admin/errors"),
                                    QStringLiteral("/super-admin/performance"), QStringLiteral("/super-admin/user-costs"),
                                    QStringLiteral("/super-admin/manage-admins"), QStringLiteral("/super-admin/notifications"),
                                    QStringLiteral("/super-admin/support"), ticket};
        for (const QString &location : locations) {
            walk.go(location);
            walk.check(location);
        }
        // What the pages open over themselves or show on a click, each seen open and at rest, then
        // closed. (Adding and removing operators is the owner's: theOwnersDialogsShowTheirTextsWhole.)
        // The menu of a narrow window, and the question before signing out from it or the sidebar.
        const QString dashboard = QStringLiteral("/super-admin");
        const bool narrow = width < 1024;
        if (narrow) {
            walk.go(dashboard);
            QVERIFY(test::walk::waitUntilLoaded(window));
            test::walk::clickVisible(window, {"adminMenuButton"});
            QWidget *drawer = nullptr;
            QTRY_VERIFY((drawer = test::walk::scrolledTo(window, "adminDrawer")));
            QVERIFY(test::waitForAnimations(window));
            walk.check(dashboard + QStringLiteral("/menu"));
        }
        walk.checkOpened(dashboard, dashboard + QStringLiteral("/sign-out"), [&] {
            if (narrow && !test::walk::scrolledTo(window, "adminDrawerLogout"))
                test::walk::clickVisible(window, {"adminMenuButton"});
            test::walk::clickVisible(window, {"adminLogout", "adminDrawerLogout"});
        });
        // The users' search: one shop found, then none.
        const QString users = QStringLiteral("/super-admin/users");
        walk.go(users);
        QVERIFY(test::walk::waitUntilLoaded(window));
        auto *search = qobject_cast<QLineEdit *>(test::walk::scrolledTo(window, "usersSearchField"));
        QVERIFY(search);
        QTest::keyClicks(search, QStringLiteral("Ravi"));
        walk.check(users + QStringLiteral("/found"));
        QTest::keyClicks(search, QStringLiteral(" Bakery"));
        QTRY_VERIFY(test::walk::scrolledTo(window, "usersEmpty"));
        walk.check(users + QStringLiteral("/none-found"));
        search->clear();
        // The errors: a platform filter chosen, a card opened out to its details, a card's status
        // drop-down, and the old errors' clean-up.
        const QString errors = QStringLiteral("/super-admin/errors");
        walk.checkClicked(errors, errors + QStringLiteral("/linux"), "chipLinux");
        walk.checkClicked(errors, errors + QStringLiteral("/details"), "viewDetails");
        walk.checkDropDown(qobject_cast<QComboBox *>(test::walk::scrolledTo(window, "statusBox")), errors + QStringLiteral("/status"));
        test::walk::clickScrolledTo(window, "copyReportButton");
        walk.checkSnack(errors + QStringLiteral("/copied"), QStringLiteral("Error report copied to clipboard"));
        walk.checkOpened(errors, errors + QStringLiteral("/clean-up"), [&] { test::walk::clickScrolledTo(window, "cleanUpButton"); });
        // The composer: both shops picked in the user picker and shown as chips, a template
        // chosen, the notice sent and the history it lands in.
        const QString notifications = QStringLiteral("/super-admin/notifications");
        walk.checkOpened(
            notifications, notifications + QStringLiteral("/pick"),
            [&] {
                test::walk::clickScrolledTo(window, "audienceSelected");
                test::walk::clickScrolledTo(window, "pickUsersButton");
            },
            [&](QWidget *) {
                test::walk::clickVisible(window, {"pickerSelectAll"});
                test::walk::clickVisible(window, {"pickerConfirm"});
            });
        QTRY_COMPARE(window->findChildren<QWidget *>(QStringLiteral("userChip")).size(), 2);
        QVERIFY(test::walk::scrolledTo(window, "userChip"));
        walk.check(notifications + QStringLiteral("/picked"));
        test::walk::clickScrolledTo(window, "template_NewFeature");
        walk.check(notifications + QStringLiteral("/template"));
        test::walk::clickScrolledTo(window, "sendNotificationButton");
        walk.checkSnack(notifications + QStringLiteral("/sent"), QStringLiteral("Notification sent to"));
        // A second notice from pastes past the limits (a title of 100 characters, words of
        // 1,000) that end on an emoji: each field keeps it whole, and the notice goes out as the
        // form shows it. (The history previews such a notice cut; that is not looked at here.)
        auto *composerTabs = window->findChild<QTabBar *>(QStringLiteral("composerTabs"));
        QVERIFY(composerTabs);
        composerTabs->setCurrentIndex(0);
        const QString noticeWords = QStringLiteral("Diwali offers on every order this week ");
        for (const auto &[name, limit] : {std::pair{"composeTitle", 100}, std::pair{"composeMessage", 1000}}) {
            QWidget *field = nullptr;
            QTRY_VERIFY2((field = test::walk::scrolledTo(window, name)), name);
            test::pasteInto(field, test::pasteOverLimit(limit, noticeWords));
            QCOMPARE(test::fieldText(field), test::keptOfPasteOverLimit(limit, noticeWords));
        }
        test::walk::clickScrolledTo(window, "sendNotificationButton");
        QTRY_VERIFY(composerTabs->currentIndex() == 1); // sent: the history is brought up
        const auto sent = async::runSync(walk.database().collection(QStringLiteral("notifications")).get());
        bool found = false;
        for (const auto &notice : sent.docs())
            found = found || notice.get("title") == docdb::Value(test::keptOfPasteOverLimit(100, noticeWords));
        QVERIFY2(found, "the pasted notice was not sent whole");
        ui::SnackBarHost::of(window)->clear();
        // The desk: a status filter, and a ticket's status and priority drop-downs beside its
        // chat or, where the window has no room for them there, in its details sheet.
        const QString desk = QStringLiteral("/super-admin/support");
        walk.checkClicked(desk, desk + QStringLiteral("/open"), "deskFilter_open");
        walk.go(ticket);
        QVERIFY(test::walk::waitUntilLoaded(window));
        const auto ticketDropDowns = [&] {
            walk.checkDropDown(qobject_cast<QComboBox *>(test::walk::scrolledTo(window, "sidebarStatus")), ticket + QStringLiteral("/status"));
            walk.checkDropDown(qobject_cast<QComboBox *>(test::walk::scrolledTo(window, "sidebarPriority")), ticket + QStringLiteral("/priority"));
        };
        if (auto *info = window->findChild<QWidget *>(QStringLiteral("ticketInfoButton")); info && info->isVisible())
            walk.checkOpened(ticket, ticket + QStringLiteral("/details"), [&] { test::walk::clickVisible(window, {"ticketInfoButton"}); },
                             [&](QWidget *) { ticketDropDowns(); });
        else
            ticketDropDowns();
        // The desk's reply in the ticket's chat: a paste past its 1,000 characters that ends on an
        // emoji, kept whole and sent as it shows.
        auto *reply = qobject_cast<QPlainTextEdit *>(test::walk::scrolledTo(window, "chatInput"));
        QVERIFY(reply);
        QTest::mouseClick(reply->viewport(), Qt::LeftButton);
        const QString replyWords = QStringLiteral("Please switch the printer off and on again, then print a test page from Settings, Hardware. ");
        test::pasteInto(reply, test::pasteOverLimit(1000, replyWords));
        QCOMPARE(reply->toPlainText(), test::keptOfPasteOverLimit(1000, replyWords));
        test::walk::clickVisible(window, {"chatSendButton"});
        QListView *thread = nullptr;
        QTRY_VERIFY((thread = window->findChild<QListView *>(QStringLiteral("chatThread"))) && thread->isVisible() && thread->model()->rowCount() >= 1);
        QTRY_COMPARE(thread->model()->index(thread->model()->rowCount() - 1, 0).data().toString(), test::keptOfPasteOverLimit(1000, replyWords));
        walk.check(ticket + QStringLiteral("/replied"));
        // A ticket opened from the desk's list, as an operator opens one: a detail page, where
        // no menu entry is the current one.
        walk.router().go(QStringLiteral("/super-admin/support"));
        QListView *tickets = nullptr;
        QTRY_VERIFY((tickets = window->findChild<QListView *>(QStringLiteral("deskTicketsList"))) && tickets->isVisible()
                    && tickets->model()->rowCount() == 2);
        QTest::mouseClick(tickets->viewport(), Qt::LeftButton, {}, tickets->visualRect(tickets->model()->index(0, 0)).center());
        QTRY_VERIFY(walk.router().location().startsWith(QStringLiteral("/super-admin/support/")));
        QVERIFY(test::waitForAnimations(window));
        for (QWidget *entry : window->findChildren<QWidget *>()) {
            if (entry->isVisible() && entry->property("selected").toBool())
                walk.failures() << walk.router().location() + QStringLiteral(": the menu's ") + entry->objectName() + QStringLiteral(" is highlighted");
        }
        walk.report();
    }

    void consoleReadFailuresShowTheirTextsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            for (int width : {1440, 800, 480})
                QTest::addRow("%d%s", width, dark ? "-dark" : "") << width << dark;
        }
    }

    // Every page whose reads the database refuses (as it refuses them all while it cannot be
    // reached): each says what it could not read, and the sentence, the database's words and
    // Retry show whole and readable at each width, in both themes.
    void consoleReadFailuresShowTheirTextsWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        consoleWalk::Walk walk(width, dark, consoleWalk::Walk::Role::operatorOnly);
        QWidget *window = walk.window();
        const QStringList &shops = walk.shops();
        test::signInForRules(walk.database(), QStringLiteral("stranger"), QStringLiteral("stranger@shop.test"));
        const QStringList locations{QStringLiteral("/super-admin"), QStringLiteral("/super-admin/users"),
                                    QStringLiteral("/super-admin/users/") + shops.front(), QStringLiteral("/super-admin/analytics"),
                                    QStringLiteral("/super-admin/errors"), QStringLiteral("/super-admin/performance"),
                                    QStringLiteral("/super-admin/user-costs"), QStringLiteral("/super-admin/manage-admins"),
                                    QStringLiteral("/super-admin/support"), QStringLiteral("/super-admin/support/ticket-") + shops.front()};
        // (A ticket's chat says so in its own words, beside the side panel or, on a narrow
        // window, without it.)
        const auto failureShown = [window] {
            for (QWidget *text : window->findChildren<QWidget *>()) {
                if (text->isVisible() && (text->objectName() == QLatin1String("readFailureText") || text->objectName() == QLatin1String("chatError")))
                    return true;
            }
            return false;
        };
        for (const QString &location : locations) {
            walk.go(location);
            QTRY_VERIFY2(failureShown(), qPrintable(location));
            walk.check(location + QStringLiteral("/unread"));
        }
        // The notices sent, on the composer's History tab.
        const QString notifications = QStringLiteral("/super-admin/notifications");
        walk.go(notifications);
        QTRY_VERIFY(walk.router().currentPage()->findChild<QTabBar *>());
        walk.router().currentPage()->findChild<QTabBar *>()->setCurrentIndex(1);
        QTRY_VERIFY(failureShown());
        walk.check(notifications + QStringLiteral("/history-unread"));
        walk.report();
    }

    // The dashboard at a phone's width with the newest notices: one whose title runs over a
    // line, and one far longer than the composer lets an operator write (an older notice, or one
    // sent from elsewhere). The figures, the time they were counted and "View All" stay in the
    // window; the long title keeps to two lines and shows whole on hover.
    void consoleDashboardOnAPhoneHoldsLongNotices_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("480") << false;
        QTest::newRow("480-dark") << true;
    }
    void consoleDashboardOnAPhoneHoldsLongNotices()
    {
        QFETCH(bool, dark);
        const int width = 480;
        consoleWalk::Walk walk(width, dark, consoleWalk::Walk::Role::operatorOnly);
        QWidget *window = walk.window();
        const QString overALine = QStringLiteral("Scheduled maintenance on Sunday night: billing stays open, all day");
        QCOMPARE(overALine.size(), 66);
        const QString endless = QStringLiteral("Diwali offers for every shop on the platform, ").repeated(114);
        QVERIFY(endless.size() >= 5200);
        Timestamp at = Clock::now();
        for (const QString &title : {endless, overALine}) {
            at = at.addMicros(1000000);
            async::runSync(walk.database().collection(QStringLiteral("notifications")).add(docdb::Map{
                {QStringLiteral("title"), title}, {QStringLiteral("body"), QStringLiteral("Details inside")},
                {QStringLiteral("type"), QStringLiteral("alert")}, {QStringLiteral("targetType"), QStringLiteral("all")},
                {QStringLiteral("sentBy"), consoleWalk::Walk::kOperatorEmail}, {QStringLiteral("createdAt"), at},
                {QStringLiteral("recipientCount"), std::int64_t(2)}}));
        }
        async::runSync(walk.database().waitForPendingWrites());
        const QString dashboard = QStringLiteral("/super-admin");
        walk.go(dashboard);
        const auto titles = [&] {
            QList<QLabel *> shown;
            for (auto *title : window->findChildren<QLabel *>(QStringLiteral("notificationTitle"))) {
                if (title->isVisible())
                    shown << title;
            }
            return shown;
        };
        QTRY_COMPARE(titles().size(), 2);
        QTRY_VERIFY(test::walk::scrolledTo(window, "statsComputedAt"));
        const int before = int(walk.failures().size());
        walk.check(dashboard + QStringLiteral("/phone"));
        // The endless title is cut on purpose, and only it.
        for (int at = int(walk.failures().size()) - 1; at >= before; --at) {
            if (walk.failures().at(at).contains(endless.left(60)) && walk.failures().at(at).contains(QStringLiteral("shows as")))
                walk.failures().removeAt(at);
        }
        for (QLabel *label : titles()) {
            auto *title = qobject_cast<ui::ElidedLabel *>(label);
            const bool isEndless = title ? title->fullText() == endless : label->text() == endless;
            if (isEndless && (!title || !title->isElided() || !title->toolTip().contains(endless.left(200)) || title->text().count(QLatin1Char('\n')) != 1))
                walk.failures() << dashboard + QStringLiteral("/phone: the long title is not cut to two lines with the whole on hover");
            if (!isEndless && title && title->isElided())
                walk.failures() << dashboard + QStringLiteral("/phone: \"") + overALine + QStringLiteral("\" is cut at ") + QString::number(width);
        }
        // What the page shows beside the notices stays within the window's width.
        for (const char *name : {"statValue", "statLabel", "statsComputedAt", "viewAllUsersButton", "viewAllNotificationsButton",
                                 "sendNotificationButton", "notificationType"}) {
            for (QWidget *shown : window->findChildren<QWidget *>(QLatin1String(name))) {
                const int right = shown->mapTo(window, QPoint(shown->width(), 0)).x();
                if (shown->isVisible() && right > width)
                    walk.failures() << dashboard + QStringLiteral("/phone: ") + QLatin1String(name) + QStringLiteral(" reaches %1 px past the window").arg(right - width);
            }
        }
        walk.report();
    }

    // The console's owner on the operators' page: its own view of the list, the Add Admin dialog
    // empty, refusing a bad address, holding a long one, adding it on Enter, refusing an address
    // already listed, and the question before an operator with a long address is removed.
    void theOwnersDialogsShowTheirTextsWhole_data() { addRows(); }
    void theOwnersDialogsShowTheirTextsWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        consoleWalk::Walk walk(width, dark, consoleWalk::Walk::Role::owner);
        QVERIFY2(walk.ownerDecided(), "the program does not take the deployment's owner for the console's owner");
        QVERIFY(walk.active());
        QWidget *window = walk.window();
        const QString page = QStringLiteral("/super-admin/manage-admins");
        const QString longAddress = QStringLiteral("srinivasa.venkataramanan.accounts-desk@tolvex-operations.example.in");
        walk.go(page);
        QVERIFY(test::walk::waitUntilLoaded(window));
        walk.check(page);

        const auto openAdd = [&]() -> QWidget * {
            test::walk::clickVisible(window, {"addAdminButton"});
            QWidget *dialog = nullptr;
            if (!QTest::qWaitFor([&] { return (dialog = test::walk::openOverlay(window)) != nullptr; }, test::kWaitMs))
                return nullptr;
            return test::waitForAnimations(dialog) ? dialog : nullptr;
        };
        QWidget *dialog = openAdd();
        QVERIFY(dialog);
        walk.check(page + QStringLiteral("/add"));
        auto *field = dialog->findChild<AppTextField *>(QStringLiteral("adminEmailField"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("addAdminCancel"));
        auto *add = dialog->findChild<QPushButton *>(QStringLiteral("addAdminConfirm"));
        QVERIFY(field && cancel && add);
        // "Cancel" beside "Add" is a text button on the dialog's own ground, never the filled one.
        const QRgb ground = consoleWalk::fillOf(field->parentWidget());
        if (consoleWalk::colourDistance(consoleWalk::fillOf(cancel), ground) > 24
            || consoleWalk::colourDistance(consoleWalk::fillOf(cancel), consoleWalk::fillOf(add)) < 60)
            walk.failures() << page + QStringLiteral("/add: \"Cancel\" is drawn as a filled button");
        // The dialog opens with the keyboard in its field. A bad address: the dialog stays and says why.
        QTRY_VERIFY(field->lineEdit()->hasFocus());
        QTest::keyClicks(field->lineEdit(), QStringLiteral("meena at tolvex"));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(test::walk::openOverlay(window) == dialog);
        walk.check(page + QStringLiteral("/add-bad-address"));
        // A long address, typed whole into the field clicked again; Enter adds it.
        QTest::mouseClick(field->lineEdit(), Qt::LeftButton);
        QTRY_VERIFY(field->lineEdit()->hasFocus());
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), longAddress);
        walk.check(page + QStringLiteral("/add-long-address"));
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY2(!test::walk::openOverlay(window), "Enter in the address does not add it");
        walk.checkSnack(page + QStringLiteral("/added"), QStringLiteral(" added as admin"));
        // The new operator's card, with the owner's button to remove them.
        QString removeName;
        const auto findRemove = [&] {
            for (auto *email : window->findChildren<ui::SelectableText *>(QStringLiteral("adminEmail"))) {
                if (email->text() != longAddress || !email->isVisible())
                    continue;
                for (auto *button : email->parentWidget()->findChildren<QAbstractButton *>()) {
                    if (button->objectName().startsWith(QLatin1String("removeAdmin_")))
                        removeName = button->objectName();
                }
            }
            return !removeName.isEmpty();
        };
        QTRY_VERIFY(findRemove());
        walk.check(page + QStringLiteral("/with-long-address"));
        // The same address again: refused, and the snack bar says so.
        dialog = openAdd();
        QVERIFY(dialog);
        field = dialog->findChild<AppTextField *>(QStringLiteral("adminEmailField"));
        QTest::keyClicks(field->lineEdit(), longAddress);
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(!test::walk::openOverlay(window));
        walk.checkSnack(page + QStringLiteral("/add-existing"), QStringLiteral("Failed to add admin (may already exist)"));
        // The question before that operator is removed, seen and put away.
        walk.checkOpened(page, page + QStringLiteral("/remove"), [&] { test::walk::clickScrolledTo(window, qPrintable(removeName)); });
        walk.report();
    }
};

QTEST_MAIN(TestScreensFitConsole)
#include "tst_screens_fit_console.moc"
