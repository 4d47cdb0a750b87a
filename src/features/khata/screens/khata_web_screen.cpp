/*
 * Draws the ledger's main page: header buttons, three figures, search and sort, the customer list
 * and, on a wide window, a panel for the selected customer. The sorted list, the figures and the
 * sync status are watched for as long as the screen lives, and their changes go to
 * showCustomers(), showStats() and the list model. Search text goes straight to the model, while a
 * chosen order is set on the sort provider. applyLayout() switches between compact and wide at
 * kWideFrom, and by that mode tapped() either opens the customer's own page or calls select() to
 * fill the panel.
 */
#include "features/khata/screens/khata_web_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/khata/widgets/customer_detail_panel.h"
#include "features/khata/widgets/customer_list.h"
#include "features/khata/widgets/khata_widgets.h"
#include "l10n/app_localizations.h"
#include "platform/clock/clock.h"
#include "platform/os/share_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace tolvex {

namespace khata_screen_impl {

// A sort order with its words for the wide and for the compact box.
struct SortLabels {
    CustomerSortOption option;
    const char *wide;
    const char *compact;
};
// The position of a row counts twice: applyLayout() renames the box's items by it, and the
// constructor uses the option's number as the box's index. The rows must therefore stand in the
// order of the options' numeric values.
constexpr SortLabels kSortLabels[] = {
    {CustomerSortOption::highestDebt, "Highest Debt First", "Highest Debt"},
    {CustomerSortOption::recentlyActive, "Recently Active", "Recent"},
    {CustomerSortOption::alphabetical, "Alphabetical A-Z", "A-Z"},
    {CustomerSortOption::oldestDue, "Oldest Due First", "Oldest Due"},
};

// One figure: the title with its tinted icon, the value, the subtitle.
class SummaryCard : public QWidget {
public:
    SummaryCard(const char *name, const QString &wideTitle, const QString &compactTitle, ui::Icon icon, const QColor &colour,
                QWidget *parent)
        : QWidget(parent), m_wideTitle(wideTitle), m_compactTitle(compactTitle)
    {
        // The name comes before the style sheet, which selects the card by it. The selector also
        // keeps background and border off the labels inside.
        setObjectName(QLatin1String(name));
        // A plain QWidget subclass paints no style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                          .arg(objectName(), themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(16, 14, 16, 14);
        m_layout->setSpacing(6);
        auto *top = new QHBoxLayout;
        // Title and subtitle break onto more lines where a tablet's three cards leave them short.
        m_title = ui::textLabel(this);
        m_title->setObjectName(QStringLiteral("summaryTitle"));
        m_title->setWordWrap(true);
        m_title->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(themeColors::css(themeColors::muted(this))));
        top->addWidget(m_title, 1);
        m_iconBox = new QLabel(this);
        m_iconBox->setFixedSize(30, 30);
        m_iconBox->setAlignment(Qt::AlignCenter);
        m_iconBox->setPixmap(ui::Icons::pixmap(icon, colour, 18, devicePixelRatioF()));
        m_iconBox->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; border: none;")
                                     .arg(themeColors::css(themeColors::withAlpha(colour, 0.1))));
        top->addWidget(m_iconBox);
        m_layout->addLayout(top);
        m_value = new QLabel(this);
        m_value->setObjectName(QStringLiteral("summaryValue"));
        m_value->setStyleSheet(QStringLiteral("border: none;"));
        // Any width will do: the figure is made smaller to fit its card.
        m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_layout->addWidget(m_value);
        m_subtitle = ui::textLabel(this);
        m_subtitle->setWordWrap(true);
        m_subtitle->setObjectName(QStringLiteral("summarySubtitle"));
        m_subtitle->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(themeColors::css(themeColors::muted(this))));
        m_layout->addWidget(m_subtitle);
        // Comes last, since it writes the title and fits the figure and so needs the labels made
        // above.
        setCompact(false);
    }

    void setCompact(bool compact)
    {
        m_compact = compact;
        m_title->setText(compact ? m_compactTitle : m_wideTitle);
        fitValue();
    }

    // Narrower than a phone's three cards of 140 can be: the title takes the icon's place and
    // the card's margins shrink, so that its word reads whole.
    void setNarrow(bool narrow)
    {
        // The figure is not fitted again here: the callers change the card's width along with
        // this, and the resize that follows does it.
        m_iconBox->setVisible(!narrow);
        m_layout->setContentsMargins(narrow ? 10 : 16, 14, narrow ? 10 : 16, 14);
    }

    void set(const QString &value, const QString &subtitle)
    {
        m_value->setText(value);
        m_subtitle->setText(subtitle);
        // A longer amount may need a smaller font and a shorter one may go back to the full size,
        // without any resize to set that off.
        fitValue();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        fitValue();
    }

private:
    // The figure in bold at its size (20 compact, 24 wide), made smaller (down to 12) where the
    // card is narrower than it: an amount is never cut.
    void fitValue()
    {
        QFont font = m_value->font();
        font.setBold(true);
        // The width left for the figure inside the margins: a compact card of 140 leaves 140 - 32
        // = 108, a narrow one of 98 leaves 98 - 20 = 78.
        const int room = contentsRect().width() - m_layout->contentsMargins().left() - m_layout->contentsMargins().right();
        int size = m_compact ? 20 : 24;
        font.setPixelSize(size);
        // Starts from the full size each time, so the figure grows again when the card widens.
        // Without any room, as before the first layout, the loop is skipped and the full size
        // stays.
        while (size > 12 && room > 0 && QFontMetrics(font).horizontalAdvance(m_value->text()) > room)
            font.setPixelSize(--size);
        // Setting a font makes the layout work again, so an unchanged one is not set; fitValue()
        // runs at each resize.
        if (font != m_value->font())
            m_value->setFont(font);
    }

    QString m_wideTitle;
    QString m_compactTitle;
    QVBoxLayout *m_layout;
    QLabel *m_iconBox;
    QLabel *m_title;
    QLabel *m_value;
    QLabel *m_subtitle;
    bool m_compact = false;
};

// A phone's three cards: 140 wide, 12 apart, where the window holds them; narrower, they share
// its width (all three figures in view, none half off the screen).
constexpr int kCompactCardWidth = 140;
constexpr int kCompactCardGap = 12;

// Lines up the report's summary values in one column, 21 characters in: "Total Outstanding:" has
// 18 and gets three spaces, "Customers with Due:" has 19 and gets two. A label longer than 21
// would not be cut but would push its value to the right.
QString padded(const QString &label) { return label.leftJustified(21, QLatin1Char(' ')); }

} // namespace khata_screen_impl

using namespace khata_screen_impl;

KhataWebScreen::KhataWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    setObjectName(QStringLiteral("khataWebScreen"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(20, 16, 20, 16);
    page->setSpacing(14);

    // Header buttons.
    m_header = new QHBoxLayout;
    m_header->setSpacing(10);
    const QColor brandText = themeColors::readable(this, AppColors::primary);
    m_report = new QPushButton(ui::Icons::icon(ui::Icon::download, brandText), QStringLiteral("Download Report"), this);
    m_report->setObjectName(QStringLiteral("downloadReportButton"));
    m_report->setMinimumHeight(40);
    m_report->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; padding: 0 14px; color: %1; background: transparent; }")
                                .arg(brandText.name()));
    connect(m_report, &QPushButton::clicked, this, &KhataWebScreen::downloadReport);
    m_add = new QPushButton(ui::Icons::icon(ui::Icon::personAdd, Qt::white), QStringLiteral("Add New Customer"), this);
    m_add->setObjectName(QStringLiteral("addCustomerButton"));
    m_add->setMinimumHeight(40);
    m_add->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 0 14px; color: white; background: %1; font-weight: 600; }")
                             .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_add, &QPushButton::clicked, this, [this] { AddCustomerModal::show(this, m_scope); });
    m_header->addStretch(1);
    m_header->addWidget(m_report);
    m_header->addWidget(m_add);
    page->addLayout(m_header);

    // Figures: an 80-high space while they load.
    m_figures = new QStackedWidget(this);
    auto *space = new QWidget(m_figures);
    space->setFixedHeight(80);
    m_figures->addWidget(space);
    m_figuresScroll = new QScrollArea(m_figures);
    m_figuresScroll->setFrameShape(QFrame::NoFrame);
    m_figuresScroll->setWidgetResizable(true);
    m_figuresScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_figureCards = new QWidget(m_figuresScroll);
    m_figureRow = new QHBoxLayout(m_figureCards);
    m_figureRow->setContentsMargins(0, 0, 0, 0);
    // The order is fixed: showStats() fills the cards by index, 0 outstanding, 1 collected, 2
    // customers. The list may hold nothing but SummaryCard, because other methods cast its entries
    // to that type without a check.
    m_cards << new SummaryCard("summaryOutstanding", QStringLiteral("Total Outstanding (Udhaar)"), QStringLiteral("Outstanding"),
                               ui::Icon::trendingUp, khata::debtRed(), m_figureCards)
            << new SummaryCard("summaryCollected", QStringLiteral("Collected Today"), QStringLiteral("Collected"), ui::Icon::wallet,
                               khata::paidGreen(), m_figureCards)
            << new SummaryCard("summaryCustomers", QStringLiteral("Active Customers"), QStringLiteral("Customers"),
                               ui::Icon::peopleOutline, AppColors::primary, m_figureCards);
    for (QWidget *card : m_cards)
        m_figureRow->addWidget(card, 1);
    m_figuresScroll->setWidget(m_figureCards);
    m_figures->addWidget(m_figuresScroll);
    page->addWidget(m_figures);

    // Search and sort.
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(10);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("khataSearchField"));
    m_search->addAction(ui::Icons::icon(ui::Icon::search, themeColors::muted(this)), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(42);
    m_search->setClearButtonEnabled(true);
    // The model is made further down, which is fine because the text cannot change before the
    // constructor ends. The list state is chosen again after each change, as a search can empty
    // the list or fill it again.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model->setSearch(text.toLower());
        showListState();
    });
    searchRow->addWidget(m_search, 1);
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("khataSortBox"));
    m_sort->setMinimumHeight(42);
    // The option travels as the item's data, so the text can be changed with the layout without
    // touching what a choice means.
    for (const auto &labels : kSortLabels)
        m_sort->addItem(QString::fromUtf8(labels.wide), int(labels.option));
    auto &sort = customerSortProvider(scope);
    m_sort->setCurrentIndex(int(sort.value()));
    // `activated` is sent only for a choice by the user. The index set from the provider further
    // down therefore does not come back here as a new choice.
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            customerSortProvider(m_scope).set(CustomerSortOption(m_sort->itemData(index).toInt()));
    });
    searchRow->addWidget(m_sort);
    page->addLayout(searchRow);

    // The customers, and on a wide window the panel beside them.
    auto *area = new QHBoxLayout;
    area->setSpacing(0);
    m_listCard = new QWidget(this);
    auto *listLayout = new QVBoxLayout(m_listCard);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The pages are addressed by number in showListState(), in the order added: 0 loading, 1
    // error, 2 empty, 3 the list.
    m_listStates = new QStackedWidget(m_listCard);
    m_listStates->addWidget(new LoadingIndicator(m_listStates));
    m_listError = new QLabel(QStringLiteral("Error loading data"), m_listStates);
    m_listError->setObjectName(QStringLiteral("khataListError"));
    m_listError->setAlignment(Qt::AlignCenter);
    m_listStates->addWidget(m_listError);
    const AppLocalizations texts = l10n(this);
    m_empty = new EmptyState(ui::Icon::peopleOutline, texts.noCustomers(), texts.addFirstCustomer(), texts.addCustomer(),
                             [this] { AddCustomerModal::show(this, m_scope); }, m_listStates);
    m_empty->setObjectName(QStringLiteral("khataEmptyState"));
    m_listStates->addWidget(m_empty);
    m_model = new CustomerListModel(this);
    m_list = new QListView(m_listStates);
    m_list->setObjectName(QStringLiteral("khataCustomerList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CustomerCardDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row for the whole list; the delegate must give its rows one common
    // height.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setCursor(Qt::PointingHandCursor);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { tapped(index.data(CustomerListModel::CustomerIdRole).toString()); });
    m_listStates->addWidget(m_list);
    listLayout->addWidget(m_listStates);
    area->addWidget(m_listCard);
    m_gap = new QWidget(this);
    m_gap->setFixedWidth(24);
    area->addWidget(m_gap);
    m_side = new QStackedWidget(this);
    m_prompt = new QWidget(m_side);
    m_prompt->setObjectName(QStringLiteral("khataSelectPrompt"));
    auto *promptLayout = new QVBoxLayout(m_prompt);
    promptLayout->addStretch(1);
    auto *promptIcon = new QLabel(m_prompt);
    promptIcon->setAlignment(Qt::AlignCenter);
    promptIcon->setPixmap(ui::Icons::pixmap(ui::Icon::peopleOutline, themeColors::muted(this), 64, devicePixelRatioF()));
    promptLayout->addWidget(promptIcon);
    auto *promptText = new QLabel(QStringLiteral("Select a customer to view details"), m_prompt);
    promptText->setAlignment(Qt::AlignCenter);
    promptText->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    promptLayout->addWidget(promptText);
    promptLayout->addStretch(1);
    m_prompt->setAttribute(Qt::WA_StyledBackground);
    m_prompt->setStyleSheet(QStringLiteral("QWidget#khataSelectPrompt { background: %1; border: 1px solid %2; border-radius: 16px; }")
                                .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    m_side->addWidget(m_prompt);
    area->addWidget(m_side, 1);
    page->addLayout(area, 1);

    auto &sorted = sortedCustomersProvider(scope);
    auto &stats = khataStatsProvider(scope);
    auto &sync = customersSyncStatusProvider(scope);
    // The handles keep the providers watched until the destructor lets them go. Changes sent while
    // watching begins, before the connections below, would not be heard, which is why the
    // constructor ends by drawing the figures and the list from the current values.
    m_listWatch = sorted.watch();
    m_statsWatch = stats.watch();
    m_syncWatch = sync.watch();
    connect(&sorted, &state::ProviderBase::changed, this, &KhataWebScreen::showCustomers);
    connect(&stats, &state::ProviderBase::changed, this, &KhataWebScreen::showStats);
    connect(&sync, &state::ProviderBase::changed, this, [this, &sync] {
        // Without data the model gets an empty map, so marks from an earlier state do not linger
        // after an error.
        m_model->setPending(sync.value().hasData() ? sync.value().value() : QMap<QString, bool>{});
    });
    connect(&sort, &state::ProviderBase::changed, this, [this, &sort] { m_sort->setCurrentIndex(int(sort.value())); });
    // The mode has to be known before the figures and the list are filled: fitFigures(), called
    // from showStats(), reads m_compact.
    applyLayout();
    showStats();
    showCustomers();
}

KhataWebScreen::~KhataWebScreen()
{
    // The sorted list goes with its last watcher, which the screen hears: here, while all of it
    // is still there, not after its members have gone.
    m_listWatch.reset();
    m_statsWatch.reset();
    m_syncWatch.reset();
}

void KhataWebScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

// Sets up the compact or the wide arrangement. The full work is done the first time and when the
// width crosses kWideFrom; other resizes take the short way at the top and adjust only sizes that
// depend on the exact width.
void KhataWebScreen::applyLayout()
{
    const int width = ResponsiveHelper::screenWidth(this);
    const bool compact = width < kWideFrom;
    if (m_layoutKnown && compact == m_compact) {
        // A fixed width sets minimum and maximum together. For compact the maximum is thereby
        // lifted, and the minimum must go back to 0 right after, or the card would demand that
        // enormous width.
        m_listCard->setFixedWidth(compact ? QWIDGETSIZE_MAX : (ResponsiveHelper::isDesktop(width) ? 420 : 340));
        if (compact) {
            m_listCard->setMinimumWidth(0);
            fitCompactCards();
        }
        return;
    }
    m_layoutKnown = true;
    m_compact = compact;
    // Header: two equal buttons across the row, or a row aligned to the right.
    m_header->setStretch(0, compact ? 0 : 1);
    // With the leading stretch at 0 and both buttons at 1, the buttons halve the row; the other
    // way round the stretch takes the free space and pushes them to the right.
    m_header->setStretchFactor(m_report, compact ? 1 : 0);
    m_header->setStretchFactor(m_add, compact ? 1 : 0);
    // Figures: a scrolling row of 140-wide cards, or three cards sharing the width.
    m_figureRow->setSpacing(compact ? kCompactCardGap : 10);
    for (QWidget *card : m_cards) {
        static_cast<SummaryCard *>(card)->setCompact(compact);
        // Undoes the fixed width that fitCompactCards() gave the cards; without it they would stay
        // at 140 or less on a wide window.
        if (!compact) {
            static_cast<SummaryCard *>(card)->setNarrow(false);
            card->setMinimumWidth(0);
            card->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    m_figuresScroll->setHorizontalScrollBarPolicy(compact ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (compact)
        fitCompactCards();
    else
        fitFigures();
    m_search->setPlaceholderText(compact ? QStringLiteral("Search...") : QStringLiteral("Search by Name or Mobile Number..."));
    // Relies on the items standing in the table's order. Only the words change: the selected index
    // and the items' data stay.
    for (int i = 0; i < m_sort->count(); ++i)
        m_sort->setItemText(i, QString::fromUtf8(compact ? kSortLabels[i].compact : kSortLabels[i].wide));
    m_gap->setVisible(!compact);
    m_side->setVisible(!compact);
    if (compact) {
        m_listCard->setMinimumWidth(0);
        m_listCard->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_listCard->setFixedWidth(ResponsiveHelper::isDesktop(width) ? 420 : 340);
    }
    // Compact only hides the selection: m_selectedId is kept, so the row is marked again when the
    // window widens. The panel stays inside the hidden m_side, and a new one is made below only if
    // there is none.
    m_model->setSelectedId(compact ? QString() : m_selectedId);
    if (!compact && !m_selectedId.isEmpty() && !m_panel)
        select(m_selectedId);
}

// Gives the three cards 140 each where they fit and an equal share of the width where they do not.
// At a screen width of 500, 460 remain inside the margins, the share is (460 - 24) / 3 = 145 and
// the cards get 140; at 360 the share is (320 - 24) / 3 = 98, so they get 98 and the narrow form.
void KhataWebScreen::fitCompactCards()
{
    const int count = int(m_cards.size());
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    const int shared = (room - (count - 1) * kCompactCardGap) / count;
    // The lower limit covers a window so small that the share is zero or negative, which is no
    // valid width.
    const int cardWidth = std::max(1, std::min(kCompactCardWidth, shared));
    for (QWidget *card : m_cards) {
        static_cast<SummaryCard *>(card)->setNarrow(cardWidth < kCompactCardWidth);
        card->setFixedWidth(cardWidth);
    }
    // Last, because titles and subtitles wrap by the new widths and so decide the height.
    fitFigures();
}

// Fixes the height of the scroll area to that of the cards, as it has no vertical scroll bar to
// reach a cut part. It has to run again whenever the cards' text or width changes. In compact mode
// the height of the horizontal bar is added whether or not the bar is showing, so that it does not
// cover the cards.
void KhataWebScreen::fitFigures()
{
    m_figureCards->adjustSize();
    const int scrollBar = m_compact ? m_figuresScroll->horizontalScrollBar()->sizeHint().height() : 0;
    m_figuresScroll->setFixedHeight(m_figureCards->sizeHint().height() + scrollBar + 2);
}

void KhataWebScreen::showStats()
{
    const auto &value = khataStatsProvider(m_scope).value();
    // An error is treated like loading here: the empty space takes the place of the cards, so no
    // old figures stay in view.
    if (!value.hasData()) {
        m_figures->setCurrentIndex(0);
        return;
    }
    const KhataStats &s = value.value();
    static_cast<SummaryCard *>(m_cards[0])->set(Formatters::currencyExact(s.totalOutstanding),
                                                s.customersWithDue == 1 ? QStringLiteral("1 customer with due")
                                                                        : QStringLiteral("%1 customers with due").arg(s.customersWithDue));
    static_cast<SummaryCard *>(m_cards[1])->set(Formatters::currencyExact(s.collectedToday), QStringLiteral("Payments received"));
    static_cast<SummaryCard *>(m_cards[2])->set(QString::number(s.customerCount), QStringLiteral("Total customer base"));
    m_figures->setCurrentIndex(1);
    // The new subtitles may wrap onto more or fewer lines than the old ones.
    fitFigures();
}

void KhataWebScreen::showCustomers()
{
    // The model is refilled only when there is data, so the rows already there remain through an
    // error and showListState() can go on showing them.
    const auto &value = sortedCustomersProvider(m_scope).value();
    if (value.hasData())
        m_model->setCustomers(value.value());
    showListState();
}

// Chooses the page of the list by the provider's state and the model's rows, so the model has to
// be up to date before the call. An error takes the list's place only if no customers were ever
// delivered; with earlier data the old rows stay. No rows, be it from an empty ledger or from a
// search without a match, gives the empty state.
void KhataWebScreen::showListState()
{
    const auto &value = sortedCustomersProvider(m_scope).value();
    if (value.isLoading())
        m_listStates->setCurrentIndex(0);
    else if (value.hasError() && !customersProvider(m_scope).lastData())
        m_listStates->setCurrentIndex(1);
    else
        m_listStates->setCurrentIndex(m_model->rowCount() == 0 ? 2 : 3);
}

void KhataWebScreen::tapped(const QString &customerId)
{
    // An index without an id yields an empty string, and select() would take that as a wish to
    // close the panel.
    if (customerId.isEmpty())
        return;
    // The id is encoded so that it stays one part of the path: "a/b" becomes "a%2Fb". Pushing
    // keeps this screen below, which gives the customer's page something to go back to.
    if (m_compact)
        m_router.push(QStringLiteral("/customer/") + QString::fromUtf8(QUrl::toPercentEncoding(customerId)));
    else
        select(customerId);
}

// Shows a customer in the side panel, or the prompt when the id is empty. A panel is made anew for
// each call, even for the customer already shown.
void KhataWebScreen::select(const QString &customerId)
{
    m_selectedId = customerId;
    m_model->setSelectedId(customerId);
    if (m_panel) {
        m_side->removeWidget(m_panel);
        // The panel's own close action calls select() with an empty id, so the panel can still be
        // running at this point and must not be destroyed before control returns to the event
        // loop. Clearing the pointer keeps a later call from removing it twice.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (customerId.isEmpty()) {
        m_side->setCurrentWidget(m_prompt);
        return;
    }
    m_panel = new CustomerDetailPanel(m_scope, customerId, [this] { select(QString()); }, m_side);
    m_side->addWidget(m_panel);
    m_side->setCurrentWidget(m_panel);
}

// Builds the report as plain text from its arguments alone. The list comes straight from the
// provider, so the search field has no effect on it, while its order is the one the caller hands
// over.
QString KhataWebScreen::reportText(const std::vector<CustomerModel> &sorted, const KhataStats &stats, Timestamp now)
{
    const QString heavy = QString(50, QLatin1Char('='));
    const QString light = QString(50, QChar(0x2500));
    const QDateTime local = now.toLocalDateTime();
    // The time as the program writes times elsewhere, on the twelve-hour clock ("12:21 AM", never "0:21").
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    QStringList lines{heavy, QStringLiteral("          KHATA REPORT - CUSTOMER LEDGER"), heavy,
                      QStringLiteral("Generated: ") + QString::number(local.date().day()) + QLatin1Char('/') + QString::number(local.date().month())
                          + QLatin1Char('/') + QString::number(local.date().year()) + QLatin1Char(' ')
                          + english.toString(local.time(), QStringLiteral("h:mm AP")),
                      QString(), light, QStringLiteral("SUMMARY"), light,
                      padded(QStringLiteral("Total Outstanding:")) + Formatters::currencyExact(stats.totalOutstanding),
                      padded(QStringLiteral("Customers with Due:")) + QString::number(stats.customersWithDue),
                      padded(QStringLiteral("Active Customers:")) + QString::number(stats.customerCount),
                      padded(QStringLiteral("Collected Today:")) + Formatters::currencyExact(stats.collectedToday), QString()};
    // Looked for beforehand, so that the section with its heading is left out altogether when
    // nobody owes.
    const bool anyDue = std::any_of(sorted.begin(), sorted.end(), [](const CustomerModel &c) { return c.balance().isPositive(); });
    if (anyDue) {
        lines << light << QStringLiteral("CUSTOMERS WITH PENDING BALANCE") << light << QString();
        int number = 0;
        for (const CustomerModel &c : sorted) {
            if (!c.balance().isPositive())
                continue;
            // The number counts only the customers printed: balances of 500, 0 and 200 give
            // entries 1 and 2, without a gap for the one skipped.
            lines << QString::number(++number) + QStringLiteral(". ") + c.name() << QStringLiteral("   Phone: ") + c.phone()
                  << QStringLiteral("   Balance Due: ") + Formatters::currencyExact(c.balance());
            // A customer without any entry has no such time, and the line is left out.
            if (c.lastTransactionAt())
                lines << QStringLiteral("   Last Activity: ") + c.lastTransactionAt()->toLocalDateTime().toString(QStringLiteral("dd/MM/yyyy"));
            lines << QString();
        }
    }
    lines << heavy << QStringLiteral("Generated by Tolvex") << heavy;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void KhataWebScreen::downloadReport()
{
    const auto &sorted = sortedCustomersProvider(m_scope).value();
    const auto &stats = khataStatsProvider(m_scope).value();
    // Both are needed, since the summary comes from the figures and the section below it from the
    // list; while either is missing the button does nothing.
    if (!sorted.hasData() || !stats.hasData())
        return;
    // Read once, so that the title and the "Generated" line cannot fall on different days around
    // midnight.
    const Timestamp now = Clock::now();
    const QString subject = QStringLiteral("Khata Report - ") +
                            QLocale(QLocale::English).toString(now.toLocalDateTime().date(), QStringLiteral("dd MMM yyyy"));
    os::ShareDialog::open(this, os::ShareRequest{.title = subject, .text = reportText(sorted.value(), stats.value(), now), .preformatted = true});
}

} // namespace tolvex
