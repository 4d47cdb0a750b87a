#include "platform/docdb/hosted/grpc_calls.h"

#include <deque>

namespace tolvex::docdb::hosted {

bool Home::post(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    if (!m_context)
        return false;
    QMetaObject::invokeMethod(
        m_context,
        [left = m_left, action = std::move(action)] {
            if (!left->load())
                action();
        },
        Qt::QueuedConnection);
    return true;
}

void Home::leave()
{
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
    m_left->store(true);
}

void prepare(grpc::ClientContext &context, const CallHeaders &headers)
{
    // The database named in a header too: the hosted service routes by it.
    context.AddMetadata("google-cloud-resource-prefix", headers.database);
    context.AddMetadata("x-goog-request-params", "database=" + headers.database);
    if (!headers.idToken.empty())
        context.AddMetadata("authorization", "Bearer " + headers.idToken);
    if (headers.deadline.count() > 0)
        context.set_deadline(std::chrono::system_clock::now() + headers.deadline);
}

// Owns itself from open() until gRPC says it is done.
class ListenStream::Reactor final : public grpc::ClientBidiReactor<Request, Response> {
public:
    Reactor(std::weak_ptr<ListenStream> owner, std::shared_ptr<Home> home, Request first, std::function<void(Response)> onResponse,
            std::function<void(grpc::Status)> onEnd)
        : m_owner(std::move(owner)), m_home(std::move(home)), m_first(std::move(first)), m_onResponse(std::move(onResponse)),
          m_onEnd(std::move(onEnd))
    {
    }

    void start(Stub &stub, const CallHeaders &headers)
    {
        CallHeaders streaming = headers;
        streaming.deadline = std::chrono::seconds(0); // a stream stays open
        prepare(m_context, streaming);
        stub.async()->Listen(&m_context, this);
        m_writing = true;
        StartWrite(&m_first);
        StartRead(&m_response);
        StartCall();
    }

    void cancel() { m_context.TryCancel(); }

    // One write at a time: the next waits for the one before. gRPC may finish a write inside
    // StartWrite (and call OnWriteDone there), so the lock is never held around it.
    void send(Request request)
    {
        {
            std::lock_guard lock(m_writeMutex);
            if (m_writing) {
                m_queued.push_back(std::move(request));
                return;
            }
            m_writing = true;
            m_first = std::move(request);
        }
        StartWrite(&m_first);
    }

    void OnWriteDone(bool ok) override
    {
        {
            std::lock_guard lock(m_writeMutex);
            if (!ok || m_queued.empty()) {
                m_writing = false;
                return;
            }
            m_first = std::move(m_queued.front());
            m_queued.pop_front();
        }
        StartWrite(&m_first);
    }

    void OnReadDone(bool ok) override
    {
        if (!ok)
            return; // the stream ends; OnDone follows
        m_home->post([onResponse = m_onResponse, response = std::move(m_response)]() mutable { onResponse(std::move(response)); });
        m_response = Response();
        StartRead(&m_response);
    }

    void OnDone(const grpc::Status &status) override
    {
        if (const std::shared_ptr<ListenStream> owner = m_owner.lock()) {
            std::lock_guard lock(owner->m_mutex);
            owner->m_reactor = nullptr;
        }
        m_home->post([onEnd = m_onEnd, status] { onEnd(status); });
        delete this;
    }

private:
    std::weak_ptr<ListenStream> m_owner;
    std::shared_ptr<Home> m_home;
    grpc::ClientContext m_context;
    std::mutex m_writeMutex;
    bool m_writing = false;
    Request m_first; // the request being written
    std::deque<Request> m_queued;
    Response m_response;
    std::function<void(Response)> m_onResponse;
    std::function<void(grpc::Status)> m_onEnd;
};

std::shared_ptr<ListenStream> ListenStream::open(std::shared_ptr<Home> home, Stub &stub, const CallHeaders &headers, Request first,
                                                 std::function<void(Response)> onResponse, std::function<void(grpc::Status)> onEnd)
{
    auto stream = std::make_shared<ListenStream>();
    auto *reactor = new Reactor(stream, std::move(home), std::move(first), std::move(onResponse), std::move(onEnd));
    {
        std::lock_guard lock(stream->m_mutex);
        stream->m_reactor = reactor;
    }
    reactor->start(stub, headers);
    return stream;
}

ListenStream::~ListenStream() { cancel(); }

void ListenStream::send(Request request)
{
    std::lock_guard lock(m_mutex);
    if (m_reactor)
        m_reactor->send(std::move(request));
}

void ListenStream::cancel()
{
    std::lock_guard lock(m_mutex);
    if (m_reactor)
        m_reactor->cancel();
}

} // namespace tolvex::docdb::hosted
