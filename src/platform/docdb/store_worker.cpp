#include "platform/docdb/store_worker.h"

#include "platform/os/thread_priority.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>

namespace tolvex::docdb {

StoreWorker::StoreWorker(QObject *windowSide) : m_thread(new QThread), m_context(new QObject), m_windowSide(windowSide)
{
    m_thread->setObjectName(QStringLiteral("DocumentDatabase"));
    m_context->moveToThread(m_thread);
    m_thread->start();
    // Commits and reads go on while the window is busy (an import's hundreds of batches): its
    // turns come first, and the database still has every processor the window leaves idle.
    QMetaObject::invokeMethod(m_context, [] { os::giveWayToTheWindow(); }, Qt::QueuedConnection);
}

StoreWorker::~StoreWorker()
{
    stop();
    delete m_context;
    delete m_thread;
}

void StoreWorker::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // A marker queued behind every job already posted: those run (their writes reach the file)
    // first. The thread is told to quit from here once the marker has run, never by an event of
    // its own: a thread that ends while handling the last event posted to it tears down its
    // event dispatcher while the posting thread may still be waking that dispatcher up.
    QSemaphore drained;
    QMetaObject::invokeMethod(m_context, [&drained] { drained.release(); }, Qt::QueuedConnection);
    drained.acquire();
    m_thread->quit();
    m_thread->wait();
}

bool StoreWorker::post(std::function<void()> job, Kind kind, Sight sight)
{
    if (m_stopped)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({kind, std::move(job), std::move(sight)});
        ++m_wakeups;
    }
    m_woken.notify_all();
    // One event per job: each runs the job at the head of the queue, if a read has not already
    // taken its place (runReadsAhead).
    QMetaObject::invokeMethod(m_context, [this] { runNext(); }, Qt::QueuedConnection);
    return true;
}

bool StoreWorker::dispose(std::function<void()> disposal)
{
    if (m_stopped)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_disposals.push_back(std::move(disposal));
    }
    return post([this] { runDisposals(); }, Kind::read, [](const QString &) { return false; });
}

void StoreWorker::runDisposals()
{
    std::vector<std::function<void()>> disposals;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        disposals.swap(m_disposals);
    }
    for (const std::function<void()> &disposal : disposals)
        disposal();
}

void StoreWorker::runNext()
{
    std::function<void()> job;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_jobs.empty())
            return;
        job = std::move(m_jobs.front().run);
        m_jobs.pop_front();
    }
    job();
}

bool StoreWorker::runReadAhead(const std::function<bool(const Job &)> &mayRun)
{
    std::function<void()> job;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Reads change nothing: one may go ahead of another that has to stay.
        auto next = m_jobs.begin();
        while (next != m_jobs.end()
               && (next->kind == Kind::declaration || (next->kind == Kind::read && !mayRun(*next))))
            ++next;
        if (next == m_jobs.end() || next->kind != Kind::read)
            return false;
        job = std::move(next->run);
        m_jobs.erase(next);
    }
    job();
    return true;
}

int StoreWorker::runReadsAhead()
{
    int ran = 0;
    while (runReadAhead([](const Job &) { return true; }))
        ++ran;
    return ran;
}

void StoreWorker::runReadsBlindTo(const std::vector<QString> &written, const std::function<bool()> &ready)
{
    const auto blind = [&written](const Job &read) {
        return read.sight && std::none_of(written.begin(), written.end(), read.sight);
    };
    for (;;) {
        std::uint64_t seen = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            seen = m_wakeups;
        }
        // Looked at after the count is taken: a wake-up from here on ends the wait below.
        if (ready())
            return;
        if (runReadAhead(blind))
            continue;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_woken.wait(lock, [&] { return m_wakeups != seen; });
    }
}

void StoreWorker::wake()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_wakeups;
    }
    m_woken.notify_all();
}

void StoreWorker::reply(std::function<void()> action)
{
    QMetaObject::invokeMethod(m_windowSide, std::move(action), Qt::QueuedConnection);
}

bool StoreWorker::onWorkerThread() const { return QThread::currentThread() == m_thread; }

} // namespace tolvex::docdb
