#include "features/products/providers/products_provider.h"

#include "core/services/demo_data_service.h"
#include "core/services/live_query.h"
#include "core/services/offline_storage_service.h"
#include "core/services/service_scope.h"
#include "core/services/sync_status_service.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QHash>
#include <QSet>

namespace tolvex {

namespace {

const QString kProductsLog = QStringLiteral("productsProvider");

void productsLog(const QString &message) { debugLog::line(QStringLiteral("📦"), kProductsLog, message); }

QString errorTextOf(const std::exception &error) { return QString::fromUtf8(error.what()); }

// The catalogue of a snapshot: the first one converts every document; later ones apply their
// changes to the previous catalogue, so a write converts only the products it touched and the
// rest stay shared with the previous snapshot.
ProductCatalogue catalogueOf(const docdb::QuerySnapshot &snapshot, const ProductCatalogue *previous)
{
    // A product whose document cannot be read is left out and reported; the rest still list.
    auto everyDocument = [&snapshot, previous] {
        QSet<QString> changed;
        QHash<QString, const ProductModel *> kept;
        for (const docdb::DocumentChange &change : snapshot.docChanges())
            changed.insert(change.document.id());
        kept.reserve(qsizetype(previous->size()));
        for (const ProductModel &product : *previous)
            kept.insert(product.id(), &product);
        return ProductCatalogue(decodeEachReported<ProductModel>(snapshot, [&](const docdb::DocumentSnapshot &document) {
            const ProductModel *held = changed.contains(document.id()) ? nullptr : kept.value(document.id());
            return held ? *held : ProductModel::fromFirestore(document);
        }));
    };
    if (!previous) {
        // Nothing to keep: every product is converted, on a few threads for a large catalogue.
        return ProductCatalogue(decodeEachReportedInRuns<ProductModel>(
            snapshot, [](const docdb::DocumentSnapshot &document) { return ProductModel::fromFirestore(document); }));
    }
    // Each change's indexes hold after the changes before it. A list that left out an unreadable
    // product no longer lines up with them: it is built again from every document.
    ProductCatalogue::Editor next(*previous);
    try {
        for (const docdb::DocumentChange &change : snapshot.docChanges()) {
            if (change.oldIndex >= 0) {
                if (std::size_t(change.oldIndex) >= next.size())
                    return everyDocument();
                next.erase(std::size_t(change.oldIndex));
            }
            if (change.newIndex >= 0) {
                if (std::size_t(change.newIndex) > next.size())
                    return everyDocument();
                next.insert(std::size_t(change.newIndex), ProductModel::fromFirestore(change.document));
            }
        }
    } catch (const std::exception &) {
        return everyDocument();
    }
    // The size alone: the snapshot's whole list is made only when somebody asks for it.
    if (next.size() != snapshot.size())
        return everyDocument();
    return next.finish();
}

using DeliveredData = QHash<QString, std::shared_ptr<const docdb::Map>>;

// True when a change alters a product as the catalogue holds it: not when a confirmation only
// clears a document's pending mark. A document delivered again with the very data its product
// was made from (`pendingData`) is not read again.
bool changesProducts(const docdb::QuerySnapshot &snapshot, const ProductCatalogue &previous, const DeliveredData &pendingData)
{
    for (const docdb::DocumentChange &change : snapshot.docChanges()) {
        if (change.type != docdb::DocumentChange::Type::Modified || change.oldIndex != change.newIndex
            || std::size_t(change.oldIndex) >= previous.size())
            return true;
        const ProductModel &held = previous.at(std::size_t(change.oldIndex));
        if (held.id() != change.document.idView())
            return true;
        const std::shared_ptr<const docdb::Map> &data = change.document.sharedData();
        const auto delivered = pendingData.constFind(held.id());
        if (data && delivered != pendingData.constEnd() && delivered.value() == data)
            continue;
        if (!(held == ProductModel::fromFirestore(change.document)))
            return true;
    }
    return false;
}

// Follows `pendingData` to the snapshot: the data of each document still waiting for its
// confirmation, as its product was made from it.
void notePendingData(const docdb::QuerySnapshot &snapshot, bool first, DeliveredData &pendingData)
{
    const auto note = [&pendingData](const docdb::DocumentSnapshot &document, bool present) {
        if (present && document.metadata().hasPendingWrites)
            pendingData.insert(document.id(), document.sharedData());
        else
            pendingData.remove(document.id());
    };
    if (first) {
        // Walked where the result stands (no flat copy); only pending documents are noted.
        pendingData.clear();
        snapshot.forEachDoc([&pendingData](const docdb::DocumentSnapshot &document) {
            if (document.metadata().hasPendingWrites)
                pendingData.insert(document.id(), document.sharedData());
        });
        return;
    }
    for (const docdb::DocumentChange &change : snapshot.docChanges())
        note(change.document, change.type != docdb::DocumentChange::Type::Removed);
}

} // namespace

// ---------------------------------------------------------------------------- owner

ProductsOwnerProvider::ProductsOwnerProvider(state::AppScope &scope) : m_scope(scope)
{
    if (scope.find<FirebaseAuthNotifier>()) {
        m_demo = &scope.get<IsDemoModeProvider>();
        QObject::connect(m_demo, &state::ProviderBase::changed, this, [this] { refresh(); });
        auto &profile = scope.get<CurrentUserProvider>();
        QObject::connect(&profile, &state::ProviderBase::changed, this, [this] { refresh(); });
    }
    if (auto *identity = scope.find<identity::IdentityClient>())
        QObject::connect(identity, &identity::IdentityClient::authStateChanged, this, [this] { refresh(); });
    refresh();
}

void ProductsOwnerProvider::refresh()
{
    const bool isDemo = m_demo && m_demo->value();
    set(ProductsOwner{isDemo, isDemo ? QString() : OfflineStorageService::basePath()});
}

// ---------------------------------------------------------------------------- list

ProductsProvider::ProductsProvider(state::AppScope &scope)
    : m_scope(scope), m_owner(scope.get<ProductsOwnerProvider>())
{
    QObject::connect(&m_owner, &state::ProviderBase::changed, this, [this] { ownerChanged(); });
}

ProductsProvider::~ProductsProvider() { m_subscription.remove(); }

std::shared_ptr<void> ProductsProvider::watch()
{
    ++m_watchers;
    // The list outlives its screens: the next screen finds it ready and current, never read again.
    if (!m_kept || m_owner.value() != m_listeningFor)
        rebuild();
    QPointer<ProductsProvider> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self)
            --self->m_watchers;
    });
}

void ProductsProvider::invalidate() { rebuild(); }

void ProductsProvider::ownerChanged()
{
    if (m_owner.value() == m_listeningFor)
        return;
    if (m_watchers > 0) {
        rebuild();
        return;
    }
    // Nobody shows it: the previous shop's list goes now, the next watch reads the new one's.
    release();
    m_flags.clear();
    set(state::AsyncValue<ProductCatalogue>::loading());
    if (m_syncStatus)
        m_syncStatus->follow();
}

void ProductsProvider::release()
{
    m_subscription.remove();
    m_kept = false;
}

void ProductsProvider::setFlags(ProductSyncFlags flags)
{
    m_flags = std::move(flags);
    if (m_syncStatus)
        m_syncStatus->follow();
}

void ProductsProvider::rebuild()
{
    release();
    if (m_watchers == 0)
        return;
    m_listeningFor = m_owner.value();
    m_kept = true;
    if (m_listeningFor.isDemo) {
        productsLog(QStringLiteral("Demo mode - returning local data"));
        m_flags.clear();
        set(state::AsyncValue<ProductCatalogue>::data(ProductCatalogue(DemoDataService::getProducts())));
        if (m_syncStatus)
            m_syncStatus->follow();
        return;
    }
    set(state::AsyncValue<ProductCatalogue>::loading());
    if (m_syncStatus)
        m_syncStatus->follow();
    if (m_listeningFor.basePath.isEmpty()) {
        m_kept = false;
        set(state::AsyncValue<ProductCatalogue>::error(QString::fromUtf8(ProductsAccessError().what())));
        if (m_syncStatus)
            m_syncStatus->follow();
        return;
    }
    productsLog(QStringLiteral("Listening to Firestore products..."));
    try {
        declareProductIndexing(scopeDatabase());
        const docdb::Query query =
            scopeDatabase().collection(m_listeningFor.basePath + QStringLiteral("/products")).orderBy(QStringLiteral("name"));
        // Metadata changes too: a confirmed write clears its product's mark at once.
        auto registration = std::make_shared<docdb::ListenerRegistration>(query.listen(
            [this](const docdb::QuerySnapshot &snapshot) { onSnapshot(snapshot); },
            [this](const docdb::DocDbError &error) {
                m_kept = false; // a failed listener hears nothing more: the next watch tries again
                set(state::AsyncValue<ProductCatalogue>::error(errorTextOf(error)));
                if (m_syncStatus)
                    m_syncStatus->follow();
            },
            docdb::ListenOptions{.includeMetadataChanges = true}));
        m_subscription = Subscription([registration] { registration->remove(); });
    } catch (const std::exception &error) {
        m_kept = false;
        set(state::AsyncValue<ProductCatalogue>::error(errorTextOf(error)));
        if (m_syncStatus)
            m_syncStatus->follow();
    }
}

void ProductsProvider::onSnapshot(const docdb::QuerySnapshot &snapshot)
{
    const ProductCatalogue *previous = value().valueOrNull();
    // The marks follow the changes; only the first snapshot looks at every document.
    ProductSyncFlags flags = previous ? m_flags : ProductSyncFlags();
    if (previous) {
        for (const docdb::DocumentChange &change : snapshot.docChanges()) {
            if (change.type != docdb::DocumentChange::Type::Removed && change.document.metadata().hasPendingWrites)
                flags.insert(change.document.id(), true);
            else
                flags.remove(change.document.id());
        }
    } else {
        snapshot.forEachDoc([&flags](const docdb::DocumentSnapshot &document) {
            if (document.metadata().hasPendingWrites)
                flags.insert(document.id(), true);
        });
    }
    SyncStatusService::updateCollection(QStringLiteral("products"), snapshot.metadata().hasPendingWrites,
                                        int(snapshot.size()), int(flags.size()));

    try {
        const bool changed = !previous || changesProducts(snapshot, *previous, m_pendingData);
        notePendingData(snapshot, !previous, m_pendingData);
        if (!changed) {
            setFlags(std::move(flags));
            return;
        }
        ProductCatalogue catalogue = catalogueOf(snapshot, previous);
        m_flags = std::move(flags);
        productsLog(QStringLiteral("Got %1 products").arg(catalogue.size()));
        set(state::AsyncValue<ProductCatalogue>::data(std::move(catalogue)));
    } catch (const std::exception &error) {
        m_flags = std::move(flags);
        set(state::AsyncValue<ProductCatalogue>::error(errorTextOf(error)));
    }
    if (m_syncStatus)
        m_syncStatus->follow();
}

// ---------------------------------------------------------------------------- sync flags

ProductsSyncStatusProvider::ProductsSyncStatusProvider(state::AppScope &scope)
    : m_products(scope.get<ProductsProvider>())
{
    m_products.m_syncStatus = this;
    follow();
}

std::shared_ptr<void> ProductsSyncStatusProvider::watch() { return m_products.watch(); }

void ProductsSyncStatusProvider::follow()
{
    const auto &list = m_products.value();
    if (list.isLoading())
        set(state::AsyncValue<ProductSyncFlags>::loading());
    else if (list.hasError())
        set(state::AsyncValue<ProductSyncFlags>::error(list.errorText()));
    else
        set(state::AsyncValue<ProductSyncFlags>::data(m_products.syncFlags()));
}

// ---------------------------------------------------------------------------- single product

ProductByIdProvider::ProductByIdProvider(state::AppScope &scope, QString productId)
    : m_scope(scope), m_owner(scope.get<ProductsOwnerProvider>()), m_productId(std::move(productId))
{
    QObject::connect(&m_owner, &state::ProviderBase::changed, this, [this] { rebuild(); });
    rebuild();
}

ProductByIdProvider::~ProductByIdProvider() { m_subscription.remove(); }

void ProductByIdProvider::rebuild()
{
    using Value = state::AsyncValue<std::optional<ProductModel>>;
    m_subscription.remove();
    const ProductsOwner owner = m_owner.value();
    if (owner.isDemo) {
        std::optional<ProductModel> found;
        for (const ProductModel &product : DemoDataService::getProducts()) {
            if (product.id() == m_productId) {
                found = product;
                break;
            }
        }
        set(Value::data(std::move(found)));
        return;
    }
    if (owner.basePath.isEmpty()) {
        set(Value::error(QString::fromUtf8(ProductsAccessError().what())));
        return;
    }
    set(Value::loading());
    try {
        docdb::DocumentRef ref = scopeDatabase().doc(owner.basePath + QStringLiteral("/products/") + m_productId);
        ref.check();
        auto registration = std::make_shared<docdb::ListenerRegistration>(ref.listen(
            [this](const docdb::DocumentSnapshot &snapshot) {
                try {
                    set(Value::data(snapshot.exists() ? std::optional<ProductModel>(ProductModel::fromFirestore(snapshot))
                                                      : std::nullopt));
                } catch (const std::exception &error) {
                    set(Value::error(errorTextOf(error)));
                }
            },
            [this](const docdb::DocDbError &error) { set(Value::error(errorTextOf(error))); }));
        m_subscription = Subscription([registration] { registration->remove(); });
    } catch (const std::exception &error) {
        set(Value::error(errorTextOf(error)));
    }
}

ProductByIdFamily::ProductByIdFamily(state::AppScope &scope)
    : m_family([&scope](const QString &id) { return std::make_shared<ProductByIdProvider>(scope, id); })
{
}

// ---------------------------------------------------------------------------- service

ProductsServiceProvider::ProductsServiceProvider(state::AppScope &scope)
{
    auto &owner = scope.get<ProductsOwnerProvider>();
    set(ProductsService(owner.value().isDemo));
    QObject::connect(&owner, &state::ProviderBase::changed, this, [this, &owner] { set(ProductsService(owner.value().isDemo)); });
}

ProductsProvider &productsProvider(state::AppScope &scope) { return scope.get<ProductsProvider>(); }

ProductsSyncStatusProvider &productsSyncStatusProvider(state::AppScope &scope)
{
    return scope.get<ProductsSyncStatusProvider>();
}

std::shared_ptr<ProductByIdProvider> productByIdProvider(state::AppScope &scope, const QString &productId)
{
    return scope.get<ProductByIdFamily>().get(productId);
}

ProductsServiceProvider &productsServiceProvider(state::AppScope &scope) { return scope.get<ProductsServiceProvider>(); }

} // namespace tolvex
