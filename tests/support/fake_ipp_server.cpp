/*
 * Reads HTTP requests by hand from local sockets and answers those that carry IPP with replies
 * built by libcups. Bytes gather in a Connection, and read() moves it through its stages, from the
 * head through a sized or chunked body to done, then back to the head for the next request on the
 * same socket. answer() is called on partial bodies as well as whole ones, so it decides for
 * itself whether it is time to reply. It also records the operations and documents that the test
 * looks at afterwards.
 */
#include "support/fake_ipp_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cups/ipp.h>

namespace tolvex::test {

namespace {

constexpr int kFakeIppSendDocument = 0x0006;
constexpr int kFakeIppCreateJob = 0x0005;
constexpr int kFakeIppJobId = 7;
constexpr qsizetype kFakeIppHangUpAfter = 1024; // bytes of a document

// Reads a big-endian 16-bit number, so bytes 0x00 0x12 give 18. The caller makes sure that both
// bytes are there; the casts to quint8 keep bytes above 0x7f from turning negative.
int fakeIppUint16(const QByteArray &bytes, qsizetype at)
{
    return (int(quint8(bytes.at(at))) << 8) | int(quint8(bytes.at(at + 1)));
}

// Where the document begins: after the request's header and its attribute groups; -1 while they
// have not all arrived.
qsizetype fakeIppDataStart(const QByteArray &body)
{
    // Version, operation and request id take the first 8 bytes. For example, a group tag at 8,
    // then a charset tag at 9, name length 18 at 10, value length 5 at 30 and the end tag at 37
    // put the document at 38.
    qsizetype at = 8;
    while (at < body.size()) {
        const int tag = quint8(body.at(at++));
        if (tag == IPP_TAG_END)
            return at;
        if (tag < 0x10)
            continue; // the start of a group
        if (at + 2 > body.size())
            return -1;
        // Skips the name with its length field, then the value in the same way. A length that
        // reaches past what has arrived ends in -1, and the next call walks again from the start.
        at += 2 + fakeIppUint16(body, at);
        if (at + 2 > body.size())
            return -1;
        at += 2 + fakeIppUint16(body, at);
    }
    return -1;
}

// Takes all the bytes it is offered, so ippWriteIO never has to retry a short write.
ssize_t fakeIppAppend(void *context, ipp_uchar_t *buffer, size_t bytes)
{
    static_cast<QByteArray *>(context)->append(reinterpret_cast<const char *>(buffer), qsizetype(bytes));
    return ssize_t(bytes);
}

QByteArray fakeIppResponse(int operation, int requestId, quint16 port, ipp_status_t status)
{
    ipp_t *response = ippNew();
    ippSetVersion(response, 2, 0);
    ippSetStatusCode(response, status);
    ippSetRequestId(response, requestId);
    // IPP wants the charset and the natural language as the first two attributes, in this order.
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language", nullptr, "en");
    // The two job operations get the job's attributes; any other operation is answered with the
    // description of the one queue.
    if (operation == kFakeIppCreateJob || operation == kFakeIppSendDocument) {
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", kFakeIppJobId);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
    } else {
        const QByteArray uri = "ipp://127.0.0.1:" + QByteArray::number(port) + "/printers/" + FakeIppServer::kQueue;
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, FakeIppServer::kQueue);
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr, uri.constData());
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-type", 0);
    }
    QByteArray bytes;
    // The message is copied into bytes here, so the response can be deleted before returning.
    ippWriteIO(&bytes, &fakeIppAppend, 1, nullptr, response);
    ippDelete(response);
    return bytes;
}

} // namespace

// One client connection: its unread bytes and the request being read (chunked or sized).
struct FakeIppServer::Connection {
    // A sized body goes head, sized, done. A chunked one goes from chunkSize to chunkData to
    // chunkEnd and round again, until a chunk of size 0 leads to trailer and done.
    enum class Stage { head, sized, chunkSize, chunkData, chunkEnd, trailer, done };

    QTcpSocket *socket = nullptr;
    QByteArray unread;
    Stage stage = Stage::head;
    bool isPost = false;
    qsizetype left = 0; // of the sized body or of the current chunk
    QByteArray body;
    // Set once a reply is written and cleared by the next head, so a request answered early is not
    // answered again when the rest of it arrives.
    bool answered = false;
    bool hungUp = false;
};

FakeIppServer::FakeIppServer()
{
    // With no port given the system picks a free one, which address() reports.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

FakeIppServer::~FakeIppServer()
{
    for (Connection *connection : std::as_const(m_connections))
        delete connection;
}

QString FakeIppServer::address() const { return QStringLiteral("127.0.0.1:") + QString::number(m_server.serverPort()); }

void FakeIppServer::serve(QTcpSocket *socket)
{
    auto *connection = new Connection;
    connection->socket = socket;
    m_connections << connection;
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(*connection); });
    // The socket goes when the client disconnects, but its Connection stays in m_connections until
    // the server is destroyed.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeIppServer::read(Connection &c)
{
    using Stage = Connection::Stage;
    if (c.hungUp)
        return;
    c.unread += c.socket->readAll();
    for (;;) {
        switch (c.stage) {
        case Stage::head: {
            const qsizetype end = c.unread.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = c.unread.left(end).split('\n');
            c.unread.remove(0, end + 4);
            // Lines still end in a carriage return here; the header loop trims it off.
            c.isPost = lines.value(0).startsWith("POST ");
            c.body.clear();
            c.answered = false;
            // Without a length or chunked header the body counts as sized with 0 bytes, and the
            // request is done at once.
            c.stage = Stage::sized;
            c.left = 0;
            for (const QByteArray &raw : lines.mid(1)) {
                const QByteArray line = raw.trimmed().toLower();
                if (line.startsWith("content-length:"))
                    c.left = line.mid(15).trimmed().toLongLong();
                else if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
                    c.stage = Stage::chunkSize;
                else if (line.startsWith("expect:") && line.contains("100-continue"))
                    c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            break;
        }
        case Stage::sized: {
            const qsizetype n = std::min(c.left, c.unread.size());
            c.body += c.unread.left(n);
            c.unread.remove(0, n);
            c.left -= n;
            // The body is still short, but answer() may already have enough of it to reply and
            // hang up.
            if (c.left > 0)
                return answer(c);
            c.stage = Stage::done;
            break;
        }
        case Stage::chunkSize: {
            const qsizetype end = c.unread.indexOf("\r\n");
            if (end < 0)
                return answer(c);
            // Chunk sizes are hexadecimal: "1f4" means 500 bytes.
            c.left = c.unread.left(end).trimmed().toLongLong(nullptr, 16);
            c.unread.remove(0, end + 2);
            c.stage = c.left > 0 ? Stage::chunkData : Stage::trailer;
            break;
        }
        case Stage::chunkData: {
            const qsizetype n = std::min(c.left, c.unread.size());
            c.body += c.unread.left(n);
            c.unread.remove(0, n);
            c.left -= n;
            if (c.left > 0)
                return answer(c);
            c.stage = Stage::chunkEnd;
            break;
        }
        case Stage::chunkEnd:
        case Stage::trailer: {
            if (c.unread.size() < 2)
                return answer(c);
            c.unread.remove(0, 2);
            c.stage = c.stage == Stage::chunkEnd ? Stage::chunkSize : Stage::done;
            break;
        }
        case Stage::done:
            answer(c);
            // Reset only after answer(), which takes the stage done as the sign of a whole
            // request. Bytes of a following request are already in unread, and the loop goes on
            // with them.
            c.stage = Stage::head;
            break;
        }
        if (c.hungUp)
            return;
    }
}

// Answers the request being read once it is whole, or a document early when told to.
void FakeIppServer::answer(Connection &c)
{
    const bool whole = c.stage == Connection::Stage::done;
    if (c.answered)
        return;
    if (!c.isPost) {
        if (whole) {
            c.socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            c.answered = true;
        }
        return;
    }
    // The operation and the request id lie in these 8 bytes.
    if (c.body.size() < 8)
        return;
    const int operation = fakeIppUint16(c.body, 2);
    const bool document = operation == kFakeIppSendDocument;
    const qsizetype dataStart = fakeIppDataStart(c.body);
    // Counts document bytes only: with the document starting at 200, the early reply comes once
    // the body holds 1224 bytes. A document that stays below the limit is answered when whole, and
    // kept.
    const bool hangUp = document && m_documentAnswer == DocumentAnswer::okThenHangUp && dataStart >= 0
        && c.body.size() - dataStart >= kFakeIppHangUpAfter;
    if (!whole && !hangUp)
        return;
    // The reply has to repeat the request's id. The bytes are widened to quint32 first so that the
    // top one is not shifted into a sign bit.
    const int requestId = int((quint32(quint8(c.body.at(4))) << 24) | (quint32(quint8(c.body.at(5))) << 16)
                              | (quint32(quint8(c.body.at(6))) << 8) | quint32(quint8(c.body.at(7))));
    m_operations << operation;
    // Only the document is refused; creating the job before it still succeeds.
    const bool refused = document && m_documentAnswer == DocumentAnswer::refuse;
    const QByteArray ipp = fakeIppResponse(operation, requestId, m_server.serverPort(),
                                           refused ? IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR : IPP_STATUS_OK);
    c.socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + QByteArray::number(ipp.size())
                    + "\r\n\r\n" + ipp);
    c.answered = true;
    if (hangUp) {
        // The rest of the document is never read: closing with it unread resets the connection.
        c.hungUp = true;
        // Closes after the reply already written has been sent.
        c.socket->disconnectFromHost();
        return;
    }
    if (whole && document && !refused)
        m_documents << c.body.mid(dataStart);
}

} // namespace tolvex::test
