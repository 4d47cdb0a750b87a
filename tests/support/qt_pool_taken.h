#pragma once

// Qt's global thread pool held by the test: its one thread runs a job of the test's own that
// waits until the guard goes. Qt's painting hands parts of a large fill to that pool and waits
// for them; work of the program that still completes meanwhile did not queue there.

#include <QSemaphore>
#include <QThreadPool>

namespace tolvex::test {

class QtPoolTaken {
public:
    QtPoolTaken() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(1);
        pool->start([this] {
            m_started.release();
            m_release.acquire();
            m_finished.release();
        });
        m_started.acquire();
    }
    ~QtPoolTaken()
    {
        m_release.release();
        m_finished.acquire();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    QtPoolTaken(const QtPoolTaken &) = delete;
    QtPoolTaken &operator=(const QtPoolTaken &) = delete;

private:
    const int m_threads;
    QSemaphore m_started;
    QSemaphore m_release;
    QSemaphore m_finished;
};

} // namespace tolvex::test
