#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace tolvex::http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    std::chrono::milliseconds timeout{30000};

    QByteArray header(const QByteArray &name) const;
    // The body read as a JSON object; empty when it is not one.
    QJsonObject jsonBody() const;
};

struct HttpResponse {
    int statusCode = 0;
    Headers headers;
    QByteArray body;

    bool isSuccess() const { return statusCode >= 200 && statusCode < 300; }
    QByteArray header(const QByteArray &name) const;
    // The body read as a JSON object; empty when it is not one.
    QJsonObject json() const;

    static HttpResponse fromJson(int statusCode, const QJsonObject &object);
    static HttpResponse fromBytes(int statusCode, QByteArray body, const QByteArray &contentType);
};

// A request that got no HTTP answer at all: no route, network failure or time-out.
class HttpError : public std::runtime_error {
public:
    enum class Kind { NoRoute, Network, Timeout, File };
    HttpError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace tolvex::http
