#pragma once

// The sheet that records credit given to a customer ("udhaar"): the balance rises by the amount
// and a purchase entry is written, both in one atomic write. From 10,000 on it asks first.

#include "models/customer_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace tolvex {

class AppButton;
class AppTextField;

namespace state {
class AppScope;
}

class GiveUdhaarModal : public QWidget {
    Q_OBJECT
public:
    static constexpr Money kConfirmFrom = 10000_rs;

    GiveUdhaarModal(state::AppScope &scope, CustomerModel customer, QWidget *parent = nullptr);
    static void show(QWidget *context, state::AppScope &scope, CustomerModel customer);

    Money amount() const;

private:
    void refresh();
    static QCoro::Task<> giveUdhaar(QPointer<GiveUdhaarModal> self);

    state::AppScope &m_scope;
    CustomerModel m_customer;
    AppTextField *m_amount;
    AppTextField *m_note;
    QLabel *m_newBalance;
    AppButton *m_button;
    bool m_busy = false;
};

// Asks "Large Credit Amount"; answers true only for "Confirm".
QCoro::Task<bool> confirmLargeCredit(QWidget *context, Money amount, QString customerName);

} // namespace tolvex
