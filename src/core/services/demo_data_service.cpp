/*
 * Keeps a sample shop in memory and offers reads and writes on it. All operations work on one
 * shared state object: loading fills its lists from fixed tables, the reads copy records out, and
 * the writes change the lists in place. The sample records refer to each other by fixed ids, such
 * as bills to products and ledger entries to customers, so the tables must be edited together.
 * Records added later get ids based on the clock. Loading takes effect only while the loaded flag
 * is off, and clearing switches it off again.
 */
#include "core/services/demo_data_service.h"

#include "core/services/service_scope.h"
#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"

#include <algorithm>

namespace tolvex {

namespace {
constexpr std::int64_t kDay = 86400;

// The lists refer to each other only through id strings, and nothing here enforces those links
// when a record is removed.
struct DemoState {
    std::vector<ProductModel> products;
    std::vector<CustomerModel> customers;
    std::vector<BillModel> bills;
    std::vector<TransactionModel> transactions;
    std::vector<ExpenseModel> expenses;
    bool loaded = false;
    // The last number handed out by newId, shared by all kinds of record.
    std::int64_t lastIdMillis = 0;
};

// Returns a reference, so changes made through it stay in the shared state. Readers that hand
// records out must copy them.
DemoState &demo() { return serviceState<DemoState>(); }

// Going through the local date drops the time of day, which lets sample records sit at fixed hours
// whatever the time of loading.
Timestamp midnightOf(Timestamp now) { return Timestamp::fromLocalDate(now.localDate()); }

// The kind's prefix and the clock's milliseconds; two records made in the same millisecond get
// the following milliseconds, so that no two records share an id.
QString newId(const char *prefix)
{
    DemoState &state = demo();
    // If the last number was 1000 and the clock still reads 1000, the result is 1001. The same
    // rule keeps the numbers rising when the clock is set back.
    state.lastIdMillis = std::max(Clock::now().millis(), state.lastIdMillis + 1);
    return QLatin1String(prefix) + QString::number(state.lastIdMillis);
}

std::vector<ProductModel> sampleProducts()
{
    struct Row {
        const char *name;
        Money price;
        Money purchasePrice;
        int stock;
        int lowStock;
        ProductUnit unit;
        int daysAgo;
    };
    // The row position becomes the id, so the first row is demo_prod_1. The sample bills name
    // products by these ids and repeat their names and prices, so inserting or reordering rows
    // here means adjusting sampleBills too.
    static const Row rows[] = {
        {"Rice (1kg)", 55_rs, 48_rs, 50, 10, ProductUnit::kg, 30},
        {"Toor Dal (1kg)", 120_rs, 105_rs, 30, 5, ProductUnit::kg, 28},
        {"Sugar (1kg)", 45_rs, 40_rs, 40, 10, ProductUnit::kg, 25},
        {"Milk (1L)", 60_rs, 54_rs, 25, 5, ProductUnit::liter, 20},
        {"Apple (1kg)", 180_rs, 150_rs, 15, 5, ProductUnit::kg, 18},
        {"Onion (1kg)", 30_rs, 22_rs, 60, 15, ProductUnit::kg, 15},
        {"Instant Noodles (Pack of 4)", 56_rs, 48_rs, 45, 10, ProductUnit::pack, 14},
        {"Wheat Atta (5kg)", 280_rs, 250_rs, 20, 5, ProductUnit::pack, 12},
        {"Cooking Oil (1L)", 165_rs, 148_rs, 18, 5, ProductUnit::liter, 10},
        {"Salt (1kg)", 28_rs, 22_rs, 80, 20, ProductUnit::kg, 8},
        {"Butter (100g)", 56_rs, 50_rs, 22, 5, ProductUnit::piece, 7},
        {"Cola (2L)", 95_rs, 82_rs, 35, 10, ProductUnit::piece, 5},
        {"Glucose Biscuits", 10_rs, 8_rs, 100, 20, ProductUnit::pack, 4},
        {"Chocolate Bar (\u20B950)", 50_rs, 44_rs, 40, 10, ProductUnit::piece, 3},
        {"Detergent Powder (1kg)", 220_rs, 195_rs, 12, 3, ProductUnit::pack, 2},
    };
    const Timestamp now = Clock::now();
    std::vector<ProductModel> products;
    int number = 0;
    for (const Row &row : rows) {
        // The names are read as UTF-8 because one of them contains the rupee sign, which Latin-1
        // cannot represent.
        products.emplace_back(ProductModel::Fields{
            .id = QStringLiteral("demo_prod_%1").arg(++number),
            .name = QString::fromUtf8(row.name),
            .price = row.price,
            .purchasePrice = row.purchasePrice,
            .stock = row.stock,
            .unit = row.unit,
            .lowStockAlert = row.lowStock,
            .createdAt = now.addSecs(-row.daysAgo * kDay),
        });
    }
    return products;
}

std::vector<CustomerModel> sampleCustomers()
{
    struct Row {
        const char *phone;
        const char *address;
        Money balance;
        int daysAgo;
    };
    // The balances are set directly and are not computed from the sample ledger entries. The row
    // position gives the id that sampleBills and sampleTransactions use, so demo_cust_1 is the
    // first row.
    static const Row rows[] = {
        {"9876543210", "Shop No. 5, Main Market", 2500_rs, 60},
        {"9876543211", "House No. 12, Sector 4", 500_rs, 45},
        {"9876543212", "B-Block, Gali No. 3", 0_rs, 30},
        {"9876543213", "Near Temple, Old City", 1200_rs, 20},
        {"9876543214", "Green Park Colony", 800_rs, 10},
    };
    const Timestamp now = Clock::now();
    std::vector<CustomerModel> customers;
    int number = 0;
    for (const Row &row : rows) {
        // Incremented ahead of the record because the number is used twice, in the id and in the
        // name.
        ++number;
        customers.emplace_back(CustomerModel::Fields{
            .id = QStringLiteral("demo_cust_%1").arg(number),
            .name = QStringLiteral("Demo Customer %1").arg(number),
            .phone = QString::fromLatin1(row.phone),
            .address = QString::fromLatin1(row.address),
            .balance = row.balance,
            .createdAt = now.addSecs(-row.daysAgo * kDay),
        });
    }
    return customers;
}

CartItem demoLine(const char *productId, const char *name, Money price, int quantity, const char *unit)
{
    return CartItem({.productId = QLatin1String(productId), .name = QLatin1String(name), .price = price,
                     .quantity = quantity, .unit = QLatin1String(unit)});
}

// The total is taken as given and not summed from the items, so a changed line needs a changed
// total. The customer arguments are left out for bills that belong to no customer.
BillModel sampleBill(int number, int billNumber, std::vector<CartItem> items, Money total, PaymentMethod method,
                     Timestamp createdAt, std::optional<QString> customerId = {}, std::optional<QString> customerName = {})
{
    // The date key is derived from the creation time, so the two cannot name different days.
    return BillModel({
        .id = QStringLiteral("demo_bill_%1").arg(number),
        .billNumber = billNumber,
        .items = std::move(items),
        .total = total,
        .paymentMethod = method,
        .customerId = std::move(customerId),
        .customerName = std::move(customerName),
        .createdAt = createdAt,
        .date = createdAt.localDateKey(),
    });
}

std::vector<BillModel> sampleBills()
{
    const Timestamp midnight = midnightOf(Clock::now());
    // Offsets count from today's midnight: at(0, 10, 30) adds 37,800 seconds for 10:30 today, and
    // at(1, 11, 0) gives -86,400 + 39,600 = -46,800 seconds for 11:00 yesterday.
    const auto at = [&](int daysBack, int hour, int minute) {
        return midnight.addSecs(-daysBack * kDay + hour * 3600 + minute * 60);
    };
    // Each total matches its lines; the first is 2 × 55 + 45 + 2 × 28 = 211. The third bill is the
    // oldest and so has the lowest bill number, and it is the only one on credit, which is why it
    // alone names a customer.
    return {
        sampleBill(1, 1001,
                   {demoLine("demo_prod_1", "Rice (1kg)", 55_rs, 2, "kg"), demoLine("demo_prod_3", "Sugar (1kg)", 45_rs, 1, "kg"),
                    demoLine("demo_prod_10", "Salt (1kg)", 28_rs, 2, "kg")},
                   211_rs, PaymentMethod::cash, at(0, 10, 30)),
        sampleBill(2, 1002,
                   {demoLine("demo_prod_8", "Wheat Atta (5kg)", 280_rs, 1, "pack"),
                    demoLine("demo_prod_9", "Cooking Oil (1L)", 165_rs, 2, "L")},
                   610_rs, PaymentMethod::upi, at(0, 14, 15)),
        sampleBill(3, 1000,
                   {demoLine("demo_prod_5", "Apple (1kg)", 180_rs, 3, "kg"), demoLine("demo_prod_4", "Milk (1L)", 60_rs, 5, "L"),
                    demoLine("demo_prod_11", "Butter (100g)", 56_rs, 2, "pcs")},
                   952_rs, PaymentMethod::udhar, at(1, 11, 0), QStringLiteral("demo_cust_1"),
                   QStringLiteral("Demo Customer 1")),
    };
}

std::vector<TransactionModel> sampleTransactions()
{
    struct Row {
        const char *customerId;
        TransactionType type;
        Money amount;
        const char *billId;
        const char *note;
        int daysAgo;
    };
    // The customer and bill ids must exist in the other sample tables; demo_bill_3 is the credit
    // bill of demo_cust_1. A null pointer marks a field that the entry does not have.
    static const Row rows[] = {
        {"demo_cust_1", TransactionType::payment, 1000_rs, nullptr, "Cash payment", 5},
        {"demo_cust_1", TransactionType::purchase, 900_rs, "demo_bill_3", nullptr, 1},
        {"demo_cust_2", TransactionType::payment, 500_rs, nullptr, "UPI payment", 3},
        {"demo_cust_4", TransactionType::purchase, 1200_rs, nullptr, nullptr, 7},
        {"demo_cust_5", TransactionType::purchase, 800_rs, nullptr, nullptr, 2},
    };
    const Timestamp midnight = midnightOf(Clock::now());
    std::vector<TransactionModel> transactions;
    int number = 0;
    for (const Row &row : rows) {
        // Null pointers are turned into nullopt explicitly. Converting them straight to a string
        // would yield an optional that holds an empty text instead of no value.
        transactions.emplace_back(TransactionModel::Fields{
            .id = QStringLiteral("demo_txn_%1").arg(++number),
            .customerId = QLatin1String(row.customerId),
            .type = row.type,
            .amount = row.amount,
            .billId = row.billId ? std::optional<QString>(QLatin1String(row.billId)) : std::nullopt,
            .note = row.note ? std::optional<QString>(QLatin1String(row.note)) : std::nullopt,
            .createdAt = midnight.addSecs(-row.daysAgo * kDay),
        });
    }
    return transactions;
}

std::vector<ExpenseModel> sampleExpenses()
{
    struct Row {
        Money amount;
        ExpenseCategory category;
        const char *description;
        PaymentMethod method;
        int daysAgo;
    };
    static const Row rows[] = {
        {5000_rs, ExpenseCategory::rent, "Monthly shop rent", PaymentMethod::upi, 5},
        {500_rs, ExpenseCategory::utilities, "Electricity bill", PaymentMethod::cash, 3},
        {200_rs, ExpenseCategory::supplies, "Paper bags and packaging", PaymentMethod::cash, 1},
    };
    const Timestamp midnight = midnightOf(Clock::now());
    std::vector<ExpenseModel> expenses;
    int number = 0;
    for (const Row &row : rows) {
        // Computed once so that the creation time and the date key below come from the same
        // moment.
        const Timestamp createdAt = midnight.addSecs(-row.daysAgo * kDay);
        expenses.emplace_back(ExpenseModel::Fields{
            .id = QStringLiteral("demo_exp_%1").arg(++number),
            .amount = row.amount,
            .category = row.category,
            .description = QLatin1String(row.description),
            .paymentMethod = row.method,
            .createdAt = createdAt,
            .date = createdAt.localDateKey(),
        });
    }
    return expenses;
}

// Matches by id and overwrites the record in place, so its position in the list is kept. An
// unknown id changes nothing and is not reported to the caller.
template<typename Record>
void replaceFirst(std::vector<Record> &records, const Record &replacement)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const Record &record) { return record.id() == replacement.id(); });
    if (found != records.end())
        *found = replacement;
}

// Removes every record with the id; an unknown id leaves the list as it was.
template<typename Record>
void removeWithId(std::vector<Record> &records, const QString &id)
{
    std::erase_if(records, [&](const Record &record) { return record.id() == id; });
}
} // namespace

bool DemoDataService::isLoaded() { return demo().loaded; }

// The call is logged before the loaded check, so repeated calls show up in the log as well.
void DemoDataService::loadDemoData()
{
    DemoState &state = demo();
    debugLog::line(QStringLiteral("🎭"), QString(),
                   QStringLiteral("DemoDataService.loadDemoData() called. Already loaded: %1")
                       .arg(state.loaded ? QStringLiteral("true") : QStringLiteral("false")));
    if (state.loaded)
        return;
    // Assignment replaces whole lists, so anything added before loading is dropped at this point.
    state.products = sampleProducts();
    state.customers = sampleCustomers();
    state.bills = sampleBills();
    state.transactions = sampleTransactions();
    state.expenses = sampleExpenses();
    // Set after all five lists are filled, so the flag does not announce a partly filled shop.
    state.loaded = true;
    debugLog::line(QStringLiteral("🎭"), QString(),
                   QStringLiteral("Demo data loaded: %1 products, %2 customers, %3 bills, %4 expenses")
                       .arg(state.products.size())
                       .arg(state.customers.size())
                       .arg(state.bills.size())
                       .arg(state.expenses.size()));
}

// The last id number is deliberately absent from this reset: it stays in the state, so records
// added after a reload do not reuse ids handed out before. Switching the flag off lets the next
// load fill the lists again.
void DemoDataService::clearDemoData()
{
    DemoState &state = demo();
    state.products.clear();
    state.customers.clear();
    state.bills.clear();
    state.transactions.clear();
    state.expenses.clear();
    state.loaded = false;
}

// These reads do not check the loaded flag. Before loading and after clearing they return empty
// lists unless records were added in the meantime.
std::vector<ProductModel> DemoDataService::getProducts() { return demo().products; }
std::vector<CustomerModel> DemoDataService::getCustomers() { return demo().customers; }
std::vector<BillModel> DemoDataService::getBills() { return demo().bills; }
std::vector<ExpenseModel> DemoDataService::getExpenses() { return demo().expenses; }

std::optional<CustomerModel> DemoDataService::getCustomer(const QString &customerId)
{
    for (const CustomerModel &customer : demo().customers) {
        if (customer.id() == customerId)
            return customer;
    }
    return std::nullopt;
}

std::vector<TransactionModel> DemoDataService::getCustomerTransactions(const QString &customerId)
{
    std::vector<TransactionModel> entries;
    for (const TransactionModel &entry : demo().transactions) {
        if (entry.customerId() == customerId)
            entries.push_back(entry);
    }
    // For demo_cust_1 the purchase of one day ago comes before the payment of five days ago. The
    // stable sort leaves entries with equal times in the order they were added.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TransactionModel &a, const TransactionModel &b) { return a.createdAt() > b.createdAt(); });
    return entries;
}

std::vector<BillModel> DemoDataService::getBillsInRange(Timestamp start, Timestamp end)
{
    // The strict comparison below, set against one second earlier, lets a bill stamped exactly at
    // the start pass. One stamped exactly at the end is left out. Matches keep the list's order
    // and are not sorted by time.
    const Timestamp from = start.addSecs(-1);
    std::vector<BillModel> bills;
    for (const BillModel &bill : demo().bills) {
        if (bill.createdAt() > from && bill.createdAt() < end)
            bills.push_back(bill);
    }
    return bills;
}

QString DemoDataService::addProduct(const ProductModel &product)
{
    // Starts from a copy of all fields, then replaces the id and creation time and clears the
    // update time, so whatever the caller set in those three is ignored.
    ProductModel::Fields fields = product.fields();
    fields.id = newId("demo_prod_");
    fields.createdAt = Clock::now();
    fields.updatedAt.reset();
    // The fields are copied into the list, not moved, because the id is still needed for the
    // return value.
    demo().products.emplace_back(fields);
    return fields.id;
}

void DemoDataService::updateProduct(const ProductModel &product) { replaceFirst(demo().products, product); }

void DemoDataService::deleteProduct(const QString &productId) { removeWithId(demo().products, productId); }

QString DemoDataService::addCustomer(const CustomerModel &customer)
{
    // Only the fields named here are taken over. The caller's id and its creation, update and
    // last-activity times are not, since the record counts as new.
    const CustomerModel added({
        .id = newId("demo_cust_"),
        .name = customer.name(),
        .phone = customer.phone(),
        .address = customer.address(),
        .balance = customer.balance(),
        .createdAt = Clock::now(),
    });
    demo().customers.push_back(added);
    return added.id();
}

void DemoDataService::updateCustomer(const CustomerModel &customer) { replaceFirst(demo().customers, customer); }

void DemoDataService::deleteCustomer(const QString &customerId)
{
    DemoState &state = demo();
    removeWithId(state.customers, customerId);
    // Without this step getCustomerTransactions would still return entries for a customer that
    // getCustomer no longer finds.
    std::erase_if(state.transactions, [&](const TransactionModel &entry) { return entry.customerId() == customerId; });
}

// Adds a signed change: a balance of 500 with a change of -200 becomes 300. An unknown customer is
// ignored silently.
void DemoDataService::updateCustomerBalance(const QString &customerId, Money change)
{
    const auto current = getCustomer(customerId);
    if (!current)
        return;
    // The record is rebuilt field by field around the new balance, so a field later added to
    // CustomerModel must be listed here too or it is lost on each balance change.
    replaceFirst(demo().customers, CustomerModel({
                                       .id = current->id(),
                                       .name = current->name(),
                                       .phone = current->phone(),
                                       .address = current->address(),
                                       .balance = current->balance() + change,
                                       .createdAt = current->createdAt(),
                                       .updatedAt = Clock::now(),
                                       .lastTransactionAt = Clock::now(),
                                   }));
}

// Appends the entry only. The customer's balance is left alone, so a caller that wants it to
// follow must also call updateCustomerBalance. Whether the customer exists is not checked, and no
// bill is linked.
QString DemoDataService::addTransaction(const QString &customerId, TransactionType type, Money amount,
                                        const std::optional<QString> &note)
{
    const TransactionModel entry({
        .id = newId("demo_txn_"),
        .customerId = customerId,
        .type = type,
        .amount = amount,
        .note = note,
        .createdAt = Clock::now(),
    });
    demo().transactions.push_back(entry);
    return entry.id();
}

QString DemoDataService::addExpense(const ExpenseModel &expense)
{
    // One clock reading serves both time fields. With two readings around midnight, the creation
    // time and the date key could fall on different days.
    const Timestamp now = Clock::now();
    const ExpenseModel added({
        .id = newId("demo_exp_"),
        .amount = expense.amount(),
        .category = expense.category(),
        .description = expense.description(),
        .paymentMethod = expense.paymentMethod(),
        .createdAt = now,
        .date = now.localDateKey(),
    });
    demo().expenses.push_back(added);
    return added.id();
}

} // namespace tolvex
