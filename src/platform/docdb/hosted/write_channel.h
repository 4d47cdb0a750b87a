#pragma once

// The hosted database's write stream, for the outbound queue: commits go out one behind the
// other without waiting for the answers of those before them, the database applies them in the
// order they were sent and answers them in that order. On a slow link the queue then keeps many
// commits on their way instead of one per round trip.
//
// A commit that the database refuses ends the stream on it: those sent behind it were not
// applied, and go out again on a new stream, still in order. When the stream ends otherwise (the
// link lost, an answer overdue) it is not known how far the database got: every commit still
// waiting fails, those not sent yet too, so that none goes out before one sent ahead of it has
// been offered again. (Each commit carries its batch's marker, so one applied before is
// recognised when it comes again.)
//
// A batch takes its place in that order when it is offered, before what it has to do first (its
// token, a look-up): commits go out in the order of their places, whatever each waited for. A
// place let go with a failure, or a stream that ended with commits whose fate is not known,
// breaks the order: every place after it fails too, until all places taken have ended (the queue
// then offers its batches again, in order). Lives on the database's own thread.

#include "platform/docdb/hosted/grpc_calls.h"
#include "platform/docdb/hosted/wire_format.h"

#include <QString>

#include <deque>
#include <map>

namespace tolvex::docdb::hosted {

class WriteChannel {
public:
    struct Wiring {
        std::shared_ptr<Home> home;
        QObject *context = nullptr; // the home's, for timers
        std::shared_ptr<Stub> stub;
        const ResourceNames *names = nullptr;
        // The database answered (true), or could not be reached or left a commit unanswered in
        // its time (false).
        std::function<void(bool reachable)> reached;
        // How long a commit waits for its answer once sent.
        std::chrono::milliseconds deadline{20'000};
    };

    // A commit's answer: OK with its write results and time, or the database's refusal of this
    // very commit (`settled`); any other status is a commit whose fate is not known.
    struct Answer {
        grpc::Status status;
        google::firestore::v1::WriteResponse response;
        bool settled = false;
    };

    // A batch's place in the order, held until its delivery has ended. Let go before its turn
    // was passed on, it breaks the order there.
    class Place {
    public:
        Place(Place &&other) noexcept;
        Place &operator=(Place &&) = delete;
        ~Place();
        // Passes the turn on to the next place: as failed (the order breaks here) or not (its
        // commit is on its way, or the batch needed none).
        void passTurn(bool failed);

    private:
        friend class WriteChannel;
        Place(WriteChannel *channel, std::uint64_t number);
        WriteChannel *m_channel;
        std::weak_ptr<bool> m_alive;
        std::uint64_t m_number;
        bool m_passed = false;
        bool m_held = true; // counted among the deliveries out
    };

    explicit WriteChannel(Wiring wiring);
    ~WriteChannel();
    WriteChannel(const WriteChannel &) = delete;
    WriteChannel &operator=(const WriteChannel &) = delete;

    Place reserve();
    // Completes once every place before `place` has ended or put its commit on its way.
    QCoro::Task<> turnOf(const Place &place);
    // Whether the order is broken (above): a place whose turn comes now must not go out.
    bool broken() const { return m_broken; }

    // Once its place's turn comes, sends `writes` as one atomic commit behind every commit sent
    // before, on a stream of `uid`'s with `token` (a stream of another account's is let go once
    // its commits are answered). Fails (unsettled) when the order is broken. Throws
    // DatabaseClosedError when the home is left before the answer.
    QCoro::Task<Answer> commit(Place place, QString uid, QString token,
                               google::protobuf::RepeatedPtrField<google::firestore::v1::Write> writes);
    // Completes once every commit queued so far has its answer.
    QCoro::Task<> whenIdle();
    // How many commits wait for their answers.
    std::size_t waiting() const { return m_commits.size(); }
    void stop();

private:
    struct Commit;

    void pump();
    void open();
    void close();
    void onResponse(int generation, google::firestore::v1::WriteResponse response);
    void onEnd(int generation, const grpc::Status &status);
    void answer(const std::shared_ptr<Commit> &commit, Answer answer);
    void watch(int generation, const std::shared_ptr<Commit> &commit);
    // Lets the stream go once it has answered nothing and waited for nothing for a while.
    void leaveWhenIdle(int generation, int afterMs);
    void wakeIdleWaiters();
    // `number`'s turn is over (failed: the order breaks there once its turn comes).
    void passTurn(std::uint64_t number, bool failed);
    void release();
    void breakOrder();

    Wiring m_wiring;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::deque<std::shared_ptr<Commit>> m_commits; // in order: those sent first, then those to send
    std::vector<std::shared_ptr<Home::Wait>> m_idleWaiters;
    std::shared_ptr<WriteStream> m_stream;
    int m_generation = 0;
    QString m_streamUid;
    bool m_ready = false;       // the stream's first answer came: commits go out on it
    bool m_overdue = false;     // the stream was ended because an answer was overdue
    std::string m_streamToken;  // the last position the database gave
    std::int64_t m_lastAnswerMs = 0; // steady clock
    bool m_idleWatched = false;

    std::uint64_t m_placesTaken = 0;
    std::uint64_t m_turn = 0;                      // the place whose turn it is
    std::map<std::uint64_t, bool> m_passedEarly;   // places done before their turn: failed?
    std::map<std::uint64_t, std::shared_ptr<Home::Wait>> m_turnWaiters;
    std::uint64_t m_placesOut = 0;                 // deliveries not ended
    bool m_broken = false;
};

} // namespace tolvex::docdb::hosted
