#include "platform/identity/identity_client.h"

#include "core/config/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"

#include <QUrlQuery>

namespace tolvex::identity {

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
    http::HttpClient *http = nullptr;
    docdb::DocumentDatabase *database = nullptr;
};

IdentityClient::IdentityClient(state::AppScope &scope)
    : IdentityClient(scope.get<http::HttpClient>(), scope.find<docdb::DocumentDatabase>())
{
}

IdentityClient::IdentityClient(http::HttpClient &http, docdb::DocumentDatabase *database, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->http = &http;
    d->database = database;
}

IdentityClient::~IdentityClient() = default;

std::optional<User> IdentityClient::currentUser() const { return std::nullopt; }
bool IdentityClient::isAdmin() const { return false; }
AuthStateSubscription IdentityClient::listenAuthState(AuthStateListener) { return {}; }
QCoro::Task<User> IdentityClient::signInWithCustomToken(QString) { throw IdentityError(QStringLiteral("OPERATION_NOT_ALLOWED")); co_return User{}; }
QCoro::Task<User> IdentityClient::signInWithEmailAndPassword(QString, QString) { throw IdentityError(QStringLiteral("OPERATION_NOT_ALLOWED")); co_return User{}; }
QCoro::Task<> IdentityClient::signOut() { co_return; }
QCoro::Task<QString> IdentityClient::getIdToken(bool) { throw IdentityError(QStringLiteral("NO_CURRENT_USER")); co_return QString(); }
QCoro::Task<IdTokenResult> IdentityClient::getIdTokenResult(bool) { throw IdentityError(QStringLiteral("NO_CURRENT_USER")); co_return IdTokenResult{}; }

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
