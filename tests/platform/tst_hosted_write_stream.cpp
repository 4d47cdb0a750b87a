// The hosted database's write stream, driven by a server of the test's own: the channel keeps
// the order of its commits' places and breaks it on a failure, a stream that ends before its
// commits were looked at refuses none of them, and an ID token the database refuses once is
// fetched afresh, never sent again.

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

// A server of the hosted database's write stream: it answers a stream's first request with a
// position, then each commit in turn, noting the first document each writes; a commit that
// writes a document named `refused` ends the stream with a refusal, and one named `unanswered`
// is never answered (the stream waits until the server stops).
class WriteStreamServer final : public google::firestore::v1::Firestore::Service {
public:
    WriteStreamServer()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~WriteStreamServer() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stopped.notify_all();
        m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    }
    // On a channel kept for the whole run, as the program keeps its own: a channel released last
    // on one of gRPC's threads (by a stream that ends after its test) shuts down the threads it
    // runs on, and the process aborts.
    std::shared_ptr<hosted::Stub> stub() const
    {
        static std::mutex mutex;
        static auto *kept = new std::vector<std::shared_ptr<grpc::Channel>>;
        auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(m_port), grpc::InsecureChannelCredentials());
        {
            const std::lock_guard lock(mutex);
            kept->push_back(channel);
        }
        return std::make_shared<hosted::Stub>(channel);
    }
    // The last segment of the first document each commit wrote, in the order they came.
    QStringList received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    int streamsOpened() const { return m_streams.load(); }

    grpc::Status Write(grpc::ServerContext *,
                       grpc::ServerReaderWriter<google::firestore::v1::WriteResponse, google::firestore::v1::WriteRequest> *stream) override
    {
        ++m_streams;
        google::firestore::v1::WriteRequest request;
        if (!stream->Read(&request))
            return grpc::Status::OK;
        google::firestore::v1::WriteResponse position;
        position.set_stream_id("stream");
        position.set_stream_token("0");
        stream->Write(position);
        while (stream->Read(&request)) {
            const std::string &name = request.writes(0).update().name();
            const QString id = QString::fromStdString(name.substr(name.rfind('/') + 1));
            {
                const std::lock_guard lock(m_mutex);
                m_received << id;
            }
            if (id == QLatin1String("refused"))
                return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "refused for the test");
            if (id == QLatin1String("dropped"))
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the link went for the test");
            if (id == QLatin1String("unanswered")) {
                std::unique_lock lock(m_mutex);
                m_stopped.wait(lock, [this] { return m_stopping; });
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stopped");
            }
            google::firestore::v1::WriteResponse answer;
            answer.set_stream_token(std::to_string(m_received.size()));
            for (int w = 0; w < request.writes_size(); ++w)
                answer.add_write_results();
            answer.mutable_commit_time()->set_seconds(1'800'000'000 + m_received.size());
            stream->Write(answer);
        }
        return grpc::Status::OK;
    }

private:
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    QStringList m_received;
    std::atomic<int> m_streams{0};
};

// A write channel to a WriteStreamServer, at home on the test's own thread.
struct ChannelAtHome {
    QObject context;
    std::shared_ptr<hosted::Home> home = std::make_shared<hosted::Home>(&context);
    hosted::ResourceNames names{QStringLiteral("tolvex-test"), QStringLiteral("(default)")};
    std::vector<bool> reached;
    std::unique_ptr<hosted::WriteChannel> channel;
    // What the channel said last of the database (none: nothing yet).
    std::optional<bool> lastReached() const { return reached.empty() ? std::nullopt : std::optional<bool>(reached.back()); }

    ChannelAtHome(const WriteStreamServer &server, std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        hosted::WriteChannel::Wiring wiring;
        wiring.home = home;
        wiring.context = &context;
        wiring.stub = server.stub();
        wiring.names = &names;
        wiring.deadline = deadline;
        wiring.reached = [this](bool reachable) { reached.push_back(reachable); };
        channel = std::make_unique<hosted::WriteChannel>(std::move(wiring));
    }
    ~ChannelAtHome()
    {
        channel.reset();
        home->leave();
    }
    // A commit that sets users/shop1/bills/<id>.
    QCoro::Task<hosted::WriteChannel::Answer> commit(hosted::WriteChannel::Place place, const QString &id)
    {
        google::protobuf::RepeatedPtrField<google::firestore::v1::Write> writes;
        writes.Add()->mutable_update()->set_name(names.document(QStringLiteral("users/shop1/bills/") + id));
        return channel->commit(std::move(place), QStringLiteral("shop1"), QStringLiteral("token"), std::move(writes));
    }
};

// A server of the hosted database's interface that takes only one ID token, `fresh`: every
// call with another is refused as unauthenticated. It answers a document read, a query, a
// commit, the write stream and a listen as a database holding one note would.
class OneTokenServer final : public google::firestore::v1::Firestore::Service {
public:
    explicit OneTokenServer(QString fresh) : m_fresh("Bearer " + fresh.toStdString())
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    ~OneTokenServer() override { m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int refused() const { return m_refused.load(); }
    // The next `count` write streams end at once, before anything on them is looked at, with a
    // refusal's code (the database not found there).
    void endStreams(int count) { m_streamsToEnd = count; }
    int commitsWritten() const { return m_written.load(); }

    grpc::Status GetDocument(grpc::ServerContext *context, const google::firestore::v1::GetDocumentRequest *request,
                             google::firestore::v1::Document *response) override
    {
        if (!signedIn(context))
            return refusal();
        *response = note(request->name());
        return grpc::Status::OK;
    }
    grpc::Status RunQuery(grpc::ServerContext *context, const google::firestore::v1::RunQueryRequest *,
                          grpc::ServerWriter<google::firestore::v1::RunQueryResponse> *writer) override
    {
        if (!signedIn(context))
            return refusal();
        google::firestore::v1::RunQueryResponse found;
        *found.mutable_document() = note(kNote);
        found.mutable_read_time()->set_seconds(kAt);
        writer->Write(found);
        return grpc::Status::OK;
    }
    grpc::Status Commit(grpc::ServerContext *context, const google::firestore::v1::CommitRequest *request,
                        google::firestore::v1::CommitResponse *response) override
    {
        if (!signedIn(context))
            return refusal();
        for (int w = 0; w < request->writes_size(); ++w)
            response->add_write_results();
        response->mutable_commit_time()->set_seconds(kAt);
        return grpc::Status::OK;
    }
    grpc::Status Write(grpc::ServerContext *context,
                       grpc::ServerReaderWriter<google::firestore::v1::WriteResponse, google::firestore::v1::WriteRequest> *stream) override
    {
        if (!signedIn(context))
            return refusal();
        if (m_streamsToEnd.fetch_sub(1) > 0)
            return grpc::Status(grpc::StatusCode::NOT_FOUND, "no database there for the test");
        google::firestore::v1::WriteRequest request;
        for (bool first = true; stream->Read(&request); first = false) {
            m_written += first ? 0 : 1;
            google::firestore::v1::WriteResponse answer;
            answer.set_stream_token("t");
            for (int w = 0; !first && w < request.writes_size(); ++w)
                answer.add_write_results();
            if (!first)
                answer.mutable_commit_time()->set_seconds(kAt);
            stream->Write(answer);
        }
        return grpc::Status::OK;
    }
    grpc::Status Listen(grpc::ServerContext *context,
                        grpc::ServerReaderWriter<google::firestore::v1::ListenResponse, google::firestore::v1::ListenRequest> *stream) override
    {
        using google::firestore::v1::TargetChange;
        if (!signedIn(context))
            return refusal();
        google::firestore::v1::ListenRequest request;
        while (stream->Read(&request)) {
            if (!request.has_add_target())
                continue;
            const std::int32_t id = request.add_target().target_id();
            google::firestore::v1::ListenResponse listed;
            *listed.mutable_document_change()->mutable_document() = note(kNote);
            listed.mutable_document_change()->add_target_ids(id);
            stream->Write(listed);
            google::firestore::v1::ListenResponse current;
            current.mutable_target_change()->set_target_change_type(TargetChange::CURRENT);
            current.mutable_target_change()->add_target_ids(id);
            stream->Write(current);
            google::firestore::v1::ListenResponse consistent;
            consistent.mutable_target_change()->set_resume_token("token");
            consistent.mutable_target_change()->mutable_read_time()->set_seconds(kAt);
            stream->Write(consistent);
        }
        return grpc::Status::OK;
    }

    static constexpr const char *kNote = "projects/tolvex-test/databases/(default)/documents/users/shop1/notes/n1";

private:
    static constexpr std::int64_t kAt = 1'800'000'000;

    bool signedIn(grpc::ServerContext *context) const
    {
        const auto header = context->client_metadata().find("authorization");
        return header != context->client_metadata().end() && std::string(header->second.data(), header->second.size()) == m_fresh;
    }
    grpc::Status refusal()
    {
        ++m_refused;
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "the ID token has expired");
    }
    static google::firestore::v1::Document note(const std::string &name)
    {
        google::firestore::v1::Document doc;
        doc.set_name(name);
        (*doc.mutable_fields())["text"].set_string_value("hello");
        doc.mutable_update_time()->set_seconds(kAt);
        return doc;
    }

    std::string m_fresh;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
    std::atomic<int> m_refused{0};
    std::atomic<int> m_streamsToEnd{0};
    std::atomic<int> m_written{0};
};

} // namespace

class TestHostedWriteStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Commits go out in the order of their places, however late each comes to the channel; a
    // commit the database refuses ends the stream on it, and those behind it, which it did not
    // apply, go out again on a new stream, in their order.
    void writeChannelKeepsTheOrderOfItsPlaces()
    {
        WriteStreamServer server;
        ChannelAtHome at(server);
        hosted::WriteChannel &channel = *at.channel;
        std::vector<hosted::WriteChannel::Place> places;
        for (int n = 0; n < 5; ++n)
            places.push_back(channel.reserve());
        // Ready last to first, the middle one refused.
        const QStringList ids{"a", "b", "refused", "c", "d"};
        std::vector<QCoro::Task<hosted::WriteChannel::Answer>> answers;
        for (int n = 4; n >= 0; --n)
            answers.push_back(at.commit(std::move(places[std::size_t(n)]), ids[n]));
        std::reverse(answers.begin(), answers.end());
        for (int n = 0; n < 5; ++n) {
            const hosted::WriteChannel::Answer answer =
                async::runSync(async::withTimeout(std::move(answers[std::size_t(n)]), std::chrono::milliseconds(test::kWaitMs)));
            QCOMPARE(answer.settled, true);
            QCOMPARE(answer.status.error_code(), n == 2 ? grpc::StatusCode::PERMISSION_DENIED : grpc::StatusCode::OK);
        }
        QCOMPARE(server.received(), (QStringList{"a", "b", "refused", "c", "d"}));
        QCOMPARE(server.streamsOpened(), 2);
    }

    // A place let go without its commit (its token never came, say) breaks the order there, at
    // once or when its turn comes: the commit behind it fails, unsettled, and goes nowhere, until
    // every place taken has ended.
    // A stream lost with a commit on it says the database is unreachable, until it answers again.
    // A commit left unanswered in its time fails the same way, with every commit behind it, and
    // says that the database did not answer.
    void writeChannelBreaksItsOrderOnAFailure()
    {
        WriteStreamServer server;
        ChannelAtHome at(server, std::chrono::milliseconds(1500));
        hosted::WriteChannel &channel = *at.channel;
        {
            std::optional<hosted::WriteChannel::Place> lost = channel.reserve();
            hosted::WriteChannel::Place behind = channel.reserve();
            lost.reset();
            const hosted::WriteChannel::Answer answer = async::runSync(at.commit(std::move(behind), QStringLiteral("behind")));
            QVERIFY(!answer.settled);
            QCOMPARE(answer.status.error_code(), grpc::StatusCode::UNAVAILABLE);
        }
        {
            // Let go before its turn came: the order breaks when its turn comes.
            hosted::WriteChannel::Place ahead = channel.reserve();
            std::optional<hosted::WriteChannel::Place> lost = channel.reserve();
            hosted::WriteChannel::Place behind = channel.reserve();
            lost.reset();
            QCoro::Task<hosted::WriteChannel::Answer> aheadAnswer = at.commit(std::move(ahead), QStringLiteral("ahead"));
            const hosted::WriteChannel::Answer answer = async::runSync(at.commit(std::move(behind), QStringLiteral("behind")));
            QVERIFY(!answer.settled);
            QCOMPARE(answer.status.error_code(), grpc::StatusCode::UNAVAILABLE);
            QCOMPARE(async::runSync(std::move(aheadAnswer)).status.error_code(), grpc::StatusCode::OK);
        }
        QCOMPARE(async::runSync(at.commit(channel.reserve(), QStringLiteral("after"))).status.error_code(), grpc::StatusCode::OK);
        QCOMPARE(at.lastReached(), std::optional<bool>(true));

        // The stream lost with a commit on it: the database is said unreachable, until it answers.
        const hosted::WriteChannel::Answer dropped = async::runSync(at.commit(channel.reserve(), QStringLiteral("dropped")));
        QVERIFY(!dropped.settled);
        QCOMPARE(dropped.status.error_code(), grpc::StatusCode::UNAVAILABLE);
        QCOMPARE(at.lastReached(), std::optional<bool>(false));
        QCOMPARE(async::runSync(at.commit(channel.reserve(), QStringLiteral("again"))).status.error_code(), grpc::StatusCode::OK);
        QCOMPARE(at.lastReached(), std::optional<bool>(true));

        hosted::WriteChannel::Place first = channel.reserve();
        hosted::WriteChannel::Place second = channel.reserve();
        QCoro::Task<hosted::WriteChannel::Answer> unanswered = at.commit(std::move(first), QStringLiteral("unanswered"));
        QCoro::Task<hosted::WriteChannel::Answer> next = at.commit(std::move(second), QStringLiteral("next"));
        const hosted::WriteChannel::Answer late = async::runSync(std::move(unanswered));
        QVERIFY(!late.settled);
        QCOMPARE(late.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
        QVERIFY(!async::runSync(std::move(next)).settled);
        QCOMPARE(at.lastReached(), std::optional<bool>(false));
        QCOMPARE(server.received(), (QStringList{"ahead", "after", "dropped", "again", "unanswered"}));
    }

    // The database refuses the ID token once (it expired): the call is made again with a fresh
    // token, never the same one again, whether it is a read answered there, a write committed
    // there, a live read or a queued write.
    void aRefusedTokenIsFetchedAfresh_data()
    {
        QTest::addColumn<QString>("call");
        for (const char *call : {"document", "query", "write there", "live read", "queued write"})
            QTest::newRow(call) << QString::fromLatin1(call);
    }
    void aRefusedTokenIsFetchedAfresh()
    {
        QFETCH(QString, call);
        test::HostedIdentityServer identity(QStringLiteral("tolvex-test"), QStringLiteral("key"));
        const QString stale = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}},
                                                  QStringLiteral("password"));
        const QString fresh = stale.section(QLatin1Char('.'), 0, 1) + QStringLiteral(".renewed");
        OneTokenServer server(fresh);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")),
                            std::make_shared<HostedUpstream>(HostedDatabaseAddress{server.url(), QStringLiteral("tolvex-test")},
                                                             &backend::docdb::embeddedAccessCheck));
        int renewed = 0;
        db.setIdTokenSource([&renewed, stale, fresh](bool force) -> QCoro::Task<QString> {
            renewed += force ? 1 : 0;
            co_return force ? fresh : stale;
        });
        bool saidUnreachable = false;
        QObject::connect(&db, &DocumentDatabase::upstreamStateChanged, &db,
                         [&db, &saidUnreachable] { saidUnreachable = saidUnreachable || !db.upstreamReachable(); });
        const DocumentRef note = db.doc(QStringLiteral("users/shop1/notes/n1"));
        if (call == QLatin1String("document")) {
            QCOMPARE(async::runSync(note.get(Source::Server)).get("text"), Value("hello"));
        } else if (call == QLatin1String("query")) {
            QCOMPARE(async::runSync(db.collection(QStringLiteral("users/shop1/notes")).from(Source::Server).get()).size(), std::size_t(1));
        } else if (call == QLatin1String("write there")) {
            WriteBatch batch = db.batch();
            batch.set(note, Map{{"text", "hi"}});
            async::runSync(batch.commit(Source::Server));
        } else if (call == QLatin1String("live read")) {
            std::optional<std::size_t> heard;
            ListenerRegistration live = db.collection(QStringLiteral("users/shop1/notes")).from(Source::Server).listen(
                [&heard](const QuerySnapshot &snapshot) { heard = snapshot.size(); });
            QVERIFY(QTest::qWaitFor([&heard] { return heard.has_value(); }, test::kWaitMs));
            QCOMPARE(*heard, std::size_t(1));
            live.remove();
        } else {
            db.setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
            async::runSync(note.set(Map{{"text", "hi"}}));
            QVERIFY(QTest::qWaitFor([&db] { return db.pendingWriteCount() == 0; }, test::kWaitMs));
        }
        QVERIFY(server.refused() >= 1);
        QVERIFY(renewed >= 1);
        // A token refused at a call answered there is no sign of a lost link.
        async::runSync(db.whenIdle());
        if (call != QLatin1String("queued write"))
            QVERIFY(!saidUnreachable);
    }

    // The write stream ends with a refusal's code before the database looked at any commit on
    // it: no queued batch is refused for it (it would be dropped unsent); it goes out again.
    void aStreamEndedBeforeItsCommitsRefusesNone()
    {
        test::HostedIdentityServer identity(QStringLiteral("tolvex-test"), QStringLiteral("key"));
        const QString token = identity.idTokenFor({QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), {}, {}},
                                                  QStringLiteral("password"));
        OneTokenServer server(token);
        server.endStreams(1);
        test::TestEnv env;
        QDir().mkpath(env.dataDir());
        DocumentDatabase db(env.path(QStringLiteral("till.sqlite")),
                            std::make_shared<HostedUpstream>(HostedDatabaseAddress{server.url(), QStringLiteral("tolvex-test")},
                                                             &backend::docdb::embeddedAccessCheck));
        db.setIdTokenSource([token](bool) -> QCoro::Task<QString> { co_return token; });
        db.setAuthContext(AuthContext{QStringLiteral("shop1"), QStringLiteral("shop1@shop.in"), false});
        const DocumentRef note = db.doc(QStringLiteral("users/shop1/notes/n2"));
        async::runSync(note.set(Map{{"text", "hi"}}));
        QVERIFY(QTest::qWaitFor([&db] { return db.pendingWriteCount() == 0; }, test::kWaitMs));
        QCOMPARE(server.commitsWritten(), 1);
        QCOMPARE(async::runSync(note.get()).get("text"), Value("hi"));
    }
};

QTEST_MAIN(TestHostedWriteStream)
#include "tst_hosted_write_stream.moc"
