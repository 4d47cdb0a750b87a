#pragma once

// The PDF receipt: a bill typeset on narrow roll-paper pages and printed on a named printer
// without a dialog.

#include "core/services/thermal_printer_service.h"
#include "platform/printing/print_system.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tolvex {

class BillModel;

// A roll-paper page, in millimetres.
struct ReceiptPageFormat {
    double width = 48;
    double height = 300;
    double marginTop = 2;
    double marginBottom = 2;
    double marginLeft = 2;
    double marginRight = 5;
    bool operator==(const ReceiptPageFormat &) const = default;
};

class ReceiptService {
public:
    // Prints the receipt of the bill on the target printer, sized by the stored paper size;
    // true once the print server accepted the whole document. A failure of the PDF writer or of
    // the print server reaches the caller.
    static QCoro::Task<bool> directPrintReceipt(BillModel bill, ReceiptTexts texts, printing::PrinterInfo target);

    // The receipt as a PDF document. A bill longer than one page continues on further pages of
    // the same format. Drawn on a worker.
    static QCoro::Task<QByteArray> generateReceipt(BillModel bill, ReceiptPageFormat format, ReceiptTexts texts);

private:
    // The page of the stored paper size: 48 mm wide for 58 mm paper, 72 mm for any other value.
    static ReceiptPageFormat getPageFormat(int storedPaperSize);
    // The logo's bytes, or empty. Only an address that this deployment's storage issued or a
    // file inside the program's data folder is read, and an address only within a time limit.
    static QCoro::Task<QByteArray> loadLogoImage(QString path);
};

} // namespace tolvex
