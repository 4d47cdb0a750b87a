/*
 * Lays out one point-of-sale panel: customer picker, cart lines, totals, payment choice and
 * checkout button. The cart, the customer list and the user profile live in providers outside the
 * panel, while m_payment holds the chosen customer, the payment method and the credit amount.
 * Changes from these sources mostly end in refresh(), which writes the current state into the
 * widgets and then lets fitSummary() share out the height. Customer options are filled by
 * refreshCustomers(), in batches when the list is long. Checkout runs as a coroutine that must
 * expect the panel to be gone when the sale returns. The widgets have to be built before
 * retranslate() or refresh() runs, because both use them without null checks.
 */
#include "features/billing/screens/pos_cart_section.h"


#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/screens/pos_cart_lines.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/pos_snack.h"
#include "features/khata/providers/khata_provider.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "models/user_model.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/spinner.h"
#include "platform/ui/steady_rows.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/theme_colors.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>


namespace tolvex {

namespace {

// These roles sit on the same items as the delegate's PhoneRole and BalanceRole, so the four
// numbers must stay different or one value would overwrite another.
constexpr int kCustomerIdRole = Qt::UserRole + 1;
constexpr int kCustomerSearchRole = Qt::UserRole + 2;

QLabel *posCaption(const QString &text, QWidget *parent)
{
    // The colour is worked out from the parent's theme when the label is made and is then fixed in
    // its style sheet.
    auto *label = ui::textLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; letter-spacing: 1px; color: %1;")
                             .arg(themeColors::css(themeColors::muted(parent))));
    return label;
}

} // namespace

// The same size for every option, whatever its text, so nothing has to be measured in a list of
// thousands. The height is tied to paint(), which puts the name at 6 to 26 and the phone at 26 to
// 44 of the 50 pixels, and to the popup's limit of four rows in 200.
QSize CustomerOptionDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const { return {260, 50}; }

// Draws one customer option from the roles that showCustomerOption() filled: an initial in a
// circle, the name, and below it the phone with any amount due. Painter changes are kept between
// save() and restore(), since the view goes on to use the same painter for other rows.
void CustomerOptionDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *w = option.widget;
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString phone = index.data(PhoneRole).toString();
    const Money balance = index.data(BalanceRole).value<Money>();
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
        p->fillRect(r, themeColors::withAlpha(AppColors::primary, 0.08));
    const QRect avatar(r.left() + 10, r.center().y() - 16, 32, 32);
    p->setPen(Qt::NoPen);
    p->setBrush(themeColors::withAlpha(AppColors::primary, 0.15));
    p->drawEllipse(avatar);
    p->setPen(themeColors::readableOnTint(w, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.15)));
    p->setFont(posFont(option.font, 14, QFont::Bold));
    // A customer without a usable initial still gets a filled circle, with a question mark in it.
    const QString initial = ui::initialOf(name);
    p->drawText(avatar, Qt::AlignCenter, initial.isEmpty() ? QStringLiteral("?") : initial);

    QString due;
    // Only a positive balance counts as due; at zero or below nothing is drawn and the phone has
    // the whole line.
    if (balance.isPositive())
        due = Formatters::currencyExact(balance);
    // The name has the whole line; the due stands at the right of the phone's line below it.
    const QFont dueFont = posFont(option.font, 13, QFont::DemiBold);
    // The 12 extra pixels are the gap between phone and due. In a row 280 wide starting at 0, the
    // avatar ends at 41, text starts at 51 and the name gets 279 - 10 - 51 = 218. A due 60 wide
    // takes 72, which leaves the phone 146: it ends at 196 and the due's box starts at 197.
    const int dueWidth = due.isEmpty() ? 0 : QFontMetrics(dueFont).horizontalAdvance(due) + 12;
    const int textLeft = avatar.right() + 10;
    // The floor of 10 keeps the widths positive in a very narrow row, where the subtraction could
    // go below zero.
    const int nameWidth = std::max(10, r.right() - 10 - textLeft);
    const int phoneWidth = std::max(10, nameWidth - dueWidth);
    const QFont nameFont = posFont(option.font, 14, QFont::DemiBold);
    p->setFont(nameFont);
    p->setPen(themeColors::onSurface(w));
    p->drawText(QRect(textLeft, r.top() + 6, nameWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameWidth));
    p->setFont(posFont(option.font, 12));
    p->setPen(themeColors::muted(w));
    p->drawText(QRect(textLeft, r.top() + 26, phoneWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, phone);
    if (!due.isEmpty()) {
        p->setFont(dueFont);
        p->setPen(themeColors::readable(w, kPosRed));
        p->drawText(QRect(r.right() - 10 - dueWidth, r.top() + 26, dueWidth, 18), Qt::AlignRight | Qt::AlignVCenter, due);
    }
    p->restore();
}

namespace {
// The least the cart lines and the summary keep when the panel is short.
constexpr int kCartLinesFloor = 120;
constexpr int kSummaryFloor = 120;
} // namespace

WebCartSection::Figures WebCartSection::figuresFor(Money cartTotal, const std::optional<UserModel> &profile)
{
    Figures f;
    f.payable = cartTotal;
    // Until a profile is there, the tax row is shown at 5 percent; after that the shop's own
    // settings decide both the row and the rate.
    f.taxShown = profile ? profile->settings().gstEnabled() : true;
    f.rate = profile ? profile->settings().taxRate() : 5.0;
    // Shelf prices include GST: the tax is the part of the payable total that it makes up.
    if (f.taxShown)
        f.tax = f.payable.gstContained(f.rate);
    // Taken by subtraction and not from the rate, so that subtotal and tax add up to the payable
    // amount exactly, however the tax was rounded.
    f.subtotal = f.payable - f.tax;
    return f;
}

// Builds the widgets from top to bottom, then connects the sources, then fills in texts and state.
// The build order counts: buildSummary() needs m_payment, and it also creates m_checkoutHolder,
// which is only added to the layout afterwards.
WebCartSection::WebCartSection(state::AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_cart(cartProvider(scope)), m_customers(customersProvider(scope))
{
    setObjectName(QStringLiteral("webCartSection"));
    m_payment = new PaymentChoice(scope, this);
    // The watch handles are members so that they last as long as the panel does.
    m_customersWatch = m_customers.watch();
    m_productsWatch = productsProvider(scope).watch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    m_customerBlock = buildCustomerBlock();
    layout->addWidget(m_customerBlock);
    m_cartHeader = buildCartHeader();
    layout->addWidget(m_cartHeader);
    // The only stretch in the column: height that the other blocks do not take goes to the cart
    // lines.
    layout->addWidget(buildCartLines(), 1);
    layout->addWidget(buildSummary());
    // Below the summary, never under its scroll: a sale is always one click from done.
    layout->addWidget(m_checkoutHolder);

    connect(&m_cart, &state::ProviderBase::changed, this, &WebCartSection::refresh);
    // Customer changes pass through m_customersChanged, the same object that startOver() unparks,
    // and are not connected straight to refreshCustomers().
    connect(&m_customers, &state::ProviderBase::changed, this, [this] { m_customersChanged(); });
    connect(&m_scope.get<CurrentUserProvider>(), &state::ProviderBase::changed, this, &WebCartSection::refresh);
    // Runs after all the build methods, because it writes to their labels and ends in refresh(),
    // which touches nearly every widget of the panel.
    retranslate();
    refreshCustomers();
    refresh();
}

WebCartSection::~WebCartSection() = default;

// Replaces the English texts given at construction with those of the current language. The closing
// refresh() is needed for texts built from state, such as the item count, and because words of
// another length can change the height of the summary.
void WebCartSection::retranslate()
{
    const AppLocalizations texts = l10n(this);
    m_caption->setText(texts.posCustomerDetails());
    m_customerLoading->setText(texts.loading());
    m_cartTitle->setText(texts.posCurrentCart());
    m_emptyText->setText(texts.emptyCart());
    m_subtotal->setLabel(texts.subTotal());
    m_discount->setLabel(texts.posDiscount());
    m_totalLabel->setText(texts.posTotalAmount());
    // The tiles were collected while PaymentChoice created them, so this loop covers whichever
    // methods it offers; anything that is neither cash nor UPI takes the udhar text.
    for (PosPaymentButton *tile : m_tiles) {
        const PaymentMethod m = tile->method();
        tile->setText(m == PaymentMethod::cash ? texts.cash() : m == PaymentMethod::upi ? texts.upi() : texts.udhar());
    }
    m_sendLink->setText(texts.posSendPaymentLink());
    m_checkout->setText(texts.posCheckout());
    refresh();
}

// The base class handles the event first, so the texts are set after the widget's own reaction to
// the new locale.
void WebCartSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        retranslate();
}

Money WebCartSection::udharAmount() const { return m_payment->creditAmount(); }

// Builds the search row with its add button, and the box below it that shows the chosen customer.
// The completer works on m_customerOptions, which stays empty until refreshCustomers() fills it.
QWidget *WebCartSection::buildCustomerBlock()
{
    auto *block = new QWidget(this);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_caption = posCaption(QStringLiteral("CUSTOMER DETAILS"), block);
    column->addWidget(m_caption);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *person = new QLabel(block);
    person->setPixmap(ui::Icons::pixmap(ui::Icon::person, themeColors::muted(this), 22, devicePixelRatioF()));
    row->addWidget(person);

    m_customerStack = new QStackedWidget(block);
    auto boxed = [this](const QString &text, const QString &name) {
        auto *label = ui::textLabel(text, m_customerStack);
        label->setObjectName(name);
        label->setStyleSheet(QStringLiteral("padding: 10px; border: 1px solid %1; border-radius: 8px;")
                                 .arg(themeColors::css(themeColors::divider(this))));
        return label;
    };
    m_customerLoading = boxed(QStringLiteral("Loading..."), QStringLiteral("customerLoading"));
    // The order of adding gives the page numbers that refreshCustomers() switches to: 0 is
    // loading, 1 is the error and 2 is the search field.
    m_customerStack->addWidget(m_customerLoading);
    m_customerStack->addWidget(boxed(QStringLiteral("Error loading customers"), QStringLiteral("customerError")));
    m_customerField = new QLineEdit(m_customerStack);
    m_customerField->setObjectName(QStringLiteral("customerField"));
    m_customerField->setPlaceholderText(QStringLiteral("Search by phone or name..."));
    m_customerField->setProperty("dense", true); // the theme's tall padding would cut its text
    m_customerField->setMinimumHeight(40);
    m_customerStack->addWidget(m_customerField);
    m_customerStack->setFixedHeight(42);
    row->addWidget(m_customerStack, 1);

    auto *clear = m_customerField->addAction(ui::Icons::icon(ui::Icon::close, themeColors::muted(this)), QLineEdit::TrailingPosition);
    // refresh() finds this action again by its object name to show it only while a customer is
    // chosen; renaming it here alone would leave it hidden for good.
    clear->setObjectName(QStringLiteral("customerClear"));
    clear->setVisible(false);
    connect(clear, &QAction::triggered, this, &WebCartSection::clearSelectedCustomer);

    auto *add = new QToolButton(block);
    add->setObjectName(QStringLiteral("addCustomerButton"));
    add->setIcon(ui::Icons::icon(ui::Icon::add, AppColors::primary));
    add->setToolTip(QStringLiteral("Add customer"));
    add->setFixedSize(40, 40);
    add->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 8px; }")
                           .arg(themeColors::css(themeColors::withAlpha(AppColors::primary, 0.1))));
    connect(add, &QToolButton::clicked, this, [this] { AddCustomerModal::show(this, m_scope); });
    row->addWidget(add);
    column->addLayout(row);

    m_customerOptions = new QStandardItemModel(this);
    m_completer = new QCompleter(m_customerOptions, this);
    // The typed text is compared with the search role and not with the visible name, so a customer
    // can be found by phone as well. With MatchContains the last digits of a number are enough.
    m_completer->setCompletionRole(kCustomerSearchRole);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(4); // four options of 50 fit the 200 that the list may take
    m_completer->popup()->setObjectName(QStringLiteral("customerOptions"));
    m_completer->popup()->setItemDelegate(new CustomerOptionDelegate(m_completer->popup()));
    // 280 wide from the field's left edge, past the narrower field when need be: names are cut
    // only where 280 pixels cannot hold them.
    m_completer->popup()->setMinimumWidth(280);
    m_completer->popup()->setMaximumWidth(280);
    m_completer->popup()->setMaximumHeight(200);
    m_customerField->setCompleter(m_completer);
    // Turns the picked option back into a customer through its id, looked up in the provider's
    // present list. If that list has gone or no longer holds the id, nothing is selected.
    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this, [this](const QModelIndex &index) {
        const QString id = index.data(kCustomerIdRole).toString();
        // The popup can outlast the data it was filled from, so the list may be absent at this
        // point.
        const auto *list = m_customers.value().valueOrNull();
        if (!list)
            return;
        for (const CustomerModel &c : *list) {
            // The customer is captured by value, because the list it comes from may be replaced
            // before the timer fires. Without the delay the field would end up with the
            // completer's text, which is the whole search string with its separators.
            if (c.id() == id) {
                // The completer writes its own text after this signal; ours follows it.
                QTimer::singleShot(0, this, [this, c] { selectCustomer(c); });
                return;
            }
        }
    });

    m_selectedBox = new QWidget(block);
    m_selectedBox->setObjectName(QStringLiteral("selectedCustomerBox"));
    m_selectedBox->setAttribute(Qt::WA_StyledBackground);
    m_selectedBox->setStyleSheet(QStringLiteral("#selectedCustomerBox { background: %1; border-radius: 8px; }")
                                     .arg(themeColors::css(themeColors::withAlpha(AppColors::primary, 0.08))));
    auto *selectedRow = new QHBoxLayout(m_selectedBox);
    selectedRow->setContentsMargins(10, 8, 10, 8);
    selectedRow->setSpacing(0);
    auto *tick = new QLabel(m_selectedBox);
    tick->setPixmap(ui::Icons::pixmap(ui::Icon::checkCircle, AppColors::primary, 18, devicePixelRatioF()));
    selectedRow->addWidget(tick);
    selectedRow->addSpacing(8);
    // A long name is cut; the phone and what the customer owes always show whole.
    m_selectedName = new ui::ElidedLabel(QString(), m_selectedBox);
    m_selectedName->setObjectName(QStringLiteral("selectedCustomerName"));
    // With a preferred width, and the stretch at the end of the row, the phone stands directly
    // after a short name and is not pushed to the right edge.
    m_selectedName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    selectedRow->addWidget(m_selectedName);
    m_selectedPhone = ui::textLabel(m_selectedBox);
    m_selectedPhone->setObjectName(QStringLiteral("selectedCustomerPhone"));
    selectedRow->addWidget(m_selectedPhone);
    m_selectedDue = new QLabel(m_selectedBox);
    m_selectedDue->setObjectName(QStringLiteral("selectedCustomerDue"));
    m_selectedDue->setStyleSheet(QStringLiteral("color: %1;").arg(
        themeColors::readableOnTint(this, kPosRed, themeColors::withAlpha(AppColors::primary, 0.08)).name()));
    selectedRow->addWidget(m_selectedDue);
    selectedRow->addStretch(1);
    // Choosing a customer, or clearing one, moves neither the cart nor the payment below: its
    // room is kept, as tall as a line of any of the shop's scripts makes it.
    m_selectedPhone->setText(QStringLiteral("Ag \u0905 \u0C05"));
    // The height is read while the sample text is in the label; clearing it first would give the
    // height of an empty line. The box is hidden only after its room has been reserved.
    m_selectedBox->setFixedHeight(m_selectedBox->sizeHint().height());
    m_selectedPhone->clear();
    ui::keepRoomWhenHidden(m_selectedBox);
    m_selectedBox->setVisible(false);
    column->addWidget(m_selectedBox);
    return block;
}

// Builds the title, the item count and the button that empties the cart. A click clears at once
// without asking, and refresh() hides the button while there is nothing to clear.
QWidget *WebCartSection::buildCartHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 4, 0, 0);
    m_cartTitle = new QLabel(QStringLiteral("Current Cart"), header);
    m_cartTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    row->addWidget(m_cartTitle);
    m_countChip = new QLabel(header);
    m_countChip->setObjectName(QStringLiteral("cartCountChip"));
    const QColor chipTint = themeColors::withAlpha(AppColors::primary, 0.1);
    m_countChip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px; padding: 2px 10px; font-weight: 600;")
                                   .arg(themeColors::css(chipTint), themeColors::readableOnTint(this, AppColors::primary, chipTint).name()));
    row->addWidget(m_countChip);
    row->addStretch(1);
    m_clearCart = new QToolButton(header);
    m_clearCart->setObjectName(QStringLiteral("clearCartButton"));
    m_clearCart->setToolTip(QStringLiteral("Clear Cart"));
    m_clearCart->setIcon(ui::Icons::icon(ui::Icon::deleteOutline, kPosRed));
    m_clearCart->setAutoRaise(true);
    connect(m_clearCart, &QToolButton::clicked, this, [this] { m_cart.clearCart(); });
    row->addWidget(m_clearCart);
    return header;
}

// Builds two pages, the empty notice at 0 and the list at 1, and refresh() picks one by whether
// the cart holds anything. Model and delegate are children of the list and go with it.
QWidget *WebCartSection::buildCartLines()
{
    m_linesStack = new QStackedWidget(this);
    auto *empty = new QWidget(m_linesStack);
    empty->setObjectName(QStringLiteral("cartEmpty"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto *icon = new QLabel(empty);
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::shoppingCart, themeColors::muted(this), 48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    m_emptyText = new QLabel(QStringLiteral("Cart is empty"), empty);
    m_emptyText->setObjectName(QStringLiteral("cartEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);
    m_linesStack->addWidget(empty);

    m_lines = new QListView(m_linesStack);
    m_lines->setObjectName(QStringLiteral("cartLines"));
    m_lines->setModel(new CartLinesModel(m_cart, productsProvider(m_scope), m_lines));
    auto *lineDelegate = new CartLineDelegate(m_cart, m_lines);
    m_lines->setItemDelegate(lineDelegate);
    // The swipe shares the list's delegate, since the delegate is what draws the dragged line
    // moved aside. The panel keeps no pointer to the swipe.
    new CartLineSwipe(m_lines, lineDelegate, m_cart);
    m_lines->setResizeMode(QListView::Adjust); // a name's rows follow the panel's width
    // Without tracking, mouse moves would reach the list only while a button is held down, and
    // hovering over a line's controls would go unnoticed.
    m_lines->setMouseTracking(true);
    // Clicks are meant for the minus, plus and remove areas that the delegate handles, so a line
    // has no selected state.
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setFrameShape(QFrame::NoFrame);
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_lines->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_linesStack->addWidget(m_lines);
    // A starting value; fitSummary() raises it when up to three cart lines need more than this.
    m_linesStack->setMinimumHeight(kCartLinesFloor);
    return m_linesStack;
}

// Builds the scrolling part with figures, payment tiles and method extras, and beside it the
// checkout holder, which the constructor places outside the scroll. All controls must exist before
// they are handed to m_payment, which from then on updates them in refreshControls().
QWidget *WebCartSection::buildSummary()
{
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("cartSummaryScroll"));
    scroll->setStyleSheet(QStringLiteral("#cartSummaryScroll, #cartSummary { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("cartSummary"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_subtotal = new SummaryRow(QStringLiteral("Subtotal"), {}, false, content);
    m_subtotal->setObjectName(QStringLiteral("subtotalRow"));
    m_tax = new SummaryRow({}, {}, false, content);
    m_tax->setObjectName(QStringLiteral("taxRow"));
    // No discount can be entered: none, written as the figures beside it are (whole rupees).
    m_discount = new SummaryRow(QStringLiteral("Discount"), QStringLiteral("-") + Formatters::currency(Money()), true, content);
    m_discount->setObjectName(QStringLiteral("discountRow"));
    column->addWidget(m_subtotal);
    column->addWidget(m_tax);
    column->addWidget(m_discount);

    auto *totalRow = new QHBoxLayout;
    m_totalLabel = new QLabel(QStringLiteral("Total Amount"), content);
    auto *totalLabel = m_totalLabel;
    totalLabel->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    m_totalAmount = new QLabel(content);
    m_totalAmount->setObjectName(QStringLiteral("totalAmount"));
    m_totalAmount->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 800;"));
    totalRow->addWidget(totalLabel);
    totalRow->addStretch(1);
    totalRow->addWidget(m_totalAmount);
    column->addLayout(totalRow);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    // PaymentChoice decides which tiles there are and calls back for each one; the panel supplies
    // the widget and keeps a pointer so that retranslate() can rename it.
    m_payment->addTiles(tiles, [this, content](PaymentMethod method) {
        auto *tile = new PosPaymentButton(method, content);
        tile->setObjectName(QStringLiteral("paymentTile_") + method.name());
        m_tiles.push_back(tile);
        return tile;
    });
    connect(m_payment, &PaymentChoice::picked, this, &WebCartSection::refresh);
    column->addLayout(tiles);

    const QColor linkBlue = themeColors::readable(this, kPosBlue);
    m_sendLink = new QPushButton(ui::Icons::icon(ui::Icon::send, linkBlue), QStringLiteral("Send Payment Link"), content);
    m_sendLink->setObjectName(QStringLiteral("sendPaymentLinkButton"));
    m_sendLink->setMinimumHeight(40);
    m_sendLink->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; color: %1; background: transparent; font-weight: 600; }")
                                  .arg(linkBlue.name()));
    connect(m_sendLink, &QPushButton::clicked, m_payment, &PaymentChoice::sendPaymentLink);

    auto *creditWarning = new QLabel(QStringLiteral("⚠ Please select a customer for Credit payment"), content);
    m_creditWarning = creditWarning;
    m_creditWarning->setObjectName(QStringLiteral("creditWarning"));
    // Wrapped: one long line would widen the whole summary past the panel and cut off its
    // figures and tiles.
    creditWarning->setWordWrap(true);
    m_creditWarning->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 10px;")
                                       .arg(themeColors::css(themeColors::withAlpha(kPosRed, 0.1)),
                                            themeColors::readableOnTint(this, kPosRed, themeColors::withAlpha(kPosRed, 0.1)).name()));

    m_creditBox = new QWidget(content);
    auto *credit = new QVBoxLayout(m_creditBox);
    credit->setContentsMargins(0, 0, 0, 0);
    credit->setSpacing(6);
    // The label comes with a separate part for the customer's name, returned through m_creditName
    // and passed on to m_payment below.
    auto *creditLabel = newCreditLabel(m_creditBox, font(), &m_creditName);
    credit->addWidget(creditLabel);
    auto *amountRow = new QHBoxLayout;
    auto *prefix = new QLabel(QStringLiteral("₹ "), m_creditBox);
    amountRow->addWidget(prefix);
    m_udharField = new QLineEdit(m_creditBox);
    m_udharField->setObjectName(QStringLiteral("udharField"));
    m_udharField->setPlaceholderText(QStringLiteral("0"));
    m_udharField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_udharField->setProperty("dense", true);
    m_udharField->setMinimumHeight(36);
    amountRow->addWidget(m_udharField, 1);
    auto *full = new QPushButton(QStringLiteral("Full"), m_creditBox);
    full->setObjectName(QStringLiteral("udharFullButton"));
    // The total is read at the moment of the click, so the preset matches the cart as it is then.
    // Setting the text also fires textChanged, which brings the split line up to date through
    // refresh().
    connect(full, &QPushButton::clicked, this, [this] { m_udharField->setText(PaymentChoice::creditPreset(m_cart.state().total())); });
    amountRow->addWidget(full);
    credit->addLayout(amountRow);
    // Measured with words in it: the split line comes and goes as the amount is typed, its room
    // stays.
    m_creditInfo = new QLabel(QStringLiteral("₹0 paid now, ₹0 on credit"), m_creditBox);
    m_creditInfo->setObjectName(QStringLiteral("creditInfo"));
    m_creditInfo->setWordWrap(true);
    m_creditInfo->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(this, kPosGreen).name()));
    credit->addWidget(m_creditInfo);
    ui::keepRoomWhenHidden(m_creditInfo);
    m_creditInfo->hide();
    // textChanged and not textEdited, because the Full button and startOver() change the text from
    // code and those changes must be noticed as well.
    connect(m_udharField, &QLineEdit::textChanged, this, &WebCartSection::refresh);
    // What a method adds below the tiles takes one place that holds the room of the tallest of
    // them: picking a method never moves the tiles, the figures or CHECKOUT.
    column->addWidget(ui::placeForTurns(content, QStringLiteral("paymentMethodExtras"), {m_sendLink, m_creditWarning, m_creditBox}));
    // The split line is a single label here, so the same widget serves as both the row to show or
    // hide and the text to fill in.
    m_payment->setControls({.sendLink = m_sendLink,
                            .creditWarning = m_creditWarning,
                            .creditBox = m_creditBox,
                            .creditName = m_creditName,
                            .creditField = m_udharField,
                            .splitRow = m_creditInfo,
                            .splitText = m_creditInfo});

    auto *checkoutHolder = new QStackedWidget(this);
    // Page 0 is the button and page 1 the spinner. The button's parent is this stack, which is how
    // refresh() reaches it to switch pages.
    m_checkoutHolder = checkoutHolder;
    m_checkout = new QPushButton(QStringLiteral("CHECKOUT"), checkoutHolder);
    m_checkout->setObjectName(QStringLiteral("checkoutButton"));
    m_checkout->setIcon(ui::Icons::icon(ui::Icon::arrowForward, Qt::white));
    m_checkout->setLayoutDirection(Qt::RightToLeft); // the arrow after the text
    m_checkout->setMinimumHeight(52);
    m_checkout->setCursor(Qt::PointingHandCursor);
    m_checkout->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; font-size: 16px; font-weight: 700; }"
                                             "QPushButton:disabled { background: %2; }")
                                  .arg(themeColors::fillForWhite(kPosGreen).name(), themeColors::css(themeColors::withAlpha(kPosGreen, 0.4))));
    connect(m_checkout, &QPushButton::clicked, this, [this] { async::fireAndForget(completeBill(this), QStringLiteral("Checkout")); });
    checkoutHolder->addWidget(m_checkout);
    auto *spinnerBox = new QWidget(checkoutHolder);
    auto *spinnerRow = new QHBoxLayout(spinnerBox);
    m_spinner = new ui::Spinner(spinnerBox);
    m_spinner->setObjectName(QStringLiteral("checkoutSpinner"));
    m_spinner->setColor(kPosGreen);
    spinnerRow->addStretch(1);
    spinnerRow->addWidget(m_spinner);
    spinnerRow->addStretch(1);
    checkoutHolder->addWidget(spinnerBox);
    // The same 52 as the button's minimum height, so that changing to the spinner and back moves
    // nothing.
    checkoutHolder->setFixedHeight(52);

    scroll->setWidget(content);
    // Set before the event filter is installed, since eventFilter() and fitSummary() both go
    // through this pointer.
    m_summaryScroll = scroll;
    // A change of its texts (another language, a customer's credit line) changes the height it needs.
    content->installEventFilter(this);
    return scroll;
}

// Brings the picker in line with the customer provider: first the page to show, then the options,
// then the chosen customer. Without data it stops after the page, so options listed earlier stay
// in the model.
void WebCartSection::refreshCustomers()
{
    const auto &value = m_customers.value();
    if (value.isLoading())
        m_customerStack->setCurrentIndex(0);
    else if (value.hasError())
        m_customerStack->setCurrentIndex(1);
    else
        m_customerStack->setCurrentIndex(2);
    if (!value.hasData())
        return;
    // A shop's thousands of customers are thousands of options, and the list is delivered again
    // for every balance a credit sale moves: only the options whose customer changed are shown
    // again, and all are made anew only when customers came or went.
    const std::vector<CustomerModel> &customers = value.value();
    // One hash per customer over what an option depends on. Compared row by row with the previous
    // delivery, a sale that moves one balance among 3000 customers rewrites one option.
    std::vector<std::size_t> shown;
    shown.reserve(customers.size());
    for (const CustomerModel &c : customers)
        shown.push_back(qHashMulti(0, c.id(), c.name(), c.phone(), c.balance().paise()));
    // Beside a changed count, a listing still in progress also forces a fresh start: its remaining
    // rows would come from the older copy in m_unlisted. With equal counts, a row that now belongs
    // to another customer is simply rewritten, its id included.
    if (shown.size() != m_listedCustomers.size() || m_customerOptions->rowCount() != int(customers.size())
        || m_unlistedFrom < m_unlisted.size()) {
        listCustomers(customers);
    } else {
        for (std::size_t row = 0; row < shown.size(); ++row) {
            if (shown[row] != m_listedCustomers[row])
                showCustomerOption(*m_customerOptions->item(int(row)), customers[row]);
        }
    }
    // Stored for the whole list even when later batches are still to come; the row count and
    // m_unlistedFrom tell the next delivery that the options are not complete yet.
    m_listedCustomers = std::move(shown);
    // A chosen customer follows its document (a balance change shows at once).
    if (const auto &chosen = m_payment->customer()) {
        // Taken before the loop, so the comparison does not depend on what followCustomer() does
        // to the chosen customer.
        const QString chosenId = chosen->id();
        for (const CustomerModel &c : value.value()) {
            if (c.id() == chosenId)
                m_payment->followCustomer(c);
        }
        refresh();
    }
}

// How many customer options are made in one turn of the window: a shop's first thousand at
// once, the rest on the turns that follow, so that entering the point of sale does not wait for
// ten thousand of them.
constexpr std::size_t kCustomerOptionsATurn = 1000;

// Starts the option list over, dropping any listing in progress. The customers are taken by value
// because later batches read them from m_unlisted on other turns of the event loop, when the
// provider may already hold a different list.
void WebCartSection::listCustomers(std::vector<CustomerModel> customers)
{
    m_customerOptions->clear();
    m_unlisted = std::move(customers);
    m_unlistedFrom = 0;
    listMoreCustomers();
}

// Adds the next batch and, if customers remain, schedules itself for the next turn. With 2500
// customers, 1000 options are made at once, 1000 on the next turn and 500 on the one after; then
// the copy is released and the position returns to 0.
void WebCartSection::listMoreCustomers()
{
    // Each turn's rows in one insertion: a row at a time, each told the completer of a new row,
    // a shop's thousands took a quarter of a second.
    const std::size_t end = std::min(m_unlisted.size(), m_unlistedFrom + kCustomerOptionsATurn);
    QList<QStandardItem *> options;
    options.reserve(qsizetype(end - m_unlistedFrom));
    for (; m_unlistedFrom < end; ++m_unlistedFrom) {
        auto *item = new QStandardItem;
        showCustomerOption(*item, m_unlisted[m_unlistedFrom]);
        options.append(item);
    }
    // The root item is fetched for every batch, since clear() gives the model a new one. The
    // appended items belong to the model from here on.
    m_customerOptions->invisibleRootItem()->appendRows(options);
    if (m_unlistedFrom < m_unlisted.size()) {
        // At most one timer is pending. If a new list arrives meanwhile, the waiting timer carries
        // on with that list and no second chain of batches starts beside it.
        if (!std::exchange(m_listingScheduled, true)) {
            QTimer::singleShot(0, this, [this] {
                m_listingScheduled = false;
                // Checked again because the list may have been replaced since the timer was set:
                // if 800 customers took the place of 2500, they fitted into one batch and nothing
                // is left to add.
                if (m_unlistedFrom < m_unlisted.size())
                    listMoreCustomers();
            });
        }
        return;
    }
    m_unlisted.clear();
    m_unlistedFrom = 0;
}

// Fills a new option and updates an existing one alike. Any further customer field shown here must
// also go into the hash in refreshCustomers(), or a change of it would not reach the option. The
// separators in the search text keep typed words from matching across the end of the name and the
// start of the phone.
void WebCartSection::showCustomerOption(QStandardItem &option, const CustomerModel &customer)
{
    option.setText(customer.name());
    option.setData(customer.id(), kCustomerIdRole);
    option.setData(customer.phone(), CustomerOptionDelegate::PhoneRole);
    option.setData(QVariant::fromValue(customer.balance()), CustomerOptionDelegate::BalanceRole);
    // Name (any case) or phone, as stored or as the khata shows it ("90000 00002",
    // "+91 90000 00002"): the completer matches within this text.
    option.setData(customer.name() + QLatin1Char('\x1f') + customer.phone() + QLatin1Char('\x1f') + Formatters::phone(customer.phone())
                       + QLatin1Char('\x1f') + Formatters::phoneShort(customer.phone()),
                   kCustomerSearchRole);
}

// Makes a customer the current one in three places: the field's text, m_payment for the payment
// and m_cart for the cart. clearSelectedCustomer() undoes all three, so the two methods should be
// changed together.
void WebCartSection::selectCustomer(const CustomerModel &customer)
{
    m_settingCustomerText = true;
    m_customerField->setText(ui::isolated(customer.name()) + QStringLiteral(" (") + ui::isolated(customer.phone()) + QLatin1Char(')'));
    // Longer than the field, the choice shows the name's start rather than the phone's end.
    m_customerField->setCursorPosition(0);
    m_settingCustomerText = false;
    m_payment->setCustomer(customer);
    m_cart.setCustomer(customer.id(), customer.name());
    refresh();
}

void WebCartSection::clearSelectedCustomer()
{
    m_payment->setCustomer(std::nullopt);
    m_customerField->clear();
    m_cart.clearCustomer();
    refresh();
}

// Returns the payment side to its first state: no customer, cash, both fields empty. It leaves
// m_cart untouched, including the customer recorded there, which is the difference from
// clearSelectedCustomer().
void WebCartSection::startOver()
{
    m_payment->setCustomer(std::nullopt);
    m_payment->setMethod(PaymentMethod::cash);
    m_customerField->clear();
    m_udharField->clear();
    m_customersChanged.unpark();
    refresh();
}

// Sets the method from code; the refresh() here does what the picked signal brings about when a
// tile is used.
void WebCartSection::selectPaymentMethod(PaymentMethod method)
{
    m_payment->setMethod(method);
    refresh();
}

// Writes the whole visible state anew from cart, profile and m_payment, so it can be called at any
// time and as often as needed. The credit field's textChanged leads here too, so changing that
// field's text from this method would make it call itself.
void WebCartSection::refresh()
{
    const CartState &cart = m_cart.state();
    const auto &profile = m_scope.get<CurrentUserProvider>().value();
    const Figures figures = figuresFor(cart.total(), profile);

    const std::optional<CustomerModel> &customer = m_payment->customer();
    for (QAction *action : m_customerField->actions()) {
        if (action->objectName() == QLatin1String("customerClear"))
            action->setVisible(customer.has_value());
    }
    m_selectedBox->setVisible(customer.has_value());
    // Without a customer the labels keep their old texts, which nobody sees because the box around
    // them is hidden.
    if (customer) {
        m_selectedName->setFullText(customer->name());
        m_selectedPhone->setText(QStringLiteral(" • ") + ui::isolated(customer->phone()));
        m_selectedDue->setText(QStringLiteral("  Due: ") + Formatters::currencyExact(customer->balance()));
        // A balance of zero or below is not a debt, so its text is set but not shown.
        m_selectedDue->setVisible(customer->balance().isPositive());
    }

    m_countChip->setText(l10n(this).posItemCount().replace(QStringLiteral("{count}"), QString::number(cart.itemCount())));
    m_clearCart->setVisible(cart.isNotEmpty());
    m_linesStack->setCurrentIndex(cart.isEmpty() ? 0 : 1);

    m_subtotal->setValue(Formatters::currencyExact(figures.subtotal));
    m_tax->setVisible(figures.taxShown);
    // The rate rounds half away from zero for the label (12.5 reads 13); the tax uses it exactly.
    m_tax->setLabel(QStringLiteral("Tax (GST %1% incl.)").arg(QString::number(std::round(figures.rate), 'f', 0)));
    m_tax->setValue(Formatters::currencyExact(figures.tax));
    m_totalAmount->setText(Formatters::currencyExact(figures.payable));

    // The extras below the tiles are updated before fitSummary() measures them; in the other order
    // the height would follow the previous state.
    m_payment->refreshControls();
    // An empty cart, or a payment that still lacks its customer, keeps the button disabled.
    m_checkout->setEnabled(cart.isNotEmpty() && !m_payment->needsCustomer());
    fitSummary();
    if (auto *holder = qobject_cast<QStackedWidget *>(m_checkout->parentWidget()))
        holder->setCurrentIndex(m_isProcessing ? 1 : 0);
}

// The summary takes the height it needs and scrolls only when the panel is too short for it
// beside the customer block and three cart lines: a cashier checks the sale's lines while taking
// its payment.
void WebCartSection::fitSummary()
{
    QWidget *content = m_summaryScroll->widget();
    if (!content)
        return;
    // At the width it is shown at: wrapped texts (and longer words, as in Telugu) need more lines.
    const int width = m_summaryScroll->viewport()->width();
    // Before the first layout the viewport may have no width yet; then only the size hints count.
    const int forWidth = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : 0;
    const int needed = std::max({forWidth, content->sizeHint().height(), content->minimumSizeHint().height()}) + 2;
    int linesRoom = 2 * m_lines->frameWidth();
    // Counts the real heights of at most the first three lines, as long names make a line taller.
    // Two lines of 50 give 100, which the floor lifts to 120; three of 60 give 180.
    for (int row = 0; row < std::min(3, m_lines->model()->rowCount()); ++row)
        linesRoom += m_lines->sizeHintForRow(row);
    linesRoom = std::max(kCartLinesFloor, linesRoom);
    const QMargins margins = layout()->contentsMargins();
    // Starts from the panel's own spacing: margins of 20 above and below and four gaps of 12
    // between five blocks make 88.
    int others = margins.top() + margins.bottom() + layout()->spacing() * (layout()->count() - 1);
    // While the panel itself is not shown, its children count as invisible too, so every block is
    // included then; otherwise a hidden block takes no room.
    for (const QWidget *block : {m_customerBlock, m_cartHeader, static_cast<QWidget *>(m_checkoutHolder)})
        others += block->isVisible() || !isVisible() ? block->sizeHint().height() : 0;
    // The summary gets what is left over, but at least its floor and at most what it needs. In a
    // panel 700 high with 260 for the others and 180 for the lines, 260 remain: a summary that
    // needs 320 may shrink to 260 and scroll, one that needs 200 is held at 200.
    const int minimum = std::min(needed, std::max(kSummaryFloor, height() - others - linesRoom));
    // Limits that already hold are not set again, so the many calls from refresh(), resizing and
    // layout requests settle down and do not keep causing new layouts.
    if (m_summaryScroll->maximumHeight() == needed && m_summaryScroll->minimumHeight() == minimum && m_linesStack->minimumHeight() == linesRoom)
        return;
    m_summaryScroll->setMaximumHeight(needed);
    m_summaryScroll->setMinimumHeight(minimum);
    m_linesStack->setMinimumHeight(linesRoom);
}

// The summary's minimum depends on the panel's height, and the height of its wrapped texts on the
// width, so every resize calls for a new calculation.
void WebCartSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitSummary();
}

// Watches the summary's content for layout requests, which is how a label that grows or shrinks
// leads to a new fit. The event is not consumed, so the content still lays itself out.
bool WebCartSection::eventFilter(QObject *watched, QEvent *event)
{
    if (m_summaryScroll && watched == m_summaryScroll->widget() && event->type() == QEvent::LayoutRequest)
        fitSummary();
    return QWidget::eventFilter(watched, event);
}

void WebCartSection::sendPaymentLink() { m_payment->sendPaymentLink(); }

// Runs one sale from the click to its message. It is static and takes a QPointer because the panel
// can be destroyed during the wait; the part before co_await runs straight from the click, while
// the panel is certain to exist.
QCoro::Task<> WebCartSection::completeBill(QPointer<WebCartSection> self)
{
    // A second call during a running sale ends here, so one cart is not sent twice by a double
    // click.
    if (self->m_isProcessing || self->m_cart.state().isEmpty())
        co_return;
    self->m_isProcessing = true;
    self->refresh();
    // Customer, method and amounts are collected before the wait, so what the cashier changes in
    // the panel afterwards does not alter this sale.
    SaleRequest request = self->m_payment->saleRequest();
    SaleCompletion &completion = saleCompletion(self->m_scope);
    const SaleOutcome outcome = co_await completion.complete(std::move(request));
    // The panel closed or left for another section meanwhile: what the sale needed is done;
    // only its messages are skipped.
    if (!self)
        co_return;
    // Reset before the check for a parked panel, which would otherwise still show the spinner when
    // it is used again.
    self->m_isProcessing = false;
    self->refresh();
    if (self->isParked())
        co_return;
    switch (outcome.kind) {
    case SaleOutcome::Kind::nothing:
        break;
    case SaleOutcome::Kind::refused:
        ui::showSnackBar(self, outcome.message, posSnack::coloured(posSnack::error));
        break;
    case SaleOutcome::Kind::failed:
        ui::showSnackBar(self, outcome.message, posSnack::coloured(posSnack::error, std::chrono::seconds(5)));
        break;
    // The bill is read only in this case. Problems after saving do not stop the flow: their
    // message appears, and the bill dialog still opens because the sale itself is stored.
    case SaleOutcome::Kind::saved:
        if (!outcome.afterSaveProblems.isEmpty())
            ui::showSnackBar(self, QStringLiteral("Bill saved. Not done: ") + outcome.afterSaveProblems.join(QStringLiteral("; ")),
                             posSnack::coloured(QColor(), std::chrono::seconds(5)));
        self->showBillComplete(*outcome.bill);
        break;
    }
}

// The dialog's data is gathered from m_payment before billCompleted goes out, so a receiver that
// resets the panel on that signal cannot change what the dialog was given.
void WebCartSection::showBillComplete(const BillModel &bill)
{
    BillCompleteContext captured = m_payment->billCompleteContext(bill);
    BillCompleteDialog::open(std::move(captured), this);
    Q_EMIT billCompleted(bill);
}

} // namespace tolvex
