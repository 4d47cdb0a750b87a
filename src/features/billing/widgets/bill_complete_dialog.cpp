/*
 * Shows a finished bill's number and total in a modal dialog and offers to print it, send it by
 * WhatsApp or SMS, open its invoice or go on to the next bill. The actions work from the context
 * captured when the dialog was built, not from the current state of the app. Each slot closes the
 * dialog and then starts its work without waiting, so that work is given the snack bar host or the
 * window behind the dialog, never the dialog itself. Deletion is deferred after closing, which is
 * what lets the slots go on reading their members.
 */
#include "features/billing/widgets/bill_complete_dialog.h"

#include "core/design/app_colors.h"
#include "core/services/print_helper.h"
#include "core/utils/formatters.h"
#include "features/billing/services/bill_share_service.h"
#include "features/billing/widgets/pos_snack.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {
const QColor kCompleteGreen(0x22, 0xC5, 0x5E);
const QColor kCompleteIndigo(0x63, 0x66, 0xF1);

// Builds the look shared by the four action buttons. One hue, adjusted for the panel, gives the
// words, the icon, the border at half strength and the hover fill at 8 percent.
QPushButton *outlined(const QString &objectName, const QString &text, ui::Icon icon, const QColor &hue, QWidget *parent)
{
    // Its words and icon as deep as the panel needs to read them.
    const QColor color = themeColors::readable(parent, hue);
    auto *button = new QPushButton(ui::Icons::icon(icon, color), text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; background: transparent;"
                                         " color: %2; font-weight: 600; padding: 0 12px; }"
                                         "QPushButton:hover { background: %3; }")
                              .arg(themeColors::css(themeColors::withAlpha(color, 0.5)), themeColors::css(color),
                                   themeColors::css(themeColors::withAlpha(color, 0.08))));
    return button;
}
} // namespace

BillCompleteDialog::BillCompleteDialog(BillCompleteContext captured, QWidget *context)
    : ui::ModalDialog(context, ui::DialogOptions{.maxWidth = 400}), m_captured(std::move(captured)),
      m_host(ui::SnackBarHost::of(context)), m_window(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("billCompleteDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *check = new QLabel(panel());
    // The pixmap is drawn for the screen's pixel ratio, so the tick stays sharp on a scaled
    // display.
    check->setPixmap(ui::Icons::pixmap(ui::Icon::checkCircle, kCompleteGreen, 64, devicePixelRatioF()));
    check->setAlignment(Qt::AlignCenter);
    layout->addWidget(check);

    auto *title = new QLabel(l10n(context).posBillComplete(), panel());
    title->setObjectName(QStringLiteral("billCompleteTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600;"));
    layout->addWidget(title);

    auto *number = new QLabel(QStringLiteral("Bill No: #") + QString::number(bill().billNumber()), panel());
    number->setObjectName(QStringLiteral("billCompleteNumber"));
    number->setAlignment(Qt::AlignCenter);
    layout->addWidget(number);

    auto *total = new QLabel(Formatters::currencyExact(bill().total()), panel());
    total->setObjectName(QStringLiteral("billCompleteTotal"));
    total->setAlignment(Qt::AlignCenter);
    total->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 700; color: %1;").arg(themeColors::readable(total, AppColors::primary).name()));
    layout->addWidget(total);
    layout->addSpacing(8);

    auto *print = outlined(QStringLiteral("billCompletePrint"), l10n(context).posPrint(), ui::Icon::print,
                           themeColors::onSurface(context), panel());
    layout->addWidget(print);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *whatsApp = outlined(QStringLiteral("billCompleteWhatsApp"), QStringLiteral("WhatsApp"), ui::Icon::chat,
                              kCompleteGreen, panel());
    auto *sms = outlined(QStringLiteral("billCompleteSms"), QStringLiteral("SMS"), ui::Icon::sms, AppColors::primary, panel());
    auto *pdf = outlined(QStringLiteral("billCompletePdf"), QStringLiteral("PDF"), ui::Icon::document, kCompleteIndigo, panel());
    // Equal stretch gives the three buttons the same share of the row, whatever the length of
    // their words.
    for (QPushButton *b : {whatsApp, sms, pdf})
        row->addWidget(b, 1);
    layout->addLayout(row);

    auto *newBill = new QPushButton(l10n(context).posNewBill(), panel());
    newBill->setObjectName(QStringLiteral("billCompleteNewBill"));
    newBill->setCursor(Qt::PointingHandCursor);
    newBill->setMinimumHeight(48);
    // The words are white in every theme, so the fill is derived through fillForWhite instead of
    // using the primary colour as it is.
    newBill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                          " font-weight: 700; }")
                               .arg(themeColors::fillForWhite(AppColors::primary).name()));
    layout->addWidget(newBill);

    // Every button closes the dialog first, then acts.
    connect(print, &QPushButton::clicked, this, &BillCompleteDialog::print);
    connect(whatsApp, &QPushButton::clicked, this, &BillCompleteDialog::shareWhatsApp);
    connect(sms, &QPushButton::clicked, this, &BillCompleteDialog::shareSms);
    connect(pdf, &QPushButton::clicked, this, &BillCompleteDialog::openPdf);
    // New bill only closes the dialog. Taking the sold lines out of the cart is the work of
    // SaleCompletion::afterSave.
    connect(newBill, &QPushButton::clicked, this, &BillCompleteDialog::accept);
}

BillCompleteDialog *BillCompleteDialog::open(BillCompleteContext captured, QWidget *context)
{
    auto *dialog = new BillCompleteDialog(std::move(captured), context);
    // The dialog owns itself once opened, so a caller must not keep the returned pointer past
    // closing. It has to be deleteLater and not a direct delete: the slots call accept() first and
    // read m_captured, m_host and m_window afterwards.
    connect(dialog, &ui::ModalDialog::finished, dialog, &QObject::deleteLater);
    // The static open() of this class hides the inherited one, so the base call has to be named in
    // full.
    dialog->ui::ModalDialog::open();
    return dialog;
}

// Uses the captured profile, so a profile changed while the dialog is open does not alter the
// seller on this bill.
QString BillCompleteDialog::shopName() const { return BillShareService::shopNameOf(m_captured.profile); }

// A number of blanks only counts as none. The slots that dereference customerPhone must ask here
// first.
bool BillCompleteDialog::hasPhone() const { return m_captured.customerPhone && !m_captured.customerPhone->trimmed().isEmpty(); }

void BillCompleteDialog::noPhone()
{
    // The dialog is already closed at this point, so the message goes to the host found at
    // construction; without a host it is dropped silently.
    if (m_host)
        m_host->show(QStringLiteral("No customer phone available"), posSnack::coloured(posSnack::warning));
}

namespace {
// A failure offers "Retry", and so does the failure of every retried print: the cashier tries
// again as often as the printer needs (paper loaded, cable back in).
void printReceipt(const BillCompleteContext &c, QPointer<ui::SnackBarHost> host)
{
    // The lambda holds its own copies of the context and the host pointer, so a retry still works
    // after the dialog is deleted. Calling it runs this function again, which prepares the next
    // retry.
    std::function<void()> retry = [c, host] { printReceipt(c, host); };
    // The host is looked up at the moment of each attempt, so a retry passes null if the host has
    // gone since.
    async::fireAndForget(PrintHelper::printReceipt(c.bill, c.printerState, host.data(), c.profile, std::move(retry)),
                         QStringLiteral("Print"));
}
} // namespace

void BillCompleteDialog::print()
{
    accept();
    printReceipt(m_captured, m_host);
}

void BillCompleteDialog::shareWhatsApp()
{
    accept();
    // The share service could ask whom to send to, but from this dialog a bill without a number
    // stops with a warning.
    if (!hasPhone())
        return noPhone();
    async::fireAndForget(BillShareService::shareViaWhatsApp(bill(), shopName(), m_window.data(), *m_captured.customerPhone),
                         QStringLiteral("Share"));
}

void BillCompleteDialog::shareSms()
{
    accept();
    if (!hasPhone())
        return noPhone();
    // The phone comes before the shop name here, while shareViaWhatsApp takes it last. Both are
    // strings, so swapping them would still compile.
    async::fireAndForget(BillShareService::shareViaSms(bill(), *m_captured.customerPhone, shopName(), m_window.data()), QStringLiteral("SMS"));
}

void BillCompleteDialog::openPdf()
{
    accept();
    // Needs no phone number. Despite the name downloadPdf, this leads to the system print dialog
    // with the invoice.
    async::fireAndForget(BillShareService::downloadPdf(bill(), shopName(), m_window.data()), QStringLiteral("Invoice PDF"));
}

} // namespace tolvex
