#include "features/products/models/product_catalogue.h"

#include <QHash>
#include <QStringMatcher>

#include <algorithm>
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
    // Name, barcode and category of every product, lower-cased, in one text: one scan finds every
    // match. Fields are separated by a character that no search holds, so no match spans two.
    QString searchText;
    std::vector<qsizetype> keyStarts; // where each product's part begins, in list order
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
    if (lowerQuery.contains(kCatalogueKeySeparator))
        return matches;
    Data &shared = *m_data;
    std::call_once(shared.keysBuilt, [&shared] {
        shared.keyStarts.reserve(shared.products.size() + 1);
        for (const ProductModel &p : shared.products) {
            shared.keyStarts.push_back(shared.searchText.size());
            shared.searchText += p.name().toLower();
            shared.searchText += kCatalogueKeySeparator;
            if (p.barcode())
                shared.searchText += p.barcode()->toLower();
            shared.searchText += kCatalogueKeySeparator;
            if (p.category())
                shared.searchText += p.category()->toLower();
            shared.searchText += kCatalogueKeySeparator;
        }
        shared.keyStarts.push_back(shared.searchText.size());
    });
    const QStringMatcher matcher(lowerQuery);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = matcher.indexIn(d.searchText, from);
        if (at < 0)
            break;
        // The product whose part holds the match; the search goes on at the next product.
        const auto next = std::upper_bound(d.keyStarts.begin(), d.keyStarts.end(), at);
        matches.push_back(int(next - d.keyStarts.begin()) - 1);
        from = *next;
    }
    return matches;
}

} // namespace tolvex
