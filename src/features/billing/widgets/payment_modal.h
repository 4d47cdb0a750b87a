#pragma once

// The payment sheet of the phone and tablet layouts: the cart total, an optional ledger
// customer, cash, UPI (with the WhatsApp payment link) or credit (with the amount that goes on
// the customer's khata), and COMPLETE BILL. The sale itself goes through the one sale
// completion, so what follows a saved bill happens even if the sheet is gone by then; while a
// completion runs the sheet cannot be closed by the user.

#include "models/bill_model.h"
#include "models/customer_model.h"

#include <QAbstractButton>
#include <QCoroTask>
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
class IconButton;
}

// One payment method tile of the sheet: the method's emoji above its label, tinted in the
// method's colour while selected.
class PaymentMethodButton : public QAbstractButton {
    Q_OBJECT
public:
    PaymentMethodButton(PaymentMethod method, QWidget *parent = nullptr);
    PaymentMethod method() const { return m_method; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PaymentMethod m_method;
    bool m_selected = false;
    qreal m_tint = 0; // 0 unselected .. 1 selected, animated
};

class PaymentModal : public QWidget {
    Q_OBJECT
public:
    explicit PaymentModal(state::AppScope &scope, QWidget *parent = nullptr);
    ~PaymentModal() override;

    // Opens the sheet over the context's window and returns at once.
    static PaymentModal *open(QWidget *context, state::AppScope &scope);

    PaymentMethod selectedPaymentMethod() const { return m_method; }
    const std::optional<CustomerModel> &selectedCustomer() const { return m_customer; }
    bool isBusy() const { return m_busy; }
    // The credit field's number; 0 when the text is not one.
    double udharAmount() const;
    static double parseUdharAmount(const QString &text);
    // The credit preset: the total cut to whole rupees (99.90 gives "99").
    static QString creditPreset(double total);

    // Each runs the credit preset afterwards, as the tiles and the drop-down do.
    void selectPaymentMethod(PaymentMethod method);
    void selectCustomer(const std::optional<CustomerModel> &customer);
    void sendPaymentLink();
    QCoro::Task<> completeBill();

private:
    QWidget *buildCustomerSection(QWidget *parent);
    QWidget *buildCreditSection(QWidget *parent);
    void refresh();
    void refreshCustomers();
    void syncUdharAmount();
    void setBusy(bool busy);
    void showSaved(const BillModel &bill, const QStringList &problems);

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    CustomersProvider &m_customers;
    std::shared_ptr<void> m_customersWatch;

    PaymentMethod m_method = PaymentMethod::cash;
    std::optional<CustomerModel> m_customer;
    bool m_busy = false;

    QLabel *m_totalText = nullptr;
    QStackedWidget *m_customerStack = nullptr;
    QComboBox *m_customerBox = nullptr;
    QStandardItemModel *m_customerOptions = nullptr;
    std::vector<PaymentMethodButton *> m_tiles;
    QPushButton *m_sendLink = nullptr;
    QWidget *m_creditWarning = nullptr;
    QWidget *m_creditBox = nullptr;
    QLabel *m_creditLabel = nullptr;
    QLineEdit *m_udharField = nullptr;
    QWidget *m_creditInfoRow = nullptr;
    QLabel *m_creditInfo = nullptr;
    AppButton *m_complete = nullptr;
    ui::IconButton *m_addCustomer = nullptr;
};

} // namespace tolvex
