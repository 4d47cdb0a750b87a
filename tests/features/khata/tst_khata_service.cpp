// The ledger's data layer and payment requests: the customer commands with their mends (edits
// that keep a concurrent credit, deletion of a customer with every entry, last-activity stamps),
// the figures and orders over every customer, demo mode, the UPI and payment-page links, the
// messages, the phone numbers in links, and the hosted payment-link function.

#include "platform/deployment/deployment_config.h"
#include "core/services/payment_link_service.h"
#include "platform/async/async.h"

#include "features/khata/khata_fixture.h"
#include "support/waits.h"

#include <QUrlQuery>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// A local time in mid-afternoon: the minutes that tests add to it stay on the same day, so "today"
// does not change under them.
const Timestamp kKhataServiceNow = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(15, 30));

// The id equals the name, so a list of names identifies the customers in an expected order.
// Without a last argument the customer has no last activity.
CustomerModel customer(const QString &name, double balance, std::optional<Timestamp> last = std::nullopt)
{
    return CustomerModel({.id = name, .name = name, .balance = Money::fromRupees(balance), .createdAt = kKhataServiceNow, .lastTransactionAt = last});
}

QStringList names(const std::vector<CustomerModel> &customers)
{
    QStringList out;
    for (const auto &c : customers)
        out << c.name();
    return out;
}

// The index is padded to five digits, so 7 gives txn_00007 and the order of the ids is also the
// order of the times that writeEntries sets.
QString entryId(int index) { return QStringLiteral("txn_%1").arg(index, 5, 10, QLatin1Char('0')); }

QString entriesPath(test::KhataFixture &f) { return QStringLiteral("users/") + f.uid + QStringLiteral("/transactions/"); }

// `count` entries of the customer, the i-th i seconds after the clock's time (so the last is the
// newest), written straight to the database.
void writeEntries(test::KhataFixture &f, const QString &customerId, int count)
{
    docdb::DocumentDatabase &db = f.fx.db();
    // Splits the entries into commits of at most 400: 1200 entries take three commits, starting at
    // 0, 400 and 800, and 600 take one of 400 and one of 200.
    for (int first = 0; first < count; first += 400) {
        docdb::WriteBatch batch = db.batch();
        for (int i = first; i < std::min(count, first + 400); ++i) {
            const TransactionModel entry({.id = entryId(i), .customerId = customerId, .amount = 1_rs,
                                          .createdAt = kKhataServiceNow.addSecs(i)});
            // Only the entry is written. The customer's balance and last activity stay as they
            // were, which suits tests that look at the entries alone.
            batch.set(db.doc(entriesPath(f) + entry.id()), entry.toFirestore());
        }
        async::runSync(batch.commit());
    }
}

} // namespace

// The ledger tests, one slot per behaviour. Tests of the store build a KhataFixture, pin the clock
// where times matter and run each command to its end before reading back. Tests of pure functions
// (figures, orders, links) need no shop and mostly take their rows from the slot with the same
// name and the ending _data. Provider tests hold a watch for as long as they expect live values,
// and use the QTRY macros where a value arrives through the event loop.
class TestKhataService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The UPI id is process-wide,
    // and a failed check returns from its test before the reset at the end, so it is cleared here
    // too.
    void init() { MerchantUpi::set({}); }

    // ---- Customer commands ----

    void addingUsesAFreshIdAndNow()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        // The model carries an id and three times of its own. The service must replace the id and
        // the creation time and drop the other two, while the balance of 500 is kept.
        const QString id = f.fx.run(f.service().addCustomer(CustomerModel(
            {.id = "given", .name = "Ravi", .phone = "9876543210", .balance = 500_rs, .createdAt = kKhataServiceNow.addSecs(-999),
             .updatedAt = kKhataServiceNow, .lastTransactionAt = kKhataServiceNow})));
        QVERIFY(id.startsWith(QStringLiteral("customer_")));
        const auto stored = f.read(id);
        QVERIFY(stored);
        QCOMPARE(stored->balance(), 500.0_rs);
        QCOMPARE(stored->createdAt(), kKhataServiceNow);
        // A new customer has had neither an edit nor a ledger entry, so both times must be empty
        // although the model passed in had them.
        QVERIFY(!stored->updatedAt() && !stored->lastTransactionAt());
        // Nothing may be stored under the caller's id either, or the customer would exist twice.
        QVERIFY(!f.read(QStringLiteral("given")));
    }

    // The clock moves five minutes before each write, so a stamp left by the previous write cannot
    // pass for a new one.
    void everyLedgerWriteStampsTheLastActivity()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 1000);
        // An opening balance of 1000 is not a ledger entry and sets no stamp.
        QVERIFY(!f.read(id)->lastTransactionAt());

        Clock::advance(std::chrono::minutes(5));
        f.fx.run(f.service().giveCredit(id, std::nullopt, 100_rs));
        QCOMPARE(f.read(id)->lastTransactionAt(), std::optional<Timestamp>(Clock::now()));
        Clock::advance(std::chrono::minutes(5));
        f.fx.run(f.service().recordPayment(id, std::nullopt, QStringLiteral("cash"), 100_rs));
        QCOMPARE(f.read(id)->lastTransactionAt(), std::optional<Timestamp>(Clock::now()));
        Clock::advance(std::chrono::minutes(5));
        // A bill sold wholly on credit: its total of 50 is also the amount added to the customer's
        // balance below.
        BillModel bill({.id = "bill_1", .billNumber = 1001, .total = 50_rs, .paymentMethod = PaymentMethod::udhar,
                        .createdAt = Clock::now(), .date = Clock::now().localDateKey()});
        async::runSync(OfflineStorageService::saveBillWithUdharAtomic(bill, id, 50_rs));
        QCOMPARE(f.read(id)->lastTransactionAt(), std::optional<Timestamp>(Clock::now()));
        Clock::advance(std::chrono::minutes(5));
        // The amount is a change to the balance, not the new balance: 20 is added to what is
        // there.
        async::runSync(OfflineStorageService::updateCustomerBalance(id, 20_rs));
        QCOMPARE(f.read(id)->lastTransactionAt(), std::optional<Timestamp>(Clock::now()));
        // 1000 + 100 credit - 100 payment + 50 bill + 20 change = 1070.
        QCOMPARE(f.read(id)->balance(), 1070.0_rs);
    }

    // The form opened with a balance of 500; a credit of 200 lands (another device, or a queued
    // write) before the owner saves a new name.
    void anEditKeepsACreditRecordedMeanwhile()
    {
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 500, QStringLiteral("9876543210"));
        // A copy of the customer as the form saw it. It keeps the balance of 500 while the stored
        // one moves on to 700.
        const CustomerModel opened = *f.read(id);
        f.fx.run(f.service().giveCredit(id, std::nullopt, 200_rs));

        CustomerModel::Fields edited = opened.fields();
        edited.name = QStringLiteral("Ravi Kumar");
        edited.address = QStringLiteral("MG Road");
        // The opened balance goes along so that the service can store a difference: 500 edited
        // less 500 opened is no change, and the stored 700 stays. Writing the edited balance
        // itself would lose the credit of 200.
        f.fx.run(f.service().updateCustomer(CustomerModel(edited), opened.balance()));
        auto stored = f.read(id);
        QCOMPARE(stored->name(), QStringLiteral("Ravi Kumar"));
        QCOMPARE(stored->address(), std::optional<QString>(QStringLiteral("MG Road")));
        QCOMPARE(stored->balance(), 700.0_rs);
        QVERIFY(stored->lastTransactionAt()); // the credit's stamp stays

        // Unticking "Customer owes me" turns the 500 shown into an advance: a change of -1000.
        edited.balance = -500_rs;
        // An empty address must remove the stored one, not leave it as it was.
        edited.address.reset();
        // The base is still the balance of 500 that the form opened with, not the 700 now stored.
        f.fx.run(f.service().updateCustomer(CustomerModel(edited), opened.balance()));
        stored = f.read(id);
        // The stored 700 and the change of -1000 give -300: the credit given meanwhile still
        // counts.
        QCOMPARE(stored->balance(), -300.0_rs);
        QVERIFY(!stored->address());
    }

    void editingADeletedCustomerFails()
    {
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 0);
        const CustomerModel opened = *f.read(id);
        f.fx.run(f.service().deleteCustomer(id));
        // The update must fail and not write the customer anew, which would bring a deleted
        // customer back without its history.
        QVERIFY_THROWS_EXCEPTION(std::exception, f.fx.run(f.service().updateCustomer(opened, 0_rs)));
        QVERIFY(!f.read(id));
    }

    void deletingRemovesTheCustomerWithEveryEntry()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        const QString gone = f.addCustomer(QStringLiteral("Ravi"), 0);
        const QString kept = f.addCustomer(QStringLiteral("Amit"), 0);
        // Three rounds of a credit and a payment leave six entries, so both kinds must be found by
        // the deletion.
        for (int i = 0; i < 3; ++i) {
            f.fx.run(f.service().giveCredit(gone, std::nullopt, 100_rs));
            f.fx.run(f.service().recordPayment(gone, std::nullopt, QStringLiteral("cash"), 50_rs));
        }
        // One entry of another customer shows that the deletion goes by customer and does not
        // empty the collection.
        f.fx.run(f.service().giveCredit(kept, std::nullopt, 10_rs));
        f.fx.run(f.service().deleteCustomer(gone));
        QVERIFY(!f.read(gone));
        QVERIFY(f.entriesOf(gone).empty());
        QCOMPARE(f.entriesOf(kept).size(), std::size_t(1));
    }

    // The customer and its entries go in one commit: the live lists never see entries without
    // their customer, or a customer losing its history entry by entry.
    void deletionIsOneCommit()
    {
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 0);
        for (int i = 0; i < 4; ++i)
            f.fx.run(f.service().recordPayment(id, std::nullopt, QStringLiteral("upi"), 25_rs));
        async::runSync(f.fx.db().waitForPendingWrites()); // server times resolved: no later snapshot
        const docdb::Query entries = f.fx.db()
                                         .collection(QStringLiteral("users/") + f.uid + QStringLiteral("/transactions"))
                                         .where(QStringLiteral("customerId"), docdb::FilterOp::Equal, id);
        const docdb::Query customers = f.fx.db().collection(QStringLiteral("users/") + f.uid + QStringLiteral("/customers"));
        // Every snapshot either listener sees: a deletion spread over several commits would show
        // a customer with some of its entries gone.
        QList<int> entryCounts;
        QList<int> customerCounts;
        // The callbacks write to the two lists by reference. The registrations are declared after
        // the lists, so they are destroyed first and no snapshot reaches a list that is gone.
        docdb::ListenerRegistration a = entries.listen([&](const docdb::QuerySnapshot &s) { entryCounts << int(s.size()); });
        docdb::ListenerRegistration b = customers.listen([&](const docdb::QuerySnapshot &s) { customerCounts << int(s.size()); });
        // Waits for the first snapshot of each listener. The counts of 4 and 1 that follow prove
        // that both queries look at the right data, so a later 0 means a deletion and not a wrong
        // path.
        QTRY_VERIFY(!entryCounts.isEmpty() && !customerCounts.isEmpty());
        QCOMPARE(entryCounts.last(), 4);
        QCOMPARE(customerCounts.last(), 1);
        // Forgets the state before the deletion, so that the checks below judge just the snapshots
        // it causes.
        entryCounts.clear();
        customerCounts.clear();
        f.fx.run(f.service().deleteCustomer(id));
        async::runSync(f.fx.db().waitForPendingWrites());
        QTRY_VERIFY(!entryCounts.isEmpty() && !customerCounts.isEmpty());
        test::waitForIdle(f.fx.db()); // every snapshot of the deletion has been heard
        // Snapshots that only change the pending marks may repeat a count; none shows a part.
        for (int count : std::as_const(entryCounts))
            QCOMPARE(count, 0);
        // The customer list must go straight from one to none as well.
        for (int count : std::as_const(customerCounts))
            QCOMPARE(count, 0);
    }

    // A history of 1,200 entries goes in passes of one commit each, and each entry is read about
    // once, not again on every pass.
    void deletingAHistoryLongerThanOneCommit()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 0);
        // Three times the 400 that writeEntries puts in one commit, so the deletion has to work
        // through a long history.
        writeEntries(f, id, 1200);
        int entryReads = 0;
        const QString entries = entriesPath(f);
        // The observer gets the path of a document that is read. The comparison adds 1 for a path
        // under the shop's transactions and 0 for another, such as the customer's.
        f.fx.db().setReadObserverForTesting([&](const QString &path) { entryReads += path.startsWith(entries); });
        f.fx.run(f.service().deleteCustomer(id));
        // Removed before the checks, since entriesOf reads entries too and the lambda refers to
        // locals of this test.
        f.fx.db().setReadObserverForTesting({});
        QVERIFY(!f.read(id));
        QVERIFY(f.entriesOf(id).empty());
        // Leaves room for three extra reads. Loading the whole remainder on each pass would go far
        // beyond it: with passes of 400, for example, it would take 1200 + 800 + 400 = 2400 reads.
        QVERIFY2(entryReads <= 1200 + 3, qPrintable(QString::number(entryReads)));
    }

    // A deletion that stops half-way (the machine dies, the disk fails) leaves the customer with
    // its newest entries, which its page shows, and never entries without their customer.
    void anInterruptedDeletionKeepsTheCustomerWithItsNewestEntries()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 0);
        writeEntries(f, id, 600);
        // The disk fails when the second pass reads the customer: the first one has committed.
        int customerReads = 0;
        const QString customerPath = QStringLiteral("users/") + f.uid + QStringLiteral("/customers/") + id;
        // The counter moves only for the customer's own path, because the second condition is not
        // evaluated otherwise. The first read passes and the second throws, which stops the
        // deletion between two passes.
        f.fx.db().setReadObserverForTesting([&](const QString &path) {
            if (path == customerPath && ++customerReads == 2)
                throw docdb::DocDbError(docdb::DocDbError::Code::Unavailable, QStringLiteral("disk gone"));
        });
        // The error must reach the caller, so that a half-finished deletion is not taken for a
        // completed one.
        QVERIFY_THROWS_EXCEPTION(std::exception, f.fx.run(f.service().deleteCustomer(id)));
        // With the observer gone, the checks can read the customer and its entries as usual.
        f.fx.db().setReadObserverForTesting({});
        QVERIFY(f.read(id));
        QStringList left;
        for (const auto &entry : f.entriesOf(id))
            left << entry.id();
        // Fewer than 600 shows that a pass was committed, and the next check that the deletion did
        // stop before the end.
        QVERIFY(left.size() < 600);
        QVERIFY(!left.isEmpty());
        // Whatever number is left, it must be the newest ones. If 200 remain, the loop asks for
        // txn_00400 to txn_00599, so the passes have to delete from the oldest entry on.
        for (int i = 600 - int(left.size()); i < 600; ++i)
            QVERIFY2(left.contains(entryId(i)), qPrintable(entryId(i)));
    }

    // A credit given on another screen while the deletion runs: its entry goes with the customer.
    void aCreditLandingDuringTheDeletionGoesToo()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 0);
        writeEntries(f, id, 3);
        bool landed = false;
        const QString entries = entriesPath(f);
        docdb::DocumentDatabase &db = f.fx.db();
        const QString customerPath = QStringLiteral("users/") + f.uid + QStringLiteral("/customers/") + id;
        // Slips the credit in at the first read of an entry, when the deletion has begun but
        // cannot have finished.
        db.setReadObserverForTesting([&](const QString &path) {
            if (landed || !path.startsWith(entries))
                return;
            // Set before the batch is made, so that a further read of an entry does not write the
            // credit a second time.
            landed = true;
            // Balance and entry go in one batch, so the credit lands whole or not at all.
            docdb::WriteBatch credit = db.batch();
            credit.update(db.doc(customerPath), docdb::Map{{QStringLiteral("balance"), docdb::Value::increment(100.0)}});
            // Dated 5000 seconds after the clock's time, which makes it newer than the three
            // entries written before.
            const TransactionModel entry({.id = QStringLiteral("txn_late"), .customerId = id, .amount = 100_rs,
                                          .createdAt = kKhataServiceNow.addSecs(5000)});
            credit.set(db.doc(entries + entry.id()), entry.toFirestore());
            // The observer is an ordinary callback in the middle of a read and cannot await the
            // commit, so the commit is started and left to run.
            async::fireAndForget(credit.commit());
        });
        f.fx.run(f.service().deleteCustomer(id));
        db.setReadObserverForTesting({});
        // Without this the test could pass although no credit was ever written.
        QVERIFY(landed);
        // Nobody awaited the credit's commit, so the database has to come to rest before the
        // checks read it.
        async::runSync(db.whenIdle());
        QVERIFY(!f.read(id));
        QVERIFY(f.entriesOf(id).empty());
    }

    // ---- Figures and orders ----

    void figuresOfTheBalances()
    {
        // Balances of each kind: owed, paid in advance, settled, and two fractions whose sum as
        // doubles is not exactly 0.3.
        const std::vector<CustomerModel> list{customer("a", 500), customer("b", -200), customer("c", 0), customer("d", 1200),
                                              customer("e", 0.1), customer("f", 0.2)};
        const KhataStats stats = computeKhataStats(list, 75.5_rs);
        // 500 + 1200 + 0.1 + 0.2 = 1700.3. The advance of 200 is not subtracted, as it does not
        // lower what the others owe.
        QCOMPARE(stats.totalOutstanding, 1700.3_rs); // paise added up, no drift
        // Those above zero: a, d, e and f. The settled customer and the advance count only among
        // the six customers.
        QCOMPARE(stats.customersWithDue, 4);
        QCOMPARE(stats.customerCount, 6);
        QCOMPARE(stats.collectedToday, 75.5_rs);
    }

    void sortOrders_data()
    {
        // The option travels as an int, a type that Qt Test's columns know without registration,
        // and is cast back in the test.
        QTest::addColumn<int>("option");
        QTest::addColumn<QStringList>("expected");
        // The balances run 900, 300, 0, -200.
        QTest::newRow("highest debt; advances last") << int(CustomerSortOption::highestDebt)
                                                      << QStringList{"Zoya", "amit", "Bala", "Chetan"};
        // The last activities are one minute, one hour and forty days ago. Chetan has none and
        // comes last.
        QTest::newRow("recently active; none last") << int(CustomerSortOption::recentlyActive)
                                                     << QStringList{"Bala", "Zoya", "amit", "Chetan"};
        // Case does not count: by bare character codes the small a of amit (97) would come after
        // the capital Z of Zoya (90).
        QTest::newRow("alphabetical by character code") << int(CustomerSortOption::alphabetical)
                                                         << QStringList{"amit", "Bala", "Chetan", "Zoya"};
        // amit and Zoya owe money and come first, the one idle for forty days ahead of the one
        // idle for an hour. Bala is settled and Chetan has paid in advance, so they follow.
        QTest::newRow("oldest due; none after every dated one") << int(CustomerSortOption::oldestDue)
                                                                 << QStringList{"amit", "Zoya", "Bala", "Chetan"};
    }

    void sortOrders()
    {
        QFETCH(int, option);
        QFETCH(QStringList, expected);
        ScopedFixedClock clock(kKhataServiceNow);
        // The list is in none of the expected orders, so a sort that does nothing fails each row.
        const std::vector<CustomerModel> list{customer("Bala", 0, kKhataServiceNow.addSecs(-60)), customer("Chetan", -200),
                                              customer("amit", 300, kKhataServiceNow.addSecs(-86400 * 40)),
                                              customer("Zoya", 900, kKhataServiceNow.addSecs(-3600))};
        QCOMPARE(names(sortCustomers(list, CustomerSortOption(option))), expected);
    }

    // "Oldest Due First" ranks those who owe by their oldest entry; settled customers and
    // advances follow, however old their last entry.
    void oldestDueRanksTheSettledLast()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        const std::int64_t day = 86400;
        // The oldest activity here belongs to customers who owe nothing, so sorting by date alone
        // would put them first.
        const std::vector<CustomerModel> list{customer("oldSettled", 0, kKhataServiceNow.addSecs(-90 * day)),
                                              customer("advance", -50, kKhataServiceNow.addSecs(-60 * day)),
                                              customer("dueRecent", 100, kKhataServiceNow.addSecs(-day)),
                                              customer("drift", 4.4e-16, kKhataServiceNow.addSecs(-100 * day)),
                                              customer("dueOld", 50, kKhataServiceNow.addSecs(-40 * day))};
        // The balance of drift is far below one paisa and becomes zero as Money, so it ranks with
        // the settled although it is the oldest. Those who owe come as 40 days and 1 day, the rest
        // as 100, 90 and 60 days.
        QCOMPARE(names(sortCustomers(list, CustomerSortOption::oldestDue)),
                 QStringList({"dueOld", "dueRecent", "drift", "oldSettled", "advance"}));
    }

    void figuresAndListsCoverEveryCustomer()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        docdb::DocumentDatabase &db = f.fx.db();
        docdb::WriteBatch batch = db.batch();
        // Customers with an odd index owe 10 and the others nothing, which makes 75 of the 150.
        // They are written directly, in one batch, without any last activity.
        for (int i = 0; i < 150; ++i) {
            const CustomerModel c({.id = QStringLiteral("customer_%1").arg(i, 3, 10, QLatin1Char('0')),
                                   .name = QStringLiteral("C%1").arg(i), .phone = QStringLiteral("90000%1").arg(i, 5, 10, QLatin1Char('0')),
                                   .balance = i % 2 ? 10_rs : Money(), .createdAt = kKhataServiceNow});
            batch.set(db.doc(QStringLiteral("users/") + f.uid + QStringLiteral("/customers/") + c.id()), c.toFirestore());
        }
        async::runSync(batch.commit());
        // The last customer by id takes a payment today.
        async::runSync(OfflineStorageService::recordPaymentAtomic(QStringLiteral("customer_149"), std::nullopt,
                                                                  QStringLiteral("cash"), 4_rs));

        auto &stats = khataStatsProvider(f.scope());
        auto &sorted = sortedCustomersProvider(f.scope());
        // Nothing is loaded until somebody watches, so the provider still reports loading here.
        QVERIFY(stats.value().isLoading());
        const auto statsWatch = stats.watch();
        const auto sortedWatch = sorted.watch();
        // The customers and today's payments may arrive at different times, so the wait also asks
        // for the payment and not just for some figures.
        QTRY_VERIFY(stats.value().hasData() && stats.value().value().collectedToday == 4_rs);
        const KhataStats figures = stats.value().value();
        QCOMPARE(figures.customerCount, 150);
        // customer_149 has an odd index and owes 10. After paying 4 it still owes 6, so the count
        // stays at 75.
        QCOMPARE(figures.customersWithDue, 75);
        // 75 times 10 is 750, less the payment of 4 makes 746.
        QCOMPARE(figures.totalOutstanding, 10_rs * 75 - 4_rs);
        // The test for data comes first, so that the value is not asked for while the list is
        // still loading.
        QTRY_COMPARE(sorted.value().hasData() ? sorted.value().value().size() : 0, std::size_t(150));
        // The order before a choice is made is by highest debt: a customer who owes 10 leads and a
        // settled one ends the list.
        QCOMPARE(sorted.value().value().front().balance(), 10.0_rs);
        QCOMPARE(sorted.value().value().back().balance(), 0.0_rs);

        customerSortProvider(f.scope()).set(CustomerSortOption::recentlyActive);
        // The new order applies at once, without a wait. customer_149 is the one customer with a
        // last activity, from its payment, so it must lead.
        QCOMPARE(sorted.value().value().front().id(), QStringLiteral("customer_149"));
    }

    // The sorted list is made for the ledger while it shows: with its last watcher the sorted
    // copy of every customer goes, and the list's changes (a credit sale at the point of sale)
    // sort nothing until it is watched again.
    void sortedListGoesWithItsLastWatcher()
    {
        ScopedFixedClock clock(kKhataServiceNow);
        KhataFixture f;
        f.addCustomer(QStringLiteral("Ravi"), 500);
        auto &customers = customersProvider(f.scope());
        auto &sorted = sortedCustomersProvider(f.scope());
        // This watch keeps the plain list live, so what happens to the sorted one below is due to
        // its own watcher alone.
        const auto listWatch = customers.watch(); // as the point of sale holds it
        auto sortedWatch = sorted.watch();
        QTRY_VERIFY(sorted.value().hasData() && sorted.value().value().size() == 1);
        sortedWatch.reset();
        QCOMPARE(sorted.watcherCount(), 0);
        // The value falls back to loading, which shows that the sorted copy was let go and not
        // just left unwatched.
        QVERIFY(sorted.value().isLoading());
        f.addCustomer(QStringLiteral("Meena"), 900);
        // Waits until the new customer has reached the plain list. Checking the sorted one earlier
        // would prove nothing, as the change might still be on its way.
        QTRY_VERIFY(customers.value().hasData() && customers.value().value().size() == 2);
        QVERIFY(sorted.value().isLoading());

        sortedWatch = sorted.watch();
        // No wait is needed: the plain list is already there, so watching again sorts it on the
        // spot, and Meena with 900 goes ahead of Ravi with 500.
        QVERIFY(sorted.value().hasData());
        QCOMPARE(sorted.value().value().front().name(), QStringLiteral("Meena"));
    }

    void collectedTodayMovesToTheNewDayAtMidnight()
    {
        // A tenth of a second before midnight, so the payment below still counts for 5 March.
        ScopedFixedClock clock(Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(23, 59, 59, 900)));
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 500);
        f.fx.run(f.service().recordPayment(id, std::nullopt, QStringLiteral("cash"), 120_rs));
        auto &stats = khataStatsProvider(f.scope());
        const auto watch = stats.watch();
        QTRY_VERIFY(stats.value().hasData() && stats.value().value().collectedToday == 120_rs);
        // 23:59:59.900 plus 200 ms is 00:00:00.100 on 6 March. Nothing is written after this, so
        // the figure has to follow the clock by itself.
        Clock::advance(std::chrono::milliseconds(200));
        QTRY_COMPARE(stats.value().value().collectedToday, Money());
    }

    void demoModeReadsTheDemoSetAgainAfterAWrite()
    {
        KhataFixture f(true);
        auto &stats = khataStatsProvider(f.scope());
        auto &customers = customersProvider(f.scope());
        const auto watch = stats.watch();
        QTRY_VERIFY(customers.value().hasData() && stats.value().hasData());
        const CustomerModel first = customers.value().value().front();
        const Money todayBefore = stats.value().value().collectedToday;
        // The handle is held until the end of the test, since a member of the family goes when
        // nobody holds it.
        auto one = customerProvider(f.scope()).get(first.id());
        QTRY_VERIFY(one->value().hasData());

        f.fx.run(f.service().giveCredit(first.id(), std::nullopt, 300_rs));
        f.fx.run(f.service().recordPayment(first.id(), QStringLiteral("cash: part"), QStringLiteral("cash"), 100_rs));
        QCOMPARE(one->value().value()->balance(), first.balance()); // a snapshot until invalidated
        // In demo mode a write does not reach the providers by itself. This call makes them read
        // the demo set again, for the lists and for this one customer.
        invalidateAfterLedgerWrite(f.scope(), first.id());
        // A credit of 300 and a payment of 100 raise the balance by 200.
        QTRY_COMPARE(one->value().value()->balance(), first.balance() + 200_rs);
        // Only the payment counts as collected. The credit of 300 is no money received.
        QTRY_COMPARE(stats.value().value().collectedToday, todayBefore + 100_rs);
        QVERIFY(one->value().value()->lastTransactionAt());

        f.fx.run(f.service().deleteCustomer(first.id()));
        // The deletion is a write too, so the list shows the customer until it is invalidated.
        customersProvider(f.scope()).invalidate();
        QTRY_VERIFY(std::none_of(customers.value().value().begin(), customers.value().value().end(),
                                 [&](const CustomerModel &c) { return c.id() == first.id(); }));
    }

    // The point of sale, the ledger and the payment sheet share the customer list: it stays live
    // after the screen that watched it goes, so the next one finds it ready and current. A
    // sign-out drops it at once; another shop's sign-in reads that shop's customers.
    void customerListIsKeptBetweenScreens()
    {
        KhataFixture f;
        f.addCustomer(QStringLiteral("Ravi"), 10);
        auto &customers = customersProvider(f.scope());
        // Gives a dash until there is data, so a list that is still loading cannot be mistaken for
        // an empty one.
        const auto shown = [&] { return customers.value().hasData() ? names(customers.value().value()) : QStringList{"-"}; };
        auto screen = customers.watch();
        QTRY_COMPARE(shown(), QStringList{"Ravi"});
        // From here nobody watches the list, yet the customer added next has to appear in it.
        screen.reset();
        f.addCustomer(QStringLiteral("Sita"), 0);
        QTRY_COMPARE(shown().size(), 2); // live with nobody watching
        screen = customers.watch();
        // A plain comparison, not a waiting one: the next screen must find both customers at once.
        QCOMPARE(shown().size(), 2);
        screen.reset();

        // Signing out is the case in which the list must not be kept.
        f.fx.run(f.fx.session().signOut());
        QTRY_VERIFY(!customers.value().hasData());
        f.fx.accounts().createAccount(QStringLiteral("ravi@shop.in"), kPassword);
        f.fx.run(f.fx.session().signIn(QStringLiteral("ravi@shop.in"), kPassword));
        QVERIFY(f.fx.settle());
        screen = customers.watch();
        // The new shop has no customers. An empty list with data shows that the first shop's Ravi
        // and Sita did not carry over.
        QTRY_VERIFY(customers.value().hasData() && customers.value().value().empty());
    }

    void customerMembersLiveWhileHeld()
    {
        KhataFixture f;
        const QString id = f.addCustomer(QStringLiteral("Ravi"), 10);
        auto &family = customerProvider(f.scope());
        {
            auto member = family.get(id);
            // While a member is held, asking for the same id gives the same one, so two screens
            // share one source for the customer.
            QCOMPARE(family.get(id), member);
            QTRY_VERIFY(member->value().hasData() && member->value().value().has_value());
            f.fx.run(f.service().giveCredit(id, std::nullopt, 5_rs));
            // Outside demo mode the credit shows without an invalidation: 10 + 5 = 15.
            QTRY_COMPARE(member->value().value()->balance(), 15.0_rs);
        }
        // The handle went with the block above. The family keeps no hold of its own, so customers
        // looked at once do not pile up.
        QCOMPARE(family.liveCount(), std::size_t(0));
    }

    // ---- Payment links ----

    void upiIdCheck_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no at sign") << "asha.upi" << false;
        QTest::newRow("two at signs") << "asha@ok@upi" << false;
        // A dot is accepted before the at sign, as a later row shows, but not after it.
        QTest::newRow("dot after at") << "asha@ok.upi" << false;
        QTest::newRow("space") << "asha rao@upi" << false;
        QTest::newRow("letters digits dots underscores hyphens") << "Asha.Rao_99-x@okicici" << true;
        // The whole text has to match. A pattern that ends in $ would accept this id, because $
        // also matches just before a final line feed.
        QTest::newRow("line feed at the end") << "asha@upi\n" << false;
        QTest::newRow("line feed and a second id") << "asha@upi\nthief@upi" << false;
    }

    void upiIdCheck()
    {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(PaymentLinkService::isValidUpiId(id), valid);
    }

    void links_data()
    {
        // The links are made here, while the rows are built, and the test itself only compares two
        // texts.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        // Taken from the current deployment, so the expected texts hold for whichever page address
        // it has.
        const QString page = DeploymentConfig::current().paymentPageUrl;
        // An amount of 0 and an empty name leave their parameters out, so the payer's app asks for
        // no fixed sum. The at sign becomes %40.
        QTest::newRow("deep link, amount 0, no name")
            << PaymentLinkService::generateUpiDeepLink(QString(), "asha@upi", 0_rs) << "upi://pay?pa=asha%40upi&cu=INR";
        // The order is pa, cu, am, pn, tn. The & in the shop's name becomes %26, since a bare one
        // would end the name and begin a new parameter.
        QTest::newRow("deep link, all parameters in order")
            << PaymentLinkService::generateUpiDeepLink(QString("Asha & Sons"), "asha@upi", 250_rs, QString("Khata balance payment"))
            << "upi://pay?pa=asha%40upi&cu=INR&am=250.00&pn=Asha%20%26%20Sons&tn=Khata%20balance%20payment";
        // Deep links carry two decimals: 99.5 becomes 99.50.
        QTest::newRow("deep link keeps paise")
            << PaymentLinkService::generateUpiDeepLink(std::nullopt, "asha@upi", 99.5_rs) << "upi://pay?pa=asha%40upi&cu=INR&am=99.50";
        QTest::newRow("QR text") << PaymentLinkService::generateUpiQrData("Asha", "asha@upi") << "upi://pay?pa=asha%40upi&cu=INR&pn=Asha";
        // The page takes whole rupees, so 99.5 becomes 100, and unlike the deep link it keeps the
        // at sign as it is.
        QTest::newRow("page rounds half up, keeps @")
            << PaymentLinkService::generatePaymentPageUrl(QString("Asha Stores"), "asha@upi", 99.5_rs)
            << page + "?pa=asha@upi&am=100&pn=Asha%20Stores";
        QTest::newRow("page without amount or name") << PaymentLinkService::generatePaymentPageUrl(QString(), "asha@upi", 0_rs)
                                                     << page + "?pa=asha@upi";
        // The note's &, = and @ are all encoded, so the text stays inside tn and the link keeps a
        // single pa.
        QTest::newRow("page note cannot add a parameter")
            << PaymentLinkService::generatePaymentPageUrl(std::nullopt, "asha@upi", 10_rs, QString("x&pa=thief@upi"))
            << page + "?pa=asha@upi&am=10&tn=x%26pa%3Dthief%40upi";
    }

    void links()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        QCOMPARE(link, expected);
    }

    void phonesInLinks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("number");
        // A bare ten-digit number is taken as Indian and gets 91 in front.
        QTest::newRow("ten digits") << "9876543210" << "919876543210";
        QTest::newRow("spaces, plus and hyphens") << "+91 98765-43210" << "919876543210";
        QTest::newRow("twelve digits with 91") << "919876543210" << "919876543210";
        // The zero used for dialling within the country is dropped before 91 is added.
        QTest::newRow("leading zero") << "09876543210" << "919876543210";
        // Ten digits are a local number even if they begin with 91. Going by the prefix alone
        // would leave the country code out.
        QTest::newRow("ten digits that begin with 91") << "9123456789" << "919123456789";
        // Only the digits are kept, so the text after & cannot become a parameter. Five digits are
        // no full number and get no country code.
        QTest::newRow("text that tries to add a parameter") << "98765&text=hi" << "98765";
        QTest::newRow("no digits") << "abc" << "";
        // Another country's number keeps its own code: never 91 in front of it.
        QTest::newRow("foreign, with plus") << "+1 415 555 0100" << "14155550100";
        // Without its plus sign this would be ten digits and look Indian, so the plus has to be
        // noticed before the other characters are dropped.
        QTest::newRow("foreign, ten digits with its code") << "+65 6123 4567" << "6561234567";
        // A leading 00 means the same as a plus: it is removed and the rest is kept as it stands.
        QTest::newRow("foreign, with 00") << "0044 20 7946 0958" << "442079460958";
        QTest::newRow("foreign, eleven digits") << "14155550100" << "14155550100";
        QTest::newRow("Indian, written with plus") << "+919876543210" << "919876543210";
        // Digits of other scripts are no part of a number.
        QTest::newRow("Devanagari digits") << "९८७६५४३२१०" << "";
        QTest::newRow("Arabic-Indic digits") << "٩٨٧٦٥٤٣٢١٠" << "";
        // QChar::isDigit accepts digits of every script, so the check must be for 0 to 9 alone.
        // Here the first five characters remain.
        QTest::newRow("mixed scripts") << "98765४३२१०" << "98765";
    }

    void phonesInLinks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, number);
        // The links below are all expected to carry this same number, so each row checks four
        // kinds of link as well.
        QCOMPARE(PaymentLinkService::internationalNumber(phone), number);
        const QUrl web = PaymentLinkService::whatsAppWebUrl(phone, QStringLiteral("Pay ₹50 & thanks"));
        QCOMPARE(web.host(), QStringLiteral("wa.me"));
        QCOMPARE(web.path(), QStringLiteral("/") + number);
        // Compares the full list of parameters: the & in the message must not split it into a
        // second one.
        QCOMPARE(QUrlQuery(web).queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{QStringLiteral("text"), QStringLiteral("Pay ₹50 & thanks")}}));
        const QUrl app = PaymentLinkService::whatsAppAppUrl(phone, QStringLiteral("a+b"));
        // A plus left bare in a query may be read as a space, so it has to go out as %2B.
        QCOMPARE(app.toString(QUrl::FullyEncoded), QStringLiteral("whatsapp://send?phone=") + number + QStringLiteral("&text=a%2Bb"));
        QCOMPARE(PaymentLinkService::telUrl(phone).toString(), QStringLiteral("tel:+") + number);
        const QUrl sms = PaymentLinkService::smsUrl(phone, QStringLiteral("hi there"));
        QCOMPARE(sms.toString(QUrl::FullyEncoded), QStringLiteral("sms:+") + number + QStringLiteral("?body=hi%20there"));
        // Without a message there is no query at all, not an empty text parameter.
        QVERIFY(PaymentLinkService::whatsAppWebUrl(phone).query().isEmpty());
    }

    void messages()
    {
        state::AppScope scope;
        // The deployment is process-wide, so it is kept here and put back at the end for the tests
        // that follow.
        const DeploymentConfig embedded = DeploymentConfig::current();
        DeploymentConfig hosted = embedded;
        hosted.paymentPageUrl = QStringLiteral("https://pay.example.in/pay");
        DeploymentConfig::setCurrent(hosted);
        const QString page = hosted.paymentPageUrl;
        const QString rule17 = QString(17, QChar(0x2501));
        MerchantUpi::set(QStringLiteral("asharao@okaxis"));
        // With a UPI id of its own the shop's message shows that id and a link to the page, not
        // the upi link passed in. The amount of 499.6 reads as 500 both in the text and in the
        // link.
        QCOMPARE(PaymentLinkService::paymentMessage("Ravi", "upi://pay?pa=x", QString("Asha Stores"), 499.6_rs),
                 "Dear Ravi,\n\nPlease pay ₹500 for your purchase at Asha Stores.\n\n💳 *UPI Payment Details:*\n" + rule17 +
                     "\n📱 UPI ID: *asharao@okaxis*\n💰 Amount: *₹500*\n" + rule17 + "\n\n👉 *Click to pay:*\n" + page +
                     "?pa=asharao@okaxis&am=500&pn=Asha%20Stores\n\nThank you! 🙏");
        // A web link passed in is used as it is, even though the shop has a UPI id. A shop without
        // a name is called Store.
        QCOMPARE(PaymentLinkService::paymentMessage("Ravi", "https://rzp.io/i/abc", std::nullopt, 10_rs),
                 QStringLiteral("Dear Ravi,\n\nPlease pay ₹10 for your purchase at Store.\n\n🔗 *Click to pay securely:*\n"
                                "https://rzp.io/i/abc\n\nSupports: UPI, Cards, Net Banking\n\nThank you! 🙏"));
        // Without a UPI id of its own the shop's message carries the link that the function made.
        MerchantUpi::set({});
        // An empty shop name is treated like a missing one.
        QVERIFY(PaymentLinkService::paymentMessage("Ravi", "https://pay.example/l/1", QString(""), 10_rs)
                    .contains(QStringLiteral("at Store.\n\n🔗 *Click to pay securely:*\nhttps://pay.example/l/1\n")));

        // Without a UPI id the reminder has no payment part and no signature for a missing shop
        // name. 1499.5 rounds up to 1500.
        QCOMPARE(PaymentLinkService::balanceReminder("Ravi", 1499.5_rs, std::nullopt),
                 QStringLiteral("Hi Ravi,\n\nYou have a pending balance of *Rs 1500*.\nPlease pay at your earliest "
                                "convenience.\n\nThank you"));
        MerchantUpi::set(QStringLiteral("asharao@okaxis"));
        const QString rule14 = QString(14, QChar(0x2501));
        // The text masks the id, showing two characters and five stars for the seven of asharao,
        // but the link needs the full id to work.
        QCOMPARE(PaymentLinkService::balanceReminder("Ravi", 750_rs, QString("Asha Stores")),
                 "Hi Ravi,\n\nYou have a pending balance of *Rs 750*.\n\nPay via UPI:\n" + rule14 +
                     "\nUPI ID: *as*****@okaxis*\nAmount: *Rs 750*\n" + rule14 + "\n\nClick here to pay:\n" + page +
                     "?pa=asharao@okaxis&am=750&pn=Asha%20Stores&tn=Payment%20to%20Asha%20Stores\n\nThank you\n— Asha Stores");
        QCOMPARE(PaymentLinkService::maskedUpiId("abc@upi"), QStringLiteral("ab*@upi"));
        // The first two characters stay visible, so a name of just two has nothing left to mask.
        QCOMPARE(PaymentLinkService::maskedUpiId("ab@upi"), QStringLiteral("ab@upi"));
        MerchantUpi::set({});
        DeploymentConfig::setCurrent(embedded);
    }

    // The embedded backend serves no payment page: a message that pointed at one would hand the
    // customer a link that opens nothing. It carries the UPI details and the upi:// link.
    void withoutAHostedPageMessagesCarryTheUpiLink()
    {
        state::AppScope scope;
        QVERIFY(!PaymentLinkService::hasPaymentPage());
        MerchantUpi::set(QStringLiteral("asharao@okaxis"));
        const QString message = PaymentLinkService::paymentMessage("Ravi", "upi://pay?pa=x", QString("Asha Stores"), 499.6_rs);
        // The id and the rounded amount appear as they do with a hosted page. Only the link
        // differs.
        QVERIFY2(message.contains(QStringLiteral("📱 UPI ID: *asharao@okaxis*\n💰 Amount: *₹500*\n")), qPrintable(message));
        // The link carries the rounded 500.00 and not 499.60, so the payer's app asks for the sum
        // that the message names.
        QVERIFY2(message.contains(QStringLiteral("👉 *Click to pay:*\nupi://pay?pa=asharao%40okaxis&cu=INR&am=500.00&pn=Asha%20Stores\n")),
                 qPrintable(message));
        const QString reminder = PaymentLinkService::balanceReminder("Ravi", 750_rs, QString("Asha Stores"));
        QVERIFY2(reminder.contains(QStringLiteral("Click here to pay:\nupi://pay?pa=asharao%40okaxis&cu=INR&am=750.00&pn=Asha%20Stores"
                                                  "&tn=Payment%20to%20Asha%20Stores\n")),
                 qPrintable(reminder));
        for (const QString &text : {message, reminder})
            QVERIFY2(!text.contains(QStringLiteral("tolvex.invalid")), qPrintable(text));
        MerchantUpi::set({});
    }

    void paymentLinkFromTheShopsOwnUpiId()
    {
        KhataFixture f;
        MerchantUpi::set(QStringLiteral("asharao@okaxis"));
        const PaymentLinkResult result = f.fx.run(PaymentLinkService::createPaymentLink("Ravi", "98765", QString("Asha"), 250_rs));
        QVERIFY(result.success());
        // The link is made from the shop's own id, with the amount in two decimals and a fixed
        // note.
        QCOMPARE(result.paymentLink(),
                 QStringLiteral("upi://pay?pa=asharao%40okaxis&cu=INR&am=250.00&pn=Asha&tn=Khata%20balance%20payment"));
    }

    void paymentLinkFromTheFunction()
    {
        KhataFixture f;
        // No UPI id is set here, so the link has to come from the function, which the embedded
        // services do not have set up.
        PaymentLinkResult result = f.fx.run(PaymentLinkService::createPaymentLink("Ravi", "98765", std::nullopt, 250_rs));
        QVERIFY(!result.success());
        // Compares the beginning only, so the rest of the message may change without breaking the
        // test.
        QVERIFY2(result.error().startsWith(QStringLiteral("Online payment links are not set up")), qPrintable(result.error()));

        f.fx.run(f.fx.session().signOut());
        result = f.fx.run(PaymentLinkService::createPaymentLink("Ravi", "98765", std::nullopt, 250_rs));
        // Signed out, the caller is told to log in, not that links are not set up: the session is
        // checked first.
        QCOMPARE(result.error(), QStringLiteral("Please login to create payment links"));
    }

    void whatsAppSharingAsksTheDesktop()
    {
        KhataFixture f;
        MerchantUpi::set(QStringLiteral("asharao@okaxis"));
        // The fixture's list has https but not the app's own scheme, so the web address is opened
        // and the share succeeds.
        QVERIFY(f.fx.run(PaymentLinkService::shareViaWhatsApp("Ravi", "98765 43210", "upi://pay", QString("Asha"), 100_rs)));
        QCOMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened.front().path(), QStringLiteral("/919876543210"));
        QVERIFY(QUrlQuery(f.opened.front()).queryItemValue("text", QUrl::FullyDecoded).startsWith("Dear Ravi,"));
        // The fixture's query reads this list at each call, so from here on the desktop reports no
        // handler for https either.
        f.handledSchemes.clear();
        QVERIFY(!f.fx.run(PaymentLinkService::shareViaWhatsApp("Ravi", "98765 43210", "upi://pay", QString("Asha"), 100_rs)));
        // Still the one address of the first share: with no handler the call returns false and
        // opens nothing.
        QCOMPARE(f.opened.size(), 1);
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included at
// its end, or its meta-object code would be missing at link time.
QTEST_MAIN(TestKhataService)
#include "tst_khata_service.moc"
