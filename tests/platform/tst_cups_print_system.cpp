// Jobs through libcups against a print server of the test's own, whose answers the test
// chooses: a job counts as printed only once the server has taken every byte of it.

#include "platform/async/run_sync.h"
#include "platform/printing/cups_print_system.h"

#include "support/fake_ipp_server.h"

#include <QtTest>

using namespace tolvex;

class TestCupsPrintSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_savedServer = qgetenv("CUPS_SERVER"); }
    void cleanup()
    {
        if (m_savedServer.isEmpty())
            qunsetenv("CUPS_SERVER");
        else
            qputenv("CUPS_SERVER", m_savedServer);
    }

    // The server takes the job whole and accepts it: printed. It refuses the document once it has
    // read it, or says "OK" after the first kilobyte and hangs up on the rest: not printed.
    void aJobCountsOnlyWhenTheServerTookEveryByte()
    {
        test::FakeIppServer server;
        qputenv("CUPS_SERVER", server.address().toUtf8());
        printing::CupsPrintSystem cups;
        // Larger than the connection's buffers, so that a hang-up reaches the writer.
        QByteArray receipt;
        for (int i = 0; receipt.size() < 8 * 1024 * 1024; ++i)
            receipt += "Line " + QByteArray::number(i) + " of a long receipt\n";
        const printing::PrintJob job{QString::fromLatin1(test::FakeIppServer::kQueue), QStringLiteral("Bill_1042"),
                                     printing::DocumentFormat::raw, receipt};
        auto failureOf = [&] {
            try {
                async::runSync(cups.print(job));
            } catch (const printing::PrintError &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        };

        QCOMPARE(failureOf(), QString());
        QCOMPARE(server.documents().size(), 1);
        QVERIFY(server.documents().first() == receipt);

        server.setDocumentAnswer(test::FakeIppServer::DocumentAnswer::refuse);
        QVERIFY2(!failureOf().isEmpty(), "a refused document counted as printed");

        server.setDocumentAnswer(test::FakeIppServer::DocumentAnswer::okThenHangUp);
        QVERIFY2(!failureOf().isEmpty(), "a job the server hung up on counted as printed");
        QCOMPARE(server.documents().size(), 1);
    }

private:
    QByteArray m_savedServer;
};

QTEST_MAIN(TestCupsPrintSystem)
#include "tst_cups_print_system.moc"
