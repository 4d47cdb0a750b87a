#pragma once

// The built-in printer of handheld POS terminals. This platform has none: the service says so,
// and the print dispatch then reports that no printer is selected.

#include "core/services/thermal_printer_service.h"

#include <QCoroTask>

namespace tolvex {

class BillModel;

class SunmiPrinterService {
public:
    // Always false here: there is no handheld terminal printer to bind.
    static QCoro::Task<bool> isAvailable();
    // Sends the ESC/POS receipt to the terminal's printer; false, with the reason in the debug
    // log, when it cannot.
    static QCoro::Task<bool> printReceipt(BillModel bill, ReceiptTexts texts);

private:
    // Binds the terminal's printer; throws when there is none.
    static QCoro::Task<> ensureInit();
};

} // namespace tolvex
