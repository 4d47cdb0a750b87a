#pragma once

#include "platform/http/http_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tolvex::http {

// Answers requests for one reserved host in-process.
using RouteHandler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
using Progress = std::function<void(qint64 received, qint64 total)>;

// Every HTTP request of the program goes through here. Hosts under "tolvex.invalid" are the
// embedded backend: they are answered by registered handlers and never touch the network.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    static bool isReservedHost(const QString &host);
    static void registerHost(const QString &host, RouteHandler handler);
    static void unregisterHost(const QString &host);

    // Any non-network failure (no route, network error, time-out) throws HttpError; an HTTP
    // error status is an ordinary response.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, Headers headers = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, Headers headers = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    QCoro::Task<HttpResponse> postJson(QUrl url, QJsonObject body, Headers headers = {},
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Streams the body into `filePath` (through a ".part" file that is renamed at the end) and
    // answers the byte count. A failure or non-success status leaves no file behind.
    QCoro::Task<qint64> download(QUrl url, QString filePath, Progress progress = {},
                                 std::chrono::milliseconds timeout = std::chrono::minutes(30));

private:
    QCoro::Task<HttpResponse> sendToNetwork(HttpRequest request, QString partFile, Progress progress);

    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace tolvex::http
