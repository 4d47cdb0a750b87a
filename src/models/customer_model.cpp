/*
 * Reads and writes ledger customers as document maps and works out whether a debt is overdue. The
 * overdue test combines the balance with the age of the last entry, measured against Clock::now()
 * at each call, so its answer can change while the customer does not.
 */
#include "models/customer_model.h"

#include "models/money.h"
#include "models/record_fields.h"
#include "platform/clock/clock.h"

namespace tolvex {

std::optional<std::int64_t> CustomerModel::daysSinceLastTransaction() const
{
    if (!m.lastTransactionAt)
        return std::nullopt;
    constexpr std::int64_t microsPerDay = 86'400'000'000LL;
    // Counts full spans of 24 hours, not calendar days, and the division drops the remainder: 30
    // days and 23 hours give 30.
    return (Clock::now().micros() - m.lastTransactionAt->micros()) / microsPerDay;
}

bool CustomerModel::hasBalanceDue() const { return m.balance.isPositive(); }

bool CustomerModel::isOverdueAfter() const
{
    if (!hasBalanceDue())
        return false; // nothing owed, however old the last entry
    const auto days = daysSinceLastTransaction();
    // Exactly 30 is not yet overdue, 31 is. A customer who owes money but has no recorded entry is
    // not overdue either.
    return days && *days > 30;
}

CustomerModel CustomerModel::fromData(const QString &id, const docdb::Map &data)
{
    const RecordReader read(data, QStringLiteral("customer ") + id);
    return CustomerModel({
        .id = id,
        .name = read.text(QStringLiteral("name"), QString()),
        .phone = read.text(QStringLiteral("phone"), QString()),
        .address = read.optionalText(QStringLiteral("address")),
        .balance = read.money(QStringLiteral("balance")),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .updatedAt = read.optionalTime(QStringLiteral("updatedAt")),
        .lastTransactionAt = read.optionalTime(QStringLiteral("lastTransactionAt")),
    });
}

docdb::Map CustomerModel::toFirestore() const
{
    return {
        {QStringLiteral("name"), m.name},
        {QStringLiteral("phone"), m.phone},
        {QStringLiteral("address"), orNull(m.address)},
        {QStringLiteral("balance"), m.balance.toRupees()},
        {QStringLiteral("createdAt"), m.createdAt},
        {QStringLiteral("updatedAt"), orNull(m.updatedAt)},
        {QStringLiteral("lastTransactionAt"), orNull(m.lastTransactionAt)},
    };
}

} // namespace tolvex
