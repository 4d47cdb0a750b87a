/*
 * Holds how the open sale is paid and pushes it into controls that the owner built. A tile click
 * or a setter changes the method or the customer and may rewrite the credit field; showing the
 * change is a separate step, refreshControls(), which the owner runs and which reads the cart's
 * total afresh. The credit amount has no member of its own: the field's text is its one source,
 * parsed at each call of creditAmount(). setControls() must come before the first
 * refreshControls(), which uses the controls without testing them for null.
 */
#include "features/billing/widgets/payment_choice.h"

#include "core/config/merchant_upi.h"
#include "core/services/payment_link_service.h"
#include "core/utils/formatters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/settings/providers/settings_provider.h"
#include "models/user_model.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/snack_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace tolvex {

// ---- Tile ----

PaymentMethodTile::PaymentMethodTile(PaymentMethod method, QWidget *parent) : QAbstractButton(parent), m_method(method) {}

void PaymentMethodTile::setSelected(bool selected)
{
    // refreshControls() calls this for each tile on every refresh, typed digits included. Without
    // the early return the payment sheet's tiles would start a new fade each time.
    if (selected == m_selected)
        return;
    m_selected = selected;
    selectionChanged();
}

QColor PaymentMethodTile::colour(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::cash: return QColor(0x22, 0xC5, 0x5E);
    case PaymentMethod::upi: return QColor(0x63, 0x66, 0xF1);
    case PaymentMethod::udhar: return QColor(0xEF, 0x44, 0x44);
    case PaymentMethod::unknown: break;
    }
    return QColor(0x9E, 0x9E, 0x9E);
}

// ---- Choice ----

QWidget *newCreditLabel(QWidget *parent, const QFont &font, ui::ElidedLabel **name)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("creditLabel"));
    auto *words = new QHBoxLayout(line);
    words->setContentsMargins(0, 0, 0, 0);
    // No spacing, because the gaps are part of the words themselves: the blank after "to" belongs
    // to the first label.
    words->setSpacing(0);
    *name = new ui::ElidedLabel(QString(), line);
    (*name)->setObjectName(QStringLiteral("creditName"));
    // As wide as the name where there is room, cut where there is not.
    (*name)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The cast gives the three entries one type, which the braced list needs; their order is the
    // reading order in the row.
    for (QLabel *label : {new QLabel(QStringLiteral("Amount to add to "), line), static_cast<QLabel *>(*name), new QLabel(QStringLiteral("'s khata"), line)}) {
        label->setFont(font);
        words->addWidget(label);
    }
    words->addStretch(1);
    // As tall as a name in any of the shop's scripts makes it, from the start.
    QLabel sample(QStringLiteral("Ag \u0905 \u0C05"));
    // The name label is still empty here, so the height comes from a sample in the same font;
    // otherwise the line could grow when a name arrives and push down what lies below it.
    sample.setFont(font);
    line->setMinimumHeight(sample.sizeHint().height());
    return line;
}

QString posPaymentLinkMessage(const QString &customerName, Money total, const QString &link, const QString &storeName)
{
    // The whole rupees that the payment page asks for (its link carries no paise).
    return QStringLiteral("Hi ") + Formatters::oneLine(customerName) + QStringLiteral(",\n\nYour bill amount is *Rs ")
        + QString::number(total.wholeRupeesRounded()) + QStringLiteral("*.\n\nPay via UPI:\nClick here to pay:\n") + link
        + QStringLiteral("\n\nThank you\n\u2014 ") + Formatters::oneLine(storeName);
}

PaymentChoice::PaymentChoice(state::AppScope &scope, QWidget *owner)
    : QObject(owner), m_scope(scope), m_cart(cartProvider(scope)), m_owner(owner)
{
}

bool PaymentChoice::needsCustomer() const { return m_method == PaymentMethod::udhar && !m_customer; }

// Cut, not rounded: 99.90 rounded to 100 would put more on credit than the bill comes to.
QString PaymentChoice::creditPreset(Money total) { return QString::number(total.wholeRupeesCut()); }

Money PaymentChoice::creditAmount() const
{
    return m_controls.creditField ? Money::fromText(m_controls.creditField->text()) : Money();
}

void PaymentChoice::addTiles(QBoxLayout *row, const std::function<PaymentMethodTile *(PaymentMethod)> &makeTile)
{
    for (PaymentMethod method : PaymentMethod::values()) {
        if (method == PaymentMethod::unknown)
            continue;
        PaymentMethodTile *tile = makeTile(method);
        // The method is set before `picked` goes out, so a slot that refreshes the controls
        // already reads the new choice.
        connect(tile, &QAbstractButton::clicked, this, [this, method] {
            setMethod(method);
            Q_EMIT picked(method);
        });
        row->addWidget(tile, 1);
        // Kept to light the tiles later, not owned: the tiles must live as long as
        // refreshControls() is called.
        m_tiles.push_back(tile);
    }
}

void PaymentChoice::setControls(const Controls &controls) { m_controls = controls; }

void PaymentChoice::setMethod(PaymentMethod method)
{
    // There is no test for an unchanged method, so clicking the credit tile again puts the preset
    // back over a typed amount.
    m_method = method;
    syncCreditAmount();
}

void PaymentChoice::setCustomer(const std::optional<CustomerModel> &customer)
{
    m_customer = customer;
    syncCreditAmount();
}

void PaymentChoice::followCustomer(const CustomerModel &customer) { m_customer = customer; }

void PaymentChoice::syncCreditAmount()
{
    // setText() emits textChanged when the text differs, and the payment sheet refreshes from that
    // signal. The callers therefore store the new method or customer before they come here.
    if (m_method == PaymentMethod::udhar && m_customer && m_controls.creditField)
        m_controls.creditField->setText(creditPreset(m_cart.state().total()));
}

void PaymentChoice::refreshControls() const
{
    for (PaymentMethodTile *tile : m_tiles)
        tile->setSelected(tile->method() == m_method);
    const bool isCredit = m_method == PaymentMethod::udhar;
    m_controls.sendLink->setVisible(m_method == PaymentMethod::upi);
    m_controls.creditWarning->setVisible(isCredit && !m_customer);
    m_controls.creditBox->setVisible(isCredit && m_customer.has_value());
    // The credit box is hidden in these cases, so its name and split line may keep their old
    // content until it shows again.
    if (!isCredit || !m_customer)
        return;
    m_controls.creditName->setFullText(m_customer->name());
    const Money total = m_cart.state().total();
    const Money amount = creditAmount();
    // Zero, the full total and anything above it show no split. With a total of 500 and 200 typed,
    // 300 is paid now and 200 goes on credit. The preset itself can be partial: for 99.90 it is
    // 99, so the line shows 0.90 paid now.
    const bool partial = amount.isPositive() && amount < total;
    m_controls.splitRow->setVisible(partial);
    if (partial)
        m_controls.splitText->setText(Formatters::currencyExact(total - amount) + QStringLiteral(" paid now, ")
                                      + Formatters::currencyExact(amount) + QStringLiteral(" on credit"));
}

void PaymentChoice::sendPaymentLink() const
{
    // The checks run one after another and stop at the first that fails, so the user sees one
    // message at a time, the missing customer first.
    if (!m_customer) {
        ui::showSnackBar(m_owner, QStringLiteral("Please select a customer first"));
        return;
    }
    const QString upiId = MerchantUpi::id();
    if (upiId.isEmpty() || !PaymentLinkService::isValidUpiId(upiId)) {
        ui::showSnackBar(m_owner, QStringLiteral("Please set your UPI ID in Settings first"));
        return;
    }
    const auto &profile = m_scope.get<CurrentUserProvider>().value();
    const QString store = profile && !profile->shopName().isEmpty() ? profile->shopName() : QStringLiteral("Store");
    // Read from the cart at the click, so the link and the message carry the same, current total.
    const Money total = m_cart.state().total();
    const QString link = PaymentLinkService::requestLink(store, upiId, total, QStringLiteral("Payment to ") + store);
    const QString message = posPaymentLinkMessage(m_customer->name(), total, link, store);
    os::Desktop::openUrl(PaymentLinkService::whatsAppWebUrl(m_customer->phone(), message));
}

SaleRequest PaymentChoice::saleRequest() const
{
    // The completion reads the amount on credit sales only.
    return SaleRequest{.paymentMethod = m_method, .selectedCustomer = m_customer, .creditAmount = creditAmount()};
}

// The printer state and the profile are read at the time of the call. The payment sheet calls this
// after the save but before it is dismissed, because this object is a child of the sheet.
BillCompleteContext PaymentChoice::billCompleteContext(const BillModel &bill) const
{
    return BillCompleteContext{
        .bill = bill,
        .printerState = printerProvider(m_scope).value(),
        .profile = m_scope.get<CurrentUserProvider>().value(),
        .customerPhone = m_customer ? std::optional<QString>(m_customer->phone()) : std::nullopt,
    };
}

} // namespace tolvex
