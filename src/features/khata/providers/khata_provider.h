#pragma once

// The ledger's data layer: KhataService with the customer commands and the ledger writes, and
// the providers through which the ledger screens, the sheets and the point of sale see the
// customers, one customer, its entries, the figures and the list in the chosen order. All of
// them follow the session's demo flag: the signed-in shop's documents, or the demo data set.

#include "features/khata/providers/live_provider.h"
#include "models/customer_model.h"
#include "models/transaction_model.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolvex {

namespace state {
class AppScope;
}

// The orders of the customer list.
enum class CustomerSortOption { highestDebt, recentlyActive, alphabetical, oldestDue };

// The ledger's figures.
struct KhataStats {
    Money totalOutstanding{}; // the sum of the positive balances
    Money collectedToday{};   // today's payments received
    int customerCount = 0;
    int customersWithDue = 0;    // customers whose balance is above 0
    bool operator==(const KhataStats &) const = default;
};

// The customer commands and the two ledger writes, on the store or, in demo mode, on the demo
// data set. Store failures reach the caller; the demo commands do not fail.
class KhataService {
public:
    explicit KhataService(bool isDemo = false) : m_isDemo(isDemo) {}
    bool isDemo() const { return m_isDemo; }

    // Stores a new customer under a fresh id (the record's own id and times are not used) with
    // the creation time now; answers the id.
    QCoro::Task<QString> addCustomer(CustomerModel customer) const;
    // An edit of the customer form: the name, phone and address of `edited` replace the stored
    // ones, and the balance moves by what the form changed (`edited.balance()` less the balance
    // the form opened with), so a credit or payment recorded meanwhile is kept.
    QCoro::Task<> updateCustomer(CustomerModel edited, Money balanceWhenOpened) const;
    // Removes the customer and all of its ledger entries.
    QCoro::Task<> deleteCustomer(QString customerId) const;
    // Credit given: the balance rises and a purchase entry (note: the given one, else "Credit
    // given") is written, in one atomic write.
    QCoro::Task<> giveCredit(QString customerId, std::optional<QString> note, Money amount) const;
    // A payment received: the balance falls and a payment entry (note: the given one, else the
    // mode text) is written, in one atomic write.
    QCoro::Task<> recordPayment(QString customerId, std::optional<QString> note, QString paymentMode, Money amount) const;

    bool operator==(const KhataService &) const = default;

private:
    bool m_isDemo;
};

class KhataServiceProvider : public state::StateProvider<KhataService> {
public:
    explicit KhataServiceProvider(state::AppScope &scope);
};

// Every customer, in the database's order; live from the first watch for the rest of the
// session, or until the signed-in shop or the demo flag changes.
class CustomersProvider : public LiveProvider<std::vector<CustomerModel>> {
public:
    explicit CustomersProvider(state::AppScope &scope);

private:
    std::pair<bool, QString> m_shop; // demo flag and shop path the source reads
};

// The ids of customers whose document has writes not yet confirmed; empty in demo mode.
class CustomersSyncStatusProvider : public LiveProvider<QMap<QString, bool>> {
public:
    explicit CustomersSyncStatusProvider(state::AppScope &scope);
};

// Providers keyed by a customer id. A member lives, and its stream runs, while somebody holds
// the pointer that get() answers.
template<typename T>
class CustomerKeyedProviders : public QObject {
public:
    using Member = LiveProvider<T>;
    using SourceFor = std::function<typename Member::Source(const QString &customerId, bool isDemo)>;

    CustomerKeyedProviders(state::AppScope &scope, SourceFor sourceFor);

    std::shared_ptr<Member> get(const QString &customerId);
    // Reads a demo member again; a live member follows the database by itself.
    void invalidate(const QString &customerId);
    std::size_t liveCount();

private:
    void demoFlagChanged(bool isDemo);

    SourceFor m_sourceFor;
    bool m_isDemo = false;
    std::map<QString, std::weak_ptr<Member>> m_members;
};

// One customer, none while its document does not exist.
class CustomerProviderFamily : public CustomerKeyedProviders<std::optional<CustomerModel>> {
public:
    explicit CustomerProviderFamily(state::AppScope &scope);
};

// One customer's entries, newest first (at most 100 from the store).
class CustomerTransactionsProviderFamily : public CustomerKeyedProviders<std::vector<TransactionModel>> {
public:
    explicit CustomerTransactionsProviderFamily(state::AppScope &scope);
};

// Today's payments received: moves to the new day at local midnight.
class TodayPaymentTotalProvider : public LiveProvider<Money> {
public:
    explicit TodayPaymentTotalProvider(state::AppScope &scope);

private:
    void armMidnight();
    QTimer m_midnight;
};

// The figures: loading until the customer list has delivered once.
class KhataStatsProvider : public state::StateProvider<state::AsyncValue<KhataStats>> {
public:
    explicit KhataStatsProvider(state::AppScope &scope);
    // Keeps the customer list and today's total running.
    std::shared_ptr<void> watch();
    void invalidate();

private:
    void recompute();
    CustomersProvider &m_customers;
    TodayPaymentTotalProvider &m_today;
};

// The sort choice; starts at highestDebt in every run and is never stored.
class CustomerSortProvider : public state::StateProvider<CustomerSortOption> {
public:
    explicit CustomerSortProvider(state::AppScope &) : state::StateProvider<CustomerSortOption>(CustomerSortOption::highestDebt) {}
};

// The customers in the chosen order while watched; the list's loading and error states pass
// through. Nobody watching, it holds no sorted copy (loading).
class SortedCustomersProvider : public state::AsyncProvider<std::vector<CustomerModel>> {
public:
    explicit SortedCustomersProvider(state::AppScope &scope);
    std::shared_ptr<void> watch();
    int watcherCount() const { return m_watchers; }

private:
    void recompute();
    CustomersProvider &m_customers;
    CustomerSortProvider &m_sort;
    int m_watchers = 0;
};

// The ledger's figures from a customer list and today's total.
KhataStats computeKhataStats(const std::vector<CustomerModel> &customers, Money collectedToday);
// A sorted copy of `customers`.
std::vector<CustomerModel> sortCustomers(std::vector<CustomerModel> customers, CustomerSortOption option);

// The scope's providers (made on first use).
KhataServiceProvider &khataServiceProvider(state::AppScope &scope);
CustomersProvider &customersProvider(state::AppScope &scope);
CustomersSyncStatusProvider &customersSyncStatusProvider(state::AppScope &scope);
CustomerProviderFamily &customerProvider(state::AppScope &scope);
CustomerTransactionsProviderFamily &customerTransactionsProvider(state::AppScope &scope);
KhataStatsProvider &khataStatsProvider(state::AppScope &scope);
CustomerSortProvider &customerSortProvider(state::AppScope &scope);
SortedCustomersProvider &sortedCustomersProvider(state::AppScope &scope);

// What a sheet refreshes after a credit or payment: the customer, its entries, the list and the
// figures (demo snapshots are read again; live values follow the database by themselves).
void invalidateAfterLedgerWrite(state::AppScope &scope, const QString &customerId);

} // namespace tolvex
