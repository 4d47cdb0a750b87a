#pragma once

// The machine's printing service: the installed printer queues and jobs handed to them. The
// program's own implementation talks to CUPS; tests install a fake in their scope.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace tolvex::state {
class AppScope;
}

namespace tolvex::printing {

struct PrinterInfo {
    // The queue name, which is what a job is addressed to.
    QString name;
    // Where the print server publishes the queue; the name when it publishes none.
    QString address;
    bool isDefault = false;
    // Accepting jobs and not stopped.
    bool isAvailable = true;
    // A queue without a driver: its printer gets a job's bytes unchanged, so it prints only what
    // it speaks itself (a receipt printer's commands), never a PDF.
    bool isRaw = false;
    bool operator==(const PrinterInfo &) const = default;
};

enum class DocumentFormat {
    raw, // bytes the printer understands as they are (ESC/POS)
    pdf,
};

struct PrintJob {
    QString printer;
    QString title;
    DocumentFormat format = DocumentFormat::raw;
    QByteArray document;
};

// Why a listing or a job failed, in words for the debug log.
class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Set once the caller has stopped waiting for a job: a job that has not reached the printer yet
// must not reach it any more.
using JobAbandoned = std::shared_ptr<std::atomic_bool>;

// The jobs waiting for one queue.
struct PrintQueueLine;

class PrintSystem {
public:
    virtual ~PrintSystem();

    // The printer queues of this machine, in the print server's order. Throws PrintError.
    QCoro::Task<QList<PrinterInfo>> printers();

    // Hands the job to the named queue and completes once the print server has accepted every
    // byte of it. A name that the server does not list is refused before anything is sent. Jobs
    // for one queue run one after the other, each within jobTimeout() of its turn. Throws
    // PrintError.
    QCoro::Task<> print(PrintJob job);

    std::chrono::milliseconds jobTimeout() const { return m_jobTimeout; }
    void setJobTimeout(std::chrono::milliseconds timeout) { m_jobTimeout = timeout; }

    // The scope's printing service: CUPS unless a test installed its own.
    static PrintSystem &current();
    static PrintSystem &of(state::AppScope &scope);
    static void install(state::AppScope &scope, std::unique_ptr<PrintSystem> system);

protected:
    virtual QCoro::Task<QList<PrinterInfo>> listPrinters() = 0;
    // Sends one job; throws PrintError unless the server accepted all of it. `abandoned` turns
    // true when the time limit passed: stop and withdraw the job where that is still possible.
    virtual QCoro::Task<> submit(PrintJob job, JobAbandoned abandoned) = 0;

private:
    std::map<QString, std::shared_ptr<PrintQueueLine>> m_lines;
    std::chrono::milliseconds m_jobTimeout = std::chrono::seconds(30);
};

} // namespace tolvex::printing
