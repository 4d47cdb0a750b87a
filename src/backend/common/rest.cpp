/*
 * Builds JSON error answers in two shapes and reads the body fields, bearer token and e-mail
 * addresses of requests. The readers report unusable input through an empty result or false and
 * leave the choice of error answer to the caller.
 */
#include "backend/common/rest.h"

#include "platform/json/json_limits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

namespace tolvex::backend::rest {

http::HttpResponse identityError(int status, const QString &message)
{
    const QJsonObject detail{{QStringLiteral("message"), message},
                             {QStringLiteral("domain"), QStringLiteral("global")},
                             {QStringLiteral("reason"), QStringLiteral("invalid")}};
    // The status appears twice, as the HTTP status and as the numeric code in the body.
    const QJsonObject error{{QStringLiteral("code"), status},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("errors"), QJsonArray{detail}}};
    return http::HttpResponse::fromJson(status, {{QStringLiteral("error"), error}});
}

http::HttpResponse functionError(int status, const QString &statusName, const QString &message)
{
    const QJsonObject error{{QStringLiteral("status"), statusName}, {QStringLiteral("message"), message}};
    return http::HttpResponse::fromJson(status, {{QStringLiteral("error"), error}});
}

std::optional<QJsonObject> requestFields(const http::HttpRequest &request)
{
    // A prefix test, so that a parameter such as a charset may follow the type.
    if (request.header("content-type").startsWith("application/x-www-form-urlencoded")) {
        QJsonObject fields;
        const QUrlQuery query(QString::fromUtf8(request.body));
        // Form values are stored as strings, even digits, and a repeated key keeps its last value.
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            fields.insert(key, value);
        return fields;
    }
    // The limits are checked on the raw bytes, before the parser does any work on them.
    if (!json::limitProblem(request.body).isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(request.body, &error);
    // Valid JSON with an array at the top is refused too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString bearerToken(const http::HttpRequest &request)
{
    const QByteArray value = request.header("authorization").trimmed();
    if (!value.toLower().startsWith("bearer "))
        return {};
    // "bearer " has 7 characters. The scheme matches in any case, but the token is cut from the
    // original value because its case matters.
    return QString::fromLatin1(value.mid(7).trimmed());
}

bool isEmailAddress(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+\\z"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

} // namespace tolvex::backend::rest
