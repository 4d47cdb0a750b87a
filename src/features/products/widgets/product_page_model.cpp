/*
 * Serves one page of products to item views: setPage swaps in the rows with their pending flags
 * under a model reset, and data answers for each cell and role from them. Images take a second
 * path: thumbnail looks in the model's own map, then in the shared cache, and only then starts a
 * load, whose result comes back through imageArrived and is announced with dataChanged. Each load
 * shares a flag with the model, which the destructor clears, so that a load ending later does not
 * call into a deleted model.
 */
#include "features/products/widgets/product_page_model.h"

#include "core/utils/formatters.h"
#include "features/products/widgets/stock_status.h"
#include "platform/async/async.h"
#include "platform/ui/text_label.h"
#include "platform/ui/network_image.h"

#include <QFont>
#include <QFontDatabase>

namespace tolvex {

namespace {

// The arguments are taken by value so that the coroutine owns them across the wait, after
// thumbnail has returned. A failed load still calls done, with a null image.
QCoro::Task<> loadImage(QString url, std::shared_ptr<bool> alive, std::function<void(const QString &, const QImage &)> done)
{
    QImage image;
    try {
        auto loading = ui::NetworkImageCache::load(QUrl(url));
        image = co_await std::move(loading);
    } catch (...) {
        // An image that cannot be loaded leaves the area empty.
    }
    if (*alive)
        done(url, image);
}

} // namespace

ProductPageModel::ProductPageModel(QObject *parent) : QAbstractTableModel(parent) {}

// Running loads hold a raw pointer to this model, which is good only while the flag reads true.
ProductPageModel::~ProductPageModel() { *m_alive = false; }

void ProductPageModel::setPage(std::vector<ProductModel> products, const ProductSyncFlags &flags)
{
    std::vector<bool> pending;
    pending.reserve(products.size());
    // A product without an entry in flags counts as not pending. One flag is pushed per product,
    // so a row number fits both vectors.
    for (const ProductModel &p : products)
        pending.push_back(flags.value(p.id(), false));
    // The same page again (an import's commit that added nothing here, a confirmation of
    // products elsewhere): nothing to lay out or paint anew.
    if (products == m_products && pending == m_pending)
        return;
    beginResetModel();
    m_products = std::move(products);
    m_pending = std::move(pending);
    endResetModel();
}

QImage ProductPageModel::thumbnail(int row) const
{
    const auto &url = product(row).imageUrl();
    if (!url || url->isEmpty())
        return {};
    if (auto it = m_images.constFind(*url); it != m_images.cend())
        return *it;
    const QImage cached = ui::NetworkImageCache::cached(QUrl(*url));
    if (!cached.isNull())
        return cached;
    // The address stays in the set after a failed load and across setPage, so repeated calls start
    // one load per address.
    if (!m_requested.contains(*url)) {
        m_requested.insert(*url);
        auto *self = const_cast<ProductPageModel *>(this);
        async::fireAndForget(loadImage(*url, m_alive, [self](const QString &u, const QImage &image) { self->imageArrived(u, image); }),
                             QStringLiteral("Product image"));
    }
    return {};
}

void ProductPageModel::imageArrived(const QString &url, const QImage &image)
{
    if (image.isNull())
        return;
    m_images.insert(url, image);
    // The whole page is announced, since several rows may show the same address and the page may
    // have changed since the request. With no rows, the last row would be -1 and give no valid
    // index.
    if (!m_products.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// A valid parent is a cell, and the cells of a table have no children.
int ProductPageModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_products.size()); }

int ProductPageModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ProductPageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ProductModel &p = product(index.row());
    if (role == PendingRole)
        return isPending(index.row());
    if (role == Qt::ToolTipRole && index.column() == NameColumn) {
        // The whole name where the table shortens it.
        return ui::plainToolTip(isPending(index.row()) ? p.name() + QStringLiteral("\nNot synced to cloud") : p.name());
    }
    if (role == Qt::FontRole) {
        if (index.column() == SkuColumn)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (index.column() == PriceColumn) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (index.column() == ActionsColumn ? Qt::AlignRight : Qt::AlignLeft));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case NameColumn: return p.name();
    case SkuColumn: return p.barcode() ? *p.barcode() : QStringLiteral("N/A");
    case CategoryColumn: return p.category() ? *p.category() : QStringLiteral("\u2014");
    case StockColumn: return StockStatus::label(p, StockStatus::Place::table);
    case PriceColumn: return Formatters::currencyExact(p.price());
    default: return {};
    }
}

QVariant ProductPageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (section == ActionsColumn ? Qt::AlignRight : Qt::AlignLeft));
    if (role != Qt::DisplayRole)
        return {};
    // The titles stand in the order of the Column enum, whose values index this array, so a new
    // column needs its title at the same place.
    static const char *titles[] = {"Product Name", "SKU", "Category", "Stock Level", "Price", "Actions"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QString();
}

} // namespace tolvex
