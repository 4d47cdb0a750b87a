/*
 * Builds the sales dashboard page and keeps it in step with the report and product providers. The
 * constructor makes the widgets, subscribes to the providers and then takes the watch handles that
 * keep their sources open. A change signal carries no figures: each show method reads its
 * provider's present value and picks the face for loading, error or data. Period taps and arrows
 * only write the period state; the range label and the figures follow from the providers' own
 * signals. applyLayout() arranges the page for the window, and leaving or re-entering the section
 * drops or retakes the handles.
 */
#include "features/dashboard/screens/dashboard_web_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/dashboard/providers/report_providers.h"
#include "features/dashboard/services/dashboard_report.h"
#include "features/dashboard/widgets/dashboard_widgets.h"
#include "features/dashboard/widgets/sales_bar_chart.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/chips.h"
#include "platform/ui/date_range_picker.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace dashboardscreen {

// Green and red do double duty: besides their cards' fixed accents, showSummary() switches the
// profit card between them by the sign of the profit.
const QColor kCardGreen(0x22, 0xC5, 0x5E);
const QColor kCardIndigo(0x63, 0x66, 0xF1);
const QColor kCardRed(0xEF, 0x44, 0x44);

struct CardSpec {
    const char *name;
    ui::Icon icon;
    QColor accent;
};

// The order is a contract: the constructor makes one card for each row, and showSummary() fills
// them by position, 0 for total sales up to 6 for profit. A row moved or inserted here needs the
// same change there, and the seven in applyLayout()'s width sum must match too.
const CardSpec kCardSpecs[] = {
    {"cardTotalSales", ui::Icon::rupee, QColor(0x21, 0x96, 0xF3)},
    {"cardBilling", ui::Icon::receipt, QColor(0xFF, 0x98, 0x00)},
    {"cardCash", ui::Icon::payments, kCardGreen},
    {"cardUpi", ui::Icon::qrCode, kCardIndigo},
    {"cardCredit", ui::Icon::wallet, kCardRed},
    {"cardExpenses", ui::Icon::shoppingCart, QColor(0xF4, 0x43, 0x36)},
    {"cardProfit", ui::Icon::trendingUp, kCardGreen},
};

QString shareLine(Money part, Money total) { return QString::number(salesShare(part, total)) + QLatin1Char('%'); }

// Moves every item out of a layout without deleting the widgets.
void emptyLayout(QLayout *layout)
{
    // takeAt(0) shortens the layout by one item each time and returns null once it is empty, which
    // ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A nested layout is its own item, so it must be emptied before the delete below destroys
        // it.
        if (QLayout *inner = item->layout())
            emptyLayout(inner);
        // takeAt() hands the item over to the caller. Deleting a widget's item frees only the
        // wrapper; the widget stays with its parent and can be placed again.
        delete item;
    }
}

} // namespace dashboardscreen

using namespace dashboardscreen;

// The order matters: all the widgets the show methods touch exist before the providers are
// followed, and the providers are followed before they are watched. A change signalled while a
// source opens therefore finds its label, card or chart in place.
DashboardWebScreen::DashboardWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope)
{
    Q_UNUSED(router);
    setObjectName(QStringLiteral("dashboardWebScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("dashboardScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, whatever is wider than the viewport cannot be scrolled to, so the
    // content has to fit: the chips wrap and the unused summary faces are hidden.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    auto *content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("dashboardContent"));
    m_page = new QVBoxLayout(content);
    m_page->setSpacing(16);
    m_scroll->setWidget(content);

    // Header controls; applyLayout() places them for the width.
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("dashboardTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_previous = new QToolButton(content);
    m_previous->setObjectName(QStringLiteral("previousPeriod"));
    m_previous->setIcon(ui::Icons::icon(ui::Icon::chevronLeft, themeColors::onSurface(this)));
    m_previous->setAutoRaise(true);
    // There is no lower limit here: each click goes one period further back, 0 to -1 to -2. The
    // label is not touched, since showPeriod() runs when the offset provider signals its change.
    connect(m_previous, &QToolButton::clicked, this, [this] { periodOffsetProvider(m_scope).update([](int o) { return o - 1; }); });
    m_next = new QToolButton(content);
    m_next->setObjectName(QStringLiteral("nextPeriod"));
    m_next->setIcon(ui::Icons::icon(ui::Icon::chevronRight, themeColors::onSurface(this)));
    m_next->setAutoRaise(true);
    // Never into the future: at the current period Next does nothing.
    connect(m_next, &QToolButton::clicked, this, [this] { periodOffsetProvider(m_scope).update([](int o) { return o < 0 ? o + 1 : o; }); });
    m_rangeLabel = new QLabel(content);
    m_rangeLabel->setObjectName(QStringLiteral("rangeLabel"));
    m_rangeLabel->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; font-weight: 600; }")
                                    .arg(themeColors::css(themeColors::divider(this))));
    m_chips = new QWidget(content);
    m_chips->setObjectName(QStringLiteral("periodChips"));
    // The chips wrap onto a second line where the width runs out, each with its whole label.
    auto *chipRow = new ui::FlowLayout(m_chips, 8, 8);
    // A chip's index is used as its ReportPeriod::Kind: choosePeriod() and applyTexts() cast it,
    // and showPeriod() compares it with the selected period. The names must stay in the order of
    // that enumeration.
    const char *chipNames[] = {"chipToday", "chipWeek", "chipMonth", "chipCustom"};
    for (int i = 0; i < 4; ++i) {
        auto *chip = new ui::ChoiceChip(QString(), m_chips);
        chip->setObjectName(QLatin1String(chipNames[i]));
        // A tap, on the selected chip too, chooses the period anew.
        connect(chip, &QPushButton::clicked, this, [this, i] { choosePeriod(i); });
        chipRow->addWidget(chip);
        m_chipButtons << chip;
    }
    const QColor brandText = themeColors::readable(this, AppColors::primary);
    m_exportPdf = new QPushButton(ui::Icons::icon(ui::Icon::document, brandText), QString(), content);
    m_exportPdf->setObjectName(QStringLiteral("exportPdfButton"));
    m_exportPdf->setMinimumHeight(38);
    m_exportPdf->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; padding: 0 14px; color: %1; background: transparent; }")
                                   .arg(brandText.name()));
    connect(m_exportPdf, &QPushButton::clicked, this, [this] {
        async::fireAndForget(DashboardReport::exportPdf(this, m_scope), QStringLiteral("Dashboard PDF report"));
    });
    m_share = new QPushButton(ui::Icons::icon(ui::Icon::share, Qt::white), QString(), content);
    m_share->setObjectName(QStringLiteral("shareButton"));
    m_share->setMinimumHeight(38);
    m_share->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 0 14px; color: white; background: %1; font-weight: 600; }")
                               .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_share, &QPushButton::clicked, this, [this] { DashboardReport::shareReport(this, m_scope); });

    // Summary: loading, error, the cards (wide) or the phone block.
    // One of its four faces shows at a time; hidden ones take no width (the seven cards would
    // hold a phone's page wider than its window).
    m_summary = new QWidget(content);
    m_summary->setObjectName(QStringLiteral("summaryStates"));
    auto *summaryLayout = new QVBoxLayout(m_summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    m_summaryLoading = new LoadingIndicator(m_summary);
    summaryLayout->addWidget(m_summaryLoading);
    m_summaryError = new QLabel(QStringLiteral("Error loading summary data"), m_summary);
    m_summaryError->setObjectName(QStringLiteral("summaryError"));
    summaryLayout->addWidget(m_summaryError);
    m_cardsRow = new QWidget(m_summary);
    m_cardsRow->setObjectName(QStringLiteral("overviewCards"));
    auto *cardsLayout = new QGridLayout(m_cardsRow);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(16);
    for (const CardSpec &spec : kCardSpecs)
        m_cards << new OverviewCard(QLatin1String(spec.name), spec.icon, spec.accent, m_cardsRow);
    // The first placing, all in one row. applyLayout() at the end of the constructor measures the
    // page and may regroup the cards.
    placeCards(int(m_cards.size()));
    summaryLayout->addWidget(m_cardsRow);
    m_mobileStats = new MobileStatsContainer(m_summary);
    summaryLayout->addWidget(m_mobileStats);
    m_page->addWidget(m_summary);

    // Low stock.
    m_lowStock = new LowStockWarning(content);
    m_page->addWidget(m_lowStock);
    m_lowStockError = new QLabel(QStringLiteral("Failed to load stock alerts"), content);
    m_lowStockError->setObjectName(QStringLiteral("lowStockError"));
    m_lowStockError->setStyleSheet(QStringLiteral("background: #FFEBEE; color: #C62828; border-radius: 10px; padding: 12px;"));
    m_lowStockError->hide();
    m_page->addWidget(m_lowStockError);

    // Chart and best sellers.
    m_chartStates = new QStackedWidget(content);
    auto *chartSpinner = new QWidget(m_chartStates);
    auto *spinnerLayout = new QVBoxLayout(chartSpinner);
    spinnerLayout->addWidget(new ui::Spinner(chartSpinner), 0, Qt::AlignCenter);
    // This is page 0 and the empty widget added next is page 1. showChart() selects these two by
    // number, so nothing may be added before or between them; the chart's page is selected by
    // pointer.
    m_chartStates->addWidget(chartSpinner);
    m_chartStates->addWidget(new QWidget(m_chartStates)); // failed: empty
    m_chart = new SalesBarChart(m_chartStates);
    m_chartStates->addWidget(m_chart);
    m_chartCard = card("chartCard", QStringLiteral("Sales Trends"), m_chartStates, &m_chartTitle);
    m_topList = new TopProductsList(content);
    m_topCard = card("topProductsCard", QString(), m_topList, &m_topTitle);
    // Made without a parent; addLayout() below gives it to the page. It stays empty until
    // applyLayout() puts the two cards in.
    m_lower = new QBoxLayout(QBoxLayout::LeftToRight);
    m_lower->setSpacing(24);
    m_page->addLayout(m_lower);
    // The stretch takes the spare height of a tall window, so the sections stay together at the
    // top.
    m_page->addStretch(1);

    // While parked, a change costs nothing here: the next visit shows everything anew.
    const auto follow = [this](state::ProviderBase &provider, void (DashboardWebScreen::*show)()) {
        // With this screen as the context object, Qt drops the connection when the screen is
        // destroyed, though the providers live on in the scope.
        connect(&provider, &state::ProviderBase::changed, this, [this, show] {
            if (!m_parked)
                (this->*show)();
        });
    };
    follow(salesSummaryProvider(m_scope), &DashboardWebScreen::showSummary);
    follow(productsProvider(m_scope), &DashboardWebScreen::showLowStock);
    follow(dashboardBillsProvider(m_scope), &DashboardWebScreen::showChart);
    follow(topProductsProvider(m_scope), &DashboardWebScreen::showTopProducts);
    // The three inputs refresh only the chips, arrows and range label. The figures for a new range
    // arrive through the providers followed above, once these have reopened their sources.
    for (state::ProviderBase *input : std::initializer_list<state::ProviderBase *>{
             &selectedPeriodProvider(m_scope), &periodOffsetProvider(m_scope), &customDateRangeProvider(m_scope)})
        follow(*input, &DashboardWebScreen::showPeriod);
    watchFigures();

    // The first call always builds the header and fills the lower row, since no layout is known
    // yet, and ends in showAll().
    applyLayout();
    // The title, chips and buttons were made without text; applyTexts() is where they get their
    // words.
    followLanguage(this, [this](const AppLocalizations &texts) { applyTexts(texts); });
}

// The figures let go here, parked: what the providers say as they close reaches no part of a
// screen being taken apart.
DashboardWebScreen::~DashboardWebScreen() { screenLeft(); }

// Each member holds one watch for as long as it keeps the handle. The new handle is taken before
// the assignment releases an old one, so a repeated call never drops this screen's watch in
// between.
void DashboardWebScreen::watchFigures()
{
    m_summaryWatch = salesSummaryProvider(m_scope).watch();
    m_productsWatch = productsProvider(m_scope).watch();
    m_chartWatch = dashboardBillsProvider(m_scope).watch();
    m_topWatch = topProductsProvider(m_scope).watch();
}

// Needed where no change signal can be relied on: after a visit elsewhere, when signals were
// ignored, and after a switch between phone and wide layout, which changes the faces but not the
// figures.
void DashboardWebScreen::showAll()
{
    showPeriod();
    showSummary();
    showLowStock();
    showChart();
    showTopProducts();
}

// Left for another section: the figures are let go as when a screen closes (their sources close
// and their values go with the last watcher).
void DashboardWebScreen::screenLeft()
{
    // Set before the handles go: when the last watcher of a report provider leaves, its value is
    // put back to loading, and the signal for that must find the screen already parked.
    m_parked = true;
    m_summaryWatch.reset();
    m_productsWatch.reset();
    m_chartWatch.reset();
    m_topWatch.reset();
}

void DashboardWebScreen::screenReentered()
{
    // Unparked before watching, so that changes signalled while the sources open are shown.
    // showAll() then covers what changed during the absence, such as the period.
    m_parked = false;
    watchFigures();
    showAll();
}

// Frames the content with a title and takes over as its parent. The title label is handed back
// through titleLabel so that its text can be set later, as applyTexts() does for the best sellers.
QWidget *DashboardWebScreen::card(const char *name, const QString &title, QWidget *content, QLabel **titleLabel)
{
    auto *box = new QWidget(m_scroll->widget());
    box->setObjectName(QLatin1String(name));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one box, so the border and background do not spread to the labels
    // and widgets inside it. The object name must be set before this line, which reads it.
    box->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                           .arg(box->objectName(), themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    *titleLabel = new QLabel(title, box);
    QFont font = (*titleLabel)->font();
    font.setPixelSize(16);
    font.setBold(true);
    (*titleLabel)->setFont(font);
    layout->addWidget(*titleLabel);
    content->setParent(box);
    // The stretch gives the content all the height that the title leaves.
    layout->addWidget(content, 1);
    return box;
}

// Runs for each step of a window drag, which is affordable because placeCards() and applyLayout()
// return early while the column count and the phone or wide form stay the same.
void DashboardWebScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

// Fills the grid row by row. With 4 columns, card 5 goes to row 5 / 4 = 1, column 5 % 4 = 1, so
// seven cards make rows of four and three. The column count must be at least 1, as it is the
// divisor.
void DashboardWebScreen::placeCards(int columns)
{
    if (columns == m_cardColumns)
        return;
    m_cardColumns = columns;
    auto *grid = static_cast<QGridLayout *>(m_cardsRow->layout());
    // Taken out first, because adding a widget the grid already holds would leave it with two
    // entries.
    for (OverviewCard *card : std::as_const(m_cards))
        grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i)
        grid->addWidget(m_cards[i], i / columns, i % columns);
    // Goes over all seven possible columns, not just those in use: after a change from seven to
    // four, columns 4 to 6 would otherwise keep their stretch and hold width with no card in them.
    for (int column = 0; column < int(m_cards.size()); ++column)
        grid->setColumnStretch(column, column < columns ? 1 : 0);
}

void DashboardWebScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showChart(); // the days are today's whenever the screen shows
}

// Works in two steps. Margins and card columns are set on every call, as they vary with any width;
// the header and the lower row are rebuilt only on the first call and when the window crosses
// between phone and wide.
void DashboardWebScreen::applyLayout()
{
    // The window's width decides, as everywhere in the program, not the page's beside the menu.
    const int windowWidth = ResponsiveHelper::screenWidth(this);
    const bool phone = ResponsiveHelper::isMobile(windowWidth);
    const int margin = phone ? 16 : (ResponsiveHelper::isTablet(windowWidth) ? 20 : 24);
    m_page->setContentsMargins(margin, margin, margin, margin);
    // Seven cards in a row need about 150 pixels each for their label and figure; a narrower page
    // puts them in rows of four.
    constexpr int kCardRoom = 150;
    // Here the page's own width counts, unlike the phone test above, because the cards have only
    // the room beside the menu.
    const int cardsWidth = width() - 2 * margin;
    // Seven cards and the six gaps of 16 between them need 7 * 150 + 6 * 16 = 1146 pixels. With
    // margins of 24 the page must be 1194 wide for a single row. The 16 repeats the grid's
    // spacing.
    placeCards(cardsWidth >= 7 * kCardRoom + 6 * 16 ? int(m_cards.size()) : 4);
    if (m_layoutKnown && phone == m_phone)
        return;
    m_layoutKnown = true;
    // Stored before the showAll() below, whose methods read it to choose the summary face, the
    // tooltips and the form of the best-seller rows.
    m_phone = phone;

    // The header: rebuilt around the same controls.
    QWidget *old = m_header;
    m_header = new QWidget(m_scroll->widget());
    m_header->setObjectName(QStringLiteral("dashboardHeader"));
    if (phone) {
        auto *column = new QVBoxLayout(m_header);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto *top = new QHBoxLayout;
        top->addWidget(m_title, 1);
        top->addWidget(m_previous);
        top->addWidget(m_rangeLabel);
        top->addWidget(m_next);
        column->addLayout(top);
        column->addWidget(m_chips);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(m_exportPdf, 1);
        buttons->addWidget(m_share, 1);
        column->addLayout(buttons);
        m_title->show();
    } else {
        auto *row = new QHBoxLayout(m_header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(m_previous);
        row->addWidget(m_next);
        // The chips get the spare width, so they wrap as late as possible.
        row->addWidget(m_chips, 1);
        // Kept at the top so that the label stays level with the first line of chips when they
        // wrap.
        row->addWidget(m_rangeLabel, 0, Qt::AlignTop);
        row->addWidget(m_exportPdf);
        row->addWidget(m_share);
        m_title->hide();
    }
    // Index 0 puts the header above the summary, which the constructor added first.
    m_page->insertWidget(0, m_header);
    delete old;

    // Both cards are added again below, so their old items must go first. The cards themselves
    // survive, as they belong to the page's content widget.
    emptyLayout(m_lower);
    m_lower->setDirection(phone ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_lower->setSpacing(phone ? 16 : 24);
    m_chartCard->setFixedHeight(phone ? 250 : 350);
    // The best sellers' card as tall as its five rows need when a name takes two lines; the
    // chart beside it on a wide window takes the same height.
    m_topCard->setMinimumHeight(phone ? 280 : 350);
    m_topCard->setMaximumHeight(QWIDGETSIZE_MAX);
    // setFixedHeight() above pinned both the minimum and the maximum. On a wide window the maximum
    // is lifted again, so that the chart can grow with the card beside it.
    if (!phone) {
        m_chartCard->setMinimumHeight(350);
        m_chartCard->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // On a wide window the stretches share the width: of 1024 pixels, 24 go to the gap, and the
    // rest splits into about 650 and 350 if the cards' minimum widths allow. On a phone the row
    // runs downwards and they apply to height.
    m_lower->addWidget(m_chartCard, 65);
    m_lower->addWidget(m_topCard, 35);
    showAll();
}

void DashboardWebScreen::applyTexts(const AppLocalizations &texts)
{
    m_title->setText(texts.dashboard());
    for (int i = 0; i < m_chipButtons.size(); ++i)
        m_chipButtons[i]->setText(DashboardReport::periodLabel(texts, ReportPeriod::Kind(i)));
    m_exportPdf->setText(texts.exportPdf());
    m_share->setText(texts.share());
    m_topTitle->setText(texts.topSellingProducts());
    // These three faces contain translated words, so they are drawn again. The chart and the
    // low-stock notice take no texts from here and are left alone.
    showPeriod();
    showSummary();
    showTopProducts();
}

void DashboardWebScreen::showPeriod()
{
    const ReportPeriod period = selectedPeriodProvider(m_scope).value();
    for (int i = 0; i < m_chipButtons.size(); ++i) {
        m_chipButtons[i]->setChecked(i == int(period));
        // An empty sheet removes the filled look from a chip that was selected before.
        m_chipButtons[i]->setStyleSheet(i == int(period)
                                            ? QStringLiteral("QPushButton { background: %1; color: white; font-weight: 700; border-color: %1; }")
                                                  .arg(themeColors::fillForWhite(AppColors::primary).name())
                                            : QString());
    }
    // A custom range has no previous or next one to step to, so both arrows disappear.
    const bool arrows = period != ReportPeriod::custom;
    m_previous->setVisible(arrows);
    m_next->setVisible(arrows);
    const QString label = DashboardReport::periodLabel(l10n(this), period);
    // Tooltips on wide windows only, as the header there carries no title.
    m_previous->setToolTip(m_phone ? QString() : QStringLiteral("Previous ") + label);
    m_next->setToolTip(m_phone ? QString() : QStringLiteral("Next ") + label);
    // Read from the scope rather than from the local period, because the range depends on the
    // offset and the stored custom range as well.
    m_rangeLabel->setText(DashboardReport::rangeLabel(effectiveDateRange(m_scope)));
}

void DashboardWebScreen::showSummary()
{
    const auto &value = salesSummaryProvider(m_scope).value();
    // Loading is the default face, kept when there is neither an error nor data. An error is
    // tested first and wins over data.
    QWidget *face = m_summaryLoading;
    if (value.hasError()) {
        face = m_summaryError;
    } else if (value.hasData() && m_phone) {
        m_mobileStats->set(value.value(), l10n(this));
        face = m_mobileStats;
    } else if (value.hasData()) {
        const SalesSummary &s = value.value();
        const AppLocalizations texts = l10n(this);
        // Profit is sales less expenses and may be negative: sales of 5,000 against expenses of
        // 6,200 give -1,200, shown in red.
        const Money profit = s.totalSales - s.totalExpenses;
        m_cards[0]->set(texts.totalSales(), Formatters::currencyExact(s.totalSales));
        m_cards[1]->set(texts.billing(), QString::number(s.billCount));
        m_cards[2]->set(texts.cash(), Formatters::currencyExact(s.cashSales), shareLine(s.cashSales, s.totalSales));
        m_cards[3]->set(texts.upi(), Formatters::currencyExact(s.upiSales), shareLine(s.upiSales, s.totalSales));
        m_cards[4]->set(texts.udhar(), Formatters::currencyExact(s.udharSales), shareLine(s.udharSales, s.totalSales));
        m_cards[5]->set(QStringLiteral("Expenses"), Formatters::currencyExact(s.totalExpenses));
        m_cards[6]->set(QStringLiteral("Profit"), Formatters::currencyExact(profit));
        m_cards[6]->setAccent(!profit.isNegative() ? kCardGreen : kCardRed);
        face = m_cardsRow;
    }
    // All four are set on each call, so exactly one is visible whichever was shown before. The
    // casts give the braced list a single pointer type, without which it does not compile.
    for (QWidget *each : {static_cast<QWidget *>(m_summaryLoading), static_cast<QWidget *>(m_summaryError), m_cardsRow,
                          static_cast<QWidget *>(m_mobileStats)})
        each->setVisible(each == face);
}

void DashboardWebScreen::showLowStock()
{
    const ProductsProvider &products = productsProvider(m_scope);
    // Set both ways on each call, so the message disappears again once a later load succeeds.
    m_lowStockError->setVisible(products.value().hasError());
    // Counted over the whole catalogue only: hidden, as while it loads, when only its first
    // screenful is in.
    const ProductCatalogue *whole = products.wholeOrNull();
    m_lowStock->setCount(whole ? whole->lowStockCount() : 0);
}

void DashboardWebScreen::showChart()
{
    const auto &value = dashboardBillsProvider(m_scope).value();
    if (value.isLoading()) {
        m_chartStates->setCurrentIndex(0);
    } else if (value.hasError()) {
        m_chartStates->setCurrentIndex(1);
    } else {
        // The provider's value holds the shared pointer that keeps the tally alive during this
        // call; the chart is handed only the bare pointer.
        m_chart->plot(value.value().tally.get());
        m_chartStates->setCurrentWidget(m_chart);
    }
}

void DashboardWebScreen::showTopProducts()
{
    // The last argument below depends on the phone form, so the list must be shown again when the
    // layout switches, not only when the products change.
    const auto &value = topProductsProvider(m_scope).value();
    if (value.isLoading())
        m_topList->showLoading();
    else if (value.hasError())
        m_topList->showError();
    else
        m_topList->showProducts(value.value(), l10n(this), !m_phone);
}

void DashboardWebScreen::choosePeriod(int period)
{
    selectedPeriodProvider(m_scope).set(ReportPeriod::Kind(period));
    // A tap always leads to the current period: with Month three periods back, tapping Week gives
    // this week, not the week three back.
    periodOffsetProvider(m_scope).set(0);
    // Called directly rather than left to a change signal: tapping the selected chip sets the same
    // period again, while the tap itself may have toggled the button's checked state.
    showPeriod(); // the tapped chip stays the chosen one
    if (period == ReportPeriod::custom)
        pickCustomRange();
}

void DashboardWebScreen::pickCustomRange()
{
    const QDate today = Clock::now().localDate();
    ui::DateRangePickerOptions options;
    // The calendar opens on 1 January two years back: any day in 2025 allows dates from 1 January
    // 2023.
    options.firstDate = QDate(today.year() - 2, 1, 1);
    options.lastDate = today;
    options.currentDate = today;
    options.accent = AppColors::primary;
    const auto &stored = customDateRangeProvider(m_scope).value();
    // Without a stored range the picker proposes eight days, both ends counted: on 10 June, 3 June
    // to 10 June.
    options.initialRange = stored ? ui::DateRangeSelection{stored->start().localDate(), stored->end().localDate()}
                                  : ui::DateRangeSelection{today.addDays(-7), today};
    QPointer<DashboardWebScreen> self(this);
    // The lambda captures nothing on purpose. Its parameters are copied into the coroutine's frame
    // and last until it ends, while captures would go with the lambda object when this method
    // returns, with the picker still open.
    auto pick = [](QPointer<DashboardWebScreen> screen, ui::DateRangePickerOptions chosen) -> QCoro::Task<> {
        // The screen can be destroyed while the picker is open. The QPointer then reads null, so
        // it must be tested before m_scope is used.
        const std::optional<ui::DateRangeSelection> range = co_await ui::showDateRangePicker(screen, std::move(chosen));
        if (!screen || !range)
            co_return; // cancelled: the period stays custom with its previous range
        // Storing the range is all that is needed: the provider's change refreshes the label. If
        // the screen is parked by then, the range is kept and shown at the next visit.
        customDateRangeProvider(screen->m_scope)
            .set(DateRange::custom(Timestamp::fromLocalDate(range->start), Timestamp::fromLocalDate(range->end)));
    };
    async::fireAndForget(pick(self, std::move(options)), QStringLiteral("Dashboard date range"));
}

} // namespace tolvex
