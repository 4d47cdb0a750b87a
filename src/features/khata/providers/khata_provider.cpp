/*
 * Carries out the ledger's customer commands and feeds its lists and figures, each from either the
 * offline store or the demo data. Every provider here that reads one of the two picks its source
 * from the session's demo flag when it is built, and swaps it through followDemoFlag() when the
 * flag changes. The customer list is the shared root: the figures, the sorted list and the demo
 * total of today's payments listen to it and work themselves out again on each change. Streams are
 * kept running by watch handles, so whoever shows a value must hold the handle or member pointer
 * it was given.
 */
#include "features/khata/providers/khata_provider.h"

#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/id_generator.h"
#include "features/auth/providers/auth_provider.h"
#include "features/products/providers/products_provider.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"

#include <algorithm>
#include <chrono>

namespace tolvex {

namespace khata_providers_impl {

bool demoFlag(state::AppScope &scope) { return scope.get<IsDemoModeProvider>().value(); }

// Runs `onChange` with the new flag whenever the session's demo flag changes.
void followDemoFlag(state::AppScope &scope, QObject *receiver, std::function<void(bool)> onChange)
{
    // The flag is read when the signal arrives, so onChange gets the value of that moment. With
    // `receiver` as the connection's context, Qt drops the connection when the receiver is
    // destroyed, which is what lets callers capture `this` in onChange.
    auto &flag = scope.get<IsDemoModeProvider>();
    QObject::connect(&flag, &state::ProviderBase::changed, receiver, [&flag, onChange] { onChange(flag.value()); });
}

template<typename T>
using SourceOf = typename LiveProvider<T>::Source;
template<typename T>
using KindOf = typename LiveProvider<T>::Kind;

// A demo source delivers one reading and has to be run again to show a change; a store stream
// keeps delivering by itself. The kind passed along with a source must match it, so both are
// chosen from the same flag.
template<typename T>
KindOf<T> kindFor(bool isDemo)
{
    return isDemo ? KindOf<T>::snapshot : KindOf<T>::live;
}

// The demo data is read inside the returned function, not here, so each run of the source takes a
// new reading instead of repeating the list from the time it was built.
SourceOf<std::vector<CustomerModel>> customersSource(bool isDemo)
{
    if (isDemo)
        return [] { return LiveStream<std::vector<CustomerModel>>::single(DemoDataService::getCustomers()); };
    return [] { return OfflineStorageService::customersStream(); };
}

SourceOf<QMap<QString, bool>> syncSource(bool isDemo)
{
    if (isDemo)
        return [] { return LiveStream<QMap<QString, bool>>::single({}); };
    return [] { return OfflineStorageService::customersSyncStream(); };
}

// Demo mode: the payments of the listed customers made since local midnight.
Money demoTodayTotal(const std::vector<CustomerModel> &customers)
{
    // Local midnight is worked out once, before the loops, so all entries are measured against the
    // same day. The comparison is strict: an entry stamped exactly at midnight is not counted.
    const Timestamp midnight = Timestamp::fromLocalDate(Clock::now().localDate());
    Money total;
    for (const CustomerModel &customer : customers) {
        for (const TransactionModel &entry : DemoDataService::getCustomerTransactions(customer.id())) {
            if (entry.type() == TransactionType::payment && entry.createdAt() > midnight)
                total += entry.amount();
        }
    }
    return total;
}

// Holding several watches as one.
std::shared_ptr<void> bothWatched(std::shared_ptr<void> a, std::shared_ptr<void> b)
{
    // The result shares ownership of the pair but points to null, so it compares equal to nullptr
    // even while it holds both watches. Keep it to keep them and don't test it; the watches are
    // let go when its last copy is.
    auto pair = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(std::move(a), std::move(b));
    return std::shared_ptr<void>(pair, nullptr);
}

} // namespace khata_providers_impl

using namespace khata_providers_impl;

// ---------------------------------------------------------------------------- KhataService

namespace khata_providers_impl {

// A free coroutine that takes the flag by value, so nothing in it refers to the KhataService it
// was called through. KhataServiceProvider replaces its service when the demo flag changes, which
// may happen while the save is still awaited.
QCoro::Task<QString> addCustomerTo(bool isDemo, CustomerModel customer)
{
    if (isDemo)
        co_return DemoDataService::addCustomer(customer);
    CustomerModel::Fields fields = customer.fields();
    fields.id = generateSafeId(QStringLiteral("customer"));
    fields.createdAt = Clock::now();
    fields.updatedAt.reset();
    fields.lastTransactionAt.reset();
    const CustomerModel stored(fields);
    // The id is answered only once the save has finished; if the save throws, the exception leaves
    // through the caller's task and no id is returned.
    co_await OfflineStorageService::saveCustomer(stored);
    co_return stored.id();
}

} // namespace khata_providers_impl

QCoro::Task<QString> KhataService::addCustomer(CustomerModel customer) const
{
    return addCustomerTo(m_isDemo, std::move(customer));
}

QCoro::Task<> KhataService::updateCustomer(CustomerModel edited, Money balanceWhenOpened) const
{
    // Only the difference is applied, never the balance shown in the form. Opened at 500 and
    // edited to 700, the change is 200; if a payment of 100 has meanwhile brought the stored
    // balance to 400, the result is 600.
    const Money change = edited.balance() - balanceWhenOpened;
    if (m_isDemo) {
        // Starts from the record as it stands now, so fields the form doesn't edit keep their
        // current values. If the customer is gone, nothing is written and the task still
        // completes.
        if (const auto current = DemoDataService::getCustomer(edited.id())) {
            CustomerModel::Fields fields = current->fields();
            fields.name = edited.name();
            fields.phone = edited.phone();
            fields.address = edited.address();
            fields.balance = current->balance() + change;
            fields.updatedAt = Clock::now();
            DemoDataService::updateCustomer(CustomerModel(fields));
        }
        // This method is no coroutine itself: the demo change is already made when it returns, and
        // the empty task only gives the caller something to await. The other demo commands below
        // do the same.
        return []() -> QCoro::Task<> { co_return; }();
    }
    return OfflineStorageService::updateCustomerDetails(edited.id(), edited.name(), edited.phone(), edited.address(), change);
}

QCoro::Task<> KhataService::deleteCustomer(QString customerId) const
{
    if (m_isDemo) {
        DemoDataService::deleteCustomer(customerId);
        return []() -> QCoro::Task<> { co_return; }();
    }
    return OfflineStorageService::deleteCustomerWithEntries(std::move(customerId));
}

QCoro::Task<> KhataService::giveCredit(QString customerId, std::optional<QString> note, Money amount) const
{
    if (m_isDemo) {
        // Balance and entry are two separate calls here, with no suspension between them. Both
        // belong to one credit, so a change to either has to keep them in step.
        DemoDataService::updateCustomerBalance(customerId, amount);
        DemoDataService::addTransaction(customerId, TransactionType::purchase, amount,
                                        note.value_or(QStringLiteral("Credit given")));
        return []() -> QCoro::Task<> { co_return; }();
    }
    return OfflineStorageService::addCreditAtomic(std::move(customerId), std::move(note), amount);
}

QCoro::Task<> KhataService::recordPayment(QString customerId, std::optional<QString> note, QString paymentMode,
                                          Money amount) const
{
    if (m_isDemo) {
        // Only the balance takes the minus sign. The entry keeps the positive amount and its type
        // tells the direction, which demoTodayTotal() relies on when it adds payments up.
        DemoDataService::updateCustomerBalance(customerId, -amount);
        DemoDataService::addTransaction(customerId, TransactionType::payment, amount, note.value_or(paymentMode));
        return []() -> QCoro::Task<> { co_return; }();
    }
    return OfflineStorageService::recordPaymentAtomic(std::move(customerId), std::move(note), std::move(paymentMode), amount);
}

KhataServiceProvider::KhataServiceProvider(state::AppScope &scope)
    : state::StateProvider<KhataService>(KhataService(demoFlag(scope)))
{
    // The service is a plain value holding the flag, so a change of mode puts a new one in its
    // place. A copy taken earlier goes on working in the mode it was made for.
    followDemoFlag(scope, this, [this](bool isDemo) { set(KhataService(isDemo)); });
}

// ---------------------------------------------------------------------------- lists

CustomersProvider::CustomersProvider(state::AppScope &scope)
    : LiveProvider(customersSource(demoFlag(scope)), kindFor<std::vector<CustomerModel>>(demoFlag(scope))),
      m_shop{demoFlag(scope), OfflineStorageService::basePath()}
{
    // The point of sale, the ledger and the payment sheet share the list: it stays open for the
    // session, and the previous shop's list goes as soon as another shop (or the demo) takes over.
    keepOpen();
    // Two signals lead here, the demo flag and the products owner, and one switch may fire both.
    // Comparing the pair with m_shop lets the first call swap the source and turns the second into
    // a no-op, so the list isn't reloaded twice.
    const auto follow = [this, &scope] {
        std::pair<bool, QString> shop{demoFlag(scope), OfflineStorageService::basePath()};
        if (shop == m_shop)
            return;
        // Recorded before setSource(), so a call to follow() that arrives during the swap already
        // finds the new shop and returns.
        m_shop = std::move(shop);
        setSource(customersSource(m_shop.first), kindFor<std::vector<CustomerModel>>(m_shop.first));
    };
    followDemoFlag(scope, this, [follow](bool) { follow(); });
    connect(&scope.get<ProductsOwnerProvider>(), &state::ProviderBase::changed, this, follow);
}

CustomersSyncStatusProvider::CustomersSyncStatusProvider(state::AppScope &scope)
    : LiveProvider(syncSource(demoFlag(scope)), kindFor<QMap<QString, bool>>(demoFlag(scope)))
{
    followDemoFlag(scope, this, [this](bool isDemo) { setSource(syncSource(isDemo), kindFor<QMap<QString, bool>>(isDemo)); });
}

template<typename T>
CustomerKeyedProviders<T>::CustomerKeyedProviders(state::AppScope &scope, SourceFor sourceFor)
    : m_sourceFor(std::move(sourceFor)), m_isDemo(demoFlag(scope))
{
    followDemoFlag(scope, this, [this](bool isDemo) { demoFlagChanged(isDemo); });
}

// Answers the living member for the id, so all holders share one stream, or builds a new one. The
// map keeps only weak pointers and so never keeps a member alive; an expired entry is passed over
// here and overwritten below.
template<typename T>
std::shared_ptr<typename CustomerKeyedProviders<T>::Member> CustomerKeyedProviders<T>::get(const QString &customerId)
{
    if (auto it = m_members.find(customerId); it != m_members.end()) {
        if (auto alive = it->second.lock())
            return alive;
    }
    // The order of the fields matters: they are destroyed in reverse, so the watch is released
    // while the member it belongs to still exists.
    struct Held {
        std::unique_ptr<Member> member;
        std::shared_ptr<void> watch;
    };
    auto held = std::make_shared<Held>();
    held->member = std::make_unique<Member>(m_sourceFor(customerId, m_isDemo), kindFor<T>(m_isDemo));
    held->watch = held->member->watch();
    // Points to the member but owns the whole Held, so the caller's pointer also keeps the watch,
    // and with it the stream. When the last such pointer goes, both go.
    std::shared_ptr<Member> member(held, held->member.get());
    m_members[customerId] = member;
    return member;
}

// Without a living member there is nothing to refresh: the next get() builds one that reads anew.
template<typename T>
void CustomerKeyedProviders<T>::invalidate(const QString &customerId)
{
    if (auto it = m_members.find(customerId); it != m_members.end()) {
        if (auto alive = it->second.lock())
            alive->invalidate();
    }
}

template<typename T>
std::size_t CustomerKeyedProviders<T>::liveCount()
{
    // Expired entries are removed only here; get() merely overwrites the one for its own id.
    std::erase_if(m_members, [](const auto &entry) { return entry.second.expired(); });
    return m_members.size();
}

template<typename T>
void CustomerKeyedProviders<T>::demoFlagChanged(bool isDemo)
{
    // Set before the loop so that members built from now on use the new mode. Expired entries are
    // skipped, since get() would build theirs with this flag.
    m_isDemo = isDemo;
    for (auto &[id, weak] : m_members) {
        if (auto alive = weak.lock())
            alive->setSource(m_sourceFor(id, isDemo), kindFor<T>(isDemo));
    }
}

// The template's methods are defined in this file, so other files can link only against the value
// types instantiated here. A family with another value type needs its own line.
template class CustomerKeyedProviders<std::optional<CustomerModel>>;
template class CustomerKeyedProviders<std::vector<TransactionModel>>;

CustomerProviderFamily::CustomerProviderFamily(state::AppScope &scope)
    : CustomerKeyedProviders(scope, [](const QString &id, bool isDemo) -> Member::Source {
          // The id is captured by copy because the source is kept and run after the reference
          // passed in may have ended.
          if (isDemo)
              return [id] { return LiveStream<std::optional<CustomerModel>>::single(DemoDataService::getCustomer(id)); };
          return [id] { return OfflineStorageService::customerStream(id); };
      })
{
}

CustomerTransactionsProviderFamily::CustomerTransactionsProviderFamily(state::AppScope &scope)
    : CustomerKeyedProviders(scope, [](const QString &id, bool isDemo) -> Member::Source {
          if (isDemo)
              return [id] {
                  return LiveStream<std::vector<TransactionModel>>::single(DemoDataService::getCustomerTransactions(id));
              };
          return [id] { return OfflineStorageService::customerTransactionsStream(id); };
      })
{
}

// ---------------------------------------------------------------------------- figures

TodayPaymentTotalProvider::TodayPaymentTotalProvider(state::AppScope &scope)
    : LiveProvider<Money>({}, Kind::live)
{
    // The base class starts with an empty source, and the real one is set further down, because
    // the demo source needs this reference to the customer list.
    CustomersProvider &customers = customersProvider(scope);
    // The demo source looks up the list's last data each time it runs, so a rerun counts the
    // newest customers; before any list has arrived the total is zero.
    auto sourceFor = [&customers](bool isDemo) -> Source {
        if (isDemo)
            return [&customers] { return LiveStream<Money>::single(demoTodayTotal(customers.lastData().value_or(std::vector<CustomerModel>{}))); };
        return [] { return OfflineStorageService::todayPaymentTotalStream(); };
    };
    const bool isDemo = demoFlag(scope);
    setSource(sourceFor(isDemo), isDemo ? Kind::snapshot : Kind::live);
    followDemoFlag(scope, this, [this, sourceFor](bool demo) { setSource(sourceFor(demo), demo ? Kind::snapshot : Kind::live); });
    // In demo mode the total is read again from every new customer list, and at midnight (the
    // store's stream moves to the new day by itself).
    connect(&customers, &state::ProviderBase::changed, this, [this] { invalidate(); });
    m_midnight.setSingleShot(true);
    // Each firing arms the timer again, because it is single-shot. The hourly wake-ups come
    // through here too, so an invalidate doesn't always mean a new day.
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        invalidate();
        armMidnight();
    });
    armMidnight();
}

void TodayPaymentTotalProvider::armMidnight()
{
    using namespace std::chrono;
    const Timestamp now = Clock::now();
    // The difference is in microseconds and the timer takes milliseconds. The division rounds
    // down, so the added 1 keeps the timer from firing just before midnight: at 23:30 it gets
    // 1,800,001 ms, while at 20:00 the one-hour limit applies.
    const std::int64_t untilMidnight = Timestamp::fromLocalDate(now.localDate().addDays(1)).micros() - now.micros();
    // Looked at again at least hourly, in case the clock jumps.
    m_midnight.start(std::clamp(milliseconds(untilMidnight / 1000 + 1), milliseconds(1), milliseconds(hours(1))));
}

// A balance of zero or below counts as a customer but doesn't lower the outstanding sum: balances
// of 300, -50 and 0 give 300 outstanding, 3 customers and 1 with dues.
KhataStats computeKhataStats(const std::vector<CustomerModel> &customers, Money collectedToday)
{
    Money outstanding;
    int withDue = 0;
    for (const CustomerModel &customer : customers) {
        if (customer.balance().isPositive()) {
            outstanding += customer.balance();
            ++withDue;
        }
    }
    return KhataStats{outstanding, collectedToday, int(customers.size()), withDue};
}

KhataStatsProvider::KhataStatsProvider(state::AppScope &scope)
    : m_customers(customersProvider(scope)), m_today(scope.get<TodayPaymentTotalProvider>())
{
    connect(&m_customers, &state::ProviderBase::changed, this, &KhataStatsProvider::recompute);
    connect(&m_today, &state::ProviderBase::changed, this, &KhataStatsProvider::recompute);
    // Both providers may already hold data from other users, in which case no signal would follow,
    // so the state is worked out once here.
    recompute();
}

std::shared_ptr<void> KhataStatsProvider::watch() { return bothWatched(m_customers.watch(), m_today.watch()); }

void KhataStatsProvider::invalidate()
{
    m_customers.invalidate();
    m_today.invalidate();
}

void KhataStatsProvider::recompute()
{
    // Checking the last delivered list first keeps the figures on screen while the list loads
    // again; loading is shown only when there is no earlier list to count.
    const auto &customers = m_customers.lastData();
    if (!customers && m_customers.value().isLoading()) {
        set(state::AsyncValue<KhataStats>::loading());
        return;
    }
    // Today's total doesn't hold the other figures back: it stands at zero until it arrives, and
    // its own change signal brings a recompute.
    const Money today = m_today.lastData().value_or(Money());
    set(state::AsyncValue<KhataStats>::data(computeKhataStats(customers.value_or(std::vector<CustomerModel>{}), today)));
}

// ---------------------------------------------------------------------------- sorted list

std::vector<CustomerModel> sortCustomers(std::vector<CustomerModel> customers, CustomerSortOption option)
{
    // The sort keys are worked out once per customer, not once per comparison.
    struct Keyed {
        std::int64_t number;
        QString text;
        // Position in the unsorted vector. Sorting moves these small keys about, and the customers
        // are moved once at the end.
        std::size_t index;
        int group = 0; // compared first
    };
    const std::int64_t epoch = Timestamp::fromLocalDate(QDate(1970, 1, 1)).micros();
    const std::int64_t now = Clock::now().micros();
    std::vector<Keyed> keys;
    keys.reserve(customers.size());
    for (std::size_t i = 0; i < customers.size(); ++i) {
        const CustomerModel &c = customers[i];
        switch (option) {
        // Keys are compared in ascending order, so the value is negated to bring the largest
        // first: 50000 and 20000 paise become -50000 and -20000. A customer in credit gets a
        // positive key and lands at the end.
        case CustomerSortOption::highestDebt: keys.push_back({-c.balance().paise(), {}, i}); break;
        case CustomerSortOption::recentlyActive:
            keys.push_back({-(c.lastTransactionAt() ? c.lastTransactionAt()->micros() : epoch), {}, i});
            break;
        case CustomerSortOption::alphabetical: keys.push_back({0, c.name().toLower(), i}); break;
        case CustomerSortOption::oldestDue:
            // Those who owe come first; the settled follow in the same order.
            keys.push_back({c.lastTransactionAt() ? c.lastTransactionAt()->micros() : now, {}, i, c.hasBalanceDue() ? 0 : 1});
            break;
        }
    }
    // Options that don't set a group or text leave them equal, so one comparison serves all four
    // orders. std::sort promises no order among customers whose keys are all equal.
    std::sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.number != b.number)
            return a.number < b.number;
        return a.text < b.text;
    });
    std::vector<CustomerModel> sorted;
    sorted.reserve(customers.size());
    // Every index occurs exactly once among the keys, so no customer is moved from twice.
    for (const Keyed &key : keys)
        sorted.push_back(std::move(customers[key.index]));
    return sorted;
}

SortedCustomersProvider::SortedCustomersProvider(state::AppScope &scope)
    : m_customers(customersProvider(scope)), m_sort(customerSortProvider(scope))
{
    connect(&m_customers, &state::ProviderBase::changed, this, &SortedCustomersProvider::recompute);
    connect(&m_sort, &state::ProviderBase::changed, this, &SortedCustomersProvider::recompute);
    recompute();
}

std::shared_ptr<void> SortedCustomersProvider::watch()
{
    std::shared_ptr<void> customers = m_customers.watch();
    // The count must be above zero before recompute() runs, as it returns at once otherwise. The
    // first watcher needs this call because changes were ignored while nobody watched.
    if (m_watchers++ == 0)
        recompute();
    // A handle may outlive this provider, so its deleter checks a QPointer instead of using
    // `this`.
    QPointer<SortedCustomersProvider> self(this);
    // A shared_ptr built with a deleter runs it even for a null pointer, once, when the last copy
    // of the handle goes. When the count reaches zero, setting the state to loading drops the
    // sorted copy.
    std::shared_ptr<void> mine(nullptr, [self](void *) {
        if (self && --self->m_watchers == 0)
            self->set(state::AsyncValue<std::vector<CustomerModel>>::loading());
    });
    return bothWatched(std::move(customers), std::move(mine));
}

void SortedCustomersProvider::recompute()
{
    // Sorted only for somebody who shows it: the list's changes at the point of sale cost
    // nothing here, and no sorted copy of every customer stays after the ledger is left.
    if (m_watchers == 0)
        return;
    // The list is copied into sortCustomers(), so the shared list keeps its own order for its
    // other users.
    const auto &source = m_customers.value();
    if (source.hasData())
        set(state::AsyncValue<std::vector<CustomerModel>>::data(sortCustomers(source.value(), m_sort.value())));
    else
        set(source);
}

// ---------------------------------------------------------------------------- scope

KhataServiceProvider &khataServiceProvider(state::AppScope &scope) { return scope.get<KhataServiceProvider>(); }
CustomersProvider &customersProvider(state::AppScope &scope) { return scope.get<CustomersProvider>(); }
CustomersSyncStatusProvider &customersSyncStatusProvider(state::AppScope &scope)
{
    return scope.get<CustomersSyncStatusProvider>();
}
CustomerProviderFamily &customerProvider(state::AppScope &scope) { return scope.get<CustomerProviderFamily>(); }
CustomerTransactionsProviderFamily &customerTransactionsProvider(state::AppScope &scope)
{
    return scope.get<CustomerTransactionsProviderFamily>();
}
KhataStatsProvider &khataStatsProvider(state::AppScope &scope) { return scope.get<KhataStatsProvider>(); }
CustomerSortProvider &customerSortProvider(state::AppScope &scope) { return scope.get<CustomerSortProvider>(); }
SortedCustomersProvider &sortedCustomersProvider(state::AppScope &scope) { return scope.get<SortedCustomersProvider>(); }

void invalidateAfterLedgerWrite(state::AppScope &scope, const QString &customerId)
{
    customerProvider(scope).invalidate(customerId);
    customerTransactionsProvider(scope).invalidate(customerId);
    customersProvider(scope).invalidate();
    // Passes the call to the customer list once more and then to today's total, which in demo mode
    // is summed over the customers of that list.
    khataStatsProvider(scope).invalidate();
}

} // namespace tolvex
