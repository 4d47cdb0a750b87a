#include "app_routes.h"
#include "features/notifications/models/notification_model.h"
#include "features/notifications/providers/notification_providers.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/notifications/widgets/notification_bell.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QLabel>
#include <QtTest>

using namespace tolvex;

namespace {
const QString kBellShop = QStringLiteral("shop-a");
} // namespace

class TestNotificationBell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_scope = std::make_unique<state::AppScope>();
        m_db = &test::installTestDatabase(*m_scope);
        test::signInForRules(*m_db, kBellShop);
    }

    void cleanup()
    {
        m_scope.reset();
        m_env.reset();
    }

    void badge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("badge"); // empty: none
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none") << 0 << "" << "Notifications";
        QTest::newRow("one") << 1 << "1" << "1 unread notifications";
        QTest::newRow("ninety-nine") << 99 << "99" << "99 unread notifications";
        QTest::newRow("hundred") << 100 << "99+" << "100 unread notifications";
        QTest::newRow("many") << 1234 << "99+" << "1234 unread notifications";
    }

    void badge()
    {
        QFETCH(int, count);
        QFETCH(QString, badge);
        QFETCH(QString, tooltip);
        NotificationBell bell(*m_scope);
        bell.show();
        unreadNotificationCountProvider(*m_scope).set(state::AsyncValue<int>::data(count));
        QCOMPARE(bell.badgeText(), badge);
        QCOMPARE(bell.toolTip(), tooltip);
        QCOMPARE(bell.isActive(), count > 0);
        auto *mark = bell.findChild<QLabel *>(QStringLiteral("notificationBellBadge"));
        QCOMPARE(mark->isVisible(), count > 0);
        if (count > 0) {
            QVERIFY(mark->width() >= 18 && mark->height() >= 18);
            QCOMPARE(mark->geometry().top(), 4);
            QCOMPARE(bell.width() - 1 - mark->geometry().right(), 4);
        }
    }

    void loadingAndFailedShowThePlainBell()
    {
        NotificationBell bell(*m_scope);
        auto &count = unreadNotificationCountProvider(*m_scope);
        count.set(state::AsyncValue<int>::loading());
        QVERIFY(!bell.isActive());
        QCOMPARE(bell.badgeText(), QString());
        count.set(state::AsyncValue<int>::error(QStringLiteral("offline")));
        QVERIFY(!bell.isActive());
        QCOMPARE(bell.badgeText(), QString());
    }

    void followsTheInbox()
    {
        state::StateProvider<std::optional<QString>> profile;
        unreadNotificationCountProvider(*m_scope).followProfile(&profile, [&profile] { return profile.value(); });
        NotificationBell bell(*m_scope);
        for (const char *title : {"Rice", "Sugar"}) {
            NotificationModel notice({.title = QString::fromLatin1(title),
                                      .type = NotificationType::alert,
                                      .targetType = NotificationTargetType::user,
                                      .sentBy = QStringLiteral("system")});
            async::runSync(NotificationFirestoreService::sendToUser(notice, kBellShop));
        }
        QCOMPARE(bell.badgeText(), QString()); // nobody signed in
        profile.set(kBellShop);
        QTRY_COMPARE(bell.badgeText(), QStringLiteral("2"));
        async::runSync(NotificationFirestoreService::markAllAsRead(kBellShop));
        QTRY_COMPARE(bell.badgeText(), QString());
        profile.set(std::nullopt);
        QCOMPARE(bell.toolTip(), QStringLiteral("Notifications"));
    }

    void pressOpensTheNotifications()
    {
        // The scope ends the router before what it uses.
        auto &prefs = m_scope->install(std::make_unique<Prefs>(m_env->path(QStringLiteral("prefs.json"))));
        auto &gate = m_scope->install(std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; }));
        auto &router = m_scope->install(std::make_unique<AppRouter>(appRouteTable(), gate, [&prefs] { return &prefs; }));
        m_scope->expose<Navigator>(router);
        router.view()->resize(800, 600);
        router.go(QStringLiteral("/billing"));
        NotificationBell bell(*m_scope);
        unreadNotificationCountProvider(*m_scope).set(state::AsyncValue<int>::loading());
        QTest::mouseClick(&bell, Qt::LeftButton);
        QTRY_COMPARE(router.location(), QStringLiteral("/notifications"));
        QCOMPARE(router.depth(), std::size_t(2));
    }

    // The highlight under the pointer is round, like the avatar beside the bell: its corners stay clear.
    void hoverHighlightIsRound()
    {
        QWidget host;
        host.setStyleSheet(QStringLiteral("background: white;"));
        auto *bell = new NotificationBell(*m_scope, &host);
        host.resize(120, 80);
        bell->move(60, 16);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseMove(&host, QPoint(10, 10));
        QTRY_VERIFY(!bell->underMouse());
        const QImage plain = bell->grab().toImage();
        QTest::mouseMove(bell, bell->rect().center());
        QTRY_VERIFY(bell->underMouse());
        const QImage hovered = bell->grab().toImage();
        test::saveScreenshot(bell, QStringLiteral("bell-hover"));
        const QPoint corner(1, 1);
        const QPoint edgeMiddle(2, bell->height() / 2);
        QCOMPARE(hovered.pixelColor(corner), plain.pixelColor(corner));
        QVERIFY(hovered.pixelColor(edgeMiddle) != plain.pixelColor(edgeMiddle));
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_MAIN(TestNotificationBell)
#include "tst_notification_bell.moc"
