/*
 * Calls a named cloud function over HTTP and hands back the JSON map it answers with. The request
 * goes to an address built from the deployment's base, with the arguments wrapped in an envelope
 * and an ID token added when a user is signed in and a token can be had. HTTP failures, refusals
 * and answers without a payload all leave as FunctionsError, so callers can branch on its code.
 */
#include "platform/functions/functions_client.h"

#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QJsonDocument>

namespace tolvex::functions {

namespace {

// The protocol's status names ("INVALID_ARGUMENT") as codes ("invalid-argument").
QString codeFromStatus(const QString &status) { return status.toLower().replace(QLatin1Char('_'), QLatin1Char('-')); }

// Used when an error answer carries no status text of its own. A bare 404 gives "NOT_FOUND", which
// reaches the caller as code "not-found"; an unlisted number such as 500 gives "INTERNAL".
QString statusForHttp(int httpStatus)
{
    switch (httpStatus) {
    case 400: return QStringLiteral("INVALID_ARGUMENT");
    case 401: return QStringLiteral("UNAUTHENTICATED");
    case 403: return QStringLiteral("PERMISSION_DENIED");
    case 404: return QStringLiteral("NOT_FOUND");
    case 409: return QStringLiteral("ABORTED");
    case 429: return QStringLiteral("RESOURCE_EXHAUSTED");
    case 499: return QStringLiteral("CANCELLED");
    case 501: return QStringLiteral("UNIMPLEMENTED");
    case 503: return QStringLiteral("UNAVAILABLE");
    case 504: return QStringLiteral("DEADLINE_EXCEEDED");
    default: return QStringLiteral("INTERNAL");
    }
}

} // namespace

// The base class holds the message as UTF-8, so read what() back with QString::fromUtf8.
FunctionsError::FunctionsError(const QString &code, const QString &message, const QJsonValue &details)
    : std::runtime_error(message.toStdString()), m_code(code), m_details(details)
{
}

FunctionsClient::FunctionsClient(state::AppScope &scope)
    : FunctionsClient(scope.get<http::HttpClient>(), scope.find<identity::IdentityClient>())
{
}

// Keeps a reference and a pointer without owning either: both must outlive this object and its
// running calls. A null `identity` means that calls go out without a token.
FunctionsClient::FunctionsClient(http::HttpClient &http, identity::IdentityClient *identity) : m_http(http), m_identity(identity) {}

QUrl FunctionsClient::functionUrl(const QString &region, const QString &name)
{
    QString base = DeploymentConfig::current().functionsBaseUrl;
    if (base.contains(QStringLiteral("{region}")))
        base.replace(QStringLiteral("{region}"), region);
    else
        base += QLatin1Char('/') + region;
    // The name is appended to the decoded path, after any path the base already has: base path
    // "/fn" without a placeholder, region "us-central1" and name "ping" give
    // "/fn/us-central1/ping".
    QUrl url(base);
    url.setPath(url.path() + QLatin1Char('/') + name);
    return url;
}

// The parameters are taken by value because the coroutine still uses them after it has suspended,
// when the caller's own objects may be gone.
QCoro::Task<QJsonObject> FunctionsClient::call(QString name, QJsonObject data, CallOptions options)
{
    const QString region = options.region.isEmpty() ? QString::fromLatin1(kDefaultRegion) : options.region;
    http::HttpRequest request;
    request.method = "POST";
    request.url = functionUrl(region, name);
    // Limits the HTTP exchange alone; the wait for an ID token below comes on top of it.
    request.timeout = options.timeout;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
    if (m_identity && m_identity->currentUser()) {
        try {
            const QString token = co_await m_identity->getIdToken();
            request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toLatin1()));
        } catch (const std::exception &e) {
            // The function decides whether it needs a signed-in caller.
            debugLog::warning(QStringLiteral("Functions"), name + QStringLiteral(" called without a token: ") + QString::fromUtf8(e.what()));
        }
    }

    http::HttpResponse response;
    // A timeout keeps its own code, and the other HttpError kinds become "unavailable". Exceptions
    // of other types pass through unchanged.
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const http::HttpError &e) {
        if (e.kind() == http::HttpError::Kind::Timeout)
            throw FunctionsError(QStringLiteral("deadline-exceeded"), QStringLiteral("DEADLINE_EXCEEDED"));
        throw FunctionsError(QStringLiteral("unavailable"), QString::fromUtf8(e.what()));
    }

    const QJsonObject answer = response.json();
    if (!response.isSuccess()) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        // Each field falls back on the one before: no status text takes the one for the HTTP
        // number, and no message repeats the status.
        const QString status = error.value(QStringLiteral("status")).toString(statusForHttp(response.statusCode));
        const QString message = error.value(QStringLiteral("message")).toString(status);
        throw FunctionsError(codeFromStatus(status), message, error.value(QStringLiteral("details")));
    }
    // Presence is what counts: a `result` of null passes here and ends as an empty map.
    if (!answer.contains(QStringLiteral("result")) && !answer.contains(QStringLiteral("data")))
        throw FunctionsError(QStringLiteral("internal"), QStringLiteral("Response is missing data field."));
    const QJsonValue result = answer.contains(QStringLiteral("result")) ? answer.value(QStringLiteral("result"))
                                                                          : answer.value(QStringLiteral("data"));
    co_return result.toObject();
}

} // namespace tolvex::functions
