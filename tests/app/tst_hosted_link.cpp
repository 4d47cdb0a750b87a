// The link to the hosted database, against its official emulator through a relay that the tests
// cut and slow down: a till's queue goes out within seconds of a long outage's end; the program
// hurrying (the network back, Sync Now) tries the connection at once however long its pause had
// grown; batches whose answers a cut lost are applied once; on a slow link the sales reach
// another till within a few round trips, a new till waits for its shop saying that the link is
// slow (and one that could not load it loads it once the link is back), and a till without bill
// numbers still reserves them and sells, while a call that goes unanswered in its time shows the
// database as not reachable.
// Skipped where the emulator is not installed.

#include "backend/docdb/embedded_database.h"
#include "core/services/connectivity_service.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/hosted_upstream.h"
#include "platform/prefs/prefs.h"

#include "support/docdb_emulator.h"
#include "support/hosted_test_case.h"
#include "support/hosted_identity_server.h"
#include "support/hosted_till.h"
#include "support/link_proxy.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

Q_DECLARE_METATYPE(tolvex::test::LinkProxy::Cut)

namespace {

const QString kLinkProject = QStringLiteral("tolvex-test");
const QString kLinkKey = QStringLiteral("hosted-key");
const QString kLinkPassword = QStringLiteral("till-pass-1");

// The outage of the first test, and how soon after it the queue must have gone out. gRPC's own
// reconnect pause grows from 1 s by 1.6 times (give or take a fifth) up to two minutes: after two
// minutes of failed attempts, the attempt after the one that found the link back comes at least
// 55 s later (1.6^9 s, less a fifth). Bounded at 5 s (6 s at most with the jitter), and with the
// queue's own retry pause of at most 5 s, the queue goes out within about 11 s.
constexpr int kOutageMs = 120'000;
constexpr int kOutAfterOutageMs = 30'000;
// A slow link: each piece of the database's answers arrives this long after it was sent, longer
// than a sale's transaction waits for an answer (5 s).
constexpr auto kSlowAnswers = std::chrono::milliseconds(6000);

QCoro::Task<QString> linkTokenTask(QString uid)
{
    static test::HostedIdentityServer tokens(kLinkProject, kLinkKey);
    co_return tokens.idTokenFor({uid, uid + QStringLiteral("@shop.in"), {}, {}}, QStringLiteral("password"));
}

int portOf(const QString &url) { return QUrl(url).port(); }

// A document file on the hosted database at `address`, signed in as `uid` with a token of its
// own, without the program around it: it follows the shop's customers and bills (with
// `catchUp`, the constructor waits until it has caught up).
struct LinkedClient {
    std::shared_ptr<HostedUpstream> upstream;
    std::unique_ptr<DocumentDatabase> db;
    bool caughtUp = false;

    LinkedClient(const QString &file, const HostedDatabaseAddress &address, const QString &uid, bool catchUp = true)
        : upstream(std::make_shared<HostedUpstream>(address, &backend::docdb::embeddedAccessCheck))
    {
        db = std::make_unique<DocumentDatabase>(file, upstream);
        db->setIdTokenSource([uid](bool) { return linkTokenTask(uid); });
        db->setAuthContext(AuthContext{uid, uid + QStringLiteral("@shop.in"), false});
        db->followCollectionGroup(QStringLiteral("customers"));
        db->followCollectionGroup(QStringLiteral("bills"));
        caughtUp = catchUp && test::waitForFollowing(*db);
    }

    std::size_t billsHeld(const QString &uid) const
    {
        return runSync(db->collection(QStringLiteral("users/") + uid + QStringLiteral("/bills")).get()).size();
    }
};

// A till of a new shop behind a relay of its own, set up and caught up (bill numbers held, its
// queue delivered): `ready` says whether it got there.
struct TillBehindALink {
    test::LinkProxy link;
    test::HostedTill till;
    bool ready = false;

    TillBehindALink(const QString &dataDir, test::HostedShop shop, int serverPort)
        : link(serverPort), till(dataDir, throughLink(std::move(shop), link.url()))
    {
        till.setUpShop(QStringLiteral("Asha Stores"));
        ready = till.catchUp(/*numbers=*/true);
        if (ready)
            runSync(till.db().waitForPendingWrites());
    }
    static test::HostedShop throughLink(test::HostedShop shop, const QString &url)
    {
        shop.databaseUrl = url;
        return shop;
    }
};

// What a till's session says while it starts and signs in (its errors and notices), and what the
// sign-in screen shows of them, looked at as it goes: asking for the session before the start
// would make it before the services it needs.
struct SessionTexts {
    QStringList session;
    QStringList signInScreen;
    QTimer looking;
    state::AppScope *scope = nullptr;

    void follow(state::AppScope &followed)
    {
        scope = &followed;
        QObject::connect(&looking, &QTimer::timeout, [this] { look(); });
        looking.start(10);
    }
    // Stops following, after a last look.
    void stop()
    {
        looking.stop();
        look();
    }
    void look()
    {
        if (const auto *auth = scope ? scope->find<FirebaseAuthNotifier>() : nullptr) {
            for (const std::optional<QString> &text : {auth->state().error, auth->state().notice}) {
                if (text && !session.contains(*text))
                    session << *text;
            }
        }
        for (QWidget *window : QApplication::topLevelWidgets()) {
            const auto *notice = window->findChild<QLabel *>(QStringLiteral("signInNotice"));
            if (notice && notice->isVisible() && !signInScreen.contains(notice->text()))
                signInScreen << notice->text();
        }
    }
};

} // namespace

class TestHostedLink : public test::HostedTestCase {
    Q_OBJECT
public:
    TestHostedLink() : HostedTestCase({kLinkProject, test::DocDbEmulator::repositoryRules()}) {}

private:
    int m_shops = 0;

    // A shop account of its own for each test, on a fresh identity stand-in.
    test::HostedShopAccounts m_accounts{kLinkProject, kLinkKey, kLinkPassword, QStringLiteral("linked")};
    using Shop = test::HostedShopAccounts::Shop;
    Shop newShop() { return m_accounts.next(m_database->url()); }
    // A new shop, set up on a till of its own straight on the database (closed again).
    Shop shopSetUpOnAnotherTill(const test::TestEnv &env)
    {
        Shop shop = newShop();
        test::HostedTill first(env.path(QStringLiteral("till-a")), shop.settings);
        first.setUpShop(QStringLiteral("Asha Stores"));
        runSync(first.db().waitForPendingWrites());
        return shop;
    }

private Q_SLOTS:
    // Two minutes without the link while the till sells; the link comes back just after an
    // attempt to connect failed, the moment after which gRPC's own pause would be longest.
    void queueGoesOutSecondsAfterALongOutage()
    {
        test::TestEnv env;
        TillBehindALink shop(env.path(QStringLiteral("till")), newShop().settings, portOf(m_database->url()));
        QVERIFY(shop.ready);
        test::LinkProxy &link = shop.link;
        test::HostedTill &till = shop.till;

        link.cut();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(till.sell(10).kind, SaleOutcome::Kind::saved);
        QVERIFY(till.db().pendingWriteCount() > 0);
        QTest::qWait(kOutageMs); // the outage itself: the pause before each attempt grows meanwhile
        QVERIFY(link.refused() > 0);
        link.restoreAfterNextAttempt();
        QTRY_VERIFY_WITH_TIMEOUT(!link.isCut(), 180'000);
        QElapsedTimer back;
        back.start();
        QTRY_COMPARE_WITH_TIMEOUT(till.db().pendingWriteCount(), std::int64_t(0), kOutAfterOutageMs);
        qInfo("The queue went out %lld ms after the link came back", static_cast<long long>(back.elapsed()));
        QCOMPARE(int(m_database->list(QStringLiteral("users/") + till.uid() + QStringLiteral("/bills")).size()), 3);
    }

    // With a pause of ten minutes before the connection tries again, what the network coming back
    // does (the database is told to try now) brings the queue out at once: whether the link
    // took each attempt to connect and dropped it, or nothing listened at all.
    void hurryingTriesTheConnectionAtOnce_data()
    {
        QTest::addColumn<test::LinkProxy::Cut>("cut");
        QTest::newRow("connections dropped") << test::LinkProxy::Cut::closingConnections;
        QTest::newRow("nothing listening") << test::LinkProxy::Cut::closingListener;
    }
    void hurryingTriesTheConnectionAtOnce()
    {
        QFETCH(test::LinkProxy::Cut, cut);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("hurried%1").arg(++m_shops);
        test::LinkProxy link(portOf(m_database->url()));
        HostedDatabaseAddress address{link.url(), kLinkProject};
        address.firstReconnectPause = std::chrono::minutes(10);
        address.longestReconnectPause = std::chrono::minutes(10);
        // Cut before the till first connects: its first attempt fails, the next would come ten
        // minutes later.
        link.cut(cut);
        LinkedClient client(env.path(QStringLiteral("a.sqlite")), address, uid, /*catchUp=*/false);
        runSync(client.db->doc(QStringLiteral("users/") + uid + QStringLiteral("/customers/c1")).set(Map{{"name", "Ravi"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!client.db->upstreamReachable(), 60'000);
        link.restore();
        client.db->retryUpstreamNow();
        // Waited for without a second wait on failure (as QTRY_* does): a failing row ends soon.
        QVERIFY(QTest::qWaitFor([&client] { return client.db->pendingWriteCount() == 0; }, 30'000));
        QVERIFY(m_database->get(QStringLiteral("users/") + uid + QStringLiteral("/customers/c1")));
    }

    // Answers held on a link that is then cut: the batches were applied there, their answers
    // lost. Offered again once the link is back, each is recognised, none applied twice.
    void batchesWhoseAnswersWereLostAreAppliedOnce()
    {
        constexpr int kHeld = 4;
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("held%1").arg(++m_shops);
        const QString base = QStringLiteral("users/") + uid;
        test::LinkProxy link(portOf(m_database->url()));
        LinkedClient client(env.path(QStringLiteral("a.sqlite")), HostedDatabaseAddress{link.url(), kLinkProject}, uid);
        QVERIFY(client.caughtUp);
        DocumentDatabase &db = *client.db;
        const auto sell = [&db, &base](int n) {
            WriteBatch sale = db.batch();
            sale.set(db.doc(base + QStringLiteral("/bills/b%1").arg(n)), Map{{"number", n}});
            sale.set(db.doc(base + QStringLiteral("/counters/tally")), Map{{"sales", Value::increment(std::int64_t(1))}},
                     SetOptions{true});
            runSync(sale.commit());
        };
        sell(0); // the connection's write stream is open from here on
        runSync(db.waitForPendingWrites());

        link.setAnswerDelay(std::chrono::minutes(10));
        for (int n = 1; n <= kHeld; ++n)
            sell(n);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_database->list(base + QStringLiteral("/bills")).size()), kHeld + 1, 30'000);
        QCOMPARE(db.pendingWriteCount(), std::int64_t(kHeld));
        link.cut();
        link.setAnswerDelay(std::chrono::milliseconds(0));
        link.restore();
        db.retryUpstreamNow();
        QTRY_COMPARE_WITH_TIMEOUT(db.pendingWriteCount(), std::int64_t(0), 60'000);
        QCOMPARE(client.upstream->repeatCount(), std::int64_t(kHeld));
        QCOMPARE(m_database->get(base + QStringLiteral("/counters/tally")).value().value(QStringLiteral("sales")).toInt(), kHeld + 1);
    }

    // A shop selling on a link whose every answer takes six seconds: its queue keeps many
    // commits on their way, so another till of the shop sees the last sale within a few of the
    // link's round trips, however many sales came before it (one commit per round trip took
    // minutes).
    void salesOnASlowLinkReachAnotherTillSoon()
    {
        constexpr int kSales = 8;
        test::TestEnv env;
        TillBehindALink shop(env.path(QStringLiteral("till")), newShop().settings, portOf(m_database->url()));
        QVERIFY(shop.ready);
        test::LinkProxy &link = shop.link;
        test::HostedTill &till = shop.till;
        // The other till, on a link that answers at once.
        LinkedClient other(env.path(QStringLiteral("other.sqlite")), HostedDatabaseAddress{m_database->url(), kLinkProject}, till.uid());
        QVERIFY(other.caughtUp);
        const std::size_t before = other.billsHeld(till.uid());

        link.setAnswerDelay(kSlowAnswers);
        for (int i = 0; i < kSales; ++i)
            QCOMPARE(till.sell(10).kind, SaleOutcome::Kind::saved);
        QElapsedTimer sold;
        sold.start();
        QTRY_COMPARE_WITH_TIMEOUT(other.billsHeld(till.uid()), before + kSales, int(3 * kSlowAnswers.count()));
        qInfo("The other till held the last sale %lld ms after it was made", static_cast<long long>(sold.elapsed()));
    }

    // A till new to the shop signs in on a link whose every answer takes six seconds: the shop
    // arrives slowly but steadily, and the till waits for it, saying that the link is slow,
    // then opens the shop. It never says that the profile could not be loaded.
    void aNewTillOnASlowLinkWaitsForItsShop()
    {
        test::TestEnv env;
        Shop shop = shopSetUpOnAnotherTill(env);
        test::LinkProxy link(portOf(m_database->url()));
        link.setAnswerDelay(kSlowAnswers);
        shop.settings.databaseUrl = link.url();
        QElapsedTimer signingIn;
        SessionTexts said;
        test::HostedTill till(env.path(QStringLiteral("till-b")), shop.settings, [&said, &signingIn](state::AppScope &scope) {
            signingIn.start();
            said.follow(scope);
        });
        said.stop();
        qInfo("Signed in with the shop %lld ms after the start", static_cast<long long>(signingIn.elapsed()));
        const QStringList slow{QStringLiteral("The connection is slow. Your shop is still loading…")};
        QCOMPARE(said.session, slow);
        QCOMPARE(said.signInScreen, slow);
        QCOMPARE(till.location(), QStringLiteral("/billing"));
        QCOMPARE(till.scope().get<FirebaseAuthNotifier>().state().user->shopName(), QStringLiteral("Asha Stores"));
    }

    // A till new to the shop signs in while the link is down: the profile cannot be loaded, and
    // it says so; once the link is back the shop loads by itself, without a Retry.
    void aProfileThatCouldNotBeLoadedLoadsOnceTheLinkIsBack()
    {
        test::TestEnv env;
        Shop shop = shopSetUpOnAnotherTill(env);
        test::LinkProxy link(portOf(m_database->url()));
        link.cut(test::LinkProxy::Cut::closingListener);
        shop.settings.databaseUrl = link.url();
        SessionTexts said;
        test::HostedTill till(env.path(QStringLiteral("till-b")), shop.settings, [&said](state::AppScope &scope) { said.follow(scope); });
        said.stop();
        const auto &session = till.scope().get<FirebaseAuthNotifier>();
        QCOMPARE(session.state().error, std::optional<QString>(QStringLiteral("Failed to load user profile")));
        // A link that is down is not said to be slow.
        QCOMPARE(said.session, QStringList{QStringLiteral("Failed to load user profile")});
        link.restore();
        // Waited for without a second wait on failure (as QTRY_* does): a failing run ends soon.
        QVERIFY(QTest::qWaitFor([&till] { return till.location() == QStringLiteral("/billing"); }, 60'000));
        QCOMPARE(session.state().user->shopName(), QStringLiteral("Asha Stores"));
        QVERIFY(!session.state().error);
    }

    // A till that holds no bill number (its reserved numbers lost with its preferences) on a
    // link whose every answer takes longer than a transaction of the till waits: the sale waits
    // for a reservation that waits as long as the link needs, and is saved. A customer's edit, a
    // transaction, goes unanswered in its time and runs here: the status says the database cannot
    // be reached (not "Online"), until it answers again. (A till new to the shop on such a link waits longer
    // for the shop's profile than the 10 s a sign-in gives it.)
    void slowLinkStillSellsAndSaysSo()
    {
        test::TestEnv env;
        TillBehindALink shop(env.path(QStringLiteral("till")), newShop().settings, portOf(m_database->url()));
        QVERIFY(shop.ready);
        test::LinkProxy &link = shop.link;
        test::HostedTill &till = shop.till;
        runSync(OfflineStorageService::saveCustomer(
            CustomerModel({.id = QStringLiteral("ravi"), .name = QStringLiteral("Ravi"), .createdAt = Clock::now()})));
        runSync(till.db().waitForPendingWrites());

        link.setAnswerDelay(kSlowAnswers);
        QVERIFY(till.scope().find<Prefs>()->remove(QStringLiteral("bill_number_blocks")));
        QCOMPARE(OfflineStorageService::reservedBillNumbers(), 0);
        const SaleOutcome cash = till.sell(10);
        QVERIFY2(cash.kind == SaleOutcome::Kind::saved, qPrintable(cash.message));
        runSync(till.db().waitForPendingWrites());
        QVERIFY(ConnectivityService::isOnline());

        bool saidOffline = false;
        const Subscription watching = ConnectivityService::statusStream().listen([&saidOffline](const ConnectivityStatus &status) {
            saidOffline = saidOffline || status == ConnectivityStatus::offline;
        });
        runSync(OfflineStorageService::updateCustomerDetails(QStringLiteral("ravi"), QStringLiteral("Ravi Kumar"), QString(),
                                                             std::nullopt, Money()));
        QCOMPARE(runSync(OfflineStorageService::getCachedCustomerAsync(QStringLiteral("ravi")))->name(), QStringLiteral("Ravi Kumar"));
        QTRY_VERIFY_WITH_TIMEOUT(saidOffline, 30'000);
        // Its queued writes answered, it is online again.
        runSync(till.db().waitForPendingWrites());
        QTRY_VERIFY_WITH_TIMEOUT(ConnectivityService::isOnline(), 60'000);
    }
};

QTEST_MAIN(TestHostedLink)
#include "tst_hosted_link.moc"
