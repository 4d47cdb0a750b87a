// The hosted upstream without a database to reach: a document database on it closed while it
// follows the shop's tree, again and again, with its listen stream refused at once or left
// waiting by a server that never answers. The follower stops on the database's own thread
// (where it may be busy at that very moment), no write goes out on a stream that has ended, and
// a stream that ends after its upstream went does not take gRPC's threads down with it.
// A listen target that the database never makes current (as its emulator does now and then)
// does not stop the follower for good: it opens the stream again. A token that comes only after
// the database closed, or a call's answer that never comes, keeps nothing waiting: the
// follower, a delivery and a transaction that asked for it ended with the close. And the database's side of an
// upstream that holds documents, driven by the test: a complete listing that leaves out a
// document known from the upstream has it looked up before it goes; a live read from the server
// keeps to its query's limit where the server lists past it. The database answering again
// hurries the upstream; one call left unanswered shows the database unreachable.

#include "backend/docdb/embedded_database.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/hosted/grpc_calls.h"
#include "platform/docdb/hosted/hosted_upstream.h"
#include "platform/docdb/hosted/write_channel.h"

#include "platform/async/async.h"
#include "platform/async/run_sync.h"

#include "google/firestore/v1/firestore.grpc.pb.h"
#include <grpcpp/grpcpp.h>

#include "support/hosted_identity_server.h"
#include "support/test_env.h"

#include <QTcpServer>

#include <condition_variable>
#include <mutex>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::docdb;

namespace {

// A local port that nothing listens on: the follower's stream fails and is opened again.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A listen server of the hosted database's interface that makes each target current at once,
// except, on its first stream, the target of the collection group `silentGroup`: that one is
// added and then never spoken of again.
class StallingListenServer final : public google::firestore::v1::Firestore::Service {
public:
    explicit StallingListenServer(std::string silentGroup) : m_silentGroup(std::move(silentGroup))
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~StallingListenServer() override { m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int streamsOpened() const { return m_streams.load(); }

    grpc::Status Listen(grpc::ServerContext *,
                        grpc::ServerReaderWriter<google::firestore::v1::ListenResponse, google::firestore::v1::ListenRequest> *stream) override
    {
        using google::firestore::v1::ListenResponse;
        using google::firestore::v1::TargetChange;
        const bool first = m_streams.fetch_add(1) == 0;
        google::firestore::v1::ListenRequest request;
        std::int64_t readSeconds = 1'800'000'000;
        while (stream->Read(&request)) {
            if (!request.has_add_target())
                continue;
            const auto &target = request.add_target();
            ListenResponse added;
            added.mutable_target_change()->set_target_change_type(TargetChange::ADD);
            added.mutable_target_change()->add_target_ids(target.target_id());
            stream->Write(added);
            const bool silent = first && target.has_query() && target.query().structured_query().from_size() > 0
                                && target.query().structured_query().from(0).collection_id() == m_silentGroup;
            if (silent)
                continue;
            ListenResponse current;
            current.mutable_target_change()->set_target_change_type(TargetChange::CURRENT);
            current.mutable_target_change()->add_target_ids(target.target_id());
            current.mutable_target_change()->mutable_read_time()->set_seconds(++readSeconds);
            stream->Write(current);
            ListenResponse consistent; // every target current up to here (as far as this server tells)
            consistent.mutable_target_change()->set_resume_token("token");
            consistent.mutable_target_change()->mutable_read_time()->set_seconds(++readSeconds);
            stream->Write(consistent);
        }
        return grpc::Status::OK;
    }

private:
    std::string m_silentGroup;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
    std::atomic<int> m_streams{0};
};

// A server of the hosted database's interface that follows a shop's tree as the hosted service
// may: its first stream lists one customer, every later stream lists the customers again from
// scratch (a reset) without it, at a later time. It answers look-ups of that customer as the
// test says: still there, or gone.
class RelistingServer final : public google::firestore::v1::Firestore::Service {
public:
    RelistingServer(std::string documentName, bool stillThere) : m_name(std::move(documentName)), m_stillThere(stillThere)
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~RelistingServer() override { m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int streamsOpened() const { return m_streams.load(); }
    int lookUps() const { return m_lookUps.load(); }
    static constexpr std::int64_t kWrittenAt = 1'800'000'000;

    grpc::Status Listen(grpc::ServerContext *,
                        grpc::ServerReaderWriter<google::firestore::v1::ListenResponse, google::firestore::v1::ListenRequest> *stream) override
    {
        using google::firestore::v1::ListenResponse;
        using google::firestore::v1::TargetChange;
        const bool first = m_streams.fetch_add(1) == 0;
        google::firestore::v1::ListenRequest request;
        while (stream->Read(&request)) {
            if (!request.has_add_target())
                continue;
            const auto &target = request.add_target();
            const bool customers = target.has_query();
            ListenResponse added;
            added.mutable_target_change()->set_target_change_type(TargetChange::ADD);
            added.mutable_target_change()->add_target_ids(target.target_id());
            stream->Write(added);
            if (customers && first) {
                ListenResponse listed;
                *listed.mutable_document_change()->mutable_document() = document();
                listed.mutable_document_change()->add_target_ids(target.target_id());
                stream->Write(listed);
            } else if (customers) {
                ListenResponse reset;
                reset.mutable_target_change()->set_target_change_type(TargetChange::RESET);
                reset.mutable_target_change()->add_target_ids(target.target_id());
                stream->Write(reset);
            }
            ListenResponse current;
            current.mutable_target_change()->set_target_change_type(TargetChange::CURRENT);
            current.mutable_target_change()->add_target_ids(target.target_id());
            stream->Write(current);
            ListenResponse consistent;
            consistent.mutable_target_change()->set_resume_token("token");
            consistent.mutable_target_change()->mutable_read_time()->set_seconds(++m_readSeconds);
            stream->Write(consistent);
        }
        return grpc::Status::OK;
    }

    grpc::Status GetDocument(grpc::ServerContext *, const google::firestore::v1::GetDocumentRequest *request,
                             google::firestore::v1::Document *response) override
    {
        ++m_lookUps;
        if (request->name() != m_name || !m_stillThere)
            return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such document");
        *response = document();
        return grpc::Status::OK;
    }

private:
    google::firestore::v1::Document document() const
    {
        google::firestore::v1::Document doc;
        doc.set_name(m_name);
        (*doc.mutable_fields())["name"].set_string_value("Ravi");
        doc.mutable_update_time()->set_seconds(kWrittenAt);
        return doc;
    }

    std::string m_name;
    bool m_stillThere;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
    std::atomic<int> m_streams{0};
    std::atomic<int> m_lookUps{0};
    std::atomic<std::int64_t> m_readSeconds{kWrittenAt};
};

// A server of the hosted database's interface that lists every document of a query's collection
// it holds, whatever the query's limit: a live result gathered from such changes is more than the
// query asks for until the client keeps to the limit.
class UnlimitedListingServer final : public google::firestore::v1::Firestore::Service {
public:
    UnlimitedListingServer()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~UnlimitedListingServer() override { m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    grpc::Status Listen(grpc::ServerContext *,
                        grpc::ServerReaderWriter<google::firestore::v1::ListenResponse, google::firestore::v1::ListenRequest> *stream) override
    {
        using google::firestore::v1::ListenResponse;
        using google::firestore::v1::TargetChange;
        google::firestore::v1::ListenRequest request;
        while (stream->Read(&request)) {
            if (!request.has_add_target())
                continue;
            const auto &target = request.add_target();
            ListenResponse added;
            added.mutable_target_change()->set_target_change_type(TargetChange::ADD);
            added.mutable_target_change()->add_target_ids(target.target_id());
            stream->Write(added);
            // Listed out of the query's order, as changes come.
            for (const int n : {3, 1, 2}) {
                if (!target.has_query())
                    break;
                ListenResponse listed;
                google::firestore::v1::Document *doc = listed.mutable_document_change()->mutable_document();
                doc->set_name("projects/tolvex-test/databases/(default)/documents/users/shop1/notes/n" + std::to_string(n));
                (*doc->mutable_fields())["at"].set_integer_value(n);
                doc->mutable_update_time()->set_seconds(1'800'000'000);
                listed.mutable_document_change()->add_target_ids(target.target_id());
                stream->Write(listed);
            }
            ListenResponse current;
            current.mutable_target_change()->set_target_change_type(TargetChange::CURRENT);
            current.mutable_target_change()->add_target_ids(target.target_id());
            stream->Write(current);
            ListenResponse consistent;
            consistent.mutable_target_change()->set_resume_token("token");
            consistent.mutable_target_change()->mutable_read_time()->set_seconds(1'800'000'001);
            stream->Write(consistent);
        }
        return grpc::Status::OK;
    }

private:
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

// ID tokens that the account's side hands over only once the test lets them go.
struct HeldToken {
    QString token;
    bool holding = true;
    std::vector<std::coroutine_handle<>> asking;
    void letGo()
    {
        holding = false;
        for (const std::coroutine_handle<> asker : std::exchange(asking, {}))
            asker.resume();
    }
};

QCoro::Task<QString> heldToken(std::shared_ptr<HeldToken> held)
{
    struct Wait {
        std::shared_ptr<HeldToken> held;
        bool await_ready() const { return !held->holding; }
        void await_suspend(std::coroutine_handle<> asker) { held->asking.push_back(asker); }
        void await_resume() const {}
    } wait{held};
    co_await wait;
    QString token = held->token; // a copy: the task takes what it returns
    co_return token;
}

// A server of the hosted database's interface that takes commits, write streams and
// transactions and answers none of them while it runs (its listen stream is not offered).
class UnansweringServer final : public google::firestore::v1::Firestore::Service {
public:
    UnansweringServer()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~UnansweringServer() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopped.notify_all();
        m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int callsTaken() const { return m_calls.load(); }

    grpc::Status Commit(grpc::ServerContext *, const google::firestore::v1::CommitRequest *,
                        google::firestore::v1::CommitResponse *) override
    {
        return holdUntilStopped();
    }
    grpc::Status BeginTransaction(grpc::ServerContext *, const google::firestore::v1::BeginTransactionRequest *,
                                  google::firestore::v1::BeginTransactionResponse *) override
    {
        return holdUntilStopped();
    }
    grpc::Status Write(grpc::ServerContext *,
                       grpc::ServerReaderWriter<google::firestore::v1::WriteResponse, google::firestore::v1::WriteRequest> *) override
    {
        return holdUntilStopped();
    }

private:
    grpc::Status holdUntilStopped()
    {
        ++m_calls;
        std::unique_lock lock(m_mutex);
        m_stopped.wait(lock, [this] { return m_stopping; });
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stopped");
    }

    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
    std::atomic<int> m_calls{0};
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
};

// An upstream that holds documents, played by the test: it acknowledges each batch at the
// version the test sets, sends the database what the test gives it, and notes the look-ups it
// is asked for (answering them as the test says, or refusing to look anything up).
class ScriptedUpstream : public Upstream {
public:
    void checkAccess(const AuthContext &, const AccessRequest &) const override {}
    bool holdsDocuments() const override { return true; }
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &) override
    {
        Acknowledgement ack;
        ack.serverTime = Timestamp::fromMicros(commitVersion);
        ack.version = ack.serverTime;
        co_return ack;
    }
    void attach(QObject *context, Downstream downstream) override
    {
        m_context = context;
        m_downstream = std::move(downstream);
    }
    bool confirmUnlisted(const QString &, const std::vector<QString> &paths, Timestamp) override
    {
        lookedUp.insert(lookedUp.end(), paths.begin(), paths.end());
        return looksUp;
    }
    void hurry() override { ++hurries; }
    // On the database's own thread, as an upstream sends.
    void send(RemoteChanges changes)
    {
        QMetaObject::invokeMethod(m_context, [this, changes] { m_downstream.receive(changes); });
    }
    // Says that it could not be reached, or that it answers again, as an upstream does.
    void reach(bool reachable)
    {
        QMetaObject::invokeMethod(m_context, [this, reachable] { m_downstream.reached(reachable); });
    }

    std::int64_t commitVersion = 0;
    bool looksUp = true;
    std::vector<QString> lookedUp;
    std::atomic<int> hurries{0};

private:
    QObject *m_context = nullptr;
    Downstream m_downstream;
};

// A till of shop1, signed in with a token of the identity stand-in, following the hosted
// service at `url`.
struct Shop1Till {
    test::TestEnv env;
    test::HostedIdentityServer identity{QStringLiteral("tolvex-test"), QStringLiteral("key")};
    QString token = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}},
                                        QStringLiteral("password"));
    DocumentDatabase db;

    explicit Shop1Till(const QString &url)
        : db(preparedPath(env), std::make_shared<HostedUpstream>(HostedDatabaseAddress{url, QStringLiteral("tolvex-test")},
                                                                  &backend::docdb::embeddedAccessCheck))
    {
        db.setIdTokenSource([token = token](bool) -> QCoro::Task<QString> { co_return token; });
        db.setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
    }

    static QString preparedPath(const test::TestEnv &env)
    {
        QDir().mkpath(env.dataDir());
        return env.path(QStringLiteral("till.sqlite"));
    }
};

} // namespace

class TestHostedUpstream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closingWhileFollowingLeavesNothingRunning_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("refused") << false;
        QTest::newRow("never answered") << true;
    }
    void closingWhileFollowingLeavesNothingRunning()
    {
        QFETCH(bool, answered);
        // Connections are taken (by the system, on its listen queue) and never answered.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const int port = answered ? silent.serverPort() : closedPort();
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        test::HostedIdentityServer identity(QStringLiteral("tolvex-test"), QStringLiteral("key"));
        const QString token = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}},
                                                  QStringLiteral("password"));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        for (int round = 0; round < 25; ++round) {
            int asked = 0;
            auto upstream = std::make_shared<HostedUpstream>(HostedDatabaseAddress{address, QStringLiteral("tolvex-test")},
                                                             &backend::docdb::embeddedAccessCheck);
            auto db = std::make_unique<DocumentDatabase>(env.path(QStringLiteral("till.sqlite")), upstream);
            db->setIdTokenSource([&asked, token](bool) -> QCoro::Task<QString> {
                ++asked;
                co_return token;
            });
            db->setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
            db->followCollectionGroup(QStringLiteral("bills"));
            // The follower has started opening its stream on the database's thread (and the
            // silent server has been reached).
            QTRY_VERIFY(asked > 0 && (!answered || silent.hasPendingConnections()));
            db.reset();
        }
    }

    // The database closes while something waits for an ID token (asked for on the window's
    // thread, it comes only after the close) or for a call's answer (from a server that answers
    // only once it stops). What waited ended with the close, on its own thread and while the database was
    // still there: nothing keeps the upstream (nor the token source it holds) alive after that.
    void closingEndsWhatWaits_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<bool>("forAnswer");
        QTest::newRow("following, for a token") << QStringLiteral("following") << false;
        QTest::newRow("delivering, for a token") << QStringLiteral("delivering") << false;
        QTest::newRow("transaction, for a token") << QStringLiteral("transaction") << false;
        QTest::newRow("delivering, for an answer") << QStringLiteral("delivering") << true;
        QTest::newRow("transaction, for an answer") << QStringLiteral("transaction") << true;
    }
    void closingEndsWhatWaits()
    {
        QFETCH(QString, waiting);
        QFETCH(bool, forAnswer);
        UnansweringServer server;
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        test::HostedIdentityServer identity(QStringLiteral("tolvex-test"), QStringLiteral("key"));
        auto held = std::make_shared<HeldToken>();
        held->token = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}}, QStringLiteral("password"));
        held->holding = !forAnswer;
        auto sourceHeld = std::make_shared<int>(0);
        const std::weak_ptr<int> sourceAlive = sourceHeld;
        auto upstream = std::make_shared<HostedUpstream>(HostedDatabaseAddress{server.url(), QStringLiteral("tolvex-test")},
                                                         &backend::docdb::embeddedAccessCheck);
        auto db = std::make_unique<DocumentDatabase>(env.path(QStringLiteral("till.sqlite")), upstream);
        db->setIdTokenSource([held, sourceHeld = std::exchange(sourceHeld, {})](bool) { return heldToken(held); });
        db->setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
        std::optional<QCoro::Task<>> transaction;
        if (waiting == QLatin1String("following")) {
            db->followCollectionGroup(QStringLiteral("bills"));
        } else if (waiting == QLatin1String("delivering")) {
            async::runSync(db->doc(QStringLiteral("users/shop1/bills/b1")).set(Map{{"total", 1200}}));
        } else {
            transaction = db->runTransaction([bill = db->doc(QStringLiteral("users/shop1/bills/b1"))](Transaction &t) -> QCoro::Task<> {
                co_await t.get(bill);
            });
        }
        if (forAnswer) {
            QTRY_COMPARE(server.callsTaken(), 1); // the write stream, or the transaction's start
        } else {
            // The follower of the signed-in tree asks too, beside the delivery or the transaction.
            QTRY_COMPARE(held->asking.size(), std::size_t(waiting == QLatin1String("following") ? 1 : 2));
        }

        upstream.reset();
        db.reset();
        if (transaction) {
            QVERIFY(transaction->isReady());
            QVERIFY_THROWS_EXCEPTION(DatabaseClosedError, async::runSync(std::move(*transaction)));
        }
        held->letGo();
        QTRY_VERIFY(sourceAlive.expired());
    }

    // A profile load waits for the shop's profile to arrive from the upstream (its caller gives
    // up after a while, and the wait goes on): the database closing ends the wait with
    // DatabaseClosedError, so the load never goes on to read from a database that is gone (the
    // program crashed at its close after a profile load on a slow link had given up).
    void closingEndsTheWaitForTheProfile()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto db = std::make_unique<DocumentDatabase>(env.path(QStringLiteral("till.sqlite")), std::make_shared<ScriptedUpstream>());
        db->setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
        QCoro::Task<> waiting = db->whenProfileFollowed();
        async::runSync(db->whenIdle());
        QVERIFY(!waiting.isReady());
        db.reset();
        QTRY_VERIFY(waiting.isReady());
        QVERIFY_THROWS_EXCEPTION(DatabaseClosedError, async::runSync(std::move(waiting)));
    }

    void silentTargetOpensTheStreamAgain()
    {
        StallingListenServer server("customers");
        Shop1Till till(server.url());
        DocumentDatabase &db = till.db;
        db.followCollectionGroup(QStringLiteral("bills"));
        db.followCollectionGroup(QStringLiteral("customers"));
        // The first stream never makes "customers" current; the second one does.
        QTRY_VERIFY_WITH_TIMEOUT(db.followedGroupsCurrent(), 60000);
        QCOMPARE(server.streamsOpened(), 2);
        // Each answer of the streams was heard, the silent stream's too.
        QVERIFY(db.upstreamHeard() >= 8);
    }

    // A channel pings a quiet connection no more often than gRPC servers accept by default (one
    // ping in five minutes, the emulator's and the hosted service's too), and not at all
    // without a call: a client that pings sooner loses the connection with every stream on it.
    void keepAlivePingsStayWithinWhatServersAccept()
    {
        const HostedDatabaseAddress address;
        const grpc::ChannelArguments arguments = hosted::channelArguments(address.firstReconnectPause, address.longestReconnectPause);
        const grpc_channel_args wire = arguments.c_channel_args();
        std::optional<int> interval;
        std::optional<int> withoutCalls;
        for (std::size_t i = 0; i < wire.num_args; ++i) {
            const std::string key = wire.args[i].key;
            if (key == GRPC_ARG_KEEPALIVE_TIME_MS)
                interval = wire.args[i].value.integer;
            else if (key == GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS)
                withoutCalls = wire.args[i].value.integer;
        }
        QVERIFY(interval);
        QVERIFY2(*interval >= 5 * 60 * 1000, qPrintable(QString::number(*interval)));
        QCOMPARE(withoutCalls, std::optional<int>(0));
    }

    // A listing can leave out a document written just before it (the emulator labels a listing
    // with a later time than it was taken at, and sends the document with the next one): taken
    // at its word, the document went here, and its next sending, older than that time, was
    // dropped for good. It is looked up first; only an upstream that says it is gone removes it.
    void unlistedDocumentIsLookedUpBeforeItGoes_data()
    {
        QTest::addColumn<bool>("looksUp");
        QTest::addColumn<bool>("goneThere");
        QTest::newRow("there") << true << false;
        QTest::newRow("gone there") << true << true;
        QTest::newRow("no look-ups") << false << true;
    }
    void unlistedDocumentIsLookedUpBeforeItGoes()
    {
        QFETCH(bool, looksUp);
        QFETCH(bool, goneThere);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<ScriptedUpstream>();
        upstream->looksUp = looksUp;
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")), upstream);
        const QString uid = QStringLiteral("shop1");
        db.setAuthContext(AuthContext{uid, QStringLiteral("shop1@shop.in"), false});
        db.followCollectionGroup(QStringLiteral("customers"));
        const QString path = QStringLiteral("users/shop1/customers/c1");
        const Map ravi{{"name", "Ravi"}};
        upstream->commitVersion = 1000;
        async::runSync(db.doc(path).set(ravi));
        async::runSync(db.waitForPendingWrites());

        // Listed in full at 2000, after the commit, without it.
        RemoteChanges listing;
        listing.uid = uid;
        listing.completeGroups << QStringLiteral("customers");
        listing.coveredGroups << QStringLiteral("customers");
        listing.readTime = Timestamp::fromMicros(2000);
        listing.resumeToken = "after-listing";
        upstream->send(listing);
        async::runSync(db.whenIdle());
        QCOMPARE(upstream->lookedUp, std::vector<QString>{path});
        QCOMPARE(async::runSync(db.doc(path).get()).exists(), looksUp);
        if (!looksUp)
            return; // taken at its word

        // The upstream's answer decides.
        RemoteChanges answer;
        answer.uid = uid;
        answer.readTime = listing.readTime;
        answer.documents.push_back(goneThere ? RemoteDocument{path, std::nullopt, listing.readTime}
                                             : RemoteDocument{path, ravi, Timestamp::fromMicros(1000)});
        upstream->send(answer);
        async::runSync(db.whenIdle());
        const DocumentSnapshot after = async::runSync(db.doc(path).get());
        QCOMPARE(after.exists(), !goneThere);
        if (!goneThere) {
            QCOMPARE(after.data(), ravi);
            QVERIFY(!after.metadata().hasPendingWrites);
        }
    }

    // The same against the hosted service's interface: the follower asks the service for the
    // customer that a listing from scratch left out, and keeps it or lets it go by the answer.
    void unlistedDocumentIsLookedUpOnTheHostedService_data()
    {
        QTest::addColumn<bool>("stillThere");
        QTest::newRow("there") << true;
        QTest::newRow("gone there") << false;
    }
    void unlistedDocumentIsLookedUpOnTheHostedService()
    {
        QFETCH(bool, stillThere);
        const QString path = QStringLiteral("users/shop1/customers/c1");
        RelistingServer server("projects/tolvex-test/databases/(default)/documents/" + path.toStdString(), stillThere);
        Shop1Till till(server.url());
        DocumentDatabase &db = till.db;
        db.followCollectionGroup(QStringLiteral("customers"));
        // Waited for without a second wait on failure (as QTRY_* does): a failing run ends soon.
        const auto held = [&] { return async::runSync(db.doc(path).get()).exists(); };
        QVERIFY(QTest::qWaitFor(held, test::kWaitMs));

        // Back online, the customers are listed from scratch, without this one.
        async::runSync(db.disableNetwork());
        async::runSync(db.enableNetwork());
        QVERIFY(QTest::qWaitFor([&] { return server.streamsOpened() >= 2 && server.lookUps() == 1 && held() == stillThere; },
                                test::kWaitMs));
        async::runSync(db.whenIdle());
        QCOMPARE(server.lookUps(), 1);
        QCOMPARE(held(), stillThere);
        if (stillThere)
            QCOMPARE(async::runSync(db.doc(path).get()).data(), (Map{{"name", "Ravi"}}));
    }

    // The database answering again after it could not be reached: whatever waits out a pause
    // there (the connection, following) is tried at once. Answering while reachable all along
    // hurries nothing.
    void theDatabaseAnsweringAgainHurriesIt()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<ScriptedUpstream>();
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")), upstream);
        db.setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
        async::runSync(db.whenIdle());
        const int before = upstream->hurries.load();
        upstream->reach(true);
        async::runSync(db.whenIdle());
        QCOMPARE(upstream->hurries.load(), before);
        upstream->reach(false);
        QTRY_VERIFY(!db.upstreamReachable());
        QCOMPARE(upstream->hurries.load(), before);
        upstream->reach(true);
        QTRY_VERIFY(db.upstreamReachable());
        QCOMPARE(upstream->hurries.load(), before + 1);
    }

    // One call left unanswered in its time (a transaction's start, on a database that takes it
    // and says nothing): the database shows as not reachable, a slow link's as a lost one's.
    void oneCallLeftUnansweredShowsTheDatabaseUnreachable()
    {
        UnansweringServer server;
        Shop1Till till(server.url());
        QVERIFY(till.db.upstreamReachable());
        const DocumentRef counter = till.db.doc(QStringLiteral("users/shop1/counters/bills"));
        async::runSync(till.db.runTransaction([counter](Transaction &transaction) -> QCoro::Task<> { co_await transaction.get(counter); }));
        QCOMPARE(server.callsTaken(), 1);
        QTRY_VERIFY(!till.db.upstreamReachable());
    }

    // A live read from the server shows the first documents of its order within its limit, also
    // where the server lists the query's documents past the limit.
    void aLiveServerReadKeepsToItsLimit()
    {
        UnlimitedListingServer server;
        Shop1Till till(server.url());
        std::vector<QStringList> seen;
        std::optional<DocDbError> failed;
        ListenerRegistration live =
            till.db.collection(QStringLiteral("users/shop1/notes")).orderBy("at").limit(2).from(Source::Server).listen(
                [&seen](const QuerySnapshot &snapshot) {
                    QStringList ids;
                    for (const DocumentSnapshot &document : snapshot.docs())
                        ids << document.id();
                    seen.push_back(ids);
                },
                [&failed](const DocDbError &error) { failed = error; });
        QVERIFY(QTest::qWaitFor([&] { return !seen.empty() || failed; }, test::kWaitMs));
        QVERIFY2(!failed, failed ? failed->what() : "");
        QCOMPARE(seen.front(), (QStringList{QStringLiteral("n1"), QStringLiteral("n2")}));
        live.remove();
    }

    // A transaction compares what it read with the document when it commits: another till's
    // change arriving in between, as a local write does, makes it run again on the new data.
    void transactionRunsAgainWhenAnotherTillChangesItsRead()
    {
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        auto upstream = std::make_shared<ScriptedUpstream>();
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")), upstream);
        const QString uid = QStringLiteral("shop1");
        db.setAuthContext(AuthContext{uid, QStringLiteral("shop1@shop.in"), false});
        db.followCollectionGroup(QStringLiteral("counters"));
        const DocumentRef counter = db.doc(QStringLiteral("users/shop1/counters/bills"));
        upstream->commitVersion = 1000;
        async::runSync(counter.set(Map{{"n", 1}}));
        async::runSync(db.waitForPendingWrites());

        int runs = 0;
        auto body = [&](Transaction &tx) -> QCoro::Task<> {
            ++runs;
            const DocumentSnapshot read = co_await tx.get(counter);
            if (runs == 1) {
                RemoteChanges change;
                change.uid = uid;
                change.documents.push_back(RemoteDocument{counter.path(), Map{{"n", 10}}, Timestamp::fromMicros(2000)});
                upstream->send(change);
                while ((co_await counter.get()).get("n").toInt() != 10)
                    co_await async::delay(std::chrono::milliseconds(1));
            }
            tx.update(counter, Map{{"n", read.get("n").toInt() + 1}});
        };
        async::runSync(db.runTransaction(body));
        QCOMPARE(runs, 2);
        QCOMPARE(async::runSync(counter.get()).get("n").toInt(), 11);
    }
};

QTEST_MAIN(TestHostedUpstream)
#include "tst_hosted_upstream.moc"
