#pragma once

// What the receipt printing tests share: a bill changed for a case, the golden bill on credit with
// amounts in halves, and the fake print system's outcomes.

#include "models/bill_model.h"
#include "models/money.h"

#include "support/fake_print_system.h"
#include "support/receipt_golden.h"

#include <functional>

namespace tolvex::test::printing {

inline BillModel withFields(const BillModel &bill, const std::function<void(BillModel::Fields &)> &change)
{
    BillModel::Fields f = bill.fields();
    change(f);
    return BillModel(std::move(f));
}

using Outcome = test::FakePrintSystem::Outcome;

// The golden bill on 80 mm paper: on credit, no shop texts but a footer, a name longer than the
// line and amounts with halves.
inline BillModel creditBillWithHalves()
{
    return withFields(test::goldenCashBill(), [](BillModel::Fields &f) {
        f.paymentMethod = PaymentMethod::udhar;
        f.customerName = QStringLiteral("Lakshmi");
        f.receivedAmount = std::nullopt;
        f.items = {CartItem({.name = QStringLiteral("Fortune Sunflower Refined Oil 5 Litre Jar - Family Value Pack"),
                             .price = 45.5_rs, .quantity = 1}),
                   CartItem({.name = QStringLiteral("Candy"), .price = 2.5_rs, .quantity = 3})};
        f.total = 53.5_rs;
    });
}

} // namespace tolvex::test::printing
