// A shop's documents on the hosted database, against its official emulator (started once for
// this program, with the repository's security rules), written by a document file without the
// program around it: each queued batch is one commit, applied once however often it is sent (an
// answer lost, the program killed while delivering); what one client writes reaches the other,
// under its own pending writes; a refusal undoes the write; and one shop's token opens nothing of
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
#include "support/hosted_test_case.h"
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
#include <mutex>
#include <cstdio>
#include <unistd.h>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

const QString kHostedProject = QStringLiteral("tolvex-test");
const QString kHostedKey = QStringLiteral("hosted-key");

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

} // namespace

class TestHostedDatabase : public test::HostedTestCase {
    Q_OBJECT
public:
    TestHostedDatabase() : HostedTestCase({kHostedProject, test::DocDbEmulator::repositoryRules()}) {}

private:
    int m_shops = 0;

private Q_SLOTS:
    // ---- the outbound queue, committed

    void eachBatchIsOneCommitAppliedOnce()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("direct%1").arg(++m_shops);
        const QString base = QStringLiteral("users/") + uid;
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_database->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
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
        batch.set(db.doc(base + QStringLiteral("/settings/tally")), Map{{"count", Value::increment(std::int64_t(1))}}, SetOptions{true});
        runSync(batch.commit());
        QVERIFY(runSync(db.doc(base + QStringLiteral("/bills/b1")).get()).metadata().hasPendingWrites);
        runSync(db.waitForPendingWrites());

        QCOMPARE(client.upstream->repeatCount(), 1); // the second offer was recognised
        const Map customer = m_database->get(base + QStringLiteral("/customers/c1")).value();
        QCOMPARE(customer.value(QStringLiteral("balance")).toDouble(), 15.0); // once, not twice
        QCOMPARE(customer.value(QStringLiteral("address")).toMap().value(QStringLiteral("city")).toString(), QStringLiteral("Pune"));
        QCOMPARE(m_database->get(base + QStringLiteral("/settings/tally")).value().value(QStringLiteral("count")).toInt(), 1);
        QVERIFY(!m_database->get(base).value().contains(QStringLiteral("note")));
        // One commit: the documents of the batch share its time, and the server time is the one
        // the database stamped, here as there.
        const QString committed = m_database->updateTime(base + QStringLiteral("/bills/b1"));
        QCOMPARE(m_database->updateTime(base + QStringLiteral("/customers/c1")), committed);
        QCOMPARE(m_database->updateTime(base + QStringLiteral("/settings/tally")), committed);
        const DocumentSnapshot bill = runSync(db.doc(base + QStringLiteral("/bills/b1")).get());
        QVERIFY(!bill.metadata().hasPendingWrites);
        QCOMPARE(bill.get(QStringLiteral("createdAt")).toTimestamp(),
                 m_database->get(base + QStringLiteral("/bills/b1")).value().value(QStringLiteral("createdAt")).toTimestamp());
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
        const auto countThere = [&] { return m_database->get(counter).value_or(Map{}).value(QStringLiteral("count")).toInt(); };
        {
            std::shared_ptr<AnswerDroppingUpstream> older;
            DirectClient client(file, m_database->url(), uid, [&older](std::shared_ptr<HostedUpstream> inner) {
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
                QJsonObject{{"update", QJsonObject{{"name", m_database->documentName(marker)},
                                                   {"fields", test::DocDbEmulator::toRest(Map{{"uid", uid}})}}},
                            {"updateTransforms", QJsonArray{stampedNow}},
                            {"currentDocument", QJsonObject{{"exists", false}}}},
                QJsonObject{{"update", QJsonObject{{"name", m_database->documentName(counter)}, {"fields", QJsonObject{}}}},
                            {"updateMask", QJsonObject{{"fieldPaths", QJsonArray{}}}},
                            {"updateTransforms", QJsonArray{counted}}}};
            QVERIFY(m_database->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", committed}}).ok());
        }
        QCOMPARE(countThere(), std::int64_t(1));

        DirectClient client(file, m_database->url(), uid);
        QVERIFY(client.caughtUp);
        runSync(client.db->waitForPendingWrites());
        QCOMPARE(client.upstream->repeatCount(), 1);
        QCOMPARE(countThere(), std::int64_t(1));
        QCOMPARE(runSync(client.db->doc(counter).get()).get(QStringLiteral("count")).toInt(), std::int64_t(1));
    }

    // Six sales queued offline go out together on the write stream; the database refuses the
    // third (it writes into another shop's records, which only the rules there forbid here). The
    // stream stops on it, and the three behind it go out again: applied once each, in order.
    void aRefusedBatchAmongThoseOutLeavesTheRestInOrder()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("order%1").arg(++m_shops);
        const QString base = QStringLiteral("users/") + uid;
        auto upstream = std::make_shared<HostedUpstream>(HostedDatabaseAddress{m_database->url(), kHostedProject},
                                                         [](const AuthContext &) -> AccessCheck { return [](const AccessRequest &) {}; });
        DocumentDatabase db(env.path(QStringLiteral("a.sqlite")), upstream);
        db.setIdTokenSource([uid](bool) { return shopTokenTask(uid); });
        db.setAuthContext(AuthContext{uid, uid + QStringLiteral("@shop.in"), false});
        db.followCollectionGroup(QStringLiteral("bills"));
        QVERIFY(test::waitForFollowing(db));
        runSync(db.disableNetwork());
        const DocumentRef tally = db.doc(base + QStringLiteral("/counters/tally"));
        for (int n = 1; n <= 6; ++n) {
            WriteBatch sale = db.batch();
            sale.set(db.doc(base + QStringLiteral("/bills/b%1").arg(n)), Map{{"number", n}});
            sale.set(tally, Map{{"sales", Value::increment(std::int64_t(1))}, {"last", n}}, SetOptions{true});
            if (n == 3)
                sale.set(db.doc(QStringLiteral("users/someone-else/bills/b3")), Map{{"number", n}});
            runSync(sale.commit());
        }
        runSync(db.enableNetwork());
        QVERIFY(QTest::qWaitFor([&db] { return db.pendingWriteCount() == 0; }, 30'000));

        QCOMPARE(upstream->committedCount(), std::int64_t(5));
        QCOMPARE(upstream->repeatCount(), std::int64_t(0));
        QStringList there;
        for (const auto &[id, bill] : m_database->list(base + QStringLiteral("/bills")))
            there << id;
        there.sort();
        QCOMPARE(there, (QStringList{"b1", "b2", "b4", "b5", "b6"}));
        QVERIFY(!m_database->get(QStringLiteral("users/someone-else/bills/b3")));
        const Map counted = m_database->get(base + QStringLiteral("/counters/tally")).value();
        QCOMPARE(counted.value(QStringLiteral("sales")).toInt(), 5);
        QCOMPARE(counted.value(QStringLiteral("last")).toInt(), 6); // the last one applied last
        // Here as there: the refused sale undone, the rest settled.
        QVERIFY(!runSync(db.doc(base + QStringLiteral("/bills/b3")).get()).exists());
        const DocumentSnapshot local = runSync(tally.get());
        QCOMPARE(local.get("sales").toInt(), std::int64_t(5));
        QVERIFY(!local.metadata().hasPendingWrites);
    }

    // Answers lost five times over: the queue goes out a few seconds after the database answers
    // again, not after a pause that has doubled past half a minute.
    void queueGoesOutSoonAfterTheDatabaseAnswersAgain()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("retry%1").arg(++m_shops);
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_database->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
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
    // then, not when the pause that the failed tries have grown to runs out: the queue is on its
    // way by the time what arrived is shown.
    void anAnswerFromTheDatabaseCutsTheRetryPauseShort()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        const QString uid = QStringLiteral("answer%1").arg(++m_shops);
        const QString customers = QStringLiteral("users/") + uid + QStringLiteral("/customers");
        std::shared_ptr<AnswerDroppingUpstream> dropping;
        DirectClient client(env.path(QStringLiteral("a.sqlite")), m_database->url(), uid, [&dropping](std::shared_ptr<HostedUpstream> inner) {
            dropping = std::make_shared<AnswerDroppingUpstream>(std::move(inner));
            return dropping;
        });
        QVERIFY(client.caughtUp);
        std::optional<int> offersWhenTheirsArrived;
        ListenerRegistration listening = client.db->collection(customers).listen([&](const QuerySnapshot &snapshot) {
            for (const DocumentSnapshot &document : snapshot.docs()) {
                if (document.id() == QLatin1String("theirs") && !offersWhenTheirsArrived)
                    offersWhenTheirsArrived = dropping->m_offers.load();
            }
        });
        dropping->m_stopped = true;
        runSync(client.db->doc(customers + QStringLiteral("/ours")).set(Map{{"name", "Ravi"}}));
        // Three tries failed: the next is four seconds away.
        QTRY_VERIFY_WITH_TIMEOUT(dropping->m_offers >= 3, 30000);
        runSync(client.db->whenIdle());
        const int offersBefore = dropping->m_offers.load();

        dropping->m_stopped = false;
        m_database->put(customers + QStringLiteral("/theirs"), Map{{"name", "Meena"}});
        QTRY_VERIFY_WITH_TIMEOUT(offersWhenTheirsArrived.has_value(), 20000);
        QVERIFY2(*offersWhenTheirsArrived > offersBefore, "the queue waited out its pause");
        QTRY_COMPARE_WITH_TIMEOUT(client.db->pendingWriteCount(), std::int64_t(0), 20000);
        QCOMPARE(m_database->get(customers + QStringLiteral("/ours")).value_or(Map{}).value(QStringLiteral("name")).toString(),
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
        writer.setArguments(test::selfArguments() << QStringLiteral("--hosted-writer") << file << m_database->url() << uid);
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
        DirectClient client(file, m_database->url(), uid);
        QVERIFY(client.caughtUp);
        runSync(client.db->waitForPendingWrites());
        const QString base = QStringLiteral("users/") + uid;
        QCOMPARE(int(m_database->list(base + QStringLiteral("/bills")).size()), kKilledBatches);
        QCOMPARE(m_database->get(base + QStringLiteral("/counters/bills")).value().value(QStringLiteral("count")).toInt(),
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
        DirectClient a(env.path(QStringLiteral("a.sqlite")), m_database->url(), uid);
        DirectClient b(env.path(QStringLiteral("b.sqlite")), m_database->url(), uid);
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
        // (The emulator may take long on a busy machine: the order is what counts here.)
        QTRY_VERIFY2_WITH_TIMEOUT(runSync(b.db->doc(base + QStringLiteral("/customers/c1")).get()).get(QStringLiteral("name"))
                                      == Value("Ravi Kumar"),
                                  qPrintable(QStringLiteral("B's listener saw: ") + QStringList(seen.begin(), seen.end()).join(QStringLiteral(", "))),
                                  60000);
        runSync(b.db->waitForPendingWrites());
        const DocumentSnapshot settled = runSync(b.db->doc(base + QStringLiteral("/customers/c1")).get());
        QVERIFY(!settled.metadata().hasPendingWrites);
        QCOMPARE(settled.get(QStringLiteral("balance")).toInt(), std::int64_t(15));
        QCOMPARE(m_database->get(base + QStringLiteral("/customers/c1")).value().value(QStringLiteral("balance")).toInt(), std::int64_t(15));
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
        DirectClient b(env.path(QStringLiteral("b.sqlite")), m_database->url(), uid);
        QVERIFY(b.caughtUp);
        runSync(b.db->doc(path).set(Map{{"name", "Meena"}}));
        runSync(b.db->waitForPendingWrites());
        runSync(b.db->disableNetwork());
        // Gone there while this client was away: its update cannot apply.
        QVERIFY(m_database->call("DELETE", QLatin1Char('/') + path).ok());
        runSync(b.db->doc(path).update(Map{{"name", "Meena Devi"}}));
        QCOMPARE(runSync(b.db->doc(path).get()).get(QStringLiteral("name")).toString(), QStringLiteral("Meena Devi"));
        runSync(b.db->enableNetwork());
        runSync(b.db->waitForPendingWrites());
        QTRY_VERIFY_WITH_TIMEOUT(!runSync(b.db->doc(path).get()).exists(), 20000);
        QCOMPARE(b.db->pendingWriteCount(), 0);
        QVERIFY(!m_database->get(path));
    }

    // ---- tenancy, at the database with the rules loaded

    void oneShopsTokenOpensNothingOfAnother()
    {
        const QString mine = QStringLiteral("tenant%1").arg(++m_shops);
        const QString theirs = QStringLiteral("tenant%1").arg(++m_shops);
        m_database->put(QStringLiteral("users/") + theirs + QStringLiteral("/bills/b1"), Map{{"total", 99}});
        const QString token = shopToken(mine);
        const QString theirBill = QStringLiteral("/users/") + theirs + QStringLiteral("/bills/b1");
        QCOMPARE(m_database->call("GET", theirBill, {}, token).status, QStringLiteral("PERMISSION_DENIED"));
        const QJsonObject query{{"structuredQuery", QJsonObject{{"from", QJsonArray{QJsonObject{{"collectionId", "bills"}}}}}}};
        QCOMPARE(m_database->call("POST", QStringLiteral("/users/") + theirs + QStringLiteral(":runQuery"), query, token).status,
                 QStringLiteral("PERMISSION_DENIED"));
        const QJsonObject everything{{"structuredQuery", QJsonObject{{"from", QJsonArray{QJsonObject{{"allDescendants", true}}}}}}};
        QCOMPARE(m_database->call("POST", QStringLiteral("/users/") + theirs + QStringLiteral(":runQuery"), everything, token).status,
                 QStringLiteral("PERMISSION_DENIED"));
        for (const QString &path : {theirBill.mid(1), QStringLiteral("users/") + theirs}) {
            const QJsonObject write{{"update", QJsonObject{{"name", m_database->documentName(path)},
                                                           {"fields", test::DocDbEmulator::toRest(Map{{"total", 0}})}}}};
            QCOMPARE(m_database->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}}, token).status,
                     QStringLiteral("PERMISSION_DENIED"));
        }
        QCOMPARE(m_database->get(theirBill.mid(1)).value().value(QStringLiteral("total")).toInt(), std::int64_t(99));
        // Their own tree opens to each.
        QVERIFY(m_database->call("GET", theirBill, {}, shopToken(theirs)).ok());
    }
};

static int runHostedDatabaseTests(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--hosted-writer"))
        return test::afterTests(runHostedWriter(args.mid(2)));
    TestHostedDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return test::afterTests(QTest::qExec(&test, argc, argv));
}
TOLVEX_TEST_ENTRY(runHostedDatabaseTests)

#include "tst_hosted_database.moc"
