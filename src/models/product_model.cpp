/*
 * Converts product documents to immutable values and back, keeping the fields packed for a large
 * catalogue. fromData reads a map through RecordReader into the plain Fields form, and the
 * constructor packs that into one block shared by copies of the product. The accessors unpack it
 * for fields() and toFirestore. No block is edited in place: copyWith goes through fields() to a
 * new one, so holders of the old block see no change.
 */
#include "models/product_model.h"

#include "models/record_fields.h"
#include "platform/clock/clock.h"

namespace tolvex {

namespace {
struct UnitInfo {
    const char *name;
    const char *displayName;
    const char *shortLabel;
};

// Indexed by ProductUnit::Kind, so the rows must keep the enum's order: kg is 1 and reads the
// second row.
constexpr UnitInfo kUnits[] = {
    {"piece", "Piece", "pcs"},   {"kg", "Kilogram", "kg"}, {"gram", "Gram", "g"},
    {"liter", "Liter", "L"},     {"ml", "Milliliter", "ml"}, {"pack", "Pack", "pack"},
    {"box", "Box", "box"},       {"dozen", "Dozen", "dz"}, {"unknown", "Unknown", "?"},
};
} // namespace

const std::array<ProductUnit, 9> &ProductUnit::values()
{
    static const std::array<ProductUnit, 9> all{piece, kg, gram, liter, ml, pack, box, dozen, unknown};
    return all;
}

// Case counts: "kg" gives kg, "KG" gives unknown. Empty text gives unknown too; the piece default
// for a missing unit comes from fromData.
ProductUnit ProductUnit::fromString(const QString &text)
{
    // Compared in place: every product of the catalogue is read through here.
    for (const ProductUnit &unit : values()) {
        if (text == QLatin1String(kUnits[unit].name) || text == QLatin1String(kUnits[unit].shortLabel))
            return unit;
    }
    return unknown;
}

QString ProductUnit::name() const { return QString::fromUtf8(kUnits[m_kind].name); }
QString ProductUnit::displayName() const { return QString::fromUtf8(kUnits[m_kind].displayName); }
QString ProductUnit::shortLabel() const { return QString::fromUtf8(kUnits[m_kind].shortLabel); }
QString ProductUnit::toString() const { return QStringLiteral("ProductUnit.") + name(); }

namespace {
// Every default product shares one set of empty fields, kept to the very end of the process so
// that a product destroyed late (a static, another thread's) never outlives it.
const ProductModel &emptyProduct()
{
    static const ProductModel *const empty = new ProductModel(ProductModel::Fields{});
    return *empty;
}
} // namespace

// Copies only the shared pointer, so default products allocate nothing after the first.
ProductModel::ProductModel() : ProductModel(emptyProduct()) {}

// An absent number is stored as a default with its mark bit clear, because the value alone cannot
// tell a low-stock alert of 0 from none. A purchase price and an update time without an alert give
// marks 1 | 4 = 5.
ProductModel::Shared::Shared(Fields values)
    : id(std::move(values.id)), name(std::move(values.name)), barcode(std::move(values.barcode)),
      category(std::move(values.category)), price(values.price), purchasePrice(values.purchasePrice.value_or(Money())),
      createdAt(values.createdAt), updatedAt(values.updatedAt.value_or(Timestamp())), stock(values.stock),
      lowStockAlert(values.lowStockAlert.value_or(0)), unit(std::uint8_t(ProductUnit::Kind(values.unit))),
      marks(std::uint8_t((values.purchasePrice ? hasPurchasePrice : 0) | (values.lowStockAlert ? hasLowStockAlert : 0) |
                         (values.updatedAt ? hasUpdatedAt : 0)))
{
    static_assert(sizeof(Shared) <= 168, "a catalogue holds one of these per product");
    // A text that is present but empty still gets a block, so rare is null exactly when both are
    // absent.
    if (values.imageUrl || values.hsnCode)
        rare = std::make_unique<const Rare>(Rare{std::move(values.imageUrl), std::move(values.hsnCode)});
}

bool ProductModel::Shared::operator==(const Shared &other) const
{
    // Equal products may own separate blocks, so the contents are compared, not the pointers. A
    // block on one side only is a real difference.
    const bool sameRare = rare && other.rare ? *rare == *other.rare : !rare && !other.rare;
    return id == other.id && name == other.name && barcode == other.barcode && category == other.category && sameRare &&
           price == other.price && purchasePrice == other.purchasePrice && createdAt == other.createdAt &&
           updatedAt == other.updatedAt && stock == other.stock && lowStockAlert == other.lowStockAlert &&
           unit == other.unit && marks == other.marks;
}

ProductModel::ProductModel(Fields fields) : m(new Shared(std::move(fields))) {}

ProductModel::Fields ProductModel::fields() const
{
    // A field left out here would silently take its default, and copyWith would then lose it.
    return Fields{
        .id = id(),
        .name = name(),
        .price = price(),
        .purchasePrice = purchasePrice(),
        .stock = stock(),
        .unit = unit(),
        .lowStockAlert = lowStockAlert(),
        .barcode = barcode(),
        .imageUrl = imageUrl(),
        .category = category(),
        .hsnCode = hsnCode(),
        .createdAt = createdAt(),
        .updatedAt = updatedAt(),
    };
}

ProductModel ProductModel::copyWith(int stock) const
{
    Fields changed = fields();
    changed.stock = stock;
    changed.updatedAt = Clock::now();
    return ProductModel(std::move(changed));
}

// A value of the wrong type throws RecordTypeError and no product is made. A missing createdAt
// takes the clock's now, so reading such a document twice can give products that compare unequal.
ProductModel ProductModel::fromData(const QString &id, const docdb::Map &data)
{
    const RecordReader read(data, QStringLiteral("product ") + id);
    return ProductModel({
        .id = id,
        .name = read.text(QStringLiteral("name"), QString()),
        .price = read.money(QStringLiteral("price")),
        .purchasePrice = read.optionalMoney(QStringLiteral("purchasePrice")),
        .stock = read.whole(QStringLiteral("stock"), 0),
        .unit = ProductUnit::fromString(read.text(QStringLiteral("unit"), QStringLiteral("piece"))),
        .lowStockAlert = read.optionalWhole(QStringLiteral("lowStockAlert")),
        .barcode = read.optionalText(QStringLiteral("barcode")),
        .imageUrl = read.optionalText(QStringLiteral("imageUrl")),
        .category = read.optionalText(QStringLiteral("category")),
        .hsnCode = read.optionalText(QStringLiteral("hsnCode")),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .updatedAt = read.optionalTime(QStringLiteral("updatedAt")),
    });
}

// The id is not in the map, so the caller must supply it again to fromData. Absent optionals
// become explicit nulls, which RecordReader reads back as absent.
docdb::Map ProductModel::toFirestore() const
{
    return {
        {QStringLiteral("name"), name()},
        {QStringLiteral("price"), price().toRupees()},
        {QStringLiteral("purchasePrice"), orNull(purchasePrice())},
        {QStringLiteral("stock"), stock()},
        {QStringLiteral("lowStockAlert"), orNull(lowStockAlert())},
        {QStringLiteral("barcode"), orNull(barcode())},
        {QStringLiteral("imageUrl"), orNull(imageUrl())},
        {QStringLiteral("category"), orNull(category())},
        {QStringLiteral("hsnCode"), orNull(hsnCode())},
        {QStringLiteral("unit"), unit().name()},
        {QStringLiteral("createdAt"), createdAt()},
        {QStringLiteral("updatedAt"), orNull(updatedAt())},
    };
}

} // namespace tolvex
