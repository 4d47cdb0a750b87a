// The notifications screen: the live list, opening a notice (only through the route table),
// deleting by a swipe, marking all read, and the time-ago texts.

#include "app_routes.h"
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/utils/formatters.h"
#include "features/notifications/models/notification_model.h"
#include "features/notifications/providers/notification_providers.h"
#include "features/notifications/screens/notifications_screen.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/notifications/widgets/notification_tile.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/scoped_theme.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

const QString kScreenShop = QStringLiteral("shop-a");
// Ten in the morning, local time. Dates in the list are checked as text, and the distance from
// midnight keeps a one-hour daylight-saving shift from moving an old notice to another day.
const Timestamp kScreenNow = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 20), QTime(10, 0)));

// One minute in microseconds, the unit addMicros() takes. It is 64 bits wide, so the product with
// the age in minutes is too: ten days are 14,400 minutes, or 864,000,000,000 microseconds, far
// beyond 32 bits.
constexpr std::int64_t kMinute = 60LL * 1000 * 1000;

// Puts a notice straight into the shop's inbox, `minutesAgo` old.
QString addNotice(docdb::DocumentDatabase &db, const QString &title, NotificationType type, bool read, int minutesAgo,
                  std::optional<Value> route = std::nullopt)
{
    // Written as a raw map, not through the model, so that a test can store a route of any kind,
    // even a number. readAt is null even for a notice that is already read, which
    // readNoticeOnlyOpensItsRoute() makes use of.
    Map notice{{"title", title},         {"body", QStringLiteral("Details of ") + title},
               {"type", NotificationType(type).name()}, {"targetType", "user"},
               {"sentBy", "admin"},      {"read", read},
               {"readAt", nullptr},      {"createdAt", kScreenNow.addMicros(-minutesAgo * kMinute)}};
    if (route)
        notice.insert("data", Map{{"route", *route}});
    // The operators fill the inbox; the shop reads it.
    test::signInForRules(db, QStringLiteral("boss"), QStringLiteral("owner@tolvex.app"), true);
    // The reference has its id before anything is written, so it can be returned for later
    // lookups. Note that boss stays signed in afterwards: a test must sign in as the shop before
    // the screen reads the inbox.
    const docdb::DocumentRef ref = db.collection(NotificationFirestoreService::inboxPath(kScreenShop)).doc();
    async::runSync(ref.set(notice));
    return ref.id();
}

} // namespace

// Drives the screen with real mouse and key events on top of a test database and a router. Most
// tests share one course: fill the inbox as boss, sign in as the shop, point
// notificationsStreamProvider at that shop, then build the screen and wait for its rows.
class TestNotificationsScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds from the bottom up, since each step uses the one before: the preferences need a path
    // from the environment, and the router needs the gate and the preferences. The lambda that
    // holds prefs by reference stays valid because the scope owns both prefs and the router.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_clock = std::make_unique<ScopedFixedClock>(kScreenNow);
        m_scope = std::make_unique<state::AppScope>();
        m_db = &test::installTestDatabase(*m_scope);
        auto &prefs = m_scope->install(std::make_unique<Prefs>(m_env->path(QStringLiteral("prefs.json"))));
        // Reports a signed-in shop with its setup finished, so the router lets the tests reach the
        // inner pages.
        auto &gate = m_scope->install(std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; }));
        RouteTable table = appRouteTable();
        // Stand-ins for the pages a notice may open.
        for (const char *pattern : {"/product/:id", "/billing", "/khata"})
            table.setBuilder(QString::fromLatin1(pattern), [](const RouteContext &) { return new QWidget; });
        m_router = &m_scope->install(std::make_unique<AppRouter>(std::move(table), gate, [&prefs] { return &prefs; }));
        m_router->view()->resize(800, 600);
        // The known starting place. A test that expects a notice to open nothing checks that the
        // location is still /billing.
        m_router->go(QStringLiteral("/billing"));
    }

    // The scope, and with it the router and its pages, goes before the clock and the environment
    // they use. m_db and m_router are then left over until the next init().
    void cleanup()
    {
        m_scope.reset();
        m_clock.reset();
        m_env.reset();
    }

    // Sits on both sides of each change of unit. Units are cut, not rounded: 3,599 seconds is 59m
    // and 3,600 is 1h, while 6 days 23 hours is still 6d. From seven full days on a date appears,
    // so 20 March minus 7 days gives Mar 13, and minus 80 days gives Dec 30, without the year.
    void timeAgo_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("in the future") << qint64(-3600) << "Just now";
        QTest::newRow("59 seconds") << qint64(59) << "Just now";
        QTest::newRow("one minute") << qint64(60) << "1m ago";
        QTest::newRow("59 minutes") << qint64(59 * 60 + 59) << "59m ago";
        QTest::newRow("exactly an hour") << qint64(3600) << "1h ago";
        QTest::newRow("23 h 59 min") << qint64(23 * 3600 + 59 * 60) << "23h ago";
        QTest::newRow("6 days 23 hours") << qint64((6 * 24 + 23) * 3600) << "6d ago";
        QTest::newRow("7 days") << qint64(7 * 24 * 3600) << "Mar 13";
        QTest::newRow("months") << qint64(80LL * 24 * 3600) << "Dec 30";
    }

    void timeAgo()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // Seconds become microseconds here, and the minus sign turns a positive age into a time
        // before now. The future row has -3600 and therefore lands an hour after now.
        QCOMPARE(Formatters::timeAgo(kScreenNow.addMicros(-secondsAgo * 1000 * 1000), kScreenNow), text);
    }

    // A route opens only if it matches the route table as a whole and its id consists of plain
    // characters. The id may have letters, digits, - and _, up to 128 characters; 129 is refused.
    // The row starting with // shows that a leading slash alone is not enough, and the encoded
    // dots show that a percent sign is refused, not decoded.
    void routeAllowList_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("opens"); // empty: nothing
        QTest::newRow("product page") << "/product/p1" << "/product/p1";
        QTest::newRow("id with - and _") << "/customer/Cust_01-a" << "/customer/Cust_01-a";
        QTest::newRow("section") << "/khata" << "/khata";
        QTest::newRow("unknown path") << "/nowhere" << "";
        QTest::newRow("web address") << "https://evil.example/pay" << "";
        QTest::newRow("protocol-relative") << "//evil.example/product/p1" << "";
        QTest::newRow("relative") << "product/p1" << "";
        QTest::newRow("query") << "/product/p1?next=https://evil.example" << "";
        QTest::newRow("fragment") << "/khata#x" << "";
        QTest::newRow("encoded dots") << "/product/%2e%2e" << "";
        QTest::newRow("dot in id") << "/product/a.b" << "";
        QTest::newRow("space in id") << "/product/a b" << "";
        QTest::newRow("id too long") << "/product/" + QString(129, QLatin1Char('x')) << "";
        QTest::newRow("longest id") << "/product/" + QString(128, QLatin1Char('x')) << "/product/" + QString(128, QLatin1Char('x'));
        QTest::newRow("extra segment") << "/product/p1/edit" << "";
    }

    void routeAllowList()
    {
        QFETCH(QString, route);
        QFETCH(QString, opens);
        const auto location = NotificationsScreen::allowedRoute(m_router->routes(), route);
        QCOMPARE(location.value_or(QString()), opens);
    }

    // No profile is followed, so no list can arrive. The stack must stay on its first page, and
    // the button must be hidden, as there is nothing yet to mark.
    void withoutProfileStaysLoading()
    {
        NotificationsScreen screen(*m_scope, *m_router);
        screen.resize(800, 600);
        screen.show();
        QCOMPARE(screen.findChild<QStackedWidget *>()->currentIndex(), 0);
        QVERIFY(screen.findChild<QPushButton *>(QStringLiteral("markAllReadButton"))->isHidden());
    }

    void listShowsStatesAndOpensNotices()
    {
        // The ages, 5 minutes, 90 minutes, 30 hours and 10 days, fix the row numbers used below:
        // product is row 0, crafted row 1, noRoute row 2 and the reminder row 3.
        const QString product = addNotice(*m_db, QStringLiteral("Low stock: Rice"), NotificationType::alert, false, 5, Value("/product/p1"));
        const QString crafted = addNotice(*m_db, QStringLiteral("Offer"), NotificationType::announcement, false, 90,
                                          Value("https://evil.example/pay"));
        const QString noRoute = addNotice(*m_db, QStringLiteral("Update"), NotificationType::system, false, 60 * 30, Value(7));
        addNotice(*m_db, QStringLiteral("Ledger reminder"), NotificationType::reminder, true, 60 * 24 * 10, Value("/khata"));
        async::runSync(m_db->waitForPendingWrites());
        test::signInForRules(*m_db, kScreenShop);
        state::StateProvider<std::optional<QString>> profile;
        // Followed while the profile is still empty. The shop is set only after the screen is
        // shown, so the list has to replace the loading page while the screen is open.
        notificationsStreamProvider(*m_scope).followProfile(&profile, [&profile] { return profile.value(); });

        NotificationsScreen screen(*m_scope, *m_router);
        screen.resize(800, 600);
        screen.show();
        auto *body = screen.findChild<QStackedWidget *>();
        auto *list = screen.findChild<QListView *>(QStringLiteral("notificationsList"));
        profile.set(kScreenShop);
        QTRY_COMPARE(list->model()->rowCount(), 4);
        QCOMPARE(body->currentWidget(), list);
        QVERIFY(screen.findChild<QPushButton *>(QStringLiteral("markAllReadButton"))->isVisibleTo(&screen));
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Low stock: Rice")); // newest first
        QCOMPARE(list->model()->index(0, 0).data(NotificationListModel::TimeAgoRole).toString(), QStringLiteral("5m ago"));
        // Ten days before 20 March is past the seven-day limit, so the last row shows a date,
        // while row 0 shows its age in minutes.
        QCOMPARE(list->model()->index(3, 0).data(NotificationListModel::TimeAgoRole).toString(), QStringLiteral("Mar 10"));
        test::saveScreenshot(&screen, QStringLiteral("notifications-desktop"));
        // The screen keeps this narrow size, so the clicks that follow are made in the phone
        // layout.
        screen.resize(390, 760);
        test::saveScreenshot(&screen, QStringLiteral("notifications-phone"));

        // Reads the flag from the stored document, which proves that the click reached the
        // database and did not merely change the row on the screen.
        const auto readFlag = [this](const QString &id) {
            return async::runSync(m_db->doc(NotificationFirestoreService::inboxPath(kScreenShop) + "/" + id).get()).get("read");
        };
        // Looks up the row's rectangle at each click, so a position from before the resize or a
        // list update is never used. Marking a notice read does not move it, because the order
        // depends on the creation time.
        const auto click = [list](int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
        };

        // A crafted route opens nothing, and neither does a route that is no text; both are marked read.
        click(1);
        QTRY_COMPARE(readFlag(crafted), Value(true));
        click(2);
        QTRY_COMPARE(readFlag(noRoute), Value(true));
        // Checked after both writes have been seen, so the clicks have certainly been handled by
        // then. The click that does open a page comes last, as it changes the location.
        QCOMPARE(m_router->location(), QStringLiteral("/billing"));

        click(0);
        QTRY_COMPARE(m_router->location(), QStringLiteral("/product/p1"));
        QTRY_COMPARE(readFlag(product), Value(true));
        m_router->pop();
    }

    // A read notice writes nothing and still opens its route.
    void readNoticeOnlyOpensItsRoute()
    {
        const QString read = addNotice(*m_db, QStringLiteral("Ledger reminder"), NotificationType::reminder, true, 60, Value("/khata"));
        async::runSync(m_db->waitForPendingWrites());
        test::signInForRules(*m_db, kScreenShop);
        // The getter always names the same shop, so there is no source to follow and the list
        // starts loading as soon as it is watched.
        notificationsStreamProvider(*m_scope).followProfile(nullptr, [] { return std::optional<QString>(kScreenShop); });
        NotificationsScreen screen(*m_scope, *m_router);
        screen.resize(600, 500);
        screen.show();
        auto *list = screen.findChild<QListView *>(QStringLiteral("notificationsList"));
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const docdb::DocumentRef ref = m_db->doc(NotificationFirestoreService::inboxPath(kScreenShop) + "/" + read);
        // This is null, as addNotice() stores it. If the click marked the notice read again,
        // readAt would become a time and the last comparison would fail.
        const Value readAtBefore = async::runSync(ref.get()).get("readAt");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        // Waits for the route first, so that the click has been handled before readAt is read
        // again.
        QTRY_COMPARE(m_router->location(), QStringLiteral("/khata"));
        QCOMPARE(async::runSync(ref.get()).get("readAt"), readAtBefore);
    }

    // Follows one inbox down to nothing: a drag too short to count, a drag that deletes, the
    // mark-all button, and the Delete key as the way without a mouse. First is the newer notice,
    // so it is row 0.
    void swipeDeletesAndMarkAllReads()
    {
        const QString first = addNotice(*m_db, QStringLiteral("First"), NotificationType::alert, false, 1);
        addNotice(*m_db, QStringLiteral("Second"), NotificationType::announcement, false, 2);
        async::runSync(m_db->waitForPendingWrites());
        test::signInForRules(*m_db, kScreenShop);
        notificationsStreamProvider(*m_scope).followProfile(nullptr, [] { return std::optional<QString>(kScreenShop); });
        NotificationsScreen screen(*m_scope, *m_router);
        screen.resize(600, 500);
        screen.show();
        auto *list = screen.findChild<QListView *>(QStringLiteral("notificationsList"));
        QTRY_COMPARE(list->model()->rowCount(), 2);

        // A short drag springs back and is no tap; a long one removes the row at once.
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // Drags to the left from 20 pixels inside the right edge, in four moves. For 60 the
        // offsets are 15, 30, 45 and 60, so the last move ends where the button is released. The
        // moves are built by hand so that each one reports the left button as held down.
        const auto drag = [list, row](int distance) {
            const QPoint start(row.right() - 20, row.center().y());
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, start);
            for (int step = 1; step <= 4; ++step) {
                const QPointF at(start.x() - distance * step / 4, start.y());
                QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
                QApplication::sendEvent(list->viewport(), &move);
            }
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(start.x() - distance, start.y()));
        };
        drag(60);
        // The location is checked too, since a release on the same row could otherwise pass for a
        // tap and open the notice.
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(m_router->location(), QStringLiteral("/billing"));
        drag(row.width() / 2);
        // No waiting here: the row must be gone as soon as the drag ends, before the database has
        // confirmed. The document itself disappears later, so that check does wait.
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Second"));
        QTRY_VERIFY(!async::runSync(m_db->doc(NotificationFirestoreService::inboxPath(kScreenShop) + "/" + first).get()).exists());

        QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("markAllReadButton")), Qt::LeftButton);
        QTRY_VERIFY(list->model()->index(0, 0).data(NotificationListModel::ReadRole).toBool());

        // The last one swiped away leaves the empty inbox.
        QTest::keyClick(list, Qt::Key_Down);
        // Makes the remaining row the current one whatever the key press did, so that Delete has a
        // definite row to act on.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Delete);
        QTRY_VERIFY(screen.findChild<QWidget *>(QStringLiteral("notificationsEmpty"))->isVisible());
        test::saveScreenshot(&screen, QStringLiteral("notifications-empty"));
    }

    // "Mark all read" is a text button of the bar, its tick in the text's colour: neither the
    // theme's filled green nor a black tick.
    void markAllReadLooksLikeATextButton()
    {
        // Declared first so that the light theme is in force when the screen is built and is
        // undone only after the screen is gone. The colour counts below depend on it.
        const test::ScopedLightTheme theme;
        addNotice(*m_db, QStringLiteral("First"), NotificationType::alert, false, 1);
        async::runSync(m_db->waitForPendingWrites());
        test::signInForRules(*m_db, kScreenShop);
        notificationsStreamProvider(*m_scope).followProfile(nullptr, [] { return std::optional<QString>(kScreenShop); });
        NotificationsScreen screen(*m_scope, *m_router);
        screen.resize(600, 500);
        screen.show();
        auto *button = screen.findChild<QPushButton *>(QStringLiteral("markAllReadButton"));
        // The button is hidden until the list has arrived, and a picture taken earlier would not
        // show its normal look.
        QTRY_VERIFY(button->isVisible());
        const QImage shot = button->grab().toImage();
        // Two bounds on one colour: a filled button would cover most of its area with the primary
        // colour, so less than a quarter is allowed, while more than 20 pixels must have it or the
        // text and tick are missing. The black check has a wide tolerance, so a dark grey tick
        // would be caught as well.
        QVERIFY(test::pixelsNear(shot, AppColors::primary, 24) < shot.width() * shot.height() / 4); // not filled
        QVERIFY(test::pixelsNear(shot, AppColors::primary, 24) > 20);                               // text and tick
        QCOMPARE(test::pixelsNear(shot, Qt::black, 60), 0);
    }

    void failedListShowsTheError()
    {
        NotificationsScreen screen(*m_scope, *m_router);
        // Puts the error straight into the provider once the screen exists. The label is compared
        // without waiting, so the screen has to react to the change at once, even though it was
        // never shown.
        notificationsStreamProvider(*m_scope).set(state::AsyncValue<std::vector<NotificationModel>>::error(QStringLiteral("offline")));
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("notificationsError"))->text(), QStringLiteral("Error: offline"));
    }

    // A list the access rules refuse says so in a plain sentence; the database's words go to the
    // log.
    void aRefusedListSaysWhyPlainly()
    {
        addNotice(*m_db, QStringLiteral("First"), NotificationType::alert, false, 1);
        async::runSync(m_db->waitForPendingWrites());
        // The account is shop-b while the provider asks for shop-a's inbox, and this mismatch is
        // what the rules refuse.
        test::signInForRules(*m_db, QStringLiteral("shop-b"));
        // Registered before the provider is followed, so that the message is expected whenever the
        // read fails. The brackets are escaped to match the error code literally.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Notifications read failed: \\[permission-denied\\]")));
        notificationsStreamProvider(*m_scope).followProfile(nullptr, [] { return std::optional<QString>(kScreenShop); });
        NotificationsScreen screen(*m_scope, *m_router);
        auto *error = screen.findChild<QLabel *>(QStringLiteral("notificationsError"));
        // The screen is never shown, so isVisible() would stay false. isVisibleTo() asks whether
        // the label would show if the screen did.
        QTRY_VERIFY(error->isVisibleTo(&screen));
        QCOMPARE(error->text(), QStringLiteral("Error: The signed-in account is not allowed to do this."));
    }

    void backWithNothingToPopGoesToBilling()
    {
        // go() replaces the place and leaves no earlier page to return to, as when the app starts
        // on this one. The back button must then lead to /billing instead of doing nothing.
        m_router->go(QStringLiteral("/notifications"));
        QCOMPARE(m_router->location(), QStringLiteral("/notifications"));
        // This screen is made by the router from its table, unlike in the other tests, so it is
        // searched for in the router's view and not owned here.
        auto *screen = m_router->view()->findChild<NotificationsScreen *>();
        QVERIFY(screen);
        QVERIFY(!m_router->canPop());
        auto *back = screen->findChild<QWidget *>(QStringLiteral("pageBack"));
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(m_router->location(), QStringLiteral("/billing"));
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<ScopedFixedClock> m_clock;
    std::unique_ptr<state::AppScope> m_scope;
    // Both pointers refer to objects installed in m_scope and are usable only between init() and
    // cleanup().
    docdb::DocumentDatabase *m_db = nullptr;
    AppRouter *m_router = nullptr;
};

// Creates a full QApplication, which the widgets, mouse events and screenshots need.
QTEST_MAIN(TestNotificationsScreen)
#include "tst_notifications_screen.moc"
