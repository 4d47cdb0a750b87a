/*
 * Reads, queries, aggregates and commits directly at the hosted database, and keeps live reads
 * open there. A one-off call puts its request into an attempt that takes an ID token and hands it
 * to withToken, which runs it a second time with a fresh token if check throws TokenRefused. check
 * turns the other failures into DocDbError and reports whether the database was reached. A live
 * read instead holds its own listen stream, collects documents until the stream says they are
 * consistent, and uses a generation number to ignore whatever still arrives for a stream, timer or
 * token it has given up.
 */
#include "platform/docdb/hosted/server_side.h"

#include "platform/docdb/hosted/query_wire.h"
#include "platform/docdb/paths.h"
#include "platform/log/debug_log.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace tolvex::docdb::hosted {

namespace {

using Code = DocDbError::Code;
const QString kServerSideComponent = QStringLiteral("HostedDatabase");
// The longest pause before a live read that lost its connection is opened again.
constexpr int kLongestLiveRetryMs = 5000;
// The hosted database takes at most this many aggregations in one request.
constexpr std::size_t kAggregationsPerRequest = 5;

// The ID token was refused: asked again once with a fresh one.
class TokenRefused : public DocDbError {
public:
    // withToken catches this by its type. A plain DocDbError with the same code would end the call
    // at once instead of starting the second round.
    explicit TokenRefused(const QString &message) : DocDbError(Code::PermissionDenied, message) {}
};

// How a status reads here; none for one that may pass later (the database not reached). Unlike
// a delivery, which reads them at the calls that meet them, a server-side call settles on an
// existing document and on a transaction's contention too.
std::optional<Code> settledCode(grpc::StatusCode code)
{
    // These two are decided before refusalCode is asked. Where that has no code either, the result
    // is empty and check throws Unavailable.
    switch (code) {
    case grpc::StatusCode::ALREADY_EXISTS: return Code::FailedPrecondition;
    case grpc::StatusCode::ABORTED: return Code::Aborted;
    default: return refusalCode(code);
    }
}

// ---- a call whose answer is a stream of messages, gathered whole

template<typename Request, typename Response>
struct GatheredState {
    // gRPC is given pointers to the context and the request, so they live in shared state, which
    // the reactor holds until OnDone.
    grpc::ClientContext context;
    Request request;
    std::vector<Response> responses;
    grpc::Status status;
    std::shared_ptr<Home::Wait> wait = std::make_shared<Home::Wait>();
};

// Owns itself from the start of the call until gRPC says it is done.
template<typename Request, typename Response>
class Gatherer final : public grpc::ClientReadReactor<Response> {
public:
    Gatherer(std::shared_ptr<GatheredState<Request, Response>> state, std::shared_ptr<Home> home)
        : m_state(std::move(state)), m_home(std::move(home))
    {
    }
    void begin()
    {
        // The first read is queued before the call starts, which gRPC allows. Nothing may touch
        // the reactor after StartCall, because OnDone can already have deleted it on another
        // thread.
        this->StartRead(&m_current);
        this->StartCall();
    }
    void OnReadDone(bool ok) override
    {
        if (!ok)
            return; // OnDone follows
        // One read is under way at a time, so m_current is free between its completion and the
        // next StartRead. It is reset so that no field of the last message shows through in the
        // next.
        m_state->responses.push_back(std::move(m_current));
        m_current = Response();
        this->StartRead(&m_current);
    }
    void OnDone(const grpc::Status &status) override
    {
        // The status must be stored before the wait is answered, since the resumed coroutine reads
        // it from another thread. The reactor can then go: gRPC calls it no more after OnDone, and
        // the coroutine has its own pointer to the state.
        m_state->status = status;
        m_home->answer(m_state->wait);
        delete this;
    }

private:
    std::shared_ptr<GatheredState<Request, Response>> m_state;
    std::shared_ptr<Home> m_home;
    Response m_current;
};

// `start(stub, context, request, reactor)` starts the call (stub.async()->Method(...)); the
// awaiting coroutine resumes on `home`'s thread with every message of the answer.
template<typename Request, typename Response, typename Start>
QCoro::Task<std::shared_ptr<GatheredState<Request, Response>>> gather(std::shared_ptr<Home> home, std::shared_ptr<Stub> stub,
                                                                      Request request, CallHeaders headers, Start start)
{
    auto state = newCallState<GatheredState<Request, Response>>(std::move(request), headers);
    auto launch = [state, home, stub, start = std::move(start)]() mutable {
        // A bare new, because the reactor deletes itself in OnDone. start() has to come before
        // begin(), as it is what ties the reactor to the call.
        auto *reactor = new Gatherer<Request, Response>(state, home);
        start(*stub, &state->context, &state->request, reactor);
        reactor->begin();
    };
    // Named: g++ 12 destroys a temporary awaiter twice.
    CallAwaiter<decltype(launch)> answered{state->wait, home, std::move(launch)};
    co_await answered;
    // A failed call returns normally too, perhaps with some messages already gathered, so callers
    // pass the status to check before they use the responses.
    co_return state;
}

// A figure of an aggregation's answer as a number.
double numberOf(const wire::Value &value)
{
    // A figure may come as an integer or a double; anything else, null included, reads as 0.
    // Integers beyond 2^53 lose their lowest digits here.
    if (value.has_integer_value())
        return static_cast<double>(value.integer_value());
    if (value.has_double_value())
        return value.double_value();
    return 0.0;
}

} // namespace

HostedServerSide::HostedServerSide(Wiring wiring) : m_wiring(std::move(wiring)) {}

std::shared_ptr<Home> HostedServerSide::home() const
{
    // Asked for at each attempt and not kept, so that a sign-out between two rounds or two
    // requests ends in Unavailable.
    std::shared_ptr<Home> found = m_wiring.home ? m_wiring.home() : nullptr;
    if (!found || found->isLeft())
        throw DocDbError(Code::Unavailable, QStringLiteral("The shared database cannot be asked: nobody signed in here"));
    return found;
}

CallHeaders HostedServerSide::headers(const QString &token) const
{
    // Serves the one-off calls, commits included. A live read builds its own headers, with 0
    // seconds in place of this deadline.
    return CallHeaders{m_wiring.names.database(), token.toStdString(), kReadDeadline};
}

void HostedServerSide::check(const grpc::Status &status)
{
    const grpc::StatusCode code = status.error_code();
    const std::optional<Code> settled = settledCode(code);
    // A refusal proves the database was reached just as a success does; ABORTED counts as reached,
    // for example. This comes before the throws below so that failures are reported as well.
    if (m_wiring.reached)
        m_wiring.reached(code == grpc::StatusCode::OK || settled || code == grpc::StatusCode::UNAUTHENTICATED);
    if (status.ok())
        return;
    // Tested before the general throw, so that a refused token always reaches withToken as
    // TokenRefused.
    if (code == grpc::StatusCode::UNAUTHENTICATED)
        throw TokenRefused(statusText(status));
    throw DocDbError(settled.value_or(Code::Unavailable), statusText(status));
}

template<typename Result>
QCoro::Task<Result> HostedServerSide::withToken(std::function<QCoro::Task<Result>(QString token)> attempt)
{
    // Held in the coroutine's frame, this keeps the object alive while the call is suspended, even
    // if the caller lets go of it.
    const std::shared_ptr<HostedServerSide> self = shared_from_this();
    QString refusal;
    // Round 0 asks for a token with false, round 1 with true for a fresh one. A second refusal
    // leaves the loop and ends as PermissionDenied. Other errors, and a failure to fetch the
    // token, pass straight to the caller.
    for (int round = 0; round < 2; ++round) {
        QCoro::Task<QString> fetched = self->m_wiring.token(round > 0);
        const QString token = co_await std::move(fetched);
        try {
            // The attempts are coroutine lambdas, whose captures live in the closure and not in
            // their own frame. `attempt` is a parameter kept in this frame, so it outlives the
            // task awaited here; a temporary closure would not.
            QCoro::Task<Result> running = attempt(token);
            co_return co_await std::move(running);
        } catch (const TokenRefused &error) {
            refusal = QString::fromUtf8(error.what());
        }
    }
    throw DocDbError(Code::PermissionDenied, QStringLiteral("The shared database refused the sign-in: ") + refusal);
}

QCoro::Task<std::optional<Map>> HostedServerSide::get(QString path)
{
    const std::shared_ptr<HostedServerSide> self = shared_from_this();
    std::function<QCoro::Task<std::optional<Map>>(QString)> attempt = [self, path](QString token) -> QCoro::Task<std::optional<Map>> {
        // Built anew in each round, because the call takes it by move.
        wire::GetDocumentRequest request;
        request.set_name(self->m_wiring.names.document(path));
        UnaryReply<wire::Document> reply = co_await unaryCall<wire::GetDocumentRequest, wire::Document>(
            self->home(), self->m_wiring.stub, std::move(request), self->headers(token),
            [](Stub &s, grpc::ClientContext *c, const wire::GetDocumentRequest *q, wire::Document *r, auto done) {
                s.async()->GetDocument(c, q, r, std::move(done));
            });
        // A document that does not exist is a result, not a failure, and check would throw for it.
        // Passing OK instead still reports the database as reached.
        if (reply.status.error_code() == grpc::StatusCode::NOT_FOUND) {
            self->check(grpc::Status::OK); // answered
            co_return std::nullopt;
        }
        self->check(reply.status);
        co_return fieldsFromWire(reply.response.fields(), self->m_wiring.names);
    };
    co_return co_await withToken(std::move(attempt));
}

QCoro::Task<std::vector<ServerSide::Found>> HostedServerSide::query(Query query)
{
    const std::shared_ptr<HostedServerSide> self = shared_from_this();
    // Built once, before a token is fetched, so a query that cannot be sent fails without any
    // call. Each round sends a copy.
    wire::RunQueryRequest request;
    request.set_parent(queryParent(query, m_wiring.names));
    queryToWire(query, m_wiring.names, request.mutable_structured_query());
    std::function<QCoro::Task<std::vector<Found>>(QString)> attempt = [self, request](QString token) -> QCoro::Task<std::vector<Found>> {
        using State = GatheredState<wire::RunQueryRequest, wire::RunQueryResponse>;
        std::shared_ptr<State> answer = co_await gather<wire::RunQueryRequest, wire::RunQueryResponse>(
            self->home(), self->m_wiring.stub, request, self->headers(token),
            [](Stub &s, grpc::ClientContext *c, const wire::RunQueryRequest *q, grpc::ClientReadReactor<wire::RunQueryResponse> *r) {
                s.async()->RunQuery(c, q, r);
            });
        self->check(answer->status);
        std::vector<Found> found;
        found.reserve(answer->responses.size());
        for (const wire::RunQueryResponse &row : answer->responses) {
            // A row may carry no document, only a read time for instance. No match therefore gives
            // an empty list, and the documents keep the order the database sent them in.
            if (row.has_document())
                found.push_back(Found{self->m_wiring.names.pathOf(row.document().name()),
                                      fieldsFromWire(row.document().fields(), self->m_wiring.names)});
        }
        co_return found;
    };
    co_return co_await withToken(std::move(attempt));
}

QCoro::Task<AggregateQuerySnapshot> HostedServerSide::aggregate(Query query, std::vector<AggregateField> fields)
{
    const std::shared_ptr<HostedServerSide> self = shared_from_this();
    // What is asked: the count, and for each field summed or averaged its sum (and average).
    using Asked = std::pair<std::string, std::function<void(wire::StructuredAggregationQuery::Aggregation *)>>;
    std::vector<Asked> asked;
    bool counted = false;
    QStringList totalled;
    QStringList averaged;
    for (const AggregateField &field : fields) {
        if (field.kind() == AggregateField::Kind::Count) {
            counted = true;
            continue;
        }
        // An average needs its sum too, so a field of either kind is listed here once. Count,
        // sum(a), average(a) and average(b) give totalled = [a, b] and averaged = [a, b], and so
        // ask for count, sum0, avg0, sum1 and avg1.
        if (!totalled.contains(field.field()))
            totalled << field.field();
        if (field.kind() == AggregateField::Kind::Average && !averaged.contains(field.field()))
            averaged << field.field();
    }
    if (counted)
        asked.emplace_back("count", [](auto *a) { a->mutable_count(); });
    // The number in both aliases is the place in totalled, not in averaged. If only the second
    // field is averaged, there is an avg1 and no avg0, and the reading below finds it by the same
    // index.
    for (qsizetype i = 0; i < totalled.size(); ++i) {
        const std::string path = fieldPathToWire(paths::parseFieldPath(totalled[i]));
        // The path is captured by value because the function runs later, when the requests are
        // filled and this iteration is over.
        asked.emplace_back(aggregateAlias("sum", static_cast<std::size_t>(i)),
                           [path](auto *a) { a->mutable_sum()->mutable_field()->set_field_path(path); });
        if (averaged.contains(totalled[i]))
            asked.emplace_back(aggregateAlias("avg", static_cast<std::size_t>(i)),
                               [path](auto *a) { a->mutable_avg()->mutable_field()->set_field_path(path); });
    }
    std::vector<wire::RunAggregationQueryRequest> requests;
    // Seven aggregations make requests of five and two, each with the whole query in it. With
    // nothing asked there is no request, though withToken still fetches a token.
    for (std::size_t first = 0; first < asked.size(); first += kAggregationsPerRequest) {
        wire::RunAggregationQueryRequest request;
        request.set_parent(queryParent(query, m_wiring.names));
        auto *aggregation = request.mutable_structured_aggregation_query();
        queryToWire(query, m_wiring.names, aggregation->mutable_structured_query());
        for (std::size_t i = first; i < std::min(asked.size(), first + kAggregationsPerRequest); ++i) {
            auto *one = aggregation->add_aggregations();
            one->set_alias(asked[i].first);
            asked[i].second(one);
        }
        requests.push_back(std::move(request));
    }
    using Figures = std::map<std::string, wire::Value>;
    std::function<QCoro::Task<Figures>(QString)> attempt = [self, requests](QString token) -> QCoro::Task<Figures> {
        using State = GatheredState<wire::RunAggregationQueryRequest, wire::RunAggregationQueryResponse>;
        // Local to the attempt, so a token refused at the second request starts the whole round
        // over with no figures left from the first.
        Figures figures;
        // The requests run one after another, so figures from different requests need not describe
        // the same moment.
        for (const wire::RunAggregationQueryRequest &request : requests) {
            std::shared_ptr<State> answer = co_await gather<wire::RunAggregationQueryRequest, wire::RunAggregationQueryResponse>(
                self->home(), self->m_wiring.stub, request, self->headers(token),
                [](Stub &s, grpc::ClientContext *c, const wire::RunAggregationQueryRequest *q,
                   grpc::ClientReadReactor<wire::RunAggregationQueryResponse> *r) { s.async()->RunAggregationQuery(c, q, r); });
            self->check(answer->status);
            for (const wire::RunAggregationQueryResponse &row : answer->responses) {
                if (!row.has_result())
                    continue;
                // Aliases are unique across all the requests, so the answers merge into one map
                // without overwriting each other.
                for (const auto &[alias, value] : row.result().aggregate_fields())
                    figures[alias] = value;
            }
        }
        co_return figures;
    };
    const Figures figures = co_await withToken(std::move(attempt));
    std::optional<std::int64_t> count;
    if (counted) {
        const auto found = figures.find("count");
        // A count that was asked for but not answered reads as 0; one that was not asked for stays
        // empty.
        count = found == figures.end() ? 0 : static_cast<std::int64_t>(numberOf(found->second));
    }
    std::vector<std::pair<QString, NumericTotal>> totals;
    for (qsizetype i = 0; i < totalled.size(); ++i) {
        NumericTotal total;
        const auto sum = figures.find(aggregateAlias("sum", static_cast<std::size_t>(i)));
        total.sum = sum == figures.end() ? 0.0 : numberOf(sum->second);
        // The database answers an average, not how many numbers it took: that many as make the
        // sum (none where it found no number).
        const auto average = figures.find(aggregateAlias("avg", static_cast<std::size_t>(i)));
        // A sum of 12 with an average of 4 gives 12 / 4 = 3 values. Rounding takes up the
        // inexactness of the division, and an average that exists means at least one number, hence
        // the lower limit of 1. A field that was only summed has no average here and leaves values
        // untouched.
        if (average != figures.end() && !average->second.has_null_value()) {
            const double mean = numberOf(average->second);
            // A mean of 0, as from -2 and 2, tells nothing of how many numbers there were. One
            // value with a sum of exactly 0 still divides to 0, which a small rounding rest left
            // in the sum would not.
            total.values = mean != 0.0 ? std::max<std::int64_t>(1, std::llround(total.sum / mean)) : 1;
            if (mean == 0.0)
                total.sum = 0.0;
        }
        totals.emplace_back(totalled[i], total);
    }
    co_return AggregateQuerySnapshot(count, std::move(totals));
}

QCoro::Task<Timestamp> HostedServerSide::commit(std::vector<WriteBatch::Write> writes)
{
    // All the writes travel in one request, so they take effect together or not at all.
    const std::shared_ptr<HostedServerSide> self = shared_from_this();
    wire::CommitRequest request;
    request.set_database(m_wiring.names.database());
    for (const WriteBatch::Write &write : writes)
        writeToWire(write, m_wiring.names, request.add_writes());
    // Sent a second time only after a refused token, when nothing was applied. After Unavailable
    // the caller cannot tell whether the writes took effect, because the answer alone may have
    // been lost.
    std::function<QCoro::Task<Timestamp>(QString)> attempt = [self, request](QString token) -> QCoro::Task<Timestamp> {
        UnaryReply<wire::CommitResponse> reply = co_await unaryCall<wire::CommitRequest, wire::CommitResponse>(
            self->home(), self->m_wiring.stub, request, self->headers(token),
            [](Stub &s, grpc::ClientContext *c, const wire::CommitRequest *q, wire::CommitResponse *r, auto done) {
                s.async()->Commit(c, q, r, std::move(done));
            });
        self->check(reply.status);
        co_return fromWire(reply.response.commit_time());
    };
    co_return co_await withToken(std::move(attempt));
}

// ==================================================================================== live reads

// One target on a listen stream of its own. Every document of it is kept here, and handed over
// whole whenever the stream says it is consistent and something changed; a stream that ends
// without a refusal is opened again (with a complete listing) after a pause that grows while
// it keeps failing.
class HostedServerSide::LiveRead : public std::enable_shared_from_this<LiveRead> {
public:
    LiveRead(std::shared_ptr<HostedServerSide> side, Target target, ResultListener onResult, RefusalListener onRefusal)
        : m_side(std::move(side)), m_target(std::move(target)), m_onResult(std::move(onResult)), m_onRefusal(std::move(onRefusal))
    {
    }

    void start() { open(m_generation); }

    // The new generation makes every pending token fetch, timer and stream callback find itself
    // outdated and do nothing. A second call merely finds no stream to cancel.
    void stop()
    {
        m_stopped = true;
        ++m_generation;
        if (m_stream)
            m_stream->cancel();
        m_stream.reset();
    }

private:
    // The stream carries a single target, so a fixed id is enough. names() looks for this id in
    // what the stream sends.
    static constexpr std::int32_t kTargetId = 1;
    using Request = ListenStream::Request;
    using Response = ListenStream::Response;

    // Asks for the query if there is one, otherwise for the single document. Throws
    // InvalidArgument for a query that cannot be sent, which open takes as final.
    Request addTarget() const
    {
        Request request;
        request.set_database(m_side->m_wiring.names.database());
        wire::Target *wanted = request.mutable_add_target();
        wanted->set_target_id(kTargetId);
        if (m_target.query) {
            wanted->mutable_query()->set_parent(queryParent(*m_target.query, m_side->m_wiring.names));
            queryToWire(*m_target.query, m_side->m_wiring.names, wanted->mutable_query()->mutable_structured_query());
        } else {
            wanted->mutable_documents()->add_documents(m_side->m_wiring.names.document(m_target.documentPath));
        }
        return request;
    }

    QCoro::Task<> open(int generation)
    {
        // Only a weak pointer is held across the wait for the token, so a live read that is
        // dropped meanwhile is not kept alive by it. After the co_await the members may be reached
        // only through a locked pointer, which is why the side is copied too.
        const std::weak_ptr<LiveRead> weak = weak_from_this();
        const std::shared_ptr<HostedServerSide> side = m_side;
        std::shared_ptr<Home> home;
        Request first;
        QString token;
        try {
            home = side->home();
            first = addTarget();
            // The wish for a fresh token is used up here, so later openings ask in the ordinary
            // way unless the token is refused again.
            QCoro::Task<QString> fetched = side->m_wiring.token(std::exchange(m_freshToken, false));
            token = co_await std::move(fetched);
        } catch (const DocDbError &error) {
            if (const auto self = weak.lock(); self && generation == self->m_generation) {
                // A query that cannot be sent would fail the same way each time, so it is refused
                // for good. Other errors, such as nobody being signed in, may pass and are tried
                // again.
                if (error.code() == Code::InvalidArgument)
                    self->refuse(error);
                else
                    self->retryLater();
            }
            co_return;
        } catch (const std::exception &) {
            if (const auto self = weak.lock(); self && generation == self->m_generation)
                self->retryLater();
            co_return;
        }
        const auto self = weak.lock();
        // stop() may have run during the wait; opening now would leave a stream that nobody
        // cancels.
        if (!self || self->m_stopped || generation != self->m_generation)
            co_return;
        // The new stream lists the target from the beginning, so documents kept from the old one
        // could include some deleted since. m_changed is set so that the first consistent point is
        // handed over even if the target is empty.
        self->m_docs.clear();
        self->m_current = false;
        self->m_changed = true;
        CallHeaders headers{side->m_wiring.names.database(), token.toStdString(), std::chrono::seconds(0)};
        self->m_stream = ListenStream::open(
            home, *side->m_wiring.stub, headers, std::move(first),
            [weak, generation](Response response) {
                if (const auto live = weak.lock(); live && generation == live->m_generation)
                    live->onResponse(response);
            },
            [weak, generation](grpc::Status status) {
                if (const auto live = weak.lock(); live && generation == live->m_generation)
                    live->onEnd(status);
            });
    }

    static bool names(const google::protobuf::RepeatedField<std::int32_t> &ids)
    {
        return std::find(ids.begin(), ids.end(), kTargetId) != ids.end();
    }

    void onResponse(const Response &response)
    {
        const ResourceNames &names = m_side->m_wiring.names;
        switch (response.response_type_case()) {
        case Response::kTargetChange: onTargetChange(response.target_change()); return;
        case Response::kDocumentChange: {
            const auto &change = response.document_change();
            const QString path = names.pathOf(change.document().name());
            // The local `names` hides the function of that name, hence this->. A document listed
            // under the target's id is new or changed; one listed as removed no longer belongs to
            // the target.
            if (this->names(change.target_ids()))
                m_docs[path] = fieldsFromWire(change.document().fields(), names);
            else if (this->names(change.removed_target_ids()))
                m_docs.erase(path);
            m_changed = true;
            return;
        }
        // Deleted or merely out of the target, the document leaves the result either way. Erasing
        // a path that is not held does nothing.
        case Response::kDocumentDelete:
            m_docs.erase(names.pathOf(response.document_delete().document()));
            m_changed = true;
            return;
        case Response::kDocumentRemove:
            m_docs.erase(names.pathOf(response.document_remove().document()));
            m_changed = true;
            return;
        // With 4 documents here and a count of 3, one has left the target unnoticed, and the count
        // does not say which one.
        case Response::kFilter:
            // The database holds another number of them than came here: listed again in full.
            if (response.filter().count() != static_cast<std::int32_t>(m_docs.size()))
                reopen();
            return;
        case Response::RESPONSE_TYPE_NOT_SET: return;
        }
    }

    void onTargetChange(const wire::TargetChange &change)
    {
        switch (change.target_change_type()) {
        // A removed target ends the read without another try. A cause with no settled code is
        // given to the listener as PermissionDenied.
        case wire::TargetChange::REMOVE: {
            const auto code = static_cast<grpc::StatusCode>(change.cause().code());
            refuse(DocDbError(settledCode(code).value_or(Code::PermissionDenied), QString::fromStdString(change.cause().message())));
            return;
        }
        // The database is about to list the target again; nothing is handed over until it has said
        // CURRENT once more.
        case wire::TargetChange::RESET:
            m_docs.clear();
            m_current = false;
            m_changed = true;
            return;
        // This only notes that the listing is complete. The handing over waits for the next
        // NO_CHANGE without target ids.
        case wire::TargetChange::CURRENT:
            if (names(change.target_ids()))
                m_current = true;
            return;
        case wire::TargetChange::ADD: return;
        case wire::TargetChange::NO_CHANGE:
        default: break;
        }
        // Consistent up to its read time: what changed is handed over.
        if (!change.target_ids().empty() || !m_current || !m_changed)
            return;
        // Cleared before the listener runs, so a later consistent point with nothing new in
        // between is passed over.
        m_changed = false;
        // A pause above 0 means the read had failed since its last result, so the recovery is
        // reported. Setting it back to 0 makes the next failure start from the shortest pause.
        if (m_retryMs > 0 && m_side->m_wiring.reached)
            m_side->m_wiring.reached(true);
        m_retryMs = 0;
        // The documents come in the map's path order, not in the order the query asks for.
        std::vector<Found> found;
        found.reserve(m_docs.size());
        for (const auto &[path, data] : m_docs)
            found.push_back(Found{path, data});
        // Called last, with nothing touched afterwards, because the listener may stop the read
        // from inside it.
        m_onResult(std::move(found));
    }

    void onEnd(const grpc::Status &status)
    {
        if (m_stopped)
            return;
        const grpc::StatusCode code = status.error_code();
        // ABORTED is settled for a one-off call, but a listen stream can simply be opened again,
        // so it goes on to the retry.
        if (const std::optional<Code> settled = settledCode(code); settled && code != grpc::StatusCode::ABORTED) {
            refuse(DocDbError(*settled, statusText(status)));
            return;
        }
        // Makes the next opening ask for a fresh token, since the same one would be refused again.
        if (code == grpc::StatusCode::UNAUTHENTICATED)
            m_freshToken = true;
        if (code == grpc::StatusCode::UNAVAILABLE && m_side->m_wiring.reached)
            m_side->m_wiring.reached(false);
        // A stream that ended with OK or was cancelled is opened again as well, only without a
        // warning.
        if (!status.ok() && code != grpc::StatusCode::CANCELLED)
            debugLog::warning(kServerSideComponent, QStringLiteral("A live read stopped: ") + statusText(status));
        m_stream.reset();
        retryLater();
    }

    void refuse(const DocDbError &error)
    {
        // Stopping first ensures that no result can follow the refusal.
        stop();
        m_onRefusal(error);
    }

    void reopen()
    {
        if (m_stream)
            m_stream->cancel();
        m_stream.reset();
        // The generation is raised before opening, so late messages and the end of the cancelled
        // stream are ignored. There is no pause, as the connection itself has not failed.
        open(++m_generation);
    }

    void retryLater()
    {
        if (m_stopped)
            return;
        // The pause starts at 0, so repeated failures wait 1000, 2000 and 4000 ms, then 5000 each
        // time, where doubling would give 8000.
        m_retryMs = std::clamp(m_retryMs * 2, 1000, kLongestLiveRetryMs);
        // With a generation of its own, this timer opens nothing if stop(), reopen() or a later
        // retry has come in between.
        const int generation = ++m_generation;
        QTimer::singleShot(m_retryMs, [weak = weak_from_this(), generation] {
            if (const auto live = weak.lock(); live && !live->m_stopped && generation == live->m_generation)
                live->open(generation);
        });
    }

    std::shared_ptr<HostedServerSide> m_side;
    Target m_target;
    ResultListener m_onResult;
    RefusalListener m_onRefusal;
    std::shared_ptr<ListenStream> m_stream;
    // The target's documents by path, as last heard. Between two consistent points they may show a
    // change half made, so they are handed out only from onTargetChange.
    std::map<QString, Map> m_docs;
    // Whether the listing has been completed since the stream opened or was last reset.
    bool m_current = false;
    bool m_changed = true;
    bool m_stopped = false;
    bool m_freshToken = false;
    // Raised by stop(), reopen() and retryLater(); a callback acts only while the number it
    // captured is still this one.
    int m_generation = 0;
    // The last pause in milliseconds, 0 once a result has been handed over.
    int m_retryMs = 0;
};

std::function<void()> HostedServerSide::listen(Target target, ResultListener onResult, RefusalListener onRefusal)
{
    // A query that cannot be sent is refused from within start(), so onRefusal may run before this
    // function returns.
    auto live = std::make_shared<LiveRead>(shared_from_this(), std::move(target), std::move(onResult), std::move(onRefusal));
    live->start();
    // The returned function is what keeps the live read alive, as its timers and stream callbacks
    // hold weak pointers. The caller has to keep it for as long as results are wanted and call it
    // to end them.
    return [live] { live->stop(); };
}

} // namespace tolvex::docdb::hosted
