/*
 * Builds sample bills with the receipts expected for them, and takes an encoded receipt apart for
 * comparison. The bill with paise and the one in other scripts start from the cash bill's fields,
 * so a change to that bill reaches all three. The expected bytes are literals made without the
 * encoder: they do not follow such a change and have to be edited with it. The splitter separates
 * runs of bytes from raster pictures, so that a test can check the pixels of text printed as an
 * image.
 */
#include "support/receipt_golden.h"

#include "core/services/offline_storage_service.h"
#include "core/services/printer_storage.h"
#include "platform/async/run_sync.h"
#include "platform/clock/timestamp.h"

#include <cstring>

namespace tolvex::test {

// The folder and the scope are members, built in that order before this body runs, so both exist
// when the printer storage is initialized.
PrintingFixture::PrintingFixture() { async::runSync(PrinterStorage::initialize()); }

Prefs &PrintingFixture::prefs() { return *OfflineStorageService::prefs(); }

BillModel goldenCashBill()
{
    auto line = [](const char *id, const char *name, double price, int quantity) {
        return CartItem({.productId = QString::fromUtf8(id), .name = QString::fromUtf8(name), .price = Money::fromRupees(price),
                         .quantity = quantity});
    };
    // Given in local time, so that the receipt shows the same date and hour in any time zone.
    // 14:07:09 is printed as 02:07 PM, without the seconds.
    const Timestamp at = Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(14, 7, 9));
    // The total is not computed here and must be kept in step with the items: 28 x 2 + 60 + 5 x 10
    // = 166, which leaves 34 as change from 200.
    return BillModel({
        .id = QStringLiteral("bill_golden"),
        .billNumber = 1042,
        .items = {line("p1", "Tata Salt 1kg", 28, 2), line("p2", "Amul Butter 100g", 60, 1), line("p3", "Parle-G", 5, 10)},
        .total = 166_rs,
        .paymentMethod = PaymentMethod::cash,
        .customerId = QStringLiteral("cust_1"),
        .customerName = QStringLiteral("Ramesh"),
        .receivedAmount = 200_rs,
        .createdAt = at,
        .date = at.localDateKey(),
    });
}

ReceiptTexts goldenShopTexts()
{
    return ReceiptTexts{
        .gstNumber = QStringLiteral("27ABCDE1234F1Z5"),
        .footer = std::nullopt,
        .address = QStringLiteral("12 MG Road, Pune"),
        .shopName = QStringLiteral("Sharma Kirana"),
        .phone = QStringLiteral("9876543210"),
    };
}

// A line of three parts fills 32 columns, the free ones shared between its two gaps with an odd
// one going to the second. "  @28", "x2" and "56" take 9, so 23 are left: 11 and 12.
QByteArray goldenCashReceipt58()
{
    // Written out by hand from the receipt's layout; every run of spaces is counted.
    return QByteArray::fromHex("1b40" "1b2100" "1b6101" "1b4501" "1b2110")
        + "Sharma Kirana\n"
        + QByteArray::fromHex("1b2100" "1b4500")
        + "12 MG Road, Pune\n"
          "Ph: 9876543210\n"
          "GSTIN: 27ABCDE1234F1Z5\n"
          "================================\n"
        + QByteArray::fromHex("1b6100" "1b4501") + "Bill #1042" + QByteArray::fromHex("1b4500")
        + "\n"
          "05/03/2024 02:07 PM\n"
          "Payment: Cash\n"
          "Customer: Ramesh\n"
          "--------------------------------\n"
        + QByteArray::fromHex("1b4501") + "Item           Qty           Amt\n" + QByteArray::fromHex("1b4500")
        + "--------------------------------\n"
          "Tata Salt 1kg\n"
          "  @28           x2            56\n"
          "Amul Butter 100g\n"
          "  @60           x1            60\n"
          "Parle-G\n"
          "  @5           x10            50\n"
          "--------------------------------\n"
        + QByteArray::fromHex("1b4501" "1b2110") + "TOTAL                      Rs166\n" + QByteArray::fromHex("1b2100" "1b4500")
        + "Received                   Rs200\n"
          "Change                      Rs34\n"
          "================================\n"
        + QByteArray::fromHex("1b6101")
        + "Thank you for shopping!\n"
          "Powered by Tolvex\n"
        + QByteArray::fromHex("1b6403" "1d5600");
}

BillModel goldenPaiseBill()
{
    // The fields are a copy; what is not set below, such as the customer, the time and the payment
    // method, stays that of the cash bill.
    BillModel::Fields f = goldenCashBill().fields();
    f.id = QStringLiteral("bill_golden_paise");
    f.billNumber = 1043;
    f.items = {CartItem({.productId = QStringLiteral("p5"), .name = QStringLiteral("Toor Dal 1kg"), .price = 44.50_rs, .quantity = 2}),
               CartItem({.productId = QStringLiteral("p6"), .name = QStringLiteral("Lux Soap"), .price = 32.75_rs, .quantity = 1})};
    // 44.50 x 2 + 32.75 = 121.75, so the receipts expect 78.25 back from 200.
    f.total = 121.75_rs;
    f.receivedAmount = 200_rs;
    return BillModel(std::move(f));
}

namespace {

// Bill #1043's receipt for the golden shop around its lines: the rules of its paper ("=" and
// "-"), the items' heading and, between the rules, the item, total, received and change lines,
// each written out for that paper.
QByteArray paiseReceipt(const QByteArray &equals, const QByteArray &dashes, const QByteArray &heading, const QByteArray &items,
                        const QByteArray &totals)
{
    // Each argument brings its own line feeds. The two commands put before `totals` are not ended
    // here: `totals` has to end them itself right after its first line, or the received and change
    // lines would be expected in the style of the total.
    return QByteArray::fromHex("1b40" "1b2100" "1b6101" "1b4501" "1b2110")
        + "Sharma Kirana\n"
        + QByteArray::fromHex("1b2100" "1b4500")
        + "12 MG Road, Pune\n"
          "Ph: 9876543210\n"
          "GSTIN: 27ABCDE1234F1Z5\n"
        + equals
        + QByteArray::fromHex("1b6100" "1b4501") + "Bill #1043" + QByteArray::fromHex("1b4500")
        + "\n"
          "05/03/2024 02:07 PM\n"
          "Payment: Cash\n"
          "Customer: Ramesh\n"
        + dashes + QByteArray::fromHex("1b4501") + heading + QByteArray::fromHex("1b4500") + dashes + items + dashes
        + QByteArray::fromHex("1b4501" "1b2110") + totals + equals
        + QByteArray::fromHex("1b6101")
        + "Thank you for shopping!\n"
          "Powered by Tolvex\n"
        + QByteArray::fromHex("1b6403" "1d5600");
}

} // namespace

// "  @44.50", "x2" and "89" leave 20 of the 32 columns, 10 for each gap; the soap's line leaves
// 17, split 8 and 9. The quantities therefore do not stand under each other.
QByteArray goldenPaiseReceipt58()
{
    // The price, the line's amount, the total and the change to the paisa; whole amounts whole.
    return paiseReceipt("================================\n", "--------------------------------\n",
                        "Item           Qty           Amt\n",
                        "Toor Dal 1kg\n"
                        "  @44.50          x2          89\n"
                        "Lux Soap\n"
                        "  @32.75        x1         32.75\n",
                        "TOTAL                   Rs121.75\n" + QByteArray::fromHex("1b2100" "1b4500")
                            + "Received                   Rs200\n"
                              "Change                   Rs78.25\n");
}

// The same texts on 48 columns: only the rules and the gaps grow. The first item's line now has 36
// free columns, 18 and 18, and the second 33, 16 and 17.
QByteArray goldenPaiseReceipt80()
{
    return paiseReceipt("================================================\n", "------------------------------------------------\n",
                        "Item                   Qty                   Amt\n",
                        "Toor Dal 1kg\n"
                        "  @44.50                  x2                  89\n"
                        "Lux Soap\n"
                        "  @32.75                x1                 32.75\n",
                        "TOTAL                                   Rs121.75\n" + QByteArray::fromHex("1b2100" "1b4500")
                            + "Received                                   Rs200\n"
                              "Change                                   Rs78.25\n");
}

BillModel goldenScriptsBill()
{
    BillModel::Fields f = goldenCashBill().fields();
    f.customerName = QStringLiteral("రమేష్");
    f.items[1] = CartItem({.productId = QStringLiteral("p4"), .name = QStringLiteral("चीनी 1 किलो"), .price = 45_rs, .quantity = 1});
    // Follows from the swapped item: 166 - 60 + 45 = 151. The id and the number stay those of the
    // cash bill, so the two cannot be told apart by them.
    f.total = 151_rs;
    return BillModel(std::move(f));
}

ReceiptTexts goldenScriptsTexts()
{
    ReceiptTexts texts = goldenShopTexts();
    texts.shopName = QStringLiteral("शर्मा किराना");
    texts.footer = QStringLiteral("फिर पधारें");
    return texts;
}

// Goes from one raster command to the next: the bytes before it become a run, its pixels a
// picture, and the search goes on behind them. Pixel data is stepped over, never searched, so
// bytes in it that look like a command do no harm. An empty receipt gives an empty list too, the
// same answer as a malformed one.
QList<ReceiptPiece> receiptPieces(const QByteArray &receipt)
{
    static const QByteArray raster = QByteArray::fromHex("1d7630");
    QList<ReceiptPiece> pieces;
    qsizetype at = 0;
    while (at < receipt.size()) {
        const qsizetype found = receipt.indexOf(raster, at);
        const qsizetype end = found < 0 ? receipt.size() : found;
        if (end > at) {
            if (pieces.isEmpty() || pieces.last().isPicture())
                pieces.append(ReceiptPiece{});
            pieces.last().bytes += receipt.mid(at, end - at);
        }
        if (found < 0)
            break;
        // The header takes 8 bytes: three of the command, the mode and two sizes of two bytes. The
        // length is tested first, so that the reads up to found + 7 stay inside the receipt. Only
        // mode 0, the normal size, is accepted.
        if (found + 8 > receipt.size() || receipt[found + 3] != 0)
            return {};
        // Through uchar because char may be signed: 0x80 would otherwise read as -128 and spoil
        // the sizes.
        const auto byte = [&receipt](qsizetype i) { return int(uchar(receipt[i])); };
        // Both sizes come low byte first: 0x2C 0x01 is 44 + 256 = 300.
        const int bytesPerRow = byte(found + 4) | byte(found + 5) << 8;
        const int rows = byte(found + 6) | byte(found + 7) << 8;
        const qsizetype data = found + 8;
        // The product is taken in qsizetype because two sizes of up to 65,535 can exceed an int. A
        // picture without width or rows counts as malformed.
        if (bytesPerRow < 1 || rows < 1 || data + qsizetype(bytesPerRow) * rows > receipt.size())
            return {};
        QImage slice(bytesPerRow * 8, rows, QImage::Format_Grayscale8);
        for (int y = 0; y < rows; ++y) {
            uchar *line = slice.scanLine(y);
            // The highest bit is the leftmost dot: x = 10 is read from the row's byte 1 with the
            // mask 0x80 >> 2 = 0x20. A set bit becomes black.
            for (int x = 0; x < bytesPerRow * 8; ++x)
                line[x] = (byte(data + qsizetype(y) * bytesPerRow + x / 8) & (0x80 >> (x % 8))) ? 0 : 255;
        }
        // A slice continues the picture before it only when it follows directly and is as wide.
        // Any byte between the two, even a line feed, has already added a run, so the slice begins
        // a new picture.
        if (pieces.isEmpty() || !pieces.last().isPicture() || pieces.last().picture.width() != slice.width()) {
            pieces.append(ReceiptPiece{.bytes = {}, .picture = slice, .sliceRows = {rows}});
        } else {
            ReceiptPiece &last = pieces.last();
            QImage joined(slice.width(), last.picture.height() + rows, QImage::Format_Grayscale8);
            for (int y = 0; y < joined.height(); ++y) {
                const QImage &from = y < last.picture.height() ? last.picture : slice;
                const int row = y < last.picture.height() ? y : y - last.picture.height();
                // Grayscale8 holds one byte per pixel, so the width is also the number of bytes to
                // copy for a row.
                std::memcpy(joined.scanLine(y), from.constScanLine(row), size_t(slice.width()));
            }
            last.picture = joined;
            last.sliceRows.append(rows);
        }
        at = data + qsizetype(bytesPerRow) * rows;
    }
    return pieces;
}

} // namespace tolvex::test
