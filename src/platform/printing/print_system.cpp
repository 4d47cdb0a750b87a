/*
 * Runs print jobs one at a time per queue, keyed by printer name, and fails those that outlast
 * their limit. print() awaits a Turn on the queue's shared line, and the Release it then holds
 * passes the queue on however the job ends. Within its turn a job is checked against printers()
 * before submit() sees it. The PrintSystem itself lives in a Slot of the application scope.
 */
#include "platform/printing/print_system.h"

#include "platform/async/async.h"
#include "platform/printing/cups_print_system.h"
#include "platform/state/app_scope.h"

#include <QTimer>

#include <coroutine>
#include <deque>

namespace tolvex::printing {

// The jobs of one queue: one at a time, the others waiting in order of arrival.
struct PrintQueueLine {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;
};

namespace print_line {

struct Turn {
    std::shared_ptr<PrintQueueLine> line;
    bool await_ready() const noexcept
    {
        // Claiming an idle queue here, without suspending, means the next arrival finds it busy
        // and waits in await_suspend().
        if (line->busy)
            return false;
        line->busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { line->waiting.push_back(waiter); }
    void await_resume() const noexcept {}
};

// Hands the queue to the next job on a later turn of the event loop, so that one job's end never
// runs the next job inside its own frame.
struct Release {
    std::shared_ptr<PrintQueueLine> line;
    ~Release()
    {
        if (line->waiting.empty()) {
            line->busy = false;
            return;
        }
        // busy stays true during the handover, so a job that arrives before the timer fires joins
        // the back of the line instead of overtaking this one.
        const std::coroutine_handle<> next = line->waiting.front();
        line->waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }
};

struct Slot {
    std::unique_ptr<PrintSystem> system;
};

constexpr std::chrono::seconds kListTimeout{15};

} // namespace print_line

PrintSystem::~PrintSystem() = default;

QCoro::Task<QList<PrinterInfo>> PrintSystem::printers()
{
    try {
        auto listing = async::withTimeout(listPrinters(), print_line::kListTimeout);
        co_return co_await std::move(listing);
    } catch (const async::TimeoutError &) {
        throw PrintError("The print server did not list its printers in time");
    }
}

QCoro::Task<> PrintSystem::print(PrintJob job)
{
    std::shared_ptr<PrintQueueLine> &slot = m_lines[job.printer];
    if (!slot)
        slot = std::make_shared<PrintQueueLine>();
    print_line::Turn turn{slot};
    co_await turn;
    // Made only once the turn is ours: its destructor gives the queue away, after a throw as well.
    const print_line::Release release{turn.line};

    auto abandoned = std::make_shared<std::atomic_bool>(false);
    // Everything comes in as a parameter, because a coroutine keeps its parameters in its own
    // frame but not a lambda's captures.
    auto deliver = [](PrintSystem *system, PrintJob job, JobAbandoned abandoned) -> QCoro::Task<> {
        const QList<PrinterInfo> listed = co_await system->printers();
        const bool known = std::any_of(listed.begin(), listed.end(),
                                       [&job](const PrinterInfo &p) { return p.name == job.printer; });
        if (!known)
            throw PrintError("No printer named \"" + job.printer.toStdString() + "\" is installed");
        co_await system->submit(std::move(job), std::move(abandoned));
    };
    // Read after the wait for the turn, so time spent in line does not count, while the listing
    // inside deliver does.
    const auto limit = m_jobTimeout;
    try {
        auto delivery = async::withTimeout(deliver(this, std::move(job), abandoned), limit);
        co_await std::move(delivery);
    } catch (const async::TimeoutError &) {
        abandoned->store(true);
        throw PrintError("The printer did not take the job within " + std::to_string(limit.count()) + " ms");
    }
}

PrintSystem &PrintSystem::of(state::AppScope &scope)
{
    auto &slot = scope.get<print_line::Slot>();
    if (!slot.system)
        slot.system = std::make_unique<CupsPrintSystem>();
    return *slot.system;
}

PrintSystem &PrintSystem::current()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw PrintError("No application scope");
    return of(*scope);
}

void PrintSystem::install(state::AppScope &scope, std::unique_ptr<PrintSystem> system)
{
    // Destroys the system held before, so references obtained from of() or current() end here.
    scope.get<print_line::Slot>().system = std::move(system);
}

} // namespace tolvex::printing
