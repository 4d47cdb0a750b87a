/*
 * Defines the expense record and its category as small value types that are copied and compared by
 * content. A record is filled through its Fields struct and then offers only read access, so a
 * change means copying fields(), editing the copy and building a new record from it. The payment
 * method type is shared with bills.
 */
#pragma once

#include "models/bill_model.h"

namespace tolvex {

// What an expense was spent on; stored by its name.
class ExpenseCategory {
public:
    // The numeric values serve as indexes into the name table in expense_model.cpp, so reordering
    // them means reordering that table too.
    enum Kind { rent, salary, utilities, supplies, transport, maintenance, other };

    // Left implicit, like the conversion back, so that a plain ExpenseCategory::rent can be passed
    // or assigned wherever a category is expected.
    constexpr ExpenseCategory(Kind kind = other) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ExpenseCategory, 7> &values();
    // Exact match on the name; other when none matches.
    static ExpenseCategory fromString(const QString &name);

    QString name() const;
    QString displayName() const;
    QString emoji() const;
    QString toString() const;

private:
    Kind m_kind;
};

// An expense. It has no export form and no copy operation.
class ExpenseModel {
public:
    struct Fields {
        QString id{};
        Money amount{};
        ExpenseCategory category = ExpenseCategory::other;
        std::optional<QString> description{};
        PaymentMethod paymentMethod = PaymentMethod::cash;
        Timestamp createdAt{};
        QString date{};
        bool operator==(const Fields &) const = default;
    };

    ExpenseModel() = default;
    explicit ExpenseModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    Money amount() const { return m.amount; }
    ExpenseCategory category() const { return m.category; }
    const std::optional<QString> &description() const { return m.description; }
    PaymentMethod paymentMethod() const { return m.paymentMethod; }
    Timestamp createdAt() const { return m.createdAt; }
    const QString &date() const { return m.date; }
    const Fields &fields() const { return m; }

    static ExpenseModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static ExpenseModel fromData(const QString &id, const docdb::Map &data);
    docdb::Map toFirestore() const;

    bool operator==(const ExpenseModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
