#pragma once

// The sheet that adds a customer to the ledger or corrects one's details. An edit changes the
// name, phone and address; the opening balance cannot be typed then, but "Customer owes me" can
// turn it into an advance and back, which moves the stored balance by the difference.

#include "models/customer_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;

namespace tolvex {

class AppButton;
class AppTextField;

namespace state {
class AppScope;
}

class AddCustomerModal : public QWidget {
    Q_OBJECT
public:
    AddCustomerModal(state::AppScope &scope, std::optional<CustomerModel> customer = std::nullopt, QWidget *parent = nullptr);

    bool isEditMode() const { return m_customer.has_value(); }
    // Opens the sheet over `context`.
    static void show(QWidget *context, state::AppScope &scope, std::optional<CustomerModel> customer = std::nullopt);

    // The balance written from the form: the opening balance, negative when the box is unticked.
    Money enteredBalance() const;

private:
    static QCoro::Task<> submit(QPointer<AddCustomerModal> self);

    state::AppScope &m_scope;
    std::optional<CustomerModel> m_customer;
    std::shared_ptr<void> m_customersWatch;
    AppTextField *m_name;
    AppTextField *m_phone;
    AppTextField *m_address;
    AppTextField *m_balance;
    QCheckBox *m_owesMe;
    AppButton *m_submit;
    bool m_busy = false;
};

} // namespace tolvex
