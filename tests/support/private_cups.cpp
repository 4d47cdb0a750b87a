/*
 * Sets up a cupsd under a temporary folder, so that a test can read back the exact bytes a queue's
 * device received. The constructor does all of it through start(): folders, links to the system's
 * helpers, the capture backend, two configuration files, the daemon itself and a wait for its
 * port. The first step that fails leaves its reason in m_unavailable and ends the set-up. Queues
 * are then made by running lpadmin against the port, and the destructor stops the daemon before it
 * puts the environment back.
 */
#include "support/private_cups.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace tolvex::test {

namespace private_cups {

const QString kSystemServerBin = QStringLiteral("/usr/lib/cups");

// Appends the job's file (argument 6), or its standard input, to the path after "capture:".
const char kCaptureBackend[] = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Test capture"'; exit 0; fi
out="${DEVICE_URI#capture:}"
if [ -n "$6" ]; then cat "$6" >> "$out"; else cat >> "$out"; fi
)";

// Looks in the system's folders instead of PATH, because cupsd and lpadmin usually live in an sbin
// folder that a PATH may lack. The answer is empty when the tool is in none of them.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

// False when the file cannot be opened or takes fewer bytes than given. With no permissions passed
// the new file keeps the mode the system gave it.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

// Listening on port 0 makes the system choose a free port. The probe closes when the function
// returns, so that cupsd can bind the number itself; 0 means that listening failed.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace private_cups

PrivateCups::PrivateCups(qint64 requestLimit) : m_requestLimit(requestLimit)
{
    // Whether the variable was set is kept apart from its value: one that was set but empty has to
    // come back empty, and one that was not set has to be removed.
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_previousServer = qgetenv("CUPS_SERVER");
    // start() can fail with the daemon already running, when it was launched but did not answer in
    // time. It is killed here so that an unavailable server leaves no process behind.
    if (!start() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

PrivateCups::~PrivateCups()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        // cupsd gets ten seconds to shut down by itself before it is killed. Both waits matter:
        // the temporary folder is removed after this body, when the members go, and the daemon
        // should no longer be writing there.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_previousServer);
    else
        qunsetenv("CUPS_SERVER");
}

QString PrivateCups::server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

bool PrivateCups::start()
{
    if (geteuid() != 0) {
        m_unavailable = QStringLiteral("the private cupsd runs its capture backend as root: run the tests as root");
        return false;
    }
    const QString cupsd = private_cups::findTool(QStringLiteral("cupsd"));
    if (cupsd.isEmpty() || private_cups::findTool(QStringLiteral("lpadmin")).isEmpty()) {
        m_unavailable = QStringLiteral("cupsd or lpadmin is not installed (cups-daemon, cups-client)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_unavailable = QStringLiteral("no temporary folder");
        return false;
    }
    // cupsd drops to the lp user for some of its work; it must be able to enter the folder.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir root(m_dir.path());
    // mkpath() makes the parents too, so "bin/backend" also creates the "bin" folder that the
    // links below go into.
    for (const char *folder : {"conf", "spool", "spool/tmp", "cache", "state", "log", "bin/backend", "capture"})
        root.mkpath(QString::fromLatin1(folder));

    // The system's helpers, with the capture backend beside its backends.
    const QDir system(private_cups::kSystemServerBin);
    for (const QFileInfo &entry : system.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // The backend folder is not linked whole: a file written through that link would land in
        // the system's own folder. It is a real folder here, and its entries are linked one by
        // one.
        if (entry.fileName() != QLatin1String("backend"))
            QFile::link(entry.filePath(), path(QStringLiteral("bin/") + entry.fileName()));
    }
    for (const QFileInfo &entry : QDir(private_cups::kSystemServerBin + QStringLiteral("/backend")).entryInfoList(QDir::Files | QDir::System))
        QFile::link(entry.filePath(), path(QStringLiteral("bin/backend/") + entry.fileName()));
    // Mode 0700 and owned by root: cupsd runs such a backend as root, so it may write anywhere.
    if (!private_cups::writeFile(path(QStringLiteral("bin/backend/capture")), private_cups::kCaptureBackend,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_unavailable = QStringLiteral("cannot write the capture backend");
        return false;
    }

    m_port = private_cups::freeLoopbackPort();
    if (m_port == 0) {
        m_unavailable = QStringLiteral("no free loopback port");
        return false;
    }
    // No authentication, and a policy that allows all, let lpadmin and the other tools work
    // without a password prompt. The request limit is written only when positive; otherwise cupsd
    // keeps its default.
    const QByteArray daemonConf = QStringLiteral(
        "Listen 127.0.0.1:%1\n"
        "Browsing No\n"
        "DefaultAuthType None\n"
        "LogLevel warn\n"
        "<Location />\n  Allow all\n</Location>\n"
        "<Location /admin>\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Allow all\n  </Limit>\n</Policy>\n").arg(m_port).toUtf8()
        + (m_requestLimit > 0 ? QByteArrayLiteral("LimitRequestBody ") + QByteArray::number(m_requestLimit) + '\n' : QByteArray());
    // The single arg() call fills every %1 with the temporary folder. ServerBin names the folder
    // of links made above, which is where cupsd finds the capture backend.
    const QByteArray filesConf = QStringLiteral(
        "ServerRoot %1/conf\n"
        "RequestRoot %1/spool\n"
        "TempDir %1/spool/tmp\n"
        "CacheDir %1/cache\n"
        "StateDir %1/state\n"
        "AccessLog %1/log/access_log\n"
        "ErrorLog %1/log/error_log\n"
        "PageLog %1/log/page_log\n"
        "ServerBin %1/bin\n"
        "User lp\n"
        "Group lp\n").arg(m_dir.path()).toUtf8();
    if (!private_cups::writeFile(path(QStringLiteral("conf/cupsd.conf")), daemonConf)
        || !private_cups::writeFile(path(QStringLiteral("conf/cups-files.conf")), filesConf)) {
        m_unavailable = QStringLiteral("cannot write the server's configuration");
        return false;
    }

    // Error output is merged in, so that readAll() below can tell why the daemon stopped.
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // With -f cupsd stays in the foreground. Otherwise it would fork away from the QProcess, which
    // would take it for ended and could not stop it later.
    m_daemon.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), path(QStringLiteral("conf/cupsd.conf")),
                           QStringLiteral("-s"), path(QStringLiteral("conf/cups-files.conf"))});
    if (!m_daemon.waitForStarted(kWaitMs)) {
        m_unavailable = QStringLiteral("cupsd did not start: ") + m_daemon.errorString();
        return false;
    }
    // Ready once it answers on its port.
    const bool answers = QTest::qWaitFor([this] {
        // A daemon that has died ends the wait at once instead of using up kWaitMs. This true does
        // not mean ready, which is why the state is checked again before `answers`.
        if (m_daemon.state() == QProcess::NotRunning)
            return true;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return socket.waitForConnected(200);
    }, kWaitMs);
    if (m_daemon.state() == QProcess::NotRunning) {
        m_unavailable = QStringLiteral("cupsd stopped: ") + QString::fromLocal8Bit(m_daemon.readAll());
        return false;
    }
    if (!answers) {
        m_unavailable = QStringLiteral("cupsd did not answer on its port");
        return false;
    }
    // Set last, so a start that failed leaves the caller's environment as it was.
    qputenv("CUPS_SERVER", server().toUtf8());
    return true;
}

// -E has to follow -p: there it enables the queue and lets it accept jobs, while before it lpadmin
// reads it as a request for encryption. The file's path is carried in the device URI, so a queue
// "bills" writes to capture/bills in the temporary folder.
bool PrivateCups::addQueue(const QString &name)
{
    return runTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                                               QStringLiteral("capture:") + path(QStringLiteral("capture/") + name)});
}

// The backend creates the file with the first job, so an empty answer can mean that nothing has
// arrived yet. It does not wait for a job still being printed; the caller has to.
QByteArray PrivateCups::captured(const QString &name) const
{
    QFile file(path(QStringLiteral("capture/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PrivateCups::runTool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the tool explicitly, so that it reaches this server whatever CUPS_SERVER holds in
    // the test's own environment by then.
    environment.insert(QStringLiteral("CUPS_SERVER"), server());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(private_cups::findTool(tool), arguments);
    // A tool that never started, ran past 15 seconds, crashed or exited with an error counts as
    // failed alike. A later success does not clear m_failure, so it has a meaning only right after
    // a false.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_failure = tool + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

} // namespace tolvex::test
