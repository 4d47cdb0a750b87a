#pragma once

// Desktop toasts through the freedesktop notification service on the user's session bus.

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace tolvex::notify {

class NotifyError : public std::runtime_error {
public:
    // NoService: no session bus, or nothing on it answers for notifications.
    enum class Kind { NoService, Failed };
    NotifyError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr auto kCallTimeout = std::chrono::seconds(5);

    // The application's name and id go with every toast (the id as the "desktop-entry" hint).
    // `busAddress` empty: the user's session bus, when one is running; the program never
    // starts one.
    DesktopNotifier(QString appName, QString appId, QString busAddress = {}, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    bool hasBus() const;
    const QString &appName() const { return m_appName; }
    const QString &appId() const { return m_appId; }

    // Shows a toast; one with the `toastId` of an earlier toast replaces it. Throws NotifyError.
    QCoro::Task<> show(quint32 toastId, QString title, QString body);

Q_SIGNALS:
    // The user clicked one of this program's toasts.
    void activated(quint32 toastId, const QString &actionKey);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);

private:
    QString m_appName;
    QString m_appId;
    QString m_connectionName;
    QDBusConnection m_bus;
    QHash<quint32, uint> m_serverIds; // our toast id -> the service's id
};

} // namespace tolvex::notify
