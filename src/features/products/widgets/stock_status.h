#pragma once

// How a product's stock reads on the catalogue screens: out of stock, low (at or below its
// low-stock level, above 0) or in stock, with the colour and the words of each place.

#include <QColor>
#include <QString>

namespace tolvex {

class ProductModel;

class StockStatus {
public:
    enum class Level { out, low, inStock };
    enum class Place { table, tile, card };

    static Level levelOf(const ProductModel &product);
    static QColor colorOf(Level level);
    static QString label(const ProductModel &product, Place place);
};

} // namespace tolvex
