/*
 * Answers HTTP requests from a local browser over loopback TCP sockets, one request per
 * connection. accept() gathers bytes in a buffer per socket until the head and the announced body
 * are there, parseHead() checks the head, and forward() awaits the page's handler, whose response
 * finish() writes before the sending half is closed. A shared answered flag per connection lets a
 * refusal, a timeout or the handler write an answer, but not two of them. The connection count and
 * the waiting queue in Private span all connections and bound how many stay open.
 */
#include "backend/web_gateway.h"

#include "platform/async/async.h"
#include "platform/log/debug_log.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <string_view>

#include <sys/socket.h>
#include <vector>

namespace tolvex::backend {

namespace {

const QString kGatewayComponent = QStringLiteral("WebGateway");
// More open connections than one person's browser needs are refused outright.
constexpr int kMaxConnections = 32;

struct Page {
    QString path;
    QUrl service;
    http::RouteHandler handler;
};

// Handlers may answer with a code that is not listed: 302 then reads "OK" and 503 "Error".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return status < 400 ? "OK" : "Error";
    }
}

// Every answer closes the connection and is never cached or framed: the page carries a
// single-use code in its address and takes a password.
QByteArray responseBytes(int status, const QByteArray &contentType, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n"
           "Cache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n";
    // Extra headers must be whole lines, each with its own line end, because the next line adds
    // only the blank line that ends the head.
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

QByteArray errorResponse(int status, const QByteArray &extraHeaders = {})
{
    return responseBytes(status, "text/plain; charset=utf-8", QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n',
                         extraHeaders);
}

// Writes the answer, then closes only the sending half and keeps draining what the client still
// sends until it hangs up (or the deadline drops it): closing outright with unread bytes would
// reset the connection and a browser could lose the answer, such as a 413 for a large upload.
void finish(QTcpSocket *socket, const QByteArray &bytes)
{
    // Connected before the write, so that no signal is missed. A large answer may raise it several
    // times; the sending half is shut only when Qt's write buffer is empty, since bytes still in
    // it could not be sent afterwards.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket]() {
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    });
    socket->write(bytes);
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        // Bytes above 127 are refused whether char is signed (they are negative, so below the
        // blank) or unsigned (they are at least 127).
        if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The request line and headers of one request; `status` is non-zero when it must be refused.
struct Head {
    int status = 0;
    QByteArray method;
    QByteArray path;
    QByteArray query;
    http::Headers headers;
    qsizetype contentLength = 0;
};

// Takes the head without its closing blank line and stops at the first fault. A head with a
// non-zero status may be half filled, so the caller looks at the status before anything else.
Head parseHead(const QByteArray &text, quint16 port)
{
    Head head;
    const auto fail = [&head](int status) {
        head.status = status;
        return head;
    };
    // split() gives at least one element even for an empty text, so first() below is valid and
    // such a request ends in a 400.
    const QList<QByteArray> lines = text.split('\n');
    const auto stripped = [](QByteArray line) { return line.endsWith('\r') ? line.chopped(1) : line; };

    const QList<QByteArray> parts = stripped(lines.first()).split(' ');
    // Exactly three parts: two blanks in a row give a fourth, empty part and a 400. A target that
    // is a full URL or "*" fails the test for the leading slash.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return fail(400);
    head.method = parts[0];
    const QByteArray target = parts[1];
    // Only the first question mark divides: "/reset?a=1?b" gives the path "/reset" and the query
    // "a=1?b".
    const qsizetype mark = target.indexOf('?');
    head.path = mark < 0 ? target : target.left(mark);
    head.query = mark < 0 ? QByteArray() : target.mid(mark + 1);

    bool sawLength = false;
    QByteArray host;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = stripped(lines[i]);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Folded header lines and blanks before the colon are refused, as the protocol asks.
        if (colon <= 0 || !isToken(line.left(colon)))
            return fail(400);
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            // Eighteen characters always fit a qlonglong; a longer value leaves ok false. The test
            // of ok must come first below, since front() needs a non-empty value. A repeated
            // length passes only when it is equal to the first, as two different ones would leave
            // the end of the body open.
            const qlonglong length = value.size() <= 18 ? value.toLongLong(&ok) : -1;
            if (!ok || length < 0 || value.front() == '+' || (sawLength && length != head.contentLength))
                return fail(400);
            head.contentLength = static_cast<qsizetype>(length);
            sawLength = true;
        } else if (name == "transfer-encoding") {
            // Content-Length is the only measure of a body here, so a chunked one could not be
            // delimited.
            return fail(501);
        } else if (name == "host") {
            if (!host.isEmpty())
                return fail(400);
            host = value.toLower();
        }
        // Names are stored in lower case; the search for "content-type" in accept() relies on it.
        head.headers.append({name, value});
    }
    // Only this machine's own names: a page elsewhere that points its name at 127.0.0.1 gets nothing.
    const QByteArray portText = ':' + QByteArray::number(port);
    // The port is part of the comparison: on port 8080 "localhost:8080" passes, while "localhost"
    // alone or a request without a Host line gets a 400.
    if (host != "127.0.0.1" + portText && host != "localhost" + portText)
        return fail(400);
    // Judged by the announced length, before the body has arrived: 65536 passes, 65537 is refused.
    if (head.contentLength > WebGateway::kMaxBodyBytes)
        return fail(413);
    return head;
}

// Takes everything by value, because the coroutine outlives the call that starts it. The QPointer
// turns null when the client goes away while the handler works.
QCoro::Task<> forward(QPointer<QTcpSocket> socket, http::RouteHandler handler, http::HttpRequest request)
{
    QByteArray answer;
    try {
        // A handler can throw at the call itself or during the wait; both stand inside the try
        // block and end in a 500.
        auto pending = handler(std::move(request));
        const http::HttpResponse response = co_await pending;
        // Of the handler's headers only the content type reaches the browser.
        answer = responseBytes(response.statusCode, response.header("content-type"), response.body);
    } catch (...) {
        debugLog::failure(kGatewayComponent, QStringLiteral("A page failed: ") + async::errorText(std::current_exception()));
        answer = errorResponse(500);
    }
    if (socket)
        finish(socket, answer);
}

} // namespace

struct WebGateway::Private {
    QTcpServer server;
    std::vector<Page> pages;
    std::chrono::milliseconds clientTimeout = kDefaultClientTimeout;
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    // Sockets accepted and not yet destroyed, so those being answered or closing count too.
    int connections = 0;

    // Compares the path as the browser sent it, without percent-decoding: a page at "/reset" is
    // not found by "/%72eset" or "/reset/". The first of two pages with one path wins. The pointer
    // leads into the vector, so it must not be kept across an addPage().
    const Page *pageAt(const QByteArray &path) const
    {
        for (const auto &page : pages) {
            if (page.path.toUtf8() == path)
                return &page;
        }
        return nullptr;
    }

    // Connections whose request has not arrived whole yet, oldest first.
    std::deque<QPointer<QTcpSocket>> waiting;

    // Also clears entries whose socket is already deleted, which is all that a null argument does.
    // The pointer is only compared, so it may belong to a socket in destruction.
    void forgetWaiting(QTcpSocket *socket)
    {
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [socket](const QPointer<QTcpSocket> &entry) { return !entry || entry == socket; }),
                      waiting.end());
    }

    // At the limit a new connection is preferred over the oldest one still sending its request,
    // so that connections held open without a request cannot keep a browser out.
    bool makeRoom()
    {
        if (connections < kMaxConnections)
            return true;
        // Dead entries go first, so that front() below is a live socket.
        forgetWaiting(nullptr);
        // No connection is still sending its request, so none may be sacrificed and the newcomer
        // is refused.
        if (waiting.empty())
            return false;
        QPointer<QTcpSocket> oldest = waiting.front();
        waiting.pop_front();
        // With 32 open, the deletion brings the count to 31 and accept() raises it to 32 again;
        // deleteLater() would let it pass the limit until the event loop ran.
        oldest->abort();
        delete oldest.data(); // its count goes at once
        return true;
    }

    void accept(QTcpSocket *socket)
    {
        // A refused socket is not counted, and as the destroyed handler below is not connected
        // yet, it is not subtracted either.
        if (!makeRoom()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++connections;
        waiting.push_back(socket);
        // The buffer, the deadlines and the answered flag live as long as the socket.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        // A connection that sends nothing for a while is dropped well before the whole request's
        // deadline.
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        QObject::connect(idle, &QTimer::timeout, socket, [this, socket, answered]() {
            if (*answered)
                return;
            *answered = true;
            forgetWaiting(socket);
            finish(socket, errorResponse(408));
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Balances the increment above whichever way the socket ends.
        QObject::connect(socket, &QObject::destroyed, &server, [this, socket]() {
            --connections;
            forgetWaiting(socket);
        });
        // The deadline has two roles. Before an answer it sends a 408, and writing that starts the
        // timer again; after an answer it drops a client that does not hang up.
        QObject::connect(deadline, &QTimer::timeout, socket, [this, socket, answered]() {
            if (*answered) {
                socket->abort();
                return;
            }
            *answered = true;
            forgetWaiting(socket);
            finish(socket, errorResponse(408));
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered, deadline, idle]() {
            // What arrives after the answer is read and thrown away, which is the draining that
            // finish() counts on.
            if (*answered) {
                socket->readAll();
                return;
            }
            buffer->append(socket->readAll());
            // Each arriving piece restarts the idle timer but not the deadline. With the defaults,
            // a client sending one byte every 2 seconds never trips the 3 seconds of idle time,
            // yet gets its 408 after 15.
            idle->start(std::min(idleTimeout, clientTimeout));
            const auto answer = [&](QByteArray bytes) {
                *answered = true;
                buffer->clear();
                idle->stop();
                forgetWaiting(socket);
                finish(socket, bytes);
            };
            // Searched over the whole buffer each time, since the four bytes may be split between
            // two reads.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > kMaxHeaderBytes)
                    answer(errorResponse(431));
                return;
            }
            // Needed besides the test above: one read can bring an overlong head together with its
            // end.
            if (end > kMaxHeaderBytes)
                return answer(errorResponse(431));
            // Parsed anew on each read until the body is whole, so a bad head is refused without
            // waiting for its body.
            const Head head = parseHead(buffer->left(end), server.serverPort());
            if (head.status)
                return answer(errorResponse(head.status));
            const Page *page = pageAt(head.path);
            if (!page)
                return answer(errorResponse(404));
            if (head.method != "GET" && head.method != "POST")
                return answer(errorResponse(405, "Allow: GET, POST\r\n"));
            // The head's end is four bytes long: with end at 100 and a length of 20, the request
            // is whole at 124 bytes.
            const qsizetype bodyStart = end + 4;
            if (buffer->size() - bodyStart < head.contentLength)
                return;

            http::HttpRequest request;
            request.method = head.method;
            // Scheme and host come from the service and the path from the page; the browser
            // supplies only the query, the method, the content type and the body.
            request.url = page->service;
            request.url.setPath(page->path);
            if (!head.query.isEmpty())
                request.url.setQuery(QString::fromUtf8(head.query), QUrl::TolerantMode);
            for (const auto &[name, value] : head.headers) {
                if (name == "content-type")
                    request.headers.append({name, value});
            }
            // Bytes beyond the announced length are dropped, as a connection carries one request.
            request.body = buffer->mid(bodyStart, head.contentLength);
            *answered = true;
            buffer->clear();
            idle->stop();
            // Once out of the queue, the connection can no longer be sacrificed by makeRoom()
            // while its handler runs.
            forgetWaiting(socket);
            // The handler runs unhurried; the deadline now only bounds how long the closing takes.
            deadline->stop();
            async::fireAndForget(forward(QPointer<QTcpSocket>(socket), page->handler, std::move(request)), kGatewayComponent);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, deadline, &QTimer::stop);
        // Every written piece starts the deadline afresh, so a slow client keeps its connection as
        // long as the answer advances.
        QObject::connect(socket, &QTcpSocket::bytesWritten, deadline, [deadline, this]() {
            deadline->start(clientTimeout);
        });
        deadline->start(clientTimeout);
        idle->start(std::min(idleTimeout, clientTimeout));
    }
};

WebGateway::WebGateway() : d(std::make_unique<Private>())
{
    // The raw pointer is valid for as long as the signal can come, because the server is itself a
    // member of Private.
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->server, [p = d.get()]() {
        while (auto *socket = p->server.nextPendingConnection())
            p->accept(socket);
    });
}

// Runs while Private is still whole, since deleting a socket calls back into the count and the
// queue.
WebGateway::~WebGateway() { close(); }

void WebGateway::addPage(const QString &path, const QUrl &service, http::RouteHandler handler)
{
    d->pages.push_back({path, service, std::move(handler)});
}

bool WebGateway::listen(quint16 port)
{
    // QTcpServer refuses to listen twice, so the old port is given up first, with its connections,
    // even if the new one cannot be had.
    close();
    if (d->server.listen(QHostAddress::LocalHost, port)) {
        debugLog::info(kGatewayComponent, QStringLiteral("Serving the browser pages on ") + address().toString());
        return true;
    }
    debugLog::warning(kGatewayComponent, QStringLiteral("Cannot listen on 127.0.0.1:%1 (%2); reset links keep the service address")
                                      .arg(QString::number(port), d->server.errorString()));
    return false;
}

void WebGateway::close()
{
    d->server.close();
    // Open connections are children of the server; answers still on their way find them gone.
    for (auto *socket : d->server.findChildren<QTcpSocket *>()) {
        // Deleted directly, so that no socket and no count is left when close() returns.
        socket->abort();
        delete socket;
    }
}

bool WebGateway::isListening() const { return d->server.isListening(); }

QUrl WebGateway::address() const
{
    if (!d->server.isListening())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // The port really bound, which matters after listen(0).
    url.setPort(d->server.serverPort());
    return url;
}

// Both timeouts are read when a timer starts; one already running keeps its old length.
void WebGateway::setClientTimeout(std::chrono::milliseconds timeout) { d->clientTimeout = timeout; }
void WebGateway::setIdleTimeout(std::chrono::milliseconds timeout) { d->idleTimeout = timeout; }

} // namespace tolvex::backend
