// The open sale and its completion over the real store: the cart's invariants and totals, the
// credit-amount checks, cash, UPI and credit sales, the credit sale as one batch, the bill
// number's failure, a second click while a sale runs, and the low-stock notices.

#include "backend/docdb/server_rights.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/services/sale_completion.h"
#include "features/notifications/models/notification_model.h"
#include "features/products/models/product_catalogue.h"
#include "models/product_model.h"

#include "features/khata/khata_fixture.h"
#include "support/full_disk.h"

#include <QCoroTimer>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// Built from a local date and time, so the bill's calendar day is expected as 2026-03-05 below
// without reference to a time zone.
const Timestamp kSaleTime = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(14, 7));

// The name is the id in capitals ("p1" becomes "P1"), and prices are given in rupees. By default a
// product has ten in stock, no low-stock threshold and no HSN code, so a test names just what it
// depends on.
ProductModel item(const QString &id, double price, int stock = 10, std::optional<int> threshold = std::nullopt,
                  ProductUnit unit = ProductUnit::piece, std::optional<QString> hsn = std::nullopt)
{
    return ProductModel({.id = id, .name = id.toUpper(), .price = Money::fromRupees(price), .stock = stock, .unit = unit, .lowStockAlert = threshold,
                         .hsnCode = hsn});
}

// A save that yields to the event loop before writing, so that a second click lands during it.
SaleCompletion::BillWriter slowWriter(int *started = nullptr)
{
    // The counter goes up before the first suspension, so a test that sees it change knows the
    // sale has reached its write and is still held there. The pointer is borrowed: what it points
    // to must outlive the call. The bill, customer id and credit are taken by value, so they live
    // on in the coroutine across the wait.
    return [started](BillModel bill, std::optional<QString> customerId, Money credit) -> QCoro::Task<BillModel> {
        if (started)
            ++*started;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // The real writer finishes the job, so a sale delayed this way still leaves its bill in
        // the store to be counted.
        co_return co_await SaleCompletion::writeToStore(std::move(bill), std::move(customerId), credit);
    };
}

// Two of "a" followed by one of "b" read as "ax2", "bx1". The order of the lines is kept, so
// comparing the list checks positions as well as quantities.
QStringList lineIds(const CartState &cart)
{
    QStringList ids;
    for (const auto &line : cart.items())
        ids << QStringLiteral("%1x%2").arg(line.productId()).arg(line.quantity());
    return ids;
}

// A shop with one customer and a cart of two lines (2 × 25 and 1 × 100: 150).
struct SaleFixture {
    // Declared ahead of the khata fixture because members are built in order and destroyed in
    // reverse: the time is already fixed when the shop is set up and stays fixed until it is gone.
    ScopedFixedClock clock{kSaleTime};
    KhataFixture f;
    QString customerId;

    SaleFixture()
    {
        // The opening balance of 40 is what later checks build on: it stays 40 after a cash or UPI
        // sale and becomes 140 after a credit of 100.
        customerId = f.addCustomer(QStringLiteral("Asha"), 40, QStringLiteral("09876543210"));
        cart().addProduct(item(QStringLiteral("soap"), 25));
        // The second soap merges into the first line, so the cart has two lines but an item count
        // of 3.
        cart().addProduct(item(QStringLiteral("soap"), 25));
        cart().addProduct(item(QStringLiteral("rice"), 100));
    }
    CartNotifier &cart() { return cartProvider(f.scope()); }
    // Reads the customer again at each call, so a balance changed by a sale shows. The result is
    // dereferenced unchecked: the customer must still exist, and a test that deletes it has to
    // take its copy first.
    CustomerModel customer() { return *f.read(customerId); }
    // Runs the sale to its end before returning. A test that needs to act while a sale is under
    // way has to call the completion itself and hold on to the task.
    SaleOutcome complete(SaleRequest request) { return f.fx.run(saleCompletion(f.scope()).complete(std::move(request))); }
    // The bill counter's last number handed out (null while none was).
    docdb::Value counter()
    {
        // Before the first sale there is no such document, and the lookup then yields a null
        // value, which tests compare with a default docdb::Value.
        return async::runSync(f.fx.db().doc("users/" + f.uid + "/counters/billing").get()).data().value(QStringLiteral("billNumber"));
    }
    std::vector<docdb::DocumentSnapshot> all(const QString &collection)
    {
        return async::runSync(f.fx.db().collection(QStringLiteral("users/") + f.uid + QLatin1Char('/') + collection).get()).docs();
    }
};

} // namespace

class TestSale : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The injected full disk goes under SQLite before the shop's own file system is laid over
    // it (at the first file opened), so that it reaches the shop's file in every test.
    void initTestCase() { test::FullDisk underEverything; }

    // ---- Cart ----

    void addingMergesAndKeepsFirstPosition()
    {
        state::AppScope scope;
        CartNotifier &cart = cartProvider(scope);
        int notices = 0;
        // Connected before the first product is added, so the count covers each change from the
        // empty cart on.
        connect(&cart, &state::ProviderBase::changed, this, [&] { ++notices; });
        cart.addProduct(item("a", 10));
        cart.addProduct(item("b", 5, 0)); // no stock: added all the same
        cart.addProduct(item("a", 99));   // the line keeps the price it was made with
        // The second "a" joins the first line, ahead of "b", instead of making a new line at the
        // end.
        QCOMPARE(lineIds(cart.state()), (QStringList{"ax2", "bx1"}));
        QCOMPARE(cart.state().items().front().price(), 10.0_rs);
        // Three adds give three notices: merging into an existing line is announced just as a new
        // line is.
        QCOMPARE(notices, 3);
        // The same scope hands back the same notifier, which is what lets separate callers work on
        // one cart.
        QCOMPARE(&cartProvider(scope), &cart);
    }

    void quantitiesStayWithinOneTo9999()
    {
        state::AppScope scope;
        CartNotifier &cart = cartProvider(scope);
        cart.addProduct(item("a", 1));
        cart.addProduct(item("b", 1));
        // Too large a quantity is cut to the limit and not refused: 25000 becomes 9999.
        cart.updateQuantity("a", 25000);
        QCOMPARE(lineIds(cart.state()), (QStringList{"ax9999", "bx1"}));
        // At the limit, adding the product again and incrementing its line both leave 9999
        // standing.
        cart.addProduct(item("a", 1));
        cart.incrementQuantity("a");
        QCOMPARE(cart.state().items().front().quantity(), 9999);
        // Taking one from a quantity of 1 removes the line; no line stays in the cart with a
        // quantity of zero.
        cart.decrementQuantity("b");
        QCOMPARE(lineIds(cart.state()), (QStringList{"ax9999"}));
        // A quantity below one is a removal, whether negative as here or zero as below; it is not
        // raised to 1.
        cart.updateQuantity("a", -3);
        QVERIFY(cart.state().isEmpty());
        cart.addProduct(item("c", 1));
        cart.updateQuantity("c", 0);
        QVERIFY(cart.state().isEmpty());

        // An unknown id: increment and decrement publish nothing, the others an equal state.
        cart.addProduct(item("c", 1));
        int notices = 0;
        connect(&cart, &state::ProviderBase::changed, this, [&] { ++notices; });
        cart.incrementQuantity("zz");
        cart.decrementQuantity("zz");
        QCOMPARE(notices, 0);
        cart.updateQuantity("zz", 4);
        cart.removeItem("zz");
        QCOMPARE(notices, 2);
        QCOMPARE(lineIds(cart.state()), (QStringList{"cx1"}));
    }

    void totalsAndLineFields()
    {
        state::AppScope scope;
        CartNotifier &cart = cartProvider(scope);
        QCOMPARE(cart.state().total(), 0.0_rs);
        QCOMPARE(cart.state().itemCount(), 0);
        cart.addProduct(item("a", 10.5, 1, std::nullopt, ProductUnit::kg, QStringLiteral("0902")));
        cart.addProduct(item("b", 4.25));
        // The product has 1 in stock and the line still goes to 2: the cart does not hold
        // quantities to the stock.
        cart.updateQuantity("a", 2);
        cart.updateQuantity("b", 3);
        // 2 × 10.50 is 21.00 and 3 × 4.25 is 12.75, together 33.75.
        QCOMPARE(cart.state().total(), 33.75_rs);
        // The item count adds up quantities, 2 + 3, and does not count lines.
        QCOMPARE(cart.state().itemCount(), 5);
        QCOMPARE(cart.state().items()[0].unit(), QStringLiteral("kg"));
        QCOMPARE(cart.state().items()[0].hsnCode(), std::optional<QString>("0902"));
        QCOMPARE(cart.state().items()[1].unit(), QStringLiteral("pcs"));
        QVERIFY(!cart.state().items()[1].hsnCode());
    }

    void customerIsClearedOnlyOnPurpose()
    {
        state::AppScope scope;
        CartNotifier &cart = cartProvider(scope);
        cart.addProduct(item("a", 1));
        cart.setCustomer(QStringLiteral("c1"), QStringLiteral("Asha"));
        // A missing name leaves the previous one in place, so the cart now holds the id c2 beside
        // the name Asha. Passing nothing therefore can't clear a customer; that takes
        // clearCustomer or clearCart.
        cart.setCustomer(QStringLiteral("c2"), std::nullopt);
        QCOMPARE(cart.state().customerId(), std::optional<QString>("c2"));
        QCOMPARE(cart.state().customerName(), std::optional<QString>("Asha"));
        // A copy made without arguments keeps the customer too, by the same rule that an absent
        // value means unchanged.
        QCOMPARE(cart.state().copyWith().customerId(), std::optional<QString>("c2"));
        cart.clearCustomer();
        QVERIFY(!cart.state().customerId() && !cart.state().customerName());
        // Clearing the customer leaves the lines alone, whereas clearCart below resets both and
        // equals a newly made state.
        QCOMPARE(cart.state().itemCount(), 1);
        cart.setCustomer(QStringLiteral("c1"), QStringLiteral("Asha"));
        cart.clearCart();
        QCOMPARE(cart.state(), CartState());
    }

    // What a bill sold leaves the cart; what changed since it was rung up stays as it is now.
    void soldLinesLeaveTheCart()
    {
        state::AppScope scope;
        CartNotifier &cart = cartProvider(scope);
        for (const char *id : {"a", "a", "b", "c", "c", "c", "d"})
            cart.addProduct(item(id, 10));
        cart.setCustomer(QStringLiteral("c1"), QStringLiteral("Asha"));
        // A copy of the state as it was rung up: a × 2, b × 1, c × 3, d × 1. The edits that follow
        // change the cart and not this copy, which is what makes the subtraction in removeSold
        // possible.
        const CartState sold = cart.state();
        cart.incrementQuantity("a");      // 2 sold, 3 now: one stays
        cart.removeItem("b");             // removed meanwhile: stays removed
        cart.updateQuantity("c", 1);      // lowered below what was sold: goes
        cart.addProduct(item("e", 5));    // new meanwhile: stays
        // Each line loses the quantity that was sold: a keeps 3 − 2 = 1, c would fall to 1 − 3 and
        // goes, and d, untouched since, comes to 1 − 1 = 0 and goes as well. The line e was not in
        // the sold state and is kept whole.
        cart.removeSold(sold);
        QCOMPARE(lineIds(cart.state()), (QStringList{"ax1", "ex1"}));
        QVERIFY(!cart.state().customerId() && !cart.state().customerName()); // it went on the bill

        // A customer chosen during the save is for the next sale.
        cart.setCustomer(QStringLiteral("c1"), QStringLiteral("Asha"));
        const CartState next = cart.state();
        cart.setCustomer(QStringLiteral("c2"), QStringLiteral("Ravi"));
        // The state sold names c1 and the cart now names c2. Since they differ the customer stays,
        // while the lines, unchanged since the copy, all go.
        cart.removeSold(next);
        QVERIFY(cart.state().isEmpty());
        QCOMPARE(cart.state().customerId(), std::optional<QString>("c2"));
    }

    // ---- Credit amount ----

    void creditAmountChecks_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("total");
        // An empty text means the amount is accepted; otherwise it is the sentence the owner
        // reads.
        QTest::addColumn<QString>("problem");
        QTest::newRow("zero") << 0.0 << 10.0 << "Enter an amount to add to khata";
        QTest::newRow("negative") << -1.0 << 10.0 << "Enter an amount to add to khata";
        // Every ordinary comparison with NaN is false, so this row makes sure such an amount is
        // turned away like zero and does not slip through both limits.
        QTest::newRow("not a number") << qQNaN() << 10.0 << "Enter an amount to add to khata";
        QTest::newRow("above") << 0.5 << 0.4 << "Khata amount cannot exceed bill total";
        // The whole bill may go on credit: the total itself is still within the limit.
        QTest::newRow("equal") << 99.99 << 99.99 << "";
        // As doubles, 0.1 + 0.2 comes to slightly more than 0.3; the pair is accepted just as an
        // equal pair is.
        QTest::newRow("float drift") << 0.3 << 0.1 + 0.2 << "";
        QTest::newRow("part") << 1.0 << 99.99 << "";
    }
    void creditAmountChecks()
    {
        QFETCH(double, amount);
        QFETCH(double, total);
        QFETCH(QString, problem);
        QCOMPARE(SaleCompletion::creditAmountProblem(Money::fromRupees(amount), Money::fromRupees(total)), problem);
    }

    // ---- Completion over the store ----

    void cashAndUpiSales_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("withCustomer");
        QTest::newRow("cash walk-in") << int(PaymentMethod::cash) << false;
        QTest::newRow("upi with customer") << int(PaymentMethod::upi) << true;
    }
    void cashAndUpiSales()
    {
        QFETCH(int, method);
        QFETCH(bool, withCustomer);
        SaleFixture s;
        SaleRequest request{.paymentMethod = PaymentMethod::Kind(method)};
        if (withCustomer)
            request.selectedCustomer = s.customer();
        // Read before the sale because the check further down is relative: one completed sale must
        // raise this value by exactly one.
        const int figuresBefore = billsChangedProvider(s.f.scope()).value();
        const SaleOutcome outcome = s.complete(request);
        QCOMPARE(outcome.kind, SaleOutcome::Kind::saved);
        QVERIFY(outcome.afterSaveProblems.isEmpty());
        const BillModel &bill = *outcome.bill;
        // A shop whose counter does not exist yet starts at 1001, and the counter then holds that
        // same number as the last one handed out.
        QCOMPARE(bill.billNumber(), 1001);
        QCOMPARE(bill.total(), 150.0_rs);
        // Without credit the whole total counts as received, 150 of 150.
        QCOMPARE(bill.receivedAmount(), std::optional<Money>(150.0_rs));
        QCOMPARE(bill.createdAt(), kSaleTime);
        QCOMPARE(bill.date(), QStringLiteral("2026-03-05"));
        QCOMPARE(bill.customerName(), withCustomer ? std::optional<QString>("Asha") : std::nullopt);
        QVERIFY(bill.id().startsWith(QStringLiteral("bill_")));
        QCOMPARE(bill.items().size(), std::size_t(2));

        const auto bills = s.all("bills");
        QCOMPARE(bills.size(), std::size_t(1));
        // The stored document, read back, must equal the bill handed to the caller, so a field
        // lost or altered on its way to the store shows up here.
        QCOMPARE(BillModel::fromFirestore(bills.front()), bill);
        QCOMPARE(s.counter(), docdb::Value(1001));
        QVERIFY(s.cart().state().isEmpty());
        QCOMPARE(billsChangedProvider(s.f.scope()).value(), figuresBefore + 1);
        // This holds for the UPI row too: naming a customer puts the name on the bill but adds
        // nothing to what they owe.
        QCOMPARE(s.customer().balance(), 40.0_rs); // the ledger is untouched
        QVERIFY(s.all("transactions").empty());
        // The first bill marks its onboarding step.
        QTRY_VERIFY(async::runSync(s.f.fx.db().doc("users/" + s.f.uid).get())
                        .data().value("onboarding").toMap().value("firstBillCreated") == docdb::Value(true));
    }

    void creditSaleBooksBillBalanceAndEntryTogether()
    {
        SaleFixture s;
        const SaleOutcome outcome =
            s.complete({.paymentMethod = PaymentMethod::udhar, .selectedCustomer = s.customer(), .creditAmount = 100_rs});
        QCOMPARE(outcome.kind, SaleOutcome::Kind::saved);
        QCOMPARE(outcome.bill->total(), 150.0_rs);
        QCOMPARE(outcome.bill->receivedAmount(), std::optional<Money>(50.0_rs)); // total less the credit
        QCOMPARE(outcome.bill->customerId(), std::optional<QString>(s.customerId));
        // The opening 40 plus the 100 taken on credit; the 50 paid at once does not enter the
        // balance.
        QCOMPARE(s.customer().balance(), 140.0_rs);
        const auto entries = s.f.entriesOf(s.customerId);
        QCOMPARE(entries.size(), std::size_t(1));
        const auto entry = TransactionModel::fromFirestore(entries.front());
        QCOMPARE(entry.amount(), 100.0_rs);
        // The ledger entry carries the bill's id, so the debt can be traced back to the sale that
        // caused it.
        QCOMPARE(entry.billId(), std::optional<QString>(outcome.bill->id()));
        QVERIFY(entry.type() == TransactionType::purchase);
        QVERIFY(s.cart().state().isEmpty());
    }

    void creditSaleIsAllOrNothing()
    {
        SaleFixture s;
        // Taken while the customer still exists. After the deletion below, customer() would have
        // nothing to dereference, and the sale needs a model that looks valid.
        const CustomerModel chosen = s.customer();
        // The customer is deleted elsewhere after being chosen: the balance write of the sale
        // fails, and neither the bill nor the entry may stay, nor its number be used up.
        s.f.fx.run(s.f.service().deleteCustomer(s.customerId));
        const CartState before = s.cart().state();
        const SaleOutcome outcome =
            s.complete({.paymentMethod = PaymentMethod::udhar, .selectedCustomer = chosen, .creditAmount = 150_rs});
        // The credit equals the total of 150 and so passes the amount check. The sale gets as far
        // as writing, which is why it ends as failed and not as refused.
        QCOMPARE(outcome.kind, SaleOutcome::Kind::failed);
        QVERIFY(outcome.message.startsWith(QStringLiteral("Failed to complete bill: ")));
        // The owner reads a sentence; the error's own words go to the error report.
        QVERIFY2(!outcome.message.contains(QLatin1Char('[')), qPrintable(outcome.message));
        // Kept as a function so that QTRY_VERIFY can ask again and again: the report may reach the
        // store after the sale has returned its outcome.
        const auto reported = [&s] {
            const backend::docdb::ServerRightsScope operators; // the error log is the operators' to read
            const auto logs = async::runSync(s.f.fx.db().collection(QStringLiteral("error_logs")).get()).docs();
            return std::any_of(logs.begin(), logs.end(), [](const docdb::DocumentSnapshot &log) {
                return log.get("message").toString().contains(QStringLiteral("not-found"));
            });
        };
        QTRY_VERIFY(reported());
        QVERIFY(s.all("bills").empty());
        QVERIFY(s.all("transactions").empty());
        // Still null and not 1001, so the next sale can have the first number.
        QCOMPARE(s.counter(), docdb::Value());
        QCOMPARE(s.cart().state(), before);
    }

    // A full disk under the shop's file: the sale is not saved, the cart stays, and the owner
    // reads why in a plain sentence; the database's words and the file's path go to the log.
    void aFullDiskIsSaidPlainly()
    {
        // Created before the shop so that it lies beneath the shop's file, and, being destroyed in
        // reverse order, it outlasts the shop.
        test::FullDisk disk;
        SaleFixture s;
        // Filled after the fixture is complete, since setting up the shop and its customer needs
        // to write to the same disk.
        disk.fill();
        // Has to be announced before the sale runs. It also acts as a check: Qt Test fails the
        // test if the expected message never arrives.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Bill not saved: .*/.*disk is full")));
        const SaleOutcome outcome = s.complete({.paymentMethod = PaymentMethod::cash});
        disk.makeRoom();
        // Either ending is accepted because the disk may stop the sale at two points: a bill
        // number that can't be had gives refused, a write that breaks gives failed.
        QVERIFY(outcome.kind == SaleOutcome::Kind::failed || outcome.kind == SaleOutcome::Kind::refused);
        QCOMPARE(outcome.message, QStringLiteral("Failed to complete bill: There is no space left on the disk. Free some space on it and try again."));
        // The error is the bare sentence; the message above is the same sentence behind "Failed to
        // complete bill: ".
        QCOMPARE(outcome.error, QStringLiteral("There is no space left on the disk. Free some space on it and try again."));
        QCOMPARE(s.cart().state().itemCount(), 3);
    }

    void refusedCreditWritesNothing()
    {
        SaleFixture s;
        // One paisa over the total of 150 is enough to be refused.
        const SaleOutcome outcome =
            s.complete({.paymentMethod = PaymentMethod::udhar, .selectedCustomer = s.customer(), .creditAmount = 150.01_rs});
        QCOMPARE(outcome.kind, SaleOutcome::Kind::refused);
        QCOMPARE(outcome.message, QStringLiteral("Khata amount cannot exceed bill total"));
        QVERIFY(s.all("bills").empty());
        // The amount is checked without using up a number, so a refused sale leaves no gap in the
        // bill numbers.
        QCOMPARE(s.counter(), docdb::Value());
        QCOMPARE(s.cart().state().itemCount(), 3);
    }

    void failedBillNumberStopsTheSale()
    {
        SaleFixture s;
        // A counter at its largest value: no number is left to hand out.
        async::runSync(s.f.fx.db().doc("users/" + s.f.uid + "/counters/billing").set(docdb::Map{{"billNumber", INT_MAX}}));
        const SaleOutcome outcome = s.complete({.paymentMethod = PaymentMethod::cash});
        // Without a number the sale ends as refused, before any bill is written, and the cart
        // keeps its three items for another try.
        QCOMPARE(outcome.kind, SaleOutcome::Kind::refused);
        QVERIFY2(outcome.message.contains(QStringLiteral("bill number")), qPrintable(outcome.message));
        QVERIFY(s.all("bills").empty());
        QCOMPARE(s.cart().state().itemCount(), 3);
    }

    void secondClickWhileSavingBooksNothing()
    {
        SaleFixture s;
        SaleCompletion &completion = saleCompletion(s.f.scope());
        int writes = 0;
        completion.setBillWriter(slowWriter(&writes));
        // The task is kept and not awaited. It starts at once and runs to its first suspension, so
        // isRunning is already true on the next line.
        auto first = completion.complete({.paymentMethod = PaymentMethod::cash});
        QVERIFY(completion.isRunning());
        QTRY_COMPARE(writes, 1); // once the bill number is taken
        // The first sale is past its bill number and waiting in the slow writer, with the cart
        // still full. What stops this click is the running sale and not an empty cart.
        const SaleOutcome second = s.f.fx.run(completion.complete({.paymentMethod = PaymentMethod::cash}));
        QCOMPARE(second.kind, SaleOutcome::Kind::nothing);
        const SaleOutcome done = s.f.fx.run(std::move(first));
        QCOMPARE(done.kind, SaleOutcome::Kind::saved);
        // Once saved the cart is empty, so a click after the sale books nothing either.
        const SaleOutcome third = s.f.fx.run(completion.complete({.paymentMethod = PaymentMethod::cash}));
        QCOMPARE(third.kind, SaleOutcome::Kind::nothing);
        // Neither of the later clicks reached the writer.
        QCOMPARE(writes, 1);
        QCOMPARE(s.all("bills").size(), std::size_t(1));
    }

    void demoSaleStoresNothing()
    {
        ScopedFixedClock clock(kSaleTime);
        KhataFixture f(/*demo=*/true);
        CartNotifier &cart = cartProvider(f.scope());
        cart.addProduct(item(QStringLiteral("tea"), 20));
        const SaleOutcome outcome = f.fx.run(saleCompletion(f.scope()).complete({.paymentMethod = PaymentMethod::cash}));
        QCOMPARE(outcome.kind, SaleOutcome::Kind::saved);
        QCOMPARE(outcome.bill->total(), 20.0_rs);
        QVERIFY(cart.state().isEmpty());
        // The outcome says saved and the cart is emptied as in a real sale, yet the shop's bills
        // collection stays empty.
        QVERIFY(async::runSync(f.fx.db().collection(QStringLiteral("users/") + f.uid + QStringLiteral("/bills")).get()).empty());
    }

    void lowStockNotices_data()
    {
        QTest::addColumn<int>("quantity");
        QTest::addColumn<std::optional<int>>("threshold");
        QTest::addColumn<QString>("body");
        // What remains is the stock of 10 less the quantity sold. A notice is due when that is at
        // or below the threshold, so 10 − 5 = 5 with a threshold of 5 already counts.
        QTest::newRow("remaining equals threshold") << 5 << std::optional<int>(5) << "Only 5 left in stock (threshold: 5)";
        QTest::newRow("remaining zero") << 10 << std::optional<int>(5) << "Only 0 left in stock (threshold: 5)";
        QTest::newRow("above threshold") << 4 << std::optional<int>(5) << "";
        // 10 − 11 leaves −1, and a negative remainder gives no notice although it is below the
        // threshold.
        QTest::newRow("oversold") << 11 << std::optional<int>(5) << "";
        QTest::newRow("no threshold") << 10 << std::optional<int>() << "";
    }
    void lowStockNotices()
    {
        QFETCH(int, quantity);
        QFETCH(std::optional<int>, threshold);
        QFETCH(QString, body);
        ScopedFixedClock clock(kSaleTime);
        // The catalogue knows p1 alone. The second line sold, "gone", is not in it and must be
        // passed over in each row without a notice.
        const ProductCatalogue catalogue({item("p1", 10, 10, threshold)});
        const std::vector<CartItem> lines{CartItem({.productId = "p1", .name = "P1", .price = 10_rs, .quantity = quantity}),
                                          CartItem({.productId = "gone", .name = "Gone", .price = 1_rs, .quantity = 1})};
        const auto notices = SaleCompletion::lowStockNotices(lines, catalogue, QStringLiteral("uid1"));
        QCOMPARE(notices.size(), std::size_t(body.isEmpty() ? 0 : 1));
        // There is no first notice to look at in these rows, and front() on an empty vector is
        // undefined.
        if (body.isEmpty())
            return;
        const NotificationModel &n = notices.front();
        QCOMPARE(n.title(), QStringLiteral("Low stock alert for P1"));
        QCOMPARE(n.body(), body);
        QVERIFY(n.type() == NotificationType::alert);
        QVERIFY(n.targetType() == NotificationTargetType::user);
        QCOMPARE(n.targetUserId(), std::optional<QString>("uid1"));
        QCOMPARE(n.data(), std::optional<docdb::Map>(docdb::Map{{"route", "/product/p1"}}));
        QVERIFY(!n.read());
    }
};

// Supplies main with an application object, which the timers and waits above need for their
// events. The include after it brings in the meta-object code, needed because a class with
// Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestSale)
#include "tst_sale.moc"
