/*
 * Relays TCP connections from a free loopback port to a server on the same machine, and can cut,
 * refuse or delay them to imitate a bad link. One thread in run() does the relaying in a poll loop
 * and owns the connections; the public calls set atomics or file a request and wake it through an
 * eventfd. The program's bytes pass through toServer, the server's through held, until due, and
 * then toProgram. cut() and restore() wait until the thread has opened or closed the listener as
 * asked.
 */
#include "support/link_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reading stops while this much waits to be written on: a slow reader slows its writer.
constexpr std::size_t kMostBuffered = 4 << 20;

struct HeldPiece {
    std::string bytes;
    SteadyClock::time_point due;
};

// One connection through the link: the program's side and the server's.
struct Relay {
    // -1 marks a closed connection, which run() removes at the end of its pass.
    int program = -1;
    int server = -1;
    std::string toServer;
    std::deque<HeldPiece> held; // the server's pieces not due yet
    std::string toProgram;      // due, not written yet
};

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A socket listening on 127.0.0.1:`port` (0: any free port); -1 when that failed.
int listenOn(int port)
{
    // Non-blocking, so that accept() can take connections until none is left. Close-on-exec keeps
    // child processes from inheriting the socket and holding the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Without this, listening again on the same port after a cut could fail while old connections
    // linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there; false when the peer closed or the socket failed.
bool readInto(int fd, std::string &into)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            // Checked after each piece is added, so the buffer can pass the bound by up to one
            // read of 64 KiB.
            if (into.size() >= kMostBuffered)
                return true;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        // Reached when the peer closed (0 bytes) or on a real error. Bytes read earlier in the
        // call stay in `into`.
        return false;
    }
}

// Writes what it can of `from`; false when the socket failed.
bool writeFrom(int fd, std::string &from)
{
    while (!from.empty()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test program.
        const ssize_t sent = ::send(fd, from.data(), from.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // A send may take only part; the rest stays in front for the next time the socket can
            // be written.
            from.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

} // namespace

struct LinkProxy::Private {
    int serverPort = 0;
    int listener = -1;
    int wake = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> cut{false};
    std::atomic<bool> closeAll{false};
    std::atomic<bool> restoreArmed{false};
    std::atomic<int> refused{0};
    std::atomic<std::int64_t> delayMs{0};
    std::vector<Relay> relays; // the relay thread's own
    std::thread thread;

    // Whether the listener should be open, as asked and as the relay thread made it: a request
    // returns once the relay thread has applied it.
    std::mutex listening;
    std::condition_variable applied;
    bool wantListening = true;
    // Requests are numbered: `asked` is the last one made, `done` the last one applied. One pass
    // may answer several, so with 4 and 5 waiting, done = 5 releases both.
    std::uint64_t asked = 0;
    std::uint64_t done = 0;
    bool reopenFailed = false;

    // Asks the relay thread to have the listener open or closed, and waits until it has.
    void askListening(bool open)
    {
        // Not for the relay thread, which would wait for itself. The lock is held from filing the
        // request until the wait begins, so the answer cannot slip in between.
        std::unique_lock lock(listening);
        wantListening = open;
        const std::uint64_t request = ++asked;
        poke();
        applied.wait(lock, [&] { return done >= request; });
        if (open && reopenFailed)
            throw std::runtime_error("The test link could not listen again on its port");
    }

    // On the relay thread.
    void applyListening()
    {
        // Runs at the start of each pass and changes nothing when the listener is already as
        // wanted.
        const std::lock_guard lock(listening);
        if (wantListening && listener < 0) {
            // The port is the one found at construction, so url() stays true across cuts.
            listener = listenOn(port);
            reopenFailed = listener < 0;
        } else if (!wantListening && listener >= 0) {
            ::close(listener);
            listener = -1;
        }
        // Set even when reopening failed, so that the waiting caller wakes and throws instead of
        // hanging.
        done = asked;
        applied.notify_all();
    }

    // Adds to the eventfd's counter, which makes poll() return. Several calls before the next read
    // count as one wake-up.
    void poke() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }

    static void close(Relay &relay)
    {
        ::close(relay.program);
        ::close(relay.server);
        // Marks the relay for removal; erasing it here would shift the others while run() goes
        // through them.
        relay.program = relay.server = -1;
    }

    void accept()
    {
        for (;;) {
            const int program = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (program < 0)
                return;
            // Reached only while the listener is open during a cut: the program gets its
            // connection and loses it at once. With the listener closed, attempts fail earlier and
            // are not counted.
            if (cut.load()) {
                ::close(program);
                ++refused;
                // exchange() disarms it, so it serves one attempt. That attempt is still refused;
                // the next one goes through.
                if (restoreArmed.exchange(false))
                    cut = false;
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(serverPort);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(program);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            // The connect may block, but from here on the socket must not: readInto() and
            // writeFrom() stop at EAGAIN, and a blocking read would stall every connection.
            const int flags = ::fcntl(server, F_GETFL);
            ::fcntl(server, F_SETFL, flags | O_NONBLOCK);
            relays.push_back(Relay{program, server, {}, {}, {}});
        }
    }

    void run()
    {
        while (!stopping.load()) {
            applyListening();
            // cut() sets this before it files its request, so the pass that answers the request
            // does not miss it.
            if (closeAll.exchange(false)) {
                for (Relay &relay : relays)
                    close(relay);
                relays.clear();
            }
            const auto now = SteadyClock::now();
            int timeoutMs = -1;
            for (Relay &relay : relays) {
                // Only the front is looked at, which keeps the bytes in order. A piece due at 500
                // ms holds back a later one due at 150 ms, as can happen when the delay was
                // lowered between them.
                while (!relay.held.empty() && relay.held.front().due <= now) {
                    relay.toProgram += relay.held.front().bytes;
                    relay.held.pop_front();
                }
                if (!relay.held.empty()) {
                    // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until
                    // the piece is due. The earliest piece of all connections decides, and -1
                    // waits without end.
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(relay.held.front().due - now).count();
                    timeoutMs = timeoutMs < 0 ? int(wait) : std::min(timeoutMs, int(wait));
                }
            }
            // (A negative descriptor is left out of the poll: the listener while it is closed.)
            std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            for (const Relay &relay : relays) {
                const std::size_t heldBytes = relay.toProgram.size();
                // POLLOUT is asked for only with bytes to write, since an idle socket is nearly
                // always writable and poll() would return at once each time.
                fds.push_back({relay.program, short((relay.toServer.size() < kMostBuffered ? POLLIN : 0) | (heldBytes ? POLLOUT : 0)), 0});
                fds.push_back({relay.server, short((heldBytes < kMostBuffered ? POLLIN : 0) | (relay.toServer.empty() ? 0 : POLLOUT)), 0});
            }
            if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                // Resets the counter to 0; left unread, it would keep poll() from waiting.
                [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
            }
            const std::size_t known = relays.size();
            for (std::size_t i = 0; i < known; ++i) {
                Relay &relay = relays[i];
                // Two entries come before the relays, then two for each: relay 1 has fds[4] and
                // fds[5]. So `relays` must not change between filling fds and the end of this
                // loop.
                const short fromProgram = fds[2 + 2 * i].revents;
                const short fromServer = fds[3 + 2 * i].revents;
                bool open = true;
                if (fromProgram & (POLLIN | POLLHUP | POLLERR))
                    open = readInto(relay.program, relay.toServer) && open;
                if (open && (fromServer & (POLLIN | POLLHUP | POLLERR))) {
                    std::string piece;
                    open = readInto(relay.server, piece);
                    if (!piece.empty())
                        relay.held.push_back({std::move(piece), SteadyClock::now() + std::chrono::milliseconds(delayMs.load())});
                    // Without a delay the bytes go out in this same pass, and with them older
                    // pieces still held from a longer delay.
                    if (delayMs.load() == 0) {
                        while (!relay.held.empty()) {
                            relay.toProgram += relay.held.front().bytes;
                            relay.held.pop_front();
                        }
                    }
                }
                // Tried whether or not poll() reported room; a full socket just leaves the bytes
                // for later.
                if (open)
                    open = writeFrom(relay.server, relay.toServer) && writeFrom(relay.program, relay.toProgram);
                if (!open)
                    close(relay);
            }
            std::erase_if(relays, [](const Relay &relay) { return relay.program < 0; });
            // Comes last because it adds to `relays`, which would upset the pairing with fds
            // above.
            if (listener >= 0 && (fds[0].revents & POLLIN))
                accept();
        }
    }
};

LinkProxy::LinkProxy(int serverPort) : d(std::make_unique<Private>())
{
    d->serverPort = serverPort;
    // Port 0 lets the system choose; getsockname() below tells which port it was.
    d->listener = listenOn(0);
    d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (d->listener < 0 || d->wake < 0 || ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("The test link could not listen");
    d->port = ntohs(address.sin_port);
    // Started last, when all that the thread reads has been set.
    d->thread = std::thread([this] { d->run(); });
}

LinkProxy::~LinkProxy()
{
    // Set before the wake-up, or the thread could go back to sleep without seeing it. Its
    // connections are touched here only after the join.
    d->stopping = true;
    d->poke();
    d->thread.join();
    for (Relay &relay : d->relays)
        Private::close(relay);
    if (d->listener >= 0)
        ::close(d->listener);
    ::close(d->wake);
}

QString LinkProxy::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }

void LinkProxy::cut(Cut how)
{
    d->refused = 0;
    // Set before the connections are closed, so that a program reconnecting at once already finds
    // the link cut.
    d->cut = true;
    d->closeAll = true;
    d->askListening(how == Cut::closingConnections);
}

void LinkProxy::restore()
{
    // Disarmed, so that an unused single restore does not end a later cut.
    d->restoreArmed = false;
    d->cut = false;
    d->askListening(true);
}

// Takes effect in accept(), so it needs a cut that leaves the listener open.
void LinkProxy::restoreAfterNextAttempt() { d->restoreArmed = true; }

bool LinkProxy::isCut() const { return d->cut.load(); }

int LinkProxy::refused() const { return d->refused.load(); }

void LinkProxy::setAnswerDelay(std::chrono::milliseconds delay)
{
    // Held pieces keep the time they were given; the new delay counts for what arrives from now
    // on.
    d->delayMs = delay.count();
    d->poke();
}

} // namespace tolvex::test
