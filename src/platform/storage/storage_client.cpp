#include "platform/storage/storage_client.h"

#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"

#include <QUrlQuery>

namespace tolvex::storage {

namespace {

QString codeForStatus(int status)
{
    switch (status) {
    case 400: return QStringLiteral("invalid-argument");
    case 401: return QStringLiteral("unauthenticated");
    case 403: return QStringLiteral("unauthorized");
    case 404: return QStringLiteral("object-not-found");
    default: return QStringLiteral("unknown");
    }
}

ObjectMetadata metadataFrom(const QJsonObject &json)
{
    ObjectMetadata meta;
    meta.path = json.value(QStringLiteral("name")).toString();
    meta.bucket = json.value(QStringLiteral("bucket")).toString();
    meta.contentType = json.value(QStringLiteral("contentType")).toString();
    meta.size = json.value(QStringLiteral("size")).toString().toLongLong();
    if (const auto updated = Timestamp::fromIso8601(json.value(QStringLiteral("updated")).toString()))
        meta.updated = *updated;
    meta.downloadToken = json.value(QStringLiteral("downloadTokens")).toString().section(QLatin1Char(','), 0, 0);
    return meta;
}

QUrl bucketUrl(const QString &suffix)
{
    const auto &config = DeploymentConfig::current();
    QUrl url(config.storageBaseUrl);
    const QString path = url.path(QUrl::FullyEncoded) + QStringLiteral("/v0/b/")
        + QString::fromLatin1(QUrl::toPercentEncoding(config.storageBucket)) + QStringLiteral("/o") + suffix;
    url.setPath(path, QUrl::StrictMode);
    return url;
}

} // namespace

StorageError::StorageError(const QString &code, const QString &message) : std::runtime_error(message.toStdString()), m_code(code) {}

StorageClient::StorageClient(state::AppScope &scope)
    : StorageClient(scope.get<http::HttpClient>(), scope.find<identity::IdentityClient>())
{
}

StorageClient::StorageClient(http::HttpClient &http, identity::IdentityClient *identity) : m_http(http), m_identity(identity) {}

QUrl StorageClient::objectUrl(const QString &path)
{
    return bucketUrl(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

bool StorageClient::isObjectUrl(const QUrl &url)
{
    if (!url.isValid() || !url.userInfo().isEmpty())
        return false;
    const QUrl objects = bucketUrl(QStringLiteral("/"));
    const QUrl candidate = url.adjusted(QUrl::NormalizePathSegments);
    const QString prefix = objects.path(QUrl::FullyEncoded);
    const QString path = candidate.path(QUrl::FullyEncoded);
    return candidate.scheme() == objects.scheme() && candidate.host() == objects.host()
        && candidate.port() == objects.port() && path.size() > prefix.size() && path.startsWith(prefix);
}

std::optional<QString> StorageClient::objectPathOf(const QUrl &url)
{
    if (!isObjectUrl(url))
        return std::nullopt;
    const QString prefix = bucketUrl(QStringLiteral("/")).path(QUrl::FullyEncoded);
    const QString encoded = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded).mid(prefix.size());
    if (encoded.contains(QLatin1Char('/')))
        return std::nullopt; // an object's path is one encoded segment
    return QUrl::fromPercentEncoding(encoded.toLatin1());
}

QCoro::Task<QByteArray> StorageClient::authorization()
{
    if (!m_identity || !m_identity->currentUser())
        co_return QByteArray();
    try {
        const QString token = co_await m_identity->getIdToken();
        co_return "Bearer " + token.toLatin1();
    } catch (const identity::IdentityError &) {
        co_return QByteArray(); // the service refuses what needs a user
    }
}

QCoro::Task<QJsonObject> StorageClient::send(QByteArray method, QUrl url, QByteArray body, QByteArray contentType,
                                             std::chrono::milliseconds timeout)
{
    http::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = std::move(body);
    request.timeout = timeout;
    if (!contentType.isEmpty())
        request.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    const QByteArray auth = co_await authorization();
    if (!auth.isEmpty())
        request.headers.append(qMakePair(QByteArray("Authorization"), auth));

    http::HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const http::HttpError &e) {
        throw StorageError(QStringLiteral("retry-limit-exceeded"), QString::fromUtf8(e.what()));
    }
    if (!response.isSuccess()) {
        QString message = response.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message = QStringLiteral("Storage request failed with status %1").arg(response.statusCode);
        throw StorageError(codeForStatus(response.statusCode), message);
    }
    co_return response.json();
}

QCoro::Task<ObjectMetadata> StorageClient::putData(QString path, QByteArray bytes, QString contentType,
                                                   std::chrono::milliseconds timeout)
{
    QUrl url = bucketUrl({});
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadType"), QStringLiteral("media"));
    query.addQueryItem(QStringLiteral("name"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    const QJsonObject json = co_await send("POST", url, std::move(bytes), contentType.toUtf8(), timeout);
    co_return metadataFrom(json);
}

QCoro::Task<ObjectMetadata> StorageClient::getMetadata(QString path)
{
    const QJsonObject json = co_await send("GET", objectUrl(path), {}, {}, std::chrono::seconds(30));
    co_return metadataFrom(json);
}

QCoro::Task<QString> StorageClient::getDownloadUrl(QString path)
{
    const ObjectMetadata meta = co_await getMetadata(path);
    if (meta.downloadToken.isEmpty())
        throw StorageError(QStringLiteral("unknown"), QStringLiteral("The object has no download address"));
    QUrl url = objectUrl(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("alt"), QStringLiteral("media"));
    query.addQueryItem(QStringLiteral("token"), meta.downloadToken);
    url.setQuery(query);
    co_return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<> StorageClient::deleteObject(QString path)
{
    co_await send("DELETE", objectUrl(path), {}, {}, std::chrono::seconds(30));
}

} // namespace tolvex::storage
