/*
 * Builds a catalogue page once, in the constructor, and then refills the same widgets. User
 * actions and provider signals change a little state (search text, page number, view choice, width
 * class) and end in refresh(), which turns that state and the product list into what is shown. The
 * table, the grid and the cards share one model that holds just the current page. A stack switches
 * between the loading sign, the content and a short-lived placeholder for errors or an empty list.
 * Width changes go through applyLayout(). CSV import and export are coroutines that may outlive
 * the screen, so they hold it by a QPointer and look at it again after waiting.
 */
#include "features/products/screens/products_web_screen.h"

#include "core/design/app_colors.h"
#include "core/services/csv_service.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/plain_failure.h"
#include "features/products/providers/products_provider.h"
#include "features/products/screens/add_product_modal.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "features/products/widgets/product_delegates.h"
#include "features/products/widgets/product_page_model.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icons.h"
#include "features/products/widgets/product_snack.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace tolvex {

namespace {


// Only the outlined kind carries the "variant" property; a filled button has none and takes a
// white icon instead of the theme's text colour. The object name matters too: changeEvent() finds
// the add buttons by theirs.
QPushButton *headerButton(const QString &text, ui::Icon icon, const QString &name, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    if (filled) {
        button->setIcon(ui::Icons::icon(icon, Qt::white));
    } else {
        button->setProperty("variant", QStringLiteral("outlined"));
        button->setIcon(ui::Icons::icon(icon, themeColors::onSurface(parent)));
    }
    return button;
}

// One pixel-perfect list view setup shared by the grid and the cards.
QListView *productListView(const QString &name, QWidget *parent)
{
    auto *view = new QListView(parent);
    view->setObjectName(name);
    // One measured item stands for the others, which lets the list lay out without asking the
    // delegate for every row. It holds only while the delegate gives all items the same size.
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
    // Hover drawing needs move events with no button pressed. NoSelection does not stop clicked(),
    // which is what opens a product.
    view->setMouseTracking(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 6px; }"));
    return view;
}

} // namespace

// The order of building counts: buildContent() uses m_model and m_area, and applyLayout() touches
// both headers, the grid and the footer, so these have to exist before it runs. The two watch
// handles are members, so they are held for as long as the screen lives.
ProductsWebScreen::ProductsWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    setObjectName(QStringLiteral("productsScreen"));
    m_model = new ProductPageModel(this);

    auto *layout = new QVBoxLayout(this);
    m_narrowHeader = buildNarrowHeader();
    // Both headers exist all the time and applyLayout() shows one of them. That is why the search
    // fields and the view toggles are kept in lists: whatever changes in one header has to be
    // repeated in the other.
    m_wideHeader = buildWideHeader();
    // The window's width picks the layout; neither header may hold the window wider.
    m_narrowHeader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_wideHeader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(m_narrowHeader);
    layout->addWidget(m_wideHeader);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("productsCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#productsCard { background-color: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    m_area = new QStackedWidget(card);
    m_loading = new LoadingIndicator(m_area);
    m_loading->setObjectName(QStringLiteral("productsLoading"));
    m_area->addWidget(m_loading);
    m_content = buildContent();
    m_area->addWidget(m_content);
    cardLayout->addWidget(m_area);
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    layout->addWidget(card, 1);

    auto &list = productsProvider(scope);
    auto &flags = productsSyncStatusProvider(scope);
    m_listWatch = list.watch();
    m_flagsWatch = flags.watch();
    // Both signals lead to the same full refresh, since a change of the sync flags alone also
    // alters the page handed to the model. With this as context the connections end with the
    // screen.
    connect(&list, &state::ProviderBase::changed, this, [this] { refresh(); });
    connect(&flags, &state::ProviderBase::changed, this, [this] { refresh(); });
    applyLayout();
    refresh();
}

ProductsWebScreen::~ProductsWebScreen() = default;

// Each bound belongs to the wider class: 599 gives 2 columns and 600 gives 3, 1439 gives 4 and
// 1440 gives 5.
int ProductsWebScreen::gridColumns(int windowWidth)
{
    if (windowWidth < 600)
        return 2;
    if (windowWidth < 1024)
        return 3;
    if (windowWidth < 1440)
        return 4;
    return 5;
}

QLineEdit *ProductsWebScreen::buildSearchField(const QString &hint, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("productsSearch"));
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    field->setProperty("dense", true); // a toolbar's height: the theme's tall padding would cut its text
    field->setMinimumHeight(40);
    field->addAction(ui::Icons::icon(ui::Icon::search, themeColors::onSurfaceVariant(parent)), QLineEdit::LeadingPosition);
    // textEdited comes from the user's edits and not from setText(), so onSearchChanged() can copy
    // the text into the other field without being called again by it.
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { onSearchChanged(text); });
    m_searchFields << field;
    return field;
}

QWidget *ProductsWebScreen::buildViewToggle(QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("productsViewToggle"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#productsViewToggle { border: 1px solid %1; border-radius: 8px; background: transparent; }")
                           .arg(themeColors::css(themeColors::divider(this))));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    auto *listButton = new ui::IconButton(ui::Icon::viewList, themeColors::onSurface(this), 20, box);
    listButton->setObjectName(QStringLiteral("productsListToggle"));
    listButton->setToolTip(QStringLiteral("List view"));
    listButton->setRadius(6);
    auto *gridButton = new ui::IconButton(ui::Icon::gridView, themeColors::onSurface(this), 20, box);
    gridButton->setObjectName(QStringLiteral("productsGridToggle"));
    gridButton->setToolTip(QStringLiteral("Grid view"));
    gridButton->setRadius(6);
    connect(listButton, &QAbstractButton::clicked, this, [this] { setGridView(false); });
    connect(gridButton, &QAbstractButton::clicked, this, [this] { setGridView(true); });
    row->addWidget(listButton);
    row->addWidget(gridButton);
    // This runs once for each header, so each list ends up with two buttons and refresh() marks
    // the active view on both.
    m_listToggles << listButton;
    m_gridToggles << gridButton;
    return box;
}

QWidget *ProductsWebScreen::buildNarrowHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("productsNarrowHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildSearchField(QStringLiteral("Search products..."), header));
    // The actions keep their whole labels and wrap onto a second line on a narrow phone.
    auto *actions = new QWidget(header);
    auto *row = new ui::FlowLayout(actions, 8, 8);
    row->addWidget(buildViewToggle(header));
    auto *exportButton = headerButton(QStringLiteral("Export"), ui::Icon::download, QStringLiteral("productsExport"), false, header);
    auto *importButton = headerButton(QStringLiteral("Import"), ui::Icon::upload, QStringLiteral("productsImport"), false, header);
    // The wide header uses the same object names for its buttons. A search by name under the
    // screen therefore gives two matches, which changeEvent() relies on to relabel both add
    // buttons.
    auto *addButton = headerButton(l10n(this).addProduct(), ui::Icon::add, QStringLiteral("productsAdd"), true, header);
    for (QPushButton *button : {exportButton, importButton, addButton})
        row->addWidget(button);
    // The coroutine receives a QPointer made from this, so after a wait it can tell whether the
    // screen still exists.
    connect(exportButton, &QPushButton::clicked, this, [this] { async::fireAndForget(handleExportCsv(this), QStringLiteral("Products export")); });
    connect(importButton, &QPushButton::clicked, this, [this] { async::fireAndForget(handleImportCsv(this), QStringLiteral("Products import")); });
    connect(addButton, &QPushButton::clicked, this, [this] { showAddProductModal(std::nullopt); });
    column->addWidget(actions);
    return header;
}

QWidget *ProductsWebScreen::buildWideHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("productsWideHeader"));
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    // The search stands beside the actions where the page has room for its whole hint, else on a
    // row of its own above them (placeWideSearch).
    m_wideSearchRow = new QHBoxLayout;
    m_wideSearchRow->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(m_wideSearchRow);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rows->addLayout(row);
    m_wideActionsRow = row;
    // The field starts in the actions row, and placeWideSearch() moves it between the two rows
    // later. m_wideSearchRow stays empty until the first move.
    m_wideSearch = buildSearchField(QStringLiteral("Search by product name, SKU, or category..."), header);
    row->addWidget(m_wideSearch, 1);
    // The gap is a widget and not layout spacing so that it can be hidden when the search leaves
    // the row; otherwise 16 px would remain before the toggle.
    m_wideSearchGap = new QWidget(header);
    m_wideSearchGap->setFixedWidth(16);
    row->addWidget(m_wideSearchGap);
    row->addWidget(buildViewToggle(header));
    row->addStretch(1);
    auto *exportButton = headerButton(QStringLiteral("Export CSV"), ui::Icon::download, QStringLiteral("productsExport"), false, header);
    auto *importButton = headerButton(QStringLiteral("Import CSV"), ui::Icon::upload, QStringLiteral("productsImport"), false, header);
    auto *addButton = headerButton(l10n(this).addProduct(), ui::Icon::add, QStringLiteral("productsAdd"), true, header);
    // Centred, not stretched: a row of fixed heights takes the smallest of them, which would
    // squeeze the outlined buttons (a border taller) below their text.
    row->addWidget(exportButton, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(importButton, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addWidget(addButton, 0, Qt::AlignVCenter);
    connect(exportButton, &QPushButton::clicked, this, [this] { async::fireAndForget(handleExportCsv(this), QStringLiteral("Products export")); });
    connect(importButton, &QPushButton::clicked, this, [this] { async::fireAndForget(handleImportCsv(this), QStringLiteral("Products import")); });
    connect(addButton, &QPushButton::clicked, this, [this] { showAddProductModal(std::nullopt); });
    return header;
}

// Makes the three views over the one model, so a single setPage() fills them all and a change of
// view needs no data to be moved. The footer below them serves whichever view is current.
QWidget *ProductsWebScreen::buildContent()
{
    auto *content = new QWidget(m_area);
    content->setObjectName(QStringLiteral("productsContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_views = new QStackedWidget(content);

    m_table = new QTableView(m_views);
    m_table->setObjectName(QStringLiteral("productsTable"));
    m_table->setModel(m_model);
    // A view does not take ownership of its delegate, so the delegate is given the view as its
    // parent and goes with it. The grid and the cards do the same.
    m_table->setItemDelegate(new ProductTableDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(52);
    m_table->horizontalHeader()->setFixedHeight(44);
    // The name takes what the other columns leave: they are as wide as what they show.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ProductPageModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setMouseTracking(true);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setStyleSheet(QStringLiteral("QTableView { background: transparent; } QTableView::item { border-bottom: 1px solid %1; }")
                               .arg(themeColors::css(themeColors::divider(this))));
    // In the table only the name and the actions cells open a product, while in the grid and the
    // cards a click anywhere on an item does.
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == ProductPageModel::NameColumn || index.column() == ProductPageModel::ActionsColumn)
            openProductAt(index);
    });
    m_views->addWidget(m_table);

    m_grid = productListView(QStringLiteral("productsGrid"), m_views);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setWrapping(true);
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new ProductTileDelegate(m_grid));
    connect(m_grid, &QListView::clicked, this, [this](const QModelIndex &index) { openProductAt(index); });
    // The viewport can change width while the screen does not, as when the scroll bar comes or
    // goes, so the screen's own resizeEvent() is not enough to keep the cells fitted.
    m_grid->viewport()->installEventFilter(this);
    m_views->addWidget(m_grid);

    m_cards = productListView(QStringLiteral("productsCards"), m_views);
    m_cards->setModel(m_model);
    m_cards->setItemDelegate(new ProductCardDelegate(m_cards));
    connect(m_cards, &QListView::clicked, this, [this](const QModelIndex &index) { openProductAt(index); });
    m_views->addWidget(m_cards);
    column->addWidget(m_views, 1);

    auto *footer = new QWidget(content);
    footer->setObjectName(QStringLiteral("productsFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    m_footerText = new QLabel(footer);
    m_footerText->setObjectName(QStringLiteral("productsFooterText"));
    row->addWidget(m_footerText);
    row->addStretch(1);
    m_prev = new QPushButton(footer);
    m_prev->setObjectName(QStringLiteral("productsPrev"));
    m_next = new QPushButton(footer);
    m_next->setObjectName(QStringLiteral("productsNext"));
    for (QPushButton *button : {m_prev, m_next}) {
        button->setProperty("variant", QStringLiteral("outlined"));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    // No bounds are checked here: refresh() disables Previous on the first page and Next on the
    // last, which keeps both steps in range.
    connect(m_prev, &QPushButton::clicked, this, [this] { changePage(m_currentPage - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { changePage(m_currentPage + 1); });
    column->addWidget(footer);
    return content;
}

// Runs on every resize. The grid cells and the place of the search depend on the exact width and
// are worked out each time; the rest changes only when the width crosses between narrow and wide.
void ProductsWebScreen::applyLayout()
{
    const int width = ResponsiveHelper::screenWidth(this);
    const bool narrow = ResponsiveHelper::isMobile(width);
    updateGridCells();
    placeWideSearch();
    // m_narrow is empty until the first call and an empty optional equals neither true nor false,
    // so the constructor's call always goes on to set the margins, the visible header and the
    // button texts.
    if (m_narrow == narrow)
        return;
    m_narrow = narrow;
    const int margin = narrow ? 12 : 16;
    layout()->setContentsMargins(margin, margin, margin, margin);
    layout()->setSpacing(margin);
    m_narrowHeader->setVisible(narrow);
    m_wideHeader->setVisible(!narrow);
    m_footerText->setStyleSheet(QStringLiteral("font-size: %1px;").arg(narrow ? 12 : 14));
    m_prev->setText(narrow ? QStringLiteral("Prev") : QStringLiteral("Previous"));
    m_next->setText(QStringLiteral("Next"));
    for (QPushButton *button : {m_prev, m_next})
        button->setMinimumHeight(narrow ? 30 : 36);
    // The choice between cards and table and the last word of the footer depend on m_narrow, so
    // they have to be worked out again after it flips.
    refresh();
}

void ProductsWebScreen::updateGridCells()
{
    const int columns = gridColumns(ResponsiveHelper::screenWidth(this));
    // Room for the scroll bar is kept even before it shows, so that its arrival never wraps a
    // column onto the next row.
    int available = m_grid->viewport()->width();
    // Say the bar takes 16 px: while it is hidden a viewport of 1000 counts as 984, and once it
    // shows the viewport itself measures 984, so the cell size is the same in both cases.
    if (!m_grid->verticalScrollBar()->isVisible())
        available -= m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
    const QSize cell = ProductTileDelegate::cellSize(available, columns);
    // Setting the grid size lays the items out again, so an unchanged cell is left alone.
    if (m_grid->gridSize() != cell)
        m_grid->setGridSize(cell);
}

bool ProductsWebScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        updateGridCells();
    // The event is only observed: the base class's answer is passed on, so the viewport still gets
    // its resize.
    return QWidget::eventFilter(watched, event);
}

// Decides from real widths whether the wide search fits beside the buttons, and moves it if it is
// in the wrong row. Safe to repeat at each resize, because it returns early when the field is
// already where it belongs.
void ProductsWebScreen::placeWideSearch()
{
    // The hint's words, the search icon before them and the field's padding and frame.
    const int whole = m_wideSearch->fontMetrics().horizontalAdvance(m_wideSearch->placeholderText()) + 80;
    // The field asks for its whole hint unless the screen is narrower. With a whole of 420, a
    // screen 1200 wide gives a minimum of 420 and one 300 wide gives 260; the inner max keeps the
    // value from going negative below 40. The maximum on the next line is at least whole, so it
    // never falls under this minimum.
    m_wideSearch->setMinimumWidth(std::min(whole, std::max(0, width() - 40)));
    m_wideSearch->setMaximumWidth(std::max(whole, 400));
    // Adds up what the row needs without the search and its gap, whether or not they are in it
    // now, so the result does not depend on where the field stands. Items without a widget are
    // spacers: the two fixed ones add 12 each and the stretch adds nothing.
    int actions = 0;
    for (int i = 0; i < m_wideActionsRow->count(); ++i) {
        QWidget *item = m_wideActionsRow->itemAt(i)->widget();
        if (item && item != m_wideSearch && item != m_wideSearchGap)
            actions += item->sizeHint().width();
        else if (!item)
            actions += m_wideActionsRow->itemAt(i)->sizeHint().width();
    }
    // A header without a width yet is replaced by the screen's width less the two side margins of
    // 16 that the wide layout uses.
    const int room = m_wideHeader->contentsRect().width() > 0 ? m_wideHeader->contentsRect().width() : width() - 32;
    // The 16 is the gap's width. With a whole of 420 and actions of 560 the row needs 996: a room
    // of 1000 puts the search beside the buttons, 990 puts it above them.
    const bool beside = room >= whole + 16 + actions;
    // The current place is read from the layout itself, where indexOf() gives -1 for a widget not
    // in the row, so there is no separate flag to keep in step.
    if (beside == (m_wideActionsRow->indexOf(m_wideSearch) >= 0))
        return;
    if (beside) {
        // Taking a widget out of a layout neither deletes it nor changes its parent, so it can go
        // straight into the other row. It returns at index 0, ahead of the gap, with the stretch
        // it was built with.
        m_wideSearchRow->removeWidget(m_wideSearch);
        m_wideActionsRow->insertWidget(0, m_wideSearch, 1);
    } else {
        m_wideActionsRow->removeWidget(m_wideSearch);
        m_wideSearchRow->addWidget(m_wideSearch, 1, Qt::AlignLeft);
    }
    m_wideSearchGap->setVisible(beside);
}

void ProductsWebScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void ProductsWebScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        // Each header has its own add button under this name. The refresh() after the loop builds
        // an error or empty placeholder anew, so its words follow the language as well.
        for (auto *button : findChildren<QPushButton *>(QStringLiteral("productsAdd")))
            button->setText(l10n(this).addProduct());
        refresh();
    }
}

void ProductsWebScreen::onSearchChanged(const QString &text)
{
    // Brings the other header's field in line, so the search survives a switch between narrow and
    // wide. The field being typed in already has this text and is skipped, which leaves its cursor
    // where it is.
    for (QLineEdit *field : std::as_const(m_searchFields)) {
        if (field->text() != text)
            field->setText(text);
    }
    // The query is kept in lower case, so typing "Ab" after "ab" counts as the same search and
    // refresh() can reuse its positions. The page goes back to the first because the old number
    // meant a page of other results.
    m_searchQuery = text.toLower();
    m_currentPage = 0;
    refresh();
}

// The page counts from 0 and must not be negative: refresh() pulls back a page past the end but
// does not check the lower side. All three views scroll up, so a later change of view also starts
// at the top of the new page.
void ProductsWebScreen::changePage(int page)
{
    m_currentPage = page;
    refresh();
    m_table->scrollToTop();
    m_grid->scrollToTop();
    m_cards->scrollToTop();
}

void ProductsWebScreen::setGridView(bool grid)
{
    m_isGridView = grid;
    refresh();
}

// The stack becomes the parent of the new widget, so callers give it up here. The old one is
// dropped first, so there is at most one placeholder.
void ProductsWebScreen::showPlaceholder(QWidget *placeholder)
{
    dropPlaceholder();
    m_placeholder = placeholder;
    m_area->addWidget(placeholder);
    m_area->setCurrentWidget(placeholder);
}

// Brings everything on show in line with the state and can be called at any time once the widgets
// exist. It settles on the first case that applies: loading, error, no products, then a page of
// products.
void ProductsWebScreen::refresh()
{
    // The toggles come before the early returns, so that a click on them shows even while the list
    // loads or has failed.
    for (auto *button : std::as_const(m_listToggles))
        button->setBackground(m_isGridView ? QColor() : themeColors::withAlpha(AppColors::primary, 0.18));
    for (auto *button : std::as_const(m_gridToggles))
        button->setBackground(m_isGridView ? themeColors::withAlpha(AppColors::primary, 0.18) : QColor());

    const auto &value = productsProvider(m_scope).value();
    // Only a long list's first screenful in: its count and pages would be the part's, so the
    // list shows as loading until the rest is in.
    if (value.isLoading() || (value.hasData() && !value.value().isComplete())) {
        m_area->setCurrentWidget(m_loading);
        return;
    }
    const AppLocalizations texts = l10n(this);
    if (value.hasError()) {
        // Retry invalidates the provider, whose change signal leads back here, possibly while this
        // very widget is still handling the click. That is the case dropPlaceholder() is careful
        // about.
        auto *error = new ErrorState(texts.somethingWentWrong(), [this] { productsProvider(m_scope).invalidate(); }, m_area);
        error->setObjectName(QStringLiteral("productsError"));
        showPlaceholder(error);
        return;
    }
    const ProductCatalogue &catalogue = value.value();
    // Without a search every product shows in list order: no positions are listed (an import's
    // commit would otherwise list the whole catalogue again on the window's thread).
    const bool everyProduct = m_searchQuery.isEmpty();
    if (everyProduct) {
        // m_filteredWith is non-empty exactly while the positions of a search are kept, so it also
        // serves as the sign that there is something to let go of.
        if (!m_filteredWith.isEmpty()) { // a search's positions and the list they were for go
            m_filtered = {};
            m_filteredFrom = ProductCatalogue();
            m_filteredWith.clear();
        }
    } else if (!(catalogue == m_filteredFrom) || m_searchQuery != m_filteredWith || m_filtered.size() > catalogue.size()) {
        m_filtered = catalogue.filter(m_searchQuery);
        m_filteredFrom = catalogue;
        m_filteredWith = m_searchQuery;
    }
    const int n = everyProduct ? int(catalogue.size()) : int(m_filtered.size());
    // Rounds up: 40 products make (40 + 19) / 20 = 2 pages, 41 make 3, and none make 0.
    const int pages = (n + kPageSize - 1) / kPageSize;
    // The list can shrink under the current page. On the third page (index 2) of 41 products,
    // removing one leaves 2 pages and the index drops to 1; with no pages it becomes 0.
    if (m_currentPage >= pages)
        m_currentPage = pages > 0 ? pages - 1 : 0;
    if (n == 0) {
        // The model is emptied too, so the hidden views do not hold on to the products of the last
        // page. Only an empty catalogue offers the add button; a search without matches shows text
        // alone.
        m_model->setPage({}, {});
        EmptyState *empty = m_searchQuery.isEmpty()
                                ? new EmptyState(ui::Icon::inventory, texts.noProducts(), texts.addFirstProduct(), texts.addProduct(),
                                                 [this] { showAddProductModal(std::nullopt); }, m_area)
                                : new EmptyState(ui::Icon::inventory, texts.noProducts(), texts.noData(), {}, {}, m_area);
        empty->setObjectName(QStringLiteral("productsEmpty"));
        showPlaceholder(empty);
        return;
    }
    // For page index 2 of 45 products, start is 40 and end is min(60, 45) = 45: five products, and
    // a footer that reads 41 to 45 of 45.
    const int start = m_currentPage * kPageSize;
    const int end = std::min(start + kPageSize, n);
    std::vector<ProductModel> page;
    page.reserve(std::size_t(end - start));
    // Without a search the loop index is itself the catalogue position; with one it is looked up
    // in m_filtered, which holds positions and not products.
    for (int i = start; i < end; ++i)
        page.push_back(catalogue.at(everyProduct ? std::size_t(i) : std::size_t(m_filtered[std::size_t(i)])));
    // Products do not wait for their sync flags: until those have data the page goes out with
    // default flags, and the provider's change signal brings another refresh.
    const auto &flags = productsSyncStatusProvider(m_scope).value();
    m_model->setPage(std::move(page), flags.hasData() ? flags.value() : ProductSyncFlags());

    const bool narrow = m_narrow.value_or(false);
    m_footerText->setText(QStringLiteral("Showing %1 to %2 of %3 %4").arg(start + 1).arg(end).arg(n).arg(narrow ? "products" : "results"));
    m_prev->setEnabled(m_currentPage > 0);
    m_next->setEnabled(m_currentPage < pages - 1);
    // The grid, once chosen, wins at any width; the width only decides between cards and table.
    m_views->setCurrentWidget(m_isGridView ? static_cast<QWidget *>(m_grid) : narrow ? static_cast<QWidget *>(m_cards) : m_table);
    // The content becomes current before the placeholder is removed, so the stack has no need to
    // pick another page to show in between.
    m_area->setCurrentWidget(m_content);
    dropPlaceholder();
}

// The old placeholder may be running the click that got here (Retry): it goes later, and out
// of sight and out of name at once.
void ProductsWebScreen::dropPlaceholder()
{
    if (!m_placeholder)
        return;
    // removeWidget() only takes the widget out of the stack; it stays alive as a child, hence the
    // explicit hide and the delayed deletion. Clearing the pointer at the end makes a second call
    // do nothing.
    m_area->removeWidget(m_placeholder);
    m_placeholder->hide();
    m_placeholder->setObjectName(QString());
    m_placeholder->deleteLater();
    m_placeholder.clear();
}

// The row counts within the page on show and not within the catalogue, so the product has to come
// from the model.
void ProductsWebScreen::openProductAt(const QModelIndex &index)
{
    if (index.isValid() && index.row() < m_model->rowCount())
        showAddProductModal(m_model->product(index.row()));
}

void ProductsWebScreen::showAddProductModal(const std::optional<ProductModel> &product)
{
    AddProductModal::open(this, m_scope, product);
}

// Picks and reads a file, uploads its products under a progress dialog, then reports. Being static
// with self held by value, it keeps no bare pointer to the screen across a wait. Once the upload
// has begun, closing the screen does not end it; only the report is left out.
QCoro::Task<> ProductsWebScreen::handleImportCsv(QPointer<ProductsWebScreen> self)
{
    auto picked = ProductCsvService::importProducts();
    CsvImportResult result = co_await std::move(picked);
    if (!self)
        co_return;
    // With nothing to add, the result dialog appears only if there are errors to tell; an empty
    // result without errors ends quietly.
    if (result.products.empty()) {
        if (result.hasErrors()) {
            auto shown = showImportResultDialog(self, 0, result.skippedCount, result.errors);
            co_await std::move(shown);
        }
        co_return;
    }
    // The service is copied into the coroutine, where it lives until the upload ends even if the
    // screen goes first. The total is likewise read now, because the products are moved away
    // below.
    const ProductsService service = productsServiceProvider(self->m_scope).value();
    const int total = int(result.products.size());
    // The dialog is a child of the screen and can vanish with it during the upload, so both the
    // progress callback and the code after the wait test the pointer.
    QPointer<ImportProgressDialog> progress = new ImportProgressDialog(total, result.skippedCount, self);
    connect(progress, &ui::ModalDialog::finished, progress, &QObject::deleteLater);
    progress->open();
    // A failed upload throws and returns no count, so the callback notes the last one reported. If
    // it had reached 500 of 1200 before the failure, the result shows 500 added together with the
    // error.
    auto lastDone = std::make_shared<int>(0);
    QStringList errors = result.errors;
    int added = 0;
    try {
        auto upload = service.addProductsBatch(std::move(result.products), [progress, lastDone](int done, int) {
            *lastDone = done;
            if (progress)
                progress->setDone(done);
        });
        added = co_await std::move(upload);
    } catch (const std::exception &error) {
        added = *lastDone;
        errors << QStringLiteral("Upload failed: ") + plainFailureText(error, QStringLiteral("Products upload"));
    }
    if (progress)
        progress->accept();
    if (self) {
        auto shown = showImportResultDialog(self, added, result.skippedCount, errors);
        co_await std::move(shown);
    }
}

// self has to be alive on entry, since it is read before the first wait; after each wait it is
// tested again.
QCoro::Task<> ProductsWebScreen::handleExportCsv(QPointer<ProductsWebScreen> self)
{
    // Every product: the rest of a large catalogue first when only its first screenful is in.
    auto waiting = ProductsProvider::wholeList(&productsProvider(self->m_scope));
    const std::optional<ProductCatalogue> whole = co_await std::move(waiting);
    if (!self)
        co_return;
    // A list that could not be had and one that is empty get the same notice, and no file is
    // written.
    if (!whole || whole->isEmpty()) {
        showProductSnack(self, QStringLiteral("No products to export"), productColors::warning);
        co_return;
    }
    std::vector<ProductModel> products = whole->toVector();
    // Counted before the vector is moved into the export, which would leave nothing reliable to
    // count for the message.
    const int count = int(products.size());
    try {
        auto exported = ProductCsvService::exportToDownloads(std::move(products));
        const std::optional<QString> path = co_await std::move(exported);
        // An export that ends without a path shows no message at all, neither success nor failure.
        if (self && path)
            showProductSnack(self, QStringLiteral("✅ Exported %1 products to CSV").arg(count), productColors::success);
    } catch (const std::exception &error) {
        const QString why = plainFailureText(error, QStringLiteral("Products export"));
        if (self)
            showProductSnack(self, QStringLiteral("Export failed: ") + why, productColors::error);
    }
}

} // namespace tolvex
