/*
 * Runs calls and streams to the hosted database on gRPC's threads and brings their results back to
 * one Qt thread. A coroutine waiting for an answer sits in its home's list of open waits, and
 * whichever takes it off that list first, the answer or the leaving, resumes it. A stream is a
 * small handle joined to a self-deleting reactor by a shared link, whose pointer is cleared before
 * the reactor goes. The reactor has at most one read and one write under way, and posts answers in
 * the order they were read.
 */
#include "platform/docdb/hosted/grpc_calls.h"

#include <QThread>

#include <algorithm>
#include <deque>
#include <limits>

namespace tolvex::docdb::hosted {

grpc::ChannelArguments channelArguments(std::chrono::milliseconds firstReconnectPause, std::chrono::milliseconds longestReconnectPause)
{
    // gRPC takes these settings as int milliseconds, so a pause is held between 1 and the largest
    // int: 0 ms becomes 1, and 30 days (2,592,000,000 ms) becomes 2,147,483,647.
    const auto millis = [](std::chrono::milliseconds pause) {
        return static_cast<int>(std::clamp<std::int64_t>(pause.count(), 1, std::numeric_limits<int>::max()));
    };
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 6 * 60 * 1000);
    arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, millis(firstReconnectPause));
    // The upper limit is kept from falling below the first pause: with 5000 ms first and 1000 ms
    // longest, both settings become 5000.
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, millis(std::max(firstReconnectPause, longestReconnectPause)));
    return arguments;
}

bool Home::post(std::function<void()> action)
{
    // Held across the posting too, so leave() cannot return, and the context cannot go, between
    // the check and the use of the pointer.
    std::lock_guard lock(m_mutex);
    if (!m_context)
        return false;
    QMetaObject::invokeMethod(
        m_context,
        [left = m_left, action = std::move(action)] {
            // Looked at again on the home's thread: an action queued before leave() is dropped if
            // its turn comes after. The flag is shared, so it can still be read once the Home
            // itself is gone.
            if (!left->load())
                action();
        },
        Qt::QueuedConnection);
    return true;
}

bool Home::enlist(const std::shared_ptr<Wait> &wait)
{
    std::lock_guard lock(m_mutex);
    if (!m_context) {
        wait->ended = true;
        return false;
    }
    // Taken while m_mutex is still held: a wait is either listed before leave() clears the
    // context, and so found by endAll(), or refused above.
    std::lock_guard waitsLock(m_waits->mutex);
    m_waits->open.push_back(wait);
    return true;
}

// When the home was left, the post is refused or its action skipped, and endAll() resumes the wait
// instead.
void Home::answer(const std::shared_ptr<Wait> &wait)
{
    post([waits = m_waits, wait] {
        if (waits->take(wait))
            wait->waiter.resume();
    });
}

void Home::leave()
{
    QObject *context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // A second call finds no context and returns, so the waits are ended by one caller.
        context = std::exchange(m_context, nullptr);
        m_left->store(true);
    }
    if (!context)
        return;
    // The ending is queued directly, not through post(), which would refuse it now that the
    // context is cleared.
    if (QThread::currentThread() == context->thread())
        m_waits->endAll();
    else
        QMetaObject::invokeMethod(context, [waits = m_waits] { waits->endAll(); }, Qt::QueuedConnection);
}

void Home::Wait::throwIfEnded() const
{
    if (ended)
        throw DatabaseClosedError();
}

bool Home::Waits::take(const std::shared_ptr<Wait> &wait)
{
    std::lock_guard lock(mutex);
    const auto at = std::find(open.begin(), open.end(), wait);
    if (at == open.end())
        return false;
    open.erase(at);
    return true;
}

void Home::Waits::endAll()
{
    std::vector<std::shared_ptr<Wait>> ending;
    {
        // The list is emptied under the lock but the coroutines resume outside it: this mutex is
        // not recursive, and a resumed coroutine may come back to the list.
        std::lock_guard lock(mutex);
        ending.swap(open);
    }
    for (const std::shared_ptr<Wait> &wait : ending) {
        wait->ended = true;
        wait->waiter.resume();
    }
}

QString statusText(const grpc::Status &status) { return QString::fromStdString(status.error_message()); }

std::optional<DocDbError::Code> refusalCode(grpc::StatusCode code)
{
    using Code = DocDbError::Code;
    // A code such as UNAVAILABLE gives none, and so does OK.
    switch (code) {
    case grpc::StatusCode::PERMISSION_DENIED: return Code::PermissionDenied;
    case grpc::StatusCode::NOT_FOUND: return Code::NotFound;
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::OUT_OF_RANGE: return Code::InvalidArgument;
    case grpc::StatusCode::FAILED_PRECONDITION: return Code::FailedPrecondition;
    default: return std::nullopt;
    }
}

void prepare(grpc::ClientContext &context, const CallHeaders &headers)
{
    // The database named in a header too: the hosted service routes by it.
    context.AddMetadata("google-cloud-resource-prefix", headers.database);
    context.AddMetadata("x-goog-request-params", "database=" + headers.database);
    if (!headers.idToken.empty())
        context.AddMetadata("authorization", "Bearer " + headers.idToken);
    // An absolute moment, counted from here and not from the start of the call; a deadline of zero
    // sets none.
    if (headers.deadline.count() > 0)
        context.set_deadline(std::chrono::system_clock::now() + headers.deadline);
}

namespace {

// The reactor's type picks the overload, which lets the one Reactor template start either kind of
// stream.
void startStream(Stub &stub, grpc::ClientContext *context,
                 grpc::ClientBidiReactor<google::firestore::v1::ListenRequest, google::firestore::v1::ListenResponse> *reactor)
{
    stub.async()->Listen(context, reactor);
}

void startStream(Stub &stub, grpc::ClientContext *context,
                 grpc::ClientBidiReactor<google::firestore::v1::WriteRequest, google::firestore::v1::WriteResponse> *reactor)
{
    stub.async()->Write(context, reactor);
}

} // namespace

// Owns itself from open() until gRPC says it is done.
template<typename RequestType, typename ResponseType>
class BidiStream<RequestType, ResponseType>::Reactor final : public grpc::ClientBidiReactor<RequestType, ResponseType> {
    using Base = grpc::ClientBidiReactor<RequestType, ResponseType>;
public:
    Reactor(std::shared_ptr<Link> link, std::shared_ptr<Home> home, Request first, std::function<void(Response)> onResponse,
            std::function<void(grpc::Status)> onEnd)
        : m_link(std::move(link)), m_home(std::move(home)), m_outgoing(std::move(first)), m_onResponse(std::move(onResponse)),
          m_onEnd(std::move(onEnd))
    {
    }

    void start(Stub &stub, const CallHeaders &headers)
    {
        CallHeaders streaming = headers;
        streaming.deadline = std::chrono::seconds(0); // a stream stays open
        prepare(m_context, streaming);
        startStream(stub, &m_context, this);
        // Held open until its read side ends: gRPC tears a finished call down before OnDone,
        // and a write started on it then would touch what is gone.
        Base::AddHold();
        // Set without the lock: open() has not yet handed out the stream, so no send() can come
        // in, and gRPC reports no write before StartCall.
        m_writing = true;
        Base::StartWrite(&m_outgoing);
        Base::StartRead(&m_response);
        Base::StartCall();
    }

    void cancel() { m_context.TryCancel(); }

    // One write at a time: the next waits for the one before; none once the read side ended.
    // The lock is held around StartWrite so that the hold cannot go meanwhile (recursive: gRPC
    // may finish a write inside StartWrite and call OnWriteDone there).
    void send(Request request)
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_open)
            return;
        // gRPC reads m_outgoing until OnWriteDone, so it must not be replaced before then. With
        // one write under way, requests B and C queue here and go out one per OnWriteDone.
        if (m_writing) {
            m_queued.push_back(std::move(request));
            return;
        }
        m_writing = true;
        m_outgoing = std::move(request);
        Base::StartWrite(&m_outgoing);
    }

    void OnWriteDone(bool ok) override
    {
        std::lock_guard lock(m_writeMutex);
        if (!ok || !m_open || m_queued.empty()) {
            m_writing = false;
            return;
        }
        m_outgoing = std::move(m_queued.front());
        m_queued.pop_front();
        Base::StartWrite(&m_outgoing);
    }

    void OnReadDone(bool ok) override
    {
        if (!ok) {
            // The stream ends (OnDone follows): no write starts from here on.
            {
                std::lock_guard lock(m_writeMutex);
                m_open = false;
                m_queued.clear();
            }
            // Outside the lock: without the hold, OnDone may follow at once and delete this
            // reactor, its mutex included.
            Base::RemoveHold();
            return;
        }
        // Posted before the next read starts, which keeps the answers in order. The callback is
        // copied because the action may run after the reactor is deleted.
        m_home->post([onResponse = m_onResponse, response = std::move(m_response)]() mutable { onResponse(std::move(response)); });
        m_response = Response();
        Base::StartRead(&m_response);
    }

    void OnDone(const grpc::Status &status) override
    {
        {
            // Not while the stream (or its destructor) is inside a call to this reactor.
            std::lock_guard lock(m_link->mutex);
            m_link->reactor = nullptr;
        }
        // The link's lock is released by now, as the delete below may drop the last reference to
        // the link and its mutex.
        m_home->post([onEnd = m_onEnd, status] { onEnd(status); });
        delete this;
    }

private:
    std::shared_ptr<Link> m_link;
    std::shared_ptr<Home> m_home;
    grpc::ClientContext m_context;
    std::recursive_mutex m_writeMutex;
    bool m_open = true; // until the read side ends
    bool m_writing = false;
    Request m_outgoing; // the request being written
    std::deque<Request> m_queued;
    Response m_response;
    std::function<void(Response)> m_onResponse;
    std::function<void(grpc::Status)> m_onEnd;
};

// Destroying the stream only cancels it: answers and the end still reach the callbacks unless the
// home is left, so what they capture must allow for that.
template<typename RequestType, typename ResponseType>
std::shared_ptr<BidiStream<RequestType, ResponseType>>
BidiStream<RequestType, ResponseType>::open(std::shared_ptr<Home> home, Stub &stub, const CallHeaders &headers, Request first,
                                            std::function<void(Response)> onResponse, std::function<void(grpc::Status)> onEnd)
{
    auto stream = std::make_shared<BidiStream>();
    auto *reactor = new Reactor(stream->m_link, std::move(home), std::move(first), std::move(onResponse), std::move(onEnd));
    {
        // Linked before the start: OnDone may run as soon as the call starts, and a pointer stored
        // after it would point to a deleted reactor.
        std::lock_guard lock(stream->m_link->mutex);
        stream->m_link->reactor = reactor;
    }
    reactor->start(stub, headers);
    return stream;
}

template<typename RequestType, typename ResponseType>
BidiStream<RequestType, ResponseType>::~BidiStream()
{
    cancel();
}

template<typename RequestType, typename ResponseType>
void BidiStream<RequestType, ResponseType>::send(Request request)
{
    // Held through the call into the reactor, so that OnDone on another thread waits to clear the
    // pointer and delete it.
    std::lock_guard lock(m_link->mutex);
    if (m_link->reactor)
        m_link->reactor->send(std::move(request));
}

template<typename RequestType, typename ResponseType>
void BidiStream<RequestType, ResponseType>::cancel()
{
    std::lock_guard lock(m_link->mutex);
    if (m_link->reactor)
        m_link->reactor->cancel();
}

// The template's members are defined in this source, so another pair of message types needs a line
// here and its own startStream overload.
template class BidiStream<google::firestore::v1::ListenRequest, google::firestore::v1::ListenResponse>;
template class BidiStream<google::firestore::v1::WriteRequest, google::firestore::v1::WriteResponse>;

} // namespace tolvex::docdb::hosted
