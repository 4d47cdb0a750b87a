// Receipts for thermal printers: the ESC/POS bytes of cash and credit receipts at both paper
// widths, texts from outside carrying no commands, the test page, and the raw road to the print
// server's listed queues.

#include "core/services/offline_storage_service.h"
#include "core/services/print_helper.h"
#include "core/services/printer_storage.h"
#include "core/services/receipt_service.h"
#include "core/services/thermal_printer_service.h"
#include "features/billing/providers/cart_provider.h"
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
#include "core/printing_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test::printing;

namespace {

// Builds expected bytes from hex digits. Commands such as 1b2100 hold a zero byte, which a plain C
// string literal would be cut at; a QByteArray keeps it and also lets the text pieces be joined
// with +.
QByteArray hex(const char *digits) { return QByteArray::fromHex(digits); }

// Prints a test page without waiting for it; the answer lands in the returned slot, which
// outlives a test that fails before the print ends.
using Answer = std::shared_ptr<std::optional<bool>>;

// Both parameters are taken by value, so the coroutine keeps its own copies after startTestPage
// has returned; a reference could dangle at the co_await.
QCoro::Task<> testPageInto(QString printer, Answer out)
{
    *out = co_await UsbPrinterService::printTestPage(std::move(printer));
}

// The slot has three states: empty while the print runs, then true or false. Tests therefore check
// *answer for "has ended" and **answer for "has worked".
Answer startTestPage(const QString &printer)
{
    auto answer = std::make_shared<std::optional<bool>>();
    async::fireAndForget(testPageInto(printer, answer));
    return answer;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of its namesake ending in
// _data. Settings reach the builder through stored prefs rather than arguments, so a test stores
// them before it builds, and the rows with nothing stored count on a new PrintingFixture starting
// empty.
class TestPrinting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- ESC/POS receipts ----

    void cashReceiptOn58mmMatchesTheGoldenBytes()
    {
        // No paper size is stored, so the builder falls back to 58 mm, which is 32 characters a
        // line.
        test::PrintingFixture f;
        QCOMPARE(EscPosBuilder::buildReceipt(test::goldenCashBill(), test::goldenShopTexts()), test::goldenCashReceipt58());
    }

    void creditReceiptOn80mmMatchesTheGoldenBytes()
    {
        test::PrintingFixture f;
        // The stored value is an index, not millimetres: 0 is 58 mm with 32 characters, 1 is 80 mm
        // with 48.
        f.prefs().setInt(QStringLiteral("printer_paper_size"), 1);
        // Written out by hand, so a change of any space or command shows. Item lines share out the
        // free space: "  @45.50", "x1" and "45.50" take 15 of 48 characters, and the remaining 33
        // split into 16 and 17. The first product name has 61 characters and still prints whole on
        // its own line, neither cut nor wrapped by the builder. Each 1b4501 is closed by a 1b4500
        // before plain text follows.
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
              "  @45.50                x1                 45.50\n"
              "Candy\n"
              "  @2.50                 x3                  7.50\n"
              "------------------------------------------------\n"
            + hex("1b4501" "1b2110") + "TOTAL                                    Rs53.50\n" + hex("1b2100" "1b4500")
            + "------------------------------------------------\n"
            + hex("1b6101" "1b4501") + "*** UDHAR - Payment Pending ***\n" + hex("1b4500")
            + "================================================\n"
            + hex("1b6101") + "Visit again!\nPowered by Tolvex\n" + hex("1b6403" "1d5600");
        // Only the footer is given: the shop name falls back to "My Shop", and the address, phone
        // and GSTIN lines are left out.
        QCOMPARE(EscPosBuilder::buildReceipt(creditBillWithHalves(), ReceiptTexts{.footer = QStringLiteral("Visit again!")}),
                 expected);
    }

    // Amounts with paise print to the paisa, so that the price times the quantity is the line's
    // amount and the lines add up to the total; whole amounts print as before.
    void paiseReceiptsMatchTheGoldenBytes_data()
    {
        // The paper column holds the index stored under printer_paper_size, so both rows run the
        // same bill through the two widths.
        QTest::addColumn<int>("paper");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("58mm") << 0 << test::goldenPaiseReceipt58();
        QTest::newRow("80mm") << 1 << test::goldenPaiseReceipt80();
    }
    void paiseReceiptsMatchTheGoldenBytes()
    {
        // QFETCH finds a column by the variable's name and type, so both must match the addColumn
        // calls.
        QFETCH(int, paper);
        QFETCH(QByteArray, expected);
        test::PrintingFixture f;
        // Must come before buildReceipt, which takes the paper from the prefs and has no parameter
        // for it.
        f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        QCOMPARE(EscPosBuilder::buildReceipt(test::goldenPaiseBill(), test::goldenShopTexts()), expected);
    }

    // The widest item line a till can ring up with paise (the largest price of six digits
    // before the point, the largest quantity) still keeps its three columns on either paper,
    // the amount at the right edge; so does its total.
    void widestPaiseLineKeepsItsColumns_data()
    {
        // At 32 characters the line just fits: 12 for the price, 5 for the quantity and 13 for the
        // amount make 30, which leaves one space in each gap. At 48 the 18 free characters give 9
        // and 9. One more digit in each of the price and the amount would leave no free space on
        // the narrow paper.
        QTest::addColumn<int>("paper");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("total");
        QTest::newRow("58mm") << 0 << QByteArray("  @999999.99 x9999 9998999900.01\n")
                              << QByteArray("TOTAL            Rs9998999900.01\n");
        QTest::newRow("80mm") << 1 << QByteArray("  @999999.99         x9999         9998999900.01\n")
                              << QByteArray("TOTAL                            Rs9998999900.01\n");
    }
    void widestPaiseLineKeepsItsColumns()
    {
        QFETCH(int, paper);
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, total);
        test::PrintingFixture f;
        f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        // UPI keeps the Received and Change lines out, and the single item makes its amount equal
        // to the total.
        const BillModel bill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.items = {CartItem({.name = QStringLiteral("Gold coin"), .price = 999999.99_rs, .quantity = CartState::maxQuantity})};
            // 999999.99 times 9999 is 9998999900.01, or 999899990001 paise, far beyond a 32-bit
            // integer; rounding or overflow in the multiplication would show in the last digits.
            b.total = 999999.99_rs * CartState::maxQuantity;
            b.paymentMethod = PaymentMethod::upi;
        });
        const QByteArray receipt = EscPosBuilder::buildReceipt(bill, {});
        // Tying the name to the line below it shows that the three columns stand directly under
        // their own item, not merely somewhere on the receipt.
        QVERIFY2(receipt.contains("Gold coin\n" + item), receipt.constData());
        // The total is laid out for the same number of characters although 1b2110 precedes it:
        // TOTAL, 12 spaces and 15 characters of amount make 32.
        QVERIFY2(receipt.contains(hex("1b2110") + total), receipt.constData());
    }

    void storedWidthAndFontChangeTheReceipt_data()
    {
        // In the three settings columns -1 means "store nothing", which is a different case from
        // storing an unknown number.
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("customWidth");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("fontCommand");
        QTest::newRow("nothing stored") << -1 << -1 << -1 << 32 << hex("1b2100");
        QTest::newRow("80mm") << 1 << -1 << -1 << 48 << hex("1b2100");
        // With a value stored, only 0 gives the narrow width; an absent value gives it too, but an
        // unknown one falls to the wide side.
        QTest::newRow("unknown paper is 80mm") << 7 << -1 << -1 << 48 << hex("1b2100");
        // Paper 0 alone would give 32, so the 40 can come only from the custom width.
        QTest::newRow("custom width wins") << 0 << 40 << -1 << 40 << hex("1b2100");
        // A custom width of 0 stands for "none", and the paper decides again; taken literally it
        // would leave no room for any column.
        QTest::newRow("custom width 0 ignored") << 1 << 0 << -1 << 48 << hex("1b2100");
        QTest::newRow("font small") << -1 << -1 << 0 << 32 << hex("1b2101");
        QTest::newRow("font large") << -1 << -1 << 2 << 32 << hex("1b2110");
        // An unknown font index gives the same command as no stored font at all.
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
        // Storing -1 would test an unknown value instead of a missing one, and for the paper these
        // differ: missing is 32 characters, unknown is 48.
        if (paper >= 0)
            f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        if (customWidth >= 0)
            f.prefs().setInt(QStringLiteral("printer_custom_width"), customWidth);
        if (font >= 0)
            f.prefs().setInt(QStringLiteral("printer_font_size"), font);

        // The width is checked by itself first, so that a failure tells a wrong choice of width
        // from a wrong layout.
        QCOMPARE(EscPosBuilder::getEffectiveWidth(), width);
        const QByteArray receipt = EscPosBuilder::buildReceipt(test::goldenCashBill(), {});
        // Only the second command follows the font; the shop name and the rest stay as they are.
        QVERIFY(receipt.startsWith(hex("1b40") + fontCommand + hex("1b6101" "1b4501" "1b2110")));
        // The line feeds on both sides pin the rule to exactly this width; the next check makes
        // sure that no other rule on the receipt is longer.
        QVERIFY(receipt.contains("\n" + QByteArray(width, '=') + "\n"));
        QVERIFY(!receipt.contains(QByteArray(width + 1, '=')));
        // Feed and cut close the receipt whatever the settings are; text after them would land on
        // the next customer's slip.
        QVERIFY(receipt.endsWith("Powered by Tolvex\n" + hex("1b6403" "1d5600")));
    }

    void missingAndEmptyTexts()
    {
        test::PrintingFixture f;
        // An engaged optional holding an empty string is not the same as no value: this bill has a
        // customer with an empty name, while walkIn below resets the field and has no customer.
        const BillModel upiBill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.paymentMethod = PaymentMethod::upi;
            b.customerName = QString();
            b.items.clear();
        });

        // Absent texts leave their lines out; a walk-in sale has no customer line.
        const BillModel walkIn = withFields(upiBill, [](BillModel::Fields &b) { b.customerName.reset(); });
        // The empty braces leave every text unset, so what is checked below are the builder's own
        // fallbacks.
        const QByteArray bare = EscPosBuilder::buildReceipt(walkIn, {});
        QVERIFY(bare.contains("My Shop\n"));
        QVERIFY(!bare.contains("Ph: "));
        QVERIFY(!bare.contains("GSTIN"));
        QVERIFY(!bare.contains("Customer"));
        // The fallback footer; without one from the shop the receipt still ends with a closing
        // line.
        QVERIFY(bare.contains("Thank you for shopping!\n"));
        // No items: the header line between its two rules, then the total after a rule.
        const QByteArray dashes(32, '-');
        // The two rules meet with nothing in between because the one above the total is printed
        // whether or not there were items.
        QVERIFY(bare.contains(dashes + "\n" + hex("1b4501") + "Item           Qty           Amt\n" + hex("1b4500") + dashes
                              + "\n" + dashes + "\n" + hex("1b4501" "1b2110") + "TOTAL"));
        // UPI: neither Received nor Change, even with a received amount.
        QVERIFY(!bare.contains("Received"));
        QVERIFY(!bare.contains("Change"));

        // Present but empty: the prefix (or nothing) on a line of its own; an empty footer is no footer.
        const ReceiptTexts empty{.gstNumber = QString(), .footer = QString(), .address = QString(), .shopName = QString(),
                                 .phone = QString()};
        const QByteArray blank = EscPosBuilder::buildReceipt(upiBill, empty);
        // Read in order: the first line feed ends the empty shop name in its large type, the next
        // one ends the empty address, then come the bare phone and GSTIN prefixes and the double
        // rule.
        QVERIFY(blank.contains(hex("1b2110") + "\n" + hex("1b2100" "1b4500") + "\nPh: \nGSTIN: \n===="));
        QVERIFY(blank.contains("Customer: \n"));
        QVERIFY(blank.contains("Thank you for shopping!\n"));
    }

    void cashReceivedAndChange_data()
    {
        // The lines of the "short" and "exact" rows run on into the rule, which proves that no
        // Change line stands between: it is printed only when more than the total was received.
        // With 250 against 211 the change is 39, without decimals; 211.6 leaves 0.60, with two.
        QTest::addColumn<double>("received");
        QTest::addColumn<QByteArray>("lines");
        QTest::newRow("change") << 250.0 << QByteArray("Received                   Rs250\nChange                      Rs39\n");
        QTest::newRow("short") << 200.0 << QByteArray("Received                   Rs200\n====");
        QTest::newRow("exact") << 211.0 << QByteArray("Received                   Rs211\n====");
        QTest::newRow("paise of change") << 211.6 << QByteArray("Received                Rs211.60\nChange                    Rs0.60\n");
    }
    void cashReceivedAndChange()
    {
        QFETCH(double, received);
        QFETCH(QByteArray, lines);
        test::PrintingFixture f;
        const BillModel bill = withFields(test::goldenCashBill(), [received](BillModel::Fields &b) {
            // The total is set here, away from the items, so the change in each row can be worked
            // out from 211 alone.
            b.total = 211_rs;
            // 211.6 has no exact binary form; the expected Rs211.60 and Rs0.60 hold because the
            // conversion yields whole paise.
            b.receivedAmount = Money::fromRupees(received);
        });
        const QByteArray receipt = EscPosBuilder::buildReceipt(bill, {});
        // The leading 1b4500 ends the emphasis of the total, so the match also fixes that Received
        // follows the total directly.
        QVERIFY2(receipt.contains(hex("1b4500") + lines), receipt.constData());
    }

    void formatLineJoinsWhatDoesNotFit_data()
    {
        // The free space is the width less the three lengths; the first gap gets half of it,
        // rounded down, and the second the rest. For width 9 with 4 characters of text, 5 are free
        // and split into 2 and 3.
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("line");
        QTest::newRow("header 48") << "Item" << "Qty" << "Amt" << 48
                                   << "Item                   Qty                   Amt\n";
        QTest::newRow("odd gap: the second gap takes the rest") << "a" << "b" << "cc" << 9 << "a  b   cc\n";
        // The texts alone fill all 32 characters, yet the columns keep one space between them: the
        // result is 34 long, and nothing is cut.
        QTest::newRow("exactly full") << QString(10, 'L') << QString(12, 'M') << QString(10, 'R') << 32
                                      << QString(10, 'L') + ' ' + QString(12, 'M') + ' ' + QString(10, 'R') + '\n';
        // Here the free space is negative, 32 less 40; the gaps stay at one space rather than
        // vanishing.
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
        // In the Hindi row the first text counts 4 units, which leaves 4 of 12 free and gives gaps
        // of 2 and 2. Its 12 UTF-8 bytes would have used up the width and left single spaces.
        QCOMPARE(EscPosBuilder::formatLine(left, middle, right, width), line);
    }

    // Every text of the receipt comes from outside (the shop's profile, the footer, the customer,
    // a product name from a CSV file or the public look-up): control characters and turn-around
    // marks in any of them are dropped, and the receipt is byte for byte the one of the clean
    // texts, so the builder's own commands are the only ones on the wire.
    void outsideTextsCarryNoCommands()
    {
        test::PrintingFixture f;
        // The expected remainder is kept apart from the dirt: only the unprintable characters go,
        // and the printable letters of a command, here "p2V", stay as harmless text.
        const QString dirt = test::hostile::printerCommands() + test::hostile::bidiMarks();
        const QString left = test::hostile::printerCommandsPrinted();
        const auto soiled = [&dirt](const QString &text) { return text + dirt; };
        const auto cleaned = [&left](const QString &text) { return text + left; };
        // Takes a std::function because soiled and cleaned are lambdas of different types and both
        // have to pass through here.
        const auto bill = [](const std::function<QString(const QString &)> &change) {
            return withFields(test::goldenCashBill(), [&change](BillModel::Fields &b) {
                b.customerName = change(*b.customerName);
                for (CartItem &item : b.items) {
                    // An item is changed by copying its fields out and building a new CartItem
                    // from them; price and quantity travel along untouched.
                    CartItem::Fields line = item.fields();
                    line.name = change(line.name);
                    item = CartItem(std::move(line));
                }
            });
        };
        const auto texts = [](const std::function<QString(const QString &)> &change) {
            ReceiptTexts t = test::goldenShopTexts();
            // Pointers let one loop change four fields in place. The double dereference needs each
            // of them to be set in goldenShopTexts.
            for (std::optional<QString> *text : {&t.gstNumber, &t.address, &t.shopName, &t.phone})
                *text = change(**text);
            // The footer is set from a literal instead, so this line does not depend on the golden
            // texts having one.
            t.footer = change(QStringLiteral("Visit again"));
            return t;
        };
        const QByteArray printed = EscPosBuilder::buildReceipt(bill(soiled), texts(soiled));
        // Comparing whole receipts is stricter than looking for stray bytes: a line shifted or
        // lost by the cleaning would show as well.
        QCOMPARE(printed, EscPosBuilder::buildReceipt(bill(cleaned), texts(cleaned)));
        // Rules out that both receipts agree only because the texts were dropped altogether.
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
        // Shared by both rows and tied to the fixed clock in testPage; the two must be changed
        // together.
        const QByteArray time = "Time: 2024-03-05 14:07:09.123456\n";
        QTest::newRow("nothing stored")
            << -1 << -1
            << hex("1b40" "1b2100" "1b6101" "1b4501") + "TEST PRINT\n" + hex("1b4500") + QByteArray(32, '=') + "\n"
                   + hex("1b6100") + "Printer: Connected\nPaper: 58mm\nWidth: 32 chars\nFont: normal\n" + time
                   + QByteArray(32, '=') + "\n" + hex("1b6101") + "Tolvex\n" + hex("1b6403" "1d5600");
        // The font shows in two places, the second command and the "Font:" line, and the paper in
        // three: its name, the character count and the rules.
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
        // QTime holds only milliseconds, so the microseconds are added afterwards. The clock has
        // to stand before the page is built, since the page prints the current time.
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
        // With 7 ms and no microseconds the fraction has three digits, .007, and not six as in the
        // test page above.
        ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(9, 5, 0, 7)));
        QVERIFY(EscPosBuilder::buildTestPage().contains("\nTime: 2024-03-05 09:05:00.007\n"));
    }

    // ---- The raw road over a fake print server ----

    void rawJobsGoOnlyToListedQueues()
    {
        test::PrintingFixture f;
        // The fake has to be in the scope before the first print, or the service would not find
        // its queue.
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM-T82"));
        QVERIFY(async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), QStringLiteral("TM-T82"), test::goldenShopTexts())));
        QCOMPARE(fake.accepted.size(), 1);
        QCOMPARE(fake.accepted[0].format, printing::DocumentFormat::raw);
        // The queue receives exactly the builder's bytes, with nothing put around or converted in
        // them.
        QCOMPARE(fake.accepted[0].document, test::goldenCashReceipt58());

        // Unlisted, empty, or a listing that fails: nothing is sent.
        QVERIFY(!async::runSync(UsbPrinterService::printReceipt(test::goldenCashBill(), QStringLiteral("tm-t82"), {})));
        const int listingsBefore = fake.listings;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QString())));
        QCOMPARE(fake.listings, listingsBefore); // an empty name does not even ask the server
        // From here on the listing itself fails, so even the queue that has just printed is
        // refused, and the list of printers comes back empty instead of raising an error.
        fake.listingFails = true;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QStringLiteral("TM-T82"))));
        QCOMPARE(async::runSync(UsbPrinterService::getWindowsPrinters()), QStringList());
        // Still the one job from the start: none of the refusals above let anything through.
        QCOMPARE(fake.accepted.size(), 1);
    }

    void choosingAPrinterStoresItsName()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("Office"), true);
        fake.addPrinter(QStringLiteral("TM-T82"));
        // The list keeps the server's order, and the default printer gets no special place in it.
        QCOMPARE(async::runSync(UsbPrinterService::getWindowsPrinters()), QStringList({QStringLiteral("Office"), QStringLiteral("TM-T82")}));
        async::runSync(UsbPrinterService::saveUsbPrinter(QStringLiteral("TM-T82")));
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QStringLiteral("TM-T82"));
        // The shown name carries a "USB: " prefix while the address is the bare queue name. The
        // outer parentheses keep the macro from splitting its arguments at the comma in the
        // braces.
        QCOMPARE(PrinterStorage::getSavedPrinter(), (SavedPrinter{QStringLiteral("USB: TM-T82"), QStringLiteral("TM-T82")}));
    }

    void refusedJobIsAFailure()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM-T82"));
        // The queue is listed, so the job gets past the name check and fails only at the server.
        fake.outcomes[QStringLiteral("TM-T82")] = Outcome::refuse;
        QVERIFY(!async::runSync(UsbPrinterService::printTestPage(QStringLiteral("TM-T82"))));
    }

    void jobsForOneQueueRunOneAfterAnother()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("A"));
        fake.addPrinter(QStringLiteral("B"));
        // Jobs for A stay open until release() is called, which gives the test time to look at the
        // waiting state.
        fake.outcomes[QStringLiteral("A")] = Outcome::hold;
        // The order of these starts matters: the first job occupies A before the second one
        // arrives.
        const Answer first = startTestPage(QStringLiteral("A"));
        const Answer second = startTestPage(QStringLiteral("A"));
        const Answer other = startTestPage(QStringLiteral("B"));

        // Another queue is not held up; the second job of A waits for the first.
        QTRY_COMPARE(*other, std::optional<bool>(true));
        QCOMPARE(fake.events.count(QStringLiteral("start A")), 1); // and the order below shows it waited
        // Checks for empty slots, not for false: neither job of A has an answer yet.
        QVERIFY(!*first && !*second);

        // Frees the held job; the second then has to start and end without further help.
        fake.release();
        QTRY_VERIFY(*first && *second);
        QVERIFY(**first && **second);
        // The filter drops the events of B. Overlapping jobs would read start, start, end, end.
        QCOMPARE(fake.events.filter(QStringLiteral(" A")),
                 QStringList({QStringLiteral("start A"), QStringLiteral("end A"), QStringLiteral("start A"),
                              QStringLiteral("end A")}));
    }

    void aJobThatNeverAnswersFailsAtItsTimeLimit()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("A"));
        // Shortened so that the limit passes well within the time QTRY_COMPARE waits, and set
        // before the jobs start.
        fake.setJobTimeout(std::chrono::milliseconds(150));
        // Only the first job hangs; the second one shows that the queue is usable again.
        fake.hangingJobs = 1;
        const Answer hung = startTestPage(QStringLiteral("A"));
        const Answer next = startTestPage(QStringLiteral("A"));

        QTRY_COMPARE(*hung, std::optional<bool>(false));
        // The job was told to withdraw, and the one behind it gets its turn.
        QTRY_COMPARE(fake.abandonedJobs, 1);
        QTRY_COMPARE(*next, std::optional<bool>(true));
        // The hung job never counts as accepted, so the single entry belongs to the one behind it.
        QCOMPARE(fake.accepted.size(), 1);
    }
};

// Supplies the main function and the application object whose event loop the QTRY_ macros turn.
// The .moc file has to be included below because the Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
