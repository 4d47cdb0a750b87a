#include "platform/os/single_instance.h"

#include "platform/os/disk_space.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <unistd.h>

namespace tolvex::os {

namespace {

const QByteArray kActivateRequest = QByteArrayLiteral("activate\n");
const QByteArray kActivateAnswer = QByteArrayLiteral("ok\n");
constexpr int kInstanceSocketWaitMs = 2000;
constexpr int kInstancePollMs = 50;

// The socket's name: the same for every start on one folder by one user, and short enough for
// a socket path whatever the folder's length.
QString instanceServerName(const QString &dataDir)
{
    const QString folder = QDir(dataDir).canonicalPath();
    const QByteArray key = (folder.isEmpty() ? QDir::cleanPath(dataDir) : folder).toUtf8() + '\0' + QByteArray::number(::getuid());
    return QStringLiteral("tolvex-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

// Why the lock file could not be written, in words for the owner.
QString lockWriteFailure(const QString &dataDir, bool refused)
{
    if (folderHasNoRoom(dataDir))
        return QStringLiteral("There is no space left on the disk that holds Tolvex's data. Free some space on it, then start "
                              "Tolvex again.");
    return QStringLiteral("Tolvex cannot write in its data folder ") + QDir::toNativeSeparators(dataDir)
           + (refused ? QStringLiteral(": it is not allowed to.") : QStringLiteral("."))
           + QStringLiteral(" Check the folder, then start Tolvex again.");
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent), m_dataDir(dataDir), m_serverName(instanceServerName(dataDir)), m_lock(std::make_unique<QLockFile>(QDir(dataDir).filePath(lockFileName())))
{
    // Held for the whole run, however long: only a lock whose program is gone is stale.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockFileName() { return QStringLiteral("tolvex.lock"); }

SingleInstance::Outcome SingleInstance::claim(std::chrono::milliseconds wait, const std::function<void()> &onWaiting)
{
    if (m_lock->tryLock(0)) {
        listen();
        return Outcome::claimed;
    }
    if (unwritable())
        return Outcome::unwritable;
    if (askRunningToActivate())
        return Outcome::handedOver;

    // The lock is held and nobody answers: the previous program is closing (or only just
    // starting). Whichever it is shows within the wait.
    if (onWaiting)
        onWaiting();
    Outcome outcome = Outcome::stillClosing;
    const QDeadlineTimer deadline(wait);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kInstancePollMs);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_lock->tryLock(0))
            outcome = Outcome::claimed;
        else if (unwritable())
            outcome = Outcome::unwritable;
        else if (askRunningToActivate())
            outcome = Outcome::handedOver;
        else if (!deadline.hasExpired())
            return;
        loop.quit();
    });
    poll.start();
    loop.exec();
    if (outcome == Outcome::claimed)
        listen();
    return outcome;
}

bool SingleInstance::unwritable()
{
    // Only "held" means another program: any other failure is the folder's or the disk's.
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    m_failure = lockWriteFailure(m_dataDir, m_lock->error() == QLockFile::PermissionError);
    return true;
}

bool SingleInstance::askRunningToActivate()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kInstanceSocketWaitMs))
        return false;
    socket.write(kActivateRequest);
    if (!socket.waitForBytesWritten(kInstanceSocketWaitMs))
        return false;
    // Only an answer counts: a program that closes meanwhile gives none.
    while (socket.bytesAvailable() < kActivateAnswer.size()) {
        if (!socket.waitForReadyRead(kInstanceSocketWaitMs))
            return false;
    }
    return socket.read(kActivateAnswer.size()) == kActivateAnswer;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // We hold the lock: a socket left under the name is a dead program's.
        QLocalServer::removeServer(m_serverName);
        m_server->listen(m_serverName);
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > kActivateRequest.size())
                        peer->disconnectFromServer(); // not one of ours
                    return;
                }
                const bool asked = peer->readLine(kActivateRequest.size() + 1) == kActivateRequest;
                if (asked) {
                    Q_EMIT activationRequested();
                    peer->write(kActivateAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
    // A program that is closing no longer brings anything forward: a new start waits for it.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_server, &QLocalServer::close);
}

} // namespace tolvex::os
