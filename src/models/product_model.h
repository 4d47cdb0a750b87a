#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QSharedData>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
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
// touches) cheap. A catalogue holds every product for the whole session, so the fields are kept
// in a compact form of their own (see Shared); `fields()` makes the plain form.
class ProductModel {
public:
    struct Fields {
        QString id{};
        QString name{};
        Money price{};
        std::optional<Money> purchasePrice{};
        int stock = 0;
        ProductUnit unit = ProductUnit::piece;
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

    const QString &id() const { return m->id; }
    const QString &name() const { return m->name; }
    Money price() const { return m->price; }
    std::optional<Money> purchasePrice() const { return m->has(Shared::hasPurchasePrice, m->purchasePrice); }
    int stock() const { return m->stock; }
    std::optional<int> lowStockAlert() const { return m->has(Shared::hasLowStockAlert, m->lowStockAlert); }
    const std::optional<QString> &barcode() const { return m->barcode; }
    std::optional<QString> imageUrl() const { return m->rare ? m->rare->imageUrl : std::nullopt; }
    const std::optional<QString> &category() const { return m->category; }
    std::optional<QString> hsnCode() const { return m->rare ? m->rare->hsnCode : std::nullopt; }
    ProductUnit unit() const { return ProductUnit::Kind(m->unit); }
    Timestamp createdAt() const { return m->createdAt; }
    std::optional<Timestamp> updatedAt() const { return m->has(Shared::hasUpdatedAt, m->updatedAt); }
    Fields fields() const;

    // A copy with the new stock and `updatedAt` set to now.
    ProductModel copyWith(int stock) const;

    // Fails for a document that does not exist.
    static ProductModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static ProductModel fromData(const QString &id, const docdb::Map &data);
    docdb::Map toFirestore() const;

    bool operator==(const ProductModel &other) const { return m == other.m || *m == *other.m; }

private:
    // The fields as a catalogue keeps them: the optional numbers as a value and a mark, and the
    // texts that few products have (a photo, an HSN code) in a block of their own that most
    // products go without. 168 bytes in one allocation where the plain fields took 256.
    struct Rare {
        std::optional<QString> imageUrl;
        std::optional<QString> hsnCode;
        bool operator==(const Rare &) const = default;
    };
    struct Shared {
        enum Mark : std::uint8_t { hasPurchasePrice = 1, hasLowStockAlert = 2, hasUpdatedAt = 4 };
        explicit Shared(Fields values);
        template<typename T>
        std::optional<T> has(Mark mark, T value) const
        {
            return (marks & mark) ? std::optional<T>(value) : std::nullopt;
        }
        bool operator==(const Shared &other) const;

        QString id;
        QString name;
        std::optional<QString> barcode;
        std::optional<QString> category;
        std::unique_ptr<const Rare> rare; // null when the product has neither text
        Money price;
        Money purchasePrice;
        Timestamp createdAt;
        Timestamp updatedAt;
        int stock = 0;
        int lowStockAlert = 0;
        std::uint8_t unit = ProductUnit::piece;
        std::uint8_t marks = 0;
        mutable QAtomicInt ref = 0;
    };
    QExplicitlySharedDataPointer<const Shared> m;
};

} // namespace tolvex
