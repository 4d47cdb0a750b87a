/*
 * Turns ledger entries into stored maps and back, and holds the table behind each entry type's
 * texts and balance direction. A type is stored by its name: fromData looks it up through
 * fromString, and toFirestore writes name() from the kTypes row. The id is passed in beside the
 * map and is not written into it.
 */
#include "models/transaction_model.h"

#include "models/record_fields.h"

namespace tolvex {

namespace {
struct TypeInfo {
    const char *name;
    const char *displayName;
    const char *emoji;
    bool increasesBalance;
};

// Indexed by the Kind value, so the rows must keep the order of the enum: payment is 1 and must
// stay the second row. A new kind needs a row here and an entry in values().
constexpr TypeInfo kTypes[] = {
    {"purchase", "Purchase", "🛒", true},
    {"payment", "Payment", "💵", false},
    {"unknown", "Unknown", "❓", false},
};
} // namespace

const std::array<TransactionType, 3> &TransactionType::values()
{
    static const std::array<TransactionType, 3> all{purchase, payment, unknown};
    return all;
}

TransactionType TransactionType::fromString(const QString &name) { return enumByName(values(), name, TransactionType(unknown)); }
QString TransactionType::name() const { return QString::fromUtf8(kTypes[m_kind].name); }
QString TransactionType::displayName() const { return QString::fromUtf8(kTypes[m_kind].displayName); }
QString TransactionType::emoji() const { return QString::fromUtf8(kTypes[m_kind].emoji); }
// unknown answers false just as payment does; a caller that must tell them apart has to check the
// kind.
bool TransactionType::increasesBalance() const { return kTypes[m_kind].increasesBalance; }
QString TransactionType::toString() const { return QStringLiteral("TransactionType.") + name(); }

TransactionModel TransactionModel::fromData(const QString &id, const docdb::Map &data)
{
    const RecordReader read(data, QStringLiteral("transaction ") + id);
    // An entry without a type reads as a purchase, while an unrecognised one such as "refund"
    // becomes unknown, and toFirestore then writes "unknown" in its place.
    return TransactionModel({
        .id = id,
        .customerId = read.text(QStringLiteral("customerId"), QString()),
        .type = TransactionType::fromString(read.text(QStringLiteral("type"), QStringLiteral("purchase"))),
        .amount = read.money(QStringLiteral("amount")),
        .billId = read.optionalText(QStringLiteral("billId")),
        .note = read.optionalText(QStringLiteral("note")),
        .paymentMode = read.optionalText(QStringLiteral("paymentMode")),
        .createdAt = read.time(QStringLiteral("createdAt")),
    });
}

docdb::Map TransactionModel::toFirestore() const
{
    return {
        {QStringLiteral("customerId"), m.customerId},
        {QStringLiteral("type"), m.type.name()},
        {QStringLiteral("amount"), m.amount.toRupees()},
        {QStringLiteral("billId"), orNull(m.billId)},
        {QStringLiteral("note"), orNull(m.note)},
        {QStringLiteral("paymentMode"), orNull(m.paymentMode)},
        {QStringLiteral("createdAt"), m.createdAt},
    };
}

} // namespace tolvex
