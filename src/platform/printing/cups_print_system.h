#pragma once

#include "platform/printing/print_system.h"

namespace tolvex::printing {

// The print server of this machine through libcups: the server named by CUPS_SERVER or the
// client configuration, as every CUPS program finds it. Each listing and job runs on a printing
// worker on its own connection; a job is one document, addressed by queue name, in the raw or
// PDF format.
class CupsPrintSystem : public PrintSystem {
protected:
    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<> submit(PrintJob job, JobAbandoned abandoned) override;
};

} // namespace tolvex::printing
