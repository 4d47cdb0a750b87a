#pragma once

// A sample bill and its ESC/POS receipt written out byte by byte, shared by the encoder's tests
// and the printing tests that compare what reached a printer.

#include "core/services/thermal_printer_service.h"
#include "models/bill_model.h"

#include <QByteArray>

namespace tolvex::test {

// Bill #1042 of 5 March 2024, 2:07 PM local time: three lines, cash, 166 paid with 200.
BillModel goldenCashBill();
// The Sharma Kirana texts of the sample: name, address, phone and GSTIN; no footer.
ReceiptTexts goldenShopTexts();
// goldenCashBill() with goldenShopTexts() on 58 mm paper with nothing else stored.
QByteArray goldenCashReceipt58();

} // namespace tolvex::test
