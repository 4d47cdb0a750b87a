#include "features/billing/screens/billing_screen.h"

#include "core/design/app_colors.h"
#include "core/services/barcode_service.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/widgets/billing_cart_views.h"
#include "features/billing/widgets/payment_modal.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "models/user_model.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/nps_survey_dialog.h"
#include "shared/widgets/onboarding_checklist.h"
#include "shared/widgets/theme_colors.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tolvex {

namespace billing_screen_impl {

constexpr int kPhoneColumns = 2;
constexpr int kPhoneGap = 10;
constexpr double kPhoneAspect = 0.85; // width to height
constexpr double kTabletAspect = 0.7;
constexpr int kTabletMinTileWidth = 150;
constexpr int kCardNameLines = 3;

// The product card of the phone and tablet grids: the image (or an inventory mark) above the
// name and the price, and on a phone a small plus. The name takes up to three lines, so that the
// names of one brand, which differ in their middle or at their end ("… Toor Dal 1kg pk",
// "… Moong Dal 1 kg pk"), read apart; a name longer still is cut in its middle, its size kept,
// and shows whole in the card's tooltip.
class CompactCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setStyle(bool phone, int gap)
    {
        m_phone = phone;
        m_gap = gap;
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant data = index.data(WebProductCardDelegate::ProductRole);
        if (!data.isValid())
            return;
        const auto product = data.value<ProductModel>();
        const QWidget *w = option.widget ? option.widget->window() : nullptr;
        // Half the gap on every side of the cell: the cells then fill the view's width exactly.
        const int half = m_gap / 2;
        const QRect card = option.rect.adjusted(half, half, half - m_gap, half - m_gap);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        paintProductCardGround(p, card, option.state & QStyle::State_MouseOver, w);

        QFont nameFont = option.font;
        nameFont.setPixelSize(m_phone ? 13 : 14);
        nameFont.setWeight(QFont::DemiBold);
        const QFontMetrics nm(nameFont);
        // Room for three lines of the name and the price below the picture.
        const int textHeight = 32 + kCardNameLines * nm.height();
        const QRect imageRect(card.left() + 1, card.top() + 1, card.width() - 2, std::max(16, card.height() - textHeight - 1));
        // An address whose image did not come shows a broken image; none, the inventory mark.
        const bool hasAddress = product.imageUrl() && !product.imageUrl()->isEmpty();
        paintProductImage(p, imageRect, index.data(WebProductCardDelegate::ImageRole).value<QImage>(),
                          hasAddress ? ui::Icon::imageOff : ui::Icon::inventory, std::min(36, imageRect.height() - 8), 11, w);

        const int x = card.left() + 10;
        const int width = card.width() - 20;
        const int priceHeight = 22;
        int y = imageRect.bottom() + 6;
        const int nameHeight = std::max(nm.height(), std::min(kCardNameLines * nm.height(), card.bottom() - 4 - priceHeight - y));
        p->setFont(nameFont);
        p->setPen(themeColors::onSurface(w));
        ui::drawWrapped(p, product.name(), nameFont, QRect(x, y, width, nameHeight), nameHeight / nm.height(), Qt::ElideMiddle);
        y = card.bottom() - 4 - priceHeight;
        QFont priceFont = option.font;
        priceFont.setPixelSize(m_phone ? 14 : 15);
        priceFont.setBold(true);
        p->setFont(priceFont);
        p->setPen(m_phone ? themeColors::readable(w, AppColors::primary) : themeColors::onSurface(w));
        p->drawText(QRect(x, y, width - (m_phone ? 24 : 0), priceHeight), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(priceFont).elidedText(Formatters::currencyExact(product.price()), Qt::ElideRight, width - 24));
        if (m_phone) {
            const QRect plus(x + width - 20, y + 1, 20, 20);
            p->setPen(Qt::NoPen);
            p->setBrush(AppColors::primaryBg);
            p->drawEllipse(plus);
            p->drawPixmap(plus.adjusted(3, 3, -3, -3), ui::Icons::pixmap(ui::Icon::add, AppColors::primary, 14, p->device()->devicePixelRatioF()));
        }
        p->restore();
    }

private:
    bool m_phone = true;
    int m_gap = kPhoneGap;
};

} // namespace billing_screen_impl

using namespace billing_screen_impl;

BillingScreen::BillingScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_cart(cartProvider(scope)), m_products(productsProvider(scope))
{
    setObjectName(QStringLiteral("billingScreen"));
    m_productsWatch = m_products.watch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_compact = buildCompact();
    m_stack->addWidget(m_compact);

    connect(&m_products, &state::ProviderBase::changed, this, [this] { m_productsChanged(); });
    connect(&m_cart, &state::ProviderBase::changed, this, &BillingScreen::refreshCartBar);
    followLanguage(this, [this](const AppLocalizations &t) {
        m_search->setPlaceholderText(t.searchProducts());
        refreshProducts();
    });
    refreshProducts();
    refreshCartBar();
}

BillingScreen::~BillingScreen() = default;

BillingScreen::Layout BillingScreen::layoutFor(int windowWidth)
{
    if (ResponsiveHelper::isDesktop(windowWidth))
        return Layout::desktop;
    if (ResponsiveHelper::isTablet(windowWidth) && windowWidth >= 768)
        return Layout::tablet;
    return Layout::phone;
}

QString BillingScreen::productsLocationFor(const QString &code)
{
    // Encoded whole, so that no character of a typed code can add or end a parameter.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("barcode"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
    return QStringLiteral("/products?") + query.toString(QUrl::FullyEncoded);
}

int BillingScreen::windowWidth() const { return window() ? window()->width() : width(); }

QWidget *BillingScreen::buildCompact()
{
    auto *compact = new QWidget(this);
    auto *column = new QVBoxLayout(compact);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);

    auto *products = new QWidget(compact);
    m_productColumn = new QVBoxLayout(products);
    m_productColumn->setSpacing(10);
    m_search = new QLineEdit(products);
    m_search->setObjectName(QStringLiteral("billingSearchField"));
    m_search->setClearButtonEnabled(false);
    m_search->setMinimumHeight(46);
    m_search->setInputMethodHints(Qt::ImhNoPredictiveText);
    m_search->addAction(ui::Icons::icon(ui::Icon::search, themeColors::muted(this)), QLineEdit::LeadingPosition);
    // The scan button at the end, the clear button inside it: the clear button comes with the
    // first character typed without moving the scan button.
    auto *scan = m_search->addAction(ui::Icons::icon(ui::Icon::qrScanner, AppColors::primary), QLineEdit::TrailingPosition);
    scan->setObjectName(QStringLiteral("billingScanButton"));
    scan->setToolTip(QStringLiteral("Scan Barcode"));
    auto *clear = m_search->addAction(ui::Icons::icon(ui::Icon::close, themeColors::muted(this)), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("billingSearchClear"));
    clear->setToolTip(QStringLiteral("Clear search"));
    clear->setVisible(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 12px; padding: 0 6px; font-size: 15px; }"
                                           "QLineEdit:focus { border: 1px solid %3; }")
                                .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this)),
                                     AppColors::primary.name()));
    // Every keystroke filters: the text lower-cased, not trimmed.
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString &text) {
        m_searchQuery = text.toLower();
        clear->setVisible(!text.isEmpty());
        m_model->setQuery(m_searchQuery);
        refreshProducts();
    });
    connect(m_search, &QLineEdit::returnPressed, m_search, [this] { m_search->clearFocus(); });
    connect(clear, &QAction::triggered, this, [this] {
        m_search->clear();
        m_search->clearFocus();
    });
    connect(scan, &QAction::triggered, this, [this] { async::fireAndForget(scanBarcode(this), QStringLiteral("Billing scan")); });
    auto *searchRow = new QWidget(products);
    auto *searchLayout = new QVBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->addWidget(m_search);
    m_productColumn->addWidget(searchRow);

    m_gridStack = new QStackedWidget(products);
    m_gridStack->addWidget(new LoadingIndicator(m_gridStack));
    auto *error = new ErrorState(l10n(this).somethingWentWrong(), [this] { m_products.invalidate(); }, m_gridStack);
    error->setObjectName(QStringLiteral("billingProductsError"));
    m_gridStack->addWidget(error);
    m_model = new PosProductGridModel(this);
    m_grid = newProductGrid(m_model, m_cart, QStringLiteral("billingProductGrid"), m_gridStack);
    m_grid->setItemDelegate(new CompactCardDelegate(m_grid));
    m_gridStack->addWidget(m_grid);
    m_productColumn->addWidget(m_gridStack, 1);
    row->addWidget(products, 1);

    m_cartPanel = new TabletCartPanel(m_scope, [this] { showPaymentModal(); }, compact);
    row->addWidget(m_cartPanel);
    m_cartBar = new MobileCartBar([this] { showCartSheet(); }, [this] { showPaymentModal(); }, compact);
    column->addWidget(m_cartBar);

    // The "Getting Started" card floats over the top right on a tablet.
    m_checklist = floatingChecklist(m_scope, QStringLiteral("billingOnboardingChecklist"), compact, this);
    m_checklistFrame = m_checklist->parentWidget();
    return compact;
}

void BillingScreen::arrange()
{
    const Layout next = layoutFor(windowWidth());
    if (next == Layout::desktop && !m_desktop) {
        m_desktop = new PosWebScreen(m_scope, m_router, m_stack);
        m_stack->addWidget(m_desktop);
    }
    m_layout = next;
    m_stack->setCurrentWidget(next == Layout::desktop ? static_cast<QWidget *>(m_desktop) : m_compact);
    if (next == Layout::desktop)
        return;
    const bool phone = next == Layout::phone;
    const int width = windowWidth();
    // The cells carry half the gap around each card; the margins make up the rest.
    const int margin = phone ? 12 : ResponsiveHelper::pagePadding(width);
    const int half = (phone ? kPhoneGap : ResponsiveHelper::spacing(width)) / 2;
    m_productColumn->setContentsMargins(margin - half, margin, margin - half, margin - half);
    m_search->parentWidget()->layout()->setContentsMargins(half, 0, half, 0);
    m_cartPanel->setVisible(!phone);
    m_checklistFrame->setVisible(!phone);
    refreshCartBar();
    layoutGrid();
    QMetaObject::invokeMethod(this, &BillingScreen::placeChecklist, Qt::QueuedConnection);
}

void BillingScreen::layoutGrid()
{
    if (m_layout == Layout::desktop)
        return;
    const bool phone = m_layout == Layout::phone;
    const int width = windowWidth();
    const int gap = phone ? kPhoneGap : ResponsiveHelper::spacing(width);
    static_cast<CompactCardDelegate *>(m_grid->itemDelegate())->setStyle(phone, gap);
    const int available = std::max(1, m_grid->viewport()->width());
    // Beside the cart the grid has less than the window's width: no more columns than leave a
    // tile room for a product's name.
    const int columns = phone ? kPhoneColumns
                              : std::clamp(available / (kTabletMinTileWidth + gap), 2, ResponsiveHelper::gridColumns(width));
    m_model->setColumns(columns);
    const int cellWidth = available / columns;
    const int tileWidth = std::max(1, cellWidth - gap);
    const int cellHeight = int(tileWidth / (phone ? kPhoneAspect : kTabletAspect)) + gap;
    m_grid->horizontalHeader()->setDefaultSectionSize(cellWidth);
    m_grid->verticalHeader()->setDefaultSectionSize(cellHeight);
    m_grid->viewport()->update();
}

void BillingScreen::refreshProducts()
{
    // A search that matches nothing leaves an empty grid, without a message.
    const ProductGridPage page = feedProductGrid(m_products.value(), m_model, m_searchQuery);
    m_gridStack->setCurrentIndex(int(page));
    if (page == ProductGridPage::grid)
        layoutGrid();
}

void BillingScreen::refreshCartBar()
{
    const CartState &cart = m_cart.state();
    m_cartBar->setCart(cart.itemCount(), cart.total());
    m_cartBar->setVisible(m_layout == Layout::phone && cart.isNotEmpty());
}

void BillingScreen::placeChecklist()
{
    if (m_layout != Layout::tablet || !m_checklist->isShowingCard()) {
        m_checklistFrame->setGeometry(0, 0, 0, 0);
        keepRoomForChecklist(m_gridStack, 0);
        return;
    }
    // The tiles start below the card, so that it covers none of their names and prices.
    floatChecklistOverGrid(m_checklist, m_gridStack, m_compact, 280);
}

// The card follows the profile document and shows only after its first snapshot: place it
// again whenever its content does.
bool BillingScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_checklist && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &BillingScreen::placeChecklist, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void BillingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void BillingScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    arrange();
    // The survey is offered once per opening of the screen, after its first frame.
    if (!m_npsScheduled) {
        m_npsScheduled = true;
        QTimer::singleShot(0, this, &BillingScreen::maybeShowNps);
    }
}

void BillingScreen::screenLeft()
{
    m_productsChanged.park();
    if (m_desktop)
        m_desktop->park();
    m_npsScheduled = false; // the next visit is another opening of the screen
}

void BillingScreen::screenReentered()
{
    m_search->clear();
    if (m_desktop)
        m_desktop->startOver();
    m_productsChanged.unpark();
}

void BillingScreen::maybeShowNps()
{
    if (!isVisible() || !m_scope.find<CurrentUserProvider>())
        return;
    const auto &profile = m_scope.get<CurrentUserProvider>().value();
    if (!profile)
        return;
    async::fireAndForget(NpsSurveyDialog::showIfEligible(this, profile->createdAt(), profile->id()), QStringLiteral("NPS offer"));
}

// A tap where no control takes it puts the keyboard away.
void BillingScreen::mousePressEvent(QMouseEvent *event)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

void BillingScreen::showCartSheet()
{
    // The sheet lives on the window: its Pay reaches this screen only while it is there.
    CartSheet::open(this, m_scope, [self = QPointer<BillingScreen>(this)] {
        if (self)
            self->showPaymentModal();
    });
}

void BillingScreen::showPaymentModal() { PaymentModal::open(this, m_scope); }

QCoro::Task<> BillingScreen::scanBarcode(QPointer<BillingScreen> self)
{
    CartNotifier &cart = self->m_cart;
    ProductsProvider &products = self->m_products;
    const std::optional<QString> code = co_await BarcodeScannerService::scanBarcode(self);
    if (!code)
        co_return;
    // Exactly the scanned text: stricter than the search. Looked for in the whole catalogue, once
    // it is in when only its first screenful is.
    auto lookup = ProductsProvider::findByBarcode(&products, *code);
    const std::optional<ProductModel> product = co_await std::move(lookup);
    if (product)
        cart.addProduct(*product);
    // Its messages only while the screen is still there and not left for another section.
    if (!self || self->m_productsChanged.isParked())
        co_return;
    const AppLocalizations t = l10n(self);
    if (product) {
        ui::showSnackBar(self, t.add() + QLatin1Char(' ') + ui::isolated(product->name()));
        co_return;
    }
    ui::SnackBarOptions options;
    const QString location = self->productsLocationFor(*code);
    options.action = ui::SnackBarAction{t.add().toUpper(), [self, location] {
                                            if (self)
                                                self->m_router.push(location);
                                        }};
    ui::showSnackBar(self, t.barcode() + QStringLiteral(" \"") + *code + QStringLiteral("\" ") + t.noData(), options);
}

} // namespace tolvex
