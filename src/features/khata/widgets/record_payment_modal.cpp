/*
 * Builds the payment sheet for one customer and runs the write behind its button. Each change of
 * the amount, typed or set by a quick button, passes through refresh, which redraws the resulting
 * balance and arms the button. The button starts recordPayment, a coroutine that checks the amount
 * against the live balance, sets the busy flag, waits for the service and hands the outcome to
 * endSheetWrite. The sheet may be destroyed while the write is running, so the coroutine holds it
 * by QPointer and works from copies after the wait.
 */
#include "features/khata/widgets/record_payment_modal.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/khata/widgets/khata_widgets.h"
#include "platform/async/async.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvex {

namespace record_payment_impl {

QPushButton *modeTile(const QString &label, ui::Icon icon, const char *objectName, QWidget *parent)
{
    auto *tile = new QPushButton(label, parent);
    tile->setObjectName(QLatin1String(objectName));
    tile->setCheckable(true);
    tile->setMinimumHeight(64);
    tile->setIconSize(QSize(22, 22));
    // The icon id is kept on the button because styleTile redraws the icon in a new colour at each
    // selection and has only the button to read it from.
    tile->setProperty("tileIcon", int(icon));
    return tile;
}

void styleTile(QPushButton *tile, bool selected)
{
    const QColor primary = AppColors::primary;
    // The chosen tile's caption on its tenth of green over the card: a shade that reads there.
    const QColor ink = themeColors::readableOnTint(tile, primary, themeColors::withAlpha(primary, 0.1));
    const QColor edge = selected ? primary : themeColors::divider(tile);
    // A click has already toggled the checkable button, so clicking the tile that was chosen would
    // leave it unchecked; setting the state here puts it back.
    tile->setChecked(selected);
    tile->setIcon(ui::Icons::icon(ui::Icon(tile->property("tileIcon").toInt()),
                                  selected ? primary : themeColors::onSurfaceVariant(tile)));
    tile->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: %2px solid %3; border-radius: 12px; color: %4; "
                                       "font-weight: %5; padding: 8px; }")
                            .arg(selected ? themeColors::css(themeColors::withAlpha(primary, 0.1)) : QStringLiteral("transparent"))
                            .arg(selected ? 2 : 1)
                            .arg(themeColors::css(edge), selected ? themeColors::css(ink) : themeColors::css(themeColors::onSurface(tile)),
                                 selected ? QStringLiteral("700") : QStringLiteral("400")));
}

} // namespace record_payment_impl

RecordPaymentModal::RecordPaymentModal(state::AppScope &scope, CustomerModel customer, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_customer(std::move(customer))
{
    setObjectName(QStringLiteral("recordPaymentModal"));
    m_live = customerProvider(scope).get(m_customer.id());
    auto *frame = new khata::SheetFrame(ui::Icon::rupee, AppColors::primary, QStringLiteral("Record Payment"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    QVBoxLayout *body = frame->body();
    body->addWidget(khata::sheetCustomerCard(m_customer, QStringLiteral("बाकी: "), AppColors::primary, frame));

    m_amount = frame->addAmountField(QStringLiteral("Amount Received"), "paymentAmountField");
    connect(m_amount->lineEdit(), &QLineEdit::textChanged, this, &RecordPaymentModal::refresh);
    body->addWidget(khata::quickAmountRow(
        {QStringLiteral("₹100"), QStringLiteral("₹500"), QStringLiteral("₹1000"), QStringLiteral("Full Amount")},
        [this](int i) {
            // Indexes 0 to 2 pick a fixed sum and index 3 means the full balance, so the labels
            // above and this array must keep the same order. A balance below zero is raised to
            // zero before it is filled in. Setting a different text fires textChanged, which runs
            // refresh.
            static const int quick[] = {100, 500, 1000};
            // "Full Amount" is the exact balance, paise included.
            m_amount->setText(i < 3 ? QString::number(quick[i]) : khata::amountText(std::max(Money(), currentBalance())));
        },
        "paymentQuick", frame, 3));

    auto *modeLabel = new QLabel(QStringLiteral("Payment Mode"), frame);
    body->addWidget(modeLabel);
    auto *modes = new QHBoxLayout;
    modes->setSpacing(12);
    m_cash = record_payment_impl::modeTile(QStringLiteral("Cash"), ui::Icon::payments, "paymentModeCash", frame);
    m_upi = record_payment_impl::modeTile(QStringLiteral("UPI"), ui::Icon::qrCode, "paymentModeUpi", frame);
    connect(m_cash, &QPushButton::clicked, this, [this] { selectMode(QStringLiteral("cash")); });
    connect(m_upi, &QPushButton::clicked, this, [this] { selectMode(QStringLiteral("upi")); });
    modes->addWidget(m_cash, 1);
    modes->addWidget(m_upi, 1);
    body->addLayout(modes);

    m_note = frame->addNoteField(QStringLiteral("Note (Optional)"), QStringLiteral("e.g., Partial payment"), "paymentNoteField");
    m_newBalance = frame->addNewBalanceBox("paymentNewBalance");
    m_button = frame->addButton(QStringLiteral("✅ RECORD PAYMENT"), khata::paidGreen(), "recordPaymentButton");
    // Both calls dereference widgets made above, so they must come last; they draw the preset cash
    // choice and the state for the starting amount.
    selectMode(m_mode);
    refresh();
}

void RecordPaymentModal::show(QWidget *context, state::AppScope &scope, CustomerModel customer)
{
    khata::openSheet(context, new RecordPaymentModal(scope, std::move(customer)));
}

Money RecordPaymentModal::amount() const { return Money::fromText(m_amount->text()); }

Money RecordPaymentModal::currentBalance() const
{
    const auto &live = m_live->lastData();
    return live && *live ? (*live)->balance() : m_customer.balance();
}

void RecordPaymentModal::selectMode(const QString &mode)
{
    m_mode = mode;
    record_payment_impl::styleTile(m_cash, mode == QLatin1String("cash"));
    record_payment_impl::styleTile(m_upi, mode == QLatin1String("upi"));
}

void RecordPaymentModal::refresh()
{
    const Money value = amount();
    // A negative entry counts as zero, so it cannot raise the shown balance. With 800 owed, typing
    // 300 shows 500 in red, and typing 800 shows 0 in green, since zero is not positive.
    const Money after = m_customer.balance() - std::max(value, Money());
    khata::setNoteBox(m_newBalance,
                      QStringLiteral("New Balance: <b style=\"color:%1\">%2</b>")
                          .arg((after.isPositive() ? khata::debtRed() : khata::paidGreen()).name(), Formatters::currencyExact(after).toHtmlEscaped()),
                      khata::paidGreen(), value.isPositive());
    khata::armSheetButton(m_button, value.isPositive(), m_busy,
                          [this] { async::fireAndForget(recordPayment(this), QStringLiteral("Record payment")); });
}

QCoro::Task<> RecordPaymentModal::recordPayment(QPointer<RecordPaymentModal> self)
{
    QPointer<QWidget> screen = self->window();
    const Money value = self->amount();
    // The busy test ends a second run started before the first write has finished, so one payment
    // is not written twice.
    if (!khata::amountEntered(screen, value) || self->m_busy)
        co_return;
    // Only more than the balance is refused: with 500 owed, 500 passes and 500.01 stops here. Busy
    // is not set yet, so the amount can be corrected and sent again.
    if (value > self->currentBalance()) {
        ui::SnackBarOptions warning;
        warning.backgroundColor = khata::warningAmber();
        ui::showSnackBar(screen, QStringLiteral("Amount exceeds customer balance"), warning);
        co_return;
    }
    self->m_busy = true;
    self->m_button->setLoading(true);
    // What the write needs is copied out of the sheet before the wait, since self may be null
    // afterwards.
    const QString id = self->m_customer.id();
    const QString mode = self->m_mode;
    const QString typed = self->m_note->text();
    // A typed note is stored behind the mode, so "part" paid by UPI becomes "upi: part"; an empty
    // field sends no note at all.
    std::optional<QString> note = typed.isEmpty() ? std::nullopt : std::optional<QString>(mode + QStringLiteral(": ") + typed);
    state::AppScope &scope = self->m_scope;
    const KhataService service = khataServiceProvider(scope).value();
    try {
        QString customerId = id;
        QString paymentMode = mode;
        co_await service.recordPayment(std::move(customerId), std::move(note), std::move(paymentMode), value);
        // Reached only when the write did not throw. It uses scope and the copied id, so it also
        // runs when the sheet is already gone; the call after it tests self again for the same
        // reason and passes null for the button and flag.
        invalidateAfterLedgerWrite(scope, id);
        khata::endSheetWrite(screen, QStringLiteral("Payment of %1 recorded").arg(Formatters::currencyExact(value)),
                             khata::paidGreen(), self, self ? self->m_button : nullptr, self ? &self->m_busy : nullptr, true);
    } catch (const std::exception &error) {
        khata::endSheetWrite(screen, QStringLiteral("Failed to record payment: ") + plainFailureText(error, QStringLiteral("Payment record")),
                             khata::debtRed(), self, self ? self->m_button : nullptr, self ? &self->m_busy : nullptr, false);
    }
}

} // namespace tolvex
