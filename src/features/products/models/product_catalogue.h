#pragma once

// The live product list as one immutable value: copying it is cheap (the products are shared),
// and it answers the look-ups that screens make on every keystroke or scan without a pass over
// the list: by id, by barcode, and the search filter over lower-cased keys built once.

#include "models/product_model.h"

#include <QString>

#include <memory>
#include <vector>

namespace tolvex {

class ProductCatalogue {
public:
    ProductCatalogue();
    explicit ProductCatalogue(std::vector<ProductModel> products);

    const std::vector<ProductModel> &products() const;
    std::size_t size() const { return products().size(); }
    bool isEmpty() const { return products().empty(); }
    const ProductModel &at(std::size_t index) const { return products()[index]; }

    // The first product with this id or this exact barcode, or null.
    const ProductModel *findById(const QString &id) const;
    const ProductModel *findByBarcode(const QString &barcode) const;

    // Positions, in list order, of the products whose lower-cased name, barcode or category
    // contains `lowerQuery` (already lower-cased); every position when it is empty.
    std::vector<int> filter(const QString &lowerQuery) const;

    // The same list (not merely equal products): a new snapshot is a new catalogue.
    bool operator==(const ProductCatalogue &other) const { return m_data == other.m_data; }

private:
    struct Data;
    std::shared_ptr<Data> m_data;
};

} // namespace tolvex
