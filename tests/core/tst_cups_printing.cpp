// Receipts through a real print server: a private cupsd started by the test.

#include "core/services/printer_storage.h"
#include "core/services/thermal_printer_service.h"
#include "platform/async/run_sync.h"
#include "platform/printing/print_system.h"
#include "platform/state/app_scope.h"

#include "support/private_cups.h"
#include "support/receipt_golden.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;

namespace {
const QString kThermal = QStringLiteral("Counter_Thermal");
const QString kOffice = QStringLiteral("Office_Laser");
} // namespace

class TestCupsPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_cups = std::make_unique<test::PrivateCups>();
        if (!m_cups->unavailableReason().isEmpty())
            QSKIP(qPrintable(QStringLiteral("No private print server: ") + m_cups->unavailableReason()));
        QVERIFY2(m_cups->addQueue(kThermal), qPrintable(m_cups->failure()));
        QVERIFY2(m_cups->addQueue(kOffice), qPrintable(m_cups->failure()));
    }
    void cleanupTestCase() { m_cups.reset(); }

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
        const QStringList names = async::runSync(UsbPrinterService::getWindowsPrinters());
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
        QTRY_COMPARE_WITH_TIMEOUT(m_cups->captured(kThermal).size(), before + test::goldenCashReceipt58().size(), 15000);
        QCOMPARE(m_cups->captured(kThermal).mid(before), test::goldenCashReceipt58());
    }

    void testPageArrives()
    {
        const qsizetype before = m_cups->captured(kThermal).size();
        QVERIFY(async::runSync(UsbPrinterService::printTestPage(kThermal)));
        QTRY_VERIFY_WITH_TIMEOUT(m_cups->captured(kThermal).mid(before).endsWith(QByteArray::fromHex("1b6403" "1d5600")), 15000);
        QVERIFY(m_cups->captured(kThermal).mid(before).startsWith(QByteArray::fromHex("1b40" "1b2100" "1b6101" "1b4501") + "TEST PRINT\n"));
    }

    // Only a queue that the server lists receives anything; a name that merely resembles one
    // (CUPS matches names without regard to case) is refused before a job is made.
    void unlistedNamesAreRefused_data()
    {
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
        QTest::qWait(300);
        QCOMPARE(m_cups->captured(kThermal), before);
    }

    void aQueueThatRefusesJobsIsAFailure()
    {
        QVERIFY2(m_cups->runTool(QStringLiteral("cupsreject"), {kOffice}), qPrintable(m_cups->failure()));
        const bool printed = async::runSync(UsbPrinterService::printTestPage(kOffice));
        QVERIFY2(m_cups->runTool(QStringLiteral("cupsaccept"), {kOffice}), qPrintable(m_cups->failure()));
        QVERIFY(!printed);
        QVERIFY(async::runSync(UsbPrinterService::printTestPage(kOffice)));
    }

private:
    std::unique_ptr<test::PrivateCups> m_cups;
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
};

QTEST_MAIN(TestCupsPrinting)
#include "tst_cups_printing.moc"
