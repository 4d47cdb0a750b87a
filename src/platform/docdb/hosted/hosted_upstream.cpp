#include "platform/docdb/hosted/hosted_upstream.h"

#include "platform/clock/clock.h"
#include "platform/docdb/hosted/grpc_calls.h"
#include "platform/docdb/hosted/server_side.h"
#include "platform/docdb/hosted/tree_follower.h"
#include "platform/docdb/hosted/wire_format.h"
#include "platform/docdb/hosted/write_channel.h"
#include "platform/log/debug_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace tolvex::docdb {

using namespace hosted;
using Code = DocDbError::Code;

namespace {

const QString kHostedComponent = QStringLiteral("HostedDatabase");
const QString kMarkerCollection = QStringLiteral("delivered_batches");
// A repeat comes only for batches whose acknowledgement the client has not recorded yet, which
// are never this far behind the newest one it sent: each commit removes the marker this far back.
constexpr std::int64_t kMarkersKept = 1000;
// After a call finds the database unreachable, transactions run locally for this long.
constexpr auto kUnreachableFor = std::chrono::seconds(10);
// A sale waits for a transaction's calls at most this long each (then it runs on the local copy);
// a claim that only the database can grant waits as long as any other call.
constexpr auto kTransactionDeadline = std::chrono::seconds(5);
constexpr auto kCallDeadline = std::chrono::seconds(20);

// The subject ("user_id") of an ID token, read without verifying it: only to see whose it is.
QString tokenSubject(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    const QJsonObject claims = QJsonDocument::fromJson(payload).object();
    const QString uid = claims.value(QStringLiteral("user_id")).toString();
    return uid.isEmpty() ? claims.value(QStringLiteral("sub")).toString() : uid;
}

std::shared_ptr<grpc::Channel> openChannel(const HostedDatabaseAddress &where)
{
    const QString &address = where.url;
    const QUrl url(address);
    const bool tls = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || !(tls || url.scheme() == QLatin1String("http")))
        throw DocDbError(Code::InvalidArgument, QStringLiteral("The database address %1 is not an http(s) address").arg(address));
    QString host = url.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const std::string target = (host + QLatin1Char(':') + QString::number(url.port(tls ? 443 : 80))).toStdString();
    // One channel per address (and reconnect pauses) for the whole run, never closed. gRPC
    // answers calls on threads of its own, and a channel released there last (by a call or a
    // stream ending after its upstream went) shuts down the very threads it runs on: the process
    // crashes.
    static std::mutex mutex;
    static auto *channels = new std::map<std::string, std::shared_ptr<grpc::Channel>>;
    const std::lock_guard lock(mutex);
    const std::string key = (tls ? "tls:" : "plain:") + target + '/' + std::to_string(where.firstReconnectPause.count()) + '/'
        + std::to_string(where.longestReconnectPause.count());
    std::shared_ptr<grpc::Channel> &channel = (*channels)[key];
    if (!channel) {
        channel = grpc::CreateCustomChannel(target, tls ? grpc::SslCredentials({}) : grpc::InsecureChannelCredentials(),
                                            hosted::channelArguments(where.firstReconnectPause, where.longestReconnectPause));
    }
    return channel;
}

// The time that server-time sentinels got: the first one set in the commit, or its time.
Timestamp serverTimeOf(const google::protobuf::RepeatedPtrField<wire::Write> &writes,
                       const google::protobuf::RepeatedPtrField<wire::WriteResult> &results, const google::protobuf::Timestamp &commitTime)
{
    for (int w = 0; w < writes.size() && w < results.size(); ++w) {
        const auto &transforms = writes[w].update_transforms();
        for (int t = 0; t < transforms.size() && t < results[w].transform_results_size(); ++t) {
            if (transforms[t].has_set_to_server_value() && results[w].transform_results(t).has_timestamp_value())
                return fromWire(results[w].transform_results(t).timestamp_value());
        }
    }
    return fromWire(commitTime);
}

} // namespace

namespace {

// A token asked for on the owner's thread, for a caller on another.
struct TokenFetch {
    QString token;
    std::exception_ptr error;
    std::shared_ptr<Home::Wait> wait = std::make_shared<Home::Wait>();
};

QCoro::Task<> fetchToken(std::shared_ptr<HostedUpstream::Private> upstream, std::shared_ptr<TokenFetch> fetch,
                         std::shared_ptr<Home> back, bool force);

struct TokenAwaiter {
    std::shared_ptr<HostedUpstream::Private> upstream;
    std::shared_ptr<TokenFetch> fetch;
    std::shared_ptr<Home> ownerSide;
    std::shared_ptr<Home> back;
    bool force = false;
    bool await_ready() const { return !ownerSide; }
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        fetch->wait->waiter = waiter;
        if (!back->enlist(fetch->wait))
            return false;
        if (!ownerSide->post([upstream = upstream, fetch = fetch, back = back, force = force] { fetchToken(upstream, fetch, back, force); }))
            back->answer(fetch->wait); // no token source any more: answered without a token
        return true;
    }
    void await_resume() const { fetch->wait->throwIfEnded(); }
};

} // namespace

struct HostedUpstream::Private : std::enable_shared_from_this<Private> {
    HostedDatabaseAddress address;
    ResourceNames names;
    std::shared_ptr<grpc::Channel> channel;
    std::shared_ptr<Stub> stub;
    std::function<AccessCheck(const AuthContext &)> localRules;

    std::mutex ownerMutex;
    std::shared_ptr<Home> ownerHome; // the thread of the token source and of transactions
    IdTokenSource tokenSource;       // used on the owner's thread only
    std::shared_ptr<Home> workerHome;
    QPointer<QObject> workerContext; // on the database's own thread, where the follower lives
    std::unique_ptr<TreeFollower> follower;
    std::unique_ptr<WriteChannel> commits; // the queue's commits, on the database's own thread
    std::function<void(RemoteChanges)> receive; // the database's, called on its own thread
    std::function<void(bool)> reached;          // the same
    std::atomic<bool> answering{true};          // whether the last call was answered in its time
    std::atomic<bool> forceFreshToken{false}; // the last token was refused
    std::shared_ptr<HostedServerSide> serverSide; // made on first use, under ownerMutex

    std::atomic<std::int64_t> committed{0};
    std::atomic<std::int64_t> repeats{0};
    std::atomic<std::int64_t> unreachableUntil{0};
    // A batch written before then may come from an older version.
    const Timestamp startedAt = Clock::now();

    Private(HostedDatabaseAddress where, std::function<AccessCheck(const AuthContext &)> rules)
        : address(std::move(where)), names(address.projectId, address.databaseId), channel(openChannel(address)),
          stub(std::make_shared<Stub>(channel)), localRules(std::move(rules))
    {
    }

    std::shared_ptr<Home> owner()
    {
        std::lock_guard lock(ownerMutex);
        return ownerHome;
    }

    CallHeaders headers(const QString &token, std::chrono::seconds deadline = kCallDeadline) const
    {
        return CallHeaders{names.database(), token.toStdString(), deadline};
    }

    void markReachable(bool reachable)
    {
        unreachableUntil = reachable ? 0 : steadyMillis() + std::chrono::milliseconds(kUnreachableFor).count();
        // A call that goes unanswered, a slow link's as a lost one's, says so to the database (its
        // status then shows it), and so does the next answer; any thread.
        if (answering.exchange(reachable) != reachable && workerHome) {
            workerHome->post([weak = weak_from_this(), reachable] {
                if (const std::shared_ptr<Private> self = weak.lock(); self && self->reached)
                    self->reached(reachable);
            });
        }
    }

    // ------------------------------------------------------------------------------- tokens

    // The ID token for `uid` (empty for nobody), fetched on the owner's thread; resumes on
    // `home`'s. Throws DocDbError (unavailable) when there is none for that account now, and
    // DatabaseClosedError when `home` is left before the token comes.
    QCoro::Task<QString> tokenFor(QString uid, std::shared_ptr<Home> home, bool force)
    {
        if (uid.isEmpty())
            co_return QString();
        auto fetch = std::make_shared<TokenFetch>();
        // Named: g++ 12 destroys a temporary awaiter twice.
        TokenAwaiter asked{shared_from_this(), fetch, owner(), std::move(home), force};
        co_await asked;
        if (!fetch->error && !fetch->token.isEmpty() && tokenSubject(fetch->token) == uid)
            co_return fetch->token;
        // Written by an account that is not signed in now (or not yet): it waits for it.
        throw DocDbError(Code::Unavailable, QStringLiteral("No ID token of the account that wrote it (%1)").arg(uid));
    }

    // ------------------------------------------------------------------------------ calls

    template<typename Request, typename Response, typename Start>
    QCoro::Task<UnaryReply<Response>> call(std::shared_ptr<Home> home, Request request, CallHeaders callHeaders, Start start)
    {
        UnaryReply<Response> reply = co_await unaryCall<Request, Response>(std::move(home), stub, std::move(request),
                                                                           std::move(callHeaders), std::move(start));
        const auto code = reply.status.error_code();
        // An existing document and a transaction's contention came from the database too; unlike
        // a server-side read, a delivery reads them at the calls that meet them, not as refusals.
        markReachable(code == grpc::StatusCode::OK || refusalCode(code) || code == grpc::StatusCode::ALREADY_EXISTS
                      || code == grpc::StatusCode::ABORTED || code == grpc::StatusCode::UNAUTHENTICATED);
        co_return reply;
    }

    QCoro::Task<UnaryReply<wire::CommitResponse>> commit(std::shared_ptr<Home> home, wire::CommitRequest request, CallHeaders h)
    {
        return call<wire::CommitRequest, wire::CommitResponse>(
            std::move(home), std::move(request), std::move(h),
            [](Stub &s, grpc::ClientContext *c, const wire::CommitRequest *q, wire::CommitResponse *r, auto done) {
                s.async()->Commit(c, q, r, std::move(done));
            });
    }

    // The document as the database holds it (inside `transaction` when one is given); none when
    // absent. Throws DocDbError for any other answer.
    QCoro::Task<std::optional<wire::Document>> getDocument(std::shared_ptr<Home> home, QString path, std::string transaction,
                                                           CallHeaders h)
    {
        wire::GetDocumentRequest request;
        request.set_name(names.document(path));
        if (!transaction.empty())
            request.set_transaction(transaction);
        UnaryReply<wire::Document> reply = co_await call<wire::GetDocumentRequest, wire::Document>(
            std::move(home), std::move(request), std::move(h),
            [](Stub &s, grpc::ClientContext *c, const wire::GetDocumentRequest *q, wire::Document *r, auto done) {
                s.async()->GetDocument(c, q, r, std::move(done));
            });
        if (reply.status.error_code() == grpc::StatusCode::NOT_FOUND)
            co_return std::nullopt;
        throwUnlessOk(reply.status);
        co_return std::move(reply.response);
    }

    QCoro::Task<std::string> beginTransaction(std::shared_ptr<Home> home, CallHeaders h)
    {
        wire::BeginTransactionRequest request;
        request.set_database(names.database());
        request.mutable_options()->mutable_read_write();
        UnaryReply<wire::BeginTransactionResponse> reply = co_await call<wire::BeginTransactionRequest, wire::BeginTransactionResponse>(
            std::move(home), std::move(request), std::move(h),
            [](Stub &s, grpc::ClientContext *c, const wire::BeginTransactionRequest *q, wire::BeginTransactionResponse *r, auto done) {
                s.async()->BeginTransaction(c, q, r, std::move(done));
            });
        throwUnlessOk(reply.status);
        co_return reply.response.transaction();
    }

    // Lets go of a transaction's locks without waiting for the answer.
    void rollback(std::shared_ptr<Home> home, std::string transaction, CallHeaders h)
    {
        wire::RollbackRequest request;
        request.set_database(names.database());
        request.set_transaction(std::move(transaction));
        [](std::shared_ptr<Private> self, std::shared_ptr<Home> at, wire::RollbackRequest r, CallHeaders ch) -> QCoro::Task<> {
            co_await self->call<wire::RollbackRequest, google::protobuf::Empty>(
                std::move(at), std::move(r), std::move(ch),
                [](Stub &s, grpc::ClientContext *c, const wire::RollbackRequest *q, google::protobuf::Empty *e, auto done) {
                    s.async()->Rollback(c, q, e, std::move(done));
                });
        }(shared_from_this(), std::move(home), std::move(request), std::move(h));
    }

    void throwUnlessOk(const grpc::Status &status)
    {
        if (status.ok())
            return;
        if (status.error_code() == grpc::StatusCode::ABORTED)
            throw DocDbError(Code::Aborted, statusText(status));
        if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
            forceFreshToken = true;
        throw DocDbError(refusalCode(status.error_code()).value_or(Code::Unavailable), statusText(status));
    }

    // ---------------------------------------------------------------------------- delivery

    // The commit of a batch: its marker first (created only if absent, stamped with the
    // commit's time), its writes, and the removal of the marker kMarkersKept batches back.
    wire::CommitRequest commitRequest(const OutboundBatch &batch, const std::string &transaction) const
    {
        wire::CommitRequest request;
        request.set_database(names.database());
        if (!transaction.empty())
            request.set_transaction(transaction);
        wire::Write *marker = request.add_writes();
        marker->mutable_update()->set_name(names.document(markerPath(batch.auth.uid, batch.clientId, batch.id)));
        toWire(Value(batch.auth.uid), &(*marker->mutable_update()->mutable_fields())["uid"]);
        marker->mutable_current_document()->set_exists(false);
        auto *stamp = marker->add_update_transforms();
        stamp->set_field_path("at");
        stamp->set_set_to_server_value(wire::DocumentTransform::FieldTransform::REQUEST_TIME);
        for (const WriteBatch::Write &write : batch.writes)
            writeToWire(write, names, request.add_writes());
        if (batch.id > kMarkersKept)
            request.add_writes()->set_delete_(names.document(markerPath(batch.auth.uid, batch.clientId, batch.id - kMarkersKept)));
        return request;
    }

    static Acknowledgement refused(Code code, const QString &message)
    {
        Acknowledgement ack;
        ack.accepted = false;
        ack.errorCode = code;
        ack.errorMessage = message;
        return ack;
    }

    // The first answer again, when the batch's marker says it was committed; none when not.
    QCoro::Task<std::optional<Acknowledgement>> earlierAnswer(const OutboundBatch &batch, const QString &token,
                                                              const std::string &transaction)
    {
        return answerOnRecord(markerPath(batch.auth.uid, batch.clientId, batch.id), token, transaction);
    }

    // The first answer of a batch that an older version may have committed: it named the marker
    // "<client>-<batch>", without its owner's uid, and may have stopped before it recorded the
    // answer. Only a batch written before this run started can be one. The rules still let the
    // owner read such a marker; one that is not the owner's (refused) does not count. None when
    // not.
    QCoro::Task<std::optional<Acknowledgement>> olderVersionsAnswer(const OutboundBatch &batch, const QString &token)
    {
        if (!(batch.localTime < startedAt))
            co_return std::nullopt;
        const QString path = kMarkerCollection + QLatin1Char('/') + batch.clientId + QLatin1Char('-') + QString::number(batch.id);
        try {
            auto looked = answerOnRecord(path, token, {});
            co_return co_await std::move(looked);
        } catch (const DocDbError &error) {
            if (error.code() != Code::PermissionDenied)
                throw;
        }
        co_return std::nullopt;
    }

    // The answer that the marker at `path` records; none without it.
    QCoro::Task<std::optional<Acknowledgement>> answerOnRecord(QString path, QString token, std::string transaction)
    {
        const std::optional<wire::Document> marker = co_await getDocument(workerHome, path, transaction, headers(token));
        if (!marker)
            co_return std::nullopt;
        ++repeats;
        Acknowledgement ack;
        const auto at = marker->fields().find("at");
        ack.serverTime = at != marker->fields().end() && at->second.has_timestamp_value() ? fromWire(at->second.timestamp_value())
                                                                                         : fromWire(marker->update_time());
        ack.version = fromWire(marker->update_time());
        co_return ack;
    }

    // A delivered batch's acknowledgement from the database's answer to its commit (`settled`:
    // the answer is the database's word on this very commit, not a stream that ended).
    QCoro::Task<Acknowledgement> answer(const OutboundBatch &batch, const wire::CommitRequest &request, WriteChannel::Answer reply,
                                        const QString &token)
    {
        const grpc::StatusCode code = reply.status.error_code();
        if (code == grpc::StatusCode::OK) {
            ++committed;
            Acknowledgement ack;
            ack.serverTime = serverTimeOf(request.writes(), reply.response.write_results(), reply.response.commit_time());
            ack.version = fromWire(reply.response.commit_time());
            co_return ack;
        }
        if (reply.settled && code == grpc::StatusCode::ALREADY_EXISTS) {
            // Only the marker is created on condition: the batch went in before.
            if (std::optional<Acknowledgement> earlier = co_await earlierAnswer(batch, token, {}))
                co_return *earlier;
            co_return refused(Code::Aborted, statusText(reply.status));
        }
        if (const std::optional<Code> refusal = refusalCode(code); refusal && reply.settled)
            co_return refused(*refusal, statusText(reply.status));
        if (code == grpc::StatusCode::UNAUTHENTICATED)
            forceFreshToken = true;
        throw DocDbError(Code::Unavailable, statusText(reply.status));
    }

    // ------------------------------------------------------------------------- look-ups

    // Documents that a complete listing left out, as the database holds them now; sent back to
    // the database like what the listen stream brings. One that cannot be looked up stays as it
    // is here until the next complete listing.
    QCoro::Task<> lookUp(QString uid, std::vector<QString> paths, Timestamp listedAt)
    {
        const std::shared_ptr<Private> self = shared_from_this();
        RemoteChanges found;
        found.uid = uid;
        found.readTime = listedAt;
        try {
            const QString token = co_await tokenFor(uid, workerHome, false);
            for (const QString &path : paths) {
                const std::optional<wire::Document> held = co_await getDocument(workerHome, path, {}, headers(token));
                if (held)
                    found.documents.push_back(RemoteDocument{path, fieldsFromWire(held->fields(), names), fromWire(held->update_time())});
                else
                    found.documents.push_back(RemoteDocument{path, std::nullopt, listedAt}); // gone by the listing's time at the latest
            }
        } catch (const DatabaseClosedError &) {
            co_return;
        } catch (const std::exception &error) {
            debugLog::warning(kHostedComponent, QStringLiteral("Could not look up records that a listing left out: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!found.documents.empty() && !workerHome->isLeft() && receive)
            receive(std::move(found));
    }

    // A transaction's batch: committed inside a transaction that first finds what the batch
    // read unchanged there (a repeat is recognised by its marker before that).
    QCoro::Task<Acknowledgement> deliverChecked(const OutboundBatch &batch, const QString &token)
    {
        const std::string transaction = co_await beginTransaction(workerHome, headers(token));
        bool open = true;
        try {
            if (std::optional<Acknowledgement> earlier = co_await earlierAnswer(batch, token, transaction)) {
                rollback(workerHome, transaction, headers(token));
                co_return *earlier;
            }
            for (const auto &[path, seen] : batch.reads) {
                const std::optional<wire::Document> held = co_await getDocument(workerHome, path, transaction, headers(token));
                const std::optional<Map> now = held ? std::optional<Map>(fieldsFromWire(held->fields(), names)) : std::nullopt;
                if (now != seen) {
                    rollback(workerHome, transaction, headers(token));
                    open = false;
                    co_return refused(Code::Aborted, QStringLiteral("%1 was changed elsewhere first").arg(path));
                }
            }
            const wire::CommitRequest request = commitRequest(batch, transaction);
            open = false;
            const UnaryReply<wire::CommitResponse> reply = co_await commit(workerHome, request, headers(token));
            if (reply.status.error_code() == grpc::StatusCode::ABORTED)
                throw DocDbError(Code::Unavailable, statusText(reply.status)); // contention: again later
            WriteChannel::Answer answered{reply.status, {}, true};
            *answered.response.mutable_write_results() = reply.response.write_results();
            *answered.response.mutable_commit_time() = reply.response.commit_time();
            co_return co_await answer(batch, request, std::move(answered), token);
        } catch (const DocDbError &error) {
            if (open)
                rollback(workerHome, transaction, headers(token));
            if (const auto code = error.code(); code == Code::Unavailable || code == Code::Aborted)
                throw DocDbError(Code::Unavailable, QString::fromUtf8(error.what()));
            co_return refused(error.code(), QString::fromUtf8(error.what()));
        }
    }
};

namespace {

QCoro::Task<> fetchToken(std::shared_ptr<HostedUpstream::Private> upstream, std::shared_ptr<TokenFetch> fetch,
                         std::shared_ptr<Home> back, bool force)
{
    try {
        if (upstream->tokenSource) {
            QCoro::Task<QString> asked = upstream->tokenSource(force);
            fetch->token = co_await std::move(asked);
        }
    } catch (...) {
        fetch->error = std::current_exception();
    }
    back->answer(fetch->wait);
}

} // namespace

// ================================================================================ transactions

namespace {

class HostedTransaction : public RemoteTransaction {
public:
    HostedTransaction(std::shared_ptr<HostedUpstream::Private> upstream, std::shared_ptr<Home> home, AuthContext auth,
                      TransactionWait wait)
        : m_upstream(std::move(upstream)), m_home(std::move(home)), m_auth(std::move(auth)),
          m_deadline(wait == TransactionWait::Patient ? kCallDeadline : kTransactionDeadline)
    {
    }
    ~HostedTransaction() override
    {
        if (!m_transaction.empty() && !m_finished)
            m_upstream->rollback(m_home, m_transaction, m_upstream->headers(m_token, m_deadline));
    }

    QCoro::Task<std::optional<Map>> get(QString path) override
    {
        co_await begin();
        const std::optional<wire::Document> held =
            co_await m_upstream->getDocument(m_home, path, m_transaction, m_upstream->headers(m_token, m_deadline));
        if (!held)
            co_return std::nullopt;
        co_return fieldsFromWire(held->fields(), m_upstream->names);
    }

    QCoro::Task<Acknowledgement> commit(std::vector<WriteBatch::Write> writes) override
    {
        if (m_token.isEmpty() && !m_auth.uid.isEmpty())
            m_token = co_await m_upstream->tokenFor(m_auth.uid, m_home, false);
        wire::CommitRequest request;
        request.set_database(m_upstream->names.database());
        if (!m_transaction.empty())
            request.set_transaction(m_transaction);
        for (const WriteBatch::Write &write : writes)
            writeToWire(write, m_upstream->names, request.add_writes());
        m_finished = true;
        const UnaryReply<wire::CommitResponse> reply =
            co_await m_upstream->commit(m_home, request, m_upstream->headers(m_token, m_deadline));
        m_upstream->throwUnlessOk(reply.status);
        Acknowledgement ack;
        ack.serverTime = serverTimeOf(request.writes(), reply.response.write_results(), reply.response.commit_time());
        ack.version = fromWire(reply.response.commit_time());
        co_return ack;
    }

private:
    QCoro::Task<> begin()
    {
        if (!m_transaction.empty())
            co_return;
        m_token = co_await m_upstream->tokenFor(m_auth.uid, m_home, false);
        m_transaction = co_await m_upstream->beginTransaction(m_home, m_upstream->headers(m_token, m_deadline));
    }

    std::shared_ptr<HostedUpstream::Private> m_upstream;
    std::shared_ptr<Home> m_home;
    AuthContext m_auth;
    std::chrono::seconds m_deadline;
    QString m_token;
    std::string m_transaction;
    bool m_finished = false;
};

} // namespace

// ==================================================================================== upstream

HostedUpstream::HostedUpstream(HostedDatabaseAddress address, std::function<AccessCheck(const AuthContext &auth)> localRules)
    : d(std::make_shared<Private>(std::move(address), std::move(localRules)))
{
}

HostedUpstream::~HostedUpstream() { detach(); }

QString HostedUpstream::markerPath(const QString &uid, const QString &clientId, std::int64_t batchId)
{
    return kMarkerCollection + QLatin1Char('/') + uid + QLatin1Char(':') + clientId + QLatin1Char('-') + QString::number(batchId);
}

void HostedUpstream::checkAccess(const AuthContext &auth, const AccessRequest &request) const { d->localRules(auth)(request); }

AccessCheck HostedUpstream::accessCheck(const AuthContext &auth) const { return d->localRules(auth); }

QCoro::Task<Acknowledgement> HostedUpstream::deliver(const OutboundBatch &queued)
{
    // Its own copy, taken before the first wait: the queue's batch may be gone (the database
    // closed) by the time the token or the answer comes.
    const OutboundBatch batch = queued;
    const std::shared_ptr<Private> self = d;
    if (!self->workerHome || !self->commits)
        throw DocDbError(Code::Unavailable, QStringLiteral("The hosted database is not attached"));
    // Its place among the commits, taken before anything is waited for.
    WriteChannel::Place place = self->commits->reserve();
    const bool fresh = self->forceFreshToken.exchange(false);
    const QString token = co_await self->tokenFor(batch.auth.uid, self->workerHome, fresh);
    auto older = self->olderVersionsAnswer(batch, token);
    if (std::optional<Acknowledgement> earlier = co_await std::move(older)) {
        place.passTurn(/*failed=*/false);
        co_return *earlier;
    }
    if (!batch.reads.empty()) {
        // A transaction's batch reads what the commits before it wrote: it goes out alone, after
        // them, and those behind it wait for its answer.
        co_await self->commits->turnOf(place);
        auto before = self->commits->whenIdle();
        co_await std::move(before);
        if (self->commits->broken())
            throw DocDbError(Code::Unavailable, QStringLiteral("A batch offered before this one has not gone out"));
        const Acknowledgement ack = co_await self->deliverChecked(batch, token);
        place.passTurn(/*failed=*/false);
        co_return ack;
    }
    const wire::CommitRequest request = self->commitRequest(batch, {});
    auto sent = self->commits->commit(std::move(place), batch.auth.uid, token, request.writes());
    WriteChannel::Answer reply = co_await std::move(sent);
    co_return co_await self->answer(batch, request, std::move(reply), token);
}

void HostedUpstream::attach(QObject *context, Downstream downstream)
{
    d->workerHome = std::make_shared<Home>(context);
    d->workerContext = context;
    TreeFollower::Wiring wiring;
    wiring.home = d->workerHome;
    wiring.context = context;
    wiring.stub = d->stub;
    wiring.names = &d->names;
    d->receive = downstream.receive;
    d->reached = downstream.reached;
    wiring.receive = std::move(downstream.receive);
    wiring.reached = std::move(downstream.reached);
    wiring.heard = std::move(downstream.heard);
    wiring.token = [weak = std::weak_ptr<Private>(d)](const QString &uid, bool force) -> QCoro::Task<QString> {
        const std::shared_ptr<Private> self = weak.lock();
        if (!self)
            throw DocDbError(Code::Unavailable, QStringLiteral("The hosted database is gone"));
        co_return co_await self->tokenFor(uid, self->workerHome, force);
    };
    d->follower = std::make_unique<TreeFollower>(std::move(wiring));
    WriteChannel::Wiring commits;
    commits.home = d->workerHome;
    commits.context = context;
    commits.stub = d->stub;
    commits.names = &d->names;
    commits.deadline = kCallDeadline;
    commits.reached = [weak = std::weak_ptr<Private>(d)](bool reachable) {
        if (const std::shared_ptr<Private> self = weak.lock())
            self->markReachable(reachable);
    };
    d->commits = std::make_unique<WriteChannel>(std::move(commits));
}

void HostedUpstream::detach()
{
    // The follower is busy on the database's thread, which may be inside it right now: it stops
    // there, before that thread ends (it runs what was posted to it first). Once the thread is
    // gone, the follower closes with this upstream.
    if (d->follower && d->workerContext) {
        QMetaObject::invokeMethod(
            d->workerContext,
            [self = d] {
                self->follower->stop();
                self->commits->stop();
            },
            Qt::QueuedConnection);
    }
    // Then every wait for a token or an answer ends there, the stopped follower's included:
    // nothing is resumed after the database has gone.
    if (d->workerHome)
        d->workerHome->leave();
    if (const std::shared_ptr<Home> owner = d->owner())
        owner->leave();
}

void HostedUpstream::follow(const AuthContext &auth, bool online, const std::vector<FollowedGroup> &groups)
{
    if (d->follower)
        d->follower->follow(auth.uid, online, groups);
}

void HostedUpstream::startOver()
{
    if (d->follower)
        d->follower->startOver();
}

void HostedUpstream::hurry()
{
    // A connection that failed waits out its pause before it tries again, and every call fails at
    // once meanwhile: the program has reason to think the link is back, so it tries now.
    grpc::experimental::ChannelResetConnectionBackoff(d->channel.get());
    if (d->follower)
        d->follower->hurry();
}

bool HostedUpstream::confirmUnlisted(const QString &uid, const std::vector<QString> &paths, Timestamp listedAt)
{
    if (!d->workerHome)
        return false;
    // Never from inside the caller (the database, in the middle of taking in a listing): the
    // look-ups start on a later turn of its thread.
    d->workerHome->post([weak = std::weak_ptr<Private>(d), uid, paths, listedAt] {
        if (const std::shared_ptr<Private> self = weak.lock())
            self->lookUp(uid, paths, listedAt);
    });
    return true;
}

void HostedUpstream::setIdTokenSource(QObject *home, IdTokenSource source)
{
    std::lock_guard lock(d->ownerMutex);
    if (!d->ownerHome && home)
        d->ownerHome = std::make_shared<Home>(home);
    d->tokenSource = std::move(source);
}

std::shared_ptr<RemoteTransaction> HostedUpstream::beginTransaction(const AuthContext &auth, TransactionWait wait)
{
    const std::shared_ptr<Home> home = d->owner();
    if (!home || home->isLeft() || steadyMillis() < d->unreachableUntil.load())
        return nullptr;
    return std::make_shared<HostedTransaction>(d, home, auth, wait);
}

std::shared_ptr<ServerSide> HostedUpstream::serverSide()
{
    std::lock_guard lock(d->ownerMutex);
    if (d->serverSide)
        return d->serverSide;
    HostedServerSide::Wiring wiring{d->stub, d->names, {}, {}, {}};
    const std::weak_ptr<Private> weak = d;
    wiring.home = [weak]() -> std::shared_ptr<Home> {
        const std::shared_ptr<Private> self = weak.lock();
        return self ? self->owner() : nullptr;
    };
    // The signed-in user's token, whoever that is now (none: asked without one).
    wiring.token = [weak](bool force) -> QCoro::Task<QString> {
        IdTokenSource source;
        if (const std::shared_ptr<Private> self = weak.lock()) {
            std::lock_guard sourceLock(self->ownerMutex);
            source = self->tokenSource;
        }
        if (!source)
            co_return QString();
        QString token;
        try {
            QCoro::Task<QString> asked = source(force);
            token = co_await std::move(asked);
        } catch (const std::exception &) {
            token.clear(); // signed out
        }
        co_return token;
    };
    wiring.reached = [weak](bool reachable) {
        if (const std::shared_ptr<Private> self = weak.lock())
            self->markReachable(reachable);
    };
    d->serverSide = std::make_shared<HostedServerSide>(std::move(wiring));
    return d->serverSide;
}

std::int64_t HostedUpstream::committedCount() const { return d->committed.load(); }
std::int64_t HostedUpstream::repeatCount() const { return d->repeats.load(); }

} // namespace tolvex::docdb
