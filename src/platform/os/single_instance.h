#pragma once

// One program per data folder. The first start claims the folder with a lock file in it and
// listens on a local socket; a later start on the same folder asks that program to bring its
// window forward and ends. A start while the previous program is still closing (its lock still
// held, nobody listening any more) waits for it to finish, for a while. A lock file that cannot
// be written at all (a full disk, a folder without rights) is no held lock: the start says why
// at once.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace tolvex::os {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        claimed,      // this start runs the program on the folder
        handedOver,   // the running program was asked to bring its window forward
        stillClosing, // the previous program did not finish closing in time
        unwritable,   // the lock file cannot be written: see failure()
    };

    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the folder, waiting at most `wait` for a program that is closing; `onWaiting` is
    // called once when the start has to wait. The lock is held until this object goes.
    Outcome claim(std::chrono::milliseconds wait, const std::function<void()> &onWaiting = {});

    // Why the folder could not be claimed when claim() answered unwritable, in words for the
    // owner (a full disk is named as one).
    QString failure() const { return m_failure; }

    // The lock file's name in the data folder.
    static QString lockFileName();

Q_SIGNALS:
    // Another start on the same folder asked for the window.
    void activationRequested();

private:
    bool askRunningToActivate();
    void listen();

    bool unwritable();

    QString m_dataDir;
    QString m_serverName;
    QString m_failure;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace tolvex::os
