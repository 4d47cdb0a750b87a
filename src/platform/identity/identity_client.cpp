#include "platform/identity/identity_client.h"

#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/jwt.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"
#include "platform/state/app_scope.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <map>

namespace tolvex::identity {

namespace {

const QString kComponent = QStringLiteral("Identity");
// A token this close to its expiry is refreshed before it is handed out.
constexpr std::int64_t kRefreshMarginSecs = 300;

QString sessionFilePath() { return os::Folders::dataPath(QStringLiteral("identity_session.json")); }

// Refusals of a refresh that mean the session is over for good.
bool endsSession(const QString &code)
{
    static const QStringList codes{QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("USER_NOT_FOUND"),
                                   QStringLiteral("USER_DISABLED"), QStringLiteral("INVALID_REFRESH_TOKEN")};
    return codes.contains(code);
}

std::optional<Timestamp> millisField(const QJsonObject &object, const char *name)
{
    bool ok = false;
    const auto millis = object.value(QLatin1String(name)).toString().toLongLong(&ok);
    return ok ? std::optional(Timestamp::fromMillis(millis)) : std::nullopt;
}

User userFromLookup(const QJsonObject &info)
{
    User user;
    user.uid = info.value(QStringLiteral("localId")).toString();
    user.email = info.value(QStringLiteral("email")).toString();
    user.displayName = info.value(QStringLiteral("displayName")).toString();
    user.photoUrl = info.value(QStringLiteral("photoUrl")).toString();
    user.emailVerified = info.value(QStringLiteral("emailVerified")).toBool();
    for (const auto &provider : info.value(QStringLiteral("providerUserInfo")).toArray())
        user.providerIds << provider.toObject().value(QStringLiteral("providerId")).toString();
    user.creationTime = millisField(info, "createdAt");
    user.lastSignInTime = millisField(info, "lastLoginAt");
    return user;
}

QJsonObject userToJson(const User &user)
{
    QJsonObject o{{QStringLiteral("uid"), user.uid},
                  {QStringLiteral("email"), user.email},
                  {QStringLiteral("displayName"), user.displayName},
                  {QStringLiteral("photoUrl"), user.photoUrl},
                  {QStringLiteral("emailVerified"), user.emailVerified},
                  {QStringLiteral("providerIds"), QJsonArray::fromStringList(user.providerIds)}};
    if (user.creationTime)
        o.insert(QStringLiteral("creationTime"), qint64(user.creationTime->millis()));
    if (user.lastSignInTime)
        o.insert(QStringLiteral("lastSignInTime"), qint64(user.lastSignInTime->millis()));
    return o;
}

User userFromJson(const QJsonObject &o)
{
    User user;
    user.uid = o.value(QStringLiteral("uid")).toString();
    user.email = o.value(QStringLiteral("email")).toString();
    user.displayName = o.value(QStringLiteral("displayName")).toString();
    user.photoUrl = o.value(QStringLiteral("photoUrl")).toString();
    user.emailVerified = o.value(QStringLiteral("emailVerified")).toBool();
    for (const auto &id : o.value(QStringLiteral("providerIds")).toArray())
        user.providerIds << id.toString();
    if (o.contains(QStringLiteral("creationTime")))
        user.creationTime = Timestamp::fromMillis(o.value(QStringLiteral("creationTime")).toInteger());
    if (o.contains(QStringLiteral("lastSignInTime")))
        user.lastSignInTime = Timestamp::fromMillis(o.value(QStringLiteral("lastSignInTime")).toInteger());
    return user;
}

struct Session {
    User user;
    IdTokenResult token;
    QString refreshToken;
};

struct ListenerEntry {
    AuthStateListener callback;
    bool active = true;
};

} // namespace

IdentityError::IdentityError(const QString &code, const QString &message)
    : std::runtime_error((message.isEmpty() ? code : message).toStdString()), m_code(code)
{
}

AuthStateSubscription::AuthStateSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
AuthStateSubscription::~AuthStateSubscription() { remove(); }
AuthStateSubscription::AuthStateSubscription(AuthStateSubscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
AuthStateSubscription &AuthStateSubscription::operator=(AuthStateSubscription &&other) noexcept
{
    if (this != &other) {
        remove();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}
void AuthStateSubscription::remove()
{
    if (auto cancel = std::exchange(m_cancel, {}))
        cancel();
}

struct IdentityClient::Private {
    IdentityClient *q = nullptr;
    http::HttpClient *http = nullptr;
    QPointer<docdb::DocumentDatabase> database;
    std::optional<Session> session;
    // Bumped by every sign-in and sign-out, so a refresh that finishes late changes nothing.
    int generation = 0;
    bool settled = false;
    std::shared_ptr<std::map<int, std::shared_ptr<ListenerEntry>>> listeners =
        std::make_shared<std::map<int, std::shared_ptr<ListenerEntry>>>();
    int nextListenerId = 0;
    std::map<QString, QByteArray> publicKeys; // by key id

    std::optional<User> user() const { return session ? std::optional(session->user) : std::nullopt; }

    QCoro::Task<QJsonObject> post(QString path, QJsonObject body)
    {
        const QUrl url = restUrl(path);
        http::HttpResponse response;
        try {
            response = co_await http->postJson(url, std::move(body));
        } catch (const http::HttpError &e) {
            throw IdentityError(QStringLiteral("NETWORK_REQUEST_FAILED"), QString::fromUtf8(e.what()));
        }
        const QJsonObject answer = response.json();
        if (!response.isSuccess())
            throw IdentityError(restErrorText(answer));
        co_return answer;
    }

    QCoro::Task<QByteArray> publicKey(QString keyId)
    {
        // Copies into locals before co_return: g++ 12 moves out of an lvalue named there.
        if (auto it = publicKeys.find(keyId); it != publicKeys.end()) {
            QByteArray known = it->second;
            co_return known;
        }
        const QUrl url = restUrl(QStringLiteral("/v1/publicKeys"));
        http::HttpResponse response;
        try {
            response = co_await http->get(url);
        } catch (const http::HttpError &e) {
            throw IdentityError(QStringLiteral("NETWORK_REQUEST_FAILED"), QString::fromUtf8(e.what()));
        }
        for (const auto &entry : response.json().value(QStringLiteral("keys")).toArray()) {
            const auto key = entry.toObject();
            if (const auto bytes = jwt::base64UrlDecode(key.value(QStringLiteral("x")).toString().toLatin1()))
                publicKeys[key.value(QStringLiteral("kid")).toString()] = *bytes;
        }
        QByteArray fetched = publicKeys[keyId];
        co_return fetched;
    }

    // Checks the service's signature and the token's audience and lifetime, and reads its claims.
    QCoro::Task<IdTokenResult> verify(QString token)
    {
        const auto decoded = jwt::decode(token);
        if (!decoded)
            throw IdentityError(QStringLiteral("INVALID_ID_TOKEN"));
        const QByteArray key = co_await publicKey(decoded->header.value(QStringLiteral("kid")).toString());
        const auto &claims = decoded->payload;
        const auto expiresAt = Timestamp::fromMicros(claims.value(QStringLiteral("exp")).toInteger() * 1000000);
        if (!jwt::verifySignature(*decoded, key) || claims.value(QStringLiteral("aud")).toString() != DeploymentConfig::current().projectId
            || expiresAt <= Clock::now())
            throw IdentityError(QStringLiteral("INVALID_ID_TOKEN"));
        IdTokenResult result;
        result.token = token;
        result.issuedAt = Timestamp::fromMicros(claims.value(QStringLiteral("iat")).toInteger() * 1000000);
        result.expiresAt = expiresAt;
        result.signInProvider = claims.value(QStringLiteral("sign_in_provider")).toString();
        result.isAdmin = claims.value(QStringLiteral("admin")).toBool();
        result.claims = claims;
        co_return result;
    }

    // Turns a sign-in answer (ID token and refresh token) into the signed-in session.
    QCoro::Task<User> completeSignIn(QJsonObject answer)
    {
        const QString idToken = answer.value(QStringLiteral("idToken")).toString();
        const QString refreshToken = answer.value(QStringLiteral("refreshToken")).toString();
        if (idToken.isEmpty() || refreshToken.isEmpty())
            throw IdentityError(QStringLiteral("INVALID_RESPONSE"), QStringLiteral("The identity service answered without tokens"));
        const IdTokenResult token = co_await verify(idToken);
        QJsonObject lookupBody{{QStringLiteral("idToken"), idToken}};
        const QJsonObject info = co_await post(QStringLiteral("/v1/accounts:lookup"), std::move(lookupBody));
        const auto users = info.value(QStringLiteral("users")).toArray();
        if (users.isEmpty())
            throw IdentityError(QStringLiteral("USER_NOT_FOUND"));
        Session fresh;
        fresh.user = userFromLookup(users.first().toObject());
        fresh.token = token;
        fresh.refreshToken = refreshToken;
        apply(std::move(fresh));
        User signedIn = session->user;
        co_return signedIn;
    }

    void apply(std::optional<Session> next)
    {
        // Every sign-in is announced, also a second one of the same account.
        session = std::move(next);
        ++generation;
        updateAccessRules();
        save();
        notify();
    }

    void updateAccessRules()
    {
        if (!database)
            return;
        docdb::AuthContext auth;
        auth.deviceKey = database->authContext().deviceKey; // the device's own, not the account's
        if (session) {
            auth.uid = session->user.uid;
            auth.email = session->user.email;
            auth.isAdmin = session->token.isAdmin;
        }
        database->setAuthContext(auth);
    }

    void save() const
    {
        try {
            if (!session) {
                QFile::remove(sessionFilePath());
                return;
            }
            const QJsonObject stored{{QStringLiteral("user"), userToJson(session->user)},
                                     {QStringLiteral("idToken"), session->token.token},
                                     {QStringLiteral("refreshToken"), session->refreshToken}};
            os::writePrivateFile(sessionFilePath(), QJsonDocument(stored).toJson(QJsonDocument::Compact));
        } catch (const std::exception &e) {
            debugLog::warning(kComponent, QStringLiteral("Session not remembered: ") + QString::fromUtf8(e.what()));
        }
    }

    // The remembered session, without its operator rights until a fresh token confirms them.
    void load()
    {
        QFile file(sessionFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        Session restored;
        restored.user = userFromJson(stored.value(QStringLiteral("user")).toObject());
        restored.refreshToken = stored.value(QStringLiteral("refreshToken")).toString();
        restored.token.token = stored.value(QStringLiteral("idToken")).toString();
        if (restored.user.uid.isEmpty() || restored.refreshToken.isEmpty())
            return;
        session = std::move(restored);
        updateAccessRules();
    }

    void notify()
    {
        Q_EMIT q->authStateChanged();
        if (!settled)
            return;
        for (const auto &[id, entry] : *listeners)
            deliver(entry);
    }

    void deliver(std::shared_ptr<ListenerEntry> entry)
    {
        // Delivered on the event loop, in order, never from inside the call that changed it.
        QMetaObject::invokeMethod(
            q, [entry, value = user()] {
                if (entry->active)
                    entry->callback(value);
            },
            Qt::QueuedConnection);
    }

    QCoro::Task<QString> refresh()
    {
        if (!session)
            throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
        const int startedAt = generation;
        QJsonObject body{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                         {QStringLiteral("refresh_token"), session->refreshToken}};
        QJsonObject answer;
        IdTokenResult token;
        try {
            answer = co_await post(QStringLiteral("/v1/token"), std::move(body));
            token = co_await verify(answer.value(QStringLiteral("id_token")).toString());
        } catch (const IdentityError &e) {
            if (endsSession(e.code()) && generation == startedAt && session) {
                debugLog::warning(kComponent, QStringLiteral("Session ended by the identity service: ") + e.code());
                apply(std::nullopt);
            }
            throw;
        }
        if (generation != startedAt || !session)
            throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
        session->token = std::move(token);
        session->refreshToken = answer.value(QStringLiteral("refresh_token")).toString(session->refreshToken);
        updateAccessRules();
        save();
        QString fresh = session->token.token;
        co_return fresh;
    }

    QCoro::Task<> settle(QPointer<IdentityClient> guard)
    {
        if (session) {
            try {
                co_await refresh();
            } catch (const std::exception &e) {
                if (guard)
                    debugLog::warning(kComponent, QStringLiteral("Remembered session not refreshed: ") + QString::fromUtf8(e.what()));
            }
        }
        if (!guard)
            co_return;
        settled = true;
        notify();
    }
};

IdentityClient::IdentityClient(state::AppScope &scope)
    : IdentityClient(scope.get<http::HttpClient>(), scope.find<docdb::DocumentDatabase>())
{
}

IdentityClient::IdentityClient(http::HttpClient &http, docdb::DocumentDatabase *database, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->http = &http;
    d->database = database;
    d->load();
    QPointer<IdentityClient> guard(this);
    QTimer::singleShot(0, this, [this, guard] { async::fireAndForget(d->settle(guard), QStringLiteral("identity session restore")); });
}

IdentityClient::~IdentityClient()
{
    for (auto &[id, entry] : *d->listeners)
        entry->active = false;
}

std::optional<User> IdentityClient::currentUser() const { return d->user(); }

bool IdentityClient::isAdmin() const { return d->session && d->session->token.isAdmin; }

AuthStateSubscription IdentityClient::listenAuthState(AuthStateListener listener)
{
    const int id = d->nextListenerId++;
    auto entry = std::make_shared<ListenerEntry>(ListenerEntry{std::move(listener)});
    (*d->listeners)[id] = entry;
    if (d->settled)
        d->deliver(entry);
    std::weak_ptr<std::map<int, std::shared_ptr<ListenerEntry>>> table = d->listeners;
    return AuthStateSubscription([table, id, entry] {
        entry->active = false;
        if (auto listeners = table.lock())
            listeners->erase(id);
    });
}

QCoro::Task<User> IdentityClient::signInWithCustomToken(QString token)
{
    QJsonObject body{{QStringLiteral("token"), token}, {QStringLiteral("returnSecureToken"), true}};
    const QJsonObject answer = co_await d->post(QStringLiteral("/v1/accounts:signInWithCustomToken"), std::move(body));
    co_return co_await d->completeSignIn(answer);
}

QCoro::Task<User> IdentityClient::signInWithEmailAndPassword(QString email, QString password)
{
    QJsonObject body{{QStringLiteral("email"), email.trimmed()},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("returnSecureToken"), true}};
    const QJsonObject answer = co_await d->post(QStringLiteral("/v1/accounts:signInWithPassword"), std::move(body));
    co_return co_await d->completeSignIn(answer);
}

QCoro::Task<> IdentityClient::signOut()
{
    if (d->session)
        d->apply(std::nullopt);
    co_return;
}

QCoro::Task<QString> IdentityClient::getIdToken(bool forceRefresh)
{
    const IdTokenResult result = co_await getIdTokenResult(forceRefresh);
    QString token = result.token;
    co_return token;
}

QCoro::Task<IdTokenResult> IdentityClient::getIdTokenResult(bool forceRefresh)
{
    if (!d->session)
        throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
    const auto freshUntil = Clock::now().addSecs(kRefreshMarginSecs);
    if (forceRefresh || d->session->token.expiresAt <= freshUntil)
        co_await d->refresh();
    if (!d->session)
        throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
    IdTokenResult current = d->session->token;
    co_return current;
}

QUrl IdentityClient::restUrl(const QString &path)
{
    const auto &config = DeploymentConfig::current();
    QUrl url(config.identityBaseUrl);
    url.setPath(url.path() + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), config.webApiKey);
    url.setQuery(query);
    return url;
}

QString IdentityClient::restErrorText(const QJsonObject &answer)
{
    const QString text = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

} // namespace tolvex::identity
