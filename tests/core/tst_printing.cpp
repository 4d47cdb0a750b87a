#include "core/services/offline_storage_service.h"
#include "core/services/print_helper.h"
#include "core/services/printer_storage.h"
#include "core/services/receipt_service.h"
#include "core/services/thermal_printer_service.h"
#include "features/settings/providers/settings_provider.h"
#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"
#include "platform/storage/storage_client.h"
#include "platform/ui/snack_bar.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/fake_print_system.h"
#include "support/hostile_text.h"
#include "support/receipt_golden.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvex;

namespace {

QByteArray hex(const char *digits) { return QByteArray::fromHex(digits); }

BillModel withFields(const BillModel &bill, const std::function<void(BillModel::Fields &)> &change)
{
    BillModel::Fields f = bill.fields();
    change(f);
    return BillModel(std::move(f));
}

using Outcome = test::FakePrintSystem::Outcome;

// What a poppler tool (pdftotext, pdfinfo, pdffonts, pdfimages) says about a PDF.
QString poppler(const QString &tool, const QByteArray &pdf, QStringList arguments = {})
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("receipt.pdf"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return QStringLiteral("cannot write the PDF");
    out.close();
    QProcess process;
    arguments << file;
    if (tool == QLatin1String("pdftotext"))
        arguments << QStringLiteral("-");
    process.start(tool, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("%1 did not run: %2").arg(tool, process.errorString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first page's size in millimetres, as pdfinfo reads it.
QSizeF pageSizeMm(const QByteArray &pdf)
{
    static const QRegularExpression sizeLine(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const auto match = sizeLine.match(poppler(QStringLiteral("pdfinfo"), pdf));
    const qreal mmPerPoint = 25.4 / 72;
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble() * mmPerPoint, match.captured(2).toDouble() * mmPerPoint)
                            : QSizeF();
}

bool sameSize(const QSizeF &a, const QSizeF &b) { return qAbs(a.width() - b.width()) < 0.2 && qAbs(a.height() - b.height()) < 0.2; }

// When TOLVEX_SCREENSHOTS names a folder, the receipt's first page goes there as a PNG.
void keepPicture(const QByteArray &pdf, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("r.pdf")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(pdf);
    file.close();
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), file.fileName(), folder + QLatin1Char('/') + name});
}

// The receipt as a PDF, with the default page format of the stored paper size.
QByteArray pdfReceipt(const BillModel &bill, const ReceiptTexts &texts, double width = 48)
{
    ReceiptPageFormat format;
    if (width != 48)
        format = ReceiptPageFormat{.width = width, .height = 300, .marginTop = 2, .marginBottom = 2, .marginLeft = 4,
                                   .marginRight = 4};
    return async::runSync(ReceiptService::generateReceipt(bill, format, texts));
}

// The texts in the order pdftotext reads them, checked in sequence.
bool readsInOrder(const QString &text, const QStringList &expected, QString *missing)
{
    qsizetype at = 0;
    for (const QString &piece : expected) {
        const qsizetype found = text.indexOf(piece, at);
        if (found < 0) {
            *missing = piece;
            return false;
        }
        at = found + piece.size();
    }
    return true;
}

BillModel billOfLines(int count, const QString &name = QStringLiteral("Item %1"))
{
    return withFields(test::goldenCashBill(), [count, &name](BillModel::Fields &f) {
        f.items.clear();
        for (int i = 1; i <= count; ++i)
            f.items.push_back(CartItem({.name = name.arg(i, 3, 10, QLatin1Char('0')), .price = Money::fromWholeRupees(i), .quantity = 1}));
        f.total = Money::fromWholeRupees(count * (count + 1) / 2);
        f.receivedAmount = f.total;
    });
}

// Prints a test page without waiting for it; the answer lands in the returned slot, which
// outlives a test that fails before the print ends.
using Answer = std::shared_ptr<std::optional<bool>>;
QCoro::Task<> testPageInto(QString printer, Answer out)
{
    *out = co_await UsbPrinterService::printTestPage(std::move(printer));
}
Answer startTestPage(const QString &printer)
{
    auto answer = std::make_shared<std::optional<bool>>();
    async::fireAndForget(testPageInto(printer, answer));
    return answer;
}

// The golden bill on 80 mm paper: on credit, no shop texts but a footer, a name longer than the
// line and amounts with halves.
BillModel creditBillWithHalves()
{
    return withFields(test::goldenCashBill(), [](BillModel::Fields &f) {
        f.paymentMethod = PaymentMethod::udhar;
        f.customerName = QStringLiteral("Lakshmi");
        f.receivedAmount = std::nullopt;
        f.items = {CartItem({.name = QStringLiteral("Fortune Sunflower Refined Oil 5 Litre Jar - Family Value Pack"),
                             .price = 45.5_rs, .quantity = 1}),
                   CartItem({.name = QStringLiteral("Candy"), .price = 2.5_rs, .quantity = 3})};
        f.total = 53.5_rs;
    });
}

} // namespace

class TestPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- ESC/POS receipts ----

    void cashReceiptOn58mmMatchesTheGoldenBytes()
    {
        test::PrintingFixture f;
        QCOMPARE(EscPosBuilder::buildReceipt(test::goldenCashBill(), test::goldenShopTexts()), test::goldenCashReceipt58());
    }

    void creditReceiptOn80mmMatchesTheGoldenBytes()
    {
        test::PrintingFixture f;
        f.prefs().setInt(QStringLiteral("printer_paper_size"), 1);
        const QByteArray expected = hex("1b40" "1b2100" "1b6101" "1b4501" "1b2110") + "My Shop\n" + hex("1b2100" "1b4500")
            + "================================================\n"
            + hex("1b6100" "1b4501") + "Bill #1042" + hex("1b4500")
            + "\n05/03/2024 02:07 PM\n"
              "Payment: Credit\n"
              "Customer: Lakshmi\n"
              "------------------------------------------------\n"
            + hex("1b4501") + "Item                   Qty                   Amt\n" + hex("1b4500")
            + "------------------------------------------------\n"
              "Fortune Sunflower Refined Oil 5 Litre Jar - Family Value Pack\n"
              "  @46                   x1                    46\n"
              "Candy\n"
              "  @3                    x3                     8\n"
              "------------------------------------------------\n"
            + hex("1b4501" "1b2110") + "TOTAL                                       Rs54\n" + hex("1b2100" "1b4500")
            + "------------------------------------------------\n"
            + hex("1b6101" "1b4501") + "*** UDHAR - Payment Pending ***\n" + hex("1b4500")
            + "================================================\n"
            + hex("1b6101") + "Visit again!\nPowered by Tolvex\n" + hex("1b6403" "1d5600");
        QCOMPARE(EscPosBuilder::buildReceipt(creditBillWithHalves(), ReceiptTexts{.footer = QStringLiteral("Visit again!")}),
                 expected);
    }

    void storedWidthAndFontChangeTheReceipt_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("customWidth");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("fontCommand");
        QTest::newRow("nothing stored") << -1 << -1 << -1 << 32 << hex("1b2100");
        QTest::newRow("80mm") << 1 << -1 << -1 << 48 << hex("1b2100");
        QTest::newRow("unknown paper is 80mm") << 7 << -1 << -1 << 48 << hex("1b2100");
        QTest::newRow("custom width wins") << 0 << 40 << -1 << 40 << hex("1b2100");
        QTest::newRow("custom width 0 ignored") << 1 << 0 << -1 << 48 << hex("1b2100");
        QTest::newRow("font small") << -1 << -1 << 0 << 32 << hex("1b2101");
        QTest::newRow("font large") << -1 << -1 << 2 << 32 << hex("1b2110");
        QTest::newRow("font 9 is normal") << -1 << -1 << 9 << 32 << hex("1b2100");
    }
    void storedWidthAndFontChangeTheReceipt()
    {
        QFETCH(int, paper);
        QFETCH(int, customWidth);
        QFETCH(int, font);
        QFETCH(int, width);
        QFETCH(QByteArray, fontCommand);
        test::PrintingFixture f;
        if (paper >= 0)
            f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        if (customWidth >= 0)
            f.prefs().setInt(QStringLiteral("printer_custom_width"), customWidth);
        if (font >= 0)
            f.prefs().setInt(QStringLiteral("printer_font_size"), font);

        QCOMPARE(EscPosBuilder::getEffectiveWidth(), width);
        const QByteArray receipt = EscPosBuilder::buildReceipt(test::goldenCashBill(), {});
        // Only the second command follows the font; the shop name and the rest stay as they are.
        QVERIFY(receipt.startsWith(hex("1b40") + fontCommand + hex("1b6101" "1b4501" "1b2110")));
        QVERIFY(receipt.contains("\n" + QByteArray(width, '=') + "\n"));
        QVERIFY(!receipt.contains(QByteArray(width + 1, '=')));
        QVERIFY(receipt.endsWith("Powered by Tolvex\n" + hex("1b6403" "1d5600")));
    }

    void missingAndEmptyTexts()
    {
        test::PrintingFixture f;
        const BillModel upiBill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.paymentMethod = PaymentMethod::upi;
            b.customerName = QString();
            b.items.clear();
        });

        // Absent texts leave their lines out; a walk-in sale has no customer line.
        const BillModel walkIn = withFields(upiBill, [](BillModel::Fields &b) { b.customerName.reset(); });
        const QByteArray bare = EscPosBuilder::buildReceipt(walkIn, {});
        QVERIFY(bare.contains("My Shop\n"));
        QVERIFY(!bare.contains("Ph: "));
        QVERIFY(!bare.contains("GSTIN"));
        QVERIFY(!bare.contains("Customer"));
        QVERIFY(bare.contains("Thank you for shopping!\n"));
        // No items: the header line between its two rules, then the total after a rule.
        const QByteArray dashes(32, '-');
        QVERIFY(bare.contains(dashes + "\n" + hex("1b4501") + "Item           Qty           Amt\n" + hex("1b4500") + dashes
                              + "\n" + dashes + "\n" + hex("1b4501" "1b2110") + "TOTAL"));
        // UPI: neither Received nor Change, even with a received amount.
        QVERIFY(!bare.contains("Received"));
        QVERIFY(!bare.contains("Change"));

        // Present but empty: the prefix (or nothing) on a line of its own; an empty footer is no footer.
        const ReceiptTexts empty{.gstNumber = QString(), .footer = QString(), .address = QString(), .shopName = QString(),
                                 .phone = QString()};
        const QByteArray blank = EscPosBuilder::buildReceipt(upiBill, empty);
        QVERIFY(blank.contains(hex("1b2110") + "\n" + hex("1b2100" "1b4500") + "\nPh: \nGSTIN: \n===="));
        QVERIFY(blank.contains("Customer: \n"));
        QVERIFY(blank.contains("Thank you for shopping!\n"));
    }

    void cashReceivedAndChange_data()
    {
        QTest::addColumn<double>("received");
        QTest::addColumn<QByteArray>("lines");
        QTest::newRow("change") << 250.0 << QByteArray("Received                   Rs250\nChange                      Rs39\n");
        QTest::newRow("short") << 200.0 << QByteArray("Received                   Rs200\n====");
        QTest::newRow("exact") << 211.0 << QByteArray("Received                   Rs211\n====");
        QTest::newRow("paise of change round") << 211.6 << QByteArray("Received                   Rs212\nChange                       Rs1\n");
    }
    void cashReceivedAndChange()
    {
        QFETCH(double, received);
        QFETCH(QByteArray, lines);
        test::PrintingFixture f;
        const BillModel bill = withFields(test::goldenCashBill(), [received](BillModel::Fields &b) {
            b.total = 211_rs;
            b.receivedAmount = Money::fromRupees(received);
        });
        const QByteArray receipt = EscPosBuilder::buildReceipt(bill, {});
        QVERIFY2(receipt.contains(hex("1b4500") + lines), receipt.constData());
    }

    void formatLineJoinsWhatDoesNotFit_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("line");
        QTest::newRow("header 48") << "Item" << "Qty" << "Amt" << 48
                                   << "Item                   Qty                   Amt\n";
        QTest::newRow("odd gap: the second gap takes the rest") << "a" << "b" << "cc" << 9 << "a  b   cc\n";
        QTest::newRow("exactly full") << QString(10, 'L') << QString(12, 'M') << QString(10, 'R') << 32
                                      << QString(10, 'L') + ' ' + QString(12, 'M') + ' ' + QString(10, 'R') + '\n';
        QTest::newRow("40 characters at 32") << QString(20, 'L') << QString(10, 'M') << QString(10, 'R') << 32
                                             << QString(20, 'L') + ' ' + QString(10, 'M') + ' ' + QString(10, 'R') + '\n';
        // Lengths count UTF-16 units, not UTF-8 bytes.
        QTest::newRow("hindi") << QStringLiteral("चीनी") << "x1" << "45" << 12 << QStringLiteral("चीनी  x1  45\n");
    }
    void formatLineJoinsWhatDoesNotFit()
    {
        QFETCH(QString, left);
        QFETCH(QString, middle);
        QFETCH(QString, right);
        QFETCH(int, width);
        QFETCH(QString, line);
        QCOMPARE(EscPosBuilder::formatLine(left, middle, right, width), line);
    }

    // Every text of the receipt comes from outside (the shop's profile, the footer, the customer,
    // a product name from a CSV file or the public look-up): control characters and turn-around
    // marks in any of them are dropped, and the receipt is byte for byte the one of the clean
    // texts, so the builder's own commands are the only ones on the wire.
    void outsideTextsCarryNoCommands()
    {
        test::PrintingFixture f;
        const QString dirt = test::hostile::printerCommands() + test::hostile::bidiMarks();
        const QString left = test::hostile::printerCommandsPrinted();
        const auto soiled = [&dirt](const QString &text) { return text + dirt; };
        const auto cleaned = [&left](const QString &text) { return text + left; };
        const auto bill = [](const std::function<QString(const QString &)> &change) {
            return withFields(test::goldenCashBill(), [&change](BillModel::Fields &b) {
                b.customerName = change(*b.customerName);
                for (CartItem &item : b.items) {
                    CartItem::Fields line = item.fields();
                    line.name = change(line.name);
                    item = CartItem(std::move(line));
                }
            });
        };
        const auto texts = [](const std::function<QString(const QString &)> &change) {
            ReceiptTexts t = test::goldenShopTexts();
            for (std::optional<QString> *text : {&t.gstNumber, &t.address, &t.shopName, &t.phone})
                *text = change(**text);
            t.footer = change(QStringLiteral("Visit again"));
            return t;
        };
        const QByteArray printed = EscPosBuilder::buildReceipt(bill(soiled), texts(soiled));
        QCOMPARE(printed, EscPosBuilder::buildReceipt(bill(cleaned), texts(cleaned)));
        QVERIFY(printed.contains("Sharma Kiranap2V\n"));
        QVERIFY(printed.contains("Customer: Rameshp2V\n"));
        // The test page's texts take the same road.
        QCOMPARE(EscPosBuilder::text(dirt), left.toUtf8());
        // A line feed stays: a two-line address prints on two lines.
        QCOMPARE(EscPosBuilder::text(QStringLiteral("12 MG Road\nPune")), QByteArray("12 MG Road\nPune"));
    }

    void testPage_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("font");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray time = "Time: 2024-03-05 14:07:09.123456\n";
        QTest::newRow("nothing stored")
            << -1 << -1
            << hex("1b40" "1b2100" "1b6101" "1b4501") + "TEST PRINT\n" + hex("1b4500") + QByteArray(32, '=') + "\n"
                   + hex("1b6100") + "Printer: Connected\nPaper: 58mm\nWidth: 32 chars\nFont: normal\n" + time
                   + QByteArray(32, '=') + "\n" + hex("1b6101") + "Tolvex\n" + hex("1b6403" "1d5600");
        QTest::newRow("80mm small")
            << 1 << 0
            << hex("1b40" "1b2101" "1b6101" "1b4501") + "TEST PRINT\n" + hex("1b4500") + QByteArray(48, '=') + "\n"
                   + hex("1b6100") + "Printer: Connected\nPaper: 80mm\nWidth: 48 chars\nFont: small\n" + time
                   + QByteArray(48, '=') + "\n" + hex("1b6101") + "Tolvex\n" + hex("1b6403" "1d5600");
    }
    void testPage()
    {
        QFETCH(int, paper);
        QFETCH(int, font);
        QFETCH(QByteArray, expected);
        test::PrintingFixture f;
        ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(14, 7, 9)).addMicros(123456));
        if (paper >= 0)
            f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        if (font >= 0)
            f.prefs().setInt(QStringLiteral("printer_font_size"), font);
        QCOMPARE(EscPosBuilder::buildTestPage(), expected);
    }

    void testPageTimeDropsZeroMicroseconds()
    {
        test::PrintingFixture f;
        ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(9, 5, 0, 7)));
        QVERIFY(EscPosBuilder::buildTestPage().contains("\nTime: 2024-03-05 09:05:00.007\n"));
    }

    // ---- The raw road over a fake print server ----

    void rawJobsGoOnlyToListedQueues()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM-T82"));
        QVERIFY(async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), QStringLiteral("TM-T82"), test::goldenShopTexts())));
        QCOMPARE(fake.accepted.size(), 1);
        QCOMPARE(fake.accepted[0].format, printing::DocumentFormat::raw);
        QCOMPARE(fake.accepted[0].document, test::goldenCashReceipt58());

        // Unlisted, empty, or a listing that fails: nothing is sent.
        QVERIFY(!async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), QStringLiteral("tm-t82"), {})));
        const int listingsBefore = fake.listings;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QString())));
        QCOMPARE(fake.listings, listingsBefore); // an empty name does not even ask the server
        fake.listingFails = true;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QStringLiteral("TM-T82"))));
        QCOMPARE(async::runSync(UsbPrinterService::getWindowsPrinters()), QStringList());
        QCOMPARE(fake.accepted.size(), 1);
    }

    void choosingAPrinterStoresItsName()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("Office"), true);
        fake.addPrinter(QStringLiteral("TM-T82"));
        QCOMPARE(async::runSync(UsbPrinterService::getWindowsPrinters()), QStringList({QStringLiteral("Office"), QStringLiteral("TM-T82")}));
        async::runSync(UsbPrinterService::saveUsbPrinter(QStringLiteral("TM-T82")));
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QStringLiteral("TM-T82"));
        QCOMPARE(PrinterStorage::getSavedPrinter(), (SavedPrinter{QStringLiteral("USB: TM-T82"), QStringLiteral("TM-T82")}));
    }

    void refusedJobIsAFailure()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM-T82"));
        fake.outcomes[QStringLiteral("TM-T82")] = Outcome::refuse;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QStringLiteral("TM-T82"))));
    }

    void jobsForOneQueueRunOneAfterAnother()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("A"));
        fake.addPrinter(QStringLiteral("B"));
        fake.outcomes[QStringLiteral("A")] = Outcome::hold;
        const Answer first = startTestPage(QStringLiteral("A"));
        const Answer second = startTestPage(QStringLiteral("A"));
        const Answer other = startTestPage(QStringLiteral("B"));

        // Another queue is not held up; the second job of A waits for the first.
        QTRY_COMPARE(*other, std::optional<bool>(true));
        QCOMPARE(fake.events.count(QStringLiteral("start A")), 1); // and the order below shows it waited
        QVERIFY(!*first && !*second);

        fake.release();
        QTRY_VERIFY(*first && *second);
        QVERIFY(**first && **second);
        QCOMPARE(fake.events.filter(QStringLiteral(" A")),
                 QStringList({QStringLiteral("start A"), QStringLiteral("end A"), QStringLiteral("start A"),
                              QStringLiteral("end A")}));
    }

    void aJobThatNeverAnswersFailsAtItsTimeLimit()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("A"));
        fake.setJobTimeout(std::chrono::milliseconds(150));
        fake.hangingJobs = 1;
        const Answer hung = startTestPage(QStringLiteral("A"));
        const Answer next = startTestPage(QStringLiteral("A"));

        QTRY_COMPARE(*hung, std::optional<bool>(false));
        // The job was told to withdraw, and the one behind it gets its turn.
        QTRY_COMPARE(fake.abandonedJobs, 1);
        QTRY_COMPARE(*next, std::optional<bool>(true));
        QCOMPARE(fake.accepted.size(), 1);
    }

    // ---- PDF receipts ----

    void pdfReceiptReadsBack()
    {
        test::PrintingFixture f;
        const QByteArray pdf = pdfReceipt(test::goldenCashBill(), test::goldenShopTexts());
        QVERIFY(pdf.startsWith("%PDF"));
        keepPicture(pdf, QStringLiteral("receipt_58mm_cash"));
        const QString text = poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-layout")});
        QString missing;
        QVERIFY2(readsInOrder(text, {QStringLiteral("Sharma Kirana"), QStringLiteral("12 MG Road, Pune"), QStringLiteral("Ph: 9876543210"),
                                     QStringLiteral("GSTIN: 27ABCDE1234F1Z5"), QStringLiteral("Bill #1042"), QStringLiteral("05/03/2024"),
                                     QStringLiteral("Cash"), QStringLiteral("02:07 PM"), QStringLiteral("Customer:"), QStringLiteral("Ramesh"),
                                     QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Amt"), QStringLiteral("Tata Salt 1kg"),
                                     QStringLiteral("2"), QStringLiteral("Rs.56"), QStringLiteral("@ Rs.28"), QStringLiteral("Amul Butter"), QStringLiteral("Rs.60"), QStringLiteral("Parle-G"),
                                     QStringLiteral("Items:"), QStringLiteral("3"), QStringLiteral("TOTAL:"), QStringLiteral("Rs.166"),
                                     QStringLiteral("Received:"), QStringLiteral("Rs.200"), QStringLiteral("Change:"), QStringLiteral("Rs.34"),
                                     QStringLiteral("Thank you for shopping!"), QStringLiteral("Powered by Tolvex")},
                              &missing),
                 qPrintable(missing + QStringLiteral(" in:\n") + text));
        QVERIFY(!text.contains(QStringLiteral("UDHAR")));
        // 48 by 300 mm.
        QVERIFY(sameSize(pageSizeMm(pdf), QSizeF(48, 300)));
    }

    // The PDF receipt takes the same texts: a turn-around mark would print "Ramesh" backwards
    // (or an amount after it), and control characters are no part of what is printed.
    void pdfReceiptDropsTurnAroundMarks()
    {
        test::PrintingFixture f;
        const BillModel bill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.customerName = QString(QChar(0x202E)) + QStringLiteral("Ramesh 500") + test::hostile::printerCommands();
        });
        const QString text = poppler(QStringLiteral("pdftotext"), pdfReceipt(bill, test::goldenShopTexts()));
        QVERIFY2(text.contains(QStringLiteral("Customer: Ramesh")) && !text.contains(QStringLiteral("hsemaR")), qPrintable(text));
        QVERIFY2(!text.contains(QChar(0x1B)) && !text.contains(QChar(0x1D)), qPrintable(text));
    }

    void pdfReceiptDefaultsAndCredit()
    {
        test::PrintingFixture f;
        const QByteArray pdf = pdfReceipt(creditBillWithHalves(), {}, 72);
        keepPicture(pdf, QStringLiteral("receipt_80mm_credit"));
        const QString text = poppler(QStringLiteral("pdftotext"), pdf);
        QVERIFY(text.contains(QStringLiteral("My Shop")));
        QVERIFY(!text.contains(QStringLiteral("Ph:")));
        QVERIFY(!text.contains(QStringLiteral("GSTIN")));
        QVERIFY(text.contains(QStringLiteral("Credit")));
        QVERIFY(text.contains(QStringLiteral("*** UDHAR - Pending ***")));
        QVERIFY(text.contains(QStringLiteral("@ Rs.46")));
        QVERIFY(text.contains(QStringLiteral("Rs.54")));
        QVERIFY(!text.contains(QStringLiteral("Received")));
        QVERIFY(text.contains(QStringLiteral("Thank you for shopping!")));
        // The long name wraps on the narrow column instead of running off the paper.
        QVERIFY(text.contains(QStringLiteral("Fortune")) && text.contains(QStringLiteral("Pack")));
        QVERIFY(sameSize(pageSizeMm(pdf), QSizeF(72, 300)));
    }

    // 200 lines need several 300 mm pages: every line is on one of them, in order.
    void longBillContinuesOnFurtherPages()
    {
        test::PrintingFixture f;
        const QByteArray pdf = pdfReceipt(billOfLines(200), test::goldenShopTexts());
        const QString text = poppler(QStringLiteral("pdftotext"), pdf);
        QStringList expected;
        for (int i = 1; i <= 200; ++i)
            expected << QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0'));
        expected << QStringLiteral("Items:") << QStringLiteral("200") << QStringLiteral("TOTAL:") << QStringLiteral("Rs.20100")
                 << QStringLiteral("Powered by Tolvex");
        QString missing;
        QVERIFY2(readsInOrder(text, expected, &missing), qPrintable(missing));
        const QString info = poppler(QStringLiteral("pdfinfo"), pdf);
        static const QRegularExpression pagesLine(QStringLiteral("Pages:\\s+(\\d+)"));
        const int pages = pagesLine.match(info).captured(1).toInt();
        QVERIFY2(pages > 1, qPrintable(info));
        QCOMPARE(text.count(QStringLiteral("Sharma Kirana")), 1);
    }

    // Extracted text drops Devanagari, so the fonts and the page itself are checked.
    void hindiNamesAreDrawnWithNoto()
    {
        test::PrintingFixture f;
        const BillModel bill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.items = {CartItem({.name = QStringLiteral("चीनी 1 किलो"), .price = 45_rs, .quantity = 1})};
            b.total = 45_rs;
        });
        const QByteArray pdf = pdfReceipt(bill, ReceiptTexts{.shopName = QStringLiteral("శ్రీ స్టోర్స్")});
        keepPicture(pdf, QStringLiteral("receipt_58mm_hindi_telugu"));
        const QString fonts = poppler(QStringLiteral("pdffonts"), pdf);
        QVERIFY2(fonts.contains(QStringLiteral("NotoSansDevanagari")), qPrintable(fonts));
        QVERIFY2(fonts.contains(QStringLiteral("NotoSansTelugu")), qPrintable(fonts));

        // The rendered page carries ink where the name stands: left of the quantity column,
        // below the shop's header.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("r.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        file.close();
        QProcess render;
        render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                                                  QStringLiteral("-singlefile"), file.fileName(), dir.filePath(QStringLiteral("page"))});
        QVERIFY(render.waitForFinished(60000));
        const QImage page(dir.filePath(QStringLiteral("page.png")));
        QVERIFY(!page.isNull());
        const QString text = poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-bbox")});
        // pdftotext still places the Latin words: the name's row lies between "Amt" and "@".
        static const QRegularExpression word(QStringLiteral("yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)<"));
        qreal headsBottom = -1, noteTop = -1;
        for (auto it = word.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(3) == QLatin1String("Amt"))
                headsBottom = m.captured(2).toDouble();
            if (m.captured(3) == QLatin1String("@") && noteTop < 0)
                noteTop = m.captured(1).toDouble();
        }
        QVERIFY2(headsBottom > 0 && noteTop > headsBottom, qPrintable(text));
        const qreal scale = 150.0 / 72.0;
        int ink = 0;
        for (int y = int(headsBottom * scale) + 2; y < int(noteTop * scale); ++y)
            for (int x = 0; x < page.width() / 2; ++x)
                ink += qGray(page.pixel(x, y)) < 128;
        QVERIFY2(ink > 50, qPrintable(QString::number(ink)));
    }

    void logoComesOnlyFromTrustedPlaces()
    {
        test::PrintingFixture f;
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");

        const QString inside = f.env.dataDir() + QStringLiteral("/logo.png");
        const QString outside = f.env.path(QStringLiteral("logo.png"));
        // A sibling whose name begins with the data folder's is still outside it.
        const QString sibling = f.env.dataDir() + QStringLiteral("-x/logo.png");
        QVERIFY(QDir().mkpath(QFileInfo(sibling).path()));
        for (const QString &path : {inside, outside, sibling}) {
            QFile logo(path);
            QVERIFY(logo.open(QIODevice::WriteOnly));
            logo.write(png);
        }
        auto images = [](const QByteArray &pdf) {
            return poppler(QStringLiteral("pdfimages"), pdf, {QStringLiteral("-list")}).count(QStringLiteral("image")) - 0;
        };
        const int none = images(pdfReceipt(test::goldenCashBill(), {}));
        auto withLogo = [](const QString &path) { return ReceiptTexts{.logoPath = path}; };
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(inside))), none + 1);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(outside))), none);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(sibling))), none);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(f.env.dataDir() + QStringLiteral("/../logo.png")))), none);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(f.env.dataDir() + QStringLiteral("/missing.png")))), none);

        // Addresses: only the deployment's own object addresses are fetched.
        int fetched = 0;
        const QString storageHost = QUrl(storage::StorageClient::objectUrl(QStringLiteral("x"))).host();
        for (const QString &host : {storageHost, QStringLiteral("elsewhere.tolvex.invalid")}) {
            http::HttpClient::registerHost(host, [&fetched, png](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
                ++fetched;
                http::HttpResponse response;
                response.statusCode = request.url.path().contains(QLatin1String("missing")) ? 404 : 200;
                response.body = png;
                co_return response;
            });
        }
        const QString issued = storage::StorageClient::objectUrl(QStringLiteral("users/u1/shop_logo.jpg")).toString()
            + QStringLiteral("?alt=media&token=t");
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(issued))), none + 1);
        QCOMPARE(fetched, 1);
        const QString missing = storage::StorageClient::objectUrl(QStringLiteral("users/u1/missing.jpg")).toString();
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(missing))), none);
        QCOMPARE(fetched, 2);
        QUrl otherPort = storage::StorageClient::objectUrl(QStringLiteral("users/u1/shop_logo.jpg"));
        otherPort.setPort(8081); // the same host, another server
        for (const QString &foreign : {QStringLiteral("http://elsewhere.tolvex.invalid/logo.png"),
                                       QStringLiteral("http://") + storageHost + QStringLiteral("/other/logo.png"),
                                       QStringLiteral("http://user@") + storageHost + QStringLiteral("/v0/b/x/o/logo.png"),
                                       otherPort.toString()})
            QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(foreign))), none);
        QCOMPARE(fetched, 2);
        http::HttpClient::unregisterHost(storageHost);
        http::HttpClient::unregisterHost(QStringLiteral("elsewhere.tolvex.invalid"));
    }

    void pdfJobGoesToTheTargetAsBillNumber()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("Office"));
        f.prefs().setInt(QStringLiteral("printer_paper_size"), 3);
        const printing::PrinterInfo office = fake.installed.first();
        QVERIFY(async::runSync(ReceiptService::directPrintReceipt(test::goldenCashBill(), {}, office)));
        QCOMPARE(fake.accepted.size(), 1);
        QCOMPARE(fake.accepted[0].printer, QStringLiteral("Office"));
        QCOMPARE(fake.accepted[0].title, QStringLiteral("Bill_1042"));
        QCOMPARE(fake.accepted[0].format, printing::DocumentFormat::pdf);
        QVERIFY(sameSize(pageSizeMm(fake.accepted[0].document), QSizeF(72, 300)));

        fake.outcomes[QStringLiteral("Office")] = Outcome::refuse;
        QVERIFY_THROWS_EXCEPTION(printing::PrintError,
                                 async::runSync(ReceiptService::directPrintReceipt(test::goldenCashBill(), {}, office)));
    }

    // ---- Print dispatch ----

    // Installed printers are written "Name", "Name*" (the default) or "Name!" (refuses jobs).
    void dispatchDecisionTable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("rawPrinter");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QString>("rememberedAfter");

        const QString select = QStringLiteral("Print failed. Select your printer in Settings → Hardware.");
        const QString none = QStringLiteral("Print failed: No printer selected. Go to Settings → Hardware.");
        const QString reconnect = QStringLiteral("Print failed. Reconnect your printer in Settings → Hardware.");
        const QString chrome = QStringLiteral("USB printing requires Chrome on Windows. Use Settings → Hardware to connect.");
        using L = QStringList;
        QTest::newRow("fresh: PDF on the default") << "system" << "" << "" << L{"Home", "Office*"} << "" << false << L{"pdf:Office"} << "";
        QTest::newRow("fresh: PDF on the first") << "system" << "" << "" << L{"Home", "Office"} << "" << false << L{"pdf:Home"} << "";
        QTest::newRow("fresh: nothing installed") << "system" << "" << "" << L{} << select << true << L{} << "";
        QTest::newRow("system: raw printer takes it") << "system" << "TM" << "" << L{"TM", "Office*"} << "" << false << L{"raw:TM"} << "";
        QTest::newRow("system: raw name in another case, PDF by that name")
            << "system" << "tm-t82" << "" << L{"Office*", "TM-T82"} << "" << false << L{"pdf:TM-T82"} << "TM-T82";
        QTest::newRow("system: raw and PDF refused") << "system" << "TM" << "" << L{"TM!", "Office*"} << select << true << L{} << "TM";
        QTest::newRow("system: remembered PDF printer") << "system" << "" << "Office" << L{"Home*", "Office"} << "" << false
                                                        << L{"pdf:Office"} << "Office";
        QTest::newRow("system: remembered printer removed") << "system" << "" << "Gone" << L{"Home*"} << select << true << L{} << "Gone";
        QTest::newRow("usb without a name") << "usb" << "" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("usb prints") << "usb" << "TM" << "" << L{"TM", "Office*"} << "" << false << L{"raw:TM"} << "";
        QTest::newRow("usb refused: no PDF attempt") << "usb" << "TM" << "" << L{"TM!", "Office*"} << reconnect << true << L{} << "";
        QTest::newRow("usb printer removed") << "usb" << "TM" << "" << L{"Office*"} << reconnect << true << L{} << "";
        QTest::newRow("bluetooth") << "bluetooth" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("wifi") << "wifi" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("webBluetooth") << "webBluetooth" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("sunmi is never available") << "sunmi" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("webSerial") << "webSerial" << "TM" << "" << L{"TM"} << chrome << false << L{} << "";
    }
    void dispatchDecisionTable()
    {
        QFETCH(QString, type);
        QFETCH(QString, rawPrinter);
        QFETCH(QString, remembered);
        QFETCH(QStringList, installed);
        QFETCH(QString, message);
        QFETCH(bool, retry);
        QFETCH(QStringList, jobs);
        QFETCH(QString, rememberedAfter);

        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        for (QString name : installed) {
            const bool isDefault = name.endsWith(QLatin1Char('*'));
            if (name.endsWith(QLatin1Char('!'))) {
                name.chop(1);
                fake.outcomes[name] = Outcome::refuse;
            }
            if (isDefault)
                name.chop(1);
            fake.addPrinter(name, isDefault);
        }
        async::runSync(PrinterStorage::saveUsbPrinterName(rawPrinter));
        if (!remembered.isEmpty())
            async::runSync(PrinterStorage::saveSystemPrinter(remembered, QStringLiteral("ipp://localhost/printers/") + remembered));

        QWidget window;
        window.resize(480, 320);
        window.show();
        ui::SnackBarHost *host = ui::SnackBarHost::of(&window);
        const PrinterState state(PrinterState::Fields{.printerType = PrinterTypeOption::fromString(type)});
        int retries = 0;
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), state, host, std::nullopt, [&retries] { ++retries; }));

        ui::SnackBar *bar = host->current();
        if (message.isEmpty()) {
            QVERIFY2(!bar, bar ? qPrintable(bar->text()) : "");
        } else {
            QVERIFY(bar);
            QCOMPARE(bar->text(), message);
            QCOMPARE(bar->duration(), std::chrono::milliseconds(4000));
            QCOMPARE(bar->actionButton() != nullptr, retry);
            if (retry) {
                QCOMPARE(bar->actionButton()->text(), QStringLiteral("Retry"));
                bar->actionButton()->click();
                QCOMPARE(retries, 1);
            }
        }
        QStringList made;
        for (const printing::PrintJob &job : fake.accepted)
            made << (job.format == printing::DocumentFormat::raw ? QStringLiteral("raw:") : QStringLiteral("pdf:")) + job.printer;
        QCOMPARE(made, jobs);
        QCOMPARE(PrinterStorage::getSystemPrinterName(), rememberedAfter);
    }

    void withoutRetryTheMessageHasNoAction()
    {
        test::PrintingFixture f;
        test::FakePrintSystem::installIn(f.scope);
        QWidget window;
        window.show();
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), usb, ui::SnackBarHost::of(&window)));
        QVERIFY(ui::SnackBarHost::of(&window)->current());
        QVERIFY(!ui::SnackBarHost::of(&window)->current()->actionButton());
    }

    // The payment sheet's Retry prints once more, without offering Retry again.
    void retryPrintsOnceMore()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        fake.outcomes[QStringLiteral("TM")] = Outcome::refuse;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        QWidget window;
        window.show();
        ui::SnackBarHost *host = ui::SnackBarHost::of(&window);
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        const BillModel bill = test::goldenCashBill();
        auto again = [bill, usb, host] { async::fireAndForget(PrintHelper::printReceipt(bill, usb, host)); };
        async::runSync(PrintHelper::printReceipt(bill, usb, host, std::nullopt, again));
        QVERIFY(host->current() && host->current()->actionButton());
        const int attempts = fake.events.count(QStringLiteral("start TM"));
        host->current()->actionButton()->click();
        QTRY_COMPARE(fake.events.count(QStringLiteral("start TM")), attempts + 1);
        QTRY_VERIFY(host->current() && !host->current()->actionButton());
        QCOMPARE(host->current()->text(), QStringLiteral("Print failed. Reconnect your printer in Settings → Hardware."));
    }

    void receiptsCarryTheShopAndItsFooter()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        UserModel::Fields shop;
        shop.shopName = QStringLiteral("Sharma Kirana");
        shop.phone = QStringLiteral("9876543210");
        shop.settings = UserSettings().copyWith({.receiptFooter = QStringLiteral("Visit again")});
        const std::optional<UserModel> profile = UserModel(shop);
        QWidget window;
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), usb, ui::SnackBarHost::of(&window), profile));
        QCOMPARE(fake.accepted.size(), 1);
        QVERIFY(fake.accepted[0].document.contains("Sharma Kirana\n"));
        QVERIFY(fake.accepted[0].document.contains("Ph: 9876543210\n"));
        QVERIFY(fake.accepted[0].document.contains("Visit again\n"));

        // The printer's own footer comes first.
        const PrinterState withFooter(PrinterState::Fields{.printerType = PrinterTypeOption::usb,
                                                           .receiptFooter = QStringLiteral("Printer footer")});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), withFooter, ui::SnackBarHost::of(&window), profile));
        QVERIFY(fake.accepted[1].document.contains("Printer footer\n"));
        QVERIFY(!fake.accepted[1].document.contains("Visit again"));
    }

    // A dialog that started the print may be gone before the print ends.
    void aClosedWindowOnlyLosesTheMessage()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        fake.outcomes[QStringLiteral("TM")] = Outcome::hold;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        auto window = std::make_unique<QWidget>();
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        auto done = std::make_shared<bool>(false);
        auto print = [](PrinterState state, ui::SnackBarHost *host, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await PrintHelper::printReceipt(test::goldenCashBill(), state, host);
            *done = true;
        };
        async::fireAndForget(print(usb, ui::SnackBarHost::of(window.get()), done));
        QTRY_COMPARE(fake.events.count(QStringLiteral("start TM")), 1);
        window.reset();
        fake.outcomes[QStringLiteral("TM")] = Outcome::refuse;
        fake.release();
        QTRY_VERIFY(*done);
    }

    // ---- Printer state ----

    void printerStateLoadsDefaultsWithNothingStored()
    {
        test::PrintingFixture f;
        const PrinterState &s = printerProvider(f.scope).value();
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName());
        QVERIFY(!s.printerAddress());
        QCOMPARE(s.paperSizeIndex(), 0);
        QCOMPARE(s.fontSizeIndex(), 1);
        QCOMPARE(s.customWidth(), 0);
        QCOMPARE(s.printerType(), PrinterTypeOption::system);
        QCOMPARE(s.receiptFooter(), QString());
        QCOMPARE(s.printCopies(), 1);
        QCOMPARE(s.receiptLanguage(), ReceiptLanguage::english);
        QCOMPARE(s.cutMode(), CutMode::fullCut);
        QCOMPARE(s.printDensity(), 1);
        QVERIFY(!s.isScanning() && !s.autoPrint() && !s.openCashDrawer() && !s.showQrOnReceipt()
                && !s.showGstBreakdown() && !s.showLogoOnThermal() && !s.showCopyLabel() && !s.showHsnOnReceipt());
        // The record before loading starts at 80 mm; the provider never shows it.
        QCOMPARE(PrinterState().paperSizeIndex(), 1);
    }

    void printerStateLoadsStoredKeys()
    {
        test::PrintingFixture f;
        Prefs &p = f.prefs();
        p.setString(QStringLiteral("printer_name"), QStringLiteral("USB: TM-T82"));
        p.setString(QStringLiteral("printer_type"), QStringLiteral("usb"));
        p.setInt(QStringLiteral("printer_paper_size"), 1);
        p.setString(QStringLiteral("printer_receipt_footer"), QStringLiteral("Visit again"));
        p.setString(QStringLiteral("printer_cut_mode"), QStringLiteral("partialCut"));
        p.setString(QStringLiteral("printer_receipt_language"), QStringLiteral("hindi"));
        p.setBool(QStringLiteral("printer_show_hsn"), true);
        p.setInt(QStringLiteral("printer_density"), 2);

        const PrinterState &s = printerProvider(f.scope).value();
        // A name without an address is no printer.
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName());
        QCOMPARE(s.printerType(), PrinterTypeOption::usb);
        QCOMPARE(s.paperSizeIndex(), 1);
        QCOMPARE(s.receiptFooter(), QStringLiteral("Visit again"));
        QCOMPARE(s.cutMode(), CutMode::partialCut);
        QCOMPARE(s.receiptLanguage(), ReceiptLanguage::hindi);
        QVERIFY(s.showHsnOnReceipt());
        QCOMPARE(s.printDensity(), 2);
    }

    void optionNamesReadExactly_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("type");
        QTest::newRow("usb") << "usb" << int(PrinterTypeOption::usb);
        QTest::newRow("webSerial") << "webSerial" << int(PrinterTypeOption::webSerial);
        QTest::newRow("wrong case") << "USB" << int(PrinterTypeOption::system);
        QTest::newRow("unknown") << "network" << int(PrinterTypeOption::system);
        QTest::newRow("empty") << "" << int(PrinterTypeOption::system);
    }
    void optionNamesReadExactly()
    {
        QFETCH(QString, stored);
        QFETCH(int, type);
        QCOMPARE(int(PrinterTypeOption::fromString(stored)), type);
        QCOMPARE(CutMode::fromString(QStringLiteral("PartialCut")), CutMode::fullCut);
        QCOMPARE(ReceiptLanguage::fromString(QStringLiteral("Hindi")), ReceiptLanguage::english);
        QCOMPARE(ReceiptLanguage(ReceiptLanguage::hindi).displayName(), QStringLiteral("हिन्दी"));
        QCOMPARE(PrinterTypeOption(PrinterTypeOption::sunmi).displayName(), QStringLiteral("Sunmi Built-in"));
    }

    void connectAndDisconnect()
    {
        test::PrintingFixture f;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM-T82")));
        async::runSync(PrinterStorage::savePrinterType(QStringLiteral("usb")));
        f.prefs().setBool(QStringLiteral("printer_show_copy_label"), true);
        PrinterNotifier &printer = printerProvider(f.scope);
        QSignalSpy changes(&printer, &state::ProviderBase::changed);

        QVERIFY(async::runSync(printer.connectPrinter(QStringLiteral("USB: TM-T82"), QStringLiteral("TM-T82"))));
        QVERIFY(printer.value().isConnected());
        QVERIFY(!printer.value().isScanning());
        QCOMPARE(printer.value().printerName(), std::optional<QString>(QStringLiteral("USB: TM-T82")));
        QCOMPARE(printer.value().printerAddress(), std::optional<QString>(QStringLiteral("TM-T82")));
        QCOMPARE(changes.count(), 2); // scanning, then connected
        QCOMPARE(f.prefs().getString(QStringLiteral("printer_name")), std::optional<QString>(QStringLiteral("USB: TM-T82")));
        QCOMPARE(f.prefs().getBool(QStringLiteral("printer_is_connected")), std::optional<bool>(true));

        async::runSync(printer.setPaperSize(1));
        async::runSync(printer.setPrintDensity(2));
        async::runSync(printer.disconnectPrinter());
        const PrinterState &s = printer.value();
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName() && !s.printerAddress());
        QCOMPARE(s.paperSizeIndex(), 1);
        QCOMPARE(s.printDensity(), 2);
        QVERIFY(!s.showCopyLabel());
        // "None" means none: no raw printer is left and receipts take the system road.
        QCOMPARE(s.printerType(), PrinterTypeOption::system);
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QString());
        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("system"));
        QVERIFY(!PrinterStorage::getSavedPrinter());
    }

    void settersSurviveARestart()
    {
        test::PrintingFixture f;
        async::runSync(printerProvider(f.scope).setPaperSize(1));
        async::runSync(printerProvider(f.scope).setPrinterType(PrinterTypeOption::usb));
        QCOMPARE(printerProvider(f.scope).value().paperSizeIndex(), 1);

        state::AppScope restarted;
        async::runSync(PrinterStorage::initialize());
        QCOMPARE(printerProvider(restarted).value().paperSizeIndex(), 1);
        QCOMPARE(printerProvider(restarted).value().printerType(), PrinterTypeOption::usb);
    }

    void copyWithKeepsWhatItIsNotGiven()
    {
        const PrinterState start(PrinterState::Fields{.printerName = QStringLiteral("A"), .receiptFooter = QStringLiteral("F")});
        const PrinterState changed = start.copyWith({.isScanning = true, .printDensity = 0});
        QVERIFY(changed.isScanning());
        QCOMPARE(changed.printDensity(), 0);
        QCOMPARE(changed.printerName(), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(changed.receiptFooter(), QStringLiteral("F"));
        QCOMPARE(start.copyWith({}), start);
    }
};

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
