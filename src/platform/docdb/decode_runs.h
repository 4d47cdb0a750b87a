#pragma once

// Decodes the documents of a long walk on a few threads while the walk goes on: the walk hands
// each stored document over in its order, runs of them are decoded and checked against the
// query at once, and the matching ones come back in the walk's order, exactly as a decode one
// by one on the walk's thread gives them. A walk shorter than one run is decoded on its own
// thread, without any other.

#include "platform/docdb/query_plan.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvex::docdb {

struct FoundDocument;

class DecodeRuns {
public:
    // Rows in a run; the last run may be shorter.
    static constexpr std::size_t kRunRows = 512;
    static constexpr int kWorkers = 3;
    // What each thread's heap may grow by without a system call per page: the documents a
    // decoding thread keeps (a third of a catalogue of 100,000); the ids and runs of the walk,
    // and the result the walk's thread makes of them.
    static constexpr std::size_t kWorkerHeapBytes = 32u << 20;
    static constexpr std::size_t kWalkHeapBytes = 32u << 20;

    explicit DecodeRuns(const QueryPlan &plan);
    // Joins the threads once they have decoded what was handed over.
    ~DecodeRuns();
    DecodeRuns(const DecodeRuns &) = delete;
    DecodeRuns &operator=(const DecodeRuns &) = delete;

    void add(QString id, QByteArray bytes);
    // The matching documents in the order they were added. A document that cannot be decoded
    // is passed over, as a decode one by one would, and listed in unreadable().
    std::vector<FoundDocument> finish();
    // After finish(): the ids of the documents that could not be decoded, with what was wrong.
    const std::vector<std::pair<QString, QString>> &unreadable() const { return m_unreadable; }

private:
    struct Run;
    void publish();
    void work();
    void stop();

    const QueryPlan &m_plan;
    std::unique_ptr<Run> m_filling;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::vector<std::unique_ptr<Run>> m_runs; // published, in order
    std::size_t m_nextToDecode = 0;           // guarded by m_mutex
    bool m_closed = false;                    // guarded by m_mutex
    std::vector<std::pair<QString, QString>> m_unreadable;
};

} // namespace tolvex::docdb
