#pragma once

// The thread that owns the document database's SQLite connection. Jobs run there one at a time,
// in the order they were posted; replies reach the window's thread as posted events, in the
// order they were sent. Destroying the worker runs every job already posted, then stops it.

#include <QObject>

#include <functional>

class QThread;

namespace tolvex::docdb {

class StoreWorker {
public:
    // `windowSide` receives the replies on its thread; it outlives the worker.
    explicit StoreWorker(QObject *windowSide);
    ~StoreWorker();
    // Runs every job already posted, then stops the thread; nothing posted later runs.
    void stop();
    StoreWorker(const StoreWorker &) = delete;
    StoreWorker &operator=(const StoreWorker &) = delete;

    // False (and the job dropped) once the worker has stopped.
    bool post(std::function<void()> job);
    void reply(std::function<void()> action);
    // An object living on the worker thread, for its timers.
    QObject *context() const { return m_context; }
    bool onWorkerThread() const;

private:
    QThread *m_thread = nullptr;
    bool m_stopped = false;
    QObject *m_context = nullptr;
    QObject *m_windowSide = nullptr;
};

} // namespace tolvex::docdb
