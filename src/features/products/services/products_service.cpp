/*
 * Stores products either in the demo data or in the document database under the signed-in user's
 * path. Each operation first checks for demo mode, so demo calls never need a user. Single writes
 * share one route: a checked document reference, a write function, then a timing wrapper that runs
 * it. The batch import works differently: it prepares its commits on background threads and sends
 * them strictly one after another.
 */
#include "features/products/services/products_service.h"

#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/performance_service.h"
#include "core/services/service_scope.h"
#include "core/utils/id_generator.h"
#include "platform/clock/clock.h"
#include "platform/async/background_pool.h"
#include "platform/docdb/document_database.h"
#include "platform/os/thread_priority.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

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

// Access to the database in this code goes through here, so the index exemptions are declared
// before a write is made. They are declared again at each call.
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

// Throws ProductsAccessError by way of productsPath() when no user is signed in. The callers are
// coroutines, so the error reaches whoever awaits them.
docdb::DocumentRef productDocument(const QString &productId)
{
    docdb::DocumentRef ref = productsDatabase().doc(ProductsService::productsPath() + QLatin1Char('/') + productId);
    ref.check();
    return ref;
}

// The write comes as a function and not as a task already made, so no write begins before
// trackOperation() calls it and the measured time can cover all of it.
QCoro::Task<> timedWrite(QString operation, std::function<QCoro::Task<>()> write)
{
    QString type = QStringLiteral("firestore");
    auto tracked = PerformanceService::trackOperation(std::move(operation), std::move(type), std::move(write));
    co_await std::move(tracked);
}

} // namespace

ProductsAccessError::ProductsAccessError() : std::logic_error("Cannot access products: no user signed in") {}

// An empty base path means no user. Throwing here keeps a write from landing under a bare
// "/products" that belongs to nobody.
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
    // Any id or creation time the caller set is replaced, so the returned id is the only way to
    // learn where the product was stored.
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
    // Unlike an add, this keeps the product's own id and sends its fields, dates included, just as
    // the caller filled them in.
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

// Returns how many products were stored. If a commit fails the exception goes to the caller and
// earlier commits stay stored, so the last progress call is what tells how far it got. An empty
// list returns before the path is asked for and thus needs no user.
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
    docdb::DocumentDatabase *db = &productsDatabase();
    // Each commit's documents (new ids, stored forms, paths) are made on a background thread,
    // the next while the database commits the one before: the database's thread never waits for
    // the window between commits, and the window only hands each commit over. What a commit
    // holds is made and let go of away from the window's heap, whose lock the window would
    // otherwise wait for while the database's thread frees them.
    auto all = std::make_shared<const std::vector<ProductModel>>(std::move(products));
    // Each task takes its own share of the list, so the products stay alive while a batch is being
    // made. If kBatchSize were 500, 1200 products would give batches from offsets 0, 500 and 1000,
    // the last holding 200.
    const auto batchFrom = [&all, db, path, total](int offset) {
        return QtConcurrent::run(&async::backgroundPool(), [all, db, path, offset, total] {
            os::giveWayToTheWindow();
            auto batch = std::make_shared<docdb::WriteBatch>(db->batch());
            for (int i = offset; i < std::min(offset + kBatchSize, total); ++i) {
                const ProductModel added = asNewProduct((*all)[std::size_t(i)], generateUniqueId(QStringLiteral("product")));
                batch->set(db->doc(path + QLatin1Char('/') + added.id()), added.toFirestore());
            }
            return batch;
        });
    };
    int done = 0;
    QFuture<std::shared_ptr<docdb::WriteBatch>> making = batchFrom(0);
    while (done < total) {
        const std::shared_ptr<docdb::WriteBatch> batch = co_await making;
        auto committed = batch->commit();
        const int end = std::min(done + kBatchSize, total);
        // Started after this commit is under way and before it is awaited, which is what makes the
        // two overlap. The test keeps an empty batch from being made after the last one.
        if (end < total)
            making = batchFrom(end);
        co_await std::move(committed);
        // done moves only once the commit has finished, so progress never counts products that are
        // not stored yet.
        done = end;
        if (progress)
            progress(done, total);
    }
    // A hundred thousand products freed took the window's thread tens of milliseconds.
    async::backgroundPool().start([products = std::move(all)]() mutable { products.reset(); });
    co_return done;
}

} // namespace tolvex
