/*
 * Sends HTTP requests either to the network or, for reserved host names, to handlers registered
 * inside the process, and gives both the same response and error types. One routing table serves
 * the whole process and is consulted when a request is sent, so a host must be registered before
 * it is called. Timeouts, missing routes and transport failures are thrown as HttpError, while an
 * HTTP error status comes back as an ordinary response. Downloads take the same two paths but
 * collect the body in a side file, which takes the target's name only after a successful answer.
 */
#include "platform/http/http_client.h"

#include "platform/async/async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroNetworkReply>

#include <map>

namespace tolvex::http {

namespace {

// A reply goes with deleteLater: the coroutine resumes from inside the reply's own signals (an
// abort emits finished, and goes on using the reply after it), so it must outlive the frame.
struct DeleteReplyLater {
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect(); // nothing of the finished frame may be reached any more
        reply->deleteLater();
    }
};

// Keys are lower case, which every access has to respect. The table has no lock, so registration,
// removal and requests belong on one thread.
std::map<QString, RouteHandler> &routes()
{
    static std::map<QString, RouteHandler> table;
    return table;
}

QString describe(const HttpRequest &request)
{
    // The query is left out because this text ends up in error messages, and parameters may hold
    // private values.
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.toString(QUrl::RemoveQuery);
}

// The handler that answers `host` now (a copy: the table may change while it runs).
RouteHandler routeFor(const QString &host)
{
    const auto it = routes().find(host);
    if (it == routes().end())
        throw HttpError(HttpError::Kind::NoRoute, QStringLiteral("No embedded service answers host %1").arg(host));
    return it->second;
}

QCoro::Task<HttpResponse> answerInProcess(HttpRequest request)
{
    const QString host = request.url.host().toLower();
    routeFor(host); // an unknown host fails at once
    // The timeout and the description are taken now, since the request is moved into the handler
    // before either is needed.
    const auto timeout = request.timeout;
    const QString what = describe(request);
    // Like a network reply, an in-process answer never arrives within the call that asked for
    // it, whether or not the service itself waits for anything: callers see one behaviour.
    co_await async::delay(std::chrono::milliseconds(0));
    // Looked up again: the service may have gone (or been replaced) meanwhile.
    const RouteHandler handler = routeFor(host);
    // Only the timeout is translated; an exception that the handler throws itself goes on to the
    // caller as it is.
    try {
        co_return co_await async::withTimeout(handler(std::move(request)), timeout);
    } catch (const async::TimeoutError &) {
        throw HttpError(HttpError::Kind::Timeout, QStringLiteral("%1 timed out").arg(what));
    }
}

} // namespace

HttpClient::HttpClient() : m_network(std::make_unique<QNetworkAccessManager>()) {}
HttpClient::~HttpClient() = default;

bool HttpClient::isReservedHost(const QString &host)
{
    const QString h = host.toLower();
    // The leading dot keeps the match on whole labels: "api.tolvex.invalid" is reserved,
    // "nottolvex.invalid" is not. The top-level name "invalid" is set aside by standard, so these
    // hosts cannot clash with real ones.
    return h == QLatin1String("tolvex.invalid") || h.endsWith(QLatin1String(".tolvex.invalid"));
}

// A second registration for the same host replaces the first; a handler already running goes on as
// its own copy.
void HttpClient::registerHost(const QString &host, RouteHandler handler) { routes()[host.toLower()] = std::move(handler); }
void HttpClient::unregisterHost(const QString &host) { routes().erase(host.toLower()); }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (isReservedHost(request.url.host()))
        co_return co_await answerInProcess(std::move(request));
    co_return co_await sendToNetwork(std::move(request), {}, {});
}

// With an empty `partFile` the body is returned in the response; otherwise it goes to that file
// and the response's body stays empty.
QCoro::Task<HttpResponse> HttpClient::sendToNetwork(HttpRequest request, QString partFile, Progress progress)
{
    QNetworkRequest netRequest(request.url);
    for (const auto &[name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    // Redirects are followed, but never from https to http.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    std::unique_ptr<QNetworkReply, DeleteReplyLater> reply(m_network->sendCustomRequest(netRequest, request.method, request.body));
    std::unique_ptr<QFile> sink;
    if (!partFile.isEmpty()) {
        sink = std::make_unique<QFile>(partFile);
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw HttpError(HttpError::Kind::File, QStringLiteral("Cannot write %1: %2").arg(partFile, sink->errorString()));
        // Writing each chunk as it arrives keeps a large download out of memory.
        QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [r = reply.get(), f = sink.get()] {
            f->write(r->readAll());
        });
    }
    if (progress)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), progress);

    // Owned by the reply, so that it outlives a resumption from inside its own timeout signal.
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply.get());
    timer->setSingleShot(true);
    // The flag must be set before abort(), which emits finished and so resumes the coroutine from
    // inside this call; set later, the timeout would be taken for another failure.
    QObject::connect(timer, &QTimer::timeout, reply.get(), [timedOut, r = reply.get()] {
        *timedOut = true;
        r->abort();
    });
    // The timer is never restarted, so it limits the whole exchange, body included: a slow
    // download fails at the limit even while data still flows.
    timer->start(request.timeout);
    co_await reply.get();
    // The timer lives as long as the reply, which is deleted later, so it must not fire after the
    // exchange is over.
    timer->stop();

    // Tested before the status, because a request aborted in mid-body may already have a status of
    // 200.
    if (*timedOut)
        throw HttpError(HttpError::Kind::Timeout, QStringLiteral("%1 timed out").arg(describe(request)));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The attribute is missing when no HTTP answer came, for example when the host was not found,
    // and then reads as 0.
    if (status == 0)
        throw HttpError(HttpError::Kind::Network, QStringLiteral("%1 failed: %2").arg(describe(request), reply->errorString()));

    HttpResponse response;
    response.statusCode = status;
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    // Picks up what arrived since the last readyRead.
    if (sink)
        sink->write(reply->readAll());
    else
        response.body = reply->readAll();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, Headers headers, std::chrono::milliseconds timeout)
{
    HttpRequest request{"GET", std::move(url), std::move(headers), {}, timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, Headers headers, std::chrono::milliseconds timeout)
{
    HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body), timeout};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::postJson(QUrl url, QJsonObject body, Headers headers, std::chrono::milliseconds timeout)
{
    // Appended last, so on the network it overrides a Content-Type given by the caller:
    // setRawHeader replaces an earlier value of the same name.
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    co_return co_await post(std::move(url), std::move(bytes), std::move(headers), timeout);
}

// Returns the size of the finished file. The target is left alone until the whole answer has
// arrived with a success status.
QCoro::Task<qint64> HttpClient::download(QUrl url, QString filePath, Progress progress, std::chrono::milliseconds timeout)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    const QString partFile = filePath + QStringLiteral(".part");
    HttpRequest request{"GET", std::move(url), {}, {}, timeout};
    HttpResponse response;
    try {
        if (isReservedHost(request.url.host())) {
            // Passes a copy, as the URL is needed again for the error message below.
            response = co_await answerInProcess(request);
            QFile out(partFile);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(response.body) != response.body.size())
                throw HttpError(HttpError::Kind::File, QStringLiteral("Cannot write %1").arg(partFile));
            // The body arrives in one piece, so progress is reported once, as complete.
            if (progress)
                progress(response.body.size(), response.body.size());
        } else {
            response = co_await sendToNetwork(request, partFile, std::move(progress));
        }
    } catch (...) {
        // The file object that wrote the part file is already destroyed here, and so closed,
        // whichever path threw.
        QFile::remove(partFile);
        throw;
    }
    // The part file now holds the body of an error answer, which must not become the target.
    if (!response.isSuccess()) {
        QFile::remove(partFile);
        throw HttpError(HttpError::Kind::Network,
                        QStringLiteral("Download of %1 answered HTTP %2").arg(request.url.toString(QUrl::RemoveQuery), QString::number(response.statusCode)));
    }
    // QFile::rename does not overwrite, so an existing target has to go first.
    QFile::remove(filePath);
    if (!QFile::rename(partFile, filePath)) {
        QFile::remove(partFile);
        throw HttpError(HttpError::Kind::File, QStringLiteral("Cannot move the download to %1").arg(filePath));
    }
    co_return QFileInfo(filePath).size();
}

} // namespace tolvex::http
