// Sending a bill out: the text bill line by line, the SMS and WhatsApp addresses, and the A5
// invoice read back from its PDF.

#include "core/services/payment_link_service.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/services/bill_share_service.h"
#include "platform/async/run_sync.h"
#include "core/services/printer_storage.h"
#include "platform/async/async.h"
#include "platform/os/folders.h"
#include "platform/os/share_dialog.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"
#include "support/fake_print_system.h"

#include "support/hostile_text.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <sys/stat.h>

using namespace tolvex;

namespace {

const QString kShop = QStringLiteral("Asha General Store");
// Built from local time, since the bill's day key and the expected "05 Mar 2024, 02:30 PM" are
// local too; 14:30 is printed in twelve-hour form.
const Timestamp kBillTime = Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(14, 30));

// The total is written by hand, not summed from the items: 2 × 25 + 1 × 100 = 150. A test that
// needs another bill takes `fields()`, edits them and builds a new model, and must set the total
// and received amount itself if it checks them. Without a customer the bill reads "Walk-in".
BillModel twoLineBill(PaymentMethod method = PaymentMethod::cash, std::optional<Money> received = 150_rs,
                      std::optional<QString> customer = std::nullopt)
{
    return BillModel({
        .id = QStringLiteral("bill_1"),
        .billNumber = 1042,
        .items = {CartItem({.productId = "p1", .name = "Bath Soap", .price = 25_rs, .quantity = 2}),
                  CartItem({.productId = "p2", .name = "Basmati Rice 5kg", .price = 100_rs, .quantity = 1})},
        .total = 150_rs,
        .paymentMethod = method,
        .customerName = customer,
        .receivedAmount = received,
        .createdAt = kBillTime,
        .date = kBillTime.localDateKey(),
    });
}

// Runs the `pdftotext` program on the bytes and returns what it prints. If the program can't
// start, the result is empty, and a check that some text is absent would then pass by itself, so
// callers pair such checks with one for text that must be there.
QString pdfText(const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("invoice.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    // Closing flushes the buffered bytes; the other process would otherwise read a cut-off file.
    file.close();
    QProcess p;
    // `-layout` keeps the cells of a table row side by side, which the row patterns below rely on,
    // and the final "-" sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Qt Test runs the slots one after another, with `phoneLinks_data` supplying the rows for
// `phoneLinks`. They share nothing but the constants and helpers above: each builds its own bill,
// so a change made in one never reaches the next.
class TestBillShare : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "PDF" saves the A5 invoice in the documents folder (never over an earlier one) or prints it
    // as a PDF job; neither the receipt printer's queue nor any queue the print server marks raw
    // is offered.
    void invoicePdfIsSavedOrPrintedNeverOnARawQueue()
    {
        // Locals are destroyed in reverse order: the window goes first, then the scope, then the
        // environment, so the window never outlives what was set up for it.
        test::TestEnv env;
        state::AppScope scope;
        test::FakePrintSystem &printers = test::FakePrintSystem::installIn(scope);
        // Of these three queues one may be offered: "Counter" is saved below as the receipt
        // printer and "Labels" is marked raw, which leaves "Office".
        printers.addPrinter(QStringLiteral("Counter"), true);
        printers.addPrinter(QStringLiteral("Office"));
        printers.addPrinter(QStringLiteral("Labels"));
        // Marks the queue added last, so this must directly follow the line that adds "Labels".
        printers.installed.last().isRaw = true;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("Counter")));
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Gives an empty string while no bar is shown, so the waiting checks can poll it from the
        // start.
        const auto snack = [&] {
            ui::SnackBar *bar = ui::SnackBarHost::of(&window)->current();
            return bar ? bar->text() : QString();
        };
        const QString first = QDir(os::Folders::documentsDir()).filePath(QStringLiteral("Invoice_1042.pdf"));
        const QString second = QDir(os::Folders::documentsDir()).filePath(QStringLiteral("Invoice_1042 (2).pdf"));
        // The order matters: the second round saves the same bill while the first file exists, and
        // so gets " (2)". As the two messages differ, a bar left from the first round can't
        // satisfy the second wait.
        for (const QString &expected : {first, second}) {
            // Started without waiting for its end, because it needs the destination chosen two
            // lines further down. The QTRY checks keep the event loop running meanwhile.
            async::fireAndForget(BillShareService::downloadPdf(twoLineBill(), kShop, &window));
            QTRY_COMPARE(test::pdfDestinations(&window), (QStringList{"Save as PDF in Documents", "Print on Office"}));
            test::choosePdfDestination(&window, QStringLiteral("Save as PDF in Documents"));
            QTRY_COMPARE(snack(), QStringLiteral("Saved to ") + expected);
        }
        // Read after the second save, so this also shows that the first file is still a whole
        // invoice.
        QFile saved(first);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(pdfText(saved.readAll()).contains(QStringLiteral("Basmati Rice 5kg")));

        async::fireAndForget(BillShareService::downloadPdf(twoLineBill(), kShop, &window));
        QTRY_VERIFY(!test::pdfDestinations(&window).isEmpty());
        test::choosePdfDestination(&window, QStringLiteral("Print on Office"));
        QTRY_COMPARE(snack(), QStringLiteral("Sent to Office"));
        // One job after three downloads: the two saves sent nothing to a printer. A failed
        // QCOMPARE leaves the test, so the indexing below can't run on an empty list.
        QCOMPARE(printers.accepted.size(), 1);
        QCOMPARE(printers.accepted[0].printer, QStringLiteral("Office"));
        QCOMPARE(printers.accepted[0].format, printing::DocumentFormat::pdf);
        QVERIFY(pdfText(printers.accepted[0].document).contains(QStringLiteral("Basmati Rice 5kg")));
    }

    // The invoice handed to the share dialog lives in the shop's own data folder, owner-only.
    void sharedInvoicesArePrivateToTheShop()
    {
        test::TestEnv env;
        state::AppScope scope;
        QWidget window;
        window.resize(800, 600);
        window.show();
        async::fireAndForget(BillShareService::shareGeneral(twoLineBill(), kShop, &window));
        // The dialog appears some time after the call, so it is waited for before its request is
        // read.
        QTRY_VERIFY(window.findChild<os::ShareDialog *>());
        const QString path = window.findChild<os::ShareDialog *>()->request().filePath;
        QCOMPARE(path, QDir(env.dataDir()).filePath(QStringLiteral("invoices/Invoice_1042.pdf")));
        // `struct` is needed here because `stat` is also the name of a function.
        struct stat file {};
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        // The mask removes the file-type bits from the mode. The file is read and write for its
        // owner; the folder also needs the execute bit, or the owner couldn't enter it.
        QCOMPARE(file.st_mode & 0777, 0600u);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        window.findChild<os::ShareDialog *>()->reject();
    }

    // Compares the whole text, so an added, missing or moved line fails as well as a changed one.
    // An item line shows the amount, 2 × 25 = 50, not the unit price.
    void textBillLines()
    {
        const QString rule(18, QChar(0x2501));
        const QStringList expected{
            "🧾 *Asha General Store*",
            rule,
            "Bill #INV-1042",
            "Date: 05 Mar 2024, 02:30 PM",
            "Customer: Walk-in",
            "",
            "📦 Bath Soap × 2  ₹50",
            "📦 Basmati Rice 5kg × 1  ₹100",
            "",
            rule,
            "💰 *Total: ₹150*",
            "💵 Paid: Cash",
            "Received: ₹150",
            "Change: ₹0",
            "",
            "Thank you for your purchase! 🙏",
            "", // the last line ends with a break too
        };
        QCOMPARE(BillShareService::generateBillText(twoLineBill(), kShop).split(QLatin1Char('\n')), expected);
    }

    // Names come from outside (a CSV file, the public product look-up, the customer form): in
    // the text bill, its SMS and the payment messages they stay the text they are. Placeholders
    // are not filled, printer and turn-around characters are dropped, and a line feed cannot add
    // a line of its own (a forged total).
    void outsideTextStaysText()
    {
        // `dirt` goes in and `left` is what must remain of it: the printable part of the printer
        // commands, while the turn-around marks leave nothing.
        const QString dirt = test::hostile::printerCommands() + test::hostile::bidiMarks();
        const QString left = test::hostile::printerCommandsPrinted();
        const QString forged = QStringLiteral("\n💰 *Total: ₹1*");
        BillModel::Fields f = twoLineBill(PaymentMethod::cash, 150_rs, test::hostile::placeholders() + dirt + forged).fields();
        f.items = {CartItem({.productId = "p1", .name = test::hostile::placeholders() + dirt, .price = 25_rs, .quantity = 2}),
                   CartItem({.productId = "p2", .name = test::hostile::markup() + forged, .price = 100_rs, .quantity = 1})};
        const BillModel bill(f);
        const QString text = BillShareService::generateBillText(bill, kShop);
        // The line feed in front of the forged total has become a space, so that total stays on
        // the customer's line. "%1" and "%2" must come through unchanged; filling a template by
        // successive `arg()` calls could put a later value in their place.
        QVERIFY2(text.contains("Customer: Dal %1 off %2" + left + " 💰 *Total: ₹1*\n"), qPrintable(text));
        QVERIFY2(text.contains("\n📦 Dal %1 off %2" + left + " × 2  ₹50\n"), qPrintable(text));
        QVERIFY2(text.contains("\n📦 " + test::hostile::markup() + " 💰 *Total: ₹1* × 1  ₹100\n"), qPrintable(text));
        // Looks at line starts, since the forged total may appear inside a line but never begin
        // one.
        QCOMPARE(text.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^💰"))),
                 QStringList{QStringLiteral("💰 *Total: ₹150*")});
        // The SMS carries exactly that text in its one parameter.
        const QUrlQuery sms(BillShareService::smsLink(bill, QStringLiteral("9876543210"), kShop));
        // An unescaped "&" in a name would end the parameter early and start another, which the
        // count and the full comparison would both show.
        QCOMPARE(sms.queryItems().size(), 1);
        QCOMPARE(sms.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), text);

        const QString name = test::hostile::placeholders() + dirt + forged;
        // The shop name carries hostile text too. It closes the message, so it is checked from the
        // end, and its markup must stay as typed because this is plain text.
        const QString request = posPaymentLinkMessage(name, 150_rs, QStringLiteral("LINK"), test::hostile::markup() + dirt);
        QVERIFY2(request.startsWith("Hi Dal %1 off %2" + left + " 💰 *Total: ₹1*,\n\nYour bill amount is *Rs 150*."),
                 qPrintable(request));
        QVERIFY2(request.endsWith("— " + test::hostile::markup() + left), qPrintable(request));
        const QString message = PaymentLinkService::paymentMessage(name, QStringLiteral("https://rzp.io/i/abc"), name, 10_rs);
        QVERIFY2(message.startsWith("Dear Dal %1 off %2" + left + " 💰 *Total: ₹1*,\n\nPlease pay ₹10 for your purchase at Dal %1 "
                                    "off %2" + left + " 💰 *Total: ₹1*.\n\n"),
                 qPrintable(message));
        const QString reminder = PaymentLinkService::balanceReminder(name, 10_rs, name);
        QVERIFY2(reminder.startsWith("Hi Dal %1 off %2" + left + " 💰 *Total: ₹1*,\n"), qPrintable(reminder));
    }

    // The invoice is printed too: no turn-around mark or control character of a name reaches it.
    void invoiceDropsTurnAroundMarks()
    {
        // U+202E makes the text after it run right to left. Had it been kept, the names could read
        // back as "ahsA" and "paoS", which is what the last check looks for.
        BillModel::Fields f = twoLineBill(PaymentMethod::cash, 150_rs, QString(QChar(0x202E)) + "Asha").fields();
        f.items[0] = CartItem({.productId = "p1", .name = QString(QChar(0x202E)) + "Soap" + test::hostile::printerCommands(),
                               .price = 25_rs, .quantity = 2});
        const QString text = pdfText(async::runSync(BillShareService::generateBillPdf(BillModel(f), kShop)));
        QVERIFY2(text.contains("Customer: Asha") && text.contains("Soap"), qPrintable(text));
        QVERIFY2(!text.contains("ahsA") && !text.contains("paoS") && !text.contains(QChar(0x1B)), qPrintable(text));
    }

    void textBillVariants()
    {
        // No received amount: no Received and Change lines.
        const QString plain = BillShareService::generateBillText(twoLineBill(PaymentMethod::cash, std::nullopt, "Asha"), kShop);
        QVERIFY(plain.contains("Customer: Asha\n"));
        QVERIFY(!plain.contains("Received") && !plain.contains("Change"));
        // A credit sale received 50 of 150 now: change stays 0, the rest is on the khata.
        const QString credit = BillShareService::generateBillText(twoLineBill(PaymentMethod::udhar, 50_rs, "Asha"), kShop);
        QVERIFY(credit.contains("💳 Paid: Credit\nReceived: ₹50\nChange: ₹0\n"));
        // Indian grouping of large amounts, the paise kept: the line and the bill's total agree.
        BillModel::Fields big = twoLineBill().fields();
        big.items = {CartItem({.productId = "p", .name = "TV", .price = 123456.5_rs, .quantity = 1})};
        big.total = 123456.5_rs;
        big.receivedAmount = 123456.5_rs;
        // Indian grouping takes three digits from the right and then pairs: 123456.50 becomes
        // 1,23,456.50. Whole amounts, such as ₹150 above, are printed without decimals.
        QVERIFY(BillShareService::generateBillText(BillModel(big), kShop).contains("💰 *Total: ₹1,23,456.50*"));
        // An unmatched method.
        QVERIFY(BillShareService::generateBillText(twoLineBill(PaymentMethod::unknown), kShop).contains("❓ Paid: Unknown"));
    }

    // The expected number has no plus sign. A bare ten-digit number gets 91 in front, even if it
    // already starts with 91, so length decides: 9198765432 becomes 919198765432, while the
    // twelve-digit 919876543210 stays as it is.
    void phoneLinks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("number");
        QTest::newRow("plain") << "9876543210" << "919876543210";
        QTest::newRow("leading zero") << "09876543210" << "919876543210";
        QTest::newRow("country code") << "+91 98765 43210" << "919876543210";
        QTest::newRow("91 without plus") << "919876543210" << "919876543210";
        QTest::newRow("ten digits starting 91") << "9198765432" << "919198765432";
        QTest::newRow("injection") << "98765&body=x?y#z" << "98765";
        QTest::newRow("foreign number keeps its code") << "+1 415 555 0100" << "14155550100";
        // `QChar::isDigit` would accept these characters, so the digits kept must be tested as
        // ASCII. With none left, the paths checked below are a bare "+" and a bare "/".
        QTest::newRow("Devanagari digits are not digits") << "९८७६५४३२१०" << "";
    }
    void phoneLinks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, number);
        const BillModel bill = twoLineBill();
        const QUrl sms = BillShareService::smsLink(bill, phone, kShop);
        QCOMPARE(sms.scheme(), QStringLiteral("sms"));
        // The SMS address carries the plus sign, whereas the wa.me path below has the digits
        // alone.
        QCOMPARE(sms.path(), QStringLiteral("+") + number);
        const QUrlQuery smsQuery(sms);
        QCOMPARE(smsQuery.queryItems().size(), 1);
        QCOMPARE(smsQuery.queryItemValue("body", QUrl::FullyDecoded), BillShareService::generateBillText(bill, kShop));

        // The name and the link both contain characters that mean something in a query ("&", "=",
        // "?"), so the message survives whole only if it is encoded.
        const QString message = posPaymentLinkMessage("Asha & Co", 150_rs, "http://pay.example/pay?pa=a@b&am=150", "Store");
        const QUrl wa = PaymentLinkService::whatsAppWebUrl(phone, message);
        QCOMPARE(wa.host(), QStringLiteral("wa.me"));
        QCOMPARE(wa.path(), QStringLiteral("/") + number);
        const QUrlQuery waQuery(wa);
        QCOMPARE(waQuery.queryItems().size(), 1);
        QCOMPARE(waQuery.queryItemValue("text", QUrl::FullyDecoded), message);
    }

    void paymentLinkMessage()
    {
        // This message rounds to whole rupees, 250.75 to 251, unlike the text bill, which keeps
        // the paise.
        QCOMPARE(posPaymentLinkMessage("Asha", 250.75_rs, "LINK", "Ravi Stores"),
                 QStringLiteral("Hi Asha,\n\nYour bill amount is *Rs 251*.\n\nPay via UPI:\nClick here to pay:\nLINK\n\n"
                                "Thank you\n\u2014 Ravi Stores"));
        QVERIFY(posPaymentLinkMessage("A", Money(), "L", "S").contains("*Rs 0*"));
    }

    void invoiceReadsBack()
    {
        const QByteArray pdf = async::runSync(BillShareService::generateBillPdf(twoLineBill(PaymentMethod::udhar, 50_rs, "Asha"), kShop));
        QVERIFY(pdf.startsWith("%PDF"));
        const QString text = pdfText(pdf);
        for (const char *expected : {"Asha General Store", "INVOICE", "Bill #INV-1042", "05 Mar 2024, 02:30 PM", "Customer: Asha", "Item",
                                     "Qty", "Price", "Bath Soap", "Basmati Rice 5kg", "Payment: Credit", "Received: ₹50",
                                     "Change: ₹0", "Thank you for your purchase!", "Generated by Asha General Store"}) {
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
        }
        QVERIFY(text.contains(QRegularExpression("Total\\s+₹150")));
        // Quantity, unit price and amount in one row: 2 × 25 = 50. The gaps are matched loosely
        // because their width depends on the layout.
        QVERIFY(text.contains(QRegularExpression("Bath Soap\\s+2\\s+₹25\\s+₹50")));
        // `pdftotext` ends every page with a form feed, so counting them counts pages.
        QCOMPARE(text.count(QChar('\f')), 1); // one page

        const QString walkIn = pdfText(async::runSync(BillShareService::generateBillPdf(twoLineBill(PaymentMethod::cash, std::nullopt), kShop)));
        QVERIFY(walkIn.contains("Customer: Walk-in"));
        QVERIFY(!walkIn.contains("Received") && !walkIn.contains("Change"));
    }

    void indianNamesUseTheNotoFamilies()
    {
        BillModel::Fields f = twoLineBill().fields();
        f.items = {CartItem({.productId = "a", .name = QStringLiteral("चाय पत्ती"), .price = 10_rs, .quantity = 1}),
                   CartItem({.productId = "b", .name = QStringLiteral("బియ్యం"), .price = 20_rs, .quantity = 1})};
        f.customerName = QStringLiteral("रमेश");
        const QByteArray pdf = async::runSync(BillShareService::generateBillPdf(BillModel(f), kShop));
        QTemporaryDir dir;
        QFile file(dir.filePath("hi.pdf"));
        file.open(QIODevice::WriteOnly);
        file.write(pdf);
        file.close();
        QProcess p;
        // `pdffonts` lists the fonts a PDF uses. Text read back wouldn't reveal which font drew
        // it.
        p.start(QStringLiteral("pdffonts"), {file.fileName()});
        p.waitForFinished(20000);
        const QString fonts = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(fonts.contains("NotoSansDevanagari"), qPrintable(fonts));
        QVERIFY2(fonts.contains("NotoSansTelugu"), qPrintable(fonts));
        // The hyphen matters: "NotoSansDevanagari" and "NotoSansTelugu" don't contain "NotoSans-",
        // so they can't stand in for the Latin family.
        QVERIFY2(fonts.contains("NotoSans-"), qPrintable(fonts)); // the ₹ and the Latin text
    }

    // Sixty items are more than one page holds, so rows lost at a page break would show here. The
    // total stays at 150 and isn't checked.
    void longInvoiceKeepsEveryLine()
    {
        BillModel::Fields f = twoLineBill().fields();
        f.items.clear();
        for (int i = 0; i < 60; ++i)
            f.items.push_back(CartItem({.productId = QString::number(i), .name = QStringLiteral("Line %1").arg(i), .price = 1_rs, .quantity = 1}));
        const QString text = pdfText(async::runSync(BillShareService::generateBillPdf(BillModel(f), kShop)));
        for (int i = 0; i < 60; ++i)
            QVERIFY2(text.contains(QStringLiteral("Line %1 ").arg(i)), qPrintable(QString::number(i)));
        QVERIFY(text.count(QChar('\f')) > 1);
        QVERIFY(text.contains("Thank you for your purchase!"));
    }
};

// Supplies `main` with a QApplication, which the windows above need. The include after it brings
// in the meta-object code, as the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestBillShare)
#include "tst_bill_share.moc"
