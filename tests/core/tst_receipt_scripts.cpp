// ESC/POS receipts with Hindi and Telugu names: receipt printers carry no fonts for them, so such
// lines go as raster pictures while every ASCII line keeps its bytes.

#include "core/services/thermal_printer_service.h"
#include "models/bill_model.h"

#include "support/receipt_golden.h"

#include <QFontMetrics>
#include <QPainter>
#include <QtTest>

using namespace tolvex;

namespace {

QByteArray commands(const char *digits) { return QByteArray::fromHex(digits); }
QByteArray spaces(int count) { return QByteArray(count, ' '); }

// How the test expects a line to look on paper.
struct Look {
    int pixelSize = 24;
    bool bold = false;
    bool centred = false;
    bool doubleHeight = false;
};

// The text drawn here as the printer should show it: the Noto families named one by one, 1-bit
// glyphs, wrapped between letters where the paper ends, every row twice in double height.
QImage drawn(const QString &text, int dots, const Look &look)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Devanagari"), QStringLiteral("Noto Sans Telugu"),
                      QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(look.pixelSize);
    font.setWeight(look.bold ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(QFont::NoAntialias);
    const int flags = Qt::AlignTop | (look.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::TextWrapAnywhere;
    const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, dots, 100000), flags, text);
    QImage image(dots, bounds.bottom() + 1, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, dots, image.height()), flags, text);
    painter.end();
    if (look.doubleHeight)
        image = image.scaled(dots, image.height() * 2);
    return image;
}

// The dots that print: the darker half of the grey scale.
QImage ink(const QImage &picture)
{
    QImage out = picture.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < out.height(); ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x)
            row[x] = row[x] < 128 ? 0 : 255;
    }
    return out;
}

int inkCount(const QImage &picture)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += qGray(picture.pixel(x, y)) < 128;
    return count;
}

// The blank columns left and right of the ink.
std::pair<int, int> margins(const QImage &picture)
{
    int first = picture.width(), last = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, picture.width() - 1 - last};
}

// What a receipt should hold, piece by piece: bytes, or a line of text drawn as a picture.
struct Expected {
    QByteArray bytes;
    QString text{};
    Look look{};
};

// Compares the receipt with the expected pieces; the first difference, or nothing.
QString differences(const QByteArray &receipt, const QList<Expected> &expected, int dots)
{
    const QList<test::ReceiptPiece> pieces = test::receiptPieces(receipt);
    if (pieces.size() != expected.size())
        return QStringLiteral("%1 pieces where %2 were expected").arg(pieces.size()).arg(expected.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const test::ReceiptPiece &piece = pieces[i];
        if (expected[i].text.isEmpty()) {
            if (piece.bytes != expected[i].bytes)
                return QStringLiteral("piece %1 reads \"%2\", not \"%3\"")
                    .arg(QString::number(i), QString::fromUtf8(piece.bytes.toHex(' ')), QString::fromUtf8(expected[i].bytes.toHex(' ')));
            continue;
        }
        if (!piece.isPicture())
            return QStringLiteral("piece %1 is text, not the picture of ").arg(i) + expected[i].text;
        const QImage want = ink(drawn(expected[i].text, dots, expected[i].look));
        if (piece.picture.size() != want.size())
            return QStringLiteral("the picture of %1 is %2x%3, not %4x%5")
                .arg(expected[i].text, QString::number(piece.picture.width()), QString::number(piece.picture.height()),
                     QString::number(want.width()), QString::number(want.height()));
        if (piece.picture != want)
            return QStringLiteral("the picture of ") + expected[i].text + QStringLiteral(" differs from the drawn text");
    }
    return {};
}

} // namespace

class TestReceiptScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The golden bill in Hindi and Telugu: the shop name (bold, centred, double height), the
    // customer line (Latin and Telugu on one line), a Devanagari item and the footer (centred)
    // are pictures as wide as the paper; every other line is the bytes of the ASCII receipt.
    void scriptsBillMatchesTheGolden_data()
    {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dots");
        // Gaps of the column lines: heads, the three price lines, total, received, change.
        QTest::addColumn<QList<int>>("gaps");
        QTest::newRow("58mm") << 0 << 32 << 384 << QList<int>{11, 11, 11, 12, 11, 12, 11, 12, 22, 19, 22};
        QTest::newRow("80mm") << 1 << 48 << 576 << QList<int>{19, 19, 19, 20, 19, 20, 19, 20, 38, 35, 38};
    }
    void scriptsBillMatchesTheGolden()
    {
        QFETCH(int, paper);
        QFETCH(int, width);
        QFETCH(int, dots);
        QFETCH(QList<int>, gaps);
        test::PrintingFixture f;
        f.prefs().setInt(QStringLiteral("printer_paper_size"), paper);
        const QByteArray rule = QByteArray(width, '-') + '\n';
        const QByteArray equals = QByteArray(width, '=') + '\n';
        const auto price = [&gaps](int at, const char *left, const char *middle, const char *right) {
            return left + spaces(gaps[at]) + middle + spaces(gaps[at + 1]) + right + '\n';
        };
        const auto sum = [&gaps](int at, const char *left, const char *right) { return left + spaces(gaps[at]) + right + '\n'; };
        const QList<Expected> expected{
            {commands("1b40" "1b2100" "1b6101" "1b4501" "1b2110")},
            {{}, QStringLiteral("शर्मा किराना"), {.bold = true, .centred = true, .doubleHeight = true}},
            {commands("1b2100" "1b4500") + "12 MG Road, Pune\nPh: 9876543210\nGSTIN: 27ABCDE1234F1Z5\n" + equals
             + commands("1b6100" "1b4501") + "Bill #1042" + commands("1b4500") + "\n05/03/2024 02:07 PM\nPayment: Cash\n"},
            {{}, QStringLiteral("Customer: రమేష్"), {}},
            {rule + commands("1b4501") + price(0, "Item", "Qty", "Amt") + commands("1b4500") + rule + "Tata Salt 1kg\n"
             + price(2, "  @28", "x2", "56")},
            {{}, QStringLiteral("चीनी 1 किलो"), {}},
            {price(4, "  @45", "x1", "45") + "Parle-G\n" + price(6, "  @5", "x10", "50") + rule + commands("1b4501" "1b2110")
             + sum(8, "TOTAL", "Rs151") + commands("1b2100" "1b4500") + sum(9, "Received", "Rs200") + sum(10, "Change", "Rs49")
             + equals + commands("1b6101")},
            {{}, QStringLiteral("फिर पधारें"), {.centred = true}},
            {QByteArray("Powered by Tolvex\n") + commands("1b6403" "1d5600")},
        };
        const QByteArray receipt = EscPosBuilder::buildReceipt(test::goldenScriptsBill(), test::goldenScriptsTexts());
        const QString difference = differences(receipt, expected, dots);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // Bold and centred as the printer would print the name, and twice as tall.
        const QList<test::ReceiptPiece> pieces = test::receiptPieces(receipt);
        const QImage name = pieces[1].picture;
        const auto [left, right] = margins(name);
        QVERIFY2(left > 40 && qAbs(left - right) <= 2, qPrintable(QStringLiteral("%1 | %2").arg(QString::number(left), QString::number(right))));
        QVERIFY(inkCount(name) > inkCount(ink(drawn(QStringLiteral("शर्मा किराना"), dots, {.centred = true, .doubleHeight = true}))));
        for (int y = 0; y < name.height(); y += 2)
            QCOMPARE(name.copy(0, y, dots, 1), name.copy(0, y + 1, dots, 1));
        // The customer's line starts at the paper's left edge.
        QVERIFY(margins(pieces[3].picture).first < 4);
    }

    // A name longer than the paper wraps inside its picture as the printer wraps text, and a
    // tall picture goes in slices that a printer's buffer takes.
    void longNameWrapsAndGoesInSlices()
    {
        test::PrintingFixture f;
        const QString name = QStringLiteral("फॉर्च्यून सनफ्लावर रिफाइंड तेल पाँच लीटर जार परिवार पैक ").repeated(8).trimmed();
        const BillModel bill = [&name] {
            BillModel::Fields fields = test::goldenCashBill().fields();
            fields.items[0] = CartItem({.name = name, .price = 45_rs, .quantity = 1});
            return BillModel(std::move(fields));
        }();
        const QList<test::ReceiptPiece> pieces = test::receiptPieces(EscPosBuilder::buildReceipt(bill, {}));
        QCOMPARE(pieces.size(), 3);
        const test::ReceiptPiece &picture = pieces[1];
        QVERIFY(picture.isPicture());
        QCOMPARE(picture.picture, ink(drawn(name, 384, {})));
        const int oneLine = ink(drawn(QStringLiteral("फॉर्च्यून"), 384, {})).height();
        QVERIFY2(picture.picture.height() >= 4 * oneLine, qPrintable(QString::number(picture.picture.height())));
        QVERIFY(picture.sliceRows.size() >= 2);
        for (qsizetype i = 0; i < picture.sliceRows.size(); ++i)
            QVERIFY(picture.sliceRows[i] == 255 || (i == picture.sliceRows.size() - 1 && picture.sliceRows[i] < 255));
        QVERIFY(pieces[0].bytes.endsWith(QByteArray(32, '-') + '\n'));
        QVERIFY(pieces[2].bytes.startsWith("  @45 "));
    }

    // The printer's own letters are ASCII alone: a name with a letter or sign of Latin-1 (é, ñ,
    // ½) is drawn as well, not sent as bytes that the printer would show as other letters. On a
    // custom width of an odd number of characters the paper is no whole number of bytes wide:
    // each row of the picture ends in a part of a byte, blank past the paper's edge.
    void latinLettersBeyondAsciiAreDrawn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("customWidth"); // characters; 0 for the 58 mm paper's 32
        QTest::addColumn<int>("dots");
        QTest::newRow("accented letters") << QStringLiteral("Crème brûlée jalapeño") << 0 << 384;
        QTest::newRow("a fraction") << QStringLiteral("Sugar ½ kg") << 0 << 384;
        QTest::newRow("a width of 33 characters") << QStringLiteral("Crème brûlée jalapeño") << 33 << 396;
    }
    void latinLettersBeyondAsciiAreDrawn()
    {
        QFETCH(QString, name);
        QFETCH(int, customWidth);
        QFETCH(int, dots);
        test::PrintingFixture f;
        f.prefs().setInt(QStringLiteral("printer_custom_width"), customWidth);
        BillModel::Fields fields = test::goldenCashBill().fields();
        fields.items[0] = CartItem({.name = name, .price = 45_rs, .quantity = 1});
        const QList<test::ReceiptPiece> pieces = test::receiptPieces(EscPosBuilder::buildReceipt(BillModel(std::move(fields)), {}));
        QCOMPARE(pieces.size(), 3);
        QVERIFY(pieces[1].isPicture());
        const QImage &picture = pieces[1].picture;
        QCOMPARE(picture.width(), (dots + 7) / 8 * 8);
        QCOMPARE(picture.copy(0, 0, dots, picture.height()), ink(drawn(name, dots, {})));
        QCOMPARE(inkCount(picture.copy(dots, 0, picture.width() - dots, picture.height())), 0);
        QVERIFY(pieces[2].bytes.startsWith("  @45 "));
    }

    // A two-line address: its Hindi line is a picture (centred, as the address is), its ASCII
    // line keeps its bytes.
    void eachLineOfATextIsJudgedAlone()
    {
        test::PrintingFixture f;
        const QString street = QStringLiteral("१२ एमजी रोड");
        ReceiptTexts texts = test::goldenShopTexts();
        texts.address = street + QStringLiteral("\nPune 411001");
        const QList<test::ReceiptPiece> pieces = test::receiptPieces(EscPosBuilder::buildReceipt(test::goldenCashBill(), texts));
        QCOMPARE(pieces.size(), 3);
        QVERIFY(pieces[0].bytes.endsWith(commands("1b2100" "1b4500")));
        QCOMPARE(pieces[1].picture, ink(drawn(street, 384, {.centred = true})));
        QVERIFY(pieces[2].bytes.startsWith("Pune 411001\nPh: 9876543210\n"));
    }

    // A custom width in characters gives pictures of 12 dots a character.
    void customWidthSetsThePicturesWidth()
    {
        test::PrintingFixture f;
        f.prefs().setInt(QStringLiteral("printer_custom_width"), 42);
        const QList<test::ReceiptPiece> pieces = test::receiptPieces(EscPosBuilder::buildReceipt(test::goldenScriptsBill(), {}));
        QVERIFY(pieces.size() > 2);
        for (const test::ReceiptPiece &piece : pieces) {
            if (piece.isPicture())
                QCOMPARE(piece.picture.width(), 504);
        }
    }

    // A line that cannot be drawn (no font of the machine has its letters, as when the Noto
    // fonts are missing or unreadable) or that has nothing to draw prints as it printed before:
    // its bytes and a line feed, and the rest of the receipt is unchanged.
    void undrawableLinesKeepTheirBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("no font has it") << QStringLiteral("\uE000\uE001 \uE002");
        QTest::newRow("wide spaces only") << QStringLiteral("\u00A0\u2003");
        QTest::newRow("joiners only") << QStringLiteral("\u200D\u200C");
    }
    void undrawableLinesKeepTheirBytes()
    {
        QFETCH(QString, name);
        test::PrintingFixture f;
        const BillModel bill = [&name] {
            BillModel::Fields fields = test::goldenCashBill().fields();
            fields.items[1] = CartItem({.name = name, .price = 60_rs, .quantity = 1});
            return BillModel(std::move(fields));
        }();
        QByteArray expected = test::goldenCashReceipt58();
        expected.replace("Amul Butter 100g\n", name.toUtf8() + '\n');
        QCOMPARE(EscPosBuilder::buildReceipt(bill, test::goldenShopTexts()), expected);
    }
};

QTEST_MAIN(TestReceiptScripts)
#include "tst_receipt_scripts.moc"
