#pragma once

// One bill in full, from the bills history: customer, date, payment, every line with its amount,
// and the total.

#include "models/bill_model.h"
#include "platform/ui/modal_dialog.h"

namespace tolvex {

class BillDetailsPopup : public ui::ModalDialog {
    Q_OBJECT
public:
    BillDetailsPopup(BillModel bill, QWidget *context);

    // Opens the dialog over the window of `context`; it deletes itself once closed.
    static BillDetailsPopup *open(BillModel bill, QWidget *context);

    const BillModel &bill() const { return m_bill; }

private:
    BillModel m_bill;
};

} // namespace tolvex
