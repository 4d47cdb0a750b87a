#pragma once

// Adds, changes and deletes the signed-in shop's products (users/{uid}/products/{id}), or, in
// demo mode, the in-memory demo catalogue. Each command resolves the signed-in user when it
// runs, so a service kept across a sign-out never writes into the previous shop's catalogue.
// Writes complete once durable on this machine, online or not; failures reach the caller.

#include "models/product_model.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

namespace tolvex {

namespace docdb {
class DocumentDatabase;
}

// The catalogue is only ever listed by name: its other fields stay out of the database's field
// index, so that writing a product (an import writes hundreds of thousands) costs one index row
// instead of one per field. Declared wherever products are first touched.
void declareProductIndexing(docdb::DocumentDatabase &db);

// A catalogue command or list was asked for while nobody is signed in (outside demo mode).
class ProductsAccessError : public std::logic_error {
public:
    ProductsAccessError();
};

class ProductsService {
public:
    // Products written by one batch commit of an import.
    static constexpr int kBatchSize = 490;

    using Progress = std::function<void(int done, int total)>;

    explicit ProductsService(bool isDemo = false) : m_isDemo(isDemo) {}

    bool isDemo() const { return m_isDemo; }

    // "users/<uid>/products"; throws ProductsAccessError when nobody is signed in.
    static QString productsPath();

    // Writes a new product (new id, created now, no update time); answers its id.
    QCoro::Task<QString> addProduct(ProductModel product) const;
    // Writes the twelve fields of the product into its existing document; other keys stay.
    // Fails (not found) when the document no longer exists, and does not bring it back.
    QCoro::Task<> updateProduct(ProductModel product) const;
    QCoro::Task<> deleteProduct(QString productId) const;
    // Writes the products in commits of kBatchSize, each product with a new id that no other
    // product can share; reports (written so far, total) after each commit and answers the
    // number written. A failed commit ends it: earlier commits stay, later ones are not tried.
    QCoro::Task<int> addProductsBatch(std::vector<ProductModel> products, Progress progress = {}) const;

    bool operator==(const ProductsService &) const = default;

private:
    bool m_isDemo;
};

} // namespace tolvex
