#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QSharedData>
#include <QString>

#include <array>
#include <optional>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

// The selling unit of a product; stored by its name, read back by name or short label.
class ProductUnit {
public:
    enum Kind { piece, kg, gram, liter, ml, pack, box, dozen, unknown };

    constexpr ProductUnit(Kind kind = piece) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ProductUnit, 9> &values();
    // The first value whose name or short label equals the text exactly; unknown otherwise.
    static ProductUnit fromString(const QString &text);

    QString name() const;
    QString displayName() const;
    // What a cart line and a bill line keep as their unit ("pcs", "kg" ...).
    QString shortLabel() const;
    QString toString() const;

private:
    Kind m_kind;
};

// A catalogue item. Its fields are shared between copies, never changed once made: a copy is
// one reference, which keeps copying large catalogues (and the blocks of one that a change
// touches) cheap.
class ProductModel {
public:
    struct Fields {
        QString id{};
        QString name{};
        Money price{};
        std::optional<Money> purchasePrice{};
        int stock = 0;
        ProductUnit unit = ProductUnit::piece; // beside the stock: no padding after either
        std::optional<int> lowStockAlert{};
        std::optional<QString> barcode{};
        std::optional<QString> imageUrl{};
        std::optional<QString> category{};
        std::optional<QString> hsnCode{};
        Timestamp createdAt{};
        std::optional<Timestamp> updatedAt{};
        bool operator==(const Fields &) const = default;
    };

    ProductModel();
    explicit ProductModel(Fields fields);

    const QString &id() const { return m->fields.id; }
    const QString &name() const { return m->fields.name; }
    Money price() const { return m->fields.price; }
    const std::optional<Money> &purchasePrice() const { return m->fields.purchasePrice; }
    int stock() const { return m->fields.stock; }
    const std::optional<int> &lowStockAlert() const { return m->fields.lowStockAlert; }
    const std::optional<QString> &barcode() const { return m->fields.barcode; }
    const std::optional<QString> &imageUrl() const { return m->fields.imageUrl; }
    const std::optional<QString> &category() const { return m->fields.category; }
    const std::optional<QString> &hsnCode() const { return m->fields.hsnCode; }
    ProductUnit unit() const { return m->fields.unit; }
    Timestamp createdAt() const { return m->fields.createdAt; }
    const std::optional<Timestamp> &updatedAt() const { return m->fields.updatedAt; }
    const Fields &fields() const { return m->fields; }

    // A copy with the new stock and `updatedAt` set to now.
    ProductModel copyWith(int stock) const;

    // Fails for a document that does not exist.
    static ProductModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static ProductModel fromData(const QString &id, const docdb::Map &data);
    docdb::Map toFirestore() const;

    bool operator==(const ProductModel &other) const { return m == other.m || m->fields == other.m->fields; }

private:
    struct Shared {
        explicit Shared(Fields values) : fields(std::move(values)) {}
        const Fields fields;
        // After the fields: with them it fills one 256-byte allocation (not the next size up).
        mutable QAtomicInt ref = 0;
    };
    QExplicitlySharedDataPointer<const Shared> m;
};

} // namespace tolvex
