/*
 * Runs the auth emulator of the Firebase tools as a child process and drives it over HTTP for
 * tests. start() picks a port, writes a configuration, launches the tools and probes until they
 * answer. The addresses built here contain that port, so the other calls are of use only after
 * start() succeeded. Account calls go through post(), and verifyThroughLink() joins them with
 * mails() and openLink(): sign in, ask for a mail, find its link, open it. Refusals come back as
 * false or as an empty value.
 */
#include "support/identity_emulator.h"

#include "support/emulator_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace tolvex::test {

namespace identity_emulator {

// The version ./dev.sh installs (kept in step with it).
const QString kToolsVersion = QStringLiteral("15.37.0");

// The start-up probe passes 2000 ms in place of the default minute, so that one probe without an
// answer cannot hold up the start for long.
EmulatorAnswer exchange(const QByteArray &method, const QUrl &url, const QByteArray &body, int timeoutMs = 60000)
{
    return callEmulator(method, url, body, {}, timeoutMs);
}

// A token is three parts joined by dots, and the claims are the middle one. An unsigned token such
// as "h.p." still splits into three, the last empty. Text without a dot, or a part that is not a
// JSON object, gives an empty object. The signature is not looked at.
QJsonObject payloadOf(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    // Tokens use the URL alphabet, with "-" and "_" for "+" and "/". The default decoding would
    // skip those characters and garble what follows.
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

} // namespace identity_emulator

using namespace identity_emulator;

QString IdentityEmulator::toolPath()
{
    // A configured path is taken as it stands. When nothing exists there, available() says no; the
    // cache folder is not tried.
    const QString configured = qEnvironmentVariable("TOLVEX_FIREBASE_TOOLS");
    if (!configured.isEmpty())
        return configured;
    // The version is part of the folder's name, so after a change of kToolsVersion the emulator
    // counts as missing until that version is installed.
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    return cache + QStringLiteral("/tolvex/firebase-tools-") + kToolsVersion + QStringLiteral("/node_modules/.bin/firebase");
}

bool IdentityEmulator::available()
{
    // The program in .bin is a Node script, so its file alone is not enough to run it.
    return QFile::exists(toolPath()) && !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty();
}

QString IdentityEmulator::skipMessage()
{
    // Asked first, because without npm the advice to run ./dev.sh would not help.
    if (QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        return QStringLiteral("npm is not installed, so the identity service's emulator (npm firebase-tools) is not: the tests "
                              "against it are skipped");
    return QStringLiteral("The identity service's emulator is not installed at %1 (./dev.sh installs it from the npm registry, "
                          "or TOLVEX_FIREBASE_TOOLS names it): the tests against it are skipped")
        .arg(toolPath());
}

IdentityEmulator *IdentityEmulator::shared(const QString &projectId)
{
    return startOnce<IdentityEmulator>("identity emulator", [&projectId] { return std::make_unique<IdentityEmulator>(projectId); });
}

IdentityEmulator::IdentityEmulator(QString projectId) : m_projectId(std::move(projectId)) {}

bool IdentityEmulator::start(QString *problem)
{
    // Chosen before anything else, since the configuration, the probe and the later addresses must
    // all name the same port.
    m_port = EmulatorProcess::freePort();
    // Ports of its own for the tools' hub and log stream too, so that emulators of other test
    // programs run beside it; no web interface.
    const QJsonObject config{
        {"emulators", QJsonObject{{"auth", QJsonObject{{"host", "127.0.0.1"}, {"port", m_port}}},
                                  {"hub", QJsonObject{{"host", "127.0.0.1"}, {"port", EmulatorProcess::freePort()}}},
                                  {"logging", QJsonObject{{"host", "127.0.0.1"}, {"port", EmulatorProcess::freePort()}}},
                                  {"ui", QJsonObject{{"enabled", false}}}}}};
    // The name matters: no --config is passed, and the tools look for a file called firebase.json.
    QFile file(m_process.path(QStringLiteral("firebase.json")));
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = file.errorString();
        return false;
    }
    file.write(QJsonDocument(config).toJson());
    // Closing writes out what is still buffered, so the program started next reads the whole
    // configuration.
    file.close();
    // Its settings and update checks in the temporary folder, not in the user's home.
    return m_process.start(toolPath(),
                           {QStringLiteral("emulators:start"), QStringLiteral("--only"), QStringLiteral("auth"), QStringLiteral("--project"),
                            m_projectId},
                           {{QStringLiteral("XDG_CONFIG_HOME"), m_process.path(QStringLiteral("config"))},
                            {QStringLiteral("NO_UPDATE_NOTIFIER"), QStringLiteral("1")}},
                           std::chrono::seconds(180), 250,
                           [this] { return exchange("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)), {}, 2000).status == 200; },
                           problem);
}

// The emulator serves several production hosts on one port and takes the host's name as the first
// part of the path.
QString IdentityEmulator::identityBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/identitytoolkit.googleapis.com").arg(m_port);
}

QString IdentityEmulator::tokenBaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/securetoken.googleapis.com").arg(m_port); }

std::vector<IdentityEmulator::Mail> IdentityEmulator::mails() const
{
    // A failed or unreadable answer ends as an empty list, since each JSON step falls back to an
    // empty value. The port is made a string because arg() fills both places at once only from
    // strings.
    const EmulatorAnswer answer =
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

// An error is answered with a JSON object too, so callers must go by the status and not by whether
// the result is empty.
QJsonObject IdentityEmulator::post(const QString &verb, const QJsonObject &body, int *status) const
{
    // The service wants a key with each call; the emulator takes any.
    const QUrl url(identityBaseUrl() + QStringLiteral("/v1/accounts:") + verb + QStringLiteral("?key=test-key"));
    const EmulatorAnswer answer = exchange("POST", url, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (status)
        *status = answer.status;
    return QJsonDocument::fromJson(answer.body).object();
}

QString IdentityEmulator::signUp(const QString &email, const QString &password) const
{
    int status = 0;
    const QJsonObject answer = post(QStringLiteral("signUp"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}, &status);
    // An address that already has an account is refused, which gives the empty string as well.
    return status == 200 ? answer.value(QStringLiteral("localId")).toString() : QString();
}

// The account must exist already, with this password: the ID token from signing in tells the
// service whose address to verify.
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
    // The loop goes on after a match, so when the address was sent several mails the last one
    // listed is opened.
    for (const Mail &mail : mails()) {
        if (mail.email == email && mail.requestType == QLatin1String("VERIFY_EMAIL"))
            link = mail.oobLink;
    }
    return !link.isEmpty() && openLink(link);
}

// Signs in anew each time, because claims are fixed when a token is issued: a verified address
// shows only in a token made after the verification.
QJsonObject IdentityEmulator::claimsOf(const QString &email, const QString &password) const
{
    int status = 0;
    const QJsonObject signedIn =
        post(QStringLiteral("signInWithPassword"), {{"email", email}, {"password", password}, {"returnSecureToken", true}}, &status);
    return status == 200 ? payloadOf(signedIn.value(QStringLiteral("idToken")).toString()) : QJsonObject();
}

} // namespace tolvex::test
