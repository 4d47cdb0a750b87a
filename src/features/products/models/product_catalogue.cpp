#include "features/products/models/product_catalogue.h"

#include <QHash>

#include <mutex>

namespace tolvex {

// The indexes are built on first use, so a snapshot that nobody searches costs nothing more.
struct ProductCatalogue::Data {
    std::vector<ProductModel> products;

    std::once_flag idsBuilt;
    QHash<QString, int> byId;
    std::once_flag barcodesBuilt;
    QHash<QString, int> byBarcode;
    std::once_flag keysBuilt;
    // Name, barcode and category of each product, lower-cased, separated by a character that no
    // typed search holds, so that a match never spans two of them.
    std::vector<QString> searchKeys;
};

namespace {
const QChar kCatalogueKeySeparator(0x1F);

template<typename Key>
void indexFirst(QHash<QString, int> &index, const std::vector<ProductModel> &products, Key key)
{
    index.reserve(qsizetype(products.size()));
    for (int i = int(products.size()) - 1; i >= 0; --i) {
        if (const QString *k = key(products[std::size_t(i)]))
            index.insert(*k, i); // walking backwards leaves the first one in place
    }
}
} // namespace

ProductCatalogue::ProductCatalogue() : ProductCatalogue(std::vector<ProductModel>{}) {}

ProductCatalogue::ProductCatalogue(std::vector<ProductModel> products) : m_data(std::make_shared<Data>())
{
    m_data->products = std::move(products);
}

const std::vector<ProductModel> &ProductCatalogue::products() const { return m_data->products; }

const ProductModel *ProductCatalogue::findById(const QString &id) const
{
    Data &d = *m_data;
    std::call_once(d.idsBuilt, [&d] { indexFirst(d.byId, d.products, [](const ProductModel &p) { return &p.id(); }); });
    const auto it = d.byId.constFind(id);
    return it == d.byId.cend() ? nullptr : &d.products[std::size_t(*it)];
}

const ProductModel *ProductCatalogue::findByBarcode(const QString &barcode) const
{
    Data &d = *m_data;
    std::call_once(d.barcodesBuilt, [&d] {
        indexFirst(d.byBarcode, d.products, [](const ProductModel &p) -> const QString * {
            return p.barcode() && !p.barcode()->isEmpty() ? &*p.barcode() : nullptr;
        });
    });
    if (barcode.isEmpty())
        return nullptr;
    const auto it = d.byBarcode.constFind(barcode);
    return it == d.byBarcode.cend() ? nullptr : &d.products[std::size_t(*it)];
}

std::vector<int> ProductCatalogue::filter(const QString &lowerQuery) const
{
    const Data &d = *m_data;
    const int count = int(d.products.size());
    std::vector<int> matches;
    if (lowerQuery.isEmpty()) {
        matches.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
            matches[std::size_t(i)] = i;
        return matches;
    }
    Data &shared = *m_data;
    std::call_once(shared.keysBuilt, [&shared] {
        shared.searchKeys.reserve(shared.products.size());
        for (const ProductModel &p : shared.products) {
            QString key = p.name().toLower();
            key += kCatalogueKeySeparator;
            if (p.barcode())
                key += p.barcode()->toLower();
            key += kCatalogueKeySeparator;
            if (p.category())
                key += p.category()->toLower();
            shared.searchKeys.push_back(std::move(key));
        }
    });
    for (int i = 0; i < count; ++i) {
        if (d.searchKeys[std::size_t(i)].contains(lowerQuery))
            matches.push_back(i);
    }
    return matches;
}

} // namespace tolvex
