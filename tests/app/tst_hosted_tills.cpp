// Tills of one shop on the hosted database, each started as the program starts, against the
// database's official emulator (started once for this program, with the repository's security
// rules): the tills show the same shop, a new till says it is loading until it holds the shop, the
// desk's replies and notices reach the shop, bill numbers stay unique across tills, a till that
// was offline catches up once, and a till whose document file was damaged or emptied fetches the
// shop again. Skipped where the emulator is not installed.

#include "app_database_repair.h"
#include "app_startup.h"
#include "core/widgets/splash_screen.h"
#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "core/services/sync_status_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/support/services/support_service.h"
#include "features/support/screens/my_tickets_screen.h"
#include "router/app_router.h"
#include "models/product_model.h"
#include "features/dashboard/models/bill_tally.h"
#include "features/dashboard/providers/report_providers.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/hosted/hosted_upstream.h"
#include "platform/prefs/prefs.h"
#include "shared/widgets/sync_details_sheet.h"

#include "support/test_database.h"
#include "support/docdb_emulator.h"
#include "support/hosted_test_case.h"
#include "support/hosted_identity_server.h"
#include "support/hosted_till.h"
#include "support/link_proxy.h"
#include "support/till_process.h"
#include "support/test_env.h"
#include "support/damaged_shop.h"
#include "app/startup_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <set>

#include <sqlite3.h>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

const QString kTillsProject = QStringLiteral("tolvex-test");
const QString kTillsKey = QStringLiteral("hosted-key");
const QString kTillsPassword = QStringLiteral("till-pass-1");

// Till B in a process of its own, started and signed in as a shop owner does: it reports where
// the sign-in took it, the shop it shows, what its catalogue, bills history, dashboard and
// ledger show, and takes commands on its input ("sell N", "offline", "online", "sync",
// "product NAME", "hold N").
int runHostedTillProcess(const QStringList &args)
{
    const auto say = &test::sayToTest;
    test::HostedTill till(args[0], test::HostedShop::fromArguments(args.mid(1)));
    say(QStringLiteral("signed-in ") + till.location());
    auto &session = till.scope().get<FirebaseAuthNotifier>();
    const auto sayShop = [&session, say] {
        if (const auto &user = session.state().user)
            say(QStringLiteral("shop ") + user->shopName());
    };
    sayShop();
    QObject::connect(&session, &FirebaseAuthNotifier::changed, sayShop);
    if (!till.catchUp(/*numbers=*/till.location() != QStringLiteral("/shop-setup")))
        say(QStringLiteral("behind"));
    say(QStringLiteral("ready ") + till.uid());

    const Subscription bills = OfflineStorageService::billsStream().listen([say](const std::vector<BillModel> &list) {
        QStringList numbers;
        for (const BillModel &bill : list)
            numbers << QString::number(bill.billNumber());
        say(QStringLiteral("bills ") + numbers.join(QLatin1Char(',')));
    });
    auto &days = dashboardBillsProvider(till.scope());
    const std::shared_ptr<void> watching = days.watch();
    // Each report says what shows now, then every change: what arrived before the connection
    // is not missed.
    const auto sayDay = [&days, say] {
        if (const auto *view = days.value().valueOrNull(); view && view->tally)
            say(QStringLiteral("dashboard %1").arg(view->tally->daySum(Clock::now().localDate()).toRupees(), 0, 'f', 2));
    };
    QObject::connect(&days, &state::ProviderBase::changed, sayDay);
    sayDay();
    const Subscription customers = OfflineStorageService::customersStream().listen([say](const std::vector<CustomerModel> &list) {
        for (const CustomerModel &customer : list)
            say(QStringLiteral("ledger ") + customer.id() + QLatin1Char(' ') + QString::number(customer.balance().toRupees(), 'f', 2));
    });
    auto &catalogue = productsProvider(till.scope());
    const std::shared_ptr<void> listing = catalogue.watch();
    const auto sayProducts = [&catalogue, say] {
        if (const auto *products = catalogue.value().valueOrNull())
            say(QStringLiteral("products %1").arg(products->size()));
    };
    QObject::connect(&catalogue, &state::ProviderBase::changed, sayProducts);
    sayProducts();

    QObject::connect(&till.db(), &DocumentDatabase::pendingWritesChanged, [&till, say] {
        say(QStringLiteral("pending %1").arg(till.db().pendingWriteCount()));
    });
    return test::runCommandsFromTest([&till, say](const QStringList &command) {
        const QString &verb = command.front();
        if (verb == QLatin1String("sell")) {
            for (int i = 0; i < command.value(1).toInt(); ++i) {
                const SaleOutcome outcome = till.sell(10);
                say(outcome.kind == SaleOutcome::Kind::saved ? QStringLiteral("sold %1").arg(outcome.bill->billNumber())
                                                             : QStringLiteral("unsold ") + outcome.message);
            }
        } else if (verb == QLatin1String("product")) {
            runSync(ProductsService().addProduct(ProductModel({.name = command.value(1), .price = Money::fromRupees(5)})));
            say(QStringLiteral("added ") + command.value(1));
        } else if (verb == QLatin1String("offline")) {
            runSync(till.db().disableNetwork());
            say(QStringLiteral("offline"));
        } else if (verb == QLatin1String("online")) {
            runSync(till.db().enableNetwork());
            say(QStringLiteral("online"));
        } else if (verb == QLatin1String("hold")) {
            // Waits (a while) until the till holds that many bill numbers for sales offline.
            const int wanted = command.value(1).toInt();
            if (!QTest::qWaitFor([wanted] { return OfflineStorageService::reservedBillNumbers() >= wanted; }, 60000))
                say(QStringLiteral("short of numbers"));
            say(QStringLiteral("holds %1").arg(OfflineStorageService::reservedBillNumbers()));
        } else if (verb == QLatin1String("sync")) {
            runSync(till.db().waitForPendingWrites());
            say(QStringLiteral("synced"));
        } else {
            return false;
        }
        return true;
    });
}

// Till B as the test sees it: its reports, and commands to it.
class OtherTill : public test::TillProcess {
public:
    OtherTill(const QString &dataDir, const test::HostedShop &shop)
        : TillProcess(QStringLiteral("Till B"), QStringList{QStringLiteral("--hosted-till"), dataDir} + shop.arguments(), Errors::passedOn)
    {
    }
};

// The bill numbers of the shop's bills as the hosted database holds them.
QList<int> hostedBillNumbers(const test::DocDbEmulator &emulator, const QString &uid)
{
    QList<int> numbers;
    for (const auto &[id, bill] : emulator.list(QStringLiteral("users/") + uid + QStringLiteral("/bills")))
        numbers << static_cast<int>(bill.value(QStringLiteral("billNumber")).toInt());
    return numbers;
}

// The bills of a shop that a till's document file holds, as SQLite reads them (0 for a file
// that cannot be read).
int localBillCount(const QString &file, const QString &uid)
{
    sqlite3 *raw = nullptr;
    int count = 0;
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded() + "?mode=ro";
    if (sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt *read = nullptr;
        const QByteArray path = "users/" + uid.toUtf8() + "/bills";
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM documents d JOIN collections c ON c.id = d.collection WHERE c.path = ?1",
                               -1, &read, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(read, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(read) == SQLITE_ROW)
                count = sqlite3_column_int(read, 0);
        }
        sqlite3_finalize(read);
    }
    sqlite3_close(raw);
    return count;
}

QString billCounterPath(const QString &uid) { return QStringLiteral("users/") + uid + QStringLiteral("/counters/billing"); }

// Sets a new shop up on `till`, waits until it holds bill numbers, sells `sales` bills and waits
// until the hosted database has them: their numbers (fewer when a sale or the wait failed).
QList<int> setUpAndSell(test::HostedTill &till, int sales)
{
    till.setUpShop(QStringLiteral("Asha Stores"));
    QList<int> numbers;
    if (!till.catchUp(/*numbers=*/true))
        return {-1};
    for (int i = 0; i < sales; ++i) {
        if (const SaleOutcome sold = till.sell(10); sold.bill)
            numbers << sold.bill->billNumber();
    }
    runSync(till.db().waitForPendingWrites());
    return numbers;
}

} // namespace

class TestHostedTills : public test::HostedTestCase {
    Q_OBJECT
public:
    TestHostedTills() : HostedTestCase({kTillsProject, test::DocDbEmulator::repositoryRules()}) {}

private:
    // A shop account of its own for each test, on a fresh identity stand-in.
    test::HostedShopAccounts m_accounts{kTillsProject, kTillsKey, kTillsPassword, QStringLiteral("shop")};
    using Shop = test::HostedShopAccounts::Shop;
    Shop newShop() { return m_accounts.next(m_database->url()); }

private Q_SLOTS:
    // ---- two tills of one shop, each started as the program starts

    void tillsOfOneShopShowTheSameShop()
    {
        test::TestEnv env;
        Shop shop = newShop();
        const QString base = QStringLiteral("users/") + shop.uid;
        test::HostedTill tillA(env.path(QStringLiteral("till-a")), shop.settings);
        // A new shop: the owner sets it up on the first till.
        QCOMPARE(tillA.location(), QStringLiteral("/shop-setup"));
        tillA.setUpShop(QStringLiteral("Asha Stores"));
        QVERIFY(tillA.catchUp());
        for (const QString &name : {QStringLiteral("Tea"), QStringLiteral("Rice"), QStringLiteral("Soap")})
            runSync(ProductsService().addProduct(ProductModel({.name = name, .price = Money::fromRupees(20)})));
        const QString customerId = QStringLiteral("ravi");
        runSync(OfflineStorageService::saveCustomer(CustomerModel({.id = customerId, .name = QStringLiteral("Ravi"), .createdAt = Clock::now()})));
        const SaleOutcome first = tillA.sell(25);
        QCOMPARE(first.kind, SaleOutcome::Kind::saved);
        const SaleOutcome onCredit = tillA.sell(40, runSync(OfflineStorageService::getCachedCustomerAsync(customerId)));
        QCOMPARE(onCredit.kind, SaleOutcome::Kind::saved);
        runSync(tillA.db().waitForPendingWrites());

        // Till B, signed in afterwards: the shop as it is, without a set-up.
        OtherTill tillB(env.path(QStringLiteral("till-b")), shop.settings);
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("ready")), 120000);
        QCOMPARE(tillB.last(QStringLiteral("signed-in")), std::optional<QString>(QStringLiteral("/billing")));
        QCOMPARE(tillB.count(QStringLiteral("behind")), 0);
        QCOMPARE(tillB.last(QStringLiteral("shop")), std::optional<QString>(QStringLiteral("Asha Stores")));
        QTRY_COMPARE_WITH_TIMEOUT(tillB.last(QStringLiteral("products")), std::optional<QString>(QStringLiteral("3")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tillB.last(QStringLiteral("ledger ") + customerId), std::optional<QString>(QStringLiteral("40.00")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tillB.last(QStringLiteral("dashboard")), std::optional<QString>(QStringLiteral("65.00")), 20000);
        const QStringList shown = tillB.last(QStringLiteral("bills")).value_or(QString()).split(QLatin1Char(','));
        QVERIFY(shown.contains(QString::number(first.bill->billNumber())));
        QVERIFY(shown.contains(QString::number(onCredit.bill->billNumber())));

        // What B adds reaches A, and A's next sale reaches B.
        tillB.send("product Biscuit");
        QTRY_COMPARE_WITH_TIMEOUT(tillB.count(QStringLiteral("added Biscuit")), 1, 20000);
        auto &catalogue = productsProvider(tillA.scope());
        const std::shared_ptr<void> listing = catalogue.watch();
        QTRY_COMPARE_WITH_TIMEOUT(catalogue.value().valueOrNull() ? int(catalogue.value().valueOrNull()->size()) : -1, 4, 20000);
        QElapsedTimer arrival;
        const SaleOutcome cash = tillA.sell(25);
        QCOMPARE(cash.kind, SaleOutcome::Kind::saved);
        arrival.start();
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("bills")).value_or(QString()).split(QLatin1Char(',')).contains(QString::number(cash.bill->billNumber())),
                                 20000);
        qInfo("Till B listed till A's bill after %lld ms", static_cast<long long>(arrival.elapsed()));
        QTRY_COMPARE_WITH_TIMEOUT(tillB.last(QStringLiteral("dashboard")), std::optional<QString>(QStringLiteral("90.00")), 20000);

        // The credit sale: the bill, the balance and the ledger entry as one commit.
        const QString committed = m_database->updateTime(base + QStringLiteral("/bills/") + onCredit.bill->id());
        QCOMPARE(m_database->updateTime(base + QStringLiteral("/customers/") + customerId), committed);
        const auto entries = m_database->list(base + QStringLiteral("/transactions"));
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(m_database->updateTime(base + QStringLiteral("/transactions/") + entries.front().first), committed);

        // The sync status is true: a sale that has not left the till keeps "All data synced" away.
        QTRY_VERIFY_WITH_TIMEOUT(SyncStatusService::current().allSynced(), 20000);
        runSync(tillA.db().disableNetwork());
        QCOMPARE(tillA.sell(15).kind, SaleOutcome::Kind::saved);
        QTRY_VERIFY(SyncStatusService::current().waitingCount() > 0);
        QVERIFY(SyncDetailsSheet::totalText(SyncStatusService::current()) != QStringLiteral("All data synced to cloud"));
        runSync(tillA.db().enableNetwork());
        QTRY_VERIFY_WITH_TIMEOUT(SyncStatusService::current().allSynced(), 20000);

        // A third till, new to the shop: no set-up, and the shared profile stays as it is.
        OtherTill tillC(env.path(QStringLiteral("till-c")), shop.settings);
        QTRY_VERIFY_WITH_TIMEOUT(tillC.last(QStringLiteral("ready")), 120000);
        QCOMPARE(tillC.last(QStringLiteral("signed-in")), std::optional<QString>(QStringLiteral("/billing")));
        QCOMPARE(tillC.last(QStringLiteral("shop")), std::optional<QString>(QStringLiteral("Asha Stores")));
        QTRY_COMPARE_WITH_TIMEOUT(tillC.last(QStringLiteral("products")), std::optional<QString>(QStringLiteral("4")), 20000);
        QCOMPARE(m_database->get(base).value().value(QStringLiteral("shopName")).toString(), QStringLiteral("Asha Stores"));
    }

    // A till signing in to a shop whose records are on the hosted database says it is loading
    // the shop until they are here: each time its sync status tells it has caught up, the till
    // holds every bill of the shop.
    void aNewTillSaysItIsLoadingUntilItHoldsTheShop()
    {
        constexpr int kEarlierBills = 300;
        test::TestEnv env;
        Shop shop = newShop();
        const QString base = QStringLiteral("users/") + shop.uid;
        {
            test::HostedTill first(env.path(QStringLiteral("till-a")), shop.settings);
            first.setUpShop(QStringLiteral("Asha Stores"));
            QVERIFY(first.sell(10).bill);
            runSync(first.db().waitForPendingWrites());
        }
        // The shop's earlier bills, written there by other tills.
        const auto sold = m_database->list(base + QStringLiteral("/bills"));
        QCOMPARE(int(sold.size()), 1);
        QJsonArray writes;
        for (int i = 0; i < kEarlierBills; ++i) {
            Map bill = sold.front().second;
            bill.insert(QStringLiteral("billNumber"), 5000 + i);
            const QString path = base + QStringLiteral("/bills/earlier-%1").arg(i);
            writes.append(QJsonObject{{"update", QJsonObject{{"name", m_database->documentName(path)},
                                                             {"fields", test::DocDbEmulator::toRest(bill)}}}});
        }
        QVERIFY(m_database->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", writes}}).ok());

        // What the new till's sync status says once someone is signed in: whether it has caught
        // up, and, when it says so, how many of the shop's bills its live list holds then.
        QList<bool> caughtUp;
        QList<int> heldWhenCaughtUp;
        int held = -1;
        std::optional<test::HostedTill> till;
        // These end before the till does.
        std::optional<ListenerRegistration> bills;
        Subscription statuses;
        till.emplace(env.path(QStringLiteral("till-b")), shop.settings, [&](state::AppScope &scope) {
            statuses = SyncStatusService::statusStream().listen([&, scopeOf = &scope](const GlobalSyncStatus &status) {
                auto *db = scopeOf->find<DocumentDatabase>();
                if (!db || db->authContext().uid.isEmpty())
                    return;
                if (!bills)
                    bills = db->collection(base + QStringLiteral("/bills")).listen([&held](const QuerySnapshot &list) { held = int(list.size()); });
                if (!caughtUp.isEmpty() && caughtUp.last() == status.caughtUp)
                    return;
                caughtUp << status.caughtUp;
                if (status.caughtUp)
                    heldWhenCaughtUp << held;
            });
        });
        QVERIFY(till->catchUp());
        QTRY_VERIFY_WITH_TIMEOUT(SyncStatusService::current().allSynced(), 20000);
        QVERIFY2(caughtUp.value(0, true) == false, "the till did not say it was loading the shop");
        QVERIFY(!heldWhenCaughtUp.isEmpty());
        for (int count : std::as_const(heldWhenCaughtUp))
            QCOMPARE(count, kEarlierBills + 1);
        QCOMPARE(int(runSync(OfflineStorageService::countBills())), kEarlierBills + 1);
    }

    // ---- the support desk and the operators' notices, written on the hosted database

    void deskRepliesAndNoticesReachTheShop()
    {
        test::TestEnv env;
        Shop shop = newShop();
        test::HostedTill till(env.path(QStringLiteral("till")), shop.settings);
        till.setUpShop(QStringLiteral("Asha Stores"));
        QVERIFY(till.catchUp());
        AppRouter &router = till.router();
        const auto onPage = [&router](const char *name) {
            QWidget *page = router.currentPage();
            return page ? page->findChild<QListView *>(QLatin1String(name)) : nullptr;
        };
        const auto rowTexts = [](QListView *list, int role = Qt::DisplayRole) {
            QStringList texts;
            for (int row = 0; list && row < list->model()->rowCount(); ++row)
                texts << list->model()->index(row, 0).data(role).toString();
            return texts;
        };

        // The shop asks for help from this till. Once the ticket is back from the database its
        // thread is followed too (following falls behind, then catches up again); the desk's
        // reply is written after that, as the emulator may lose a write made while a part of
        // the shop's records is being set up to follow.
        int followingChanges = 0;
        QObject counting;
        QObject::connect(&till.db(), &DocumentDatabase::upstreamStateChanged, &counting, [&followingChanges] { ++followingChanges; });
        const std::optional<QString> ticketId =
            runSync(SupportService::createTicket(QStringLiteral("Receipts print blank"), QStringLiteral("Nothing comes out"), {QStringLiteral("printing")}));
        QVERIFY(ticketId);
        runSync(till.db().waitForPendingWrites());
        QVERIFY2(QTest::qWaitFor([&] { return followingChanges >= 2 && till.db().followedGroupsCurrent(); }, 20000),
                 "the till never followed the ticket's thread");

        // The desk answers on the hosted database, as an operator's console writes there.
        const QString reply = QStringLiteral("Is the printer switched on?");
        const QString ticketPath = QStringLiteral("support_tickets/") + *ticketId;
        m_database->put(ticketPath + QStringLiteral("/messages/desk-reply"),
                        Map{{"senderId", "admin"}, {"senderName", "Support"}, {"senderRole", "admin"}, {"text", reply},
                            {"type", "text"}, {"createdAt", Clock::now()}});
        Map ticket = m_database->get(ticketPath).value();
        ticket.insert(QStringLiteral("lastMessage"), reply);
        ticket.insert(QStringLiteral("lastSenderRole"), QStringLiteral("admin"));
        ticket.insert(QStringLiteral("unreadStore"), std::int64_t(1));
        m_database->put(ticketPath, ticket);

        // The shop's ticket list shows the unread reply, and the chat shows it in the thread.
        router.push(QStringLiteral("/support"));
        QTRY_VERIFY_WITH_TIMEOUT(onPage("ticketsList") && onPage("ticketsList")->model()->rowCount() == 1
                                     && onPage("ticketsList")->model()->index(0, 0).data(TicketListModel::UnreadRole).toBool(),
                                 20000);
        router.push(QStringLiteral("/support/") + *ticketId);
        QTRY_VERIFY_WITH_TIMEOUT(rowTexts(onPage("chatThread")).contains(reply), 20000);
        QVERIFY(rowTexts(onPage("chatThread")).contains(QStringLiteral("Nothing comes out")));

        // A notice that an operator sends to the shop reaches its notifications.
        m_database->put(QStringLiteral("users/") + shop.uid + QStringLiteral("/notifications/festival"),
                        Map{{"title", "Festival offer"}, {"body", "Half price on the yearly plan"}, {"type", "announcement"},
                            {"targetType", "user"}, {"sentBy", "admin"}, {"read", false}, {"createdAt", Clock::now()}});
        router.push(QStringLiteral("/notifications"));
        QTRY_VERIFY_WITH_TIMEOUT(rowTexts(onPage("notificationsList")).contains(QStringLiteral("Festival offer")), 20000);
    }

    // Two tills sell at once, then one of them without the database. Each uses more numbers than
    // one block holds (a block's last number is its own, the next block's first another till's),
    // and the till that sold online below the low-water mark has topped up its numbers for the
    // sales it then makes offline.
    void billNumbersStayUniqueAcrossTills()
    {
        constexpr int kSalesEach = 30;
        constexpr int kOfflineSales = 25;
        static_assert(kSalesEach + kOfflineSales > OfflineStorageService::kBillNumberBlock + 1);
        static_assert(OfflineStorageService::kBillNumberBlock - kSalesEach < kOfflineSales);
        test::TestEnv env;
        Shop shop = newShop();
        test::HostedTill tillA(env.path(QStringLiteral("till-a")), shop.settings);
        tillA.setUpShop(QStringLiteral("Asha Stores"));
        QVERIFY(tillA.catchUp());
        OtherTill tillB(env.path(QStringLiteral("till-b")), shop.settings);
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("ready")), 120000);
        QCOMPARE(tillB.count(QStringLiteral("behind")), 0);

        // Both at once, online.
        tillB.send("sell " + QByteArray::number(kSalesEach));
        QList<int> numbers;
        for (int i = 0; i < kSalesEach; ++i) {
            const SaleOutcome outcome = tillA.sell(10);
            QCOMPARE(outcome.kind, SaleOutcome::Kind::saved);
            numbers << outcome.bill->billNumber();
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(tillB.all(QStringLiteral("sold")).size() + tillB.all(QStringLiteral("unsold")).size()), kSalesEach,
                                  120000);

        // B without the database, A with it: B sells from the numbers it holds, topped up in the
        // background while it sold online.
        tillB.send("hold " + QByteArray::number(kOfflineSales));
        QTRY_VERIFY_WITH_TIMEOUT(tillB.last(QStringLiteral("holds")), 90000);
        QVERIFY2(tillB.last(QStringLiteral("holds"))->toInt() >= kOfflineSales, qPrintable(*tillB.last(QStringLiteral("holds"))));
        tillB.send("offline");
        QTRY_COMPARE_WITH_TIMEOUT(tillB.count(QStringLiteral("offline")), 1, 20000);
        tillB.send("sell " + QByteArray::number(kOfflineSales));
        for (int i = 0; i < kOfflineSales; ++i) {
            const SaleOutcome outcome = tillA.sell(10);
            QCOMPARE(outcome.kind, SaleOutcome::Kind::saved);
            numbers << outcome.bill->billNumber();
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(tillB.all(QStringLiteral("sold")).size() + tillB.all(QStringLiteral("unsold")).size()),
                                  kSalesEach + kOfflineSales, 120000);
        QCOMPARE(tillB.all(QStringLiteral("unsold")), QStringList());
        for (const QString &sold : tillB.all(QStringLiteral("sold")))
            numbers << sold.toInt();
        const int total = 2 * (kSalesEach + kOfflineSales);
        QCOMPARE(int(std::set<int>(numbers.begin(), numbers.end()).size()), total);

        tillB.send("online");
        tillB.send("sync");
        QTRY_COMPARE_WITH_TIMEOUT(tillB.count(QStringLiteral("synced")), 1, 60000);
        runSync(tillA.db().waitForPendingWrites());
        const QList<int> stored = hostedBillNumbers(*m_database, shop.uid);
        QCOMPARE(int(stored.size()), total);
        QCOMPARE(int(std::set<int>(stored.begin(), stored.end()).size()), total);
        // The counter holds the last number any till reserved.
        QVERIFY(m_database->get(QStringLiteral("users/") + shop.uid + QStringLiteral("/counters/billing"))
                    .value()
                    .value(QStringLiteral("billNumber"))
                    .toInt()
                >= *std::max_element(stored.begin(), stored.end()));
        // Both tills list every bill once.
        QTRY_COMPARE_WITH_TIMEOUT(int(runSync(OfflineStorageService::countBills())), total, 20000);
    }

    // ---- the bill counter at the hosted database

    // The counter's record at the hosted database is lost (or other tills raised it): a till that
    // has no numbers left (its preferences lost them) claims its next block past every number the
    // shop has saved and every number it claimed itself, or past the counter, whichever is higher.
    void aTillNumbersPastTheShopsNumbers_data()
    {
        QTest::addColumn<bool>("counterLost");
        QTest::addColumn<int>("counterThere");
        QTest::addColumn<int>("savedElsewhere");
        QTest::addColumn<int>("next");
        QTest::newRow("lost, a bill of another till above") << true << 0 << 3000 << 3001;
        QTest::newRow("lost, every bill below the till's own numbers") << true << 0 << 1020 << 1000 + OfflineStorageService::kBillNumberBlock + 1;
        QTest::newRow("raised by other tills above every bill") << false << 5000 << 3000 << 5001;
    }
    void aTillNumbersPastTheShopsNumbers()
    {
        QFETCH(bool, counterLost);
        QFETCH(int, counterThere);
        QFETCH(int, savedElsewhere);
        QFETCH(int, next);
        test::TestEnv env;
        Shop shop = newShop();
        test::HostedTill till(env.path(QStringLiteral("till")), shop.settings);
        const QList<int> numbers = setUpAndSell(till, 2);
        QCOMPARE(numbers.size(), 2);
        const QString counter = billCounterPath(shop.uid);
        // Past the rules, as an older version or a damaged database could leave it.
        m_database->put(QStringLiteral("users/") + shop.uid + QStringLiteral("/bills/elsewhere"),
                        Map{{"billNumber", savedElsewhere}, {"createdAt", Clock::now()}, {"total", 10.0}});
        if (counterLost)
            QVERIFY(m_database->call("POST", QStringLiteral(":commit"),
                                     QJsonObject{{"writes", QJsonArray{QJsonObject{{"delete", m_database->documentName(counter)}}}}})
                        .ok());
        else
            m_database->put(counter, Map{{"billNumber", counterThere}});
        QVERIFY(till.scope().find<Prefs>()->remove(QStringLiteral("bill_number_blocks")));

        const SaleOutcome sold = till.sell(10);
        QVERIFY2(sold.kind == SaleOutcome::Kind::saved, qPrintable(sold.message));
        QCOMPARE(sold.bill->billNumber(), next);
        QVERIFY(!numbers.contains(next));
        QCOMPARE(m_database->get(counter).value().value(QStringLiteral("billNumber")), Value(next - 1 + OfflineStorageService::kBillNumberBlock));
    }

    // The counter at the hosted database stands below numbers this till already holds or used
    // (an older version lowered it): the till takes no block there, says why where the sale
    // was made and in the shop's error log, and prints no number twice.
    void aTillRefusesABlockAtOrBelowItsOwnNumbers_data()
    {
        QTest::addColumn<int>("lowered");
        QTest::newRow("to where numbering starts") << 1000;
        QTest::newRow("to just below the till's last number") << 999 + OfflineStorageService::kBillNumberBlock;
    }
    void aTillRefusesABlockAtOrBelowItsOwnNumbers()
    {
        QFETCH(int, lowered);
        test::TestEnv env;
        Shop shop = newShop();
        test::HostedTill till(env.path(QStringLiteral("till")), shop.settings);
        QCOMPARE(setUpAndSell(till, 3), (QList<int>{1001, 1002, 1003}));
        const QString counter = billCounterPath(shop.uid);
        m_database->put(counter, Map{{"billNumber", lowered}});
        // The rest of its numbers used up (lost with its preferences).
        QVERIFY(till.scope().find<Prefs>()->remove(QStringLiteral("bill_number_blocks")));

        const SaleOutcome refused = till.sell(10);
        QCOMPARE(refused.kind, SaleOutcome::Kind::refused);
        const QString why = QStringLiteral("already holds or has used numbers up to %1").arg(1000 + OfflineStorageService::kBillNumberBlock);
        QVERIFY2(refused.message.contains(why), qPrintable(refused.message));
        QCOMPARE(int(hostedBillNumbers(*m_database, shop.uid).size()), 3);
        QCOMPARE(m_database->get(counter).value().value(QStringLiteral("billNumber")), Value(lowered));
        const auto logged = [this, &why] {
            for (const auto &[id, entry] : m_database->list(QStringLiteral("error_logs"))) {
                if (entry.value(QStringLiteral("message")).toString().contains(why))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 30000);
    }

    // Two sales at once on a slow link, the till without a number left: one block is claimed for
    // both, not a second one beside the first while it is on its way.
    void twoSalesWithoutNumbersOnASlowLinkClaimOneBlock()
    {
        test::TestEnv env;
        Shop shop = newShop();
        test::LinkProxy link(QUrl(m_database->url()).port());
        shop.settings.databaseUrl = link.url();
        test::HostedTill till(env.path(QStringLiteral("till")), shop.settings);
        QVERIFY(setUpAndSell(till, 0).isEmpty());
        const QString counter = billCounterPath(shop.uid);
        const int before = int(m_database->get(counter).value().value(QStringLiteral("billNumber")).toInt());
        QVERIFY(till.scope().find<Prefs>()->remove(QStringLiteral("bill_number_blocks")));
        link.setAnswerDelay(std::chrono::milliseconds(1500));

        auto first = OfflineStorageService::getNextBillNumber();
        auto second = OfflineStorageService::getNextBillNumber();
        const int a = runSync(std::move(first));
        const int b = runSync(std::move(second));
        QCOMPARE(QSet<int>({a, b}), QSet<int>({before + 1, before + 2}));
        QCOMPARE(int(m_database->get(counter).value().value(QStringLiteral("billNumber")).toInt()),
                 before + OfflineStorageService::kBillNumberBlock);
        QCOMPARE(OfflineStorageService::reservedBillNumbers(), OfflineStorageService::kBillNumberBlock - 2);
    }

    // A till tops its numbers up below the low water mark only: holding as many as the mark it
    // claims nothing, one fewer and it claims the next block.
    void aTillTopsUpBelowTheLowWaterMarkOnly()
    {
        test::TestEnv env;
        Shop shop = newShop();
        test::HostedTill till(env.path(QStringLiteral("till")), shop.settings);
        QVERIFY(setUpAndSell(till, 0).isEmpty());
        const QString counter = billCounterPath(shop.uid);
        const auto counterNow = [&] { return int(m_database->get(counter).value().value(QStringLiteral("billNumber")).toInt()); };
        const int claimed = counterNow();
        // The till holds the last `count` numbers it claimed.
        const auto hold = [&](int count) {
            const QJsonObject blocks{{shop.uid, QJsonArray{QJsonArray{claimed - count + 1, claimed}}}};
            return till.scope().find<Prefs>()->setString(QStringLiteral("bill_number_blocks"),
                                                         QString::fromUtf8(QJsonDocument(blocks).toJson(QJsonDocument::Compact)));
        };
        // The low-water mark is 25 numbers; a block is 50.
        QVERIFY(hold(25));
        QCOMPARE(OfflineStorageService::reservedBillNumbers(), 25);
        runSync(OfflineStorageService::reserveBillNumbers());
        QCOMPARE(counterNow(), claimed);
        QVERIFY(hold(24));
        runSync(OfflineStorageService::reserveBillNumbers());
        QCOMPARE(counterNow(), claimed + 50);
        QCOMPARE(OfflineStorageService::reservedBillNumbers(), 24 + 50);
    }

    // ---- a damaged or emptied document file

    void damagedOrEmptiedFileFetchesTheShopAgain_data()
    {
        QTest::addColumn<bool>("emptied");
        QTest::newRow("damaged pages, rebuilt") << false;
        QTest::newRow("emptied") << true;
    }

    // The till's document file loses bills (pages zeroed and the file rebuilt from what can be
    // read, as the start's Rebuild does, or the file emptied): the till's next start follows the
    // shop from the hosted database from the beginning again, and every bill is back.
    void damagedOrEmptiedFileFetchesTheShopAgain()
    {
        QFETCH(bool, emptied);
        constexpr int kSales = 80;
        test::TestEnv env;
        Shop shop = newShop();
        const QString folder = env.path(QStringLiteral("till-a"));
        {
            test::HostedTill till(folder, shop.settings);
            for (int i = 0; i < kSales; ++i)
                QVERIFY(till.sell(10).bill);
            runSync(till.db().waitForPendingWrites());
            runSync(till.db().whenIdle());
        }
        QCOMPARE(int(hostedBillNumbers(*m_database, shop.uid).size()), kSales);

        const QString file = folder + QStringLiteral("/documents.sqlite");
        QFile documents(file);
        QVERIFY(documents.open(QIODevice::ReadWrite));
        if (emptied) {
            QVERIFY(documents.resize(0));
            documents.close();
            for (const char *log : {"-wal", "-shm"})
                QFile::remove(file + QLatin1String(log));
            QVERIFY(!databaseRepair::shopDataMissing(file)); // nothing stands in the way of the start
        } else {
            const qint64 pages = documents.size() / 4096;
            QVERIFY(pages > 8);
            QVERIFY(documents.seek(pages / 4 * 4096));
            QVERIFY(documents.write(QByteArray((pages / 2) * 4096, '\0')) > 0);
            documents.close();
            const docdb::SalvageReport report = runSync(databaseRepair::rebuild(file)).report;
            QVERIFY(QFileInfo::exists(report.keptAs));
        }
        QVERIFY2(localBillCount(file, shop.uid) < kSales, "the damage must cost bills for the test to show them fetched");

        test::HostedTill again(folder, shop.settings);
        QTRY_COMPARE_WITH_TIMEOUT(int(runSync(OfflineStorageService::countBills())), kSales, 30000);
        const SaleOutcome next = again.sell(10);
        QVERIFY(next.bill);
        QVERIFY2(next.bill->billNumber() > kSales, qPrintable(QString::number(next.bill->billNumber())));
        // The sale reaches the hosted database.
        runSync(again.db().waitForPendingWrites());
        QVERIFY2(hostedBillNumbers(*m_database, shop.uid).contains(next.bill->billNumber()),
                 qPrintable(QString::number(next.bill->billNumber())));
    }

    void theRebuiltPageNamesTheNextBillsNumber_data()
    {
        QTest::addColumn<bool>("blockKept"); // the till still holds numbers of its block
        QTest::newRow("a reserved block kept") << true;
        QTest::newRow("no reserved numbers left") << false;
    }

    // A till's file damaged and rebuilt through the start's own page: the page names the number
    // the till's next bill gets (the first it still holds), or, holding none, says the next comes
    // from the shop's counter online; either way the next bill is numbered past every number the
    // till handed out.
    void theRebuiltPageNamesTheNextBillsNumber()
    {
        QFETCH(bool, blockKept);
        test::TestEnv env;
        Shop shop = newShop();
        const QString folder = env.dataDir();
        QList<int> sold;
        {
            test::HostedTill till(folder, shop.settings);
            sold = setUpAndSell(till, 30);
            QCOMPARE(sold.size(), 30);
            runSync(till.db().whenIdle());
            if (!blockKept)
                QVERIFY(till.scope().find<Prefs>()->setString(QStringLiteral("bill_number_blocks"), QStringLiteral("{}")));
        }
        // A page of the till's records zeroed.
        const QString file = folder + QStringLiteral("/documents.sqlite");
        const std::vector<test::damagedShop::Leaf> leaves = test::damagedShop::leavesOf(file, "documents");
        QVERIFY(leaves.size() > 2);
        test::damagedShop::zeroPage(file, leaves[leaves.size() / 2].page);

        QString said;
        {
            test::startup::StartupFixture f(&env);
            f.services = StartupServices::standard(f.scope);
            f.services.background.clear();
            f.services.restartProgram = [] {};
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ ")));
            f.run();
            QTRY_VERIFY_WITH_TIMEOUT(f.window.content() && f.window.content()->findChild<QPushButton *>(QStringLiteral("splashRebuild")),
                                     test::kWaitMs);
            QCOMPARE(f.press("splashRebuild"), AppStartup::Outcome::Error);
            said = qobject_cast<SplashScreen *>(f.window.content())->shownText();
        }
        const QRegularExpressionMatch numbering = QRegularExpression(QStringLiteral("New bills are numbered from #(\\d+) on")).match(said);
        QVERIFY2(numbering.hasMatch() == blockKept, qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("New bills take their numbers from the shop's counter in the online database")) == !blockKept,
                 qPrintable(said));

        test::HostedTill again(folder, shop.settings);
        const SaleOutcome next = again.sell(10);
        QVERIFY(next.bill);
        if (blockKept)
            QCOMPARE(next.bill->billNumber(), numbering.captured(1).toInt());
        QVERIFY2(next.bill->billNumber() > *std::max_element(sold.begin(), sold.end()), qPrintable(QString::number(next.bill->billNumber())));
        runSync(again.db().waitForPendingWrites());
        QCOMPARE(hostedBillNumbers(*m_database, shop.uid).count(next.bill->billNumber()), 1);
    }
};

static int runHostedTillsTests(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 10 && args[1] == QLatin1String("--hosted-till"))
        return test::afterTests(runHostedTillProcess(args.mid(2)));
    TestHostedTills test;
    QTEST_SET_MAIN_SOURCE_PATH
    return test::afterTests(QTest::qExec(&test, argc, argv));
}
TOLVEX_TEST_ENTRY(runHostedTillsTests)

#include "tst_hosted_tills.moc"
