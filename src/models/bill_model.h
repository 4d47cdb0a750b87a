#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

// How a bill or an expense was paid; stored by its name.
class PaymentMethod {
public:
    enum Kind { cash, upi, udhar, unknown };

    constexpr PaymentMethod(Kind kind = cash) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    // Every value in the order choices and filters list them.
    static const std::array<PaymentMethod, 4> &values();
    // Exact, case-sensitive match on the name; unknown otherwise.
    static PaymentMethod fromString(const QString &name);

    QString name() const;
    QString displayName() const;
    QString emoji() const;
    // "PaymentMethod.cash", for debug output.
    QString toString() const;

private:
    Kind m_kind;
};

// One line of a cart or of a saved bill.
class CartItem {
public:
    struct Fields {
        QString productId{};
        QString name{};
        Money price{};
        int quantity = 1;
        // The short label of the product's unit, kept as text.
        QString unit = QStringLiteral("pcs");
        std::optional<QString> hsnCode{};
        bool operator==(const Fields &) const = default;
    };

    CartItem() = default;
    explicit CartItem(Fields fields) : m(std::move(fields)) {}

    const QString &productId() const { return m.productId; }
    const QString &name() const { return m.name; }
    Money price() const { return m.price; }
    int quantity() const { return m.quantity; }
    // The line's amount: price times quantity.
    Money amount() const { return m.price * m.quantity; }
    const QString &unit() const { return m.unit; }
    const std::optional<QString> &hsnCode() const { return m.hsnCode; }
    const Fields &fields() const { return m; }

    CartItem copyWith(int quantity) const;

    // Five keys, and "hsnCode" as a sixth only when the line has one. `record` names the
    // document the map came from, for error messages.
    static CartItem fromMap(const docdb::Map &map, const QString &record = QStringLiteral("bill item"));
    // Whether fromMap reads an entry of this name and value without complaint.
    static bool readsEntry(QByteArrayView name, const docdb::Value &value);
    docdb::Map toMap() const;

    bool operator==(const CartItem &) const = default;

private:
    Fields m;
};

// A saved sale.
class BillModel {
public:
    struct Fields {
        QString id{};
        int billNumber = 0;
        std::vector<CartItem> items{};
        Money total{};
        PaymentMethod paymentMethod = PaymentMethod::cash;
        std::optional<QString> customerId{};
        std::optional<QString> customerName{};
        std::optional<Money> receivedAmount{};
        Timestamp createdAt{};
        // The creation day in local time, YYYY-MM-DD.
        QString date{};
        bool operator==(const Fields &) const = default;
    };

    BillModel() = default;
    explicit BillModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    int billNumber() const { return m.billNumber; }
    const std::vector<CartItem> &items() const { return m.items; }
    Money total() const { return m.total; }
    PaymentMethod paymentMethod() const { return m.paymentMethod; }
    const std::optional<QString> &customerId() const { return m.customerId; }
    const std::optional<QString> &customerName() const { return m.customerName; }
    const std::optional<Money> &receivedAmount() const { return m.receivedAmount; }
    Timestamp createdAt() const { return m.createdAt; }
    const QString &date() const { return m.date; }
    // All fields, to build a changed copy: auto f = bill.fields(); f.total = 10_rs; BillModel(f).
    const Fields &fields() const { return m; }

    static BillModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static BillModel fromData(const QString &id, const docdb::Map &data);
    // The bill without its lines, for lists that show none. Refuses exactly the documents that
    // fromData refuses, with the same message: every line is still checked.
    static BillModel withoutLinesFromData(const QString &id, const docdb::Map &data);
    // The lines as a read for withoutLinesFromData may leave them out of the stored form: only
    // when every line reads without complaint, so a bill it refuses still comes with its lines.
    static const docdb::SkippableList &readableLines();
    // The stored form (the id is the document id, not a field).
    docdb::Map toFirestore() const;
    // The export form: "id" first, the stored keys after it, "createdAt" as local ISO-8601 text.
    docdb::Map toMap() const;

    bool operator==(const BillModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
