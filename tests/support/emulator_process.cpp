/*
 * Runs a server program as a child process with a folder of its own, and sends HTTP requests that
 * block the caller. start() launches the program and then repeats the caller's answers() check
 * until it holds, the process ends or the time is up; the destructor stops what still runs.
 * callEmulator() uses none of the class's state and can itself serve inside answers().
 */
#include "support/emulator_process.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace tolvex::test {

EmulatorProcess::~EmulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Stop::terminate gives the program ten seconds to end by itself, then falls through to the
    // kill; Stop::kill goes there at once.
    if (m_stop == Stop::terminate) {
        m_process.terminate();
        if (m_process.waitForFinished(10000))
            return;
    }
    m_process.kill();
    // Waiting lets the killed process be gone before the QProcess object is destroyed.
    m_process.waitForFinished(10000);
}

int EmulatorProcess::freePort()
{
    QTcpServer probe;
    // Port 0 makes the system choose a free one. The probe closes on return, so the number is free
    // then but not reserved.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString EmulatorProcess::path(const QString &name) const { return name.isEmpty() ? m_folder.path() : m_folder.filePath(name); }

bool EmulatorProcess::start(const QString &program, const QStringList &arguments,
                            const std::vector<std::pair<QString, QString>> &environment, std::chrono::seconds limit, int pollMs,
                            const std::function<bool()> &answers, QString *problem)
{
    m_process.setWorkingDirectory(m_folder.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Both output channels go to one file, so the test has no pipe to drain and start() can quote
    // the log on failure.
    m_process.setStandardOutputFile(path(QStringLiteral("emulator.log")));
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    // Given variables are added to the inherited ones and replace those of the same name.
    for (const auto &[name, value] : environment)
        processEnvironment.insert(name, value);
    m_process.setProcessEnvironment(processEnvironment);
    // It goes with the test program, even one that crashed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(program, arguments);
    // This only shows that the program was launched; whether it serves yet is for answers() to
    // tell.
    if (!m_process.waitForStarted(10000)) {
        *problem = m_process.errorString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked between tries, so a slow answers() can run past it by its own
    // length.
    while (std::chrono::steady_clock::now() < deadline) {
        // A process that has ended will not answer, so the rest of the limit is not waited out.
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (answers())
            return true;
        QThread::msleep(pollMs);
    }
    // Only the last 2000 bytes of the log are reported. After a timeout the process still runs,
    // until the destructor stops it.
    QFile log(path(QStringLiteral("emulator.log")));
    log.open(QIODevice::ReadOnly);
    *problem = QStringLiteral("no answer: ") + QString::fromUtf8(log.readAll().right(2000));
    return false;
}

EmulatorAnswer callEmulator(const QByteArray &method, const QUrl &url, const QByteArray &body, const QString &token, int timeoutMs)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // An empty token sends no Authorization header at all.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // The loop ends on whichever comes first, the timeout or the reply; isFinished() then tells
    // which it was.
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    EmulatorAnswer answer;
    if (reply->isFinished()) {
        // HTTP errors finish too, so their status and body are passed on. Without an HTTP
        // response, as with a refused connection, the attribute is unset and the status is 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return answer;
}

} // namespace tolvex::test
