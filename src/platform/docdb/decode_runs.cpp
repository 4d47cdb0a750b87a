#include "platform/docdb/decode_runs.h"

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/query_runner.h"
#include "platform/docdb/value_codec.h"
#include "platform/os/memory.h"

#include <algorithm>

namespace tolvex::docdb {

// A run's rows are allocated by the walk's thread and decoded in place: the decoding thread
// allocates the documents alone, so what its allocator keeps is the documents, not the runs'
// lists that go once the result is joined.
struct DecodeRuns::Run {
    struct Row {
        QString id;
        QByteArray bytes;
        Map data{};
        bool matches = false;
        QString unreadable{}; // why its bytes did not decode; empty when they did
    };
    std::vector<Row> rows;
    std::exception_ptr failure;

    void decode(const QueryPlan &plan)
    {
        try {
            for (Row &row : rows) {
                try {
                    row.data = codec::decodeMap(row.bytes);
                } catch (const DamagedDocumentError &error) {
                    row.unreadable = error.reason();
                }
                row.bytes = QByteArray(); // read: it goes at once
                row.matches = row.unreadable.isEmpty() && plan.matches(row.id, row.data);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

DecodeRuns::DecodeRuns(const QueryPlan &plan) : m_plan(plan), m_filling(std::make_unique<Run>()) {}

DecodeRuns::~DecodeRuns() { stop(); }

void DecodeRuns::add(QString id, QByteArray bytes)
{
    if (m_filling->rows.empty())
        m_filling->rows.reserve(kRunRows);
    m_filling->rows.push_back({std::move(id), std::move(bytes), {}, false});
    if (m_filling->rows.size() == kRunRows)
        publish();
}

void DecodeRuns::publish()
{
    if (m_threads.empty()) {
        os::letThreadHeapGrow(kWalkHeapBytes);
        for (int n = 0; n < kWorkers; ++n)
            m_threads.emplace_back([this] { work(); });
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_runs.push_back(std::exchange(m_filling, std::make_unique<Run>()));
    }
    m_queued.notify_one();
}

void DecodeRuns::work()
{
    os::letThreadHeapGrow(kWorkerHeapBytes);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_queued.wait(lock, [this] { return m_closed || m_nextToDecode < m_runs.size(); });
        if (m_nextToDecode == m_runs.size())
            return; // closed, nothing left
        Run &run = *m_runs[m_nextToDecode++];
        lock.unlock();
        run.decode(m_plan);
        lock.lock();
    }
}

void DecodeRuns::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

std::vector<FoundDocument> DecodeRuns::finish()
{
    // The last, short run is decoded here while the others finish theirs.
    m_filling->decode(m_plan);
    stop();
    m_runs.push_back(std::move(m_filling));
    std::size_t total = 0;
    for (const std::unique_ptr<Run> &run : m_runs) {
        if (run->failure)
            std::rethrow_exception(run->failure);
        total += static_cast<std::size_t>(std::count_if(run->rows.begin(), run->rows.end(), [](const Run::Row &row) { return row.matches; }));
    }
    std::vector<FoundDocument> found;
    found.reserve(total);
    for (std::unique_ptr<Run> &run : m_runs) {
        for (Run::Row &row : run->rows) {
            if (!row.unreadable.isEmpty())
                m_unreadable.emplace_back(row.id, row.unreadable);
            if (row.matches)
                found.push_back({std::move(row.id), std::move(row.data)});
        }
        run.reset();
    }
    return found;
}

} // namespace tolvex::docdb
