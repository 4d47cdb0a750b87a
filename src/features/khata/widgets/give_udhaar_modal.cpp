/*
 * Takes an amount and an optional note for one customer and writes them as a credit entry. The
 * constructor stacks the parts in a SheetFrame, and refresh() runs on each text change to update
 * the new balance line and arm the button. A press starts the detached coroutine giveUdhaar, which
 * checks the amount, asks about large ones, writes through KhataService and reports on the window.
 * The sheet can vanish while the coroutine waits, so it holds the sheet by QPointer, and m_busy
 * marks a write in progress.
 */
#include "features/khata/widgets/give_udhaar_modal.h"

#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/khata/providers/khata_provider.h"
#include "features/khata/widgets/khata_widgets.h"
#include "platform/async/async.h"
#include "platform/ui/text_label.h"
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


GiveUdhaarModal::GiveUdhaarModal(state::AppScope &scope, CustomerModel customer, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_customer(std::move(customer))
{
    // m_customer is the copy handed in at opening, so the balances shown here are counted from
    // that moment's balance.
    setObjectName(QStringLiteral("giveUdhaarModal"));
    auto *frame = new khata::SheetFrame(ui::Icon::removeCircle, khata::debtRed(), QStringLiteral("Give Udhaar (Credit)"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    QVBoxLayout *body = frame->body();
    body->addWidget(khata::sheetCustomerCard(m_customer, QStringLiteral("Current बाकी: "), khata::debtRed(), frame));

    m_amount = frame->addAmountField(QStringLiteral("Credit Amount"), "udhaarAmountField");
    connect(m_amount->lineEdit(), &QLineEdit::textChanged, this, &GiveUdhaarModal::refresh);
    // Static because the chip handler reads it long after the constructor has returned. Its order
    // must match the labels below: chip 2 reads "₹1000" and types quick[2], which is 1000.
    static const int quick[] = {100, 500, 1000, 2000};
    body->addWidget(khata::quickAmountRow({QStringLiteral("₹100"), QStringLiteral("₹500"), QStringLiteral("₹1000"), QStringLiteral("₹2000")},
                                          [this](int i) { m_amount->setText(QString::number(quick[i])); }, "udhaarQuick", frame));
    m_note = frame->addNoteField(QStringLiteral("Reason / Note"), QStringLiteral("e.g., Grocery items, Bill #123"), "udhaarNoteField");
    m_newBalance = frame->addNewBalanceBox("udhaarNewBalance");
    m_button = frame->addButton(QStringLiteral("➖ GIVE UDHAAR"), khata::debtRed(), "giveUdhaarButton");
    // The first call has to wait until here: refresh() uses m_newBalance and m_button, which hold
    // no valid pointer before the lines above.
    refresh();
}

void GiveUdhaarModal::show(QWidget *context, state::AppScope &scope, CustomerModel customer)
{
    khata::openSheet(context, new GiveUdhaarModal(scope, std::move(customer)));
}

Money GiveUdhaarModal::amount() const { return Money::fromText(m_amount->text()); }

void GiveUdhaarModal::refresh()
{
    const Money value = amount();
    // A negative amount counts as zero, so the line never shows less than the present balance: 200
    // owed and 500 typed gives 700. The text is set even for an empty field, where the box stays
    // hidden.
    khata::setNoteBox(m_newBalance,
                      QStringLiteral("<span style=\"color:%1\">⚠</span>&nbsp; New बाकी: <b style=\"color:%2\">%3</b>")
                          .arg(khata::warningAmber().name(), khata::debtRed().name(),
                               Formatters::currencyExact(m_customer.balance() + std::max(value, Money())).toHtmlEscaped()),
                      khata::warningAmber(), value.isPositive());
    khata::armSheetButton(m_button, value.isPositive(), m_busy,
                          [this] { async::fireAndForget(giveUdhaar(this), QStringLiteral("Give udhaar")); });
}

QCoro::Task<bool> confirmLargeCredit(QWidget *context, Money amount, QString customerName)
{
    // The texts are named locals moved into confirmDialog, which takes them by value and so keeps
    // them while the dialog is open.
    QString name = QStringLiteral("largeCreditDialog");
    QString title = QStringLiteral("Large Credit Amount");
    QString text = QStringLiteral("You are about to give %1 credit to %2.\n\nAre you sure?")
                       .arg(Formatters::currencyExact(amount), ui::isolated(customerName));
    QString cancel = QStringLiteral("Cancel");
    QString confirm = QStringLiteral("Confirm");
    co_return co_await khata::confirmDialog(context, std::move(name), std::move(title), std::move(text), std::move(cancel),
                                            std::move(confirm));
}

QCoro::Task<> GiveUdhaarModal::giveUdhaar(QPointer<GiveUdhaarModal> self)
{
    // The window outlives the sheet in the usual case, so the outcome can still be shown there
    // after the sheet is closed.
    QPointer<QWidget> screen = self->window();
    const Money value = self->amount();
    // The amount is checked again because a running write leaves the handler as it was: a field
    // cleared meanwhile meets an armed button after a failure.
    if (!khata::amountEntered(screen, value) || self->m_busy)
        co_return;
    const QString name = self->m_customer.name();
    // The limit itself is included: 10000 asks, 9999.99 does not.
    if (value >= kConfirmFrom) {
        const bool confirmed = co_await confirmLargeCredit(self, value, name);
        // The sheet may have gone while the question was open, so `self` is tested before its next
        // use.
        if (!confirmed || !self)
            co_return;
    }
    // Set only after the question, so that Cancel leaves nothing to undo.
    self->m_busy = true;
    self->m_button->setLoading(true);
    // Everything needed after the write is copied out of the sheet first, since `self` may be null
    // by then.
    const QString id = self->m_customer.id();
    const QString typed = self->m_note->text();
    // Only an empty field counts as no note; spaces alone are passed on as typed.
    std::optional<QString> note = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    state::AppScope &scope = self->m_scope;
    const KhataService service = khataServiceProvider(scope).value();
    try {
        QString customerId = id;
        co_await service.giveCredit(std::move(customerId), std::move(note), value);
        // Runs even when the sheet is gone, because the ledger has changed all the same.
        invalidateAfterLedgerWrite(scope, id);
        khata::endSheetWrite(screen, QStringLiteral("Udhaar of %1 given to %2").arg(Formatters::currencyExact(value), name),
                             khata::warningAmber(), self, self ? self->m_button : nullptr, self ? &self->m_busy : nullptr, true);
    } catch (const std::exception &error) {
        khata::endSheetWrite(screen, QStringLiteral("Failed to give udhaar: ") + plainFailureText(error, QStringLiteral("Udhaar")),
                             khata::debtRed(), self, self ? self->m_button : nullptr, self ? &self->m_busy : nullptr, false);
    }
}

} // namespace tolvex
