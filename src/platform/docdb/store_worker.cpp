#include "platform/docdb/store_worker.h"

#include <QThread>

namespace tolvex::docdb {

StoreWorker::StoreWorker(QObject *windowSide) : m_thread(new QThread), m_context(new QObject), m_windowSide(windowSide)
{
    m_thread->setObjectName(QStringLiteral("DocumentDatabase"));
    m_context->moveToThread(m_thread);
    m_thread->start();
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
    // Queued behind every job already posted: those run (their writes reach the file) first.
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(m_context, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
}

bool StoreWorker::post(std::function<void()> job)
{
    if (m_stopped)
        return false;
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
    return true;
}

void StoreWorker::reply(std::function<void()> action)
{
    QMetaObject::invokeMethod(m_windowSide, std::move(action), Qt::QueuedConnection);
}

bool StoreWorker::onWorkerThread() const { return QThread::currentThread() == m_thread; }

} // namespace tolvex::docdb
