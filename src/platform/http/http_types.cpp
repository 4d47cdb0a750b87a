/*
 * Gives HTTP requests and responses one shared header search and one shared JSON reader, so both
 * sides treat missing headers and bad bodies alike, and builds ready-made responses and errors.
 */
#include "platform/http/http_types.h"

#include "platform/json/json_limits.h"

#include <QJsonDocument>

namespace tolvex::http {

namespace {
QByteArray findHeader(const Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        // Header names ignore case, so "content-type" finds "Content-Type"; with duplicates the
        // first wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject parseObject(const QByteArray &bytes)
{
    // Checked before parsing, so a body that breaks the limits never reaches the parser.
    if (!json::limitProblem(bytes).isEmpty())
        return QJsonObject();
    const auto doc = QJsonDocument::fromJson(bytes);
    // Malformed text and a top-level array such as [1,2] both give an empty object, which callers
    // can't tell from a real "{}".
    return doc.isObject() ? doc.object() : QJsonObject();
}
} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const { return findHeader(headers, name); }
QJsonObject HttpRequest::jsonBody() const { return parseObject(body); }

QByteArray HttpResponse::header(const QByteArray &name) const { return findHeader(headers, name); }
QJsonObject HttpResponse::json() const { return parseObject(body); }

HttpResponse HttpResponse::fromJson(int statusCode, const QJsonObject &object)
{
    return fromBytes(statusCode, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

HttpResponse HttpResponse::fromBytes(int statusCode, QByteArray body, const QByteArray &contentType)
{
    HttpResponse response;
    response.statusCode = statusCode;
    response.body = std::move(body);
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

// toStdString() encodes as UTF-8, so what() must be decoded with QString::fromUtf8.
HttpError::HttpError(Kind kind, const QString &message) : std::runtime_error(message.toStdString()), m_kind(kind) {}

} // namespace tolvex::http
