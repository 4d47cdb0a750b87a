/*
 * Sends toasts over a private D-Bus connection and reports clicks on them. The caller chooses
 * toast ids, while the service hands out its own, so a map from one to the other is filled after
 * each successful call. That map serves both ways: a repeated toast id looks up the service's id
 * to replace the earlier toast, and an incoming action is traced back to the caller's id. Without
 * a bus the object still exists, but showing a toast throws.
 */
#include "platform/notify/desktop_notifier.h"

#include <QAtomicInt>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QVariantMap>

#include <memory>

namespace tolvex::notify {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The session bus's address without ever launching a bus: the environment's, or the usual
// per-user socket.
QString sessionBusAddress()
{
    const QString fromEnv = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (!runtime.isEmpty() && QFileInfo::exists(socket))
        return QStringLiteral("unix:path=") + socket;
    return {};
}

QString uniqueConnectionName()
{
    // Qt keeps connections in a registry by name, so each notifier needs its own name; a shared
    // one would let the destructor of one notifier close the bus of another.
    static QAtomicInt counter;
    return QStringLiteral("tolvex-notify-%1").arg(counter.fetchAndAddRelaxed(1));
}

QDBusConnection openBus(const QString &address, const QString &name)
{
    if (address.isEmpty())
        return QDBusConnection(name); // not connected
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

NotifyError::NotifyError(Kind kind, const QString &message) : std::runtime_error(message.toStdString()), m_kind(kind) {}

// The connection name is declared before the bus in the class and so is initialised first; openBus
// depends on that order.
DesktopNotifier::DesktopNotifier(QString appName, QString appId, QString busAddress, QObject *parent)
    : QObject(parent),
      m_appName(std::move(appName)),
      m_appId(std::move(appId)),
      m_connectionName(uniqueConnectionName()),
      m_bus(openBus(busAddress.isEmpty() ? sessionBusAddress() : busAddress, m_connectionName))
{
    if (m_bus.isConnected())
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

DesktopNotifier::~DesktopNotifier() { QDBusConnection::disconnectFromBus(m_connectionName); }

bool DesktopNotifier::hasBus() const { return m_bus.isConnected(); }

QCoro::Task<> DesktopNotifier::show(quint32 toastId, QString title, QString body)
{
    if (!m_bus.isConnected())
        throw NotifyError(NotifyError::Kind::NoService, QStringLiteral("no session bus is running"));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_appId}};
    // The second argument is the id to replace: 0, used for a toast id not seen before, asks for a
    // new toast. The final -1 leaves the display time to the service.
    call << m_appName << m_serverIds.value(toastId, 0u) << QString() << title << body << QStringList() << hints << qint32(-1);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        m_bus.asyncCall(call, static_cast<int>(std::chrono::milliseconds(kCallTimeout).count())));
    if (!watcher->isFinished()) {
        // The notifier may go away while the service answers.
        QPointer<DesktopNotifier> self(this);
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        // The watcher belongs to the coroutine and outlives the notifier, but members do not:
        // after a deletion during the wait nothing may touch the id map.
        if (!self)
            co_return;
    }

    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        const bool noService = error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected;
        throw NotifyError(noService ? NotifyError::Kind::NoService : NotifyError::Kind::Failed,
                          error.name() + QStringLiteral(": ") + error.message());
    }
    // Stored on replacement as well, so the map holds the id from the latest answer.
    m_serverIds.insert(toastId, reply.value());
}

void DesktopNotifier::onActionInvoked(uint serverId, const QString &actionKey)
{
    // Searches by value, as the map is keyed by our id; an action for an id not held here is
    // dropped.
    for (auto it = m_serverIds.cbegin(); it != m_serverIds.cend(); ++it) {
        if (it.value() == serverId) {
            Q_EMIT activated(it.key(), actionKey);
            return;
        }
    }
}

} // namespace tolvex::notify
