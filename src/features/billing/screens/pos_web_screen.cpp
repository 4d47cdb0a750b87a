#include "features/billing/screens/pos_web_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/cached_scroll_bar.h"
#include "platform/ui/icons.h"
#include "platform/ui/network_image.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/onboarding_checklist.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace tolvex {

namespace {
constexpr int kGridSpacing = 16;
constexpr double kTileAspect = 0.75; // width to height

QCoro::Task<> loadGridImage(QString url, QPointer<PosProductGridModel> model)
{
    const QImage image = co_await ui::NetworkImageCache::load(QUrl(url));
    if (model && !image.isNull() && model->rowCount() > 0)
        Q_EMIT model->dataChanged(model->index(0, 0), model->index(model->rowCount() - 1, model->columnCount() - 1),
                                  {WebProductCardDelegate::ImageRole});
}

// A code scanned while only a large catalogue's first screenful is in: its product is added once
// the rest is, and the search cleared if it still holds the code.
QCoro::Task<> addScannedOnceWhole(QPointer<ProductsProvider> products, CartNotifier &cart, QPointer<QLineEdit> search,
                                  QString code)
{
    auto lookup = ProductsProvider::findByBarcode(products, code);
    const std::optional<ProductModel> product = co_await std::move(lookup);
    if (!product)
        co_return;
    cart.addProduct(*product);
    if (search && search->text().trimmed() == code)
        search->clear();
}
} // namespace

// ---- Grid model ----

QString productCardLabel(const ProductModel &product)
{
    QString label = product.name() + QStringLiteral(", ") + Formatters::currencyExact(product.price());
    if (product.stock() <= 0)
        label += QStringLiteral(", out of stock");
    if (product.lowStockAlert() && product.stock() <= *product.lowStockAlert())
        label += QStringLiteral(", low stock");
    return label;
}

QTableView *newProductGrid(PosProductGridModel *model, CartNotifier &cart, const QString &objectName, QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(objectName);
    grid->setModel(model);
    // The bar is painted with the grid every time the screen shows: from its kept picture.
    grid->setVerticalScrollBar(new ui::CachedScrollBar(Qt::Vertical, grid));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->setShowGrid(false);
    grid->setFrameShape(QFrame::NoFrame);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid->setMouseTracking(true);
    grid->setCursor(Qt::PointingHandCursor);
    grid->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    // Every tap adds one: the second press of a quick double tap arrives as a double-click, which
    // the view reports instead of a second click.
    const auto add = [model, &cart](const QModelIndex &index) {
        if (const ProductModel *product = model->productAt(index))
            cart.addProduct(*product);
    };
    QObject::connect(grid, &QTableView::clicked, grid, add);
    QObject::connect(grid, &QTableView::doubleClicked, grid, add);
    // The columns fill the width: a tap on a tile that the scroll bar half covers must not bring
    // it into view sideways and cut the first column's left edge.
    QScrollBar *sideways = grid->horizontalScrollBar();
    QObject::connect(sideways, &QScrollBar::valueChanged, grid, [sideways](int value) {
        if (value != 0)
            sideways->setValue(0);
    });
    return grid;
}

ProductGridPage feedProductGrid(const state::AsyncValue<ProductCatalogue> &products, PosProductGridModel *model,
                                const QString &lowerQuery)
{
    if (products.isLoading())
        return ProductGridPage::loading;
    if (products.hasError())
        return ProductGridPage::message;
    model->setCatalogue(products.value());
    if (!lowerQuery.isEmpty() && !products.value().isComplete())
        return ProductGridPage::loading;
    return ProductGridPage::grid;
}

void keepRoomForChecklist(QStackedWidget *gridStack, int cardHeight)
{
    const int top = cardHeight > 0 ? cardHeight + 16 : 0;
    if (gridStack->contentsMargins().top() != top)
        gridStack->setContentsMargins(0, top, 0, 0);
}

OnboardingChecklist *floatingChecklist(state::AppScope &scope, const QString &objectName, QWidget *parent, QObject *watcher)
{
    auto *frame = new QWidget(parent);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto *card = new OnboardingChecklist(scope, frame);
    card->setObjectName(objectName);
    frameLayout->addWidget(card);
    card->installEventFilter(watcher);
    // The card learns from the catalogue and the ledger what the shop already has, for as long
    // as it lives.
    auto &products = productsProvider(scope);
    auto &customers = customersProvider(scope);
    auto watches = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(products.watch(), customers.watch());
    const auto tell = [card, &products, &customers, watches] {
        const auto *catalogue = products.value().valueOrNull();
        const auto *ledger = customers.value().valueOrNull();
        card->setShopHas(catalogue && !catalogue->isEmpty(), ledger && !ledger->empty());
    };
    QObject::connect(&products, &state::ProviderBase::changed, card, tell);
    QObject::connect(&customers, &state::ProviderBase::changed, card, tell);
    tell();
    return card;
}

void floatChecklistOverGrid(OnboardingChecklist *card, QStackedWidget *gridStack, QWidget *screen, int minWidth)
{
    const QSize hint = card->sizeHint();
    keepRoomForChecklist(gridStack, hint.height());
    const QRect area = gridStack->geometry().translated(gridStack->parentWidget()->mapTo(screen, QPoint(0, 0)));
    const int w = std::min(std::max(hint.width(), minWidth), std::max(0, area.width() - 32));
    QWidget *frame = card->parentWidget();
    frame->setGeometry(area.right() - 16 - w, area.top(), w, hint.height());
    frame->raise();
}

PosProductGridModel::PosProductGridModel(QObject *parent) : QAbstractTableModel(parent) {}

PosProductGridModel::~PosProductGridModel() = default;

void PosProductGridModel::setCatalogue(ProductCatalogue catalogue)
{
    if (catalogue == m_catalogue)
        return;
    const ProductCatalogue::Changes *changes = catalogue.changesSince(m_catalogue);
    if (!changes) {
        refilter(std::move(catalogue), m_query);
        return;
    }
    // Without a search every product shows in catalogue order: an import's commit into a large
    // catalogue then costs what it changed, not a list of every position.
    const bool everyProduct = m_query.isEmpty();
    std::vector<int> matches;
    if (!everyProduct)
        matches = catalogue.filter(m_query, ProductCatalogue::SearchIn::nameBarcode);
    // Every sale changes the catalogue (its stock): only the cards it changed are shown again,
    // and the view keeps its place.
    if (changes->inPlace && (everyProduct || matches == m_matches)) {
        m_catalogue = std::move(catalogue);
        for (const std::size_t replaced : changes->replaced) {
            const int shown = shownAt(replaced);
            if (shown >= 0)
                cellsChanged(shown, shown);
        }
        return;
    }
    // The cards before the first change hold the same products; the rest may all have moved.
    const int oldRows = rowCount();
    const int newCount = everyProduct ? int(catalogue.size()) : int(matches.size());
    const int newRows = (newCount + m_columns - 1) / m_columns;
    if (newRows < oldRows)
        beginRemoveRows({}, newRows, oldRows - 1);
    else if (newRows > oldRows)
        beginInsertRows({}, oldRows, newRows - 1);
    m_catalogue = std::move(catalogue);
    m_matches = std::move(matches);
    if (newRows < oldRows)
        endRemoveRows();
    else if (newRows > oldRows)
        endInsertRows();
    const int firstChanged = everyProduct ? int(changes->first)
                                          : int(std::lower_bound(m_matches.begin(), m_matches.end(), int(changes->first)) - m_matches.begin());
    if (firstChanged < matchCount())
        cellsChanged(firstChanged, matchCount() - 1);
}

int PosProductGridModel::matchCount() const
{
    return m_query.isEmpty() ? int(m_catalogue.size()) : int(m_matches.size());
}

int PosProductGridModel::shownAt(std::size_t catalogueIndex) const
{
    if (m_query.isEmpty())
        return catalogueIndex < m_catalogue.size() ? int(catalogueIndex) : -1;
    const auto shown = std::lower_bound(m_matches.begin(), m_matches.end(), int(catalogueIndex));
    return shown != m_matches.end() && *shown == int(catalogueIndex) ? int(shown - m_matches.begin()) : -1;
}

void PosProductGridModel::cellsChanged(int firstPosition, int lastPosition)
{
    const int lastColumn = firstPosition / m_columns == lastPosition / m_columns ? lastPosition % m_columns : m_columns - 1;
    const int firstColumn = firstPosition / m_columns == lastPosition / m_columns ? firstPosition % m_columns : 0;
    Q_EMIT dataChanged(index(firstPosition / m_columns, firstColumn), index(lastPosition / m_columns, lastColumn));
}

void PosProductGridModel::setQuery(const QString &lowerQuery)
{
    if (lowerQuery == m_query)
        return;
    refilter(m_catalogue, lowerQuery);
}

void PosProductGridModel::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

void PosProductGridModel::refilter(ProductCatalogue catalogue, QString lowerQuery)
{
    beginResetModel();
    m_catalogue = std::move(catalogue);
    m_query = std::move(lowerQuery);
    if (m_query.isEmpty())
        m_matches.clear();
    else
        m_matches = m_catalogue.filter(m_query, ProductCatalogue::SearchIn::nameBarcode);
    endResetModel();
}

const ProductModel &PosProductGridModel::match(int position) const
{
    return m_catalogue.at(m_query.isEmpty() ? std::size_t(position) : std::size_t(m_matches[std::size_t(position)]));
}

const ProductModel *PosProductGridModel::productAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const int position = index.row() * m_columns + index.column();
    return position < matchCount() ? &match(position) : nullptr;
}

int PosProductGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : (matchCount() + m_columns - 1) / m_columns;
}

int PosProductGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

QImage PosProductGridModel::image(const ProductModel &product) const
{
    if (!product.imageUrl() || product.imageUrl()->isEmpty())
        return {};
    const QString url = *product.imageUrl();
    const QImage cached = ui::NetworkImageCache::cached(QUrl(url));
    if (cached.isNull() && !m_requested.contains(url)) {
        m_requested.insert(url);
        async::fireAndForget(loadGridImage(url, QPointer<PosProductGridModel>(const_cast<PosProductGridModel *>(this))),
                             QStringLiteral("Product image"));
    }
    return cached;
}

QVariant PosProductGridModel::data(const QModelIndex &index, int role) const
{
    const ProductModel *product = productAt(index);
    if (!product)
        return {};
    switch (role) {
    case Qt::DisplayRole: return product->name();
    case Qt::ToolTipRole: return ui::plainToolTip(product->name()); // the whole name where the card shortens it
    case Qt::AccessibleTextRole: return productCardLabel(*product);
    case Qt::AccessibleDescriptionRole: return QStringLiteral("Double tap to add to cart");
    case WebProductCardDelegate::ProductRole: return QVariant::fromValue(*product);
    case WebProductCardDelegate::ImageRole: return image(*product);
    default: return {};
    }
}

// ---- Screen ----

PosWebScreen::PosWebScreen(state::AppScope &scope, Navigator &, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_cart(cartProvider(scope)), m_products(productsProvider(scope))
{
    setObjectName(QStringLiteral("posWebScreen"));
    m_productsWatch = m_products.watch();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Laid out for desktop widths; a narrower window squeezes it rather than growing wider.
    row->setSizeConstraint(QLayout::SetNoConstraint);

    auto *area = new QWidget(this);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    m_search = new QLineEdit(area);
    m_search->setObjectName(QStringLiteral("posSearchField"));
    m_search->setPlaceholderText(l10n(this).posSearchHint());
    m_search->addAction(ui::Icons::icon(ui::Icon::search, themeColors::muted(this)), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(48);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid transparent; border-radius: 12px; padding: 0 8px; font-size: 15px; }"
                                           "QLineEdit:focus { border: 1px solid %2; }")
                                .arg(themeColors::css(themeColors::card(this)), AppColors::primary.name()));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchQuery = text.toLower();
        m_model->setQuery(m_searchQuery);
        refreshProducts();
    });
    connect(m_search, &QLineEdit::returnPressed, this, &PosWebScreen::addScannedCode);
    column->addWidget(m_search);

    m_gridStack = new QStackedWidget(area);
    m_gridStack->addWidget(new LoadingIndicator(m_gridStack));
    m_message = new QLabel(m_gridStack);
    m_message->setObjectName(QStringLiteral("posGridMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(themeColors::css(themeColors::muted(this))));
    m_gridStack->addWidget(m_message);

    m_model = new PosProductGridModel(this);
    m_grid = newProductGrid(m_model, m_cart, QStringLiteral("posProductGrid"), m_gridStack);
    m_grid->setItemDelegate(new WebProductCardDelegate(m_grid));
    // A grid page laid out while hidden (in the stack, or before the screen first shows) learns
    // its viewport's width only when it shows, and the cart beside it can take more room while
    // the window keeps its size (a sale on credit): lay the tiles out again then.
    m_grid->viewport()->installEventFilter(this);
    m_gridStack->addWidget(m_grid);
    column->addWidget(m_gridStack, 1);
    row->addWidget(area, 1);

    auto *holder = new QWidget(this);
    m_cartHolder = holder;
    m_row = row;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 24, 24, 24);
    auto *card = new QFrame(holder);
    card->setObjectName(QStringLiteral("posCartCard"));
    card->setStyleSheet(QStringLiteral("#posCartCard { background: %1; border-radius: 12px; }").arg(themeColors::css(themeColors::card(this))));
    AppShadows::cast(card, AppShadows::medium(), 12);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cartSection = new WebCartSection(scope, card);
    cardLayout->addWidget(m_cartSection);
    holderLayout->addWidget(card);
    row->addWidget(holder, 0);

    // The "Getting Started" card floats over the product area.
    // The card shows and hides itself with the profile; the frame around it is ours to hide on
    // narrow windows.
    m_checklist = floatingChecklist(scope, QStringLiteral("posOnboardingChecklist"), this, this);
    m_checklistFrame = m_checklist->parentWidget();
    m_checklistFrame->raise();

    connect(&m_products, &state::ProviderBase::changed, this, [this] { m_productsChanged(); });
    refreshProducts();
}

void PosWebScreen::park()
{
    m_productsChanged.park();
    m_cartSection->park();
}

void PosWebScreen::startOver()
{
    m_search->clear();
    m_cartSection->startOver();
    m_productsChanged.unpark();
}

PosWebScreen::~PosWebScreen() = default;

int PosWebScreen::maxTileWidth(int windowWidth) { return ResponsiveHelper::isDesktopLarge(windowWidth) ? 240 : 220; }

int PosWebScreen::cartPanelWidth(int windowWidth)
{
    if (ResponsiveHelper::isDesktopLarge(windowWidth))
        return 420;
    return windowWidth >= 1366 ? 380 : 340;
}

void PosWebScreen::refreshProducts()
{
    ProductGridPage page = feedProductGrid(m_products.value(), m_model, m_searchQuery);
    if (page == ProductGridPage::message) {
        m_message->setText(l10n(this).posProductsError());
    } else if (page == ProductGridPage::grid && m_model->matchCount() == 0) {
        // Nothing matches the search: the message page says so.
        m_message->setText(l10n(this).posNoProducts());
        page = ProductGridPage::message;
    }
    m_gridStack->setCurrentIndex(int(page));
    if (page == ProductGridPage::grid)
        layoutGrid();
}

void PosWebScreen::layoutGrid()
{
    // The grid's own width less room for its scroll bar, shown or not: a viewport that the scroll
    // bar narrows after the tiles are laid out would push the last column out of sight, and the
    // grid's width is right even while it is hidden in the stack.
    const int scrollBar = m_grid->verticalScrollBar()->sizeHint().width();
    const int available = std::max(1, m_grid->contentsRect().width() - scrollBar);
    const int maxTile = maxTileWidth(window() ? window()->width() : width());
    const int columns = std::max(1, (available + kGridSpacing + maxTile + kGridSpacing - 1) / (maxTile + kGridSpacing));
    m_model->setColumns(columns);
    const int cellWidth = (available + kGridSpacing) / columns;
    const int tileWidth = cellWidth - kGridSpacing;
    const int cellHeight = int(tileWidth / kTileAspect) + kGridSpacing;
    m_grid->horizontalHeader()->setDefaultSectionSize(cellWidth);
    m_grid->verticalHeader()->setDefaultSectionSize(cellHeight);
}

void PosWebScreen::placeChecklist()
{
    if (!m_checklist)
        return;
    if (!m_checklist->isShowingCard() || !m_checklistFrame->isVisibleTo(this)) {
        m_checklistFrame->setGeometry(width() - 16, 16, 0, 0);
        keepRoomForChecklist(m_gridStack, 0);
        return;
    }
    // Over the product area's top right, below the search field, so that the customer field and
    // the cart beside it stay in reach while the card is shown; the tiles start below it.
    floatChecklistOverGrid(m_checklist, m_gridStack, this, 300);
}

// Below desktop widths, until the phone and tablet layouts exist, the cart panel goes under the
// grid at full width instead of being squeezed beside it.
void PosWebScreen::arrangeForWidth()
{
    const int windowWidth = window() ? window()->width() : width();
    const bool desktop = ResponsiveHelper::isDesktop(windowWidth);
    m_row->setDirection(desktop ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_cartHolder->layout()->setContentsMargins(desktop ? 0 : 24, desktop ? 24 : 0, 24, 24);
    // The panel's width follows the window alone, never what the panel shows (a long name, a
    // large amount): the grid and the "Getting Started" card beside it keep their places.
    m_cartHolder->setMinimumWidth(desktop ? cartPanelWidth(windowWidth) + 24 : 0);
    m_cartHolder->setMaximumWidth(desktop ? cartPanelWidth(windowWidth) + 24 : QWIDGETSIZE_MAX);
    m_row->setStretch(1, desktop ? 0 : 1);
    // The "Getting Started" card is for the wide layouts only.
    m_checklistFrame->setVisible(windowWidth >= 768);
}

void PosWebScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeForWidth();
    layoutGrid();
    // The areas are laid out by then.
    QMetaObject::invokeMethod(this, &PosWebScreen::placeChecklist, Qt::QueuedConnection);
}

void PosWebScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && m_search) {
        m_search->setPlaceholderText(l10n(this).posSearchHint());
        refreshProducts();
    }
}

// The card changes with the profile document: place it again whenever its content does.
bool PosWebScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_checklist && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &PosWebScreen::placeChecklist, Qt::QueuedConnection);
    if (m_grid && watched == m_grid->viewport() && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        layoutGrid();
    return QWidget::eventFilter(watched, event);
}

void PosWebScreen::addProductAt(int position)
{
    if (position >= 0 && position < m_model->matchCount())
        m_cart.addProduct(m_model->match(position));
}

// A barcode scanner types the code and Enter: an exact barcode adds its product and clears the
// search for the next scan.
void PosWebScreen::addScannedCode()
{
    const auto *catalogue = m_products.value().valueOrNull();
    if (!catalogue)
        return;
    const QString code = m_search->text().trimmed();
    if (const ProductModel *product = catalogue->findByBarcode(code)) {
        m_cart.addProduct(*product);
        m_search->clear();
    } else if (!catalogue->isComplete()) {
        async::fireAndForget(addScannedOnceWhole(&m_products, m_cart, m_search, code), QStringLiteral("Scanned code"));
    }
}

} // namespace tolvex
