#pragma once

// A print server on 127.0.0.1 that speaks just enough IPP over HTTP for libcups to list one
// queue and send it a job. It keeps the documents it takes whole, and answers a document as the
// test chooses: it accepts it, refuses it once it has read it, or says "OK" after its first
// kilobyte and hangs up on the rest.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace tolvex::test {

class FakeIppServer : public QObject {
public:
    // The queue it lists.
    static constexpr const char *kQueue = "Counter";

    FakeIppServer();
    ~FakeIppServer() override;

    // "127.0.0.1:<port>", for CUPS_SERVER.
    QString address() const;
    enum class DocumentAnswer { accept, refuse, okThenHangUp };
    void setDocumentAnswer(DocumentAnswer answer) { m_documentAnswer = answer; }
    // The documents received whole, in order.
    const QList<QByteArray> &documents() const { return m_documents; }
    // The IPP operation codes of the requests, in order.
    const QList<int> &operations() const { return m_operations; }

private:
    struct Connection;
    void serve(QTcpSocket *socket);
    void read(Connection &connection);
    void answer(Connection &connection);

    QTcpServer m_server;
    QList<Connection *> m_connections;
    QList<QByteArray> m_documents;
    QList<int> m_operations;
    DocumentAnswer m_documentAnswer = DocumentAnswer::accept;
};

} // namespace tolvex::test
