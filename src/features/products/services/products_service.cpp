#include "features/products/services/products_service.h"

#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/performance_service.h"
#include "core/services/service_scope.h"
#include "core/utils/id_generator.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"

namespace tolvex {

void declareProductIndexing(docdb::DocumentDatabase &db)
{
    static const QString kUnsearched[] = {
        QStringLiteral("price"),    QStringLiteral("purchasePrice"), QStringLiteral("stock"),     QStringLiteral("lowStockAlert"),
        QStringLiteral("barcode"),  QStringLiteral("imageUrl"),      QStringLiteral("category"),  QStringLiteral("hsnCode"),
        QStringLiteral("unit"),     QStringLiteral("createdAt"),     QStringLiteral("updatedAt")};
    for (const QString &field : kUnsearched)
        db.exemptFromIndex(QStringLiteral("products"), field);
}

namespace {

docdb::DocumentDatabase &productsDatabase()
{
    docdb::DocumentDatabase &db = scopeDatabase();
    declareProductIndexing(db);
    return db;
}

// A record to store: the given fields under a new id, created now, never updated.
ProductModel asNewProduct(const ProductModel &product, QString id)
{
    ProductModel::Fields fields = product.fields();
    fields.id = std::move(id);
    fields.createdAt = Clock::now();
    fields.updatedAt.reset();
    return ProductModel(std::move(fields));
}

docdb::DocumentRef productDocument(const QString &productId)
{
    docdb::DocumentRef ref = productsDatabase().doc(ProductsService::productsPath() + QLatin1Char('/') + productId);
    ref.check();
    return ref;
}

QCoro::Task<> timedWrite(QString operation, std::function<QCoro::Task<>()> write)
{
    QString type = QStringLiteral("firestore");
    auto tracked = PerformanceService::trackOperation(std::move(operation), std::move(type), std::move(write));
    co_await std::move(tracked);
}

} // namespace

ProductsAccessError::ProductsAccessError() : std::logic_error("Cannot access products: no user signed in") {}

QString ProductsService::productsPath()
{
    const QString base = OfflineStorageService::basePath();
    if (base.isEmpty())
        throw ProductsAccessError();
    return base + QStringLiteral("/products");
}

QCoro::Task<QString> ProductsService::addProduct(ProductModel product) const
{
    if (m_isDemo)
        co_return DemoDataService::addProduct(product);
    const ProductModel added = asNewProduct(product, generateSafeId(QStringLiteral("product")));
    const docdb::DocumentRef ref = productDocument(added.id());
    std::function<QCoro::Task<>()> write = [ref, data = added.toFirestore()] { return ref.set(data); };
    auto timed = timedWrite(QStringLiteral("addProduct"), std::move(write));
    co_await std::move(timed);
    co_return added.id();
}

QCoro::Task<> ProductsService::updateProduct(ProductModel product) const
{
    if (m_isDemo) {
        DemoDataService::updateProduct(product);
        co_return;
    }
    const docdb::DocumentRef ref = productDocument(product.id());
    std::function<QCoro::Task<>()> write = [ref, data = product.toFirestore()] { return ref.update(data); };
    auto timed = timedWrite(QStringLiteral("updateProduct"), std::move(write));
    co_await std::move(timed);
}

QCoro::Task<> ProductsService::deleteProduct(QString productId) const
{
    if (m_isDemo) {
        DemoDataService::deleteProduct(productId);
        co_return;
    }
    const docdb::DocumentRef ref = productDocument(productId);
    std::function<QCoro::Task<>()> write = [ref] { return ref.remove(); };
    auto timed = timedWrite(QStringLiteral("deleteProduct"), std::move(write));
    co_await std::move(timed);
}

QCoro::Task<int> ProductsService::addProductsBatch(std::vector<ProductModel> products, Progress progress) const
{
    const int total = int(products.size());
    if (m_isDemo) {
        for (const ProductModel &product : products)
            DemoDataService::addProduct(product);
        if (progress)
            progress(total, total);
        co_return total;
    }
    if (total == 0)
        co_return 0;
    const QString path = productsPath();
    docdb::DocumentDatabase &db = productsDatabase();
    const auto batchFrom = [&](int offset) {
        docdb::WriteBatch batch = db.batch();
        for (int i = offset; i < std::min(offset + kBatchSize, total); ++i) {
            const ProductModel added = asNewProduct(products[std::size_t(i)], generateUniqueId(QStringLiteral("product")));
            batch.set(db.doc(path + QLatin1Char('/') + added.id()), added.toFirestore());
        }
        return batch;
    };
    // Each commit is handed over as soon as the one before it is done, and the next one is made
    // while it runs: the database's thread never waits for the window between commits. The
    // window still turns (and repaints the progress) while each commit runs.
    int done = 0;
    docdb::WriteBatch next = batchFrom(0);
    while (done < total) {
        auto committed = next.commit();
        const int end = std::min(done + kBatchSize, total);
        if (end < total)
            next = batchFrom(end);
        co_await std::move(committed);
        done = end;
        if (progress)
            progress(done, total);
    }
    co_return done;
}

} // namespace tolvex
