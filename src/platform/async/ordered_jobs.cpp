#include "platform/async/ordered_jobs.h"

#include "platform/async/background_pool.h"

#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <exception>

namespace tolvex::async {

struct OrderedJobs::Queue {
    QMutex mutex;
    std::deque<std::function<void()>> jobs;
    bool draining = false; // a worker is taking jobs and sees those added before it stops
    bool failed = false;
};

// Takes jobs until none is left: a job added while this runs is taken by this same worker,
// since it stops only when it finds the queue empty under the lock that adding takes.
void OrderedJobs::drain(QPromise<void> &promise, const std::shared_ptr<Queue> &queue)
{
    for (;;) {
        std::function<void()> job;
        {
            QMutexLocker lock(&queue->mutex);
            if (queue->jobs.empty()) {
                queue->draining = false;
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            {
                QMutexLocker lock(&queue->mutex);
                queue->failed = true;
                queue->jobs.clear();
                queue->draining = false;
            }
            promise.setException(std::current_exception());
            return;
        }
    }
}

OrderedJobs::OrderedJobs()
    : m_queue(std::make_shared<Queue>())
    , m_draining(QtFuture::makeReadyFuture())
{
}

OrderedJobs::~OrderedJobs() = default;

void OrderedJobs::add(std::function<void()> job)
{
    QMutexLocker lock(&m_queue->mutex);
    if (m_queue->failed)
        return;
    m_queue->jobs.push_back(std::move(job));
    if (m_queue->draining)
        return;
    m_queue->draining = true;
    lock.unlock();
    m_draining = QtConcurrent::run(&backgroundPool(), [queue = m_queue](QPromise<void> &promise) { drain(promise, queue); });
}

QFuture<void> OrderedJobs::allDone() const
{
    return m_draining;
}

} // namespace tolvex::async
