#include "support/receipt_golden.h"

#include "platform/clock/timestamp.h"

namespace tolvex::test {

BillModel goldenCashBill()
{
    auto line = [](const char *id, const char *name, double price, int quantity) {
        return CartItem({.productId = QString::fromUtf8(id), .name = QString::fromUtf8(name), .price = Money::fromRupees(price),
                         .quantity = quantity});
    };
    const Timestamp at = Timestamp::fromLocalDate(QDate(2024, 3, 5), QTime(14, 7, 9));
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

} // namespace tolvex::test
