/*
 * Sorts a product's stock into one of three levels and gives each level its colour and words;
 * label asks levelOf itself, so words and level cannot disagree.
 */
#include "features/products/widgets/stock_status.h"

#include "models/product_model.h"

namespace tolvex {

StockStatus::Level StockStatus::levelOf(const ProductModel &product)
{
    // Tested first, so zero or less is out whatever the alert. With an alert of 5, a stock of 5 is
    // low and 6 is in stock.
    if (product.stock() <= 0)
        return Level::out;
    if (product.lowStockAlert() && product.stock() <= *product.lowStockAlert())
        return Level::low;
    return Level::inStock;
}

QColor StockStatus::colorOf(Level level)
{
    switch (level) {
    case Level::out: return QColor(0xEF, 0x44, 0x44);
    case Level::low: return QColor(0xF5, 0x9E, 0x0B);
    case Level::inStock: break;
    }
    return QColor(0x22, 0xC5, 0x5E);
}

QString StockStatus::label(const ProductModel &product, Place place)
{
    const QString stock = QString::number(product.stock());
    switch (levelOf(product)) {
    case Level::out: return place == Place::card ? QStringLiteral("Out") : QStringLiteral("Out of stock");
    // A low stock of 3 reads "3 (Low)" in the table and "3 low" elsewhere.
    case Level::low: return stock + (place == Place::table ? QStringLiteral(" (Low)") : QStringLiteral(" low"));
    case Level::inStock: break;
    }
    return stock + QStringLiteral(" in stock");
}

} // namespace tolvex
