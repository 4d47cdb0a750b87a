/*
 * Lays out the payment sheet and completes the sale from it. The choice lives in a PaymentChoice
 * child; tile clicks, typed amounts and cart changes lead to refresh(), which has the choice
 * update its controls and then sets the action of COMPLETE BILL. Changes of the customer list go
 * to refreshCustomers(), which picks a page of the stack and refills the drop-down. completeBill()
 * is a coroutine that may outlive the sheet: m_busy guards against a second run, and the window
 * and its snack bar host are captured before the save is awaited.
 */
#include "features/billing/widgets/payment_modal.h"

#include "core/design/app_colors.h"
#include "core/services/analytics_service.h"
#include "core/utils/formatters.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/services/sale_completion.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/pos_snack.h"
#include "features/khata/providers/khata_provider.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/khata/widgets/khata_widgets.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/steady_rows.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/theme_colors.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace payment_modal_impl {

const QColor kSheetGreen(0x22, 0xC5, 0x5E);
const QColor kSheetRed(0xEF, 0x44, 0x44);
const QColor kSheetBlue(0x3B, 0x82, 0xF6);
const QColor kSheetAmber(0xF5, 0x9E, 0x0B);
// These roles join refreshCustomers(), which writes them, with the row delegate and the
// drop-down's handler, which read them. An empty id marks the "No customer" row.
constexpr int kCustomerRowIdRole = Qt::UserRole + 11;
constexpr int kCustomerRowBalanceRole = Qt::UserRole + 12;
constexpr int kCustomerRowInitialRole = Qt::UserRole + 13;

// The sheet's labels take their font at once, not from a style sheet when they first show: a
// label hidden until its method is picked has its room measured in it beforehand.
QFont sheetFont(const QWidget *widget, int pixels, QFont::Weight weight = QFont::Normal)
{
    // Starts from the widget's own font, so the family stays and only size and weight change.
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setFont(sheetFont(label, 14, QFont::DemiBold));
    return label;
}

// A box of a light tint with an icon and a line of text.
QWidget *noticeBox(const char *objectName, ui::Icon icon, const QColor &colour, const QString &text, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QLatin1String(objectName));
    // The selector names this one frame: QLabel derives from QFrame, so a bare QFrame rule would
    // also tint the icon and text labels inside the box.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                           .arg(box->objectName(), themeColors::css(themeColors::withAlpha(colour, 0.1))));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto *iconLabel = new QLabel(box);
    iconLabel->setPixmap(ui::Icons::pixmap(icon, colour, 18, box->devicePixelRatioF()));
    // Aligned to the top, so the icon stays beside the first line when the text wraps.
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto *label = ui::textLabel(text, box);
    label->setObjectName(QLatin1String(objectName) + QStringLiteral("Text"));
    label->setWordWrap(true);
    label->setFont(sheetFont(label, 13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    row->addWidget(label, 1);
    return box;
}

// The drop-down's options: "No customer" with a cancel mark, then each customer as a round
// initial, "name • phone" on one line and, when they owe something, the amount in red.
class CustomerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // One fixed size for all rows, whatever the text; paint() cuts a name that does not fit.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {260, 44}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *w = option.widget;
        const QRect r = option.rect;
        // The view hands the same painter to row after row, so pen, brush and fonts are restored
        // at the end of this method.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            p->fillRect(r, themeColors::withAlpha(AppColors::primary, 0.08));
        const QString text = index.data(Qt::DisplayRole).toString();
        // A 28 px square at the left, centred in height; the initial's circle fills it, and the
        // cancel mark takes 20 px of it after 4 px are cut from each side.
        const QRect lead(r.left() + 12, r.center().y() - 14, 28, 28);
        QFont font = option.font;
        font.setPixelSize(14);
        if (index.data(kCustomerRowIdRole).toString().isEmpty()) {
            p->drawPixmap(lead.adjusted(4, 4, -4, -4), ui::Icons::pixmap(ui::Icon::close, themeColors::muted(w), 20, p->device()->devicePixelRatioF()));
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(themeColors::withAlpha(AppColors::primary, 0.15));
            p->drawEllipse(lead);
            QFont initialFont = font;
            initialFont.setBold(true);
            p->setFont(initialFont);
            p->setPen(themeColors::readableOnTint(w, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.15)));
            const QString initial = index.data(kCustomerRowInitialRole).toString();
            p->drawText(lead, Qt::AlignCenter, initial.isEmpty() ? QStringLiteral("?") : initial);
        }
        QString due;
        const Money balance = index.data(kCustomerRowBalanceRole).value<Money>();
        // Only a positive balance is shown. For zero or a negative one the string stays empty, and
        // the name gets the room.
        if (balance.isPositive())
            due = Formatters::currencyExact(balance);
        QFont dueFont = font;
        dueFont.setPixelSize(12);
        // The extra 12 px are the gap to the name: the amount is drawn right-aligned in this
        // width, so the spare room falls on its left.
        const int dueWidth = due.isEmpty() ? 0 : QFontMetrics(dueFont).horizontalAdvance(due) + 12;
        // In a row from x 0 to 299 the circle ends at 39 and the text starts at 49. With an amount
        // 60 wide the text gets 299 - 10 - 60 - 39 - 10 = 180 px and ends at 228, just before the
        // amount's 229. The lower limit of 10 keeps the width positive in a very narrow row.
        const QRect textRect(lead.right() + 10, r.top(), std::max(10, r.right() - 10 - dueWidth - lead.right() - 10), r.height());
        p->setFont(font);
        p->setPen(themeColors::onSurface(w));
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
        if (!due.isEmpty()) {
            p->setFont(dueFont);
            p->setPen(themeColors::readable(w, kSheetRed));
            p->drawText(QRect(r.right() - 10 - dueWidth, r.top(), dueWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter, due);
        }
        p->restore();
    }
};

// The store-review prompt of the mobile stores; this platform has none.
bool storeReviewAvailable() { return false; }

// A review is asked for on the shop's third bill of a month, where the platform has a prompt;
// without one, the month's bills are not even counted.
void maybeRequestReview()
{
    if (!storeReviewAvailable())
        return;
}

} // namespace payment_modal_impl

using namespace payment_modal_impl;

// ---- Payment method tile ----

PaymentMethodButton::PaymentMethodButton(PaymentMethod method, QWidget *parent) : PaymentMethodTile(method, parent)
{
    setObjectName(QStringLiteral("paymentMethod_") + method.name());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(method.displayName());
    setText(method.displayName());
}

QSize PaymentMethodButton::sizeHint() const { return {96, 72}; }

void PaymentMethodButton::selectionChanged()
{
    // The ground fades in and out over 200 ms.
    auto *fade = new QVariantAnimation(this);
    fade->setDuration(200);
    fade->setStartValue(m_tint);
    fade->setEndValue(isSelected() ? 1.0 : 0.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_tint = v.toReal();
        update();
    });
    // Each change makes its own animation, a child of the button that deletes itself at its end,
    // so no pointer to it is kept.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PaymentMethodButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = colour(method());
    // The 2 px inset leaves room inside the widget for the shadow, drawn 1.5 px lower, and for the
    // outer half of the 2 px focus ring.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (!isSelected() && m_tint <= 0) {
        // A faint shadow under a transparent tile.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(r.translated(0, 1.5), 12, 12);
        // Painted over the shadow, so an opaque card colour leaves just the thin strip at the
        // lower edge.
        p.setBrush(themeColors::card(this));
        p.drawRoundedRect(r, 12, 12);
    }
    if (m_tint > 0) {
        // The edge follows m_tint in full while the ground reaches a tenth of it: halfway through
        // a fade the edge has an alpha of 0.5 and the ground 0.05.
        p.setPen(QPen(themeColors::withAlpha(tint, m_tint), 1.5));
        p.setBrush(themeColors::withAlpha(tint, 0.1 * m_tint));
        p.drawRoundedRect(r, 12, 12);
    }
    // Having the focus is not enough for the ring; the dynamic property "keyboardFocus" must be
    // true as well.
    if (hasFocus() && property("keyboardFocus").toBool()) {
        p.setPen(QPen(AppColors::primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 12, 12);
    }
    QFont emojiFont = font();
    emojiFont.setPixelSize(22);
    p.setFont(emojiFont);
    p.setPen(themeColors::onSurface(this));
    // At the hinted height of 72 the tile's ground spans 2 to 70: the emoji takes 10 to 40 and the
    // label 42 to 64. A change of the hint has to keep room for both.
    p.drawText(QRectF(r.left(), r.top() + 8, r.width(), 30), Qt::AlignCenter, method().emoji());
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    labelFont.setBold(isSelected());
    p.setFont(labelFont);
    // Weight and text colour switch at once, they do not fade. The colour is worked out against
    // the full 0.1 ground, so it holds still while the ground is on its way there.
    p.setPen(isSelected() ? themeColors::readableOnTint(this, tint, themeColors::withAlpha(tint, 0.1)) : themeColors::onSurface(this));
    p.drawText(QRectF(r.left(), r.top() + 40, r.width(), 22), Qt::AlignCenter, method().displayName());
}

// ---- Sheet ----

PaymentModal::PaymentModal(state::AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_cart(cartProvider(scope)), m_customers(customersProvider(scope))
{
    setObjectName(QStringLiteral("paymentModal"));
    // Made first, because the sections built below and both refresh methods use it.
    m_payment = new PaymentChoice(scope, this);
    m_customersWatch = m_customers.watch();
    auto *frame = new khata::SheetFrame(ui::Icon::payments, AppColors::primary, QStringLiteral("Payment"), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    QVBoxLayout *body = frame->body();
    body->setSpacing(14);

    m_totalText = new QLabel(frame);
    m_totalText->setObjectName(QStringLiteral("paymentTotal"));
    m_totalText->setAlignment(Qt::AlignCenter);
    m_totalText->setMinimumHeight(64);
    m_totalText->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; color: %2; font-size: 26px; font-weight: 700; }")
                                   .arg(themeColors::css(themeColors::withAlpha(AppColors::primary, 0.1)),
                                        themeColors::readableOnTint(this, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.1)).name()));
    body->addWidget(m_totalText);
    body->addWidget(buildCustomerSection(frame));

    body->addWidget(sectionLabel(QStringLiteral("Payment Method"), frame));
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    // The tiles are children of the frame, and the choice keeps plain pointers to them for
    // lighting the chosen one.
    m_payment->addTiles(tiles, [frame](PaymentMethod method) { return new PaymentMethodButton(method, frame); });
    connect(m_payment, &PaymentChoice::picked, this, &PaymentModal::refresh);
    body->addLayout(tiles);

    // What a method adds below the tiles (UPI's link, credit's warning or amount) takes one place
    // that holds the room of the tallest of them: picking a method, or typing the amount, never
    // moves the customer, the tiles or COMPLETE BILL.
    m_sendLink = new QPushButton(ui::Icons::icon(ui::Icon::send, kSheetBlue), QStringLiteral("Send Payment Link"), frame);
    m_sendLink->setObjectName(QStringLiteral("sendPaymentLinkButton"));
    m_sendLink->setMinimumHeight(44);
    m_sendLink->setCursor(Qt::PointingHandCursor);
    m_sendLink->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 10px; background: transparent; font-weight: 600; }")
                                  .arg(kSheetBlue.name()));
    connect(m_sendLink, &QPushButton::clicked, m_payment, &PaymentChoice::sendPaymentLink);
    m_creditWarning = noticeBox("creditWarning", ui::Icon::warning, kSheetRed,
                                QStringLiteral("Please select a customer for Udhar payment"), frame);
    // buildCreditSection() also sets the members for the credit box, name, field and split line,
    // so this call has to stay ahead of setControls(), which copies those pointers.
    QWidget *extras = ui::placeForTurns(frame, QStringLiteral("paymentMethodExtras"), {m_sendLink, m_creditWarning, buildCreditSection(frame)});
    body->addWidget(extras);
    m_payment->setControls({.sendLink = m_sendLink,
                            .creditWarning = m_creditWarning,
                            .creditBox = m_creditBox,
                            .creditName = m_creditName,
                            .creditField = m_udharField,
                            .splitRow = m_creditInfoRow,
                            .splitText = m_creditInfo});

    // Made without an action: refresh() gives it one, or an empty one while credit is chosen
    // without a customer.
    m_complete = new AppButton(QStringLiteral("COMPLETE BILL"), {}, false, kSheetGreen, frame);
    m_complete->setObjectName(QStringLiteral("completeBillButton"));
    body->addWidget(m_complete);

    connect(&m_cart, &state::ProviderBase::changed, this, &PaymentModal::refresh);
    connect(&m_customers, &state::ProviderBase::changed, this, &PaymentModal::refreshCustomers);
    // The signals tell only of later changes, so both methods run once here to show the state the
    // sheet opens with.
    refreshCustomers();
    refresh();
}

PaymentModal::~PaymentModal() = default;

PaymentModal *PaymentModal::open(QWidget *context, state::AppScope &scope)
{
    auto *modal = new PaymentModal(scope);
    khata::openSheet(context, modal);
    return modal;
}

QWidget *PaymentModal::buildCustomerSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(sectionLabel(QStringLiteral("Customer (Optional)"), section), 1);
    m_addCustomer = new ui::IconButton(ui::Icon::personAdd, themeColors::readable(this, AppColors::primary), 22, section);
    m_addCustomer->setObjectName(QStringLiteral("paymentAddCustomer"));
    m_addCustomer->setToolTip(QStringLiteral("Add Customer"));
    m_addCustomer->setAccessibleName(QStringLiteral("Add Customer"));
    // The new customer shows up in the drop-down through the live list, not selected.
    connect(m_addCustomer, &QAbstractButton::clicked, this, [this] { AddCustomerModal::show(this, m_scope); });
    header->addWidget(m_addCustomer);
    column->addLayout(header);

    // refreshCustomers() picks the pages by number, so the order of the addWidget() calls is
    // fixed: 0 the spinner, 1 the error, 2 the notice that there are no customers, 3 the
    // drop-down.
    m_customerStack = new QStackedWidget(section);
    auto *spinner = new ui::Spinner(m_customerStack);
    spinner->setObjectName(QStringLiteral("paymentCustomersLoading"));
    m_customerStack->addWidget(spinner);
    auto *failed = new QLabel(QStringLiteral("Could not load customers"), m_customerStack);
    failed->setObjectName(QStringLiteral("paymentCustomersError"));
    failed->setStyleSheet(QStringLiteral("color: %1;").arg(kSheetRed.name()));
    m_customerStack->addWidget(failed);
    m_customerStack->addWidget(noticeBox("paymentNoCustomers", ui::Icon::info, AppColors::primary,
                                         QStringLiteral("No customers in Khata. Add from Khata screen."), m_customerStack));
    m_customerBox = new QComboBox(m_customerStack); // without a frame of its own, the theme's chevron at its end
    m_customerBox->setObjectName(QStringLiteral("paymentCustomerBox"));
    m_customerBox->setPlaceholderText(QStringLiteral("Select customer"));
    m_customerBox->setMinimumHeight(44);
    m_customerBox->setStyleSheet(QStringLiteral("QComboBox { padding: 8px 12px; border: none; } QComboBox::drop-down { border: none; width: 36px; }"));
    m_customerOptions = new QStandardItemModel(m_customerBox);
    m_customerBox->setModel(m_customerOptions);
    m_customerBox->setView(new QListView(m_customerBox));
    // Set on the view installed just before; put ahead of setView() it would belong to the view
    // that is being replaced.
    m_customerBox->view()->setItemDelegate(new CustomerRowDelegate(m_customerBox->view()));
    // `activated` comes from the user's choice only, never from refilling the list.
    connect(m_customerBox, &QComboBox::activated, this, [this](int row) {
        // The id is copied out of the row, since choosing a customer refills the model and deletes
        // its items. The rows hold only ids, and the customer itself is taken from the provider's
        // current list.
        const QString id = m_customerOptions->item(row)->data(kCustomerRowIdRole).toString();
        if (id.isEmpty()) {
            selectCustomer(std::nullopt);
            return;
        }
        // Without a loaded list, or when the id is no longer in it, the earlier choice stays.
        if (const auto *list = m_customers.value().valueOrNull()) {
            for (const CustomerModel &c : *list) {
                if (c.id() == id)
                    selectCustomer(c);
            }
        }
    });
    m_customerStack->addWidget(m_customerBox);
    column->addWidget(m_customerStack);
    return section;
}

QWidget *PaymentModal::buildCreditSection(QWidget *parent)
{
    m_creditBox = new QWidget(parent);
    m_creditBox->setObjectName(QStringLiteral("creditBox"));
    auto *column = new QVBoxLayout(m_creditBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // One line whatever the customer's name: the amount field below it never moves.
    column->addWidget(newCreditLabel(m_creditBox, sheetFont(m_creditBox, 14, QFont::DemiBold), &m_creditName));

    auto *field = new QFrame(m_creditBox);
    field->setObjectName(QStringLiteral("udharFieldFrame"));
    auto *row = new QHBoxLayout(field);
    row->setContentsMargins(12, 2, 4, 2);
    // The amount's words in a deep amber that reads on the amber ground.
    const QColor amberText = themeColors::readableOnTint(this, kSheetAmber, themeColors::withAlpha(kSheetAmber, 0.08));
    auto *prefix = new QLabel(QStringLiteral("₹ "), field);
    prefix->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 700;").arg(amberText.name()));
    row->addWidget(prefix);
    m_udharField = new QLineEdit(field);
    m_udharField->setObjectName(QStringLiteral("udharField"));
    m_udharField->setPlaceholderText(QStringLiteral("0"));
    // A hint for on-screen keyboards, not a check: other text can still get in, and creditAmount()
    // reads text that is no number as 0.
    m_udharField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_udharField->setFrame(false);
    m_udharField->setMinimumHeight(40);
    // The box around it is the frame: the theme's padding for framed fields (more with the focus)
    // would leave the amount less than a line of height and cut it.
    m_udharField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0 4px; font-size: 16px; }"));
    // textChanged fires for typed text and for setText() alike, so the preset and the "Full"
    // button update the split line by the same way as the keyboard.
    connect(m_udharField, &QLineEdit::textChanged, this, &PaymentModal::refresh);
    row->addWidget(m_udharField, 1);
    auto *full = new QPushButton(QStringLiteral("Full"), field);
    full->setObjectName(QStringLiteral("udharFullButton"));
    full->setFlat(true);
    full->setCursor(Qt::PointingHandCursor);
    full->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; font-weight: 700; border: none; padding: 6px 12px; }")
                            .arg(amberText.name()));
    // Writes the same whole-rupee preset as the choice does, for the cart's total at the click and
    // not the one at the time of building.
    connect(full, &QPushButton::clicked, this, [this] { m_udharField->setText(PaymentChoice::creditPreset(m_cart.state().total())); });
    row->addWidget(full);
    // Amber ground, and an amber edge while the field has the focus.
    const QString ground = themeColors::css(themeColors::withAlpha(kSheetAmber, 0.08));
    field->setStyleSheet(QStringLiteral("QFrame#udharFieldFrame { background: %1; border: 1px solid transparent; border-radius: 10px; }"
                                        "QFrame#udharFieldFrame[focused=\"true\"] { border: 1.5px solid %2; }")
                             .arg(ground, kSheetAmber.name()));
    // The field is a child of the frame, so the frame outlives it; the sheet itself is not
    // touched (the focus also moves while it is being destroyed).
    connect(qApp, &QApplication::focusChanged, field, [field, udhar = m_udharField](QWidget *, QWidget *now) {
        field->setProperty("focused", now == udhar);
        // A style sheet's property selector is not evaluated again when the property changes;
        // taking the style off and putting it back makes the amber edge appear or go.
        field->style()->unpolish(field);
        field->style()->polish(field);
    });
    column->addWidget(field);

    m_creditInfoRow = new QWidget(m_creditBox);
    auto *infoRow = new QHBoxLayout(m_creditInfoRow);
    infoRow->setContentsMargins(0, 0, 0, 0);
    infoRow->setSpacing(6);
    auto *infoIcon = new QLabel(m_creditInfoRow);
    infoIcon->setPixmap(ui::Icons::pixmap(ui::Icon::info, kSheetGreen, 16, devicePixelRatioF()));
    infoRow->addWidget(infoIcon);
    // This text only stands in until refreshControls() writes the real split; it gives the hidden
    // row the height of a text line when its room is measured.
    m_creditInfo = new QLabel(QStringLiteral("₹0 paid now, ₹0 on credit"), m_creditInfoRow);
    m_creditInfo->setObjectName(QStringLiteral("creditInfo"));
    m_creditInfo->setFont(sheetFont(m_creditInfo, 13));
    m_creditInfo->setStyleSheet(QStringLiteral("color: %1;").arg(kSheetGreen.name()));
    infoRow->addWidget(m_creditInfo, 1);
    // The split line comes and goes as the amount is typed: its room stays.
    ui::keepRoomWhenHidden(m_creditInfoRow);
    column->addWidget(m_creditInfoRow);
    return m_creditBox;
}

Money PaymentModal::udharAmount() const { return m_payment->creditAmount(); }

void PaymentModal::selectPaymentMethod(PaymentMethod method)
{
    // setMethod() does not emit `picked`, that comes from tile clicks alone, so the refresh has to
    // be called here.
    m_payment->setMethod(method);
    refresh();
}

void PaymentModal::selectCustomer(const std::optional<CustomerModel> &customer)
{
    // The choice is stored first, because refreshCustomers() reads it to find the row to mark as
    // current.
    m_payment->setCustomer(customer);
    refreshCustomers();
    refresh();
}

void PaymentModal::refreshCustomers()
{
    const auto &value = m_customers.value();
    // A reload with an earlier list at hand does not fall back to the spinner; the old list stays
    // usable meanwhile.
    if (value.isLoading() && !m_customers.lastData()) {
        m_customerStack->setCurrentIndex(0);
        return;
    }
    // An error takes the place of the list even when earlier data exists, because it is tested
    // before lastData() is used.
    if (value.hasError()) {
        m_customerStack->setCurrentIndex(1);
        return;
    }
    // lastData() is dereferenced only while a reload runs over earlier data: loading without any,
    // and errors, have returned above. Keep those two tests ahead of this line.
    const std::vector<CustomerModel> &list = value.hasData() ? value.value() : *m_customers.lastData();
    if (list.empty()) {
        m_customerStack->setCurrentIndex(2);
        return;
    }
    m_customerOptions->clear();
    // All rows in one insertion (a row at a time costs every customer a notification).
    QList<QStandardItem *> options;
    // One more than the customers, for the "No customer" row at the front.
    options.reserve(qsizetype(list.size()) + 1);
    auto *none = new QStandardItem(QStringLiteral("No customer"));
    none->setData(QString(), kCustomerRowIdRole);
    options.append(none);
    // Stays -1 while nobody is chosen, which makes the box show its "Select customer" placeholder
    // and not the "No customer" row.
    int current = -1;
    const std::optional<CustomerModel> &chosen = m_payment->customer();
    for (const CustomerModel &c : list) {
        auto *item = new QStandardItem(ui::isolated(c.name()) + QStringLiteral(" • ") + ui::isolated(c.phone()));
        item->setData(ui::initialOf(c.name()), kCustomerRowInitialRole);
        item->setData(c.id(), kCustomerRowIdRole);
        item->setData(QVariant::fromValue(c.balance()), kCustomerRowBalanceRole);
        // The size before the append is the row this customer is about to get: the first one finds
        // the "No customer" entry already there and becomes row 1. Customers are matched by id, so
        // a changed name or phone keeps the mark.
        if (chosen && c.id() == chosen->id())
            current = int(options.size());
        options.append(item);
    }
    m_customerOptions->invisibleRootItem()->appendRows(options);
    // A chosen customer missing from the list shows the hint; the choice itself stays.
    m_customerBox->setCurrentIndex(current);
    m_customerStack->setCurrentIndex(3);
}

void PaymentModal::refresh()
{
    const CartState &cart = m_cart.state();
    m_totalText->setText(QStringLiteral("Total: ") + Formatters::currencyExact(cart.total()));
    m_payment->refreshControls();
    // Credit without a customer leaves the button without an action, and this is where that rule
    // is enforced: completeBill() does not test for it again.
    const bool blocked = m_payment->needsCustomer();
    m_complete->setLoading(m_busy);
    m_complete->setOnPressed(blocked ? std::function<void()>() : [this] {
        // The coroutine takes a QPointer made from `this`, so it can notice later that the sheet
        // has gone.
        async::fireAndForget(completeBill(this), QStringLiteral("Payment sheet"));
    });
}

void PaymentModal::setBusy(bool busy)
{
    // Set before the refresh() at the end, which passes the flag to the button's loading state.
    m_busy = busy;
    // While a completion runs the sheet stays: no close button, outside click, Escape or drag.
    if (auto *sheet = ui::BottomSheet::of(this))
        sheet->setUserDismissible(!busy);
    // The button belongs to the frame around the content and is found by its object name, so that
    // name must stay the same in both places; if none is found, only the sheet's own lock applies.
    if (auto *close = findChild<QWidget *>(QStringLiteral("sheetCloseButton")))
        close->setEnabled(!busy);
    refresh();
}

void PaymentModal::sendPaymentLink() { m_payment->sendPaymentLink(); }

QCoro::Task<> PaymentModal::completeBill(QPointer<PaymentModal> self)
{
    // Up to the co_await below, the code runs inside the click, so the sheet still exists and a
    // second click meets the flag already set.
    if (self->m_busy)
        co_return;
    if (self->m_cart.state().isEmpty()) {
        ui::showSnackBar(self, QStringLiteral("Cart is empty"));
        co_return;
    }
    // Captured now: the window's messages and the dialog still have a place if the sheet goes.
    QPointer<ui::SnackBarHost> host = ui::SnackBarHost::of(self);
    QPointer<QWidget> window = self->window();
    // The after-save step below holds this reference and may run when the sheet is gone, so the
    // scope has to outlive the save.
    state::AppScope &scope = self->m_scope;
    self->setBusy(true);

    SaleRequest request = self->m_payment->saleRequest();
    // Only credit sales have an amount to check; for the other methods whatever the hidden field
    // still holds is ignored. An empty answer from creditAmountProblem() means the amount is fine.
    if (request.paymentMethod == PaymentMethod::udhar && request.selectedCustomer) {
        const QString problem = SaleCompletion::creditAmountProblem(request.creditAmount, self->m_cart.state().total());
        if (!problem.isEmpty()) {
            // Every way out after setBusy(true) has to release the sheet, or it could no longer be
            // closed by the user.
            self->setBusy(false);
            ui::showSnackBar(self, problem);
            co_return;
        }
    }

    // Taken now, because the request is moved into complete() below; the after-save step carries
    // its own copy.
    const bool withCustomer = request.selectedCustomer.has_value();
    request.sendLowStockNotices = false;
    request.afterSaveSteps.push_back({QStringLiteral("Refreshing the customers"), [&scope, withCustomer](const BillModel &) {
                                          if (withCustomer)
                                              customersProvider(scope).invalidate();
                                      }});
    request.afterSaveSteps.push_back({QStringLiteral("Analytics"), [](const BillModel &bill) {
                                          AnalyticsService::logEvent(QStringLiteral("bill_created"),
                                                                     {{QStringLiteral("itemCount"), qint64(bill.items().size())},
                                                                      {QStringLiteral("paymentMethod"), bill.paymentMethod().name()}});
                                      }});
    SaleCompletion &completion = saleCompletion(scope);
    // The sheet may be destroyed during this wait, so `self` must be tested before each use that
    // follows. The outcome lives in the coroutine's frame, which keeps the bill reference taken
    // from it valid to the end.
    const SaleOutcome outcome = co_await completion.complete(std::move(request));

    if (outcome.kind == SaleOutcome::Kind::saved) {
        const BillModel &bill = *outcome.bill;
        // Steps after the save can fail without undoing the sale, so their problems are reported
        // next to a saved bill, joined as "first; second".
        const QString problems = outcome.afterSaveProblems.join(QStringLiteral("; "));
        if (!self) {
            // The sheet went during the save: the sale stands, and the window says so.
            if (host)
                host->show(QStringLiteral("Bill #%1 saved").arg(bill.billNumber())
                               + (problems.isEmpty() ? QString() : QStringLiteral(". Not done: ") + problems),
                           posSnack::coloured(problems.isEmpty() ? kSheetGreen : posSnack::warning));
            co_return;
        }
        // Shown on the window's host, not on the sheet, because the sheet is dismissed a few lines
        // on; the 5 seconds run while the dialog opens.
        if (!problems.isEmpty() && host)
            host->show(QStringLiteral("Bill #%1 saved. Not done: ").arg(bill.billNumber()) + problems,
                       posSnack::coloured(posSnack::warning, std::chrono::seconds(5)));
        // Collected before the dismissal: the choice that supplies the customer and profile is a
        // child of this sheet and goes with it.
        BillCompleteContext captured = self->m_payment->billCompleteContext(bill);
        // Set directly and not through setBusy(false): the sheet is about to close, so it gets no
        // refresh and the user's ways of closing it stay locked until dismiss().
        self->m_busy = false;
        if (auto *sheet = ui::BottomSheet::of(self))
            sheet->dismiss(true);
        // The dialog opens over the window, since the sheet it follows is on its way out; the
        // pointer is null if the window was closed during the save.
        if (window)
            BillCompleteDialog::open(std::move(captured), window);
        maybeRequestReview();
        co_return;
    }
    if (!self)
        co_return;
    // Unlocks the sheet before the message appears; the cart and the choice are left as they are
    // here, so the user can correct something and try again.
    self->setBusy(false);
    switch (outcome.kind) {
    case SaleOutcome::Kind::refused:
        // A refusal without an error text shows its plain message for 4 seconds; one with an error
        // gets the "Failed to create bill: " prefix and 5 seconds, like a failure.
        ui::showSnackBar(self, outcome.error.isEmpty() ? outcome.message : QStringLiteral("Failed to create bill: ") + outcome.error,
                         posSnack::coloured(posSnack::error, std::chrono::seconds(outcome.error.isEmpty() ? 4 : 5)));
        break;
    case SaleOutcome::Kind::failed:
        ui::showSnackBar(self, QStringLiteral("Failed to create bill: ") + outcome.error,
                         posSnack::coloured(posSnack::error, std::chrono::seconds(5)));
        break;
    // Saved sales returned above, so they do not reach this switch; any kind not named here ends
    // without a message, with the sheet open and unlocked.
    default: break;
    }
}

} // namespace tolvex
