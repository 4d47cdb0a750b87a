/*
 * Builds a modal dialog for one bill from the top down: a title row, a scrolling column of facts,
 * items and total, then a Close button. The constructor reads everything once from the dialog's
 * own copy of the bill, so nothing here refreshes after it is shown. Two local helpers make the
 * label-and-value lines and the dividers. Callers go through the static open(), which creates the
 * dialog, ties its deletion to its finished signal and shows it.
 */
#include "features/billing/widgets/bill_details_popup.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "features/billing/models/bill_records.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// A label at the left in the muted colour and its value at the right.
QWidget *billDetailsLine(const QString &objectName, const QString &label, const QString &value, QWidget *parent,
                         const QString &valueStyle = {})
{
    // The object name is given to the line, and the same name with "Value" added to the label at
    // its right, so "billDetailsDate" also yields "billDetailsDateValue". The left label is
    // created before the right one, and the total line relies on that order when it looks up its
    // first label.
    auto *line = new QWidget(parent);
    line->setObjectName(objectName);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 4, 0, 4);
    auto *left = ui::textLabel(label, line);
    left->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(parent))));
    auto *right = ui::textLabel(value, line);
    right->setObjectName(objectName + QStringLiteral("Value"));
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // An empty style leaves the value in the label's default look; just the total passes one.
    if (!valueStyle.isEmpty())
        right->setStyleSheet(valueStyle);
    row->addWidget(left);
    row->addStretch(1);
    row->addWidget(right);
    return line;
}

QFrame *billDetailsDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(parent))));
    return divider;
}

} // namespace

// The bill is moved into m_bill before the body runs, so the body must read m_bill; the parameter
// has already been emptied.
BillDetailsPopup::BillDetailsPopup(BillModel bill, QWidget *context)
    : ui::ModalDialog(context, ui::DialogOptions{.maxWidth = 440}), m_bill(std::move(bill))
{
    setObjectName(QStringLiteral("billDetailsPopup"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(panel());
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::receipt, AppColors::primary, 24, devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Bill #") + QString::number(m_bill.billNumber()), panel());
    title->setObjectName(QStringLiteral("billDetailsTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    titleRow->addWidget(icon);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto *scroll = new QScrollArea(panel());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The selectors here and on the content keep the transparent background to those two widgets.
    // A bare rule would be inherited by the labels inside them.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("billDetailsContent"));
    content->setStyleSheet(QStringLiteral("#billDetailsContent { background: transparent; }"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(billDetailsLine(QStringLiteral("billDetailsCustomer"), QStringLiteral("Customer"),
                                      m_bill.customerName().value_or(QStringLiteral("Walk-in Customer")), content));
    column->addWidget(billDetailsLine(QStringLiteral("billDetailsDate"), QStringLiteral("Date"),
                                      billRecords::detailsDateTime(m_bill.createdAt()), content));
    column->addWidget(billDetailsLine(QStringLiteral("billDetailsPayment"), QStringLiteral("Payment"),
                                      m_bill.paymentMethod().displayName(), content));
    column->addSpacing(8);
    column->addWidget(billDetailsDivider(content));
    column->addSpacing(8);
    auto *itemsHeading = new QLabel(QStringLiteral("Items"), content);
    itemsHeading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(itemsHeading);
    column->addSpacing(4);
    // Numbers the rows from 0 in bill order, so the second item's row is named billDetailsItem1.
    // The labels inside share the same two names in every row and are told apart by their parent.
    int n = 0;
    for (const CartItem &item : m_bill.items()) {
        auto *line = new QWidget(content);
        line->setObjectName(QStringLiteral("billDetailsItem%1").arg(n++));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 3, 0, 3);
        // Cut only where the dialog's width runs out, whole on hover.
        auto *name = new ui::ElidedLabel(QString::number(item.quantity()) + QStringLiteral("x ") + ui::isolated(item.name()), line);
        name->setObjectName(QStringLiteral("billDetailsItemName"));
        auto *amount = new QLabel(Formatters::currencyExact(item.amount()), line);
        amount->setObjectName(QStringLiteral("billDetailsItemAmount"));
        // The name takes the stretch and the amount keeps its natural width, so a long name is cut
        // before the amount is.
        row->addWidget(name, 1);
        row->addWidget(amount);
        column->addWidget(line);
    }
    column->addSpacing(8);
    column->addWidget(billDetailsDivider(content));
    column->addSpacing(8);
    auto *total = billDetailsLine(QStringLiteral("billDetailsTotal"), QStringLiteral("Total"), Formatters::currencyExact(m_bill.total()),
                                  content, QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(themeColors::readable(content, AppColors::primary).name()));
    // findChild returns the first label created in the line, which is the word "Total" and not the
    // amount. The new sheet replaces its muted colour, so the word takes the normal text colour at
    // 16 pixels beside the amount's 18.
    total->findChild<QLabel *>()->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    column->addWidget(total);
    column->addStretch(1);
    // Handed over once the column is filled, because the minimum height below is taken from the
    // content's size hint: a hint of 250 gives 250, a hint of 900 gives 360. The scroll area owns
    // the content from here.
    scroll->setWidget(content);
    // As tall as the content, up to what the window leaves; taller bills scroll.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 360));
    layout->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), panel());
    close->setObjectName(QStringLiteral("billDetailsClose"));
    close->setProperty("variant", QStringLiteral("text"));
    close->setCursor(Qt::PointingHandCursor);
    // Closing by the button goes through accept(), which finishes the dialog and so reaches the
    // deleteLater connected in open().
    connect(close, &QPushButton::clicked, this, &ModalDialog::accept);
    actions->addWidget(close);
    layout->addLayout(actions);
}

BillDetailsPopup *BillDetailsPopup::open(BillModel bill, QWidget *context)
{
    auto *dialog = new BillDetailsPopup(std::move(bill), context);
    // Connected before the dialog is shown, so no close can be missed. deleteLater waits for the
    // event loop, which lets other receivers of finished still use the dialog. The returned
    // pointer dangles after that, so a caller that keeps it should hold it in a QPointer.
    connect(dialog, &ui::ModalDialog::finished, dialog, &QObject::deleteLater);
    // The static open() of this class hides the base's, hence the qualified call.
    dialog->ui::ModalDialog::open();
    return dialog;
}

} // namespace tolvex
