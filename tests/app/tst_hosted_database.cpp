// A shop's documents on the hosted database, against its official emulator (started once for
// this program, with the repository's security rules): each queued batch is one commit, applied
// once however often it is sent (an answer lost, the program killed while delivering); what one
// till writes reaches the other, under its own pending writes; a refusal undoes the write; bill
// numbers stay unique across tills; a till that was offline catches up once; a till whose document
// file was damaged or emptied fetches the shop again; and one shop's token opens nothing of
// another's. Skipped where the emulator is not installed.

#include "app_database_repair.h"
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
#include "shared/widgets/sync_details_sheet.h"

#include "support/test_database.h"
#include "support/docdb_emulator.h"
#include "support/hosted_identity_server.h"
#include "support/hosted_till.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <cstdio>
#include <set>
#include <unistd.h>

#include <sqlite3.h>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

const QString kHostedProject = QStringLiteral("tolvex-test");
const QString kHostedKey = QStringLiteral("hosted-key");
const QString kHostedPassword = QStringLiteral("till-pass-1");

// ---------------------------------------------------------------- a database without the app

// The hosted upstream, passing each answer on until told to lose some (the connection breaks
// after the database received the batch).
class AnswerDroppingUpstream : public Upstream {
public:
    explicit AnswerDroppingUpstream(std::shared_ptr<HostedUpstream> inner) : m_inner(std::move(inner)) {}
    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override { m_inner->checkAccess(auth, request); }
    AccessCheck accessCheck(const AuthContext &auth) const override { return m_inner->accessCheck(auth); }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override
    {
        {
            const std::lock_guard lock(m_offeredMutex);
            m_offered = {batch.clientId, batch.id};
        }
        ++m_offers;
        if (m_stopped)
            throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("nothing goes out"));
        Acknowledgement ack = co_await m_inner->deliver(batch);
        if (m_drops > 0) {
            --m_drops;
            throw DocDbError(DocDbError::Code::Unavailable, QStringLiteral("connection lost"));
        }
        co_return ack;
    }
    // The client id and batch id of the last batch offered (none: 0).
    std::pair<QString, std::int64_t> lastOffered() const
    {
        const std::lock_guard lock(m_offeredMutex);
        return m_offered;
    }
    void attach(QObject *context, Downstream downstream) override { m_inner->attach(context, std::move(downstream)); }
    void detach() override { m_inner->detach(); }
    void follow(const AuthContext &auth, bool online, const std::vector<FollowedGroup> &groups) override
    {
        m_inner->follow(auth, online, groups);
    }
    bool holdsDocuments() const override { return m_inner->holdsDocuments(); }
    void startOver() override { m_inner->startOver(); }
    void hurry() override { m_inner->hurry(); }
    bool confirmUnlisted(const QString &uid, const std::vector<QString> &paths, Timestamp listedAt) override
    {
        return m_inner->confirmUnlisted(uid, paths, listedAt);
    }
    void setIdTokenSource(QObject *home, IdTokenSource source) override { m_inner->setIdTokenSource(home, std::move(source)); }
    std::shared_ptr<RemoteTransaction> beginTransaction(const AuthContext &auth, TransactionWait wait) override
    {
        return m_inner->beginTransaction(auth, wait);
    }

    std::atomic<int> m_drops = 0;
    std::atomic<bool> m_stopped{false}; // nothing goes out
    std::atomic<int> m_offers = 0;      // batches offered so far

private:
    std::shared_ptr<HostedUpstream> m_inner;
    mutable std::mutex m_offeredMutex;
    std::pair<QString, std::int64_t> m_offered{{}, 0};
};

// An unsigned ID token of the shop `uid`, as the emulators take them.
QString shopToken(const QString &uid)
{
    static test::HostedIdentityServer tokens(kHostedProject, kHostedKey);
    return tokens.idTokenFor({uid, uid + QStringLiteral("@shop.in"), {}, {}}, QStringLiteral("password"));
}

QCoro::Task<QString> shopTokenTask(QString uid) { co_return shopToken(uid); }

std::shared_ptr<HostedUpstream> hostedUpstreamAt(const QString &url)
{
    return std::make_shared<HostedUpstream>(HostedDatabaseAddress{url, kHostedProject}, &backend::docdb::embeddedAccessCheck);
}

// A document file on the hosted database, signed in as `uid` with a token of its own.
struct DirectClient {
    std::shared_ptr<HostedUpstream> upstream;
    std::unique_ptr<DocumentDatabase> db;

    // `wrap` may put something between the database and the hosted upstream.
    DirectClient(const QString &file, const QString &url, const QString &uid,
                 const std::function<std::shared_ptr<Upstream>(std::shared_ptr<HostedUpstream>)> &wrap = {})
        : upstream(hostedUpstreamAt(url))
    {
        db = std::make_unique<DocumentDatabase>(file, wrap ? wrap(upstream) : upstream);
        db->setIdTokenSource([uid](bool) { return shopTokenTask(uid); });
        db->setAuthContext(AuthContext{uid, uid + QStringLiteral("@shop.in"), false});
        for (const char *group : {"bills", "counters", "customers"})
            db->followCollectionGroup(QLatin1String(group));
        caughtUp = test::waitForFollowing(*db);
    }
    bool caughtUp = false; // another client's writes are sure to arrive from now on
};

// Keeps writing batches and says how many are left to deliver, until it is killed: each batch
// adds a document and counts it on a counter, so a batch applied twice shows there.
constexpr int kKilledBatches = 40;

int runHostedWriter(const QStringList &args)
{
    DirectClient client(args[0], args[1], args[2]);
    DocumentDatabase &db = *client.db;
    runSync(db.disableNetwork());
    const QString base = QStringLiteral("users/") + args[2];
    for (int i = 0; i < kKilledBatches; ++i) {
        WriteBatch batch = db.batch();
        batch.set(db.doc(base + QStringLiteral("/bills/b%1").arg(i)), Map{{"n", i}, {"at", Value::serverTimestamp()}});
        batch.set(db.doc(base + QStringLiteral("/counters/bills")), Map{{"count", Value::increment(std::int64_t(1))}}, SetOptions{true});
        runSync(batch.commit());
    }
    QObject::connect(&db, &DocumentDatabase::pendingWritesChanged, [&db] {
        std::printf("left %lld\n", static_cast<long long>(db.pendingWriteCount()));
        std::fflush(stdout);
    });
    std::printf("queued\n");
    std::fflush(stdout);
    runSync(db.enableNetwork());
    return QCoreApplication::exec();
}

// ----------------------------------------------------------------------------- two tills

// Till B in a process of its own, started and signed in as a shop owner does: it reports where
// the sign-in took it, the shop it shows, what its catalogue, bills history, dashboard and
// ledger show, and takes commands on its input ("sell N", "offline", "online", "sync",
// "product NAME", "hold N").
int runHostedTillProcess(const QStringList &args)
{
    const auto say = [](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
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
    // Commands run one after another, each to its end, however they arrive: a thread reads
    // them and hands each line to the event loop.
    std::deque<QStringList> commands;
    bool busy = false;
    QObject receiver;
    const auto run = [&] {
        if (std::exchange(busy, true))
            return;
        while (!commands.empty()) {
            const QStringList command = commands.front();
            commands.pop_front();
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
                QCoreApplication::quit();
            }
        }
        busy = false;
    };
    std::thread([&receiver, &commands, &run] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList command = QString::fromStdString(line).trimmed().split(QLatin1Char(' '));
            QMetaObject::invokeMethod(&receiver, [&commands, &run, command] {
                commands.push_back(command);
                run();
            });
        }
    }).detach();
    return QCoreApplication::exec();
}

// Till B as the test sees it: its reports, and commands to it.
class OtherTill {
public:
    OtherTill(const QString &dataDir, const test::HostedShop &shop)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(test::selfArguments() << QStringLiteral("--hosted-till") << dataDir << shop.arguments());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { std::fputs(m_process.readAllStandardError().constData(), stderr); });
        m_process.start();
    }
    ~OtherTill()
    {
        if (QTest::currentTestFailed())
            qInfo("Till B said: %s", qPrintable(m_lines.join(QStringLiteral(" | ")).right(3000)));
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    void send(const QByteArray &command) { m_process.write(command + '\n'); }
    // The last report that starts with `prefix` (without it), or none yet.
    std::optional<QString> last(const QString &prefix) const
    {
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
            if (it->startsWith(prefix + QLatin1Char(' ')) || *it == prefix)
                return it->mid(prefix.size() + 1);
        }
        return std::nullopt;
    }
    QStringList all(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : m_lines) {
            if (line.startsWith(prefix + QLatin1Char(' ')))
                found << line.mid(prefix.size() + 1);
        }
        return found;
    }
    int count(const QString &line) const { return static_cast<int>(m_lines.count(line)); }

private:
    QProcess m_process;
    QStringList m_lines;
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

} // namespace

class TestHostedDatabase : public QObject {
    Q_OBJECT
private:
    test::DocDbEmulator *m_emulator = nullptr;
    int m_shops = 0;

    // A shop account of its own for each test, on a fresh identity stand-in.
    struct Shop {
        std::unique_ptr<test::HostedIdentityServer> identity;
        test::HostedShop settings;
        QString uid;
    };
    Shop newShop()
    {
        Shop shop;
        shop.identity = std::make_unique<test::HostedIdentityServer>(kHostedProject, kHostedKey);
        shop.uid = QStringLiteral("shop%1").arg(++m_shops);
        shop.settings = {kHostedProject, m_emulator->url(), shop.identity->identityBaseUrl(), shop.identity->tokenBaseUrl(),
                         kHostedKey, shop.uid + QStringLiteral("@shop.in"), kHostedPassword};
        shop.identity->addAccount({shop.uid, shop.settings.email, kHostedPassword, QStringLiteral("Till")});
        return shop;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        m_emulator = test::DocDbEmulator::shared();
        QVERIFY2(m_emulator, "the emulator is installed but did not start");
        QString problem;
        QVERIFY2(m_emulator->setRules(test::DocDbEmulator::repositoryRules(), &problem), qPrintable(problem));
    }
    void cleanup() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    // ---- the outbound queue, committed

    void eachBatchIsOneCommitAppliedOnce()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("direct%1").arg(++m_shops);
        const QString base = QStringLiteral("users/") + uid;
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_emulator->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
            dropping = std::make_shared<AnswerDroppingUpstream>(std::move(inner));
            return dropping;
        });
        QVERIFY(client.caughtUp);
        DocumentDatabase &db = *client.db;
        runSync(db.doc(base).set(test::registeredProfile(Map{{"shopName", "Asha Stores"}, {"note", "old"}})));
        runSync(db.doc(base + QStringLiteral("/customers/c1")).set(Map{{"name", "Ravi"}, {"balance", 10.5}}));
        runSync(db.waitForPendingWrites());

        // One batch: a set with a server time, an increment through a dotted update, a field
        // deleted, a merge; its answer is lost once, so it goes out twice.
        dropping->m_drops = 1;
        WriteBatch batch = db.batch();
        batch.set(db.doc(base + QStringLiteral("/bills/b1")), Map{{"total", 40}, {"createdAt", Value::serverTimestamp()}});
        batch.update(db.doc(base + QStringLiteral("/customers/c1")),
                     Map{{"balance", Value::increment(4.5)}, {"address.city", "Pune"}});
        batch.update(db.doc(base), Map{{"note", Value::deleteField()}});
        batch.set(db.doc(base + QStringLiteral("/counters/billing")), Map{{"billNumber", Value::increment(std::int64_t(1))}},
                  SetOptions{true});
        runSync(batch.commit());
        QVERIFY(runSync(db.doc(base + QStringLiteral("/bills/b1")).get()).metadata().hasPendingWrites);
        runSync(db.waitForPendingWrites());

        QCOMPARE(client.upstream->repeatCount(), 1); // the second offer was recognised
        const Map customer = m_emulator->get(base + QStringLiteral("/customers/c1")).value();
        QCOMPARE(customer.value(QStringLiteral("balance")).toDouble(), 15.0); // once, not twice
        QCOMPARE(customer.value(QStringLiteral("address")).toMap().value(QStringLiteral("city")).toString(), QStringLiteral("Pune"));
        QCOMPARE(m_emulator->get(base + QStringLiteral("/counters/billing")).value().value(QStringLiteral("billNumber")).toInt(), 1);
        QVERIFY(!m_emulator->get(base).value().contains(QStringLiteral("note")));
        // One commit: the documents of the batch share its time, and the server time is the one
        // the database stamped, here as there.
        const QString committed = m_emulator->updateTime(base + QStringLiteral("/bills/b1"));
        QCOMPARE(m_emulator->updateTime(base + QStringLiteral("/customers/c1")), committed);
        QCOMPARE(m_emulator->updateTime(base + QStringLiteral("/counters/billing")), committed);
        const DocumentSnapshot bill = runSync(db.doc(base + QStringLiteral("/bills/b1")).get());
        QVERIFY(!bill.metadata().hasPendingWrites);
        QCOMPARE(bill.get(QStringLiteral("createdAt")).toTimestamp(),
                 m_emulator->get(base + QStringLiteral("/bills/b1")).value().value(QStringLiteral("createdAt")).toTimestamp());
    }

    // A version that named the markers without the uid ("<client>-<batch>") committed a batch
    // and stopped before it recorded the answer. After the upgrade the batch goes out again: it
    // is recognised by that marker, never applied a second time.
    void batchAnOlderVersionCommittedIsNotAppliedAgain()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("older%1").arg(++m_shops);
        const QString file = env.path(QStringLiteral("till.sqlite"));
        const QString counter = QStringLiteral("users/") + uid + QStringLiteral("/counters/bills");
        const auto countThere = [&] { return m_emulator->get(counter).value_or(Map{}).value(QStringLiteral("count")).toInt(); };
        {
            std::shared_ptr<AnswerDroppingUpstream> older;
            DirectClient client(file, m_emulator->url(), uid, [&older](std::shared_ptr<HostedUpstream> inner) {
                older = std::make_shared<AnswerDroppingUpstream>(std::move(inner));
                return older;
            });
            QVERIFY(client.caughtUp);
            older->m_stopped = true;
            runSync(client.db->doc(counter).set(Map{{"count", Value::increment(std::int64_t(1))}}, SetOptions{true}));
            QTRY_VERIFY(older->lastOffered().second > 0);
            // The batch's commit as that version made it (its marker, then its write), past the
            // rules of today, which let nobody create such a marker any more.
            const auto [clientId, batchId] = older->lastOffered();
            const QString marker = QStringLiteral("delivered_batches/") + clientId + QLatin1Char('-') + QString::number(batchId);
            const QJsonObject stampedNow{{"fieldPath", "at"}, {"setToServerValue", "REQUEST_TIME"}};
            const QJsonObject counted{{"fieldPath", "count"}, {"increment", QJsonObject{{"integerValue", "1"}}}};
            const QJsonArray committed{
                QJsonObject{{"update", QJsonObject{{"name", m_emulator->documentName(marker)},
                                                   {"fields", test::DocDbEmulator::toRest(Map{{"uid", uid}})}}},
                            {"updateTransforms", QJsonArray{stampedNow}},
                            {"currentDocument", QJsonObject{{"exists", false}}}},
                QJsonObject{{"update", QJsonObject{{"name", m_emulator->documentName(counter)}, {"fields", QJsonObject{}}}},
                            {"updateMask", QJsonObject{{"fieldPaths", QJsonArray{}}}},
                            {"updateTransforms", QJsonArray{counted}}}};
            QVERIFY(m_emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", committed}}).ok());
        }
        QCOMPARE(countThere(), std::int64_t(1));

        DirectClient client(file, m_emulator->url(), uid);
        QVERIFY(client.caughtUp);
        runSync(client.db->waitForPendingWrites());
        QCOMPARE(client.upstream->repeatCount(), 1);
        QCOMPARE(countThere(), std::int64_t(1));
        QCOMPARE(runSync(client.db->doc(counter).get()).get(QStringLiteral("count")).toInt(), std::int64_t(1));
    }

    // Answers lost five times over: the queue goes out a few seconds after the database answers
    // again, not after a pause that has doubled past half a minute.
    void queueGoesOutSoonAfterTheDatabaseAnswersAgain()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("retry%1").arg(++m_shops);
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_emulator->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
            dropping = std::make_shared<AnswerDroppingUpstream>(std::move(inner));
            return dropping;
        });
        QVERIFY(client.caughtUp);
        dropping->m_drops = 5;
        runSync(client.db->doc(QStringLiteral("users/") + uid + QStringLiteral("/customers/c1")).set(Map{{"name", "Ravi"}}));
        QTRY_COMPARE_WITH_TIMEOUT(dropping->m_drops.load(), 0, 60000);
        QElapsedTimer answered;
        answered.start();
        QTRY_COMPARE_WITH_TIMEOUT(client.db->pendingWriteCount(), std::int64_t(0), 12000);
        QVERIFY(client.db->upstreamReachable());
        qInfo("The queue went out %lld ms after the last lost answer", static_cast<long long>(answered.elapsed()));
    }

    // The database answering again (another client's write arrives) sends the queue there and
    // then, not when the pause that the failed tries have grown to runs out: what arrives is
    // taken in after the queue has gone out.
    void anAnswerFromTheDatabaseCutsTheRetryPauseShort()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("answer%1").arg(++m_shops);
        const QString customers = QStringLiteral("users/") + uid + QStringLiteral("/customers");
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_emulator->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
            dropping = std::make_shared<AnswerDroppingUpstream>(std::move(inner));
            return dropping;
        });
        QVERIFY(client.caughtUp);
        std::optional<bool> oursPendingWhenTheirsArrived;
        ListenOptions withMetadata;
        withMetadata.includeMetadataChanges = true;
        ListenerRegistration listening = client.db->collection(customers).listen(
            [&oursPendingWhenTheirsArrived](const QuerySnapshot &snapshot) {
                for (const DocumentSnapshot &document : snapshot.docs()) {
                    if (document.id() == QLatin1String("theirs") && !oursPendingWhenTheirsArrived) {
                        for (const DocumentSnapshot &ours : snapshot.docs()) {
                            if (ours.id() == QLatin1String("ours"))
                                oursPendingWhenTheirsArrived = ours.metadata().hasPendingWrites;
                        }
                    }
                }
            },
            {}, withMetadata);
        dropping->m_stopped = true;
        runSync(client.db->doc(customers + QStringLiteral("/ours")).set(Map{{"name", "Ravi"}}));
        // Three tries failed: the next is seconds away.
        QTRY_VERIFY_WITH_TIMEOUT(dropping->m_offers >= 3, 30000);

        dropping->m_stopped = false;
        m_emulator->put(customers + QStringLiteral("/theirs"), Map{{"name", "Meena"}});
        QTRY_VERIFY_WITH_TIMEOUT(oursPendingWhenTheirsArrived.has_value(), 20000);
        QCOMPARE(*oursPendingWhenTheirsArrived, false);
        QCOMPARE(m_emulator->get(customers + QStringLiteral("/ours")).value_or(Map{}).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Ravi"));
    }

    void killedWhileDeliveringLosesNothingAndRepeatsNothing_data()
    {
        QTest::addColumn<int>("leftWhenKilled");
        QTest::newRow("early") << kKilledBatches - 3;
        QTest::newRow("midway") << kKilledBatches / 2;
        QTest::newRow("late") << 4;
    }
    void killedWhileDeliveringLosesNothingAndRepeatsNothing()
    {
        QFETCH(int, leftWhenKilled);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("killed%1").arg(++m_shops);
        const QString file = env.path(QStringLiteral("till.sqlite"));
        QProcess writer;
        writer.setProgram(QCoreApplication::applicationFilePath());
        writer.setArguments(test::selfArguments() << QStringLiteral("--hosted-writer") << file << m_emulator->url() << uid);
        writer.start();
        QVERIFY(writer.waitForStarted());
        int left = kKilledBatches;
        while (left > leftWhenKilled) {
            QVERIFY2(writer.waitForReadyRead(30000), "the writer did not report progress");
            while (writer.canReadLine()) {
                const QByteArray line = writer.readLine().trimmed();
                if (line.startsWith("left "))
                    left = line.mid(5).toInt();
            }
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL); // no clean-up of any kind
        QVERIFY(writer.waitForFinished());

        // Started again on the same file: what was left is delivered, each batch once.
        DirectClient client(file, m_emulator->url(), uid);
        QVERIFY(client.caughtUp);
        runSync(client.db->waitForPendingWrites());
        const QString base = QStringLiteral("users/") + uid;
        QCOMPARE(int(m_emulator->list(base + QStringLiteral("/bills")).size()), kKilledBatches);
        QCOMPARE(m_emulator->get(base + QStringLiteral("/counters/bills")).value().value(QStringLiteral("count")).toInt(),
                 std::int64_t(kKilledBatches));
        QCOMPARE(runSync(client.db->doc(base + QStringLiteral("/counters/bills")).get()).get(QStringLiteral("count")).toInt(),
                 std::int64_t(kKilledBatches));
    }

    // ---- the other direction

    void anotherClientsWritesArriveUnderPendingOnes()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("pair%1").arg(++m_shops);
        const QString base = QStringLiteral("users/") + uid;
        DirectClient a(env.path(QStringLiteral("a.sqlite")), m_emulator->url(), uid);
        DirectClient b(env.path(QStringLiteral("b.sqlite")), m_emulator->url(), uid);
        QVERIFY(a.caughtUp && b.caughtUp);
        std::vector<QString> seen;
        ListenerRegistration listening = b.db->collection(base + QStringLiteral("/customers")).listen([&](const QuerySnapshot &snapshot) {
            for (const DocumentChange &change : snapshot.docChanges())
                seen.push_back(change.document.id() + QLatin1Char(':') + change.document.get(QStringLiteral("name")).toString());
        });
        runSync(a.db->doc(base + QStringLiteral("/customers/c1")).set(Map{{"name", "Ravi"}, {"balance", 0}}));
        QTRY_VERIFY2_WITH_TIMEOUT(std::count(seen.begin(), seen.end(), QStringLiteral("c1:Ravi")) == 1,
                                  qPrintable(QStringLiteral("B's listener saw: ") + QStringList(seen.begin(), seen.end()).join(QStringLiteral(", "))),
                                  20000);

        // B, offline, adds 10 to the balance; A meanwhile renames the customer and adds 5.
        runSync(b.db->disableNetwork());
        runSync(b.db->doc(base + QStringLiteral("/customers/c1")).update(Map{{"balance", Value::increment(std::int64_t(10))}}));
        runSync(a.db->doc(base + QStringLiteral("/customers/c1"))
                    .update(Map{{"name", "Ravi Kumar"}, {"balance", Value::increment(std::int64_t(5))}}));
        runSync(a.db->waitForPendingWrites());
        runSync(b.db->enableNetwork());
        // B's view: A's change under B's own pending one, then both acknowledged.
        QTRY_VERIFY_WITH_TIMEOUT(runSync(b.db->doc(base + QStringLiteral("/customers/c1")).get()).get(QStringLiteral("name"))
                                     == Value("Ravi Kumar"),
                                 20000);
        runSync(b.db->waitForPendingWrites());
        const DocumentSnapshot settled = runSync(b.db->doc(base + QStringLiteral("/customers/c1")).get());
        QVERIFY(!settled.metadata().hasPendingWrites);
        QCOMPARE(settled.get(QStringLiteral("balance")).toInt(), std::int64_t(15));
        QCOMPARE(m_emulator->get(base + QStringLiteral("/customers/c1")).value().value(QStringLiteral("balance")).toInt(), std::int64_t(15));
        QTRY_COMPARE_WITH_TIMEOUT(runSync(a.db->doc(base + QStringLiteral("/customers/c1")).get()).get(QStringLiteral("balance")).toInt(),
                                  std::int64_t(15), 20000);
        // A removal reaches the other side too, once it follows again.
        QVERIFY(test::waitForFollowing(*b.db));
        runSync(a.db->doc(base + QStringLiteral("/customers/c1")).remove());
        QTRY_VERIFY_WITH_TIMEOUT(!runSync(b.db->doc(base + QStringLiteral("/customers/c1")).get()).exists(), 20000);
    }

    void refusedWriteIsUndoneWithItsCode()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("refused%1").arg(++m_shops);
        const QString path = QStringLiteral("users/") + uid + QStringLiteral("/customers/c2");
        DirectClient b(env.path(QStringLiteral("b.sqlite")), m_emulator->url(), uid);
        QVERIFY(b.caughtUp);
        runSync(b.db->doc(path).set(Map{{"name", "Meena"}}));
        runSync(b.db->waitForPendingWrites());
        runSync(b.db->disableNetwork());
        // Gone there while this client was away: its update cannot apply.
        QVERIFY(m_emulator->call("DELETE", QLatin1Char('/') + path).ok());
        runSync(b.db->doc(path).update(Map{{"name", "Meena Devi"}}));
        QCOMPARE(runSync(b.db->doc(path).get()).get(QStringLiteral("name")).toString(), QStringLiteral("Meena Devi"));
        runSync(b.db->enableNetwork());
        runSync(b.db->waitForPendingWrites());
        QTRY_VERIFY_WITH_TIMEOUT(!runSync(b.db->doc(path).get()).exists(), 20000);
        QCOMPARE(b.db->pendingWriteCount(), 0);
        QVERIFY(!m_emulator->get(path));
    }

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
        const QString committed = m_emulator->updateTime(base + QStringLiteral("/bills/") + onCredit.bill->id());
        QCOMPARE(m_emulator->updateTime(base + QStringLiteral("/customers/") + customerId), committed);
        const auto entries = m_emulator->list(base + QStringLiteral("/transactions"));
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(m_emulator->updateTime(base + QStringLiteral("/transactions/") + entries.front().first), committed);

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
        QCOMPARE(m_emulator->get(base).value().value(QStringLiteral("shopName")).toString(), QStringLiteral("Asha Stores"));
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
        const auto sold = m_emulator->list(base + QStringLiteral("/bills"));
        QCOMPARE(int(sold.size()), 1);
        QJsonArray writes;
        for (int i = 0; i < kEarlierBills; ++i) {
            Map bill = sold.front().second;
            bill.insert(QStringLiteral("billNumber"), 5000 + i);
            const QString path = base + QStringLiteral("/bills/earlier-%1").arg(i);
            writes.append(QJsonObject{{"update", QJsonObject{{"name", m_emulator->documentName(path)},
                                                             {"fields", test::DocDbEmulator::toRest(bill)}}}});
        }
        QVERIFY(m_emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", writes}}).ok());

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
        QTest::qWaitFor([&] { return followingChanges >= 2 && till.db().followedGroupsCurrent(); }, 20000);

        // The desk answers on the hosted database, as an operator's console writes there.
        const QString reply = QStringLiteral("Is the printer switched on?");
        const QString ticketPath = QStringLiteral("support_tickets/") + *ticketId;
        m_emulator->put(ticketPath + QStringLiteral("/messages/desk-reply"),
                        Map{{"senderId", "admin"}, {"senderName", "Support"}, {"senderRole", "admin"}, {"text", reply},
                            {"type", "text"}, {"createdAt", Clock::now()}});
        Map ticket = m_emulator->get(ticketPath).value();
        ticket.insert(QStringLiteral("lastMessage"), reply);
        ticket.insert(QStringLiteral("lastSenderRole"), QStringLiteral("admin"));
        ticket.insert(QStringLiteral("unreadStore"), std::int64_t(1));
        m_emulator->put(ticketPath, ticket);

        // The shop's ticket list shows the unread reply, and the chat shows it in the thread.
        router.push(QStringLiteral("/support"));
        QTRY_VERIFY_WITH_TIMEOUT(onPage("ticketsList") && onPage("ticketsList")->model()->rowCount() == 1
                                     && onPage("ticketsList")->model()->index(0, 0).data(TicketListModel::UnreadRole).toBool(),
                                 20000);
        router.push(QStringLiteral("/support/") + *ticketId);
        QTRY_VERIFY_WITH_TIMEOUT(rowTexts(onPage("chatThread")).contains(reply), 20000);
        QVERIFY(rowTexts(onPage("chatThread")).contains(QStringLiteral("Nothing comes out")));

        // A notice that an operator sends to the shop reaches its notifications.
        m_emulator->put(QStringLiteral("users/") + shop.uid + QStringLiteral("/notifications/festival"),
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
        const QList<int> stored = hostedBillNumbers(*m_emulator, shop.uid);
        QCOMPARE(int(stored.size()), total);
        QCOMPARE(int(std::set<int>(stored.begin(), stored.end()).size()), total);
        // The counter holds the last number any till reserved.
        QVERIFY(m_emulator->get(QStringLiteral("users/") + shop.uid + QStringLiteral("/counters/billing"))
                    .value()
                    .value(QStringLiteral("billNumber"))
                    .toInt()
                >= *std::max_element(stored.begin(), stored.end()));
        // Both tills list every bill once.
        QTRY_COMPARE_WITH_TIMEOUT(int(runSync(OfflineStorageService::countBills())), total, 20000);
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
        QCOMPARE(int(hostedBillNumbers(*m_emulator, shop.uid).size()), kSales);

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
            const docdb::SalvageReport report = runSync(databaseRepair::rebuild(file));
            QVERIFY(QFileInfo::exists(report.keptAs));
        }
        QVERIFY2(localBillCount(file, shop.uid) < kSales, "the damage must cost bills for the test to show them fetched");

        test::HostedTill again(folder, shop.settings);
        QTRY_COMPARE_WITH_TIMEOUT(int(runSync(OfflineStorageService::countBills())), kSales, 30000);
        const SaleOutcome next = again.sell(10);
        QVERIFY(next.bill);
        QVERIFY2(next.bill->billNumber() > kSales, qPrintable(QString::number(next.bill->billNumber())));
    }

    // ---- tenancy, at the database with the rules loaded

    void oneShopsTokenOpensNothingOfAnother()
    {
        const QString mine = QStringLiteral("tenant%1").arg(++m_shops);
        const QString theirs = QStringLiteral("tenant%1").arg(++m_shops);
        m_emulator->put(QStringLiteral("users/") + theirs + QStringLiteral("/bills/b1"), Map{{"total", 99}});
        const QString token = shopToken(mine);
        const QString theirBill = QStringLiteral("/users/") + theirs + QStringLiteral("/bills/b1");
        QCOMPARE(m_emulator->call("GET", theirBill, {}, token).status, QStringLiteral("PERMISSION_DENIED"));
        const QJsonObject query{{"structuredQuery", QJsonObject{{"from", QJsonArray{QJsonObject{{"collectionId", "bills"}}}}}}};
        QCOMPARE(m_emulator->call("POST", QStringLiteral("/users/") + theirs + QStringLiteral(":runQuery"), query, token).status,
                 QStringLiteral("PERMISSION_DENIED"));
        const QJsonObject everything{{"structuredQuery", QJsonObject{{"from", QJsonArray{QJsonObject{{"allDescendants", true}}}}}}};
        QCOMPARE(m_emulator->call("POST", QStringLiteral("/users/") + theirs + QStringLiteral(":runQuery"), everything, token).status,
                 QStringLiteral("PERMISSION_DENIED"));
        for (const QString &path : {theirBill.mid(1), QStringLiteral("users/") + theirs}) {
            const QJsonObject write{{"update", QJsonObject{{"name", m_emulator->documentName(path)},
                                                           {"fields", test::DocDbEmulator::toRest(Map{{"total", 0}})}}}};
            QCOMPARE(m_emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}}, token).status,
                     QStringLiteral("PERMISSION_DENIED"));
        }
        QCOMPARE(m_emulator->get(theirBill.mid(1)).value().value(QStringLiteral("total")).toInt(), std::int64_t(99));
        // Their own tree opens to each.
        QVERIFY(m_emulator->call("GET", theirBill, {}, shopToken(theirs)).ok());
    }
};

static int runHostedDatabaseTests(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--hosted-writer"))
        return runHostedWriter(args.mid(2));
    if (args.size() >= 10 && args[1] == QLatin1String("--hosted-till"))
        return runHostedTillProcess(args.mid(2));
    TestHostedDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TOLVEX_TEST_ENTRY(runHostedDatabaseTests)

#include "tst_hosted_database.moc"
