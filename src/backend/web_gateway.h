#pragma once

// A small HTTP/1.1 server on 127.0.0.1 that lets an ordinary browser reach the few pages of the
// embedded backend meant for people (the password-reset page). Each allowed path is forwarded
// to the in-process handler of its service; nothing else of the backend is reachable here.

#include "platform/http/http_client.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tolvex::backend {

class WebGateway {
public:
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kDefaultClientTimeout{15000};
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{3000};

    WebGateway();
    // Closes the port and drops the open connections.
    ~WebGateway();
    WebGateway(const WebGateway &) = delete;
    WebGateway &operator=(const WebGateway &) = delete;

    // Serves GET and POST of exactly `path` by `handler`, which receives the request addressed
    // to `service` (the reserved host it answers) with the browser's path and query.
    void addPage(const QString &path, const QUrl &service, http::RouteHandler handler);

    // Listens on 127.0.0.1:`port` (0: any free port). A port that cannot be had is written to
    // the debug log and answers false; the gateway then stays closed.
    bool listen(quint16 port);
    void close();
    bool isListening() const;
    // "http://127.0.0.1:<port>" while listening, empty otherwise.
    QUrl address() const;

    // How long a client may take to send its whole request before it gets a 408 and is dropped.
    void setClientTimeout(std::chrono::milliseconds timeout);
    // How long a client may stay silent before its request is whole; then it is dropped.
    void setIdleTimeout(std::chrono::milliseconds timeout);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tolvex::backend
