#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <array>
#include <optional>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

// The kind of a ledger entry; stored by its name.
class TransactionType {
public:
    enum Kind { purchase, payment, unknown };

    constexpr TransactionType(Kind kind = purchase) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<TransactionType, 3> &values();
    // Exact match on the name; unknown when none matches.
    static TransactionType fromString(const QString &name);

    QString name() const;
    QString displayName() const;
    QString emoji() const;
    // Whether the entry raises what the customer owes.
    bool increasesBalance() const;
    QString toString() const;

private:
    Kind m_kind;
};

// One ledger entry of a customer; `amount` is positive, the type gives the direction.
class TransactionModel {
public:
    struct Fields {
        QString id{};
        QString customerId{};
        TransactionType type = TransactionType::purchase;
        Money amount{};
        std::optional<QString> billId{};
        std::optional<QString> note{};
        std::optional<QString> paymentMode{};
        Timestamp createdAt{};
        bool operator==(const Fields &) const = default;
    };

    TransactionModel() = default;
    explicit TransactionModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    const QString &customerId() const { return m.customerId; }
    TransactionType type() const { return m.type; }
    Money amount() const { return m.amount; }
    const std::optional<QString> &billId() const { return m.billId; }
    const std::optional<QString> &note() const { return m.note; }
    const std::optional<QString> &paymentMode() const { return m.paymentMode; }
    Timestamp createdAt() const { return m.createdAt; }
    const Fields &fields() const { return m; }

    static TransactionModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static TransactionModel fromData(const QString &id, const docdb::Map &data);
    docdb::Map toFirestore() const;

    bool operator==(const TransactionModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
