#include "support/identity_emulator.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tolvex::test {

namespace identity_emulator {

// The version ./dev.sh installs (kept in step with it).
const QString kToolsVersion = QStringLiteral("15.37.0");

int freeLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Answer {
    int status = 0;
    QByteArray body;
};

Answer exchange(const QByteArray &method, const QUrl &url, const QByteArray &body, int timeoutMs = 60000)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    Answer answer;
    if (reply->isFinished()) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
    } else {
        reply->abort();
    }
    reply->deleteLater();
    return answer;
}

std::unique_ptr<IdentityEmulator> &sharedIdentityEmulator()
{
    static std::unique_ptr<IdentityEmulator> instance;
    return instance;
}

QJsonObject payloadOf(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

} // namespace identity_emulator

using namespace identity_emulator;

QString IdentityEmulator::toolPath()
{
    const QString configured = qEnvironmentVariable("TOLVEX_FIREBASE_TOOLS");
    if (!configured.isEmpty())
        return configured;
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    return cache + QStringLiteral("/tolvex/firebase-tools-") + kToolsVersion + QStringLiteral("/node_modules/.bin/firebase");
}

bool IdentityEmulator::available()
{
    return QFile::exists(toolPath()) && !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty();
}

QString IdentityEmulator::skipMessage()
{
    if (QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        return QStringLiteral("npm is not installed, so the identity service's emulator (npm firebase-tools) is not: the tests "
                              "against it are skipped");
    return QStringLiteral("The identity service's emulator is not installed at %1 (./dev.sh installs it from the npm registry, "
                          "or TOLVEX_FIREBASE_TOOLS names it): the tests against it are skipped")
        .arg(toolPath());
}

IdentityEmulator *IdentityEmulator::shared(const QString &projectId)
{
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!available())
            return nullptr;
        auto emulator = std::make_unique<IdentityEmulator>(projectId);
        QString problem;
        if (!emulator->start(&problem)) {
            qWarning("The identity emulator did not start: %s", qPrintable(problem));
            return nullptr;
        }
        sharedIdentityEmulator() = std::move(emulator);
        qAddPostRoutine([] { sharedIdentityEmulator().reset(); });
    }
    return sharedIdentityEmulator().get();
}

IdentityEmulator::IdentityEmulator(QString projectId) : m_projectId(std::move(projectId)) {}

IdentityEmulator::~IdentityEmulator()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool IdentityEmulator::start(QString *problem)
{
    m_port = freeLocalPort();
    // Ports of its own for the tools' hub and log stream too, so that emulators of other test
    // programs run beside it; no web interface.
    const QJsonObject config{
        {"emulators", QJsonObject{{"auth", QJsonObject{{"host", "127.0.0.1"}, {"port", m_port}}},
                                  {"hub", QJsonObject{{"host", "127.0.0.1"}, {"port", freeLocalPort()}}},
                                  {"logging", QJsonObject{{"host", "127.0.0.1"}, {"port", freeLocalPort()}}},
                                  {"ui", QJsonObject{{"enabled", false}}}}}};
    QFile file(m_folder.filePath(QStringLiteral("firebase.json")));
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = file.errorString();
        return false;
    }
    file.write(QJsonDocument(config).toJson());
    file.close();
    m_process.setWorkingDirectory(m_folder.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder.filePath(QStringLiteral("emulator.log")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its settings and update checks in the temporary folder, not in the user's home.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    // It goes with the test program, even one that crashed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(toolPath(), {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"),
                                 QStringLiteral("--project"), m_projectId});
    if (!m_process.waitForStarted(10000)) {
        *problem = m_process.errorString();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (exchange("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)), {}, 2000).status == 200)
            return true;
        QThread::msleep(250);
    }
    QFile log(m_folder.filePath(QStringLiteral("emulator.log")));
    log.open(QIODevice::ReadOnly);
    *problem = QStringLiteral("no answer on port %1: %2").arg(QString::number(m_port), QString::fromUtf8(log.readAll().right(2000)));
    return false;
}

QString IdentityEmulator::identityBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/identitytoolkit.googleapis.com").arg(m_port);
}

QString IdentityEmulator::tokenBaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/securetoken.googleapis.com").arg(m_port); }

std::vector<IdentityEmulator::Mail> IdentityEmulator::mails() const
{
    const Answer answer =
        exchange("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/emulator/v1/projects/%2/oobCodes").arg(QString::number(m_port), m_projectId)), {});
    std::vector<Mail> found;
    for (const QJsonValue &entry : QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("oobCodes")).toArray()) {
        const QJsonObject code = entry.toObject();
        found.push_back(Mail{code.value(QStringLiteral("email")).toString(), code.value(QStringLiteral("requestType")).toString(),
                             code.value(QStringLiteral("oobCode")).toString(), code.value(QStringLiteral("oobLink")).toString()});
    }
    return found;
}

bool IdentityEmulator::openLink(const QString &link) const { return exchange("GET", QUrl(link), {}).status == 200; }

QJsonObject IdentityEmulator::post(const QString &verb, const QJsonObject &body, int *status) const
{
    const QUrl url(identityBaseUrl() + QStringLiteral("/v1/accounts:") + verb + QStringLiteral("?key=test-key"));
    const Answer answer = exchange("POST", url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (status)
        *status = answer.status;
    return QJsonDocument::fromJson(answer.body).object();
}

QString IdentityEmulator::signUp(const QString &email, const QString &password) const
{
    int status = 0;
    const QJsonObject answer = post(QStringLiteral("signUp"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}, &status);
    return status == 200 ? answer.value(QStringLiteral("localId")).toString() : QString();
}

bool IdentityEmulator::verifyThroughLink(const QString &email, const QString &password) const
{
    int status = 0;
    const QJsonObject signedIn =
        post(QStringLiteral("signInWithPassword"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}, &status);
    if (status != 200)
        return false;
    post(QStringLiteral("sendOobCode"), {{"requestType", "VERIFY_EMAIL"}, {"idToken", signedIn.value(QStringLiteral("idToken"))}}, &status);
    if (status != 200)
        return false;
    QString link;
    for (const Mail &mail : mails()) {
        if (mail.email == email && mail.requestType == QLatin1String("VERIFY_EMAIL"))
            link = mail.oobLink;
    }
    return !link.isEmpty() && openLink(link);
}

QJsonObject IdentityEmulator::claimsOf(const QString &email, const QString &password) const
{
    int status = 0;
    const QJsonObject signedIn =
        post(QStringLiteral("signInWithPassword"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}, &status);
    return status == 200 ? payloadOf(signedIn.value(QStringLiteral("idToken")).toString()) : QJsonObject();
}

} // namespace tolvex::test
