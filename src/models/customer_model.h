#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <optional>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

// A ledger customer. `balance` is what the customer owes the shop (negative: the shop owes).
class CustomerModel {
public:
    struct Fields {
        QString id{};
        QString name{};
        QString phone{};
        std::optional<QString> address{};
        Money balance{};
        Timestamp createdAt{};
        std::optional<Timestamp> updatedAt{};
        std::optional<Timestamp> lastTransactionAt{};
        bool operator==(const Fields &) const = default;
    };

    CustomerModel() = default;
    explicit CustomerModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    const QString &name() const { return m.name; }
    const QString &phone() const { return m.phone; }
    const std::optional<QString> &address() const { return m.address; }
    Money balance() const { return m.balance; }
    Timestamp createdAt() const { return m.createdAt; }
    const std::optional<Timestamp> &updatedAt() const { return m.updatedAt; }
    const std::optional<Timestamp> &lastTransactionAt() const { return m.lastTransactionAt; }
    const Fields &fields() const { return m; }

    // Whole days from the last ledger entry to now; none without one.
    std::optional<std::int64_t> daysSinceLastTransaction() const;
    // The balance, to the paisa, is above zero: the customer owes the shop.
    bool hasBalanceDue() const;
    // A balance due and more than 30 whole days since the last entry.
    bool isOverdueAfter() const;

    // Fails for a document that does not exist.
    static CustomerModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static CustomerModel fromData(const QString &id, const docdb::Map &data);
    docdb::Map toFirestore() const;

    bool operator==(const CustomerModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
