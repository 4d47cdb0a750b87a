#pragma once

// How the open sale is to be paid: the method, the ledger customer and, on credit, the amount
// that goes on the customer's khata. The desktop cart panel and the payment sheet lay out and
// style their own controls; what the choice means for them (which tile is lit, when the credit
// warning or amount shows, the credit preset, the UPI payment link, the request handed to the
// sale completion and the bill-complete dialog's context) is decided here, once.

#include "features/billing/services/sale_completion.h"
#include "models/bill_model.h"
#include "models/customer_model.h"

#include <QAbstractButton>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;

namespace tolvex {

class CartNotifier;
struct BillCompleteContext;

namespace state {
class AppScope;
}
namespace ui {
class ElidedLabel;
}

// A payment method tile: knows its method and whether it is the chosen one; each screen paints
// its own.
class PaymentMethodTile : public QAbstractButton {
    Q_OBJECT
public:
    PaymentMethod method() const { return m_method; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The method's colour: green cash, indigo UPI, red credit.
    static QColor colour(PaymentMethod method);

protected:
    PaymentMethodTile(PaymentMethod method, QWidget *parent);
    // Called after the selection changed; repaints by default.
    virtual void selectionChanged() { update(); }

private:
    PaymentMethod m_method;
    bool m_selected = false;
};

// "Amount to add to <name>'s khata" on one line in `font`, whatever the name: a long name is cut,
// the words around it stay whole. `name` receives the name's label.
QWidget *newCreditLabel(QWidget *parent, const QFont &font, ui::ElidedLabel **name);

// The WhatsApp message of "Send Payment Link".
QString posPaymentLinkMessage(const QString &customerName, Money total, const QString &link, const QString &storeName);

class PaymentChoice : public QObject {
    Q_OBJECT
public:
    // The owner's controls that show the choice; the owner builds and places them.
    struct Controls {
        QWidget *sendLink = nullptr;      // shown for UPI
        QWidget *creditWarning = nullptr; // shown for credit without a customer
        QWidget *creditBox = nullptr;     // shown for credit with a customer
        ui::ElidedLabel *creditName = nullptr; // the customer's name in the credit label
        QLineEdit *creditField = nullptr;
        QWidget *splitRow = nullptr;      // shown while only part of the total goes on credit
        QLabel *splitText = nullptr;
    };

    // `owner` shows the messages and is the parent.
    PaymentChoice(state::AppScope &scope, QWidget *owner);

    PaymentMethod method() const { return m_method; }
    const std::optional<CustomerModel> &customer() const { return m_customer; }
    // Credit is chosen without a customer: the sale cannot go ahead.
    bool needsCustomer() const;
    // The credit field's amount; 0 when the text is not a number.
    Money creditAmount() const;
    // The credit preset: the total cut to whole rupees (99.90 gives "99").
    static QString creditPreset(Money total);

    // A tile for every method, added to `row`; a click chooses its method and emits `picked`.
    void addTiles(QBoxLayout *row, const std::function<PaymentMethodTile *(PaymentMethod)> &makeTile);
    void setControls(const Controls &controls);

    // Each writes the credit preset when the choice is then credit with a customer.
    void setMethod(PaymentMethod method);
    void setCustomer(const std::optional<CustomerModel> &customer);
    // The chosen customer's document changed: the choice follows it, the amount stays.
    void followCustomer(const CustomerModel &customer);

    // Lights the chosen tile and shows or fills the controls for the cart's total.
    void refreshControls() const;

    // Opens WhatsApp with the UPI payment link for the cart's total to the chosen customer, or
    // says what is missing.
    void sendPaymentLink() const;

    SaleRequest saleRequest() const;
    // What the bill-complete dialog needs of a bill saved under this choice.
    BillCompleteContext billCompleteContext(const BillModel &bill) const;

Q_SIGNALS:
    // A tile was clicked and its method chosen.
    void picked(PaymentMethod method);

private:
    void syncCreditAmount();

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    QWidget *m_owner;
    PaymentMethod m_method = PaymentMethod::cash;
    std::optional<CustomerModel> m_customer;
    std::vector<PaymentMethodTile *> m_tiles;
    Controls m_controls;
};

} // namespace tolvex
