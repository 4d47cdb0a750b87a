// Desktop toasts against a private session bus with a small notification server of our own, and
// without any bus at all.

#include "features/notifications/models/notification_model.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/notifications/services/windows_notification_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/state/app_scope.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

using namespace tolvex;

namespace {

const QString kToastShop = QStringLiteral("shop-a");
constexpr quint32 kLastToastId = 0xFFFFFFF0; // a toast id of the test's own

struct Toast {
    QString appName;
    uint replacesId;
    QString title;
    QString body;
    QString desktopEntry;
};

// Answers org.freedesktop.Notifications.Notify and keeps what it was asked to show.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Toast> toasts;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        toasts << Toast{appName, replacesId, summary, body, hints.value(QStringLiteral("desktop-entry")).toString()};
        return replacesId != 0 ? replacesId : uint(toasts.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// A message bus of the test's own, without any activatable services.
class PrivateBus {
public:
    explicit PrivateBus(const QString &folder)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" + folder.toUtf8() + "</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(test::kWaitMs) && m_daemon.waitForReadyRead(test::kWaitMs))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    const QString &address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

NotificationModel notice(const QString &title)
{
    return NotificationModel({.title = title,
                              .body = QStringLiteral("Only 2 left"),
                              .type = NotificationType::alert,
                              .targetType = NotificationTargetType::user,
                              .sentBy = QStringLiteral("system")});
}

// Collects the debug lines of the program while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    int count(const QString &part) const
    {
        return int(std::count_if(s_lines.begin(), s_lines.end(), [&part](const QString &line) { return line.contains(part); }));
    }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestDesktopToasts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        m_busFolder = std::make_unique<QTemporaryDir>();
        m_bus = std::make_unique<PrivateBus>(m_busFolder->path());
        QVERIFY(!m_bus->address().isEmpty());
        m_serverConnection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("server")));
        QVERIFY(m_serverConnection->isConnected());
    }

    void cleanupTestCase()
    {
        m_serverConnection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        m_bus.reset();
    }

    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_clock = std::make_unique<ScopedFixedClock>(Timestamp::fromMillis(1'717'200'000'000));
        m_scope = std::make_unique<state::AppScope>();
        m_db = &test::installTestDatabase(*m_scope);
        test::signInForRules(*m_db, kToastShop);
        m_server = std::make_unique<NotificationServer>();
    }

    void cleanup()
    {
        stopServer();
        m_scope.reset();
        m_server.reset();
        m_clock.reset();
        m_env.reset();
    }

    void initRegistersOnce()
    {
        installNotifier();
        LogCapture log;
        async::runSync(WindowsNotificationService::init());
        async::runSync(WindowsNotificationService::init());
        QVERIFY(WindowsNotificationService::isInitialized());
        QCOMPARE(log.count(QStringLiteral("Windows local notifications initialized")), 1);
    }

    void listeningBeforeInitIsRefused()
    {
        installNotifier();
        startServer();
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("WindowsNotificationService not initialized"));
        WindowsNotificationService::startListening(kToastShop);
        QVERIFY(!WindowsNotificationService::isListening());
        send(QStringLiteral("Rice"));
        waitForToasts();
        QVERIFY(m_server->toasts.isEmpty());
    }

    // Two unread at start: one toast, for the newer; reading it raises the other; reading that
    // too raises nothing.
    void newestUnreadIsRaised()
    {
        installNotifier();
        startServer();
        async::runSync(WindowsNotificationService::init());
        send(QStringLiteral("Older"));
        send(QStringLiteral("Newer"));
        WindowsNotificationService::startListening(kToastShop);
        QTRY_COMPARE(m_server->toasts.size(), 1);
        QCOMPARE(m_server->toasts[0].title, QStringLiteral("Newer"));
        QCOMPARE(m_server->toasts[0].body, QStringLiteral("Only 2 left"));
        QCOMPARE(m_server->toasts[0].appName, QStringLiteral("Tolvex"));
        QCOMPARE(m_server->toasts[0].desktopEntry, QStringLiteral("Tolvex.App"));

        markRead(QStringLiteral("Newer"));
        QTRY_COMPARE(m_server->toasts.size(), 2);
        QCOMPARE(m_server->toasts[1].title, QStringLiteral("Older"));
        markRead(QStringLiteral("Older"));
        waitForToasts();
        QCOMPARE(m_server->toasts.size(), 2);

        // A new notice arrives while listening.
        send(QStringLiteral("Sugar"));
        QTRY_COMPARE(m_server->toasts.size(), 3);
        QCOMPARE(m_server->toasts[2].title, QStringLiteral("Sugar"));
    }

    void missingTitleAndBody()
    {
        installNotifier();
        startServer();
        async::runSync(WindowsNotificationService::init());
        WindowsNotificationService::startListening(kToastShop);
        docdb::Map bare = notice(QString()).toUserNotification();
        bare.remove(QStringLiteral("title"));
        bare.remove(QStringLiteral("body"));
        async::runSync(m_db->collection(NotificationFirestoreService::inboxPath(kToastShop)).add(bare));
        QTRY_COMPARE(m_server->toasts.size(), 1);
        QCOMPARE(m_server->toasts[0].title, QStringLiteral("Notification"));
        QCOMPARE(m_server->toasts[0].body, QString());
    }

    // A second start replaces the listener; the same notification shown again replaces its toast.
    void oneListenerAtATime()
    {
        installNotifier();
        startServer();
        async::runSync(WindowsNotificationService::init());
        send(QStringLiteral("Rice"));
        LogCapture log;
        WindowsNotificationService::startListening(kToastShop);
        QTRY_COMPARE(log.count(QStringLiteral("Windows toast shown")), 1); // the service's answer is in
        WindowsNotificationService::startListening(kToastShop); // signing in again shows it again
        QTRY_COMPARE(m_server->toasts.size(), 2);
        QCOMPARE(m_server->toasts[1].replacesId, 1u);
        send(QStringLiteral("Sugar"));
        QTRY_COMPARE(m_server->toasts.size(), 3);
        waitForToasts();
        QCOMPARE(m_server->toasts.size(), 3);
    }

    void nothingAfterStop()
    {
        installNotifier();
        startServer();
        async::runSync(WindowsNotificationService::init());
        WindowsNotificationService::startListening(kToastShop);
        WindowsNotificationService::stopListening();
        QVERIFY(!WindowsNotificationService::isListening());
        send(QStringLiteral("Rice"));
        waitForToasts();
        QVERIFY(m_server->toasts.isEmpty());
    }

    // A bus without a notification service: toasts are skipped with one line.
    void busWithoutService()
    {
        installNotifier();
        async::runSync(WindowsNotificationService::init());
        LogCapture log;
        WindowsNotificationService::startListening(kToastShop);
        send(QStringLiteral("Rice"));
        QTRY_COMPARE(log.count(QStringLiteral("toasts are skipped")), 1);
        send(QStringLiteral("Sugar"));
        waitForToasts();
        QCOMPARE(log.count(QStringLiteral("toasts are skipped")), 1);
        QCOMPARE(log.count(QStringLiteral("Failed to show")), 0);
    }

    // No session bus at all (as in offscreen tests): nothing waits, one line.
    void noBusAtAll()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_env->path(QStringLiteral("runtime")).toUtf8());
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        async::runSync(WindowsNotificationService::init()); // the program's own notifier
        WindowsNotificationService::startListening(kToastShop);
        QVERIFY(timer.elapsed() < 5000); // no wait for a bus that is not there
        send(QStringLiteral("Rice"));
        send(QStringLiteral("Sugar"));
        test::waitForIdle(*m_db); // the listener has heard both: without a bus nothing else follows
        QVERIFY(WindowsNotificationService::isInitialized());
        QCOMPARE(log.count(QStringLiteral("toasts are skipped")), 1);
        QCOMPARE(log.count(QStringLiteral("Failed to show")), 0);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (address.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    void installNotifier()
    {
        m_scope->install(std::make_unique<notify::DesktopNotifier>(QString::fromLatin1(WindowsNotificationService::kAppName),
                                                                   QString::fromLatin1(WindowsNotificationService::kAppUserModelId),
                                                                   m_bus->address()));
    }

    // Waits until every toast the service may have asked for has reached the server, or failed:
    // the listener has heard every change, and a toast shown now on the same connection is
    // answered only after every call made before it (the bus keeps a connection's order). That
    // last toast is then taken off the server's list.
    void waitForToasts()
    {
        test::waitForIdle(*m_db);
        auto *notifier = m_scope->find<notify::DesktopNotifier>();
        QVERIFY(notifier);
        const qsizetype before = m_server->toasts.size();
        try {
            async::runSync(notifier->show(kLastToastId, QStringLiteral("(last)"), QString()));
        } catch (const notify::NotifyError &) {
            // no service on the bus: the earlier calls were refused before this one too
        }
        if (m_server->toasts.size() > before)
            m_server->toasts.removeLast();
    }

    void startServer()
    {
        QVERIFY(m_serverConnection->registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_server.get(),
                                                   QDBusConnection::ExportAllSlots));
        QVERIFY(m_serverConnection->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void stopServer()
    {
        if (!m_serverConnection)
            return;
        m_serverConnection->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_serverConnection->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void send(const QString &title)
    {
        Clock::advance(std::chrono::minutes(1));
        async::runSync(NotificationFirestoreService::sendToUser(notice(title), kToastShop));
        async::runSync(m_db->waitForPendingWrites());
    }

    void markRead(const QString &title)
    {
        const auto found = async::runSync(m_db->collection(NotificationFirestoreService::inboxPath(kToastShop))
                                              .where(QStringLiteral("title"), docdb::FilterOp::Equal, title)
                                              .get());
        QCOMPARE(found.size(), std::size_t(1));
        async::runSync(NotificationFirestoreService::markAsRead(kToastShop, found.docs().front().id()));
    }

    std::unique_ptr<QTemporaryDir> m_busFolder;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<QDBusConnection> m_serverConnection;
    std::unique_ptr<NotificationServer> m_server;
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<ScopedFixedClock> m_clock;
    std::unique_ptr<state::AppScope> m_scope;
    docdb::DocumentDatabase *m_db = nullptr;
};

QTEST_GUILESS_MAIN(TestDesktopToasts)
#include "tst_desktop_toasts.moc"
