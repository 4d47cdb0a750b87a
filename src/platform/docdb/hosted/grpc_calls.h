#pragma once

// Calls to the hosted database over gRPC's callback interface, awaited by coroutines that resume
// on a thread of our own: gRPC answers on threads of its own, and each answer is posted to the
// thread that asked (a Home) before anything of ours runs.

#include "google/firestore/v1/firestore.grpc.pb.h"
#include "platform/docdb/docdb_error.h"

#include <grpcpp/grpcpp.h>

#include <QCoroTask>
#include <QObject>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvex::docdb::hosted {

using Stub = google::firestore::v1::Firestore::Stub;

// The settings of every channel to a hosted database. Its keep-alive pings notice a dead
// connection while a listen stream waits for changes, no more often than servers allow (gRPC
// servers default to one ping in five minutes): a client that pings sooner is sent away
// ("too_many_pings"), with every call and stream of its connection. After a failed attempt to
// connect it waits `firstReconnectPause` before the next, the pause growing (by gRPC's factor,
// with its jitter) up to `longestReconnectPause`: meanwhile every call fails at once, whatever
// the program's own retries do, so gRPC's own longest pause (two minutes) kept a till's queue
// waiting that long after its link came back.
grpc::ChannelArguments channelArguments(std::chrono::milliseconds firstReconnectPause, std::chrono::milliseconds longestReconnectPause);

// Milliseconds on the steady clock, for pauses and time-outs (never a time of day).
inline std::int64_t steadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A thread to come back to, which can go away: once left, nothing more is posted to it and
// nothing already posted runs. A coroutine that waits there for an answer from another thread
// enlists its wait: the answer resumes it on the home's thread, or, when the home is left first,
// the leaving ends it there (the wait is `ended`: its awaiter throws DatabaseClosedError), so no
// wait is left hanging with its frames, and none resumes after its home's thread has gone.
class Home {
public:
    struct Wait {
        std::coroutine_handle<> waiter;
        bool ended = false;
        // In await_resume: the answer never came, the database is closing.
        void throwIfEnded() const;
    };

    explicit Home(QObject *context) : m_context(context) {}
    // Any thread. False when the home was left.
    bool post(std::function<void()> action);
    // Before the waiting coroutine suspends (and before its answer can come). False, with the
    // wait ended, when the home was left already: the coroutine does not suspend then.
    bool enlist(const std::shared_ptr<Wait> &wait);
    // Any thread: the answer came; the wait resumes on the home's thread (unless ended first).
    void answer(const std::shared_ptr<Wait> &wait);
    // Any thread, before the home's context goes; no post after this returns. The waits still
    // open end on the home's thread: at once when called there, else on its next turn (ahead of
    // the end of a thread that runs what was posted to it before it stops).
    void leave();
    bool isLeft() const { return m_left->load(); }

private:
    struct Waits {
        std::mutex mutex;
        std::vector<std::shared_ptr<Wait>> open;
        bool take(const std::shared_ptr<Wait> &wait);
        void endAll();
    };

    std::mutex m_mutex;
    QObject *m_context;
    std::shared_ptr<std::atomic<bool>> m_left = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Waits> m_waits = std::make_shared<Waits>();
};

// The request headers of every call: the database it is for and, unless empty, the ID token.
struct CallHeaders {
    std::string database;
    std::string idToken;
    std::chrono::seconds deadline{20};
};
void prepare(grpc::ClientContext &context, const CallHeaders &headers);

// A status's message, as text.
QString statusText(const grpc::Status &status);
// How a refusal of the hosted database reads here, for the codes that read alike on every call;
// none for the others, which each caller reads as its calls need (some may pass later).
std::optional<DocDbError::Code> refusalCode(grpc::StatusCode code);

// What a call keeps from its start until its answer has come back: the context, the request
// (prepared with `headers`) and the answer's status; `State` adds where the answer goes.
template<typename State, typename Request>
std::shared_ptr<State> newCallState(Request request, const CallHeaders &headers)
{
    auto state = std::make_shared<State>();
    state->request = std::move(request);
    prepare(state->context, headers);
    return state;
}

// Suspends the awaiting coroutine while a call runs: `launch()` starts the call, whose end
// answers `wait`; the coroutine resumes on `home`'s thread. Throws DatabaseClosedError when the
// home is left before the answer comes (the call still goes out).
template<typename Launch>
struct CallAwaiter {
    std::shared_ptr<Home::Wait> wait;
    std::shared_ptr<Home> home;
    Launch launch;
    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> waiter)
    {
        wait->waiter = waiter;
        const bool waiting = home->enlist(wait);
        launch();
        return waiting;
    }
    void await_resume() const { wait->throwIfEnded(); }
};

template<typename Request, typename Response>
struct UnaryState {
    grpc::ClientContext context;
    Request request;
    Response response;
    grpc::Status status;
    std::shared_ptr<Home::Wait> wait = std::make_shared<Home::Wait>();
};

template<typename Response>
struct UnaryReply {
    grpc::Status status;
    Response response;
};

// One request and its answer. `start(stub, context, request, response, done)` starts the call
// (stub.async()->Method(...)); the awaiting coroutine resumes on `home`'s thread. Throws
// DatabaseClosedError when the home is left before the answer comes (the call still goes out).
template<typename Request, typename Response, typename Start>
QCoro::Task<UnaryReply<Response>> unaryCall(std::shared_ptr<Home> home, std::shared_ptr<Stub> stub, Request request,
                                            CallHeaders headers, Start start)
{
    auto state = newCallState<UnaryState<Request, Response>>(std::move(request), headers);
    auto launch = [state, home, stub, start = std::move(start)]() mutable {
        // The state (context, messages) lives until the answer has come back.
        start(*stub, &state->context, &state->request, &state->response, [state, home, stub](grpc::Status status) {
            state->status = std::move(status);
            home->answer(state->wait);
        });
    };
    // Named: g++ 12 destroys a temporary awaiter twice.
    CallAwaiter<decltype(launch)> answered{state->wait, home, std::move(launch)};
    co_await answered;
    co_return UnaryReply<Response>{std::move(state->status), std::move(state->response)};
}

// A stream of requests and answers (the listen stream, the write stream): the first request
// goes out at once, every answer and the end reach the callbacks on `home`'s thread. cancel()
// ends it from any thread.
template<typename RequestType, typename ResponseType>
class BidiStream {
public:
    using Request = RequestType;
    using Response = ResponseType;

    static std::shared_ptr<BidiStream> open(std::shared_ptr<Home> home, Stub &stub, const CallHeaders &headers,
                                            Request first, std::function<void(Response)> onResponse,
                                            std::function<void(grpc::Status)> onEnd);
    ~BidiStream();
    // Another request on the stream (after those before it); dropped once the stream ended.
    void send(Request request);
    void cancel();

private:
    class Reactor;
    // Shared by the stream and its reactor, so that the reactor's end (on a gRPC thread) and the
    // stream's calls to it, its destructor's too, always take turns.
    struct Link {
        // Recursive: gRPC may finish the stream inside the cancel that holds it.
        std::recursive_mutex mutex;
        Reactor *reactor = nullptr; // until it is done
    };
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

using ListenStream = BidiStream<google::firestore::v1::ListenRequest, google::firestore::v1::ListenResponse>;
using WriteStream = BidiStream<google::firestore::v1::WriteRequest, google::firestore::v1::WriteResponse>;
extern template class BidiStream<google::firestore::v1::ListenRequest, google::firestore::v1::ListenResponse>;
extern template class BidiStream<google::firestore::v1::WriteRequest, google::firestore::v1::WriteResponse>;

} // namespace tolvex::docdb::hosted
