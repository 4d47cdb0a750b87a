/*
 * Maps expenses and their categories to document maps and back. Categories and payment methods are
 * stored as short names and turned back into enum values on reading, while the amount is written
 * in rupees and read back into exact paise. The document id is passed in beside the map and is not
 * written into it.
 */
#include "models/expense_model.h"

#include "models/record_fields.h"

namespace tolvex {

namespace {
struct CategoryInfo {
    const char *name;
    const char *displayName;
    const char *emoji;
};

// Indexed by ExpenseCategory::Kind, so a new category needs its row at the same position as in the
// enum, and a place in values(), which fromString searches.
constexpr CategoryInfo kCategories[] = {
    {"rent", "Rent", "🏠"},
    {"salary", "Salary", "💰"},
    {"utilities", "Utilities", "💡"},
    {"supplies", "Supplies", "📦"},
    {"transport", "Transport", "🚗"},
    {"maintenance", "Maintenance", "🔧"},
    {"other", "Other", "📋"},
};
} // namespace

const std::array<ExpenseCategory, 7> &ExpenseCategory::values()
{
    static const std::array<ExpenseCategory, 7> all{rent, salary, utilities, supplies, transport, maintenance, other};
    return all;
}

ExpenseCategory ExpenseCategory::fromString(const QString &name)
{
    for (const ExpenseCategory category : values()) {
        if (name == QLatin1String(kCategories[category.m_kind].name))
            return category;
    }
    return other;
}
QString ExpenseCategory::name() const { return QString::fromUtf8(kCategories[m_kind].name); }
QString ExpenseCategory::displayName() const { return QString::fromUtf8(kCategories[m_kind].displayName); }
QString ExpenseCategory::emoji() const { return QString::fromUtf8(kCategories[m_kind].emoji); }
QString ExpenseCategory::toString() const { return QStringLiteral("ExpenseCategory.") + name(); }

ExpenseModel ExpenseModel::fromData(const QString &id, const docdb::Map &data)
{
    const RecordReader read(data, QStringLiteral("expense ") + id);
    // The two fallbacks differ: a category that is missing or not recognised becomes other either
    // way, whereas a missing payment method becomes cash and an unrecognised one becomes unknown.
    return ExpenseModel({
        .id = id,
        .amount = read.money(QStringLiteral("amount")),
        .category = ExpenseCategory::fromString(read.text(QStringLiteral("category"), QStringLiteral("other"))),
        .description = read.optionalText(QStringLiteral("description")),
        .paymentMethod = PaymentMethod::fromString(read.text(QStringLiteral("paymentMethod"), QStringLiteral("cash"))),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .date = read.text(QStringLiteral("date"), QString()),
    });
}

docdb::Map ExpenseModel::toFirestore() const
{
    return {
        {QStringLiteral("amount"), m.amount.toRupees()},
        {QStringLiteral("category"), m.category.name()},
        {QStringLiteral("description"), orNull(m.description)},
        {QStringLiteral("paymentMethod"), m.paymentMethod.name()},
        {QStringLiteral("createdAt"), m.createdAt},
        {QStringLiteral("date"), m.date},
    };
}

} // namespace tolvex
