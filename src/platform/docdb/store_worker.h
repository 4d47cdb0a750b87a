#pragma once

// The thread that owns the document database's SQLite connection. Jobs run there one at a time,
// in the order they were posted; replies reach the window's thread as posted events, in the
// order they were sent. Destroying the worker runs every job already posted, then stops it.
//
// One exception to the order: a long read may let in the reads queued right behind it
// (runReadsAhead), so that a short answer does not wait for a long one. Only jobs posted as
// reads go ahead, and only past declarations: a read never passes a write (or anything else)
// that was posted before it. A write that waits before writing anything (for the file's check)
// may let in the reads behind it that cannot see what it writes (runReadsBlindTo).

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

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

    enum class Kind {
        inOrder,
        // Changes nothing that another job reads or writes: may run while a long read pauses.
        read,
        // Changes how later jobs index or plan, never what a read answers (an index declared, a
        // field left out of the index): reads may pass it; it keeps its place before the rest.
        declaration,
    };
    // Whether a write to the document at this path could change what a read answers.
    using Sight = std::function<bool(const QString &documentPath)>;
    // False (and the job dropped) once the worker has stopped. A read with a `sight` may pass a
    // write that waits, when it sees none of that write's documents.
    bool post(std::function<void()> job, Kind kind = Kind::inOrder, Sight sight = {});
    // On the worker, inside a job that reads: runs the reads waiting at the head of the queue
    // now (behind declarations only); answers how many ran.
    int runReadsAhead();
    // On the worker, inside a write that has written nothing yet: until `ready()` holds, runs
    // the reads waiting at the head of the queue (behind declarations and other reads only) that
    // see none of `written`, as they come. wake() makes it look at `ready()` again.
    void runReadsBlindTo(const std::vector<QString> &written, const std::function<bool()> &ready);
    void wake();
    // Lets go of something the worker made (frees it there, not on the thread that let go of
    // it). It changes nothing a job reads or writes: it runs as a read of its own, or earlier
    // when a job calls runDisposals(), as a listener's refresh does so that the parts of its
    // result no snapshot holds any more are changed in place instead of copied.
    bool dispose(std::function<void()> disposal);
    void runDisposals();
    void reply(std::function<void()> action);
    // An object living on the worker thread, for its timers.
    QObject *context() const { return m_context; }
    bool onWorkerThread() const;

private:
    struct Job {
        Kind kind;
        std::function<void()> run;
        Sight sight;
    };
    void runNext();
    // Runs the first read that `mayRun` lets go, at the head of the queue behind declarations and
    // reads only; false when there is none.
    bool runReadAhead(const std::function<bool(const Job &)> &mayRun);

    QThread *m_thread = nullptr;
    bool m_stopped = false;
    QObject *m_context = nullptr;
    QObject *m_windowSide = nullptr;
    std::mutex m_mutex;
    std::deque<Job> m_jobs; // guarded by m_mutex
    std::vector<std::function<void()>> m_disposals; // guarded by m_mutex
    std::uint64_t m_wakeups = 0; // guarded by m_mutex: jobs posted and wake() calls so far
    std::condition_variable m_woken;
};

} // namespace tolvex::docdb
