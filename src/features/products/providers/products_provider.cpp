#include "features/products/providers/products_provider.h"

#include "core/services/demo_data_service.h"
#include "core/services/live_query.h"
#include "core/services/offline_storage_service.h"
#include "core/services/service_scope.h"
#include "core/services/sync_status_service.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/async/async.h"
#include "platform/async/background_pool.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/thread_priority.h"
#include "platform/state/app_scope.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <functional>


namespace tolvex {

namespace {

const QString kProductsLog = QStringLiteral("productsProvider");

// How many products are read first, on their own, before the whole list: more than the widest
// window shows at once. A list longer than this shows them while the rest is read.
constexpr int kFirstScreenful = 120;

void productsLog(const QString &message) { debugLog::line(QStringLiteral("📦"), kProductsLog, message); }

QString errorTextOf(const std::exception &error) { return QString::fromUtf8(error.what()); }

// Products whose records could not be read are left out of the list; the log says which.
void warnUnreadable(const QStringList &problems)
{
    if (!problems.isEmpty())
        debugLog::warning(QString(), QStringLiteral("Unreadable records left out: ") + problems.join(QStringLiteral("; ")));
}

// Two texts in the database's order of text values (code point order), compared in place: every
// step of placing a commit's products compares names. Where a surrogate is at the first
// difference the database's own comparison decides.
int compareTexts(const QString &a, const QString &b)
{
    const QChar *x = a.constData();
    const QChar *y = b.constData();
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < common && x[i] == y[i])
        ++i;
    if ((i > 0 && x[i - 1].isHighSurrogate()) || (i < a.size() && x[i].isSurrogate()) || (i < b.size() && y[i].isSurrogate()))
        return docdb::Value::compare(docdb::Value(a), docdb::Value(b));
    if (i == common)
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    return x[i].unicode() < y[i].unicode() ? -1 : 1;
}

// Whether `product` comes before the place of (`name`, `id`) in the database's order of the list:
// by name, then by id.
bool comesBefore(const ProductModel &product, const QString &name, const QString &id)
{
    if (const int byName = compareTexts(product.name(), name); byName != 0)
        return byName < 0;
    return compareTexts(product.id(), id) < 0;
}

// The place of (`name`, `id`) in the catalogue's order.
std::size_t placeIn(const ProductCatalogue &list, const QString &name, const QString &id)
{
    std::size_t low = 0;
    std::size_t high = list.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (comesBefore(list.at(mid), name, id))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Where the catalogue holds `held`.
std::size_t positionIn(const ProductCatalogue &list, const ProductModel &held)
{
    const std::size_t place = placeIn(list, held.name(), held.id());
    if (place < list.size() && list.at(place).id() == held.id())
        return place;
    // Not where its name puts it (a name the database orders apart from the others, as a null
    // one): looked for along the list.
    std::size_t i = 0;
    for (const ProductModel &product : list) {
        if (product.id() == held.id())
            break;
        ++i;
    }
    return i;
}

// The catalogue with a later snapshot's changed documents applied (the database keeps no copy of
// the list; see ListenOptions::changesOnly): each changed product is converted and put in its
// place by name, the rest stay shared with the previous catalogue. None when no product changed
// (a confirmation that only clears a pending mark, or brings back the data the product holds).
std::optional<ProductCatalogue> withChanges(const docdb::QuerySnapshot &snapshot, const ProductCatalogue &previous,
                                            QStringList &problems)
{
    // Products that keep their place (their name stays: a sale's stock, an edit of the price) are
    // replaced where they are; the others leave from the end of the list first, so that the places
    // found in the previous list hold, and then come in in order.
    std::vector<std::pair<std::size_t, ProductModel>> replaced;
    std::vector<std::size_t> leaving;
    std::vector<ProductModel> entering;
    for (const docdb::DocumentChange &change : snapshot.docChanges()) {
        const bool removed = change.type == docdb::DocumentChange::Type::Removed;
        if (!removed && !change.document.exists())
            continue; // only its pending mark changed
        const ProductModel *held = previous.findById(change.document.id());
        std::optional<ProductModel> now;
        if (!removed) {
            try {
                now = ProductModel::fromFirestore(change.document);
            } catch (const std::exception &error) {
                problems << errorTextOf(error); // unreadable now: it leaves the list
            }
        }
        if (held ? (now && *held == *now) : !now)
            continue;
        const std::size_t at = held ? positionIn(previous, *held) : previous.size();
        if (held && at == previous.size())
            continue; // the list does not hold it after all
        if (held && now && held->name() == now->name())
            replaced.emplace_back(at, std::move(*now));
        else {
            if (held)
                leaving.push_back(at);
            if (now)
                entering.push_back(std::move(*now));
        }
    }
    if (replaced.empty() && leaving.empty() && entering.empty())
        return std::nullopt;

    ProductCatalogue::Editor next(previous);
    std::sort(replaced.begin(), replaced.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[at, product] : replaced) {
        next.erase(at);
        next.insert(at, std::move(product));
    }
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const std::size_t at : leaving)
        next.erase(at);
    // The new places in one merge (an import's commit brings hundreds, all over the list).
    const auto inOrder = [](const ProductModel &a, const ProductModel &b) { return comesBefore(a, b.name(), b.id()); };
    std::sort(entering.begin(), entering.end(), inOrder);
    next.insertInOrder(std::move(entering), inOrder);
    return next.finish();
}

// A commit that changes at least this many products (an import's brings 490) is applied on a
// background thread: decoding them and placing them in a catalogue of a hundred thousand takes
// tens of milliseconds. A sale's or an edit's few are applied at once, as they come.
constexpr std::size_t kChangesAppliedApart = 64;

std::size_t changeCount(const std::vector<docdb::QuerySnapshot> &snapshots)
{
    std::size_t count = 0;
    for (const docdb::QuerySnapshot &snapshot : snapshots)
        count += snapshot.docChanges().size();
    return count;
}

} // namespace

struct ProductsProvider::AppliedChanges {
    std::optional<ProductCatalogue> catalogue; // none: no product changed
    ProductSyncFlags flags;
    QStringList problems; // products left out as unreadable
    std::optional<QString> error; // the list can no longer follow the changes
};

// Touches nothing but its arguments, so it runs on any thread.
ProductsProvider::AppliedChanges ProductsProvider::applyChanges(const ProductCatalogue &previous, ProductSyncFlags flags,
                                                                const std::vector<docdb::QuerySnapshot> &snapshots)
{
    AppliedChanges applied;
    const ProductCatalogue *current = &previous;
    try {
        for (const docdb::QuerySnapshot &snapshot : snapshots) {
            // The marks follow the changes.
            for (const docdb::DocumentChange &change : snapshot.docChanges()) {
                const bool pending =
                    change.type != docdb::DocumentChange::Type::Removed && change.document.metadata().hasPendingWrites;
                if (pending && (change.document.exists() || current->findById(change.document.id())))
                    flags.insert(change.document.id(), true);
                else
                    flags.remove(change.document.id());
            }
            if (std::optional<ProductCatalogue> next = withChanges(snapshot, *current, applied.problems)) {
                // The screens see one change from the list they show, not each step to it.
                applied.catalogue = applied.catalogue ? ProductCatalogue::joined(std::move(*next), *applied.catalogue)
                                                      : std::move(next);
                current = &*applied.catalogue;
            }
        }
    } catch (const std::exception &error) {
        applied.error = errorTextOf(error);
    }
    applied.flags = std::move(flags);
    return applied;
}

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
    ++m_listening;
    m_held.clear();
    m_queued.clear();
    m_applying = false;
    m_heldApplied.clear();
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
    m_wholeListDue = true;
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
        // Read ahead of the whole list (or between its steps), so a large catalogue's point of
        // sale shows and sells while the rest comes.
        async::fireAndForget(showFirstScreenful(QPointer<ProductsProvider>(this), query.limit(kFirstScreenful), m_listening),
                             kProductsLog);
        // The first list is made on the database's thread as it reads the products, one at a
        // time, and handed over with the first snapshot.
        auto first = std::make_shared<FirstList>();
        m_firstList = first;
        auto visit = [first](const QString &id, const docdb::Map &data, bool pending) {
            if (pending)
                first->flags.insert(id, true);
            try {
                first->products.push_back(ProductModel::fromData(id, data));
            } catch (const std::exception &error) {
                first->problems << errorTextOf(error); // left out; the rest still list
            }
        };
        // Metadata changes too: a confirmed write clears its product's mark at once.
        auto registration = std::make_shared<docdb::ListenerRegistration>(query.listen(
            [this](const docdb::QuerySnapshot &snapshot) { onSnapshot(snapshot); },
            [this](const docdb::DocDbError &error) {
                m_kept = false; // a failed listener hears nothing more: the next watch tries again
                set(state::AsyncValue<ProductCatalogue>::error(errorTextOf(error)));
                if (m_syncStatus)
                    m_syncStatus->follow();
            },
            // The list is kept here alone: the database hands it over and then only its changes.
            docdb::ListenOptions{.includeMetadataChanges = true, .changesOnly = true, .visitFirstResult = std::move(visit)}));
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
    if (m_holdWholeList && (m_wholeListDue || !m_held.empty())) {
        m_held.push_back(snapshot);
        return;
    }
    // The listener's first snapshot is the whole list; every later one its changes alone.
    if (!std::exchange(m_wholeListDue, false)) {
        m_queued.push_back(snapshot);
        if (!m_applying)
            applyQueued();
        return;
    }
    const std::shared_ptr<FirstList> first = std::exchange(m_firstList, nullptr);
    if (!first)
        return;
    warnUnreadable(first->problems);
    // The first list comes with its own marks.
    m_flags = std::move(first->flags);
    try {
        ProductCatalogue catalogue(std::exchange(first->products, {}));
        SyncStatusService::updateCollection(QStringLiteral("products"), snapshot.metadata().hasPendingWrites,
                                            int(catalogue.size()), int(m_flags.size()));
        productsLog(QStringLiteral("Got %1 products").arg(catalogue.size()));
        set(state::AsyncValue<ProductCatalogue>::data(std::move(catalogue)));
    } catch (const std::exception &error) {
        // The changes that followed would apply to a list this one does not hold.
        release();
        set(state::AsyncValue<ProductCatalogue>::error(errorTextOf(error)));
    }
    if (m_syncStatus)
        m_syncStatus->follow();
}

void ProductsProvider::applyQueued()
{
    const ProductCatalogue *previous = value().valueOrNull();
    if (!previous) {
        m_queued.clear(); // the list failed before: the next watch listens again
        return;
    }
    std::vector<docdb::QuerySnapshot> snapshots = std::exchange(m_queued, {});
    const bool pendingWrites = snapshots.back().metadata().hasPendingWrites;
    if (changeCount(snapshots) < kChangesAppliedApart) {
        showApplied(applyChanges(*previous, m_flags, snapshots), pendingWrites);
        return;
    }
    // What comes meanwhile waits in its order, and is applied to the list this makes.
    m_applying = true;
    async::fireAndForget(applyApart(QPointer<ProductsProvider>(this), *previous, std::move(snapshots), pendingWrites),
                         kProductsLog);
}

QCoro::Task<> ProductsProvider::applyApart(QPointer<ProductsProvider> self, ProductCatalogue previous,
                                           std::vector<docdb::QuerySnapshot> snapshots, bool pendingWrites)
{
    const std::uint64_t listening = self->m_listening;
    auto applying = QtConcurrent::run(&async::backgroundPool(), [previous = std::move(previous), flags = self->m_flags,
                                       snapshots = std::move(snapshots)]() mutable {
        os::giveWayToTheWindow();
        return std::make_shared<AppliedChanges>(applyChanges(previous, std::move(flags), snapshots));
    });
    const std::shared_ptr<AppliedChanges> applied = co_await std::move(applying);
    if (!self || self->m_listening != listening)
        co_return; // listening again meanwhile: these changes belong to the list that went
    auto show = [self, applied, pendingWrites, listening] {
        if (!self || self->m_listening != listening)
            return;
        self->m_applying = false;
        if (!self->value().hasData()) {
            self->m_queued.clear(); // the listener failed meanwhile: the next watch listens again
            return;
        }
        self->showApplied(std::move(*applied), pendingWrites);
        if (self && self->m_listening == listening && !self->m_queued.empty())
            self->applyQueued();
    };
    if (self->m_holdAppliedApart) {
        self->m_heldApplied.push_back(std::move(show));
        co_return;
    }
    show();
}

void ProductsProvider::showApplied(AppliedChanges applied, bool pendingWrites)
{
    warnUnreadable(applied.problems);
    m_flags = std::move(applied.flags);
    if (applied.error) {
        // The changes that followed would apply to a list this one does not hold.
        release();
        set(state::AsyncValue<ProductCatalogue>::error(*applied.error));
    } else {
        const std::size_t size = applied.catalogue ? applied.catalogue->size() : value().value().size();
        SyncStatusService::updateCollection(QStringLiteral("products"), pendingWrites, int(size), int(m_flags.size()));
        if (applied.catalogue) {
            productsLog(QStringLiteral("Got %1 products").arg(applied.catalogue->size()));
            set(state::AsyncValue<ProductCatalogue>::data(std::move(*applied.catalogue)));
        }
    }
    if (m_syncStatus)
        m_syncStatus->follow();
}

QCoro::Task<> ProductsProvider::showFirstScreenful(QPointer<ProductsProvider> self, docdb::Query first, std::uint64_t listening)
{
    std::optional<docdb::QuerySnapshot> read;
    try {
        auto reading = first.get();
        read = co_await std::move(reading);
    } catch (const std::exception &) {
        co_return; // the listener reports what went wrong
    }
    if (!self)
        co_return;
    if (self->m_holdFirstScreenful) {
        self->m_heldFirstScreenful = [self, read = std::move(*read), listening] {
            if (self)
                self->offerFirstScreenful(read, listening);
        };
        co_return;
    }
    self->offerFirstScreenful(*read, listening);
}

void ProductsProvider::offerFirstScreenful(const docdb::QuerySnapshot &read, std::uint64_t listening)
{
    // Only while the whole list has not come: a shorter list comes whole, soon enough.
    if (m_listening != listening || !value().isLoading() || read.size() < std::size_t(kFirstScreenful))
        return;
    std::vector<ProductModel> products = decodeEachReported<ProductModel>(
        read.docs(), [](const docdb::DocumentSnapshot &document) { return ProductModel::fromFirestore(document); });
    productsLog(QStringLiteral("Showing the first %1 products while the rest is read").arg(products.size()));
    set(state::AsyncValue<ProductCatalogue>::data(ProductCatalogue::firstPart(std::move(products))));
    if (m_syncStatus)
        m_syncStatus->follow();
}

const ProductCatalogue *ProductsProvider::wholeOrNull() const
{
    const ProductCatalogue *catalogue = value().valueOrNull();
    return catalogue && catalogue->isComplete() ? catalogue : nullptr;
}

void ProductsProvider::holdFirstScreenfulForTests(bool hold)
{
    m_holdFirstScreenful = hold;
    if (const std::function<void()> held = hold ? nullptr : std::exchange(m_heldFirstScreenful, {}))
        held();
}

void ProductsProvider::holdAppliedApartForTests(bool hold)
{
    m_holdAppliedApart = hold;
    if (hold)
        return;
    for (const std::function<void()> &show : std::exchange(m_heldApplied, {}))
        show();
}

QStringList ProductsProvider::changesWaitingForTests() const
{
    QStringList ids;
    for (const docdb::QuerySnapshot &snapshot : m_queued) {
        for (const docdb::DocumentChange &change : snapshot.docChanges())
            ids << change.document.id();
    }
    return ids;
}

void ProductsProvider::holdWholeListForTests(bool hold)
{
    m_holdWholeList = hold;
    if (hold)
        return;
    const std::uint64_t listening = m_listening;
    for (const docdb::QuerySnapshot &snapshot : std::exchange(m_held, {})) {
        if (m_listening != listening)
            break; // listening again meanwhile: what was held belongs to the list that went
        onSnapshot(snapshot);
    }
}

QCoro::Task<std::optional<ProductCatalogue>> ProductsProvider::wholeList(QPointer<ProductsProvider> self)
{
    // The list of the shop asked about: another shop's (a new sign-in) is not its rest.
    const std::uint64_t listening = self ? self->m_listening : 0;
    while (self && self->m_listening == listening) {
        const auto &value = self->value();
        // A list nobody watches is not being read: it would never come.
        if (value.hasError() || (value.isLoading() && self->m_watchers == 0))
            co_return std::nullopt;
        if (const ProductCatalogue *catalogue = value.valueOrNull(); catalogue && catalogue->isComplete())
            co_return *catalogue;
        auto next = async::nextUnlessDestroyed(self.data(), &state::ProviderBase::changed);
        const bool changed = co_await std::move(next);
        if (!changed)
            break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ProductModel>> ProductsProvider::findByBarcode(QPointer<ProductsProvider> self, QString barcode)
{
    const ProductCatalogue *part = self ? self->value().valueOrNull() : nullptr;
    if (!part)
        co_return std::nullopt;
    if (const ProductModel *found = part->findByBarcode(barcode))
        co_return *found;
    if (part->isComplete())
        co_return std::nullopt;
    auto waiting = wholeList(self);
    const std::optional<ProductCatalogue> whole = co_await std::move(waiting);
    const ProductModel *found = whole ? whole->findByBarcode(barcode) : nullptr;
    co_return found ? std::optional<ProductModel>(*found) : std::nullopt;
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
