#include "platform/identity/identity_client.h"

#include "platform/async/abandoned.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/jwt.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"
#include "platform/state/app_scope.h"

#include <QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <map>

namespace tolvex::identity {

namespace {

const QString kIdentityClientComponent = QStringLiteral("Identity");
// A token this close to its expiry is refreshed before it is handed out.
constexpr std::int64_t kRefreshMarginSecs = 300;

QString sessionFilePath() { return os::Folders::dataPath(QStringLiteral("identity_session.json")); }

// A refresh answered with one of these statuses is refused for good (the refresh token is
// expired, revoked, or its account gone or disabled): the session ends. Any other failure (no
// answer, a server error) is passing, and the session stays for the next try.
bool refusalEndsSession(int statusCode) { return statusCode == 400 || statusCode == 404; }

Timestamp secondsField(const QJsonObject &claims, const char *name)
{
    return Timestamp::fromMicros(claims.value(QLatin1String(name)).toInteger() * 1000000);
}

// What the program shows of an ID token, read from its claims. The token is not verified here:
// the side that grants access checks it. `expiresInSecs` (from the answer that carried the
// token) stands in when the token names no expiry. None when the token cannot be read.
std::optional<IdTokenResult> readIdToken(const QString &token, std::int64_t expiresInSecs = 0)
{
    const auto decoded = jwt::decode(token);
    if (!decoded)
        return std::nullopt;
    const QJsonObject &claims = decoded->payload;
    IdTokenResult result;
    result.token = token;
    result.claims = claims;
    result.issuedAt = claims.contains(QStringLiteral("iat")) ? secondsField(claims, "iat") : Clock::now();
    if (claims.contains(QStringLiteral("exp")))
        result.expiresAt = secondsField(claims, "exp");
    else if (expiresInSecs > 0)
        result.expiresAt = Clock::now().addSecs(expiresInSecs);
    else
        return std::nullopt;
    // The hosted service nests the provider under "firebase"; the embedded one keeps it on top.
    const QJsonValue nested = claims.value(QStringLiteral("firebase")).toObject().value(QStringLiteral("sign_in_provider"));
    result.signInProvider = nested.isString() ? nested.toString() : claims.value(QStringLiteral("sign_in_provider")).toString();
    // The operator hint: the embedded identity service's claim or, since a hosted identity
    // service issues none, an address it verified that the deployment lists. The access rules
    // decide again on every request.
    const bool verified = claims.value(QStringLiteral("email_verified")).toBool();
    result.isAdmin = claims.value(QStringLiteral("admin")).toBool()
                     || superAdminRole::isSuperAdmin({claims.value(QStringLiteral("email")).toString(), verified}, std::nullopt);
    return result;
}

// The account a token names ("sub", or "user_id" when it has no subject).
QString subjectOf(const IdTokenResult &token)
{
    const QString subject = token.claims.value(QStringLiteral("sub")).toString();
    return subject.isEmpty() ? token.claims.value(QStringLiteral("user_id")).toString() : subject;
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
    SessionPersistence persistence = SessionPersistence::device;
    QPointer<docdb::DocumentDatabase> database;
    std::optional<Session> session;
    // Bumped by every sign-in and sign-out, so a refresh that finishes late changes nothing.
    int generation = 0;
    bool settled = false;
    // Tasks waiting in whenSettled(): resumed when the session settles, or when the client goes.
    std::vector<std::coroutine_handle<>> settleWaiters;
    // Whether the session came from the identity service in this run (a sign-in or a refresh),
    // not only from the remembered file: only then do the access rules see its account.
    bool verified = false;
    std::shared_ptr<std::map<int, std::shared_ptr<ListenerEntry>>> listeners =
        std::make_shared<std::map<int, std::shared_ptr<ListenerEntry>>>();
    int nextListenerId = 0;

    std::optional<User> user() const { return session ? std::optional(session->user) : std::nullopt; }

    // Sends one identity request; a request that got no HTTP answer is NETWORK_REQUEST_FAILED.
    QCoro::Task<http::HttpResponse> send(http::HttpRequest request)
    {
        try {
            co_return co_await http->send(std::move(request));
        } catch (const http::HttpError &e) {
            throw IdentityError(QStringLiteral("NETWORK_REQUEST_FAILED"), QString::fromUtf8(e.what()));
        }
    }

    // One identity REST call; a refusal throws IdentityError with the service's error text.
    QCoro::Task<QJsonObject> post(QString path, QJsonObject body)
    {
        http::HttpRequest request;
        request.method = "POST";
        request.url = restUrl(path);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const http::HttpResponse response = co_await send(std::move(request));
        const QJsonObject answer = response.json();
        if (!response.isSuccess())
            throw IdentityError(restErrorText(answer));
        co_return answer;
    }

    // Turns a sign-in answer (ID token and refresh token) into the signed-in session.
    QCoro::Task<User> completeSignIn(QJsonObject answer)
    {
        const QString idToken = answer.value(QStringLiteral("idToken")).toString();
        const QString refreshToken = answer.value(QStringLiteral("refreshToken")).toString();
        if (idToken.isEmpty() || refreshToken.isEmpty())
            throw IdentityError(QStringLiteral("INVALID_RESPONSE"), QStringLiteral("The identity service answered without tokens"));
        const auto token = readIdToken(idToken, answer.value(QStringLiteral("expiresIn")).toString().toLongLong());
        if (!token)
            throw IdentityError(QStringLiteral("INVALID_ID_TOKEN"), QStringLiteral("The identity service answered with an unreadable token"));
        QJsonObject lookupBody{{QStringLiteral("idToken"), idToken}};
        const QJsonObject info = co_await post(QStringLiteral("/v1/accounts:lookup"), std::move(lookupBody));
        const auto users = info.value(QStringLiteral("users")).toArray();
        if (users.isEmpty())
            throw IdentityError(QStringLiteral("USER_NOT_FOUND"));
        Session fresh;
        fresh.user = userFromLookup(users.first().toObject());
        fresh.token = *token;
        fresh.refreshToken = refreshToken;
        apply(std::move(fresh));
        User signedIn = session->user;
        co_return signedIn;
    }

    void apply(std::optional<Session> next)
    {
        // Every sign-in is announced, also a second one of the same account.
        session = std::move(next);
        verified = session.has_value(); // straight from the identity service
        ++generation;
        updateAccessRules();
        save();
        notify();
    }

    // The client's ID token, while the client is there (it runs on its thread).
    static QCoro::Task<QString> idTokenOf(QPointer<IdentityClient> client, bool forceRefresh)
    {
        if (!client)
            throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
        co_return co_await client->getIdToken(forceRefresh);
    }

    void updateAccessRules()
    {
        if (!database)
            return;
        docdb::AuthContext auth;
        auth.deviceKey = database->authContext().deviceKey; // the device's own, not the account's
        if (session && verified) {
            auth.uid = session->user.uid;
            auth.email = session->user.email;
            auth.isAdmin = session->token.isAdmin;
            auth.emailVerified = session->token.claims.value(QStringLiteral("email_verified")).toBool();
        }
        database->setAuthContext(auth);
    }

    void save() const
    {
        if (persistence == SessionPersistence::none)
            return;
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
            debugLog::warning(kIdentityClientComponent, QStringLiteral("Session not remembered: ") + QString::fromUtf8(e.what()));
        }
    }

    // The remembered session, without its operator rights until a fresh token confirms them.
    void load()
    {
        if (persistence == SessionPersistence::none)
            return;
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
        // The user is shown at once; the access rules wait until the refresh has confirmed
        // that the file's account is the refresh token's.
        session = std::move(restored);
        verified = false;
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

    // Ends the session that a refresh started from, unless a sign-in or sign-out came between.
    void endSession(int startedAt, const QString &why)
    {
        if (generation != startedAt || !session)
            return;
        debugLog::warning(kIdentityClientComponent, QStringLiteral("Session ended by the identity service: ") + why);
        apply(std::nullopt);
        QMetaObject::invokeMethod(q, [client = q, why] { Q_EMIT client->sessionEnded(why); }, Qt::QueuedConnection);
    }

    QCoro::Task<QString> refresh()
    {
        if (!session)
            throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
        const int startedAt = generation;
        const QString uid = session->user.uid;
        http::HttpRequest request;
        request.method = "POST";
        request.url = tokenUrl();
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(session->refreshToken);
        const http::HttpResponse response = co_await send(std::move(request));
        const QJsonObject answer = response.json();
        if (!response.isSuccess()) {
            const QString code = restErrorText(answer);
            if (refusalEndsSession(response.statusCode))
                endSession(startedAt, code);
            throw IdentityError(code);
        }
        const auto token = readIdToken(answer.value(QStringLiteral("id_token")).toString(),
                                       answer.value(QStringLiteral("expires_in")).toString().toLongLong());
        if (!token || subjectOf(*token) != uid) {
            endSession(startedAt, QStringLiteral("INVALID_ID_TOKEN"));
            throw IdentityError(QStringLiteral("INVALID_ID_TOKEN"), QStringLiteral("The identity service answered with an unreadable token"));
        }
        if (generation != startedAt || !session)
            throw IdentityError(QStringLiteral("NO_CURRENT_USER"));
        session->token = *token;
        session->refreshToken = answer.value(QStringLiteral("refresh_token")).toString(session->refreshToken);
        // The address and its verification are the fresh token's, never the remembered file's
        // (which anyone at the keyboard can edit to name the owner's address).
        const QString email = token->claims.value(QStringLiteral("email")).toString();
        const bool emailVerified = token->claims.value(QStringLiteral("email_verified")).toBool();
        const bool userChanged = session->user.email != email || session->user.emailVerified != emailVerified;
        session->user.email = email;
        session->user.emailVerified = emailVerified;
        verified = true;
        updateAccessRules();
        save();
        if (userChanged)
            notify();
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
                    debugLog::warning(kIdentityClientComponent, QStringLiteral("Remembered session not refreshed: ") + QString::fromUtf8(e.what()));
            }
        }
        if (!guard)
            co_return;
        settled = true;
        for (const std::coroutine_handle<> waiter : std::exchange(settleWaiters, {}))
            waiter.resume();
        Q_EMIT q->sessionSettled();
        notify();
    }
};

IdentityClient::IdentityClient(state::AppScope &scope)
    : IdentityClient(scope.get<http::HttpClient>(), scope.find<docdb::DocumentDatabase>())
{
}

IdentityClient::IdentityClient(http::HttpClient &http, docdb::DocumentDatabase *database, QObject *parent)
    : IdentityClient(http, SessionPersistence::device, parent)
{
    d->database = database;
    d->updateAccessRules(); // signed out for the rules until the remembered session is confirmed
    // An upstream that checks ID tokens (the hosted database) takes them from here.
    if (database) {
        QPointer<IdentityClient> self(this);
        database->setIdTokenSource([self](bool forceRefresh) { return Private::idTokenOf(self, forceRefresh); });
    }
}

IdentityClient::IdentityClient(http::HttpClient &http, SessionPersistence persistence, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->http = &http;
    d->persistence = persistence;
    d->load();
    QPointer<IdentityClient> guard(this);
    QTimer::singleShot(0, this, [this, guard] { async::fireAndForget(d->settle(guard), QStringLiteral("identity session restore")); });
}

IdentityClient::~IdentityClient()
{
    // Those still waiting for the session go on, failing: it will never settle now.
    for (const std::coroutine_handle<> waiter : std::exchange(d->settleWaiters, {}))
        waiter.resume();
    if (d->database)
        d->database->setIdTokenSource({});
    for (auto &[id, entry] : *d->listeners)
        entry->active = false;
}

std::optional<User> IdentityClient::currentUser() const { return d->user(); }

bool IdentityClient::isAdmin() const { return d->session && d->session->token.isAdmin; }

bool IdentityClient::isSettled() const { return d->settled; }

QCoro::Task<> IdentityClient::whenSettled()
{
    struct Settled {
        Private *d;
        bool await_ready() const { return d->settled; }
        void await_suspend(std::coroutine_handle<> waiter) { d->settleWaiters.push_back(waiter); }
        void await_resume() const
        {
            if (!d->settled)
                throw async::AbandonedError("The sign-in service closed before the session was settled");
        }
    };
    // A named awaiter: g++ 12 destroys a temporary in a co_await expression twice.
    Settled settled{d.get()};
    co_await settled;
}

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

QUrl IdentityClient::tokenUrl()
{
    const auto &config = DeploymentConfig::current();
    QUrl url(config.secureTokenBaseUrl);
    url.setPath(url.path() + QStringLiteral("/v1/token"));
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
