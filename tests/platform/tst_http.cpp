/*
 * Tests the HTTP client over its two routes: handlers registered in the process for reserved
 * hosts, and a real socket to a server on this machine. Each test makes its own client and runs
 * the request to its end with async::runSync, which hands back the response or throws HttpError.
 * The exception is the test of turn order, which starts a coroutine by hand to look at the moment
 * before the answer. The loopback server runs on the same event loop as the client, so neither may
 * block it.
 */
#include "platform/async/run_sync.h"
#include "platform/http/http_client.h"

#include "support/test_env.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <malloc.h>

using namespace std::chrono_literals;
using namespace tolvex;
using namespace tolvex::http;

namespace {
// A tiny loopback server: "/slow" never answers, anything else answers its path as the body.
class LoopbackServer : public QObject {
public:
    LoopbackServer()
    {
        // No port is given, so the system picks a free one and test runs side by side do not
        // clash; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->readAll();
                    // The path is the second word of the request line: "GET /hello HTTP/1.1" gives
                    // "/hello". The request is taken to arrive in one read, which suits these
                    // short GETs without a body.
                    const QByteArray path = request.split(' ').value(1);
                    // Returning without an answer leaves the connection open, so the request can
                    // end only by the client's own time-out.
                    if (path == "/slow")
                        return;
                    const QByteArray body = path == "/big" ? QByteArray(100000, 'x') : path;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // The socket closes only after the bytes still waiting have been sent, so the
                    // big body is not cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};
} // namespace

// Hosts are registered for the process, not for one client, so each test uses names of its own and
// removes them when it is done.
class TestHttp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Freed memory is overwritten at once, so that a reply used after it is deleted (as by
        // a time-out that aborts it) fails here every time instead of now and then.
        mallopt(M_PERTURB, 0xa5);
    }

    void reservedHostsAreAnsweredInProcess()
    {
        HttpClient::registerHost(QStringLiteral("echo.tolvex.invalid"), [](HttpRequest request) -> QCoro::Task<HttpResponse> {
            // The test sends "Authorization" and the handler asks for "authorization", so the echo
            // also shows that the case of a header's name does not matter.
            QJsonObject reply{{"method", QString::fromLatin1(request.method)},
                              {"name", request.jsonBody().value("name")},
                              {"auth", QString::fromLatin1(request.header("authorization"))}};
            co_return HttpResponse::fromJson(200, reply);
        });
        HttpClient client;
        const auto response = async::runSync(client.postJson(QUrl("http://echo.tolvex.invalid/x"), {{"name", "Asha"}},
                                                             {{"Authorization", "Bearer t"}}));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.json().value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(response.json().value("name").toString(), QStringLiteral("Asha"));
        QCOMPARE(response.json().value("auth").toString(), QStringLiteral("Bearer t"));
        HttpClient::unregisterHost(QStringLiteral("echo.tolvex.invalid"));
    }

    // A service that answers at once still answers on a later turn of the event loop, as the
    // network would: a caller's busy state is seen before the answer.
    void inProcessAnswersArriveOnALaterTurn()
    {
        HttpClient::registerHost(QStringLiteral("quick.tolvex.invalid"), [](HttpRequest) -> QCoro::Task<HttpResponse> {
            co_return HttpResponse::fromBytes(200, "ok", "text/plain");
        });
        HttpClient client;
        bool answered = false;
        auto ask = [&]() -> QCoro::Task<> {
            auto request = client.get(QUrl("http://quick.tolvex.invalid/"));
            co_await std::move(request);
            answered = true;
        };
        // The coroutine runs at once up to its first wait. The handler itself never waits, so
        // finding the flag still false shows that the client put the answer off.
        auto task = ask();
        QVERIFY(!answered);
        QTRY_VERIFY(answered);
        HttpClient::unregisterHost(QStringLiteral("quick.tolvex.invalid"));
    }

    // The service is looked up again when the answer is due: one that went, or was replaced,
    // while the request waited for its turn is never called through a stale entry.
    void serviceChangedBeforeItsTurn()
    {
        const QString host = QStringLiteral("moving.tolvex.invalid");
        auto answering = [](QByteArray body) {
            // The body lives in the closure, not in the coroutine's frame, so the closure must
            // outlive the running coroutine.
            return [body](HttpRequest) -> QCoro::Task<HttpResponse> { co_return HttpResponse::fromBytes(200, body, "text/plain"); };
        };
        HttpClient client;
        HttpClient::registerHost(host, answering("old"));
        // The request is made while the "old" service is registered, but nothing turns the event
        // loop until runSync, so the changes below come before its turn.
        auto gone = client.get(QUrl("http://moving.tolvex.invalid/"));
        HttpClient::unregisterHost(host);
        // Another service is present when the turn comes; the request must still fail as having no
        // route, not be answered by "other".
        HttpClient::registerHost(QStringLiteral("other.tolvex.invalid"), answering("other"));
        try {
            async::runSync(std::move(gone));
            QFAIL("expected an error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Kind::NoRoute);
        }

        HttpClient::registerHost(host, answering("old"));
        auto replaced = client.get(QUrl("http://moving.tolvex.invalid/"));
        HttpClient::unregisterHost(host);
        HttpClient::registerHost(host, answering("new"));
        QCOMPARE(async::runSync(std::move(replaced)).body, QByteArray("new"));
        HttpClient::unregisterHost(host);
        HttpClient::unregisterHost(QStringLiteral("other.tolvex.invalid"));
    }

    void unknownReservedHostFails()
    {
        HttpClient client;
        try {
            async::runSync(client.get(QUrl("http://nobody.tolvex.invalid/")));
            QFAIL("expected an error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Kind::NoRoute);
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("nobody.tolvex.invalid")));
        }
    }

    void loopbackRequestAndTimeout()
    {
        LoopbackServer server;
        HttpClient client;
        const auto response = async::runSync(client.get(server.url(QStringLiteral("/hello"))));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArray("/hello"));
        try {
            // The server never answers this path, so the 150 ms limit is what ends the wait.
            async::runSync(client.get(server.url(QStringLiteral("/slow")), {}, 150ms));
            QFAIL("expected a time-out");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpError::Kind::Timeout);
        }
    }

    void streamedDownloadReportsProgress()
    {
        test::TestEnv env;
        LoopbackServer server;
        HttpClient client;
        qint64 lastReceived = 0;
        const QString target = env.path(QStringLiteral("dl/big.bin"));
        const qint64 size = async::runSync(client.download(server.url(QStringLiteral("/big")), target,
                                                           [&](qint64 received, qint64) { lastReceived = received; }));
        QCOMPARE(size, 100000);
        QCOMPARE(lastReceived, 100000);
        // The temporary name must be gone once the download is complete, with the 100000 bytes
        // counted in both the result and the last progress call.
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        QVERIFY_THROWS_EXCEPTION(HttpError, async::runSync(client.download(server.url(QStringLiteral("/slow")),
                                                                           env.path(QStringLiteral("dl/x")), {}, 100ms)));
        // A download that fails leaves neither the target nor its partial file behind.
        QVERIFY(!QFile::exists(env.path(QStringLiteral("dl/x"))));
        QVERIFY(!QFile::exists(env.path(QStringLiteral("dl/x.part"))));
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
