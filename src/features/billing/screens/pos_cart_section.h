#pragma once

// The desktop point of sale's cart panel: customer, cart lines, figures, payment method, credit
// amount and CHECKOUT.

#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/services/sale_completion.h"
#include "models/customer_model.h"
#include "platform/ui/parked_refresh.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCompleter;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QScrollArea;
class QToolButton;

namespace tolvex {

class CartNotifier;
class CustomersProvider;
class UserModel;

namespace state {
class AppScope;
}
namespace ui {
class ElidedLabel;
class Spinner;
}

// One option of the customer field: a round avatar with the initial, the name above the phone,
// and the due amount in red at the right of the phone when the customer owes something.
class CustomerOptionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PhoneRole = Qt::UserRole + 3;
    static constexpr int BalanceRole = Qt::UserRole + 4; // a Money
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The panel: customer, cart lines, figures, payment method, credit amount, CHECKOUT.
class WebCartSection : public QWidget {
    Q_OBJECT
public:
    WebCartSection(state::AppScope &scope, QWidget *parent = nullptr);
    ~WebCartSection() override;

    const std::optional<CustomerModel> &selectedCustomer() const { return m_payment->customer(); }
    PaymentMethod selectedPaymentMethod() const { return m_payment->method(); }
    bool isProcessing() const { return m_isProcessing; }
    // The credit field's text as a number; 0 when it does not parse.
    Money udharAmount() const;

    void selectCustomer(const CustomerModel &customer);
    void clearSelectedCustomer();
    void selectPaymentMethod(PaymentMethod method);
    void sendPaymentLink();
    // Kept hidden with its screen: the customers that change meanwhile are listed at startOver().
    void park() { m_customersChanged.park(); }
    bool isParked() const { return m_customersChanged.isParked(); }
    // As a new panel starts: no customer chosen, cash, no credit amount, the customers of now.
    // The cart keeps its lines and its own customer, as it does for a new panel.
    void startOver();
    // What CHECKOUT runs.
    static QCoro::Task<> completeBill(QPointer<WebCartSection> self);

    // Tax figures shown by the panel: the GST contained in the payable total.
    struct Figures {
        Money payable{};
        Money tax{};
        Money subtotal{};
        bool taxShown = false;
        double rate = 5;
    };
    static Figures figuresFor(Money cartTotal, const std::optional<UserModel> &profile);

Q_SIGNALS:
    // A sale was saved and its dialog opened.
    void billCompleted(const tolvex::BillModel &bill);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void fitSummary();
    QWidget *buildCustomerBlock();
    QWidget *buildCartHeader();
    QWidget *buildCartLines();
    QWidget *buildSummary();
    void refresh();
    void refreshCustomers();
    void listCustomers(std::vector<CustomerModel> customers);
    void listMoreCustomers();
    static void showCustomerOption(QStandardItem &option, const CustomerModel &customer);
    void showCustomerOptions();
    void showBillComplete(const BillModel &bill);

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    CustomersProvider &m_customers;
    std::shared_ptr<void> m_customersWatch;
    std::shared_ptr<void> m_productsWatch;
    ui::ParkedRefresh m_customersChanged{[this] { refreshCustomers(); }};

    PaymentChoice *m_payment = nullptr;
    bool m_isProcessing = false;
    bool m_settingCustomerText = false;
    std::vector<std::size_t> m_listedCustomers; // a hash of what each customer option shows
    std::vector<CustomerModel> m_unlisted; // customers whose options are still to be made
    std::size_t m_unlistedFrom = 0;
    bool m_listingScheduled = false;

    QLabel *m_caption = nullptr;
    QLabel *m_customerLoading = nullptr;
    QLabel *m_cartTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_totalLabel = nullptr;
    QStackedWidget *m_customerStack = nullptr;
    QLineEdit *m_customerField = nullptr;
    QCompleter *m_completer = nullptr;
    QStandardItemModel *m_customerOptions = nullptr;
    QWidget *m_selectedBox = nullptr;
    ui::ElidedLabel *m_selectedName = nullptr;
    QLabel *m_selectedPhone = nullptr;
    QLabel *m_selectedDue = nullptr;
    QLabel *m_countChip = nullptr;
    QToolButton *m_clearCart = nullptr;
    QStackedWidget *m_linesStack = nullptr;
    QListView *m_lines = nullptr;
    SummaryRow *m_subtotal = nullptr;
    SummaryRow *m_tax = nullptr;
    SummaryRow *m_discount = nullptr;
    QLabel *m_totalAmount = nullptr;
    std::vector<PosPaymentButton *> m_tiles;
    QPushButton *m_sendLink = nullptr;
    QWidget *m_creditWarning = nullptr;
    QWidget *m_creditBox = nullptr;
    ui::ElidedLabel *m_creditName = nullptr;
    QLineEdit *m_udharField = nullptr;
    QLabel *m_creditInfo = nullptr;
    QPushButton *m_checkout = nullptr;
    QStackedWidget *m_checkoutHolder = nullptr;
    QWidget *m_customerBlock = nullptr;
    QWidget *m_cartHeader = nullptr;
    QScrollArea *m_summaryScroll = nullptr;
    ui::Spinner *m_spinner = nullptr;
};

} // namespace tolvex
