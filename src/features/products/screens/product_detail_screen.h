#pragma once

// The page of one product ("/product/:id"), live: prices, stock with its low-stock state,
// margin and barcode; from it the stock is adjusted, the product edited or deleted.

#include "models/product_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tolvex {

class Navigator;
class ProductByIdProvider;
namespace state {
class AppScope;
}

class ProductDetailScreen : public QWidget {
    Q_OBJECT
public:
    // Stock figures are kept in this range when stock is removed.
    static constexpr int kMaxStock = 999999;

    ProductDetailScreen(state::AppScope &scope, Navigator &router, QString productId, QWidget *parent = nullptr);
    ~ProductDetailScreen() override;

    // The stock after adding or removing `quantity`: adding has no upper limit (short of the
    // largest whole number), removing keeps the result between 0 and kMaxStock.
    static int adjustedStock(int stock, int quantity, bool add);

    // The shown product, when there is one.
    const std::optional<ProductModel> &product() const { return m_product; }

    void showEditModal();
    static QCoro::Task<> showStockAdjustment(QPointer<ProductDetailScreen> self);
    static QCoro::Task<> deleteProduct(QPointer<ProductDetailScreen> self);

private:
    void rebuild();
    QWidget *buildDetail(const ProductModel &product);
    void setPage(QWidget *page);

    state::AppScope &m_scope;
    Navigator &m_router;
    QString m_productId;
    std::shared_ptr<ProductByIdProvider> m_source;
    std::optional<ProductModel> m_product;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_page;
};

} // namespace tolvex
