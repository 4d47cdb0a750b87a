#pragma once

// What the hosted database answers at once (Source::Server): documents read with GetDocument,
// queries with RunQuery, counts, sums and averages with RunAggregationQuery, writes committed
// with Commit (not queued), and live reads as a listen stream on the query or the document, all
// with the signed-in user's ID token. It runs on the owner's thread (the window's), where the
// token source lives; gRPC's answers are posted there.

#include "platform/docdb/hosted/grpc_calls.h"
#include "platform/docdb/hosted/wire_format.h"
#include "platform/docdb/upstream.h"

namespace tolvex::docdb::hosted {

class HostedServerSide : public ServerSide, public std::enable_shared_from_this<HostedServerSide> {
public:
    struct Wiring {
        std::shared_ptr<Stub> stub;
        ResourceNames names;
        // The owner's thread to come back to (none: nobody signed in here yet).
        std::function<std::shared_ptr<Home>()> home;
        // The signed-in user's ID token (forced: a fresh one); empty when signed out. Called on
        // the owner's thread.
        std::function<QCoro::Task<QString>(bool force)> token;
        // Whether the database answered (anything but "unavailable" and its kin).
        std::function<void(bool reachable)> reached;
    };

    explicit HostedServerSide(Wiring wiring);

    QCoro::Task<std::optional<Map>> get(QString path) override;
    QCoro::Task<std::vector<Found>> query(Query query) override;
    QCoro::Task<AggregateQuerySnapshot> aggregate(Query query, std::vector<AggregateField> fields) override;
    QCoro::Task<Timestamp> commit(std::vector<WriteBatch::Write> writes) override;
    std::function<void()> listen(Target target, ResultListener onResult, RefusalListener onRefusal) override;

    // A time-out of a call whose answer is a whole result (a long listing takes time).
    static constexpr std::chrono::seconds kReadDeadline{30};

private:
    class LiveRead;

    std::shared_ptr<Home> home() const;
    CallHeaders headers(const QString &token) const;
    // Throws DocDbError for a status that is not OK (unavailable where it may pass later).
    void check(const grpc::Status &status);
    // Runs `attempt` with a token, once more with a fresh one when the token was refused.
    template<typename Result>
    QCoro::Task<Result> withToken(std::function<QCoro::Task<Result>(QString token)> attempt);

    Wiring m_wiring;
};

} // namespace tolvex::docdb::hosted
