#pragma once

// A printing service for tests: printers as the test lists them, jobs recorded instead of
// printed, and per-queue behaviour (accept, refuse, hold until released, never answer).

#include "platform/printing/print_system.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tolvex::state {
class AppScope;
}

namespace tolvex::test {

class FakePrintSystem : public printing::PrintSystem {
public:
    enum class Outcome { accept, refuse, hold, hang };

    // Installs a fake in the scope and answers it.
    static FakePrintSystem &installIn(state::AppScope &scope);

    QList<printing::PrinterInfo> installed;
    bool listingFails = false;
    // Queues not named here accept.
    QMap<QString, Outcome> outcomes;
    // The next this many jobs never answer, whatever their queue.
    int hangingJobs = 0;

    // Jobs the "server" accepted, in order.
    QList<printing::PrintJob> accepted;
    // "start <queue>" and "end <queue>" as jobs run.
    QStringList events;
    int listings = 0;
    int abandonedJobs = 0;

    // Lets held jobs finish (accepted).
    void release() { m_released = true; }
    void addPrinter(const QString &name, bool isDefault = false, QString address = {});

protected:
    QCoro::Task<QList<printing::PrinterInfo>> listPrinters() override;
    QCoro::Task<> submit(printing::PrintJob job, printing::JobAbandoned abandoned) override;

private:
    bool m_released = false;
};

} // namespace tolvex::test
