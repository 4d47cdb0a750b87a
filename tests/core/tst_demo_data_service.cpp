/*
 * Exercises the static interface of a sample shop, from the empty state through loading, queries
 * and edits to clearing. Every test gets a new application scope and a clock fixed at kDemoNow,
 * because the sample's dates are derived from the time of loading and a load is ignored while data
 * is present. Tests load first, since queries find nothing before that, then change records
 * through the service and read them back. Expected times are computed from kDemoNow or from
 * kMidnight, depending on how the service places that kind of record.
 */
#include "core/services/demo_data_service.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"

#include <QtTest>

using namespace tolvex;

namespace {
// 15:45 local on 10 June 2025.
const Timestamp kDemoNow = Timestamp::fromLocalDate(QDate(2025, 6, 10), QTime(15, 45, 12, 345));
// Bills and expenses in the sample are placed from the start of the day, whereas products and
// customers keep the time of day of loading, so both anchors are needed.
const Timestamp kMidnight = Timestamp::fromLocalDate(QDate(2025, 6, 10));
constexpr std::int64_t kDemoDay = 86400;

template<typename Record>
QStringList demoIdsOf(const std::vector<Record> &records)
{
    QStringList out;
    for (const auto &record : records)
        out << record.id();
    return out;
}
} // namespace

class TestDemoDataService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The service is static, so records left by one test would otherwise meet the next one's
    // loadDemoData(), which keeps what is already there.
    void init()
    {
        m_scope = std::make_unique<state::AppScope>();
        m_clock = std::make_unique<ScopedFixedClock>(kDemoNow);
    }
    void cleanup()
    {
        m_clock.reset();
        m_scope.reset();
    }

    void emptyUntilLoaded()
    {
        QVERIFY(!DemoDataService::isLoaded());
        QVERIFY(DemoDataService::getProducts().empty());
        QVERIFY(!DemoDataService::getCustomer(QStringLiteral("demo_cust_1")));
    }

    void sampleIsPlacedRelativeToNow()
    {
        DemoDataService::loadDemoData();
        QVERIFY(DemoDataService::isLoaded());

        const auto products = DemoDataService::getProducts();
        QCOMPARE(products.size(), std::size_t(15));
        QCOMPARE(products.front().id(), QStringLiteral("demo_prod_1"));
        QCOMPARE(products.front().name(), QStringLiteral("Rice (1kg)"));
        QCOMPARE(products.front().purchasePrice(), std::optional<Money>(48_rs));
        QCOMPARE(products.front().lowStockAlert(), std::optional<int>(10));
        QCOMPARE(products.front().createdAt(), kDemoNow.addSecs(-30 * kDemoDay));
        // The escape takes exactly four hex digits, so the 50 after 20B9 is ordinary text.
        QCOMPARE(products[13].name(), QString::fromUtf8("Chocolate Bar (\u20B950)"));
        QCOMPARE(products[10].unit(), ProductUnit(ProductUnit::piece));
        QCOMPARE(products.back().createdAt(), kDemoNow.addSecs(-2 * kDemoDay));
        QVERIFY(!products.back().category() && !products.back().updatedAt() && !products.back().barcode());

        const auto customers = DemoDataService::getCustomers();
        QCOMPARE(demoIdsOf(customers), (QStringList{"demo_cust_1", "demo_cust_2", "demo_cust_3", "demo_cust_4", "demo_cust_5"}));
        QCOMPARE(customers.front().name(), QStringLiteral("Demo Customer 1"));
        QCOMPARE(customers.front().balance(), 2500.0_rs);
        QCOMPARE(customers.front().createdAt(), kDemoNow.addSecs(-60 * kDemoDay));

        const auto bills = DemoDataService::getBills();
        QCOMPARE(demoIdsOf(bills), (QStringList{"demo_bill_1", "demo_bill_2", "demo_bill_3"}));
        // 10:30 today, 37,800 seconds after midnight; that the clock says 15:45 plays no part.
        QCOMPARE(bills[0].createdAt(), kMidnight.addSecs(10 * 3600 + 30 * 60));
        QCOMPARE(bills[0].date(), QStringLiteral("2025-06-10"));
        QCOMPARE(bills[0].total(), 211.0_rs);
        QCOMPARE(bills[0].items().size(), std::size_t(3));
        QCOMPARE(bills[1].items()[1].unit(), QStringLiteral("L"));
        QCOMPARE(bills[2].billNumber(), 1000);
        // One day back and 11 hours forward, -86,400 + 39,600 = -46,800 seconds, gives 11:00 on 9
        // June, and date() has to agree with it.
        QCOMPARE(bills[2].createdAt(), kMidnight.addSecs(-kDemoDay + 11 * 3600));
        QCOMPARE(bills[2].date(), QStringLiteral("2025-06-09"));
        QCOMPARE(bills[2].paymentMethod(), PaymentMethod(PaymentMethod::udhar));
        QCOMPARE(bills[2].customerName(), std::optional<QString>(QStringLiteral("Demo Customer 1")));
        QVERIFY(!bills[0].receivedAmount() && !bills[0].customerId());

        const auto expenses = DemoDataService::getExpenses();
        QCOMPARE(expenses.size(), std::size_t(3));
        QCOMPARE(expenses[0].createdAt(), kMidnight.addSecs(-5 * kDemoDay));
        QCOMPARE(expenses[0].date(), QStringLiteral("2025-06-05"));
        QCOMPARE(expenses[2].description(), std::optional<QString>(QStringLiteral("Paper bags and packaging")));
    }

    void billsInRange()
    {
        DemoDataService::loadDemoData();
        QCOMPARE(demoIdsOf(DemoDataService::getBillsInRange(kMidnight, kMidnight.addSecs(kDemoDay))),
                 (QStringList{"demo_bill_1", "demo_bill_2"}));
        // The second bill is dated 14:15:00. A start of 14:15:00.500 still finds it because the
        // fraction is dropped, while an end of 14:15:00 leaves it out, so adjoining whole-second
        // ranges don't report a bill twice.
        const Timestamp bill2 = kMidnight.addSecs(14 * 3600 + 15 * 60);
        // The start counts to the second, the end is excluded.
        QCOMPARE(demoIdsOf(DemoDataService::getBillsInRange(bill2.addMillis(500), bill2.addSecs(1))), QStringList{"demo_bill_2"});
        QCOMPARE(demoIdsOf(DemoDataService::getBillsInRange(kMidnight, bill2)), QStringList{"demo_bill_1"});
    }

    // demo_txn_2 comes before demo_txn_1 because the later entry goes first, the reverse of the id
    // order. It also points to demo_bill_3, the bill made out to this same customer.
    void customerTransactionsNewestFirst()
    {
        DemoDataService::loadDemoData();
        const auto entries = DemoDataService::getCustomerTransactions(QStringLiteral("demo_cust_1"));
        QCOMPARE(demoIdsOf(entries), (QStringList{"demo_txn_2", "demo_txn_1"}));
        QCOMPARE(entries.front().billId(), std::optional<QString>(QStringLiteral("demo_bill_3")));
        QCOMPARE(entries.back().note(), std::optional<QString>(QStringLiteral("Cash payment")));
        QVERIFY(!entries.back().paymentMode());
    }

    // A second load while data is present changes nothing: the 15 sample products plus the added
    // one stay 16. Clearing first brings back a fresh sample, without the added product and dated
    // from the new current time.
    void loadingTwiceKeepsChanges()
    {
        DemoDataService::loadDemoData();
        const auto before = DemoDataService::getProducts();
        const QString id = DemoDataService::addProduct(ProductModel({.name = QStringLiteral("Tea"), .price = 5_rs,
                                                                     .category = QStringLiteral("Drinks"),
                                                                     .hsnCode = QStringLiteral("0902")}));
        // The caller gives no id or creation time; the service sets both from the clock, the id
        // ending in its milliseconds.
        QCOMPARE(id, QStringLiteral("demo_prod_%1").arg(kDemoNow.millis()));
        DemoDataService::loadDemoData();
        const auto after = DemoDataService::getProducts();
        QCOMPARE(after.size(), std::size_t(16));
        QCOMPARE(after.back().category(), std::optional<QString>(QStringLiteral("Drinks")));
        QCOMPARE(after.back().hsnCode(), std::optional<QString>(QStringLiteral("0902")));
        QCOMPARE(after.back().createdAt(), kDemoNow);
        // What a screen already holds does not change.
        QCOMPARE(before.size(), std::size_t(15));

        DemoDataService::clearDemoData();
        QVERIFY(!DemoDataService::isLoaded());
        QVERIFY(DemoDataService::getProducts().empty());
        // Loading again a day later must move the first bill to 11 June; dates kept from the first
        // load would still say 10 June.
        Clock::advance(std::chrono::hours(24));
        DemoDataService::loadDemoData();
        QCOMPARE(DemoDataService::getProducts().size(), std::size_t(15));
        QCOMPARE(DemoDataService::getBills().front().date(), QStringLiteral("2025-06-11"));
    }

    // The fixed clock gives both additions the same millisecond, so the time alone can't tell them
    // apart. With equal ids the deletion could not single out the first customer.
    void idsMadeInOneMillisecondDiffer()
    {
        DemoDataService::loadDemoData();
        const QString first = DemoDataService::addCustomer(CustomerModel({.name = QStringLiteral("A")}));
        const QString second = DemoDataService::addCustomer(CustomerModel({.name = QStringLiteral("B")}));
        QVERIFY(first != second);
        DemoDataService::deleteCustomer(first);
        QCOMPARE(DemoDataService::getCustomer(second)->name(), QStringLiteral("B"));
    }

    void productUpdatesAndDeletes()
    {
        DemoDataService::loadDemoData();
        // This copy of the fields still has its id, by which updateProduct() finds the record to
        // replace.
        auto fields = DemoDataService::getProducts()[1].fields();
        fields.stock = 3;
        DemoDataService::updateProduct(ProductModel(fields));
        QCOMPARE(DemoDataService::getProducts()[1].stock(), 3);
        // Updating an unknown id does nothing; in particular it doesn't add the product.
        DemoDataService::updateProduct(ProductModel({.id = QStringLiteral("nope"), .name = QStringLiteral("X")}));
        QCOMPARE(DemoDataService::getProducts().size(), std::size_t(15));
        DemoDataService::deleteProduct(QStringLiteral("demo_prod_2"));
        QCOMPARE(DemoDataService::getProducts().size(), std::size_t(14));
        QCOMPARE(DemoDataService::getProducts()[1].id(), QStringLiteral("demo_prod_3"));
    }

    // Ledger entries go with their customer, and those of demo_cust_2 stay. Bills keep the
    // customer's id and name, so a bill's customerId may refer to a customer who no longer exists.
    void deletingACustomerRemovesItsEntries()
    {
        DemoDataService::loadDemoData();
        DemoDataService::deleteCustomer(QStringLiteral("demo_cust_1"));
        QVERIFY(!DemoDataService::getCustomer(QStringLiteral("demo_cust_1")));
        QVERIFY(DemoDataService::getCustomerTransactions(QStringLiteral("demo_cust_1")).empty());
        QCOMPARE(DemoDataService::getCustomerTransactions(QStringLiteral("demo_cust_2")).size(), std::size_t(1));
        const BillModel bill3 = DemoDataService::getBills()[2];
        QCOMPARE(bill3.customerId(), std::optional<QString>(QStringLiteral("demo_cust_1")));
        QCOMPARE(bill3.customerName(), std::optional<QString>(QStringLiteral("Demo Customer 1")));
    }

    // An unknown id is ignored, checked by comparing the whole customer list. For a known one the
    // balance changes, while the creation time and address must survive the rewrite.
    void balanceChanges()
    {
        DemoDataService::loadDemoData();
        const auto before = DemoDataService::getCustomers();
        DemoDataService::updateCustomerBalance(QStringLiteral("nobody"), 100_rs);
        QCOMPARE(DemoDataService::getCustomers(), before);
        DemoDataService::updateCustomerBalance(QStringLiteral("demo_cust_3"), 250_rs);
        const auto changed = DemoDataService::getCustomer(QStringLiteral("demo_cust_3"));
        QCOMPARE(changed->balance(), 250.0_rs);
        QCOMPARE(changed->createdAt(), before[2].createdAt());
        QCOMPARE(changed->address(), before[2].address());
    }

    void ledgerEntriesAndExpenses()
    {
        DemoDataService::loadDemoData();
        // Moves the clock to 16:45:12.345, so records stamped with the current time can be told
        // from those stamped at loading.
        Clock::advance(std::chrono::hours(1));
        const QString id = DemoDataService::addTransaction(QStringLiteral("demo_cust_2"), TransactionType::payment, 200_rs,
                                                           QStringLiteral("cash"));
        const auto entries = DemoDataService::getCustomerTransactions(QStringLiteral("demo_cust_2"));
        QCOMPARE(entries.front().id(), id);
        QVERIFY(id.startsWith(QStringLiteral("demo_txn_")));
        QCOMPARE(entries.front().note(), std::optional<QString>(QStringLiteral("cash")));
        QVERIFY(!entries.front().billId() && !entries.front().paymentMode());

        // The id and date given here are replaced: the id becomes one starting with demo_exp_, and
        // 1999-01-01 becomes the current day. A new expense goes to the end of the list, whereas
        // ledger entries are returned newest first.
        const QString expenseId = DemoDataService::addExpense(ExpenseModel(
            {.id = QStringLiteral("ignored"), .amount = 80_rs, .category = ExpenseCategory::transport,
             .paymentMethod = PaymentMethod::upi, .date = QStringLiteral("1999-01-01")}));
        const ExpenseModel added = DemoDataService::getExpenses().back();
        QCOMPARE(added.id(), expenseId);
        QVERIFY(expenseId.startsWith(QStringLiteral("demo_exp_")));
        QCOMPARE(added.date(), QStringLiteral("2025-06-10"));
        QCOMPARE(added.createdAt(), Clock::now());
        QCOMPARE(added.category(), ExpenseCategory(ExpenseCategory::transport));
    }

private:
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<ScopedFixedClock> m_clock;
};

QTEST_GUILESS_MAIN(TestDemoDataService)
#include "tst_demo_data_service.moc"
