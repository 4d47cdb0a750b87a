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
    for (const ProductUnit &unit : values()) {
        if (unit.name() == text || unit.shortLabel() == text)
            return unit;
    }
    return unknown;
}

QString ProductUnit::name() const { return QString::fromUtf8(kUnits[m_kind].name); }
QString ProductUnit::displayName() const { return QString::fromUtf8(kUnits[m_kind].displayName); }
QString ProductUnit::shortLabel() const { return QString::fromUtf8(kUnits[m_kind].shortLabel); }
QString ProductUnit::toString() const { return QStringLiteral("ProductUnit.") + name(); }

ProductModel ProductModel::copyWith(int stock) const
{
    Fields changed = m;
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
        .lowStockAlert = read.optionalWhole(QStringLiteral("lowStockAlert")),
        .barcode = read.optionalText(QStringLiteral("barcode")),
        .imageUrl = read.optionalText(QStringLiteral("imageUrl")),
        .category = read.optionalText(QStringLiteral("category")),
        .hsnCode = read.optionalText(QStringLiteral("hsnCode")),
        .unit = ProductUnit::fromString(read.text(QStringLiteral("unit"), QStringLiteral("piece"))),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .updatedAt = read.optionalTime(QStringLiteral("updatedAt")),
    });
}

docdb::Map ProductModel::toFirestore() const
{
    return {
        {QStringLiteral("name"), m.name},
        {QStringLiteral("price"), m.price.toRupees()},
        {QStringLiteral("purchasePrice"), orNull(m.purchasePrice)},
        {QStringLiteral("stock"), m.stock},
        {QStringLiteral("lowStockAlert"), orNull(m.lowStockAlert)},
        {QStringLiteral("barcode"), orNull(m.barcode)},
        {QStringLiteral("imageUrl"), orNull(m.imageUrl)},
        {QStringLiteral("category"), orNull(m.category)},
        {QStringLiteral("hsnCode"), orNull(m.hsnCode)},
        {QStringLiteral("unit"), m.unit.name()},
        {QStringLiteral("createdAt"), m.createdAt},
        {QStringLiteral("updatedAt"), orNull(m.updatedAt)},
    };
}

} // namespace tolvex
