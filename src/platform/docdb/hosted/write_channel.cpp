/*
 * Sends commits over one gRPC stream at a time and matches the answers to them by order alone.
 * commit() waits for its place's turn, queues its writes and passes the turn on before it awaits
 * the answer, so later places can queue meanwhile. pump() opens a stream when there is none and
 * sends once the first answer has come; onResponse() and onEnd() take commits off the queue and
 * wake their coroutines. Opening, closing or losing a stream raises m_generation, by which
 * callbacks and timers of an earlier stream know to do nothing.
 */
#include "platform/docdb/hosted/write_channel.h"

#include "platform/log/debug_log.h"

#include <QTimer>

#include <algorithm>

namespace tolvex::docdb::hosted {

namespace {

using google::firestore::v1::WriteRequest;
using google::firestore::v1::WriteResponse;

const QString kChannelComponent = QStringLiteral("HostedDatabase");
// A stream with nothing on its way is let go after this long (the next commit opens another).
constexpr int kIdleMs = 60'000;

// Waits for `wait` to be answered on `home`'s thread; throws DatabaseClosedError when the home
// is left first.
struct Answered {
    std::shared_ptr<Home::Wait> wait;
    std::shared_ptr<Home> home;
    bool await_ready() const { return false; }
    // The handle is stored before enlist() is called, so whoever answers the wait finds a
    // coroutine to resume. A false result resumes the coroutine at once instead of leaving it
    // suspended.
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        wait->waiter = waiter;
        return home->enlist(wait);
    }
    void await_resume() const { wait->throwIfEnded(); }
};

// The status alone is not enough: onEnd() also requires that a commit was sent and that the stream
// was not ended for an overdue answer.
bool settlesTheFirst(grpc::StatusCode code)
{
    // The database looked at the first commit waiting and refused it (its marker already there
    // is a refusal too: the batch went in before).
    return refusalCode(code).has_value() || code == grpc::StatusCode::ALREADY_EXISTS;
}

} // namespace

// Shared by the queue and the coroutine in commit(), so the answer can still be read after the
// entry has left the queue.
struct WriteChannel::Commit {
    QString uid;
    std::string token;
    google::protobuf::RepeatedPtrField<google::firestore::v1::Write> writes;
    // Sent commits are always at the front of the queue: pump() marks them in order, and onEnd()
    // clears the mark on all that remain after a refusal.
    bool sent = false;
    Answer answer;
    std::shared_ptr<Home::Wait> wait = std::make_shared<Home::Wait>();
};

WriteChannel::WriteChannel(Wiring wiring) : m_wiring(std::move(wiring)) {}

// stop() cancels the stream and answers the queue. m_alive then goes with the members, so a Place
// that outlives the channel no longer calls into it.
WriteChannel::~WriteChannel() { stop(); }

WriteChannel::Place::Place(WriteChannel *channel, std::uint64_t number)
    : m_channel(channel), m_alive(channel->m_alive), m_number(number)
{
}

// The source is left passed and not held, so its destructor neither breaks the order nor counts
// the delivery as ended.
WriteChannel::Place::Place(Place &&other) noexcept
    : m_channel(other.m_channel), m_alive(std::move(other.m_alive)), m_number(other.m_number),
      m_passed(std::exchange(other.m_passed, true)), m_held(std::exchange(other.m_held, false))
{
}

WriteChannel::Place::~Place()
{
    passTurn(/*failed=*/true);
    if (m_held && !m_alive.expired())
        m_channel->release();
}

void WriteChannel::Place::passTurn(bool failed)
{
    if (std::exchange(m_passed, true))
        return;
    if (!m_alive.expired())
        m_channel->passTurn(m_number, failed);
}

// Numbers start at 0 like m_turn and are not reused, so the order of the calls to reserve() is the
// order in which commits go out.
WriteChannel::Place WriteChannel::reserve()
{
    ++m_placesOut;
    return Place(this, m_placesTaken++);
}

QCoro::Task<> WriteChannel::turnOf(const Place &place)
{
    if (place.m_number == m_turn)
        co_return;
    auto wait = std::make_shared<Home::Wait>();
    m_turnWaiters[place.m_number] = wait;
    Answered answered{wait, m_wiring.home};
    co_await answered;
}

// A place that ends before its turn is only noted, and its failure counts when the turn gets
// there. With the turn at 0, place 1 failing early is stored; when 0 passes, the turn moves to 1,
// the order breaks, the turn moves on to 2 and the waiter of place 2 is woken to find it broken.
void WriteChannel::passTurn(std::uint64_t number, bool failed)
{
    if (number != m_turn) {
        m_passedEarly[number] = failed;
        return;
    }
    if (failed)
        breakOrder();
    ++m_turn;
    for (auto early = m_passedEarly.find(m_turn); early != m_passedEarly.end(); early = m_passedEarly.find(m_turn)) {
        if (early->second)
            breakOrder();
        m_passedEarly.erase(early);
        ++m_turn;
    }
    if (const auto next = m_turnWaiters.find(m_turn); next != m_turnWaiters.end()) {
        m_wiring.home->answer(next->second);
        m_turnWaiters.erase(next);
    }
}

void WriteChannel::release()
{
    if (--m_placesOut == 0)
        m_broken = false; // every delivery offered before has ended: the queue offers them again
}

// With no place out there is nothing to fail, and a flag set now would wrongly fail the next place
// reserved.
void WriteChannel::breakOrder()
{
    if (m_placesOut > 0)
        m_broken = true;
}

QCoro::Task<WriteChannel::Answer> WriteChannel::commit(Place place, QString uid, QString token,
                                                        google::protobuf::RepeatedPtrField<google::firestore::v1::Write> writes)
{
    co_await turnOf(place);
    // Checked only after the wait, since an earlier place may have failed in the meantime.
    if (m_broken) {
        place.passTurn(/*failed=*/true);
        co_return Answer{grpc::Status(grpc::StatusCode::UNAVAILABLE, "A batch offered before this one has not gone out"), {}, false};
    }
    auto queued = std::make_shared<Commit>();
    queued->uid = std::move(uid);
    queued->token = token.toStdString();
    queued->writes = std::move(writes);
    // Queued before the turn is passed, or the next place could get in ahead. `place` lives in
    // this coroutine until the answer is in, so a break caused by a lost stream lasts until the
    // commits it failed have ended.
    m_commits.push_back(queued);
    place.passTurn(/*failed=*/false);
    pump();
    // Named: g++ 12 destroys a temporary awaiter twice.
    Answered answered{queued->wait, m_wiring.home};
    co_await answered;
    co_return std::move(queued->answer);
}

// Woken only when the queue is empty, so commits queued during the wait prolong it. Places
// reserved but not yet queued do not count.
QCoro::Task<> WriteChannel::whenIdle()
{
    if (m_commits.empty())
        co_return;
    auto wait = std::make_shared<Home::Wait>();
    m_idleWaiters.push_back(wait);
    Answered answered{wait, m_wiring.home};
    co_await answered;
}

void WriteChannel::stop()
{
    // Closed first, so that the end of the cancelled stream is ignored and the commits get the
    // answer given here.
    close();
    const std::deque<std::shared_ptr<Commit>> ending = std::exchange(m_commits, {});
    for (const std::shared_ptr<Commit> &commit : ending)
        answer(commit, Answer{grpc::Status(grpc::StatusCode::CANCELLED, "The database is closing"), {}, false});
    wakeIdleWaiters();
}

void WriteChannel::pump()
{
    auto next = std::find_if(m_commits.begin(), m_commits.end(), [](const std::shared_ptr<Commit> &c) { return !c->sent; });
    if (next == m_commits.end())
        return;
    if (m_stream && (*next)->uid != m_streamUid) {
        // Another account's commit: the stream goes once nothing of its own waits on it.
        if (next != m_commits.begin())
            return;
        close();
    }
    if (!m_stream) {
        open();
        return;
    }
    if (!m_ready)
        return;
    // Stops at the first commit of another uid, even if commits of this stream's uid follow it;
    // sending those would overtake it.
    for (; next != m_commits.end() && (*next)->uid == m_streamUid; ++next) {
        WriteRequest request;
        // Commits sent in one pass carry the same stream token. The writes are copied because a
        // commit behind a refused one is sent again.
        request.set_stream_token(m_streamToken);
        *request.mutable_writes() = (*next)->writes;
        (*next)->sent = true;
        m_stream->send(std::move(request));
        watch(m_generation, *next);
    }
}

void WriteChannel::open()
{
    // The caller makes sure that an unsent commit exists. Its token alone opens the stream; later
    // commits of the same uid go out without theirs being used.
    const auto first = std::find_if(m_commits.begin(), m_commits.end(), [](const std::shared_ptr<Commit> &c) { return !c->sent; });
    m_streamUid = (*first)->uid;
    m_ready = false;
    m_overdue = false;
    m_streamToken.clear();
    const int generation = ++m_generation;
    const std::weak_ptr<bool> alive = m_alive;
    WriteRequest hello; // the first request names the database and writes nothing
    hello.set_database(m_wiring.names->database());
    m_stream = WriteStream::open(
        m_wiring.home, *m_wiring.stub, CallHeaders{m_wiring.names->database(), (*first)->token, std::chrono::seconds(0)},
        std::move(hello),
        [this, alive, generation](WriteResponse response) {
            if (!alive.expired())
                onResponse(generation, std::move(response));
        },
        [this, alive, generation](grpc::Status status) {
            if (!alive.expired())
                onEnd(generation, status);
        });
    watch(generation, nullptr);
}

// Raising the generation makes onEnd() ignore this cancellation, so no commit is failed here.
// Callers close only when nothing sent is waiting, or answer the queue themselves as stop() does.
void WriteChannel::close()
{
    ++m_generation;
    m_ready = false;
    if (const std::shared_ptr<WriteStream> stream = std::exchange(m_stream, nullptr))
        stream->cancel();
}

void WriteChannel::onResponse(int generation, WriteResponse response)
{
    if (generation != m_generation)
        return;
    m_streamToken = response.stream_token();
    m_lastAnswerMs = steadyMillis();
    if (m_wiring.reached)
        m_wiring.reached(true);
    if (!m_ready) {
        m_ready = true; // the stream's own first answer: commits go out now
        pump();
        if (m_commits.empty())
            leaveWhenIdle(generation, kIdleMs);
        return;
    }
    if (m_commits.empty() || !m_commits.front()->sent) {
        debugLog::warning(kChannelComponent, QStringLiteral("The write stream answered a commit that was not sent"));
        return;
    }
    const std::shared_ptr<Commit> first = m_commits.front();
    m_commits.pop_front();
    answer(first, Answer{grpc::Status::OK, std::move(response), true});
    if (m_commits.empty()) {
        wakeIdleWaiters();
        leaveWhenIdle(generation, kIdleMs);
    }
}

void WriteChannel::onEnd(int generation, const grpc::Status &status)
{
    if (generation != m_generation)
        return;
    const bool overdue = m_overdue;
    m_stream.reset();
    ++m_generation;
    m_ready = false;
    // A stream that ends before any commit was sent has refused none of them, so whatever its
    // status, the commits fail as unsettled.
    const bool anySent = !m_commits.empty() && m_commits.front()->sent;
    if (anySent && !overdue && settlesTheFirst(status.error_code())) {
        // The database refused the first commit on its way: the stream stopped there, and those
        // behind it go out again on a new one, in their order.
        const std::shared_ptr<Commit> refused = m_commits.front();
        m_commits.pop_front();
        // With A, B and C sent and A refused, B and C become unsent and pump() opens a new stream
        // for them; the order is not broken.
        for (const std::shared_ptr<Commit> &commit : m_commits)
            commit->sent = false;
        if (m_wiring.reached)
            m_wiring.reached(true);
        answer(refused, Answer{status, {}, true});
        if (m_commits.empty())
            wakeIdleWaiters();
        pump();
        return;
    }
    if (m_commits.empty())
        return; // let go while idle, or ended by the database with nothing on it
    // A stream that ended with OK must not pass that status on, or its unanswered commits would
    // read as applied.
    const grpc::Status why = overdue ? grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "The database did not answer in time")
                                     : status.ok() ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "The write stream ended")
                                                   : status;
    debugLog::warning(kChannelComponent, QStringLiteral("The write stream ended with %1 commit(s) unanswered: %2")
                                             .arg(QString::number(m_commits.size()), statusText(why)));
    if (m_wiring.reached && (overdue || why.error_code() == grpc::StatusCode::UNAVAILABLE))
        m_wiring.reached(false);
    // How far the database got is not known: every commit fails, none goes out ahead of another.
    breakOrder();
    // Taken off the queue before they are answered, with the order already broken while their
    // places are still held.
    const std::deque<std::shared_ptr<Commit>> failed = std::exchange(m_commits, {});
    for (const std::shared_ptr<Commit> &commit : failed)
        answer(commit, Answer{why, {}, false});
    wakeIdleWaiters();
}

void WriteChannel::answer(const std::shared_ptr<Commit> &commit, Answer answer)
{
    commit->answer = std::move(answer);
    m_wiring.home->answer(commit->wait);
}

// The time runs from sending, not from reaching the front, so a commit behind slow ones has no
// longer than they do.
void WriteChannel::watch(int generation, const std::shared_ptr<Commit> &commit)
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<Commit> watched = commit;
    // (A null commit: the stream's own first answer.)
    QTimer::singleShot(m_wiring.deadline, m_wiring.context, [this, alive, generation, watched, handshake = !commit] {
        if (alive.expired() || generation != m_generation || !m_stream)
            return;
        const std::shared_ptr<Commit> waiting = watched.lock();
        // A commit already answered may still be held by its coroutine, so being alive is not
        // enough: it must still be in the queue.
        const bool unanswered = handshake ? !m_ready
                                          : waiting && std::find(m_commits.begin(), m_commits.end(), waiting) != m_commits.end();
        if (!unanswered)
            return;
        // Set before the cancel, for onEnd() to read. The generation stays as it is, unlike in
        // close(), because onEnd() must run for this stream.
        m_overdue = true;
        m_stream->cancel(); // its end fails what waits
    });
}

void WriteChannel::leaveWhenIdle(int generation, int afterMs)
{
    if (m_idleWatched)
        return;
    m_idleWatched = true;
    const std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(afterMs, m_wiring.context, [this, alive, generation] {
        if (alive.expired())
            return;
        // Cleared first, or the call below that sets the next timer would return at once.
        m_idleWatched = false;
        if (generation != m_generation || !m_commits.empty())
            return;
        // An answer during the wait does not restart the timer. With the last answer 20 s into a
        // 60 s wait, idleMs is 40,000 here and the next timer runs for the remaining 20 s.
        const std::int64_t idleMs = steadyMillis() - m_lastAnswerMs;
        if (idleMs >= kIdleMs)
            close();
        else
            leaveWhenIdle(generation, int(kIdleMs - idleMs));
    });
}

void WriteChannel::wakeIdleWaiters()
{
    for (const std::shared_ptr<Home::Wait> &wait : std::exchange(m_idleWaiters, {}))
        m_wiring.home->answer(wait);
}

} // namespace tolvex::docdb::hosted
