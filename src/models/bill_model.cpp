/*
 * Turns bills, their lines and payment methods into document maps and back. One shared routine,
 * readBill, reads a bill whether or not the caller wants its lines, so both ways apply the same
 * checks: the lines first, then the bill's own fields. On the way out each line becomes a nested
 * map, and the export form is derived from the stored form. Amounts are whole paise in memory and
 * numbers of rupees in the maps.
 */
#include "models/bill_model.h"

#include "models/record_fields.h"

namespace tolvex {

namespace {
struct PaymentMethodInfo {
    const char *name;
    const char *displayName;
    const char *emoji;
};

// Indexed by PaymentMethod::Kind, so the rows must keep the order of the enum: cash is 0, upi is
// 1. The first column is the stored text. Changing "udhar" there would make bills already saved
// with it read as unknown, while its display name "Credit" plays no part in reading.
constexpr PaymentMethodInfo kPaymentMethods[] = {
    {"cash", "Cash", "💵"},
    {"upi", "UPI", "📱"},
    {"udhar", "Credit", "💳"},
    {"unknown", "Unknown", "❓"},
};
} // namespace

const std::array<PaymentMethod, 4> &PaymentMethod::values()
{
    static const std::array<PaymentMethod, 4> all{cash, upi, udhar, unknown};
    return all;
}

PaymentMethod PaymentMethod::fromString(const QString &name)
{
    // Compared with the table in place: reading a year of bills makes no text per comparison.
    for (const PaymentMethod method : values()) {
        if (name == QLatin1String(kPaymentMethods[method.m_kind].name))
            return method;
    }
    return unknown;
}
QString PaymentMethod::name() const { return QString::fromUtf8(kPaymentMethods[m_kind].name); }
QString PaymentMethod::displayName() const { return QString::fromUtf8(kPaymentMethods[m_kind].displayName); }
QString PaymentMethod::emoji() const { return QString::fromUtf8(kPaymentMethods[m_kind].emoji); }
QString PaymentMethod::toString() const { return QStringLiteral("PaymentMethod.") + name(); }

CartItem CartItem::copyWith(int quantity) const
{
    Fields changed = m;
    changed.quantity = quantity;
    return CartItem(std::move(changed));
}

CartItem CartItem::fromMap(const docdb::Map &map, const QString &record)
{
    const RecordReader read(map, record);
    return CartItem({
        .productId = read.text(QStringLiteral("productId"), QString()),
        .name = read.text(QStringLiteral("name"), QString()),
        .price = read.money(QStringLiteral("price")),
        .quantity = read.whole(QStringLiteral("quantity"), 1),
        .unit = read.text(QStringLiteral("unit"), QStringLiteral("pcs")),
        .hsnCode = read.optionalText(QStringLiteral("hsnCode")),
    });
}

docdb::Map CartItem::toMap() const
{
    docdb::Map map{
        {QStringLiteral("productId"), m.productId},
        {QStringLiteral("name"), m.name},
        {QStringLiteral("price"), m.price.toRupees()},
        {QStringLiteral("quantity"), m.quantity},
        {QStringLiteral("unit"), m.unit},
    };
    if (m.hsnCode)
        map.insert(QStringLiteral("hsnCode"), *m.hsnCode);
    return map;
}

// Has to mirror fromMap: a field added there, or read as another type, needs the same change here,
// or readableLines would vouch for lines that fromMap refuses.
bool CartItem::readsEntry(QByteArrayView name, const docdb::Value &value)
{
    if (value.isNull())
        return true; // every field has its default
    if (name == "productId" || name == "name" || name == "unit" || name == "hsnCode")
        return value.isString();
    if (name == "price")
        return value.isNumber();
    // Being a number is not enough: the quantity ends up in an int, so it must also pass
    // wholeInRange.
    if (name == "quantity")
        return value.isNumber() && RecordReader::wholeInRange(value).has_value();
    return true; // not read
}

namespace {
// Every line is read as a full read reads it; `keepLines` says whether the bill keeps them.
BillModel readBill(const QString &id, const docdb::Map &data, bool keepLines)
{
    const RecordReader read(data, QStringLiteral("bill ") + id);
    // Filled only when keepLines is set. Otherwise the lines are read just to find out whether one
    // fails, and this stays empty.
    std::vector<CartItem> items;
    if (const docdb::Array *stored = read.array(QStringLiteral("items"))) {
        if (keepLines)
            items.reserve(stored->size());
        for (std::size_t i = 0; i < stored->size(); ++i) {
            const docdb::Value &line = (*stored)[i];
            if (!keepLines) {
                // A readable line costs no message; an unreadable one is read again below, in
                // full, for the error that names it.
                if (line.isMap()) {
                    try {
                        CartItem::fromMap(line.toMap(), QString());
                        continue;
                    } catch (const std::exception &) {
                    }
                }
                // Reached at the first line that is not a map or that threw above. The second pass
                // runs with keepLines true, so the recursion goes one level deep, and it normally
                // ends in the exception that names the line. Should it succeed, the lines it kept
                // are dropped and the caller still gets a bill without them.
                BillModel whole = readBill(id, data, true);
                BillModel::Fields fields = whole.fields();
                fields.items.clear();
                return BillModel(std::move(fields));
            }
            // Counted from 1: in bill "b7" the element at index 0 is reported as "bill b7 item 1".
            const QString where = QStringLiteral("bill %1 item %2").arg(id, QString::number(i + 1));
            if (!line.isMap())
                throw RecordTypeError(QStringLiteral("Bad %1: holds %2 where a map belongs").arg(where, line.typeName()));
            items.push_back(CartItem::fromMap(line.toMap(), where));
        }
    }
    // A missing payment method reads as cash, but text that matches no row of the table, such as
    // "Cash" with a capital, reads as unknown.
    return BillModel({
        .id = id,
        .billNumber = read.whole(QStringLiteral("billNumber"), 0),
        .items = std::move(items),
        .total = read.money(QStringLiteral("total")),
        .paymentMethod = PaymentMethod::fromString(read.text(QStringLiteral("paymentMethod"), QStringLiteral("cash"))),
        .customerId = read.optionalText(QStringLiteral("customerId")),
        .customerName = read.optionalText(QStringLiteral("customerName")),
        .receivedAmount = read.optionalMoney(QStringLiteral("receivedAmount")),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .date = read.text(QStringLiteral("date"), QString()),
    });
}
} // namespace

BillModel BillModel::fromData(const QString &id, const docdb::Map &data) { return readBill(id, data, true); }

BillModel BillModel::withoutLinesFromData(const QString &id, const docdb::Map &data) { return readBill(id, data, false); }

const docdb::SkippableList &BillModel::readableLines()
{
    static const docdb::SkippableList lines{QStringLiteral("items"), &CartItem::readsEntry};
    return lines;
}

namespace {
docdb::Array itemMaps(const std::vector<CartItem> &items)
{
    docdb::Array maps;
    maps.reserve(items.size());
    for (const CartItem &item : items)
        maps.emplace_back(item.toMap());
    return maps;
}
} // namespace

docdb::Map BillModel::toFirestore() const
{
    return {
        {QStringLiteral("billNumber"), m.billNumber},
        {QStringLiteral("items"), itemMaps(m.items)},
        {QStringLiteral("total"), m.total.toRupees()},
        {QStringLiteral("paymentMethod"), m.paymentMethod.name()},
        {QStringLiteral("customerId"), orNull(m.customerId)},
        {QStringLiteral("customerName"), orNull(m.customerName)},
        {QStringLiteral("receivedAmount"), orNull(m.receivedAmount)},
        {QStringLiteral("createdAt"), m.createdAt},
        {QStringLiteral("date"), m.date},
    };
}

docdb::Map BillModel::toMap() const
{
    docdb::Map map{{QStringLiteral("id"), m.id}};
    // Starting from toFirestore lets a key added to the stored form reach the export by itself;
    // only the value of createdAt is swapped.
    for (const auto &[key, value] : toFirestore())
        map.insert(key, key == QLatin1String("createdAt") ? docdb::Value(m.createdAt.toIso8601Local()) : value);
    return map;
}

} // namespace tolvex
