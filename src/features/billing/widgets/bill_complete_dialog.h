#pragma once

// "Bill Complete!": confirms a saved bill and offers Print (with one retry), WhatsApp (the
// invoice through the share dialog), SMS (the text bill), PDF (the print dialog) and NEW BILL.
// It holds only what was captured when the sale completed, so it works after the screen that
// opened it has gone; its messages go to the snack-bar host captured then.

#include "features/settings/providers/settings_provider.h"
#include "models/bill_model.h"
#include "models/user_model.h"
#include "platform/ui/modal_dialog.h"

#include <QPointer>

#include <optional>

namespace tolvex {

namespace ui {
class SnackBarHost;
}

struct BillCompleteContext {
    BillModel bill;
    PrinterState printerState;
    std::optional<UserModel> profile;
    // The phone of the customer chosen for the sale, or none.
    std::optional<QString> customerPhone;
};

class BillCompleteDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    BillCompleteDialog(BillCompleteContext captured, QWidget *context);

    // Opens over the context's window and returns at once; deletes itself when closed.
    static BillCompleteDialog *open(BillCompleteContext captured, QWidget *context);

    const BillModel &bill() const { return m_captured.bill; }

    void print();
    void shareWhatsApp();
    void shareSms();
    void openPdf();

private:
    bool hasPhone() const;
    void noPhone();
    // The seller that the shared bills name.
    QString shopName() const;

    BillCompleteContext m_captured;
    QPointer<ui::SnackBarHost> m_host;
    // The window the dialog sits in: the share dialogs open there.
    QPointer<QWidget> m_window;
};

} // namespace tolvex
