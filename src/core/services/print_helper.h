#pragma once

// The one command that prints a saved bill, by the printer type of the printer state: raw
// ESC/POS to a printer queue, a PDF receipt on a printer of this machine, or the handheld
// terminal's printer. A failure is shown in a snack bar of the caller's window.

#include "core/services/printer_state.h"
#include "models/bill_model.h"
#include "models/user_model.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvex::printing {
struct PrinterInfo;
}
namespace tolvex::ui {
class SnackBarHost;
}

namespace tolvex {

struct ReceiptTexts;

class PrintHelper {
public:
    // Never throws. `host` is the snack-bar host of the calling window, taken before a dialog
    // that started the print closes; a host that is gone by then only loses the message.
    // `onRetry`, when given, is offered as "Retry" on the failure messages.
    static QCoro::Task<> printReceipt(BillModel bill, PrinterState printerState, ui::SnackBarHost *host,
                                      std::optional<UserModel> profile = std::nullopt,
                                      std::function<void()> onRetry = {});

private:
    // True once a printer of this machine took the PDF receipt.
    static QCoro::Task<bool> tryDirectPdfPrint(BillModel bill, ReceiptTexts texts);
    // The installed printer of that name, else of that name in any case, else the default one,
    // else the first; none when nothing is installed or the list cannot be read.
    static QCoro::Task<std::optional<printing::PrinterInfo>> findPrinter(QString name);
};

} // namespace tolvex
