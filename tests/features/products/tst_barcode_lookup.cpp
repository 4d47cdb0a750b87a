// The barcode look-up against a local stand-in for the public product database.

#include "platform/deployment/deployment_config.h"
#include "core/services/barcode_service.h"
#include "platform/async/run_sync.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tolvex;

namespace {

// Answers each request with the body set for its path (404 otherwise), after an optional delay.
class LookupServer : public QObject {
public:
    LookupServer()
    {
        // Port 0 lets the system choose a free port, so address() has to read the number back from
        // the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        // One signal can stand for several waiting connections, so the loop takes sockets until
        // nextPendingConnection() returns null.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QMap<QString, std::pair<int, QByteArray>> answers;
    int delayMs = 0;
    QStringList paths;
    QByteArray lastUserAgent;

private:
    // Takes the bytes that have arrived as one request: the second word of its first line is the
    // path. value() gives an empty string where a part is missing, so a malformed request ends as
    // a 404.
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->readAll();
        const QList<QByteArray> lines = request.split('\n');
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        for (const QByteArray &line : lines) {
            // The header name is matched in lower case, but the value is cut from the line as
            // sent, after the 11 characters of "user-agent:". trimmed() also drops the carriage
            // return that splitting at line feeds leaves behind.
            if (line.toLower().startsWith("user-agent:"))
                lastUserAgent = line.mid(11).trimmed();
        }
        // Noted before the answer is chosen, so a 404 counts as a request too.
        paths << path;
        const auto [status, body] = answers.value(path, {404, QByteArray("{}")});
        // The socket is the timer's context, so a delayed answer is dropped if the socket goes
        // first. Status and body are copied into the lambda because it runs after this method has
        // returned.
        QTimer::singleShot(delayMs, socket, [socket, status = status, body = body] {
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                          + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only once the written bytes have gone out.
            socket->disconnectFromHost();
        });
    }
    QTcpServer m_server;
};

QByteArray json(const char *text) { return QByteArray(text); }

} // namespace

class TestBarcodeLookup : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<LookupServer> m_server;
    // The configuration as it stood before the test, put back by cleanup().
    DeploymentConfig m_saved;

    // Waits for the look-up's task to end. The server lives on this same thread, so it can answer
    // only while events are handled during the wait.
    std::optional<BarcodeProduct> lookup(const QString &code) { return async::runSync(BarcodeLookupService::lookupBarcode(code)); }

private Q_SLOTS:
    // Runs before each test and each data row, so answers, paths and delay start afresh. The
    // server must be listening before its address goes into the configuration.
    void init()
    {
        m_saved = DeploymentConfig::current();
        m_scope = std::make_unique<state::AppScope>();
        m_server = std::make_unique<LookupServer>();
        DeploymentConfig config = m_saved;
        config.productLookupUrl = m_server->address();
        config.productLookupContact = QStringLiteral("owner@shop.in");
        DeploymentConfig::setCurrent(config);
    }
    void cleanup()
    {
        // The old configuration returns first, so the current one no longer names the server when
        // that is destroyed.
        DeploymentConfig::setCurrent(m_saved);
        m_server.reset();
        m_scope.reset();
    }

    void looksUpTheDigitsAlone()
    {
        // The key holds the 13 digits without the blanks and the dash of the code typed below. A
        // request for another path would get a 404 and find nothing.
        m_server->answers["/api/v0/product/0012345678905.json"] =
            {200, json(R"({"status":1,"product":{"product_name":"Biscuits","brands":"Parle"}})")};
        const auto found = lookup(QStringLiteral("  0012-345 678905 "));
        QVERIFY(found);
        QCOMPARE(found->name, QStringLiteral("Biscuits"));
        QCOMPARE(found->displayName(), QStringLiteral("Parle Biscuits"));
        QCOMPARE(m_server->lastUserAgent, QByteArray("Tolvex/1.0 (owner@shop.in)"));

        QCOMPARE(lookup(QStringLiteral("ABC")), std::nullopt);
        QCOMPARE(m_server->paths.size(), 1); // letters only: no request
    }

    void readsTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("display"); // empty: none
        // An empty display text stands for no product at all.
        QTest::newRow("not found") << 200 << json(R"({"status":0})") << "";
        QTest::newRow("no status") << 200 << json(R"({"product":{"product_name":"X"}})") << "";
        QTest::newRow("http error") << 500 << json(R"({"status":1})") << "";
        QTest::newRow("not json") << 200 << json("<html>") << "";
        // The text "1" does not count as the number 1.
        QTest::newRow("status as text") << 200 << json(R"({"status":"1"})") << "";
        QTest::newRow("name of the wrong kind") << 200 << json(R"({"status":1,"product":{"product_name":5}})") << "";
        // Status 1 without a product is still a find, shown under a fallback name; a name of the
        // wrong kind, one row up, is none.
        QTest::newRow("no product") << 200 << json(R"({"status":1})") << "Unknown Product";
        QTest::newRow("english name") << 200 << json(R"({"status":1,"product":{"product_name_en":"Tea"}})") << "Tea";
        QTest::newRow("empty brands") << 200 << json(R"({"status":1,"product":{"product_name":"Tea","brands":""}})") << "Tea";
        // An empty name is kept, not replaced by the fallback, so the brand's joining space stays
        // at the end.
        QTest::newRow("empty name kept") << 200 << json(R"({"status":1,"product":{"product_name":"","brands":"Tata"}})") << "Tata ";
    }
    void readsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, display);
        m_server->answers["/api/v0/product/890.json"] = {status, body};
        const auto found = lookup(QStringLiteral("890"));
        if (display.isEmpty())
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found ? found->displayName() : QStringLiteral("<none>"), display);
    }

    void slowAnswerIsNone()
    {
        BarcodeLookupService::setTimeout(std::chrono::milliseconds(300));
        // A good answer, so that none can only come from the 300 ms limit running out.
        m_server->answers["/api/v0/product/890.json"] = {200, json(R"({"status":1,"product":{"product_name":"Late"}})")};
        m_server->delayMs = 3'600'000; // it never answers while the test runs
        QCOMPARE(lookup(QStringLiteral("890")), std::nullopt);
    }
};

QTEST_MAIN(TestBarcodeLookup)
#include "tst_barcode_lookup.moc"
