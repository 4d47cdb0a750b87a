#pragma once

// A sample bill and its ESC/POS receipt written out byte by byte, shared by the encoder's tests
// and the printing tests that compare what reached a printer.

#include "core/services/thermal_printer_service.h"
#include "models/bill_model.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/test_env.h"

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tolvex::test {

// A data folder and a scope whose printer keys are open, with nothing stored.
struct PrintingFixture {
    TestEnv env;
    state::AppScope scope;

    PrintingFixture();
    Prefs &prefs();
};

// Bill #1042 of 5 March 2024, 2:07 PM local time: three lines, cash, 166 paid with 200.
BillModel goldenCashBill();
// The Sharma Kirana texts of the sample: name, address, phone and GSTIN; no footer.
ReceiptTexts goldenShopTexts();
// goldenCashBill() with goldenShopTexts() on 58 mm paper with nothing else stored.
QByteArray goldenCashReceipt58();

// Bill #1043 of the same day with paise: "Toor Dal 1kg" at 44.50 x 2 (89) and "Lux Soap" at
// 32.75; 121.75 in cash, 200 received.
BillModel goldenPaiseBill();
// goldenPaiseBill() with goldenShopTexts() on 58 mm and on 80 mm paper.
QByteArray goldenPaiseReceipt58();
QByteArray goldenPaiseReceipt80();

// The golden bill in the shop's own scripts: the customer "రమేష్" (Telugu), the second item
// "चीनी 1 किलो" at 45 (Devanagari) in place of the butter; 151 paid with 200.
BillModel goldenScriptsBill();
// goldenShopTexts() with the shop named "शर्मा किराना" and the footer "फिर पधारें".
ReceiptTexts goldenScriptsTexts();

// A receipt cut into its runs of bytes and its raster pictures (GS v 0), the slices of one
// picture joined: a picture's pixels are black for a printed dot, white for paper.
struct ReceiptPiece {
    QByteArray bytes;
    QImage picture;
    // The rows of each raster command that made the picture.
    QList<int> sliceRows;
    bool isPicture() const { return !picture.isNull(); }
};
// Empty when a raster command is cut short or malformed.
QList<ReceiptPiece> receiptPieces(const QByteArray &receipt);

} // namespace tolvex::test
