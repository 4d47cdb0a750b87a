#pragma once

// The observable catalogue: the whole live product list by name (`productsProvider`), its
// per-product pending-write flags (`productsSyncStatusProvider`), one product by id
// (`productByIdProvider`) and the service of the current mode (`productsServiceProvider`).
// Each follows the demo flag and the signed-in user: after a sign-out and a sign-in as another
// shop it listens to the new shop's products, never the previous one's. The list, once watched,
// stays live for the session (every screen of the till shares it); one product listens to the
// database only while somebody holds it.

#include "core/services/live_stream.h"
#include "features/products/models/product_catalogue.h"
#include "features/products/services/products_service.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvex {

namespace state {
class AppScope;
}
namespace docdb {
class Map;
class Query;
class QuerySnapshot;
}

// Whose catalogue the providers show: the demo set, a signed-in shop's products (by its
// "users/<uid>" path), or nobody's.
struct ProductsOwner {
    bool isDemo = false;
    QString basePath; // empty: nobody signed in
    bool operator==(const ProductsOwner &) const = default;
};

// Follows the session's demo flag and the identity client's signed-in user. The program builds
// the session before any catalogue screen; a scope without a session (a tool, a benchmark) has
// no demo mode and takes the user from the identity client, or else from the database's rules.
class ProductsOwnerProvider : public state::StateProvider<ProductsOwner> {
public:
    explicit ProductsOwnerProvider(state::AppScope &scope);
    // Reads the session again (the identity client and the demo flag notify by themselves).
    void refresh();

private:
    state::AppScope &m_scope;
    state::StateProvider<bool> *m_demo = nullptr;
};

// Product id -> true while the product's document has writes the server has not confirmed.
using ProductSyncFlags = QMap<QString, bool>;

class ProductsSyncStatusProvider;

class ProductsProvider : public state::AsyncProvider<ProductCatalogue> {
public:
    explicit ProductsProvider(state::AppScope &scope);
    ~ProductsProvider() override;

    // The first watch starts listening; the list then stays live after the last handle goes,
    // until the signed-in shop changes, so that entering another screen finds it ready.
    std::shared_ptr<void> watch();
    int watcherCount() const { return m_watchers; }
    // Builds the list again (the screens' Retry): loading, then a fresh listener.
    void invalidate();

    // The pending flags of the last list built (empty in demo mode and before any data).
    const ProductSyncFlags &syncFlags() const { return m_flags; }

    // The whole list: at once when it is in, after the rest has come when only its first part
    // is (see ProductCatalogue::firstPart). None when the list fails, nobody watches it while it
    // loads, or the provider goes first.
    static QCoro::Task<std::optional<ProductCatalogue>> wholeList(QPointer<ProductsProvider> self);
    // The first product with exactly this barcode in the whole list, waiting for the rest of it
    // only when the part in does not hold the code. None when no product has it.
    static QCoro::Task<std::optional<ProductModel>> findByBarcode(QPointer<ProductsProvider> self, QString barcode);
    // The list when it is whole; null while it loads, fails, or only its first part is in. Counts
    // and lists that stand for the whole catalogue come from this, never from a part.
    const ProductCatalogue *wholeOrNull() const;

    // Tests hold the whole list back to see what a long list's first part offers: what the
    // listener hands over meanwhile is applied, in order, once it is let go.
    void holdWholeListForTests(bool hold);
    // Tests hold the first screenful back once it is read, to let the whole list come first.
    void holdFirstScreenfulForTests(bool hold);
    // Tests hold back a commit's changes applied apart from the window's thread, to see that the
    // list meanwhile stays as it was and that later changes wait for them.
    void holdAppliedApartForTests(bool hold);
    int heldAppliedApartForTests() const { return int(m_heldApplied.size()); }
    // The ids of the changed products that wait, in their order.
    QStringList changesWaitingForTests() const;

private:
    friend class ProductsSyncStatusProvider;
    void ownerChanged();
    void rebuild();
    void release();
    void onSnapshot(const docdb::QuerySnapshot &snapshot);
    // Later snapshots applied in their order to the list and its pending marks.
    struct AppliedChanges;
    static AppliedChanges applyChanges(const ProductCatalogue &previous, ProductSyncFlags flags,
                                       const std::vector<docdb::QuerySnapshot> &snapshots);
    // Applies the snapshots that wait: a few changes at once, a commit's hundreds on a background
    // thread (async::backgroundPool), while what comes meanwhile waits for them.
    void applyQueued();
    static QCoro::Task<> applyApart(QPointer<ProductsProvider> self, ProductCatalogue previous,
                                    std::vector<docdb::QuerySnapshot> snapshots, bool pendingWrites);
    void showApplied(AppliedChanges applied, bool pendingWrites);
    // Shows the list's first screenful, read on its own, while the whole list is still on its way.
    static QCoro::Task<> showFirstScreenful(QPointer<ProductsProvider> self, docdb::Query first, std::uint64_t listening);
    void offerFirstScreenful(const docdb::QuerySnapshot &read, std::uint64_t listening);
    void setFlags(ProductSyncFlags flags);

    state::AppScope &m_scope;
    ProductsOwnerProvider &m_owner;
    ProductsOwner m_listeningFor;
    int m_watchers = 0;
    bool m_kept = false; // listening (or holding the demo set) for m_listeningFor
    Subscription m_subscription;
    ProductSyncFlags m_flags;
    bool m_wholeListDue = false; // the listener's next snapshot is its first, the whole list
    std::uint64_t m_listening = 0; // counts the listeners started, so a late first screenful is known
    // The whole list as the database's thread makes it for the listener's first snapshot.
    struct FirstList {
        std::vector<ProductModel> products;
        ProductSyncFlags flags;
        QStringList problems;
    };
    std::shared_ptr<FirstList> m_firstList;
    QPointer<ProductsSyncStatusProvider> m_syncStatus;
    bool m_holdWholeList = false;
    std::vector<docdb::QuerySnapshot> m_held; // the listener's snapshots held back, whole list first
    std::vector<docdb::QuerySnapshot> m_queued; // changes waiting for those being applied apart
    bool m_applying = false; // changes are being applied apart
    bool m_holdAppliedApart = false;
    std::vector<std::function<void()>> m_heldApplied;
    bool m_holdFirstScreenful = false;
    std::function<void()> m_heldFirstScreenful;
};

// Mirrors the list: loading and error as the list, and the flags once it has data. The flags
// follow every snapshot, so a confirmed write clears its mark without waiting for another change.
class ProductsSyncStatusProvider : public state::AsyncProvider<ProductSyncFlags> {
public:
    explicit ProductsSyncStatusProvider(state::AppScope &scope);
    // Watching the flags keeps the list listening.
    std::shared_ptr<void> watch();

private:
    friend class ProductsProvider;
    void follow();
    ProductsProvider &m_products;
};

// One product by id, live: none while its document does not exist. With nobody signed in it
// fails with the catalogue's "no user signed in" error.
class ProductByIdProvider : public state::AsyncProvider<std::optional<ProductModel>> {
public:
    ProductByIdProvider(state::AppScope &scope, QString productId);
    ~ProductByIdProvider() override;

    const QString &productId() const { return m_productId; }
    void invalidate() { rebuild(); }

private:
    void rebuild();

    state::AppScope &m_scope;
    ProductsOwnerProvider &m_owner;
    QString m_productId;
    Subscription m_subscription;
};

// The family of single-product providers: one per id while somebody holds it.
class ProductByIdFamily {
public:
    explicit ProductByIdFamily(state::AppScope &scope);
    std::shared_ptr<ProductByIdProvider> get(const QString &productId) { return m_family.get(productId); }
    std::size_t liveCount() { return m_family.liveCount(); }

private:
    state::ProviderFamily<QString, ProductByIdProvider> m_family;
};

// The service for the current mode; read it at the moment of a command.
class ProductsServiceProvider : public state::StateProvider<ProductsService> {
public:
    explicit ProductsServiceProvider(state::AppScope &scope);
};

// The scope's providers (made on first use).
ProductsProvider &productsProvider(state::AppScope &scope);
ProductsSyncStatusProvider &productsSyncStatusProvider(state::AppScope &scope);
std::shared_ptr<ProductByIdProvider> productByIdProvider(state::AppScope &scope, const QString &productId);
ProductsServiceProvider &productsServiceProvider(state::AppScope &scope);

} // namespace tolvex
