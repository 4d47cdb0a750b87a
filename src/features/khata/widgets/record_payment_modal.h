#pragma once

// The sheet that records money received from a customer, in cash or by UPI: the balance falls by
// the amount and a payment entry is written, both in one atomic write. A payment never exceeds
// what the customer owes at that moment (the live balance, not the one the sheet opened with).

#include "features/khata/providers/khata_provider.h"
#include "models/customer_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace tolvex {

class AppButton;
class AppTextField;

namespace state {
class AppScope;
}

class RecordPaymentModal : public QWidget {
    Q_OBJECT
public:
    RecordPaymentModal(state::AppScope &scope, CustomerModel customer, QWidget *parent = nullptr);
    static void show(QWidget *context, state::AppScope &scope, CustomerModel customer);

    Money amount() const;
    QString paymentMode() const { return m_mode; }
    // The live balance when the customer's document has delivered one, else the one passed in.
    Money currentBalance() const;

private:
    void refresh();
    void selectMode(const QString &mode);
    static QCoro::Task<> recordPayment(QPointer<RecordPaymentModal> self);

    state::AppScope &m_scope;
    CustomerModel m_customer;
    std::shared_ptr<CustomerProviderFamily::Member> m_live;
    QString m_mode = QStringLiteral("cash");
    AppTextField *m_amount;
    AppTextField *m_note;
    QPushButton *m_cash;
    QPushButton *m_upi;
    QLabel *m_newBalance;
    AppButton *m_button;
    bool m_busy = false;
};

} // namespace tolvex
