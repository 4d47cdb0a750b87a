/*
 * Serves a hosted identity API over two local HTTP servers, one for accounts and one for token
 * refreshes. serve() gathers a request from the socket, records it and passes it to answer(),
 * which picks the handler by host and path. Signing in creates a refresh token and stores its
 * grant, which tokenCall() later looks up to issue a new id token. Accounts, custom tokens and
 * preset answers have to be in place before the calls that need them.
 */
#include "support/hosted_identity_server.h"

#include "platform/clock/clock.h"
#include "platform/identity/jwt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

namespace tolvex::test {

// File-local helpers, named for this file so that a unity build keeps them apart.
namespace hosted_identity_server {

// The token server's base address carries a path, so a client that drops it gets a 404.
constexpr char kTokenPrefix[] = "/securetoken";

HostedIdentityServer::Answer json(int status, const QJsonObject &body)
{
    return {status, "application/json; charset=UTF-8", QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// The hosted error shape: {"error": {"code", "message", "errors": [...]}}.
HostedIdentityServer::Answer hostedError(int status, const QString &message)
{
    const QJsonObject detail{{"message", message}, {"domain", "global"}, {"reason", "invalid"}};
    return json(status, {{"error", QJsonObject{{"code", status}, {"message", message}, {"errors", QJsonArray{detail}}}}});
}

// What the hosted front end answers for a path it does not serve.
HostedIdentityServer::Answer notFound() { return {404, "text/html; charset=UTF-8", "<!DOCTYPE html><title>Error 404 (Not Found)</title>"}; }

// Brings both body formats to one JSON object, so the handlers need not care which was sent. When
// a form repeats a key, the last value wins; a body that is not a JSON object gives no fields.
QJsonObject fieldsOf(const QByteArray &contentType, const QByteArray &body)
{
    if (contentType.startsWith("application/x-www-form-urlencoded")) {
        QJsonObject fields;
        for (const auto &[key, value] : QUrlQuery(QString::fromUtf8(body)).queryItems(QUrl::FullyDecoded))
            fields.insert(key, value);
        return fields;
    }
    return QJsonDocument::fromJson(body).object();
}

// The serial number alone keeps the texts apart, even when the clock stands still between two
// calls.
QString randomText(const char *prefix, int serial) { return QStringLiteral("%1-%2-%3").arg(QLatin1String(prefix)).arg(serial).arg(Clock::now().micros()); }

} // namespace hosted_identity_server

using namespace hosted_identity_server;

HostedIdentityServer::HostedIdentityServer(QString projectId, QString apiKey)
    : m_projectId(std::move(projectId)), m_apiKey(std::move(apiKey))
{
    serve(m_identityServer, QStringLiteral("identity"));
    serve(m_tokenServer, QStringLiteral("token"));
}

QString HostedIdentityServer::identityBaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_identityServer.serverPort()); }

QString HostedIdentityServer::tokenBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_tokenServer.serverPort()).arg(QLatin1String(kTokenPrefix));
}

// An account with a uid already present replaces the earlier one.
void HostedIdentityServer::addAccount(Account account) { m_accounts.insert(account.uid, std::move(account)); }

QString HostedIdentityServer::issueCustomToken(const QString &uid)
{
    // The token only maps to the uid here; whether such an account exists is checked when it is
    // used to sign in.
    const QString token = randomText("custom", ++m_serial);
    m_customTokens.insert(token, uid);
    return token;
}

QList<HostedIdentityServer::Request> HostedIdentityServer::requestsTo(const QString &path) const
{
    QList<Request> found;
    for (const auto &request : m_requests) {
        if (request.path == path)
            found << request;
    }
    return found;
}

QString HostedIdentityServer::idTokenFor(const Account &account, const QString &provider) const
{
    const auto now = Clock::now().seconds();
    // The times come from Clock rather than the system directly. The provider is passed in so that
    // a refreshed token names the same way of signing in as the first.
    QJsonObject claims{{"iss", QStringLiteral("https://securetoken.example/") + m_projectId},
                       {"aud", m_projectId},
                       {"auth_time", qint64(now)},
                       {"user_id", account.uid},
                       {"sub", account.uid},
                       {"iat", qint64(now)},
                       {"exp", qint64(now + kTokenLifetimeSecs)},
                       {"email", account.email},
                       {"email_verified", account.emailVerified},
                       {"firebase", QJsonObject{{"identities", QJsonObject{{"email", QJsonArray{account.email}}}},
                                                {"sign_in_provider", provider}}}};
    // Other accounts have no such claim at all, rather than one set to false.
    if (account.admin)
        claims.insert("admin", true);
    const QJsonObject header{{"alg", "none"}, {"typ", "JWT"}};
    // The algorithm is "none", so the signature part is empty, but its dot stays: a token has
    // three parts, the last one of length 0.
    return QString::fromLatin1(identity::jwt::base64UrlEncode(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                               + identity::jwt::base64UrlEncode(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.');
}

void HostedIdentityServer::serve(QTcpServer &server, const QString &host)
{
    // Both servers listen on ports the system picks, which the base addresses report.
    server.listen(QHostAddress::LocalHost);
    connect(&server, &QTcpServer::newConnection, this, [this, &server, host] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // A request may arrive in several pieces; the buffer is shared with the lambda below,
            // so it lasts from one readyRead to the next and goes with the socket's connection.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, host] {
                buffer->append(socket->readAll());
                const auto headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                Request request;
                request.host = host;
                // "POST /v1/accounts:lookup?key=k HTTP/1.1" splits into the method, the target and
                // the version; the path and the key are taken from the target below.
                const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
                request.method = start.value(0);
                const QUrl target(QString::fromLatin1(start.value(1)));
                qsizetype length = 0;
                for (const auto &line : lines.mid(1)) {
                    const auto colon = line.indexOf(':');
                    // Header names are compared in lower case, since HTTP does not tell their
                    // cases apart.
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    if (name == "content-length")
                        length = value.toLongLong();
                    else if (name == "content-type")
                        request.contentType = value;
                }
                // The 4 is the blank line's "\r\n\r\n". With the headers ending at 100 and a
                // length of 20, the request is whole at 124 bytes; until then the headers are
                // simply parsed again on the next piece.
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                request.path = target.path();
                request.apiKey = QUrlQuery(target).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
                request.fields = fieldsOf(request.contentType, buffer->mid(headerEnd + 4, length));
                // Recorded before it is answered, so requestsTo() also shows the ones that are
                // turned down.
                m_requests << request;
                const Answer reply = answer(request);
                // Announces the close, as a connection carries a single request here.
                socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType
                              + "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n"
                              + reply.body);
                // Closes only after the reply has been sent.
                socket->disconnectFromHost();
            });
        }
    });
}

HostedIdentityServer::Answer HostedIdentityServer::answer(const Request &request)
{
    // Both APIs are called by POST alone.
    if (request.method != "POST")
        return notFound();
    if (request.host == QLatin1String("token"))
        return request.path == QLatin1String(kTokenPrefix) + QStringLiteral("/v1/token") ? tokenCall(request) : notFound();
    return identityCall(request);
}

HostedIdentityServer::Answer HostedIdentityServer::identityCall(const Request &request)
{
    static const QStringList paths{"/v1/accounts:signInWithPassword", "/v1/accounts:signInWithCustomToken",
                                   "/v1/accounts:lookup", "/v1/accounts:sendOobCode"};
    // Checked before the key, so an unknown path is a 404 whatever key comes with it.
    if (!paths.contains(request.path))
        return notFound();
    if (request.apiKey != m_apiKey)
        return hostedError(400, QStringLiteral("API key not valid. Please pass a valid API key."));
    const QJsonObject &f = request.fields;
    if (request.path == QLatin1String("/v1/accounts:signInWithPassword")) {
        const Account *account = accountByEmail(f.value("email").toString());
        // The hosted service no longer tells an unknown address from a wrong password.
        if (!account || account->password != f.value("password").toString())
            return hostedError(400, QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        return signedIn(*account, QStringLiteral("password"), QStringLiteral("identitytoolkit#VerifyPasswordResponse"));
    }
    if (request.path == QLatin1String("/v1/accounts:signInWithCustomToken")) {
        // Taking the token removes it: a custom token signs in once, and a second try fails like
        // an unknown one. It is used up even when its account turns out not to exist.
        const QString uid = m_customTokens.take(f.value("token").toString());
        if (uid.isEmpty() || !m_accounts.contains(uid))
            return hostedError(400, QStringLiteral("INVALID_CUSTOM_TOKEN"));
        return signedIn(m_accounts[uid], QStringLiteral("custom"), QStringLiteral("identitytoolkit#VerifyCustomTokenResponse"));
    }
    if (request.path == QLatin1String("/v1/accounts:lookup")) {
        const auto decoded = identity::jwt::decode(f.value("idToken").toString());
        // The account is found by the token's subject, which idTokenFor() sets to the uid. A token
        // that cannot be decoded leaves the uid empty and is turned down below, as no account goes
        // by it.
        const QString uid = decoded ? decoded->payload.value("sub").toString() : QString();
        if (!m_accounts.contains(uid))
            return hostedError(400, QStringLiteral("INVALID_ID_TOKEN"));
        const Account &account = m_accounts[uid];
        const QJsonObject provider{{"providerId", "password"}, {"email", account.email}, {"federatedId", account.email},
                                   {"rawId", account.email}, {"displayName", account.displayName}};
        const QJsonObject user{{"localId", account.uid},
                               {"email", account.email},
                               {"displayName", account.displayName},
                               {"emailVerified", true},
                               {"passwordHash", "UkVEQUNURUQ="},
                               {"providerUserInfo", QJsonArray{provider}},
                               {"validSince", "1700000000"},
                               {"createdAt", "1700000000000"},
                               {"lastLoginAt", QString::number(Clock::now().millis())},
                               {"lastRefreshAt", Clock::now().toIso8601Utc()}};
        return json(200, {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", QJsonArray{user}}});
    }
    // sendOobCode
    if (f.value("requestType").toString() != QLatin1String("PASSWORD_RESET"))
        return hostedError(400, QStringLiteral("INVALID_REQ_TYPE"));
    const Account *account = accountByEmail(f.value("email").toString());
    if (!account)
        return hostedError(400, QStringLiteral("EMAIL_NOT_FOUND"));
    // No mail is sent; the address is noted as the account has it, not as the request spelled it.
    m_resetMails << account->email;
    return json(200, {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", account->email}});
}

HostedIdentityServer::Answer HostedIdentityServer::tokenCall(const Request &request)
{
    if (request.apiKey != m_apiKey)
        return hostedError(400, QStringLiteral("API key not valid. Please pass a valid API key."));
    // A preset answer stands in for the whole call, valid refresh token or not, but a wrong API
    // key is still reported first.
    if (m_refreshAnswer)
        return *m_refreshAnswer;
    if (request.fields.value("grant_type").toString() != QLatin1String("refresh_token"))
        return hostedError(400, QStringLiteral("INVALID_GRANT_TYPE"));
    const QString refreshToken = request.fields.value("refresh_token").toString();
    // The account is checked as well as the grant, because the id token is built from the account.
    if (!m_grants.contains(refreshToken) || !m_accounts.contains(m_grants[refreshToken].first))
        return hostedError(400, QStringLiteral("INVALID_REFRESH_TOKEN"));
    // A copy of the grant made at sign-in: the uid and the provider to name in the new token.
    const auto [uid, provider] = m_grants[refreshToken];
    const QString idToken = idTokenFor(m_accounts[uid], provider);
    // The same id token goes out under both names, and the refresh token comes back unchanged, so
    // it can be used again.
    return json(200, {{"access_token", idToken},
                      {"expires_in", QString::number(kTokenLifetimeSecs)},
                      {"token_type", "Bearer"},
                      {"refresh_token", refreshToken},
                      {"id_token", idToken},
                      {"user_id", uid},
                      {"project_id", "123456789012"}});
}

HostedIdentityServer::Answer HostedIdentityServer::signedIn(const Account &account, const QString &provider, const QString &kind)
{
    // A new one for every sign-in, so several sessions of one account each have their own grant.
    const QString refreshToken = randomText("refresh", ++m_serial);
    // Without this entry tokenCall() would reject the token just given out.
    m_grants.insert(refreshToken, {account.uid, provider});
    QJsonObject body{{"kind", kind},
                     {"localId", account.uid},
                     {"email", account.email},
                     {"displayName", account.displayName},
                     {"idToken", idTokenFor(account, provider)},
                     {"refreshToken", refreshToken},
                     {"expiresIn", QString::number(kTokenLifetimeSecs)}};
    // The two ways of signing in differ in one field: a password answer says "registered", a
    // custom token answer "isNewUser".
    if (provider == QLatin1String("password"))
        body.insert("registered", true);
    else
        body.insert("isNewUser", false);
    return json(200, body);
}

const HostedIdentityServer::Account *HostedIdentityServer::accountByEmail(const QString &email) const
{
    for (const auto &account : m_accounts) {
        if (account.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

} // namespace tolvex::test
