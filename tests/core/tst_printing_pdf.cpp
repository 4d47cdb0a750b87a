// Receipts as PDF documents: read back as text, amounts to the paisa in their columns, without
// turn-around marks, across further pages for a long bill, Hindi names drawn with Noto, a logo
// only from trusted places, and the job named after the bill.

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

// What a poppler tool (pdftotext, pdfinfo, pdffonts, pdfimages) says about a PDF.
QString poppler(const QString &tool, const QByteArray &pdf, QStringList arguments = {})
{
    // The folder and the PDF in it are deleted when this function returns, so the tool has to
    // finish before that; waitForFinished below sees to it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("receipt.pdf"));
    QFile out(file);
    // A failure comes back as ordinary text, so a caller that passes the output to QVERIFY2 shows
    // the reason in the test log. A short write counts as a failure too.
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return QStringLiteral("cannot write the PDF");
    // Closing flushes the buffered bytes; without it the tool could read a cut-off document.
    out.close();
    QProcess process;
    // The file follows the caller's options. pdftotext takes its output name after the input, and
    // "-" sends the text to standard output; without it the text would land in a file beside the
    // PDF and nothing would be read back here.
    arguments << file;
    if (tool == QLatin1String("pdftotext"))
        arguments << QStringLiteral("-");
    process.start(tool, arguments);
    // This is also false when the tool could not be started, for example because poppler is not
    // installed; errorString then says which it was.
    if (!process.waitForFinished(60000))
        return QStringLiteral("%1 did not run: %2").arg(tool, process.errorString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first page's size in millimetres, as pdfinfo reads it.
QSizeF pageSizeMm(const QByteArray &pdf)
{
    // pdfinfo gives sizes in points, 72 to the inch, so a 48 mm page reads as about 136.06 pts and
    // 136.06 * 25.4 / 72 gives 48 again. Without a match the result is QSizeF(), whose sides are
    // -1, and a comparison with a real page size fails.
    static const QRegularExpression sizeLine(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const auto match = sizeLine.match(poppler(QStringLiteral("pdfinfo"), pdf));
    const qreal mmPerPoint = 25.4 / 72;
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble() * mmPerPoint, match.captured(2).toDouble() * mmPerPoint)
                            : QSizeF();
}

// The slack of 0.2 mm, a little over half a point, absorbs rounding of the page size to points.
bool sameSize(const QSizeF &a, const QSizeF &b) { return qAbs(a.width() - b.width()) < 0.2 && qAbs(a.height() - b.height()) < 0.2; }

// When TOLVEX_SCREENSHOTS names a folder, the receipt's first page goes there as a PNG.
void keepPicture(const QByteArray &pdf, const QString &name)
{
    // Unset and empty are the same here: no picture is kept. Errors further down are not reported
    // either, because the pictures are for people to look at and no test result depends on them.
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
    // execute waits for pdftoppm, so the temporary PDF still exists while it is read. With
    // -singlefile the first page is written as name.png, without a page number; the tool adds the
    // extension itself.
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), file.fileName(), folder + QLatin1Char('/') + name});
}

// The receipt as a PDF, with the default page format of the stored paper size.
QByteArray pdfReceipt(const BillModel &bill, const ReceiptTexts &texts, double width = 48)
{
    // A width of 48 keeps the default-constructed format, so the tests also cover those defaults.
    // Another width gets its own 300 mm page, with margins of 2 mm above and below and 4 mm at the
    // sides.
    ReceiptPageFormat format;
    if (width != 48)
        format = ReceiptPageFormat{.width = width, .height = 300, .marginTop = 2, .marginBottom = 2, .marginLeft = 4,
                                   .marginRight = 4};
    // Generation is asynchronous; runSync waits for the finished bytes, so the tests can stay
    // plain functions.
    return async::runSync(ReceiptService::generateReceipt(bill, format, texts));
}

// The texts in the order pdftotext reads them, checked in sequence.
bool readsInOrder(const QString &text, const QStringList &expected, QString *missing)
{
    // The search moves on past each piece found, so a piece that stands only earlier in the text
    // does not count, and a piece listed twice must occur twice. This is what gives short pieces a
    // meaning: "2" has to come after "Tata Salt 1kg", not merely somewhere in the date.
    qsizetype at = 0;
    for (const QString &piece : expected) {
        const qsizetype found = text.indexOf(piece, at);
        if (found < 0) {
            *missing = piece;
            // The missing piece is set on this path alone; after a successful search the caller's
            // string is unchanged.
            return false;
        }
        at = found + piece.size();
    }
    return true;
}

// The words pdftotext places on the first page, each with its box in points.
struct PlacedWord {
    // The exact text of one word. Words are split at white space, so "Gold coin" gives two
    // entries, and an amount broken across lines would no longer be found whole.
    QString text;
    QRectF box;
};
QList<PlacedWord> placedWords(const QByteArray &pdf)
{
    // With -bbox, pdftotext writes a tag with four coordinates around each word. They count from
    // the page's top left corner and y grows downwards, so a larger top() means lower on the
    // paper.
    static const QRegularExpression word(
        QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<"));
    QList<PlacedWord> words;
    // The option -l 1 stops after the first page. Coordinates start afresh on each page, so words
    // from a second page would seem to overlap those of the first.
    const QString text = poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-bbox"), QStringLiteral("-l"), QStringLiteral("1")});
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

BillModel billOfLines(int count, const QString &name = QStringLiteral("Item %1"))
{
    // Line i costs i rupees, so the lines add up to count * (count + 1) / 2: for 200 lines that is
    // 200 * 201 / 2 = 20100. The total is set by hand and must follow any change to the prices.
    return withFields(test::goldenCashBill(), [count, &name](BillModel::Fields &f) {
        f.items.clear();
        for (int i = 1; i <= count; ++i)
            f.items.push_back(CartItem({.name = name.arg(i, 3, 10, QLatin1Char('0')), .price = Money::fromWholeRupees(i), .quantity = 1}));
        f.total = Money::fromWholeRupees(count * (count + 1) / 2);
        f.receivedAmount = f.total;
    });
}

} // namespace

// Qt Test runs each private slot as a test, and pdfReceiptShowsPaise once for every row of its
// _data slot. The tests share no members: each sets up its own PrintingFixture and can run alone
// or in another order.
class TestPrintingPdf : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- PDF receipts ----

    void pdfReceiptReadsBack()
    {
        test::PrintingFixture f;
        const QByteArray pdf = pdfReceipt(test::goldenCashBill(), test::goldenShopTexts());
        QVERIFY(pdf.startsWith("%PDF"));
        keepPicture(pdf, QStringLiteral("receipt_58mm_cash"));
        // The -layout option keeps words of one printed row together, so a label is followed by
        // its value and an item's name by its quantity and amount, as the sequence below expects.
        const QString text = poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-layout")});
        QString missing;
        // The sequence follows the paper from the shop's header to the footer. The figures belong
        // together: 2 * 28 = 56 for the salt, and 200 received less the total of 166 leaves 34 in
        // change.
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
        // The mark for unpaid bills must stay off a cash receipt; pdfReceiptDefaultsAndCredit
        // checks that a credit bill does carry it.
        QVERIFY(!text.contains(QStringLiteral("UDHAR")));
        // 48 by 300 mm.
        QVERIFY(sameSize(pageSizeMm(pdf), QSizeF(48, 300)));
        // Where every line fits, the item table keeps its shares of 4, 1 and 2 of the 41 mm
        // between the margins: "Qty" centred at 4.5 sevenths.
        const QList<PlacedWord> words = placedWords(pdf);
        const auto qty = std::find_if(words.begin(), words.end(), [](const PlacedWord &w) { return w.text == QLatin1String("Qty"); });
        QVERIFY(qty != words.end());
        const qreal mm = 72 / 25.4;
        // The quantity column runs from 4 to 5 sevenths. 41 * 4.5 / 7 is 26.36 mm, plus the 2 mm
        // left margin 28.36 mm, or about 80.4 points from the page's left edge. The centre may be
        // off by less than one point.
        QVERIFY2(qAbs(qty->box.center().x() - (2 + 41 * 4.5 / 7) * mm) < 1, qPrintable(QString::number(qty->box.center().x())));
    }

    // Amounts with paise read to the paisa on either paper, each a whole word inside the page:
    // the unit price under the name, the line's amount under "Amt" and its quantity under "Qty",
    // the total clear of "TOTAL:", the received amount and the change; whole amounts stay whole.
    // Large amounts with paise widen the amounts' column rather than break across lines, and a
    // total too wide to stand beside "TOTAL:" on 58 mm paper goes whole on the line below.
    void pdfReceiptShowsPaise_data()
    {
        QTest::addColumn<double>("pageWidth");
        QTest::addColumn<BillModel>("bill");
        QTest::addColumn<QStringList>("amounts");
        // The figures must agree with one another: 8999.50 * 3 = 26998.50, 2349.75 * 12 = 28197
        // and 2450 * 40 = 98000 add up to 153195.50, and 160000 less that leaves 6804.50 in
        // change. The total is not worked out from the items here, so change them together.
        const BillModel large = withFields(test::goldenPaiseBill(), [](BillModel::Fields &b) {
            b.items = {CartItem({.name = QStringLiteral("Cow Ghee 15kg Tin"), .price = 8999.50_rs, .quantity = 3}),
                       CartItem({.name = QStringLiteral("Basmati Rice 25kg"), .price = 2349.75_rs, .quantity = 12}),
                       CartItem({.name = QStringLiteral("Sugar 50kg"), .price = 2450_rs, .quantity = 40})};
            b.total = 153195.50_rs;
            b.receivedAmount = 160000_rs;
        });
        // 89 is twice 44.50, 89 + 32.75 makes 121.75, and 200 less that is 78.25. "Rs.89" and
        // "Rs.200" also show that whole amounts are written without ".00".
        const QStringList paise{"Rs.44.50", "Rs.89", "Rs.32.75", "Rs.121.75", "Rs.200", "Rs.78.25"};
        const QStringList largePaise{"Rs.8999.50", "Rs.26998.50", "Rs.2349.75", "Rs.28197", "Rs.2450", "Rs.98000", "Rs.153195.50", "Rs.160000", "Rs.6804.50"};
        // The row names speak of the paper roll, while the number beside them is the page width in
        // millimetres: 48 for 58 mm paper and 72 for 80 mm paper.
        QTest::newRow("58mm") << 48.0 << test::goldenPaiseBill() << paise;
        QTest::newRow("80mm") << 72.0 << test::goldenPaiseBill() << paise;
        QTest::newRow("large 58mm") << 48.0 << large << largePaise;
        QTest::newRow("large 80mm") << 72.0 << large << largePaise;
    }
    void pdfReceiptShowsPaise()
    {
        QFETCH(double, pageWidth);
        QFETCH(BillModel, bill);
        QFETCH(QStringList, amounts);
        test::PrintingFixture f;
        const QByteArray pdf = pdfReceipt(bill, test::goldenShopTexts(), pageWidth);
        // The row's name becomes part of the file name, with spaces replaced: "large 58mm" gives
        // receipt_paise_large_58mm.
        keepPicture(pdf, QStringLiteral("receipt_paise_") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        const QList<PlacedWord> words = placedWords(pdf);
        // Returns the index of the first word at or after the given position whose text matches
        // exactly, or -1. The cast on the last line keeps both returns the same type, which a
        // lambda without a declared return type needs.
        const auto wordAfter = [&words](qsizetype from, const QString &text) {
            for (qsizetype i = from; i < words.size(); ++i) {
                if (words[i].text == text)
                    return i;
            }
            return qsizetype(-1);
        };
        QStringList texts;
        for (const PlacedWord &w : words)
            texts << w.text;
        // The comparison is with whole words, not parts of the text: "Rs.26998.50" split over two
        // lines would be two words and fail here.
        for (const QString &amount : amounts)
            QVERIFY2(texts.contains(amount), qPrintable(amount + QStringLiteral(" in: ") + texts.join(QLatin1Char('|'))));

        const qreal pageRight = pageWidth * 72 / 25.4;
        // The two column heads serve as rulers for the lines below: "Qty" for the centre and "Amt"
        // for the right edge. Without them the indexes used in the loop would be -1, hence the
        // check first.
        const qsizetype qty = wordAfter(0, QStringLiteral("Qty"));
        const qsizetype amt = wordAfter(0, QStringLiteral("Amt"));
        QVERIFY(qty >= 0 && amt >= 0);
        for (const CartItem &item : bill.items()) {
            // The search starts at "Amt" so that a number in the shop's address, the date or the
            // bill number cannot pass for an amount or a quantity.
            const qsizetype amount = wordAfter(amt, ReceiptFormat::rupees(item.amount(), QStringLiteral("Rs.")));
            const qsizetype quantity = wordAfter(amt, QString::number(item.quantity()));
            QVERIFY2(amount >= 0 && quantity >= 0, qPrintable(item.name()));
            // Amounts are aligned on the right, so their right edges are compared with that of the
            // head; the left edges differ with the number of digits.
            QVERIFY2(qAbs(words[amount].box.right() - words[amt].box.right()) < 1.5, qPrintable(item.name()));
            QVERIFY2(words[amount].box.right() < pageRight, qPrintable(item.name()));
            // Quantities are centred, so it is the middle that must agree with "Qty", within 2
            // points or about 0.7 mm.
            QVERIFY2(qAbs(words[quantity].box.center().x() - words[qty].box.center().x()) < 2, qPrintable(item.name()));
            QVERIFY2(words[quantity].box.right() < words[amount].box.left(), qPrintable(item.name()));
        }
        const qsizetype totalLabel = wordAfter(amt, QStringLiteral("TOTAL:"));
        const qsizetype total = wordAfter(amt, ReceiptFormat::rupees(bill.total(), QStringLiteral("Rs.")));
        QVERIFY(totalLabel >= 0 && total >= 0);
        // Both layouts pass: a total beside the label and one on the line below it. What fails is
        // a total that overlaps the label or, by the next check, starts more than a point above
        // it.
        QVERIFY(!words[total].box.intersects(words[totalLabel].box));
        QVERIFY(words[total].box.top() >= words[totalLabel].box.top() - 1);
        QVERIFY(words[total].box.right() < pageRight);
    }

    // The widest line a till can ring up (the largest price with paise, the largest quantity) on
    // 58 mm paper: every word stays on the page, the amount whole (set smaller), the unit price
    // whole under the name and the quantity whole and clear of the amount.
    void widestLineStaysOnThePage()
    {
        test::PrintingFixture f;
        // 999999.99 * 9999 is 9999000000 less 99.99, so both the line's amount and the total read
        // Rs.9998999900.01.
        const BillModel bill = withFields(test::goldenPaiseBill(), [](BillModel::Fields &b) {
            b.items = {CartItem({.name = QStringLiteral("Gold coin"), .price = 999999.99_rs, .quantity = 9999})};
            b.total = 999999.99_rs * 9999;
            b.receivedAmount = b.total;
        });
        const QByteArray pdf = pdfReceipt(bill, test::goldenShopTexts());
        keepPicture(pdf, QStringLiteral("receipt_widest_58mm"));
        const QList<PlacedWord> words = placedWords(pdf);
        const qreal pageRight = 48 * 72 / 25.4;
        QStringList texts;
        for (const PlacedWord &w : words) {
            texts << w.text;
            // Here the whole page width is the limit, not the margins: a word may reach the edge
            // but not cross it.
            QVERIFY2(w.box.left() >= 0 && w.box.right() <= pageRight, qPrintable(w.text));
        }
        QVERIFY2(texts.contains(QStringLiteral("Rs.999999.99")), qPrintable(texts.join(QLatin1Char('|'))));
        const auto find = [&words](const QString &text) {
            return std::find_if(words.begin(), words.end(), [&text](const PlacedWord &w) { return w.text == text; });
        };
        const auto quantity = find(QStringLiteral("9999"));
        const auto name = find(QStringLiteral("Gold"));
        QVERIFY2(quantity != words.end() && name != words.end(), qPrintable(texts.join(QLatin1Char('|'))));
        // The quantity is told apart by its address and skipped, since its box would intersect
        // itself. The other words, the amount included, must leave it clear.
        for (const PlacedWord &w : words)
            QVERIFY2(&w == &*quantity || !w.box.intersects(quantity->box), qPrintable(w.text));
        // The quantity in the type of the name beside it; the line's amount whole on its row.
        QVERIFY(qAbs(quantity->box.height() - name->box.height()) < 0.5);
        // The total is the same figure, so finding the text is not enough. The check that its
        // middle lies above the quantity's bottom edge makes sure this is the amount in the item's
        // row and not the total further down.
        const auto amount = find(QStringLiteral("Rs.9998999900.01"));
        QVERIFY2(amount != words.end() && amount->box.center().y() < quantity->box.bottom(), qPrintable(texts.join(QLatin1Char('|'))));
    }

    // The PDF receipt takes the same texts: a turn-around mark would print "Ramesh" backwards
    // (or an amount after it), and control characters are no part of what is printed.
    void pdfReceiptDropsTurnAroundMarks()
    {
        test::PrintingFixture f;
        const BillModel bill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            // U+202E makes the text after it run from right to left. It stands before the name so
            // that, if it were kept, the name and the number would both be turned.
            b.customerName = QString(QChar(0x202E)) + QStringLiteral("Ramesh 500") + test::hostile::printerCommands();
        });
        const QString text = poppler(QStringLiteral("pdftotext"), pdfReceipt(bill, test::goldenShopTexts()));
        // The label and the name must be adjacent with one space between them, so a leftover mark
        // would fail the first half; "hsemaR" is the name as it would read reversed.
        QVERIFY2(text.contains(QStringLiteral("Customer: Ramesh")) && !text.contains(QStringLiteral("hsemaR")), qPrintable(text));
        // ESC (0x1B) and GS (0x1D) are the bytes that introduce commands on ESC/POS receipt
        // printers.
        QVERIFY2(!text.contains(QChar(0x1B)) && !text.contains(QChar(0x1D)), qPrintable(text));
    }

    void pdfReceiptDefaultsAndCredit()
    {
        test::PrintingFixture f;
        // The empty texts make this a shop that has filled in nothing: the name falls back to "My
        // Shop", and the phone and GSTIN lines must be left out altogether, labels included.
        const QByteArray pdf = pdfReceipt(creditBillWithHalves(), {}, 72);
        keepPicture(pdf, QStringLiteral("receipt_80mm_credit"));
        const QString text = poppler(QStringLiteral("pdftotext"), pdf);
        QVERIFY(text.contains(QStringLiteral("My Shop")));
        QVERIFY(!text.contains(QStringLiteral("Ph:")));
        QVERIFY(!text.contains(QStringLiteral("GSTIN")));
        QVERIFY(text.contains(QStringLiteral("Credit")));
        QVERIFY(text.contains(QStringLiteral("*** UDHAR - Pending ***")));
        QVERIFY(text.contains(QStringLiteral("@ Rs.45.50")));
        QVERIFY(text.contains(QStringLiteral("Rs.7.50")));
        QVERIFY(text.contains(QStringLiteral("Rs.53.50")));
        // No money has changed hands on a credit bill, so the line for the received amount must be
        // missing.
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
        // No page limit is given, so the text of the pages comes one after the other and a single
        // ordered search covers them all. An item lost or moved at a page break would stop it.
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
        // If the line is not found, captured(1) is empty and toInt gives 0, so the next check
        // fails and prints what pdfinfo said.
        const int pages = pagesLine.match(info).captured(1).toInt();
        QVERIFY2(pages > 1, qPrintable(info));
        // The shop's header belongs to the first page and is not repeated on the following ones.
        QCOMPARE(text.count(QStringLiteral("Sharma Kirana")), 1);
    }

    // Extracted text drops Devanagari, so the fonts and the page itself are checked.
    void hindiNamesAreDrawnWithNoto()
    {
        test::PrintingFixture f;
        // The item is in Devanagari and the shop's name in Telugu, so one receipt needs both Noto
        // fonts.
        const BillModel bill = withFields(test::goldenCashBill(), [](BillModel::Fields &b) {
            b.items = {CartItem({.name = QStringLiteral("चीनी 1 किलो"), .price = 45_rs, .quantity = 1})};
            b.total = 45_rs;
        });
        const QByteArray pdf = pdfReceipt(bill, ReceiptTexts{.shopName = QStringLiteral("శ్రీ స్టోర్స్")});
        keepPicture(pdf, QStringLiteral("receipt_58mm_hindi_telugu"));
        const QString fonts = poppler(QStringLiteral("pdffonts"), pdf);
        // Embedded fonts are usually listed with a subset prefix before the name, so the check
        // looks for the name inside the output instead of comparing whole lines.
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
        // A null image means pdftoppm wrote no page or one that cannot be read; without this check
        // the pixel loop would have nothing to measure.
        QVERIFY(!page.isNull());
        const QString text = poppler(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-bbox")});
        // pdftotext still places the Latin words: the name's row lies between "Amt" and "@".
        static const QRegularExpression word(QStringLiteral("yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)<"));
        // The value -1 stands for not found, and the check after the loop rejects it. "Amt" gives
        // the bottom edge of the heads, and the first "@" gives the top of the unit price under
        // the name.
        qreal headsBottom = -1, noteTop = -1;
        for (auto it = word.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(3) == QLatin1String("Amt"))
                headsBottom = m.captured(2).toDouble();
            if (m.captured(3) == QLatin1String("@") && noteTop < 0)
                noteTop = m.captured(1).toDouble();
        }
        QVERIFY2(headsBottom > 0 && noteTop > headsBottom, qPrintable(text));
        // Word boxes are in points and the picture has 150 pixels to the inch, so a point is about
        // 2.08 pixels: y = 100 points is row 208.
        const qreal scale = 150.0 / 72.0;
        int ink = 0;
        // Two rows are skipped so that the lower edge of the heads does not count as ink. The left
        // half of the page ends at 24 mm, before the quantity column begins at 2 + 41 * 4 / 7 =
        // 25.4 mm, so the digits there do not count either.
        for (int y = int(headsBottom * scale) + 2; y < int(noteTop * scale); ++y)
            for (int x = 0; x < page.width() / 2; ++x)
                ink += qGray(page.pixel(x, y)) < 128;
        QVERIFY2(ink > 50, qPrintable(QString::number(ink)));
    }

    void logoComesOnlyFromTrustedPlaces()
    {
        test::PrintingFixture f;
        QImage picture(40, 40, QImage::Format_RGB32);
        // A new QImage holds undefined pixels until it is filled.
        picture.fill(Qt::darkGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");

        const QString inside = f.env.dataDir() + QStringLiteral("/logo.png");
        const QString outside = f.env.path(QStringLiteral("logo.png"));
        // A sibling whose name begins with the data folder's is still outside it.
        const QString sibling = f.env.dataDir() + QStringLiteral("-x/logo.png");
        // Opening a file for writing does not create its folder, so the sibling folder has to be
        // made first.
        QVERIFY(QDir().mkpath(QFileInfo(sibling).path()));
        // The same valid picture lies in all three places, so a difference in the result can come
        // only from the place.
        for (const QString &path : {inside, outside, sibling}) {
            QFile logo(path);
            QVERIFY(logo.open(QIODevice::WriteOnly));
            logo.write(png);
        }
        // pdfimages lists one row for each image in the PDF, with the word "image" in its type
        // column, so counting the word counts the images.
        auto images = [](const QByteArray &pdf) {
            return poppler(QStringLiteral("pdfimages"), pdf, {QStringLiteral("-list")}).count(QStringLiteral("image")) - 0;
        };
        // The count without a logo is the baseline; the checks below compare with it, so they do
        // not depend on the receipt having no other images.
        const int none = images(pdfReceipt(test::goldenCashBill(), {}));
        auto withLogo = [](const QString &path) { return ReceiptTexts{.logoPath = path}; };
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(inside))), none + 1);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(outside))), none);
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(sibling))), none);
        // This path begins with the data folder but climbs out of it through "..", so comparing
        // the start of the text alone would let it through.
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(f.env.dataDir() + QStringLiteral("/../logo.png")))), none);
        // A missing logo file is no error: the receipt is still made, just without the picture.
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(f.env.dataDir() + QStringLiteral("/missing.png")))), none);

        // Addresses: only the deployment's own object addresses are fetched.
        int fetched = 0;
        // The host is taken from objectUrl itself, so the test follows whatever storage address
        // the build is set up with.
        const QString storageHost = QUrl(storage::StorageClient::objectUrl(QStringLiteral("x"))).host();
        for (const QString &host : {storageHost, QStringLiteral("elsewhere.tolvex.invalid")}) {
            // The handler answers in place of the network and counts the requests. It would give
            // the other host a valid picture too, so a logo fetched from there would show up both
            // in the image count and in the counter.
            http::HttpClient::registerHost(host, [&fetched, png](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
                ++fetched;
                http::HttpResponse response;
                // The 404 answer carries the same picture as its body, so the status alone must
                // keep it off the receipt.
                response.statusCode = request.url.path().contains(QLatin1String("missing")) ? 404 : 200;
                response.body = png;
                co_return response;
            });
        }
        // An address with a query after the object's path must still be accepted as one of the
        // deployment's own.
        const QString issued = storage::StorageClient::objectUrl(QStringLiteral("users/u1/shop_logo.jpg")).toString()
            + QStringLiteral("?alt=media&token=t");
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(issued))), none + 1);
        QCOMPARE(fetched, 1);
        const QString missing = storage::StorageClient::objectUrl(QStringLiteral("users/u1/missing.jpg")).toString();
        QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(missing))), none);
        // The counter has gone up, so the missing object was asked for and its answer turned down,
        // unlike the foreign addresses below, for which no request may go out.
        QCOMPARE(fetched, 2);
        QUrl otherPort = storage::StorageClient::objectUrl(QStringLiteral("users/u1/shop_logo.jpg"));
        otherPort.setPort(8081); // the same host, another server
        // Each address differs from an issued one in its own way: another host, the right host
        // with a path that is not an object's, a user name before the host, and another port.
        for (const QString &foreign : {QStringLiteral("http://elsewhere.tolvex.invalid/logo.png"),
                                       QStringLiteral("http://") + storageHost + QStringLiteral("/other/logo.png"),
                                       QStringLiteral("http://user@") + storageHost + QStringLiteral("/v0/b/x/o/logo.png"),
                                       otherPort.toString()})
            QCOMPARE(images(pdfReceipt(test::goldenCashBill(), withLogo(foreign))), none);
        QCOMPARE(fetched, 2);
        // The handlers refer to the local counter, so they must be gone before this test returns;
        // a later request would otherwise write to a variable that no longer exists.
        http::HttpClient::unregisterHost(storageHost);
        http::HttpClient::unregisterHost(QStringLiteral("elsewhere.tolvex.invalid"));
    }

    void pdfJobGoesToTheTargetAsBillNumber()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("Office"));
        // The stored paper size has to be set before printing, because the page format follows
        // from it: with 3 the job arrives as a page of 72 by 300 mm instead of 48 by 300.
        f.prefs().setInt(QStringLiteral("printer_paper_size"), 3);
        const printing::PrinterInfo office = fake.installed.first();
        QVERIFY(async::runSync(ReceiptService::directPrintReceipt(test::goldenCashBill(), {}, office)));
        QCOMPARE(fake.accepted.size(), 1);
        QCOMPARE(fake.accepted[0].printer, QStringLiteral("Office"));
        // The title is made from the bill's number, 1042, and is what a print queue shows for the
        // job.
        QCOMPARE(fake.accepted[0].title, QStringLiteral("Bill_1042"));
        QCOMPARE(fake.accepted[0].format, printing::DocumentFormat::pdf);
        QVERIFY(sameSize(pageSizeMm(fake.accepted[0].document), QSizeF(72, 300)));

        // Outcomes are set by printer name, so this changes the answer for "Office" from here on.
        // A refused job must surface as a PrintError, passed on through runSync, and not as a
        // quiet false.
        fake.outcomes[QStringLiteral("Office")] = Outcome::refuse;
        QVERIFY_THROWS_EXCEPTION(printing::PrintError,
                                 async::runSync(ReceiptService::directPrintReceipt(test::goldenCashBill(), {}, office)));
    }
};

QTEST_MAIN(TestPrintingPdf)
#include "tst_printing_pdf.moc"
