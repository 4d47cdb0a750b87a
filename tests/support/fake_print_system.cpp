/*
 * Plays a print service in memory, with the test's own fields deciding what happens. submit()
 * looks up the queue's outcome, waits while the job is held or hanging, then records it as
 * accepted or throws a PrintError.
 */
#include "support/fake_print_system.h"

#include "platform/async/async.h"
#include "platform/state/app_scope.h"

namespace tolvex::test {

FakePrintSystem &FakePrintSystem::installIn(state::AppScope &scope)
{
    auto fake = std::make_unique<FakePrintSystem>();
    // Taken before the move empties the pointer; the object itself stays where it is.
    FakePrintSystem &ref = *fake;
    printing::PrintSystem::install(scope, std::move(fake));
    return ref;
}

void FakePrintSystem::addPrinter(const QString &name, bool isDefault, QString address)
{
    installed.append({name, address.isEmpty() ? QStringLiteral("ipp://localhost/printers/") + name : address, isDefault, true});
}

QCoro::Task<QList<printing::PrinterInfo>> FakePrintSystem::listPrinters()
{
    // Counted before the failure, so failed listings count too.
    ++listings;
    if (listingFails)
        throw printing::PrintError("The print server is not running");
    // A copy: QCoro 0.8 moves from any non-const lvalue given to co_return.
    QList<printing::PrinterInfo> listed = installed;
    co_return listed;
}

QCoro::Task<> FakePrintSystem::submit(printing::PrintJob job, printing::JobAbandoned abandoned)
{
    Outcome outcome = outcomes.value(job.printer, Outcome::accept);
    // Takes precedence over the queue's outcome, and uses up one count per job.
    if (hangingJobs > 0) {
        --hangingJobs;
        outcome = Outcome::hang;
    }
    events.append(QStringLiteral("start ") + job.printer);
    // A hanging job leaves this loop only by being abandoned. Once release() has been called,
    // later held jobs no longer wait either.
    while ((outcome == Outcome::hold && !m_released) || outcome == Outcome::hang) {
        if (abandoned->load()) {
            ++abandonedJobs;
            events.append(QStringLiteral("abandoned ") + job.printer);
            throw printing::PrintError("withdrawn");
        }
        co_await async::delay(std::chrono::milliseconds(5));
    }
    events.append(QStringLiteral("end ") + job.printer);
    // A held job meets whatever the queue does by the time it is released.
    if (outcome == Outcome::hold)
        outcome = outcomes.value(job.printer, Outcome::accept);
    if (outcome == Outcome::refuse)
        throw printing::PrintError("Destination \"" + job.printer.toStdString() + "\" is not accepting jobs.");
    accepted.append(job);
}

} // namespace tolvex::test
