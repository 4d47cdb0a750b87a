#pragma once

// A print server of the test's own: cupsd with its configuration, spool and state in a temporary
// folder, listening on a free loopback port, with raw queues whose device appends every job to a
// file. CUPS_SERVER points libcups at it while it runs; it is stopped when the object goes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tolvex::test {

class PrivateCups {
public:
    // A positive `requestLimit` caps the bytes the server takes in one request (LimitRequestBody).
    explicit PrivateCups(qint64 requestLimit = 0);
    ~PrivateCups();
    PrivateCups(const PrivateCups &) = delete;
    PrivateCups &operator=(const PrivateCups &) = delete;

    // Empty when the server runs; otherwise why it could not start (tests skip on that).
    const QString &unavailableReason() const { return m_unavailable; }
    QString server() const;

    // Adds an enabled raw queue that captures into its own file. False with the tool's output
    // in failure() when lpadmin refuses.
    bool addQueue(const QString &name);
    // Every byte that reached the queue's device so far.
    QByteArray captured(const QString &name) const;
    // Runs a CUPS administration tool (cupsreject, cupsaccept, lpadmin ...) against the server.
    bool runTool(const QString &tool, const QStringList &arguments);
    const QString &failure() const { return m_failure; }

private:
    bool start();
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    quint16 m_port = 0;
    qint64 m_requestLimit = 0;
    QString m_unavailable;
    QString m_failure;
    QByteArray m_previousServer;
    bool m_hadServer = false;
};

} // namespace tolvex::test
