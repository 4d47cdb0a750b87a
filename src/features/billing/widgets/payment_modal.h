#pragma once

// The payment sheet of the phone and tablet layouts: the cart total, an optional ledger
// customer, cash, UPI (with the WhatsApp payment link) or credit (with the amount that goes on
// the customer's khata), and COMPLETE BILL. The sale itself goes through the one sale
// completion, so what follows a saved bill happens even if the sheet is gone by then; while a
// completion runs the sheet cannot be closed by the user.

#include "features/billing/widgets/payment_choice.h"
#include "models/bill_model.h"
#include "models/customer_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;

namespace tolvex {

class AppButton;
class CartNotifier;
class CustomersProvider;

namespace state {
class AppScope;
}
namespace ui {
class ElidedLabel;
class IconButton;
}

// One payment method tile of the sheet: the method's emoji above its label, tinted in the
// method's colour while selected.
class PaymentMethodButton : public PaymentMethodTile {
    Q_OBJECT
public:
    PaymentMethodButton(PaymentMethod method, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void selectionChanged() override;

private:
    qreal m_tint = 0; // 0 unselected .. 1 selected, animated
};

class PaymentModal : public QWidget {
    Q_OBJECT
public:
    explicit PaymentModal(state::AppScope &scope, QWidget *parent = nullptr);
    ~PaymentModal() override;

    // Opens the sheet over the context's window and returns at once.
    static PaymentModal *open(QWidget *context, state::AppScope &scope);

    PaymentMethod selectedPaymentMethod() const { return m_payment->method(); }
    const std::optional<CustomerModel> &selectedCustomer() const { return m_payment->customer(); }
    bool isBusy() const { return m_busy; }
    // The credit field's number; 0 when the text is not one.
    Money udharAmount() const;

    // Each runs the credit preset afterwards, as the tiles and the drop-down do.
    void selectPaymentMethod(PaymentMethod method);
    void selectCustomer(const std::optional<CustomerModel> &customer);
    void sendPaymentLink();
    static QCoro::Task<> completeBill(QPointer<PaymentModal> self);

private:
    QWidget *buildCustomerSection(QWidget *parent);
    QWidget *buildCreditSection(QWidget *parent);
    void refresh();
    void refreshCustomers();
    void setBusy(bool busy);
    void showSaved(const BillModel &bill, const QStringList &problems);

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    CustomersProvider &m_customers;
    std::shared_ptr<void> m_customersWatch;

    PaymentChoice *m_payment = nullptr;
    bool m_busy = false;

    QLabel *m_totalText = nullptr;
    QStackedWidget *m_customerStack = nullptr;
    QComboBox *m_customerBox = nullptr;
    QStandardItemModel *m_customerOptions = nullptr;
    QPushButton *m_sendLink = nullptr;
    QWidget *m_creditWarning = nullptr;
    QWidget *m_creditBox = nullptr;
    ui::ElidedLabel *m_creditName = nullptr;
    QLineEdit *m_udharField = nullptr;
    QWidget *m_creditInfoRow = nullptr;
    QLabel *m_creditInfo = nullptr;
    AppButton *m_complete = nullptr;
    ui::IconButton *m_addCustomer = nullptr;
};

} // namespace tolvex
