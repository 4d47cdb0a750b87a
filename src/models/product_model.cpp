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

ProductModel::ProductModel() : ProductModel(emptyProduct()) {}

ProductModel::ProductModel(Fields fields) : m(new Shared(std::move(fields))) {}

ProductModel ProductModel::copyWith(int stock) const
{
    Fields changed = m->fields;
    changed.stock = stock;
    changed.updatedAt = Clock::now();
    return ProductModel(std::move(changed));
}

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

docdb::Map ProductModel::toFirestore() const
{
    return {
        {QStringLiteral("name"), m->fields.name},
        {QStringLiteral("price"), m->fields.price.toRupees()},
        {QStringLiteral("purchasePrice"), orNull(m->fields.purchasePrice)},
        {QStringLiteral("stock"), m->fields.stock},
        {QStringLiteral("lowStockAlert"), orNull(m->fields.lowStockAlert)},
        {QStringLiteral("barcode"), orNull(m->fields.barcode)},
        {QStringLiteral("imageUrl"), orNull(m->fields.imageUrl)},
        {QStringLiteral("category"), orNull(m->fields.category)},
        {QStringLiteral("hsnCode"), orNull(m->fields.hsnCode)},
        {QStringLiteral("unit"), m->fields.unit.name()},
        {QStringLiteral("createdAt"), m->fields.createdAt},
        {QStringLiteral("updatedAt"), orNull(m->fields.updatedAt)},
    };
}

} // namespace tolvex
