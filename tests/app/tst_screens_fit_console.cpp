// The operators' console at the widths an operator uses (1440, 1024, 800, 600), in both themes,
// with shops whose names turn text around or hold an "&": every page and the dialogs its pages
// open show their texts whole and readable, nothing lies over a text, no line is turned around
// by a name and no "&" is lost.


#include "app.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/widgets/payment_modal.h"
#include "core/services/csv_service.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/support/models/support_ticket.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"

#include "features/auth/session_fixture.h"
#include "support/hostile_text.h"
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
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace tolvex;

using namespace tolvex;

namespace consoleWalk {

// The console's shops: one whose name begins with a right-to-left override it never closes, one
// with an "&" that a button would take for a keyboard mark; each has written to the desk.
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
        async::runSync(fx.database().waitForPendingWrites());
        async::runSync(fx.identity().signOut());
        ids << id;
    }
    return ids;
}

// Texts that a shop's name turns around (it is set into a line without an isolate of its own),
// and texts that lost the name's "&". A list's painted texts come as runs of one direction, the
// marks taken out: the name's run holds only the name when it is isolated.
QStringList turnedOrMarked(const QStringList &texts)
{
    const QString overridden = test::hostile::overriddenName();
    const QString letters = QString(overridden).remove(QChar(0x202E));
    const QString isolated = QChar(0x2068) + overridden + QChar(0x2069);
    static const QRegularExpression marks(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    QStringList faults;
    for (const QString &text : texts) {
        const QString plain = QString(text).remove(marks).trimmed();
        if (plain.contains(letters) && plain != letters && !text.contains(isolated))
            faults << QStringLiteral("\"") + text + QStringLiteral("\" turns around after the shop's name");
        if (text.contains(QStringLiteral("Ravi")) && text.contains(QStringLiteral("Sons")) && !text.contains(kAmpersandName.left(10)))
            faults << QStringLiteral("\"") + text + QStringLiteral("\" lost the shop's \"&\"");
    }
    return faults;
}

} // namespace consoleWalk

class TestScreensFitConsole : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void consolePagesShowTheirTextsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            for (int width : {1440, 1024, 800, 600})
                QTest::addRow("%d%s", width, dark ? "-dark" : "") << width << dark;
        }
    }
    void consolePagesShowTheirTextsWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        test::AccountFixture fx;
        const QStringList shops = consoleWalk::addConsoleShops(fx);
        const QString operatorEmail = QStringLiteral("meena@tolvex.app");
        fx.createAccount(operatorEmail, consoleWalk::kPassword, QStringLiteral("Meena"));
        async::runSync(fx.identity().signInWithEmailAndPassword(operatorEmail, consoleWalk::kPassword));
        test::signInForRules(fx.database(), QStringLiteral("desk"), operatorEmail, true);
        isSuperAdminProvider(fx.scope()).set(true);
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        // The program's own console routes, its dashboard too.
        auto &gate = fx.scope().install(
            std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }));
        auto &router = fx.scope().install(std::make_unique<AppRouter>(appRouteTable(&fx.scope()), gate, [] { return nullptr; }));
        QWidget *window = router.view();
        window->resize(width, 800);
        window->show();

        const QString ticket = QStringLiteral("/super-admin/support/ticket-") + shops.front();
        const QStringList locations{QStringLiteral("/super-admin"), QStringLiteral("/super-admin/users"),
                                    QStringLiteral("/super-admin/users/") + shops.front(), QStringLiteral("/super-admin/users/") + shops.back(),
                                    QStringLiteral("/super-admin/analytics"), QStringLiteral("/super-admin/errors"),
                                    QStringLiteral("/super-admin/performance"), QStringLiteral("/super-admin/user-costs"),
                                    QStringLiteral("/super-admin/manage-admins"), QStringLiteral("/super-admin/notifications"),
                                    QStringLiteral("/super-admin/support"), ticket};
        QStringList failures;
        // What a page, or a dialog over it, shows amiss; its screenshot kept as `console-<width>[-dark]<step>`.
        const auto check = [&](const QString &step) {
            const bool loaded = test::walk::waitUntilLoaded(window);
            QStringList cut;
            QTest::qWaitFor(
                [&] {
                    return (cut = test::cutTexts(window) + test::cutItemTexts(window) + test::needlessScrollBars(window) + test::coveredTexts(window))
                        .isEmpty();
                },
                test::kWaitMs);
            cut += test::shortenedTexts(window) + consoleWalk::turnedOrMarked(test::visibleTexts(window));
            cut += test::lowContrastTexts(window);
            if (!loaded)
                cut << QStringLiteral("still loading");
            if (window->width() != width)
                cut << QStringLiteral("the window is held %1 pixels wide").arg(window->width());
            test::saveScreenshot(window, QStringLiteral("console-%1%2%3").arg(QString::number(width), dark ? QStringLiteral("-dark") : QString(),
                                                                           QString(step).mid(12).replace(QLatin1Char('/'), QLatin1Char('-'))));
            for (const QString &entry : cut)
                failures << step + QStringLiteral(": ") + entry;
        };
        for (const QString &location : locations) {
            router.go(location);
            QTRY_COMPARE(router.location(), location);
            check(location);
        }
        // The dialogs and sheets the pages open, each seen open and at rest, then closed: the old
        // errors' clean-up, the composer's user picker and, where the window
        // has no room for it beside the chat, a ticket's details. (Adding an operator is the
        // owner's, whom the walk does not sign in as.)
        const auto checkOpened = [&](const QString &location, const QString &step, const std::function<void()> &open) {
            router.go(location);
            QTRY_COMPARE(router.location(), location);
            QVERIFY(test::walk::waitUntilLoaded(window));
            QVERIFY(test::waitForAnimations(window));
            open();
            QWidget *over = nullptr;
            QTRY_VERIFY((over = test::walk::openOverlay(window)));
            QVERIFY(test::waitForAnimations(over));
            const QPointer<QWidget> shown(over);
            check(step);
            if (shown)
                test::walk::closeOverlay(shown);
            QTRY_VERIFY(!test::walk::openOverlay(window));
        };
        checkOpened(QStringLiteral("/super-admin/errors"), QStringLiteral("/super-admin/errors/clean-up"),
                    [&] { test::walk::clickScrolledTo(window, "cleanUpButton"); });
        checkOpened(QStringLiteral("/super-admin/notifications"), QStringLiteral("/super-admin/notifications/pick"), [&] {
            test::walk::clickScrolledTo(window, "audienceSelected");
            test::walk::clickScrolledTo(window, "pickUsersButton");
        });
        router.go(ticket);
        QTRY_COMPARE(router.location(), ticket);
        QVERIFY(test::walk::waitUntilLoaded(window));
        if (auto *info = window->findChild<QWidget *>(QStringLiteral("ticketInfoButton")); info && info->isVisible())
            checkOpened(ticket, ticket + QStringLiteral("/details"), [&] { test::walk::clickVisible(window, {"ticketInfoButton"}); });
        // A ticket opened from the desk's list, as an operator opens one: a detail page, where
        // no menu entry is the current one.
        router.go(QStringLiteral("/super-admin/support"));
        QListView *tickets = nullptr;
        QTRY_VERIFY((tickets = window->findChild<QListView *>(QStringLiteral("deskTicketsList"))) && tickets->isVisible()
                    && tickets->model()->rowCount() == 2);
        QTest::mouseClick(tickets->viewport(), Qt::LeftButton, {}, tickets->visualRect(tickets->model()->index(0, 0)).center());
        QTRY_VERIFY(router.location().startsWith(QStringLiteral("/super-admin/support/")));
        QVERIFY(test::waitForAnimations(window));
        for (QWidget *entry : window->findChildren<QWidget *>()) {
            if (entry->isVisible() && entry->property("selected").toBool())
                failures << router.location() + QStringLiteral(": the menu's ") + entry->objectName() + QStringLiteral(" is highlighted");
        }
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }
};

QTEST_MAIN(TestScreensFitConsole)
#include "tst_screens_fit_console.moc"
