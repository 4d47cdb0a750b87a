#pragma once

// The network between the program and a server, for tests: a TCP relay on 127.0.0.1 that passes
// bytes both ways on a thread of its own (the test's thread may wait in a task meanwhile). It can
// be cut, as a link that went down: every connection through it ends, and each new one is
// accepted and closed at once (counted, so a test sees each attempt to connect), or finds nobody
// listening at all (the relay's listener closed, as when the link is down below TCP: the attempt
// is refused by the system, never seen); and it can be made slow, as a link that holds each piece
// of the server's answers for a while before it arrives, in order.

#include <QString>

#include <chrono>
#include <memory>

namespace tolvex::test {

class LinkProxy {
public:
    // Relays to the server at 127.0.0.1:`serverPort`.
    explicit LinkProxy(int serverPort);
    ~LinkProxy();
    LinkProxy(const LinkProxy &) = delete;
    LinkProxy &operator=(const LinkProxy &) = delete;

    // "http://127.0.0.1:<port>": the address to give the program instead of the server's.
    QString url() const;

    enum class Cut {
        closingConnections, // each attempt to connect is taken and closed at once
        closingListener,    // nothing listens: each attempt is refused
    };
    // Ends every connection and refuses new ones until restore(); once it returns, the relay
    // refuses as asked.
    void cut(Cut how = Cut::closingConnections);
    // Once it returns, new connections get through (on the same port).
    void restore();
    // While cut by closing connections: the next connection refused restores the link right
    // after (a link that comes back just after an attempt to connect failed, the worst moment for
    // whoever waits to try again).
    void restoreAfterNextAttempt();
    bool isCut() const;
    // Attempts to connect taken and closed since the link was last cut.
    int refused() const;

    // Holds every piece of the server's answers this long before passing it on, in order (0:
    // passes them at once). Each piece waits its own time from when it came.
    void setAnswerDelay(std::chrono::milliseconds delay);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace tolvex::test
