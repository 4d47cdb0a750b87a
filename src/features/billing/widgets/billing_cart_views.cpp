/*
 * Shows the cart in three forms: a side panel, a bar with count and total, and a bottom sheet. The
 * panel and the sheet read the cart provider from the scope, and both embed a CartLinesArea, which
 * switches between the list of lines and an empty notice. Each of these three refreshes itself on
 * the provider's changed signal and once at construction. The bar knows no provider and shows what
 * setCart() is given. Paying and opening the cart are left to callbacks, and translated texts are
 * set in the followLanguage() handlers.
 */
#include "features/billing/widgets/billing_cart_views.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/pos_cart_lines.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icons.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace billing_cart_impl {

const QColor kCartRed(0xEF, 0x44, 0x44);

// The pixmap is drawn once, at the parent's pixel ratio at this moment, so the parent must not be
// null.
QLabel *iconLabel(ui::Icon icon, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(ui::Icons::pixmap(icon, colour, size, parent->devicePixelRatioF()));
    return label;
}

// Size and weight go on the font and not into a style sheet, which leaves a caller free to give
// the label a sheet with just a colour, as the bar does for its count.
QLabel *boldLabel(int pixels, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Made without a text; each caller sets it in its followLanguage() handler. The fill colour goes
// through fillForWhite() because the label and icon on it are white.
QPushButton *payButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(ui::Icons::icon(ui::Icon::payments, Qt::white), QString(), parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; font-weight: 700; padding: 0 18px; }")
                              .arg(themeColors::fillForWhite(AppColors::primary).name()));
    return button;
}

// The colour is adjusted against the parent by readable() once, when the button is made. The text
// comes later, from the caller's followLanguage() handler.
QPushButton *textButton(const QString &objectName, const QColor &colour, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; font-weight: 600; padding: 6px 10px; }")
                              .arg(themeColors::readable(parent, colour).name()));
    return button;
}

} // namespace billing_cart_impl

using namespace billing_cart_impl;

// ---- Lines ----

CartLinesArea::CartLinesArea(state::AppScope &scope, bool swipeAndRemove, QWidget *emptyContent, QWidget *parent)
    : QStackedWidget(parent), m_cart(cartProvider(scope))
{
    // The stack takes over emptyContent, which must not be null; callers pass it without a parent.
    // It has to be added before the list, because refresh() picks the pages by number: 0 for the
    // notice, 1 for the lines.
    emptyContent->setParent(this);
    addWidget(emptyContent);
    m_lines = new QListView(this);
    m_lines->setObjectName(QStringLiteral("billingCartLines"));
    // A view does not own its model or its delegate, so both get the view as parent and are
    // deleted with it.
    m_lines->setModel(new CartLinesModel(m_cart, productsProvider(scope), m_lines));
    auto *delegate = new CartLineDelegate(m_cart, m_lines);
    // One flag governs both ways to drop a line: the remove control of the delegate and the swipe
    // attached below. The sheet turns them on, the tablet panel off.
    delegate->setShowRemove(swipeAndRemove);
    m_lines->setItemDelegate(delegate);
    m_lines->setFrameShape(QFrame::NoFrame);
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setResizeMode(QListView::Adjust); // a name's rows follow the panel's width
    m_lines->setMouseTracking(true);
    m_lines->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    if (swipeAndRemove)
        new CartLineSwipe(m_lines, delegate, m_cart);
    addWidget(m_lines);
    connect(&m_cart, &state::ProviderBase::changed, this, &CartLinesArea::refresh);
    // The signal tells only of later changes, so a cart that already holds lines needs this first
    // call to show them.
    refresh();
}

void CartLinesArea::refresh() { setCurrentIndex(m_cart.state().isEmpty() ? 0 : 1); }

// ---- Tablet panel ----

TabletCartPanel::TabletCartPanel(state::AppScope &scope, std::function<void()> onPay, QWidget *parent)
    : QFrame(parent), m_cart(cartProvider(scope))
{
    // The style sheet below selects by this name, which keeps the background and border off the
    // frames nested inside. Renaming one without the other loses the styling.
    setObjectName(QStringLiteral("tabletCartPanel"));
    setFixedWidth(320);
    setStyleSheet(QStringLiteral("QFrame#tabletCartPanel { background: %1; border-left: 1px solid %2; }")
                      .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel(ui::Icon::shoppingCart, AppColors::primary, 22, this));
    m_title = boldLabel(17, this);
    m_title->setObjectName(QStringLiteral("tabletCartTitle"));
    header->addWidget(m_title, 1);
    m_clear = textButton(QStringLiteral("tabletCartClear"), AppColors::primary, this);
    // No question asked: the cashier can ring the lines up again.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_cart.clearCart(); });
    header->addWidget(m_clear);
    column->addLayout(header);

    // Created without a parent, since CartLinesArea adopts it further down.
    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    emptyColumn->addWidget(iconLabel(ui::Icon::shoppingCart, themeColors::withAlpha(themeColors::muted(this), 0.5), 64, empty), 0, Qt::AlignHCenter);
    auto *emptyText = new QLabel(empty);
    emptyText->setObjectName(QStringLiteral("tabletCartEmpty"));
    emptyText->setStyleSheet(QStringLiteral("color: palette(placeholder-text); font-size: 15px;"));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    column->addWidget(new CartLinesArea(scope, false, empty, this), 1);

    // The total and the pay button share one widget so that refresh() can hide them together when
    // the cart is empty.
    m_footer = new QWidget(this);
    auto *footer = new QVBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(12);
    auto *totalRow = new QHBoxLayout;
    auto *totalLabel = new QLabel(m_footer);
    totalLabel->setObjectName(QStringLiteral("tabletCartTotalLabel"));
    totalLabel->setStyleSheet(QStringLiteral("font-size: 15px;"));
    totalRow->addWidget(totalLabel, 1);
    m_total = boldLabel(18, m_footer);
    m_total->setObjectName(QStringLiteral("tabletCartTotal"));
    totalRow->addWidget(m_total);
    footer->addLayout(totalRow);
    m_pay = payButton(QStringLiteral("tabletPayButton"), m_footer);
    // The argument is a constant, so the height does not follow the size of the window.
    m_pay->setFixedHeight(ResponsiveHelper::buttonHeight(768));
    // The callback is called untested, so the caller must pass one that is not empty.
    connect(m_pay, &QPushButton::clicked, this, [onPay = std::move(onPay)] { onPay(); });
    footer->addWidget(m_pay);
    column->addWidget(m_footer);

    // The only place where these texts are set. The two labels are captured as plain pointers,
    // which works because they are descendants of this panel and live as long as it does.
    followLanguage(this, [this, emptyText, totalLabel](const AppLocalizations &t) {
        m_clear->setText(t.clear());
        emptyText->setText(t.emptyCart());
        totalLabel->setText(t.total());
        m_pay->setText(t.pay().toUpper());
    });
    connect(&m_cart, &state::ProviderBase::changed, this, &TabletCartPanel::refresh);
    refresh();
}

// Redraws all that depends on the cart: the title with its count, the total, and whether Clear and
// the footer are shown. An empty cart leaves just the title and the notice from CartLinesArea.
void TabletCartPanel::refresh()
{
    const CartState &cart = m_cart.state();
    m_title->setText(QStringLiteral("Cart (%1)").arg(cart.itemCount()));
    m_clear->setVisible(cart.isNotEmpty());
    m_footer->setVisible(cart.isNotEmpty());
    m_total->setText(Formatters::currencyExact(cart.total()));
    // The button's visible text carries no amount, so the accessible name adds it for screen
    // readers.
    m_pay->setAccessibleName(QStringLiteral("Pay ") + Formatters::currencyExact(cart.total()));
}

// ---- Phone cart bar ----

MobileCartBar::MobileCartBar(std::function<void()> onOpenCart, std::function<void()> onPay, QWidget *parent)
    : QFrame(parent), m_onOpenCart(std::move(onOpenCart))
{
    // The bar starts with an empty count and total; they stay blank until the owner calls
    // setCart(), which must be repeated on every change of the cart.
    setObjectName(QStringLiteral("mobileCartBar"));
    setStyleSheet(QStringLiteral("QFrame#mobileCartBar { background: %1; border-top: 1px solid %2; }")
                      .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);

    m_summary = new QWidget(this);
    m_summary->setObjectName(QStringLiteral("mobileCartSummary"));
    m_summary->setCursor(Qt::PointingHandCursor);
    m_summary->setAccessibleName(QStringLiteral("Open cart"));
    // The summary is a plain widget without a clicked signal, so its mouse events are watched in
    // eventFilter().
    m_summary->installEventFilter(this);
    auto *summary = new QHBoxLayout(m_summary);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(10);
    summary->addWidget(iconLabel(ui::Icon::shoppingCart, AppColors::primary, 26, m_summary));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_count = boldLabel(11, m_summary);
    m_count->setObjectName(QStringLiteral("mobileCartCount"));
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    texts->addWidget(m_count);
    m_total = boldLabel(17, m_summary);
    m_total->setObjectName(QStringLiteral("mobileCartTotal"));
    texts->addWidget(m_total);
    summary->addLayout(texts, 1);
    // An arrow pointing up: the sheet comes up from here.
    auto *arrow = new QLabel(m_summary);
    // The chevron points right. Qt's y axis runs downwards and positive angles turn clockwise, so
    // -90 degrees turns right into up.
    arrow->setPixmap(ui::Icons::pixmap(ui::Icon::chevronRight, themeColors::muted(this), 20, devicePixelRatioF())
                         .transformed(QTransform().rotate(-90)));
    summary->addWidget(arrow);
    row->addWidget(m_summary, 1);

    auto *pay = payButton(QStringLiteral("mobilePayButton"), this);
    pay->setMinimumHeight(44);
    connect(pay, &QPushButton::clicked, this, [onPay = std::move(onPay)] { onPay(); });
    row->addWidget(pay);
    followLanguage(this, [pay](const AppLocalizations &t) { pay->setText(t.pay().toUpper()); });
}

// Only updates the two texts. An itemCount of 0 gives "CART (0 items)"; hiding the bar for an
// empty cart is up to the owner.
void MobileCartBar::setCart(int itemCount, Money total)
{
    m_count->setText(QStringLiteral("CART (%1 items)").arg(itemCount));
    m_total->setText(Formatters::currencyExact(total));
}

bool MobileCartBar::eventFilter(QObject *watched, QEvent *event)
{
    // The event type is tested before the cast, as only a mouse event may be read as one. A click
    // on the labels inside arrives here too, because they ignore mouse events and Qt passes those
    // on to the parent. Without an open callback the event takes its normal course.
    if (watched == m_summary && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && m_onOpenCart) {
        m_onOpenCart();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// ---- Phone cart sheet ----

CartSheet::CartSheet(state::AppScope &scope, std::function<void()> onPay, QWidget *parent)
    : QWidget(parent), m_cart(cartProvider(scope)), m_onPay(std::move(onPay))
{
    setObjectName(QStringLiteral("cartSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel(ui::Icon::shoppingCart, AppColors::primary, 22, this));
    m_title = boldLabel(17, this);
    m_title->setObjectName(QStringLiteral("cartSheetTitle"));
    header->addWidget(m_title, 1);
    m_clear = textButton(QStringLiteral("cartSheetClear"), kCartRed, this);
    // Clearing comes first, so the views have already refreshed when the sheet starts to close.
    // When this widget is not inside a bottom sheet, of() gives null and only the cart is cleared.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_cart.clearCart();
        if (auto *sheet = ui::BottomSheet::of(this))
            sheet->dismiss();
    });
    header->addWidget(m_clear);
    column->addLayout(header);

    // Has no parent yet, as CartLinesArea adopts it below.
    auto *emptyText = new QLabel;
    emptyText->setObjectName(QStringLiteral("cartSheetEmpty"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: palette(placeholder-text); font-size: 15px;"));
    column->addWidget(new CartLinesArea(scope, true, emptyText, this), 1);

    m_footer = new QWidget(this);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    auto *totals = new QVBoxLayout;
    totals->setSpacing(0);
    auto *totalLabel = new QLabel(m_footer);
    totalLabel->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    totals->addWidget(totalLabel);
    m_total = boldLabel(20, m_footer);
    m_total->setObjectName(QStringLiteral("cartSheetTotal"));
    totals->addWidget(m_total);
    footer->addLayout(totals, 1);
    auto *pay = payButton(QStringLiteral("cartSheetPay"), m_footer);
    // Takes away the icon that payButton() puts on; the sheet's button shows text alone.
    pay->setIcon({});
    pay->setMinimumHeight(44);
    // The cart sheet goes first; the payment sheet follows once it is gone.
    connect(pay, &QPushButton::clicked, this, [this] {
        auto *sheet = ui::BottomSheet::of(this);
        // Used outside a bottom sheet, there is nothing to wait for and payment starts at once.
        if (!sheet) {
            m_onPay();
            return;
        }
        // Connected only on this click, so closing the sheet by other means does not start a
        // payment. It is connected before dismiss() so that the signal cannot be missed. The sheet
        // is the context and onPay is copied, so the handler does not need this content widget to
        // exist any more.
        connect(sheet, &ui::BottomSheet::finished, sheet, [onPay = m_onPay](const QVariant &) { onPay(); });
        sheet->dismiss();
    });
    footer->addWidget(pay);
    column->addWidget(m_footer);

    followLanguage(this, [this, emptyText, totalLabel, pay](const AppLocalizations &t) {
        m_clear->setText(t.clear());
        emptyText->setText(t.emptyCart());
        totalLabel->setText(t.total());
        pay->setText(t.pay().toUpper());
    });
    connect(&m_cart, &state::ProviderBase::changed, this, &CartSheet::refresh);
    refresh();
}

// Puts a new CartSheet into a bottom sheet and returns the content widget, not the sheet around
// it. The content is made without a parent and handed to BottomSheet::open(). The starting height
// of 0.6 has to lie within the drag range, here 0.3 to 0.9.
CartSheet *CartSheet::open(QWidget *context, state::AppScope &scope, std::function<void()> onPay)
{
    auto *sheet = new CartSheet(scope, std::move(onPay));
    ui::BottomSheetOptions options;
    options.heightFactor = 0.6;
    options.dragHeightRange = std::make_pair(0.3, 0.9);
    options.isScrollControlled = true;
    ui::BottomSheet::open(context, sheet, options);
    return sheet;
}

// Same rule as in the tablet panel: Clear and the footer exist only for a cart with lines. After
// Clear this runs while the sheet is still there, so the notice may show briefly before it closes.
void CartSheet::refresh()
{
    const CartState &cart = m_cart.state();
    m_title->setText(QStringLiteral("Cart (%1 items)").arg(cart.itemCount()));
    m_clear->setVisible(cart.isNotEmpty());
    m_footer->setVisible(cart.isNotEmpty());
    m_total->setText(Formatters::currencyExact(cart.total()));
}

} // namespace tolvex
