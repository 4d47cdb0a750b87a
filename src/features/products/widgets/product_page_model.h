#pragma once

// One page of the products screen as an item model: the rows of the table, the tiles of the grid
// and the cards of the narrow list all read it. Holding only the shown page keeps the views
// cheap whatever the size of the catalogue; product images load in the background and repaint
// their rows when they arrive.

#include "features/products/providers/products_provider.h"
#include "models/product_model.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QSet>

#include <memory>
#include <vector>

namespace tolvex {

class ProductPageModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SkuColumn, CategoryColumn, StockColumn, PriceColumn, ActionsColumn, ColumnCount };
    enum Role { PendingRole = Qt::UserRole + 1 };

    explicit ProductPageModel(QObject *parent = nullptr);
    ~ProductPageModel() override;

    void setPage(std::vector<ProductModel> products, const ProductSyncFlags &flags);

    const ProductModel &product(int row) const { return m_products[std::size_t(row)]; }
    bool isPending(int row) const { return m_pending[std::size_t(row)]; }
    // The product's image when it has one that has arrived; a null image otherwise (a first ask
    // starts loading it, and the rows showing it repaint when it comes).
    QImage thumbnail(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void imageArrived(const QString &url, const QImage &image);

    std::vector<ProductModel> m_products;
    std::vector<bool> m_pending;
    mutable QSet<QString> m_requested;
    QHash<QString, QImage> m_images;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvex
