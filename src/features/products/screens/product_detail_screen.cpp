/*
 * Builds the page of one product from a live provider and runs the actions that start from it. A
 * change signal from the provider leads to a full rebuild: a loading indicator, an error state or
 * the detail page takes the place of the old page, and m_product is set or emptied to match. Edit,
 * stock adjustment and deletion read m_product when they are triggered, so they do nothing while
 * no product is shown. The two asynchronous actions hold the screen through a QPointer, because it
 * may be destroyed while they wait for a dialog or for the service.
 */
#include "features/products/screens/product_detail_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/products/providers/products_provider.h"
#include "features/products/screens/add_product_modal.h"
#include "features/products/widgets/delete_product_dialog.h"
#include "features/products/widgets/product_snack.h"
#include "platform/async/async.h"
#include "platform/ui/chips.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

#include <climits>

namespace tolvex {

namespace {


// Returns an empty card whose layout is a vertical column; callers fill it through card->layout().
// The name serves both as object name and as style selector, so the two must stay equal. Colours
// are read from the parent when the card is built.
QFrame *detailCard(const QString &name, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector confines background and border to the card itself. A rule without a selector
    // would also reach the labels and frames inside it.
    card->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
                            .arg(name, themeColors::css(themeColors::card(parent)), themeColors::css(themeColors::divider(parent))));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    return card;
}

// Makes a label that shows its text literally: with QLabel's automatic format, a product name
// containing something like "<b>" would be rendered as markup.
QLabel *plainText(const QString &text, const QString &style, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The fixed declarations are appended to the caller's style, so that style must be empty or
    // end with a semicolon. Coming last, they also win over a background or border given by the
    // caller.
    label->setStyleSheet(style + QStringLiteral(" background: transparent; border: none;"));
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A label and its value, tinted with the tile's colour.
QWidget *infoTile(const QString &label, const QString &value, ui::Icon icon, const QColor &color, const QString &name, QWidget *parent)
{
    auto *tile = new QFrame(parent);
    tile->setObjectName(name);
    // Keeps the hue as it was passed in; the ink used for the words below may be a different shade
    // of it.
    tile->setProperty("tileColor", color);
    tile->setAttribute(Qt::WA_StyledBackground);
    // The tile's hue on its own tint, as deep as the tint needs for its words.
    const QColor tint = themeColors::withAlpha(color, 0.1);
    const QColor ink = themeColors::readableOnTint(parent, color, tint);
    tile->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: 10px; }").arg(name, themeColors::css(tint)));
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto *top = new QHBoxLayout();
    top->setSpacing(6);
    top->addWidget(new ui::IconLabel(icon, ink, 16, tile));
    // The caption starts from the muted text colour, not from the tile's hue, but is adapted to
    // the same tint so that it stays legible there.
    auto *caption = plainText(label, QStringLiteral("color: %1; font-size: 12px;").arg(themeColors::css(themeColors::readableOnTint(parent, themeColors::muted(parent), tint))), tile);
    top->addWidget(caption, 1);
    column->addLayout(top);
    // The value label is named after its tile, for example "sellingPriceTile" gives
    // "sellingPriceTileValue".
    auto *shown = plainText(value, QStringLiteral("color: %1; font-size: 20px; font-weight: 700;").arg(themeColors::css(ink)), tile,
                            name + QStringLiteral("Value"));
    column->addWidget(shown);
    // Ignoring the width hint lets tiles in one row share the width evenly, however long their
    // values are, and a long amount cannot force the row wider. A tile alone in its row gets the
    // full width.
    tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return tile;
}

QLabel *cardTitle(const QString &text, QWidget *parent)
{
    return plainText(text, QStringLiteral("font-size: 16px; font-weight: 600;"), parent);
}

} // namespace

// Subscribes to the product's provider and then builds the first page from whatever state it has
// now; without that direct call the screen would stay blank until the first change.
ProductDetailScreen::ProductDetailScreen(state::AppScope &scope, Navigator &router, QString productId, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_productId(std::move(productId))
{
    setObjectName(QStringLiteral("productDetailScreen"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Uses the member, since the parameter has already been moved from. The shared pointer keeps
    // the provider alive as long as the screen holds it.
    m_source = productByIdProvider(scope, m_productId);
    connect(m_source.get(), &state::ProviderBase::changed, this, [this] { rebuild(); });
    rebuild();
}

ProductDetailScreen::~ProductDetailScreen() = default;

// Computes in 64 bits so that the sum or difference of two large int values cannot overflow before
// it is limited.
int ProductDetailScreen::adjustedStock(int stock, int quantity, bool add)
{
    // With stock 2147483640 and quantity 10 the sum 2147483650 is cut to INT_MAX, 2147483647.
    if (add)
        return int(std::min<qint64>(qint64(stock) + quantity, INT_MAX));
    // Stock 5 less 8 gives -3, which becomes 0. Stock 1200000 less 1 gives 1199999, which becomes
    // 999999, so a removal can also bring down a figure that additions had raised above the limit.
    return int(std::clamp<qint64>(qint64(stock) - quantity, 0, kMaxStock));
}

// Swaps the visible page. The new page joins the layout at once, while the old one is hidden, so
// it takes no more space, and is deleted later from the event loop. Deleting it directly would be
// dangerous when the swap is set off by a handler of one of its own buttons.
void ProductDetailScreen::setPage(QWidget *page)
{
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    m_layout->addWidget(page);
}

// Maps the provider's state to a page, testing loading first, then failure or an absent product,
// then the product itself. Since the page is made anew, its scroll position starts at the top
// after each change.
void ProductDetailScreen::rebuild()
{
    const auto &value = m_source->value();
    if (value.isLoading()) {
        // Emptied together with the page, so an action triggered during loading finds no outdated
        // product to work on.
        m_product.reset();
        setPage(new LoadingIndicator(this));
        return;
    }
    if (value.hasError() || !value.value()) {
        m_product.reset();
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new PageAppBar(QStringLiteral("Product Details"), [this] { m_router.back(); }, page));
        // A failed load gets a retry callback that invalidates the product list and then this
        // product's own source. A load that succeeded without finding a product gets an empty
        // callback.
        ErrorState *state = value.hasError()
                                ? new ErrorState(QStringLiteral("Failed to load product"), [this] {
                                      productsProvider(m_scope).invalidate();
                                      m_source->invalidate();
                                  }, page)
                                : new ErrorState(QStringLiteral("Product not found"), {}, page);
        state->setObjectName(QStringLiteral("productDetailError"));
        column->addWidget(state, 1);
        setPage(page);
        return;
    }
    // Keeps a copy of its own, so the actions do not depend on a reference into the provider's
    // state.
    m_product = *value.value();
    setPage(buildDetail(*m_product));
}

// Assembles the app bar, a scrolling column of cards and a fixed button row. The product reference
// is read only during the build: the click handlers capture the screen instead and look at
// m_product when they run.
QWidget *ProductDetailScreen::buildDetail(const ProductModel &product)
{
    const QColor success(0x22, 0xC5, 0x5E);
    const QColor warning(0xF5, 0x9E, 0x0B);
    const QColor error(0xEF, 0x44, 0x44);
    const QString unit = product.unit().displayName();

    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new PageAppBar(product.name(), [this] { m_router.back(); }, page);
    auto *edit = new ui::IconButton(ui::Icon::edit, themeColors::onSurface(this), 22);
    edit->setObjectName(QStringLiteral("productDetailEdit"));
    edit->setToolTip(QStringLiteral("Edit"));
    connect(edit, &QAbstractButton::clicked, this, [this] { showEditModal(); });
    bar->addAction(edit);
    auto *more = new ui::IconButton(ui::Icon::moreVert, themeColors::onSurface(this), 22);
    more->setObjectName(QStringLiteral("productDetailMenu"));
    more->setToolTip(QStringLiteral("More"));
    // Owned by the button, so the menu disappears with the page at the next rebuild.
    auto *menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("productDetailMenuList"));
    menu->addAction(ui::Icons::icon(ui::Icon::inventory, themeColors::onSurface(this)), QStringLiteral("Adjust Stock"), this,
                    [this] { async::fireAndForget(showStockAdjustment(this), QStringLiteral("Adjust stock")); });
    menu->addAction(ui::Icons::icon(ui::Icon::deleteOutline, error), QStringLiteral("Delete"), this,
                    [this] { async::fireAndForget(deleteProduct(this), QStringLiteral("Delete product")); });
    // Opens the menu at the button's lower left corner. popup() returns at once, whereas exec()
    // would block here in a nested event loop.
    connect(more, &QAbstractButton::clicked, menu, [more, menu] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    bar->addAction(more);
    column->addWidget(bar);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("productDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *centre = new QHBoxLayout(body);
    centre->setContentsMargins(16, 16, 16, 16);
    auto *cards = new QWidget(body);
    // On mobile there is no width limit, and the cards use nearly the whole row.
    if (!ResponsiveHelper::isMobile(this))
        cards->setMaximumWidth(800);
    auto *list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(16);
    // Centred, at most 800 wide: the stretches on both sides take what the cards leave.
    centre->addStretch(1);
    // The weight of 100 against 1 on either side gives the cards almost all the width until their
    // maximum is reached. With 1000 available inside the margins they stop at 800 and each side
    // gets 100.
    centre->addWidget(cards, 100);
    centre->addStretch(1);

    // Summary
    QFrame *summary = detailCard(QStringLiteral("productSummaryCard"), cards);
    auto *head = new QHBoxLayout();
    head->setSpacing(16);
    auto *badge = new QFrame(summary);
    badge->setObjectName(QStringLiteral("productBadge"));
    badge->setFixedSize(64, 64);
    badge->setStyleSheet(QStringLiteral("#productBadge { background-color: %1; border-radius: 12px; border: none; }")
                             .arg(themeColors::css(themeColors::withAlpha(AppColors::primary, 0.1))));
    auto *badgeLayout = new QHBoxLayout(badge);
    badgeLayout->addWidget(new ui::IconLabel(ui::Icon::inventory, AppColors::primary, 32, badge), 0, Qt::AlignCenter);
    head->addWidget(badge);
    auto *names = new QVBoxLayout();
    auto *name = plainText(product.name(), QStringLiteral("font-size: 22px; font-weight: 600;"), summary, QStringLiteral("productDetailName"));
    name->setWordWrap(true);
    // Two lines of the title style at most: its own font, once the style sheet has set it.
    name->ensurePolished();
    // Two line heights plus 8 pixels of slack: a line spacing of 27 gives 62. The rest of a longer
    // name is cut off.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 8);
    names->addWidget(name);
    names->addWidget(plainText(unit, QStringLiteral("color: %1;").arg(themeColors::css(themeColors::onSurfaceVariant(this))), summary,
                               QStringLiteral("productDetailUnit")));
    head->addLayout(names, 1);
    // layout() returns the base class QLayout, which has no addLayout(), hence addItem(). That
    // call does not reparent the row's widgets, so they are created with the card as their parent.
    summary->layout()->addItem(head);
    auto *divider = new QFrame(summary);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(this))));
    summary->layout()->addWidget(divider);
    auto *prices = new QHBoxLayout();
    prices->setSpacing(12);
    prices->addWidget(infoTile(QStringLiteral("Selling Price"), Formatters::currencyExact(product.price()), ui::Icon::tag, success,
                               QStringLiteral("sellingPriceTile"), summary));
    // Depends on a cost being recorded, not on its amount: a cost of 0 still gets a tile.
    if (product.purchasePrice())
        prices->addWidget(infoTile(QStringLiteral("Cost Price"), Formatters::currencyExact(*product.purchasePrice()), ui::Icon::shoppingCart,
                                   warning, QStringLiteral("costPriceTile"), summary));
    summary->layout()->addItem(prices);
    list->addWidget(summary);

    // Stock
    const bool atOrBelow = product.lowStockAlert() && product.stock() <= *product.lowStockAlert();
    QFrame *stock = detailCard(QStringLiteral("productStockCard"), cards);
    stock->layout()->addWidget(cardTitle(QStringLiteral("Stock Information"), stock));
    auto *stockRow = new QHBoxLayout();
    stockRow->setSpacing(12);
    stockRow->addWidget(infoTile(QStringLiteral("Current Stock"), QStringLiteral("%1 %2").arg(product.stock()).arg(unit),
                                 ui::Icon::inventory, atOrBelow ? error : success, QStringLiteral("currentStockTile"), stock));
    stockRow->addWidget(infoTile(QStringLiteral("Low Stock Alert"),
                                 product.lowStockAlert() ? QStringLiteral("%1 %2").arg(*product.lowStockAlert()).arg(unit)
                                                         : QStringLiteral("-"),
                                 ui::Icon::warning, warning, QStringLiteral("lowStockTile"), stock));
    stock->layout()->addItem(stockRow);
    // The alert level itself counts as low: level 5 with stock 5 shows the banner, stock 6 does
    // not. A product without a level gets no banner, even at stock 0.
    if (atOrBelow) {
        auto *banner = new QFrame(stock);
        banner->setObjectName(QStringLiteral("lowStockBanner"));
        banner->setStyleSheet(QStringLiteral("#lowStockBanner { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(themeColors::css(themeColors::withAlpha(error, 0.1)), themeColors::css(themeColors::withAlpha(error, 0.3))));
        auto *row = new QHBoxLayout(banner);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(new ui::IconLabel(ui::Icon::warning, error, 20, banner));
        row->addWidget(plainText(product.stock() == 0 ? QStringLiteral("Out of stock!") : QStringLiteral("Low stock - Reorder soon"),
                                 QStringLiteral("color: %1; font-weight: 600;").arg(error.name()), banner,
                                 QStringLiteral("lowStockBannerText")),
                       1);
        stock->layout()->addWidget(banner);
    }
    list->addWidget(stock);

    // Profit
    if (const auto &cost = product.purchasePrice()) {
        // Negative when the product sells below cost: price 80 and cost 100 give -20, shown in the
        // error colour. Breaking even counts as not positive and is coloured the same way.
        const Money perUnit = product.price() - *cost;
        // The percentage exists only for a cost above 0.
        const bool hasPercent = cost->isPositive();
        // The profit is measured against the cost, not the selling price: price 100 and cost 80
        // give 20 / 80, shown as 25.0%. Both amounts are in paise, so the unit cancels out.
        const double percent = hasPercent ? double(perUnit.paise()) / double(cost->paise()) * 100 : 0;
        QFrame *profit = detailCard(QStringLiteral("productProfitCard"), cards);
        profit->layout()->addWidget(cardTitle(QStringLiteral("Profit Analysis"), profit));
        auto *row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(infoTile(QStringLiteral("Profit per Unit"), Formatters::currencyExact(perUnit), ui::Icon::trendingUp,
                                perUnit.isPositive() ? success : error, QStringLiteral("profitPerUnitTile"), profit));
        row->addWidget(infoTile(QStringLiteral("Profit %"), hasPercent ? QString::number(percent, 'f', 1) + QLatin1Char('%') : QStringLiteral("-"),
                                ui::Icon::percent, percent > 0 ? success : error, QStringLiteral("profitPercentTile"), profit));
        profit->layout()->addItem(row);
        list->addWidget(profit);
    }

    // Barcode
    if (product.barcode()) {
        QFrame *code = detailCard(QStringLiteral("productBarcodeCard"), cards);
        auto *row = new QHBoxLayout();
        row->addWidget(new ui::IconLabel(ui::Icon::barcode, themeColors::onSurface(this), 24, code));
        auto *texts = new QVBoxLayout();
        texts->addWidget(cardTitle(QStringLiteral("Barcode"), code));
        texts->addWidget(plainText(*product.barcode(), QString(), code, QStringLiteral("productDetailBarcode")));
        row->addLayout(texts, 1);
        code->layout()->addItem(row);
        list->addWidget(code);
    }
    // Takes up spare height, so that a few cards stay at the top of a tall window instead of
    // spreading out.
    list->addStretch(1);
    // Handed over once its layout is in place, as QScrollArea requires.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Sits beside the scroll area, not inside it, so the button remains visible while the cards
    // scroll.
    auto *bottom = new QWidget(page);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 16);
    auto *adjust = new QPushButton(QStringLiteral("ADJUST STOCK"), bottom);
    adjust->setObjectName(QStringLiteral("productAdjustStock"));
    adjust->setIcon(ui::Icons::icon(ui::Icon::add, Qt::white));
    adjust->setMinimumHeight(48);
    connect(adjust, &QPushButton::clicked, this, [this] { async::fireAndForget(showStockAdjustment(this), QStringLiteral("Adjust stock")); });
    bottomRow->addWidget(adjust);
    column->addWidget(bottom);
    return page;
}

void ProductDetailScreen::showEditModal()
{
    // The check matters beyond avoiding an empty record: the sheet treats an empty optional as
    // adding a product, so it would open in the wrong mode. The product is passed by value, so
    // later rebuilds of this page do not alter what the sheet was given.
    if (m_product)
        AddProductModal::open(this, m_scope, m_product);
}

// Builds the dialog, opens it and waits until it closes. Saving does not happen in this coroutine
// but in a separate one started by Confirm. The caller must pass a living screen, as self is
// dereferenced before the first wait.
QCoro::Task<> ProductDetailScreen::showStockAdjustment(QPointer<ProductDetailScreen> self)
{
    if (!self->m_product)
        co_return;
    auto *dialog = new ui::ModalDialog(self);
    // The dialog may be destroyed during the wait below; this pointer then turns null and the
    // clean-up is skipped.
    QPointer<ui::ModalDialog> guard(dialog);
    dialog->setObjectName(QStringLiteral("stockAdjustmentDialog"));
    QWidget *panel = dialog->panel();
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addWidget(plainText(QStringLiteral("Adjust Stock"), QStringLiteral("font-size: 20px; font-weight: 600;"), panel));
    auto *modes = new QHBoxLayout();
    auto *group = new ui::ChoiceChipGroup(panel);
    auto *addChip = new ui::ChoiceChip(QStringLiteral("Add"), panel);
    addChip->setObjectName(QStringLiteral("stockAddChip"));
    auto *removeChip = new ui::ChoiceChip(QStringLiteral("Remove"), panel);
    removeChip->setObjectName(QStringLiteral("stockRemoveChip"));
    // The ids carry the meaning: 1 adds and 0 removes. The icon handler and Confirm both compare
    // against 1.
    group->addChip(addChip, 1);
    group->addChip(removeChip, 0);
    // Selected before the icon handler is connected, so the field's first icon is set to the plus
    // sign by hand.
    group->select(1);
    modes->addWidget(addChip, 1);
    modes->addWidget(removeChip, 1);
    column->addLayout(modes);
    column->addWidget(plainText(QStringLiteral("Quantity"), QStringLiteral("font-weight: 600;"), panel));
    auto *quantity = new QLineEdit(panel);
    quantity->setObjectName(QStringLiteral("stockQuantityField"));
    // Merely a hint for on-screen keyboards; other text can still be typed or pasted, so Confirm
    // checks the input itself.
    quantity->setInputMethodHints(Qt::ImhDigitsOnly);
    quantity->setMinimumHeight(40);
    const QColor iconColour = themeColors::onSurface(self);
    auto *modeIcon = quantity->addAction(ui::Icons::icon(ui::Icon::add, iconColour), QLineEdit::LeadingPosition);
    connect(group, &ui::ChoiceChipGroup::selectionChanged, modeIcon, [iconColour, modeIcon](int id) {
        modeIcon->setIcon(ui::Icons::icon(id == 1 ? ui::Icon::add : ui::Icon::remove, iconColour));
    });
    column->addWidget(quantity);
    // This reference is used only before the coroutine suspends; a later rebuild may empty or
    // replace m_product. The line of text therefore shows the stock as it was on opening.
    const ProductModel &shown = *self->m_product;
    column->addWidget(plainText(QStringLiteral("Current stock: %1 %2").arg(shown.stock()).arg(shown.unit().displayName()),
                                QStringLiteral("color: %1;").arg(themeColors::css(themeColors::onSurfaceVariant(self))), panel,
                                QStringLiteral("stockCurrentText")));
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("stockCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("Confirm"), panel);
    confirm->setObjectName(QStringLiteral("stockConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &ui::ModalDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, group, quantity] {
        bool ok = false;
        // Fails for empty text, for "3.5" or "abc", and for numbers beyond the range of int.
        const int entered = quantity->text().trimmed().toInt(&ok);
        if (!ok || entered <= 0 || !self || !self->m_product)
            return; // nothing happens; the dialog stays
        const bool add = group->selectedId() == 1;
        // Reads the product afresh instead of using the figure on display: if stock fell from 10
        // to 7 while the dialog was open, adding 5 gives 12, not 15.
        const ProductModel current = *self->m_product;
        const ProductModel adjusted = current.copyWith(self->adjustedStock(current.stock(), entered, add));
        const ProductsService service = productsServiceProvider(self->m_scope).value();
        // A failed update is left to the program's error handler; the dialog stays open.
        async::fireAndForget(
            [](ProductsService service, ProductModel adjusted, QPointer<ui::ModalDialog> dialog, QPointer<ProductDetailScreen> self,
               QString message) -> QCoro::Task<> {
                // The coroutine receives what it needs as by-value parameters, which live in its
                // own frame. Lambda captures would belong to the temporary closure and be gone
                // once the coroutine resumes after its first suspension.
                auto update = service.updateProduct(adjusted);
                co_await std::move(update);
                // Dialog and screen are tested separately, since either may have gone during the
                // update. Accepting the dialog ends the wait in showStockAdjustment.
                if (dialog)
                    dialog->accept();
                if (self)
                    showProductSnack(self, message, QColor(0x22, 0xC5, 0x5E));
            }(service, adjusted, dialog, self,
              QStringLiteral("%1 %2 %3").arg(add ? QStringLiteral("Added") : QStringLiteral("Removed")).arg(entered).arg(current.unit().displayName())),
            QStringLiteral("Adjust stock"));
    });
    ui::DialogOptions options;
    options.maxWidth = 420;
    dialog->setOptions(options);
    dialog->open();
    quantity->setFocus();
    auto closed = ui::dialogResult(dialog);
    // The result is not needed: cancelling and confirming both end here, and a confirmed change
    // has already been started by the button's handler.
    co_await std::move(closed);
    if (guard)
        guard->deleteLater();
}

// Asks for confirmation, deletes through the service, then leaves the page and reports success. As
// above, self must be alive on entry and is tested again after each wait.
QCoro::Task<> ProductDetailScreen::deleteProduct(QPointer<ProductDetailScreen> self)
{
    if (!self->m_product)
        co_return;
    // A copy, because m_product may be emptied or the screen destroyed while the question is open;
    // the id deleted is thus the one the user was asked about.
    const ProductModel product = *self->m_product;
    const QString text = QStringLiteral("Are you sure you want to delete \"%1\"?\n\n").arg(ui::isolated(product.name())) + productDeletionWarning();
    auto ask = confirmProductDeletion(self, text);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self)
        co_return;
    try {
        const ProductsService service = productsServiceProvider(self->m_scope).value();
        auto removal = service.deleteProduct(product.id());
        co_await std::move(removal);
        if (self) {
            // The window is fetched before going back, because leaving may destroy this page; the
            // message then appears on the window, which outlasts it.
            QWidget *host = self->window();
            self->m_router.back();
            showProductSnack(host, QStringLiteral("Product deleted"), QColor(0x22, 0xC5, 0x5E));
        }
    } catch (const std::exception &error) {
        // Unlike a failed stock update, a failed deletion is reported here, and the page stays
        // open. If the screen has gone in the meantime, no message is shown.
        const QString why = plainFailureText(error, QStringLiteral("Product deletion"));
        if (self)
            showProductSnack(self, QStringLiteral("Failed to delete product: ") + why, QColor(0xEF, 0x44, 0x44));
    }
}

} // namespace tolvex
