// Receipts through a real print server: a private cupsd started by the test.

#include "core/services/print_helper.h"
#include "core/services/printer_storage.h"
#include "core/services/receipt_service.h"
#include "core/services/thermal_printer_service.h"
#include "platform/async/run_sync.h"
#include "platform/printing/print_system.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"

#include "support/private_cups.h"
#include "support/receipt_golden.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvex;

namespace {
// Receives the raw receipts and test pages whose bytes are compared.
const QString kThermal = QStringLiteral("Counter_Thermal");
// Receives the PDF receipt and is the queue that is made to refuse jobs.
const QString kOffice = QStringLiteral("Office_Laser");
// How the test page's bytes begin and end.
const QByteArray kCupsTestPageStart = QByteArray::fromHex("1b40" "1b2100" "1b6101" "1b4501") + "TEST PRINT\n";
// Tests wait for this ending before they look at the start, because bytes at the start say nothing
// about whether the rest has arrived.
const QByteArray kCupsTestPageEnd = QByteArray::fromHex("1b6403" "1d5600");

// Extracts the text of a PDF by running pdftotext on a temporary copy, which goes away with the
// directory on return. If the copy cannot be opened the result is empty, and the caller's text
// checks then fail.
QString pdfText(const QByteArray &pdf)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("job.pdf")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(pdf);
    // Closing flushes the buffer, so the other process reads the whole file.
    file.close();
    QProcess process;
    // The final "-" sends the text to standard output, where it is read below; -layout keeps words
    // near their place on the page.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file.fileName(), QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

// One print server serves the whole class, while environment and scope are new for each test. What
// a queue has captured therefore grows from test to test, and a test notes the size first and then
// judges only the bytes after it.
class TestCupsPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_cups = std::make_unique<test::PrivateCups>();
        // A skip in initTestCase() skips every test of the class, so a machine without CUPS
        // reports no failures.
        if (!m_cups->unavailableReason().isEmpty())
            QSKIP(qPrintable(QStringLiteral("No private print server: ") + m_cups->unavailableReason()));
        QVERIFY2(m_cups->addQueue(kThermal), qPrintable(m_cups->failure()));
        QVERIFY2(m_cups->addQueue(kOffice), qPrintable(m_cups->failure()));
    }
    void cleanupTestCase() { m_cups.reset(); }

    // The environment comes first, then the scope, then the printer storage; cleanup() takes scope
    // and environment down in the reverse order.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_scope = std::make_unique<state::AppScope>();
        async::runSync(PrinterStorage::initialize());
    }
    void cleanup()
    {
        m_scope.reset();
        m_env.reset();
    }

    void listsTheServersQueues()
    {
        // In spite of its name, getWindowsPrinters() returns the queues of the CUPS server here.
        const QStringList names = async::runSync(UsbPrinterService::getWindowsPrinters());
        // An exact count, so a printer of the build machine that slipped into the list would fail
        // the test.
        QCOMPARE(names.size(), 2);
        QVERIFY(names.contains(kThermal));
        QVERIFY(names.contains(kOffice));

        const auto printers = async::runSync(printing::PrintSystem::current().printers());
        for (const printing::PrinterInfo &printer : printers) {
            QVERIFY(printer.isAvailable);
            QVERIFY2(printer.address.contains(printer.name), qPrintable(printer.address));
        }
    }

    void receiptArrivesByteForByte()
    {
        const qsizetype before = m_cups->captured(kThermal).size();
        QVERIFY(async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), kThermal, test::goldenShopTexts())));
        // The server passes a job on in its own time after the call has returned, so the test
        // polls until the length fits and compares the content afterwards.
        QTRY_COMPARE(m_cups->captured(kThermal).size(), before + test::goldenCashReceipt58().size());
        QCOMPARE(m_cups->captured(kThermal).mid(before), test::goldenCashReceipt58());
    }

    // Hindi and Telugu lines go as raster pictures: the device receives the very bytes the
    // builder made, every raster command with all its rows.
    void scriptsReceiptArrivesWithItsPicturesWhole()
    {
        // Built by the same builder that the service uses, so this comparison tests the way to the
        // device; the golden receipt above covers fixed content.
        const QByteArray expected = EscPosBuilder::buildReceipt(test::goldenScriptsBill(), test::goldenScriptsTexts());
        const qsizetype before = m_cups->captured(kThermal).size();
        QVERIFY(async::runSync(UsbPrinterService::printReceipt(test::goldenScriptsBill(), kThermal, test::goldenScriptsTexts())));
        QTRY_COMPARE(m_cups->captured(kThermal).size(), before + expected.size());
        const QByteArray arrived = m_cups->captured(kThermal).mid(before);
        QCOMPARE(arrived, expected);
        int pictures = 0;
        // Splits the received bytes, not the expected ones, into pieces, so the count of four also
        // shows that the raster commands can be parsed as they arrived.
        for (const test::ReceiptPiece &piece : test::receiptPieces(arrived))
            pictures += piece.isPicture() ? 1 : 0;
        QCOMPARE(pictures, 4);
    }

    void testPageArrives()
    {
        const qsizetype before = m_cups->captured(kThermal).size();
        QVERIFY(async::runSync(UsbPrinterService::printTestPage(kThermal)));
        QTRY_VERIFY(m_cups->captured(kThermal).mid(before).endsWith(kCupsTestPageEnd));
        QVERIFY(m_cups->captured(kThermal).mid(before).startsWith(kCupsTestPageStart));
    }

    // Only a queue that the server lists receives anything; a name that merely resembles one
    // (CUPS matches names without regard to case) is refused before a job is made.
    void unlistedNamesAreRefused_data()
    {
        // Two of the rows come close to a real queue: "counter_thermal" differs from it only in
        // case, and the URI ends in its exact name.
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("Kitchen");
        QTest::newRow("other case") << kThermal.toLower();
        QTest::newRow("uri") << QStringLiteral("ipp://127.0.0.1/printers/") + kThermal;
    }
    void unlistedNamesAreRefused()
    {
        QFETCH(QString, name);
        const QByteArray before = m_cups->captured(kThermal);
        QVERIFY(!async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), name, {})));
        // A queue prints its jobs in turn: a known receipt sent now arrives alone, so nothing
        // went out before it.
        QVERIFY(async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), kThermal, test::goldenShopTexts())));
        // The length must grow by exactly one receipt. A refused one that had printed after all
        // would add to it and push the known receipt away from the old end.
        QTRY_COMPARE(m_cups->captured(kThermal).size(), before.size() + test::goldenCashReceipt58().size());
        QCOMPARE(m_cups->captured(kThermal).mid(before.size()), test::goldenCashReceipt58());
    }

    void pdfReceiptArrivesOnTheSecondQueue()
    {
        const qsizetype before = m_cups->captured(kOffice).size();
        const printing::PrinterInfo office{kOffice, kOffice, false, true};
        QVERIFY(async::runSync(ReceiptService::directPrintReceipt(test::goldenCashBill(), test::goldenShopTexts(), office)));
        // A PDF may have a line break after its end marker, hence trimmed(). The marker shows that
        // the whole job is in, so it can be opened.
        QTRY_VERIFY(m_cups->captured(kOffice).mid(before).trimmed().endsWith("%%EOF"));
        const QByteArray pdf = m_cups->captured(kOffice).mid(before);
        QVERIFY(pdf.startsWith("%PDF"));
        const QString text = pdfText(pdf);
        // Looks for telling strings in the extracted text, since the test has no fixed bytes to
        // compare a PDF with.
        for (const char *expected : {"Sharma Kirana", "Bill #1042", "Tata Salt 1kg", "TOTAL:", "Rs.166", "Powered by Tolvex"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
    }

    // The whole road from the print button: the chosen printer receives the golden bytes.
    void dispatchPrintsOnTheChosenPrinter()
    {
        // The printer state below says only that the type is usb, so the queue name has to come
        // from this saved choice.
        async::runSync(UsbPrinterService::saveUsbPrinter(kThermal));
        QWidget window;
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        const qsizetype before = m_cups->captured(kThermal).size();
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), usb, ui::SnackBarHost::of(&window)));
        // No snack bar on show means that the print button's path reported no problem to the user.
        QVERIFY(!ui::SnackBarHost::of(&window)->current());
        // Without a profile the receipt names no shop.
        const QByteArray expected = EscPosBuilder::buildReceipt(test::goldenCashBill(), {});
        QVERIFY(expected.contains("My Shop\n"));
        QTRY_COMPARE(m_cups->captured(kThermal).size(), before + expected.size());
        QCOMPARE(m_cups->captured(kThermal).mid(before), expected);
    }

    void aQueueThatRefusesJobsIsAFailure()
    {
        QVERIFY2(m_cups->runTool(QStringLiteral("cupsreject"), {kOffice}), qPrintable(m_cups->failure()));
        // The result is kept and checked only after the queue accepts jobs again. A failing
        // QVERIFY leaves the test at once and would leave the queue closed for the tests that
        // follow.
        const bool printed = async::runSync(UsbPrinterService::printTestPage(kOffice));
        QVERIFY2(m_cups->runTool(QStringLiteral("cupsaccept"), {kOffice}), qPrintable(m_cups->failure()));
        QVERIFY(!printed);
        // The same call now succeeds, so the failure before came from the refusal and not from the
        // test page or the queue's setup.
        QVERIFY(async::runSync(UsbPrinterService::printTestPage(kOffice)));
    }

    // A server that takes only part of a job: the job is a failure and nothing of it prints.
    void aJobTheServerCutsShortIsAFailure()
    {
        // A second server runs inside the block below. Once it is gone the variable must have its
        // old value, or later tests would talk to a server that no longer exists.
        const QString saved = qEnvironmentVariable("CUPS_SERVER");
        // Starts as true, the value that fails the check at the end, so only a real result of
        // false can pass.
        bool printed = true;
        QByteArray captured;
        {
            test::PrivateCups strict(4096);
            if (!strict.unavailableReason().isEmpty())
                QSKIP(qPrintable(strict.unavailableReason()));
            QVERIFY2(strict.addQueue(kThermal), qPrintable(strict.failure()));
            // Adds 300 lines to a copy of the golden bill's fields, which makes the job far larger
            // than the test page that must still go through.
            const BillModel big = [] {
                BillModel::Fields f = test::goldenCashBill().fields();
                for (int i = 0; i < 300; ++i)
                    f.items.push_back(CartItem({.name = QStringLiteral("Loose item %1").arg(i), .price = 10_rs, .quantity = 1}));
                return BillModel(f);
            }();
            printed = async::runSync(UsbPrinterService::printReceipt(big, kThermal, {}));
            // A small job still goes through, and being printed after anything sent before it,
            // it shows that nothing of the big one arrived.
            QVERIFY(async::runSync(UsbPrinterService::printTestPage(kThermal)));
            QTRY_VERIFY(strict.captured(kThermal).endsWith(kCupsTestPageEnd));
            // Copied out because the server and its capture end with the block, while the checks
            // come after it.
            captured = strict.captured(kThermal);
        }
        QCOMPARE(qEnvironmentVariable("CUPS_SERVER"), saved);
        QVERIFY(!printed);
        // The first bytes this queue ever received are those of the test page, so no part of the
        // big job came out before it.
        QVERIFY(captured.startsWith(kCupsTestPageStart));
    }

private:
    std::unique_ptr<test::PrivateCups> m_cups;
    std::unique_ptr<test::TestEnv> m_env;
    // Declared after the environment, so that if cleanup() did not run the scope would still be
    // destroyed first.
    std::unique_ptr<state::AppScope> m_scope;
};

// The dispatch test creates a QWidget, which needs a full application object; the guiless main
// would not do.
QTEST_MAIN(TestCupsPrinting)
#include "tst_cups_printing.moc"
