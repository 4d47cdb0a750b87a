/*
 * Checks the loopback web gateway, which lets a browser open the password reset page of the
 * embedded backend, and the setting that chooses its port. Tests of the mail link start the
 * gateway through AccountFixture's backend, tests of HTTP parsing and timeouts build a WebGateway
 * alone with a small handler, and tests of the setting go through installEmbeddedBackend. Requests
 * travel over real sockets: fetch sends well-formed ones through Qt's network classes, while
 * exchange sends raw bytes that those classes would not produce. The tests share the process-wide
 * DeploymentConfig, so a port or address must be set before the backend is installed.
 */
#include "backend/embedded_backend.h"
#include "backend/web_gateway.h"
#include "platform/deployment/deployment_config.h"

#include "support/account_fixture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;

namespace {

const QString kGatewayEmail = QStringLiteral("asha@shop.in");
const QString kGatewayPassword = QStringLiteral("secret123");
const QString kPagePath = QStringLiteral("/__/auth/action");

// The parts of a reply that the tests look at. A status of 0 means that no HTTP status arrived,
// for example because the connection failed or the wait ran out.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray cacheControl;
};

// One request through a real loopback connection, answered while this thread's event loop runs.
Answer fetch(const QUrl &url, const QByteArray &formBody = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    // A null body means GET, and the default argument is null. An empty body that is not null
    // would still be sent as a POST.
    if (formBody.isNull()) {
        reply = manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = manager.post(request, formBody);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if the reply never finishes. The status attribute is then unset and converts
    // to 0, so the caller's comparison fails instead of the test hanging.
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                  reply->rawHeader("Cache-Control")};
    reply->deleteLater();
    return answer;
}

// Sends raw bytes and answers everything the gateway writes until it closes the connection.
QByteArray exchange(quint16 port, const QByteArray &bytes)
{
    // The handlers are connected before connectToHost so that no signal is missed. The bytes are
    // written once the connection stands, and the loop ends when the gateway closes it. A gateway
    // that left the connection open would cost the full ten seconds.
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&]() { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&]() { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // A close by the other side is also reported as an error, so this handler ends the loop for
    // ordinary answers as well as for failed connections.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    // Picks up bytes that are still in the socket's buffer when the loop ends.
    return received + socket.readAll();
}

// Reads the three digits after "HTTP/1.1 " at the very start of the response. Anything else, an
// empty response included, has no match and gives 0, which equals none of the expected statuses.
int statusOf(const QByteArray &response)
{
    static const QRegularExpression line(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "));
    return line.match(QString::fromLatin1(response)).captured(1).toInt();
}

// Takes the first run of non-blank characters that starts with http and contains oobCode=, up to
// the next blank. A mail without such a link gives an empty URL, whose host compares unequal to
// the expected one.
QUrl linkInMail(const QString &mail)
{
    static const QRegularExpression link(QStringLiteral("(http\\S+oobCode=\\S+)"));
    return QUrl(link.match(mail).captured(1));
}

// Asks for the mail through the REST call, just as a client would. The account for kGatewayEmail
// must exist already; the mail is then read with fx.latestMail().
void requestResetMail(test::AccountFixture &fx)
{
    const auto [status, answer] = fx.rest(QStringLiteral("/v1/accounts:sendOobCode"),
                                          {{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")},
                                           {QStringLiteral("email"), kGatewayEmail}});
    QCOMPARE(status, 200);
}

// Returns the HTTP status alone: the tests expect 200 for the current password and 400 for one
// that no longer holds.
int signIn(test::AccountFixture &fx, const QString &password)
{
    return fx.rest(QStringLiteral("/v1/accounts:signInWithPassword"),
                   {{QStringLiteral("email"), kGatewayEmail}, {QStringLiteral("password"), password}, {QStringLiteral("returnSecureToken"), true}})
        .first;
}

// Options for the tests that install the backend themselves. The flag alone does not open the
// gateway: the port setting must also be other than 0, as portZeroKeepsTheGatewayClosed shows. The
// minimum cost keeps password hashing from slowing the tests.
backend::EmbeddedBackendOptions gatewayOptions()
{
    backend::EmbeddedBackendOptions options;
    options.passwordCost = backend::passwords::Cost::minimum();
    options.webGateway = true;
    return options;
}

// Replaces the whole current configuration with defaults plus this port. Settings made earlier are
// lost, so a test that needs another setting as well must build its own DeploymentConfig.
void useWebPort(int port)
{
    DeploymentConfig config;
    config.localWebPort = port;
    DeploymentConfig::setCurrent(config);
}

} // namespace

class TestWebGateway : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test and each data row, failed ones too, so that a port or a hosted identity
    // address set by one does not reach the next.
    void cleanup() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    void resetMailOpensInTheBrowserAndChangesThePassword()
    {
        test::AccountFixture fx;
        fx.createAccount(kGatewayEmail, kGatewayPassword);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port
        // is read back from webGatewayAddress.
        QVERIFY(fx.backend().startWebGateway(0));
        const QUrl gateway = fx.backend().webGatewayAddress();
        QCOMPARE(gateway.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(gateway.port() > 0);

        // The mail has to be requested after the gateway has started, because the address in the
        // link depends on whether the gateway is open when the mail is made.
        requestResetMail(fx);
        const QUrl link = linkInMail(fx.latestMail());
        QCOMPARE(link.host(), gateway.host());
        QCOMPARE(link.port(), gateway.port());
        QCOMPARE(link.path(), kPagePath);

        const Answer form = fetch(link);
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("Choose a new password for asha@shop.in"));
        QCOMPARE(form.cacheControl, QByteArrayLiteral("no-store"));

        // The form posts back to the page's own path on the same address.
        QVERIFY(form.body.contains("action=\"/__/auth/action\""));
        QUrl target = gateway;
        target.setPath(kPagePath);
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("mode"), QStringLiteral("resetPassword"));
        fields.addQueryItem(QStringLiteral("oobCode"), fx.latestResetCode());
        fields.addQueryItem(QStringLiteral("newPassword"), QStringLiteral("fresh&pass=1"));
        fields.addQueryItem(QStringLiteral("confirmPassword"), QStringLiteral("fresh&pass=1"));
        // FullyEncoded writes the & inside the password as %26. Left bare, it would end the field,
        // and the form would carry the password "fresh" and a separate field "pass" with the value
        // 1.
        const Answer done = fetch(target, fields.query(QUrl::FullyEncoded).toUtf8());
        QCOMPARE(done.status, 200);
        QVERIFY(done.body.contains("has been changed"));

        QCOMPARE(signIn(fx, QStringLiteral("fresh&pass=1")), 200);
        QCOMPARE(signIn(fx, kGatewayPassword), 400);
        // The code is spent: the same link now shows the expired page.
        QVERIFY(fetch(link).body.contains("has expired"));
    }

    // The link names the gateway only while it is open. It is checked once before any start and
    // once after a stop, since an address remembered from the stopped gateway would lead the
    // browser nowhere.
    void linkKeepsTheServiceAddressWithoutTheGateway()
    {
        test::AccountFixture fx;
        fx.createAccount(kGatewayEmail, kGatewayPassword);
        requestResetMail(fx);
        QCOMPARE(linkInMail(fx.latestMail()).host(), QStringLiteral("identity.tolvex.invalid"));

        QVERIFY(fx.backend().startWebGateway(0));
        fx.backend().stopWebGateway();
        QVERIFY(fx.backend().webGatewayAddress().isEmpty());
        requestResetMail(fx);
        QCOMPARE(linkInMail(fx.latestMail()).host(), QStringLiteral("identity.tolvex.invalid"));
    }

    // The two POST rows are paths of the identity service itself, which other tests here reach
    // through fx.rest but which must not be reachable through the gateway. The rows leave out the
    // Host header because the port is not known yet.
    void nothingElseOfTheBackendIsExposed_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("identity REST") << QByteArray("POST /v1/accounts:signUp?key=embedded HTTP/1.1\r\nContent-Type: application/json\r\n"
                                                     "Content-Length: 2\r\n\r\n{}");
        QTest::newRow("token refresh") << QByteArray("POST /v1/token?key=embedded HTTP/1.1\r\nContent-Type: application/json\r\n"
                                                     "Content-Length: 2\r\n\r\n{}");
        // One segment longer than the page's path: the path has to match as a whole, not just by
        // its beginning.
        QTest::newRow("page path prefix") << QByteArray("GET /__/auth/action/x HTTP/1.1\r\n\r\n");
        QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n");
    }

    void nothingElseOfTheBackendIsExposed()
    {
        QFETCH(QByteArray, request);
        test::AccountFixture fx;
        QVERIFY(fx.backend().startWebGateway(0));
        const auto port = static_cast<quint16>(fx.backend().webGatewayAddress().port());
        // Puts the Host header in front of the blank line that ends the headers. Each row has just
        // one such blank line, so the body and its Content-Length stay as they are. Without the
        // header the answer could be a 400 for the missing host instead of the 404 under test.
        request.replace("\r\n\r\n", "\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
        const QByteArray response = exchange(port, request);
        QCOMPARE(statusOf(response), 404);
        QVERIFY(response.contains("Connection: close\r\n"));
    }

    // Each row is a raw request and the status it must get. %PORT% stands for the gateway's port,
    // which is known only once it listens. The first three rows are valid and show that the
    // refusals come from the one thing changed in the others.
    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
        QTest::newRow("get") << "GET /page?a=1 HTTP/1.1\r\n" + host + "\r\n" << 200;
        QTest::newRow("post") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" << 200;
        QTest::newRow("localhost") << QByteArray("GET /page HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n") << 200;
        // One byte more than 64 KiB is announced and no body follows, so the 413 has to come from
        // the declared length alone.
        QTest::newRow("body over the cap") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n" << 413;
        // The answer arrives although the client is still sending the body.
        QTest::newRow("large upload") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: 400000\r\n\r\n" + QByteArray(400000, 'x') << 413;
        // The number is beyond the range of a 64-bit signed integer. It counts as a malformed
        // header and gives 400, not as a body that is merely too large.
        QTest::newRow("huge length") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n" << 400;
        // With two different lengths the end of the body is ambiguous: "a" or "ab". The request is
        // refused rather than one of them chosen.
        QTest::newRow("conflicting lengths") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" << 400;
        QTest::newRow("negative length") << "POST /page HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n" << 400;
        // The gateway takes bodies by Content-Length only, so a transfer coding is answered with
        // 501 even when the chunks are well formed.
        QTest::newRow("chunked") << "POST /page HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 501;
        // The path is a known page, so the method is what is refused. An unknown path gives 404,
        // as in the next row.
        QTest::newRow("other method") << "PUT /page HTTP/1.1\r\n" + host + "\r\n" << 405;
        QTest::newRow("unknown path") << "GET /other HTTP/1.1\r\n" + host + "\r\n" << 404;
        QTest::newRow("garbage") << QByteArray("hello there\r\n\r\n") << 400;
        QTest::newRow("absolute target") << "GET http://127.0.0.1/page HTTP/1.1\r\n" + host + "\r\n" << 400;
        QTest::newRow("other version") << "GET /page HTTP/2.0\r\n" + host + "\r\n" << 400;
        QTest::newRow("no host") << QByteArray("GET /page HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("foreign host") << QByteArray("GET /page HTTP/1.1\r\nHost: evil.example:%PORT%\r\n\r\n") << 400;
        // The line starts with a space, the old way of continuing the header above it. It is
        // refused instead of being joined to the Host value.
        QTest::newRow("folded header") << "GET /page HTTP/1.1\r\n" + host + " folded\r\n\r\n" << 400;
        QTest::newRow("huge headers") << "GET /page HTTP/1.1\r\n" + host + "X-Big: " + QByteArray(20000, 'a') + "\r\n\r\n" << 431;
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        backend::WebGateway gateway;
        QList<http::HttpRequest> forwarded;
        // The page is registered with the base address of the service behind it. The handler keeps
        // what it is given, so the test can see both that a request got through and in which form.
        gateway.addPage(QStringLiteral("/page"), QUrl(QStringLiteral("http://svc.tolvex.invalid")),
                        [&forwarded](http::HttpRequest r) -> QCoro::Task<http::HttpResponse> {
                            forwarded << r;
                            co_return http::HttpResponse::fromBytes(200, "ok", "text/plain");
                        });
        QVERIFY(gateway.listen(0));
        const auto port = static_cast<quint16>(gateway.address().port());
        request.replace("%PORT%", QByteArray::number(port));
        const QByteArray response = exchange(port, request);
        QCOMPARE(statusOf(response), status);
        // A refused request must not reach the handler at all; an error status after forwarding
        // would be too late.
        QCOMPARE(forwarded.size(), status == 200 ? 1 : 0);
        if (status == 200) {
            QCOMPARE(forwarded[0].url.host(), QStringLiteral("svc.tolvex.invalid"));
            QCOMPARE(forwarded[0].url.path(), QStringLiteral("/page"));
            QVERIFY(response.endsWith("\r\n\r\nok"));
        }
    }

    void bodyArrivingInPiecesIsForwardedWhole()
    {
        backend::WebGateway gateway;
        QByteArray body;
        gateway.addPage(QStringLiteral("/page"), QUrl(QStringLiteral("http://svc.tolvex.invalid")),
                        [&body](http::HttpRequest r) -> QCoro::Task<http::HttpResponse> {
                            body = r.body;
                            co_return http::HttpResponse::fromBytes(200, "ok", "text/plain");
                        });
        QVERIFY(gateway.listen(0));
        const auto port = static_cast<quint16>(gateway.address().port());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // Announces six bytes and sends three, so the request is incomplete until "def" follows.
        socket.write("POST /page HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nContent-Length: 6\r\n\r\nabc");
        // Hands the bytes to the system now. A plain write only buffers them until the event loop
        // runs.
        QVERIFY(socket.waitForBytesWritten());
        // A whole request on another connection, answered: the gateway has had the first part.
        QCOMPARE(statusOf(exchange(port, "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n")), 404);
        // Still empty: the handler has not been called with the partial "abc".
        QVERIFY(body.isEmpty());
        socket.write("def");
        // The gateway closes the connection after its answer, so the unconnected state means that
        // the request has been dealt with. Waiting this way also keeps the event loop running.
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(body, QByteArrayLiteral("abcdef"));
    }

    void slowClientIsDropped()
    {
        backend::WebGateway gateway;
        gateway.setClientTimeout(100ms);
        QVERIFY(gateway.listen(0));
        const auto port = static_cast<quint16>(gateway.address().port());
        // The request line arrives but the blank line that ends the headers never does, so the
        // client deadline of 100 ms decides the outcome.
        const QByteArray response = exchange(port, "GET /page HTTP/1.1\r\n");
        QCOMPARE(statusOf(response), 408);
    }

    // Connections held open by another local process cannot keep a browser out: at the limit a
    // new connection takes the place of the oldest one still sending its request, and a silent
    // one is dropped long before the whole request's deadline.
    void heldConnectionsDoNotLockOutThePage()
    {
        backend::WebGateway gateway;
        gateway.addPage(QStringLiteral("/page"), QUrl(QStringLiteral("http://svc.tolvex.invalid")),
                        [](http::HttpRequest) -> QCoro::Task<http::HttpResponse> {
                            co_return http::HttpResponse::fromBytes(200, "ok", "text/plain");
                        });
        QVERIFY(gateway.listen(0));
        const auto port = static_cast<quint16>(gateway.address().port());
        const QByteArray request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
        // Owns the sockets until the test ends. Were they destroyed inside the loop, their
        // connections would close and nothing would be held.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 40; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(test::kWaitMs));
            // An unfinished request line, which leaves the connection counted as still sending its
            // request.
            socket->write("GET /pa");
            held.push_back(std::move(socket));
        }
        // The gateway takes connections in the order they came, so this one after all those.
        QCOMPARE(statusOf(exchange(port, request)), 200);

        // Only the idle limit is shortened; the deadline for the whole request keeps its default.
        // The 408 must arrive in under half of that default, which shows that silence ended the
        // connection and not the deadline.
        gateway.setIdleTimeout(100ms);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(statusOf(exchange(port, "GET /page HTTP/1.1\r\n")), 408);
        QVERIFY(timer.elapsed() < std::chrono::milliseconds(backend::WebGateway::kDefaultClientTimeout).count() / 2);
    }

    void portSettingOpensTheGateway()
    {
        test::TestEnv env;
        // Finds a port that is free at this moment by letting the system choose one. It must be
        // closed again before the backend is installed, or the gateway could not listen on it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int port = probe.serverPort();
        probe.close();
        useWebPort(port);
        auto backend = backend::installEmbeddedBackend(env.dataDir(), nullptr, gatewayOptions());
        QCOMPARE(backend->webGatewayAddress().port(), port);
        backend.reset();
        // Torn down with the backend: the port is free again.
        QVERIFY(probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    }

    // In the setting, 0 means that the gateway stays closed. This differs from startWebGateway(0)
    // and listen(0), where 0 asks the system for a free port.
    void portZeroKeepsTheGatewayClosed()
    {
        test::TestEnv env;
        useWebPort(0);
        auto backend = backend::installEmbeddedBackend(env.dataDir(), nullptr, gatewayOptions());
        QVERIFY(backend->webGatewayAddress().isEmpty());
    }

    void takenPortIsReportedAndTheBackendGoesOn()
    {
        test::TestEnv env;
        // Keeps its port occupied until the test ends, so the gateway's attempt to listen has to
        // fail.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        useWebPort(holder.serverPort());
        // The test also fails if this message does not appear, so the line checks that the taken
        // port is reported.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^⚠️ WebGateway: Cannot listen on 127\\.0\\.0\\.1:%1 ").arg(holder.serverPort())));
        std::unique_ptr<backend::EmbeddedBackend> backend;
        try {
            backend = backend::installEmbeddedBackend(env.dataDir(), nullptr, gatewayOptions());
        } catch (...) {
            QFAIL("a taken port must not stop the backend");
        }
        QVERIFY(backend);
        QVERIFY(backend->webGatewayAddress().isEmpty());
    }

    // The identity service is at another address here, so the backend has no reset page of its own
    // to offer. The gateway stays closed although the options ask for it, and a message says so.
    void hostedIdentityServiceHasNoPagesToServe()
    {
        test::TestEnv env;
        DeploymentConfig config;
        config.identityBaseUrl = QStringLiteral("https://identity.example.com");
        DeploymentConfig::setCurrent(config);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^⚠️ WebGateway: ")));
        auto backend = backend::installEmbeddedBackend(env.dataDir(), nullptr, gatewayOptions());
        QVERIFY(backend->webGatewayAddress().isEmpty());
    }

    // A value that is not a whole number from 0 to 65535 is reported and replaced by the default
    // 47615, not by 0, which would switch the gateway off. For example, 65536 is one above the
    // highest port, and "8081" in quotes is text and is not converted.
    void portSettingIsRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("problem");
        QTest::newRow("absent") << QByteArray("{}") << 47615 << false;
        QTest::newRow("set") << QByteArray("{\"localWebPort\": 8081}") << 8081 << false;
        QTest::newRow("off") << QByteArray("{\"localWebPort\": 0}") << 0 << false;
        QTest::newRow("text") << QByteArray("{\"localWebPort\": \"8081\"}") << 47615 << true;
        QTest::newRow("fraction") << QByteArray("{\"localWebPort\": 80.5}") << 47615 << true;
        QTest::newRow("too large") << QByteArray("{\"localWebPort\": 65536}") << 47615 << true;
        QTest::newRow("negative") << QByteArray("{\"localWebPort\": -1}") << 47615 << true;
    }

    void portSettingIsRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, port);
        QFETCH(bool, problem);
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("deployment.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        // Closing writes out the buffered bytes before load opens the same path.
        file.close();
        // Set up only for the bad rows, because an expected message that does not come makes the
        // test fail.
        if (problem)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("localWebPort")));
        QString why;
        QCOMPARE(DeploymentConfig::load(path, &why).localWebPort, port);
        QCOMPARE(!why.isEmpty(), problem);
    }
};

// Runs the tests with a QCoreApplication, which supplies the event loop that the sockets need,
// without a display. The moc file is included below because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestWebGateway)
#include "tst_web_gateway.moc"
