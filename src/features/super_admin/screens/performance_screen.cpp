/*
 * Draws a scrolling page of performance figures in four sections: summary cards, screen load
 * times, network operations and recent breadcrumbs. The first three read the current values of
 * three providers, and a provider's change signal redraws the sections that use it, so a change in
 * screen or network figures redraws the summary cards too. Breadcrumbs come straight from
 * PerformanceService and are redrawn when the page is shown. A redraw keeps no widgets: it empties
 * its section, then adds a loading box, a failure notice or fresh content. Small pure functions
 * turn the numbers into colours, badges and ages.
 */
#include "features/super_admin/screens/performance_screen.h"

#include "core/services/performance_service.h"
#include "features/super_admin/providers/monitoring_providers.h"
#include "features/super_admin/widgets/read_failure.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "platform/clock/clock.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scrolling_column.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvex {

namespace performanceGrades {

// Both limits are inclusive and tested from the top down: 99 is green, 97.5 is orange, 95 is still
// orange and 94.9 is red.
QColor crashFree(double percent)
{
    return percent >= 99 ? adminUi::colors::green() : percent >= 95 ? adminUi::colors::orange() : adminUi::colors::red();
}
// Limits are exclusive here because lower is better: 299 is blue, 300 is orange, 600 is red.
// showScreens() compares the result with blue to detect the best grade, so a change of that colour
// has to be made there as well.
QColor screenLoad(std::int64_t ms)
{
    return ms < 300 ? adminUi::colors::blue() : ms < 600 ? adminUi::colors::orange() : adminUi::colors::red();
}
// Uses the same 300 and 600 limits as screenLoad(). The badge text and its colour appear on one
// pill, so the two functions have to change together or a pill could say "OK" in red.
QString screenBadge(std::int64_t ms)
{
    return ms < 300 ? QStringLiteral("Fast") : ms < 600 ? QStringLiteral("OK") : QStringLiteral("Slow!");
}
// Has the same 200 and 500 limits as latencyRow(); only the best grade differs, teal on the
// summary card and green in the list. Moving a limit in one alone would grade the same latency
// differently in the two places.
QColor latencyCard(std::int64_t ms)
{
    return ms < 200 ? adminUi::colors::teal() : ms < 500 ? adminUi::colors::orange() : adminUi::colors::red();
}
QColor latencyRow(std::int64_t ms)
{
    return ms < 200 ? adminUi::colors::green() : ms < 500 ? adminUi::colors::orange() : adminUi::colors::red();
}
// Takes a whole percentage, already cut by summaryWhole(), so a stored 98.7 arrives as 98 and is
// graded orange.
QColor successRate(std::int64_t percent)
{
    return percent >= 99 ? adminUi::colors::green() : percent >= 95 ? adminUi::colors::orange() : adminUi::colors::red();
}
// Each unit is cut, not rounded: 59 gives "59s ago", 119 gives "1m ago" and 7199 gives "1h ago".
// Hours are the largest unit, so 90000 seconds reads "25h ago". A negative age, from a timestamp
// ahead of the clock, is shown as "0s ago".
QString breadcrumbAge(std::int64_t seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1s ago").arg(std::max<std::int64_t>(0, seconds));
    if (seconds < 3600)
        return QStringLiteral("%1m ago").arg(seconds / 60);
    return QStringLiteral("%1h ago").arg(seconds / 3600);
}

} // namespace performanceGrades

namespace performancePage {

// Accepts a figure stored either as an integer or as a double. A double loses its fraction, so
// 299.9 becomes 299 and still grades as fast. A missing or non-numeric value gives the fallback,
// which lets callers read a summary without checking each key first.
std::int64_t summaryWhole(const docdb::Value &value, std::int64_t fallback)
{
    if (value.isInteger())
        return value.toInt();
    if (value.isDouble())
        return static_cast<std::int64_t>(value.toDouble());
    return fallback;
}

double summaryReal(const docdb::Value &value, double fallback) { return value.isNumber() ? value.toDouble() : fallback; }

// The style rule is tied to the object name because QLabel is itself a QFrame: a bare "QFrame"
// selector would also draw the border and background around each label inside the card. The name
// passed in therefore has to be usable as a style sheet id.
QFrame *plainCard(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(base); border: 1px solid rgba(0,0,0,0.08);"
                                        " border-radius: 12px; }").arg(QLatin1String(name)));
    return frame;
}

// The card's count line with its "LIVE" badge (or another control) at the right.
QHBoxLayout *countLine(QWidget *card, const QString &count, const char *name)
{
    // The line has no parent yet. The caller first adds its badge or button, which lands to the
    // right of the stretch, and then hands the line to the card's layout, which takes ownership.
    auto *line = new QHBoxLayout;
    QLabel *label = adminUi::text(count, 13, false, adminUi::colors::captionGrey(), card);
    label->setObjectName(QLatin1String(name));
    line->addWidget(label);
    line->addStretch(1);
    return line;
}

struct CrumbStyle {
    ui::Icon icon;
    QColor color;
};

// There is no default label, so a compiler can warn when a new breadcrumb type is left out.
// customEvent leaves the switch and takes the tag style at the end, as would a value that matches
// no case.
CrumbStyle crumbStyle(BreadcrumbType type)
{
    switch (type) {
    case BreadcrumbType::navigation:
        return {ui::Icon::chevronRight, adminUi::colors::blue()};
    case BreadcrumbType::userAction:
        return {ui::Icon::person, adminUi::colors::purple()};
    case BreadcrumbType::dataChange:
        return {ui::Icon::edit, adminUi::colors::orange()};
    case BreadcrumbType::api:
        return {ui::Icon::cloudSync, adminUi::colors::green()};
    case BreadcrumbType::stateRefresh:
        return {ui::Icon::refresh, adminUi::colors::grey()};
    case BreadcrumbType::customEvent:
        break;
    }
    return {ui::Icon::tag, adminUi::colors::teal()};
}

} // namespace performancePage

// Builds the fixed frame of the page once: four empty section widgets with headers between them.
// Later redraws replace only what is inside those widgets, so the headers and the scroll
// position's owner stay in place.
PerformanceScreen::PerformanceScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_providers(performanceProviders(scope))
{
    // The refresh action only invalidates the providers. The breadcrumb trail is not among them
    // and is not redrawn by it.
    QVBoxLayout *layout = adminPageColumn(this, QStringLiteral("performanceScreen"), QStringLiteral("Performance"),
                                          QStringLiteral("Refresh data"), [this] { m_providers.invalidate(); });

    const auto [scroll, content, column] = ui::scrollingColumn(this, {16, 12, 16, 24}, 12);
    m_overview = new QWidget(content);
    m_overview->setObjectName(QStringLiteral("overview"));
    // Gives the section its layout. The show functions reach it through layout() without a null
    // check, so each section needs this call before its first redraw.
    adminUi::column(m_overview);
    // The filter watches the section and not the whole page, since the choice between one row and
    // two depends on the width the cards really get.
    m_overview->installEventFilter(this);
    m_screens = new QWidget(content);
    adminUi::column(m_screens);
    m_operations = new QWidget(content);
    adminUi::column(m_operations);
    m_breadcrumbs = new QWidget(content);
    adminUi::column(m_breadcrumbs);
    column->addWidget(m_overview);
    column->addWidget(adminUi::sectionHeader(QStringLiteral("Screen Performance"), ui::Icon::bolt, adminUi::colors::blue(), content));
    column->addWidget(m_screens);
    column->addWidget(adminUi::sectionHeader(QStringLiteral("Network Health"), ui::Icon::cloudSync, adminUi::colors::teal(), content));
    column->addWidget(m_operations);
    column->addWidget(adminUi::sectionHeader(QStringLiteral("Recent Breadcrumbs"), ui::Icon::trendingUp,
                                             adminUi::colors::purple(), content));
    column->addWidget(m_breadcrumbs);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The signals are connected before ensureLoaded(), so a change raised while loading starts is
    // not missed. The direct calls after it draw the state as it stands, which covers values that
    // were already loaded and will raise no signal.
    connect(&m_providers.crashFreeStats, &state::ProviderBase::changed, this, &PerformanceScreen::showOverview);
    connect(&m_providers.screenPerformance, &state::ProviderBase::changed, this, [this] {
        showOverview();
        showScreens();
    });
    connect(&m_providers.networkHealth, &state::ProviderBase::changed, this, [this] {
        showOverview();
        showOperations();
    });
    m_providers.ensureLoaded();
    showOverview();
    showScreens();
    showOperations();
    showBreadcrumbs();
}

// No provider signal announces a new breadcrumb, so being shown is the moment to read the trail
// again. The ages are worked out at the same time and do not tick while the page stays open.
void PerformanceScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showBreadcrumbs(); // the trail as it stands at each visit
}

// Reacts only when a resize crosses the 800 pixel limit, so dragging the window within one
// arrangement rebuilds nothing. The rebuild is queued because it replaces the children of the
// widget whose resize is still being delivered. The event is passed on to the base class and not
// consumed.
bool PerformanceScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The overview's cards stand in one row only when its own width allows.
    if (watched == m_overview && event->type() == QEvent::Resize && (m_overview->width() > 800) != m_overviewInOneRow)
        QMetaObject::invokeMethod(this, &PerformanceScreen::showOverview, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Builds one summary card as a child of m_overview; showOverview() then moves it into the grid.
// The icon comes in as an int and is cast back to ui::Icon, so callers must pass a value cast from
// that enum.
QWidget *PerformanceScreen::overviewCard(const char *name, const QString &value, const QString &caption, const QColor &color,
                                         int icon, bool gradient)
{
    auto *card = new QFrame(m_overview);
    card->setObjectName(QLatin1String(name));
    // Keeps the plain grade on the widget, because the colours painted below are shades derived
    // from it and no longer equal it.
    card->setProperty("gradeColor", color);
    // White words on a gradient whose lighter end is still deep enough for them; a colour's words
    // on its tint in a shade that reads there.
    const QColor fill = themeColors::fillForWhite(color);
    const QString ground = gradient ? QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
                                          .arg(fill.darker(115).name(), fill.name())
                                    : themeColors::css(themeColors::withAlpha(color, 0.10));
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(QLatin1String(name), ground));
    card->setMinimumHeight(104);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    // The tint passed here must match the card's background above, both using alpha 0.10, since
    // the readable shade is worked out against it.
    const QColor ink = gradient ? QColor(Qt::white) : themeColors::readableOnTint(card, color, themeColors::withAlpha(color, 0.10));
    layout->addWidget(adminUi::iconLabel(static_cast<ui::Icon>(icon), ink, 24, card));
    QLabel *number = adminUi::text(value, 24, true, ink, card);
    number->setObjectName(QStringLiteral("cardValue"));
    layout->addWidget(number);
    layout->addWidget(adminUi::text(caption, 12, false,
                                    gradient ? QColor(Qt::white)
                                             : themeColors::readableOnTint(card, adminUi::colors::grey(), themeColors::withAlpha(color, 0.10)),
                                    card));
    return card;
}

// Redraws the summary cards from all three providers. Only the crash figures hold back the whole
// section while loading; if the other two are still on their way, their cards read "N/A" until
// their change signal brings another redraw. A failure in any of the three replaces every card
// with one notice.
void PerformanceScreen::showOverview()
{
    using namespace performancePage;
    adminUi::clearLayout(m_overview);
    const auto &crash = m_providers.crashFreeStats.value();
    if (crash.isLoading()) {
        m_overview->layout()->addWidget(adminUi::loadingBox(104, m_overview));
        return;
    }
    // Each card stands for a read: one that failed leaves no card to stand in for it.
    for (LoadedProvider<docdb::Map> *source : {&m_providers.crashFreeStats, &m_providers.screenPerformance, &m_providers.networkHealth}) {
        if (source->value().hasError()) {
            // The notice covers three reads, so its retry goes through retryFailed() on the whole
            // set, unlike the lists below, which invalidate just their own provider.
            m_overview->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The overview"), source->value().errorText(),
                                                                   [this] { m_providers.retryFailed(); }, m_overview));
            return;
        }
    }
    // Stands in for figures that have not arrived, so the lookups below need no null checks. The
    // references may point at it, so it has to live until the cards are built.
    const docdb::Map empty;
    const docdb::Map *screens = m_providers.screenPerformance.value().valueOrNull();
    const docdb::Map *network = m_providers.networkHealth.value().valueOrNull();
    const docdb::Map &screenFigures = screens ? *screens : empty;
    const docdb::Map &networkFigures = network ? *network : empty;
    // Tells "nothing measured" from a real zero. Without this test an empty summary would show 0ms
    // and be graded as the fastest result; instead the card reads "N/A" in grey.
    const bool hasScreens = summaryWhole(screenFigures.value(QStringLiteral("totalMeasurements")), 0) > 0;
    const bool hasOperations = summaryWhole(networkFigures.value(QStringLiteral("totalRequests")), 0) > 0;
    const QColor naGrey = adminUi::colors::grey();

    // A summary without this key counts as 100. The grade uses the unrounded figure while the text
    // has one decimal, so 98.96 is printed as "99.0%" but coloured orange.
    const double crashFree = summaryReal(crash.value().value(QStringLiteral("crashFreePercent")), 100);
    const int crashIcon = static_cast<int>(crashFree >= 99 ? ui::Icon::verified : crashFree >= 95 ? ui::Icon::warning
                                                                                                  : ui::Icon::errorOutline);
    QWidget *cards[4];
    cards[0] = overviewCard("crashFreeCard", QString::number(crashFree, 'f', 1) + QLatin1Char('%'),
                            QStringLiteral("Crash-Free Users"), performanceGrades::crashFree(crashFree), crashIcon, true);
    const std::int64_t load = summaryWhole(screenFigures.value(QStringLiteral("avgLoadTime")), 0);
    cards[1] = overviewCard("avgScreenLoadCard", hasScreens ? QStringLiteral("%1ms").arg(load) : QStringLiteral("N/A"),
                            QStringLiteral("Avg Screen Load"), hasScreens ? performanceGrades::screenLoad(load) : naGrey,
                            static_cast<int>(ui::Icon::bolt), false);
    const std::int64_t latency = summaryWhole(networkFigures.value(QStringLiteral("avgLatency")), 0);
    cards[2] = overviewCard("avgLatencyCard", hasOperations ? QStringLiteral("%1ms").arg(latency) : QStringLiteral("N/A"),
                            QStringLiteral("Avg API Latency"), hasOperations ? performanceGrades::latencyCard(latency) : naGrey,
                            static_cast<int>(ui::Icon::cloudSync), false);
    const std::int64_t success = summaryWhole(networkFigures.value(QStringLiteral("successRate")), 100);
    cards[3] = overviewCard("successRateCard", hasOperations ? QStringLiteral("%1%").arg(success) : QStringLiteral("N/A"),
                            QStringLiteral("API Success Rate"), hasOperations ? performanceGrades::successRate(success) : naGrey,
                            static_cast<int>(ui::Icon::checkCircle), false);

    // Remembered for eventFilter(), which compares it with the new width. Both places must use the
    // same limit; at exactly 800 the cards stand in two rows.
    m_overviewInOneRow = m_overview->width() > 800;
    auto *grid = new QWidget(m_overview);
    grid->setObjectName(QStringLiteral("overviewGrid"));
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (int i = 0; i < 4; ++i) {
        if (m_overviewInOneRow)
            layout->addWidget(cards[i], 0, i);
        else
            layout->addWidget(cards[i], i / 2, i % 2);
        cards[i]->setParent(grid);
    }
    m_overview->layout()->addWidget(grid);
}

// Lists the average load time of each screen, slowest first. The value is read only after the
// loading and error cases have returned.
void PerformanceScreen::showScreens()
{
    using namespace performancePage;
    adminUi::clearLayout(m_screens);
    const auto &value = m_providers.screenPerformance.value();
    if (value.isLoading()) {
        m_screens->layout()->addWidget(adminUi::loadingBox(80, m_screens));
        return;
    }
    if (value.hasError()) {
        m_screens->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The screen timings"), value.errorText(),
                                                              [this] { m_providers.screenPerformance.invalidate(); }, m_screens));
        return;
    }
    QFrame *card = plainCard(m_screens, "screenCard");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    const docdb::Value screens = value.value().value(QStringLiteral("screens"));
    // A missing key, a value of another kind and an empty map all end in the same "no data" card.
    if (!screens.isMap() || screens.toMap().isEmpty()) {
        layout->addWidget(adminUi::emptyForm(ui::Icon::calendar, QStringLiteral("No screen data yet"),
                                             QStringLiteral("Data will appear as users navigate the app"),
                                             adminUi::colors::grey(), card));
        m_screens->layout()->addWidget(card);
        return;
    }
    QHBoxLayout *line = countLine(card,
                                  QStringLiteral("%1 measurements (24h)")
                                      .arg(summaryWhole(value.value().value(QStringLiteral("totalMeasurements")), 0)),
                                  "measurementCount");
    line->addWidget(adminUi::pill(QStringLiteral("LIVE"), adminUi::colors::green(), card));
    layout->addLayout(line);
    std::vector<std::pair<QString, std::int64_t>> rows;
    for (const auto &[name, average] : screens.toMap())
        rows.emplace_back(name, summaryWhole(average, 0));
    // Slowest first. The sort is stable, so screens with equal averages keep the order in which
    // the map gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    for (const auto &[name, ms] : rows) {
        // In this list the best grade is shown in green instead of the blue used on the summary
        // card; orange and red pass through unchanged. A screen at 250ms is green here and blue
        // above.
        const QColor color = performanceGrades::screenLoad(ms) == adminUi::colors::blue() ? adminUi::colors::green()
                                                                                         : performanceGrades::screenLoad(ms);
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("screenRow"));
        row->setProperty("screenName", name);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 6, 0, 0);
        auto *head = new QHBoxLayout;
        head->addWidget(adminUi::text(name, 13, true, QColor(), row), 1);
        QLabel *badge = adminUi::pill(performanceGrades::screenBadge(ms), color, row);
        badge->setObjectName(QStringLiteral("screenBadge"));
        head->addWidget(badge);
        QLabel *time = adminUi::text(QStringLiteral("%1ms").arg(ms), 13, true, themeColors::readable(row, color), row);
        time->setObjectName(QStringLiteral("screenTime"));
        head->addWidget(time);
        rowLayout->addLayout(head);
        auto *barWidget = new QProgressBar(row);
        barWidget->setObjectName(QStringLiteral("screenBar"));
        barWidget->setRange(0, 1000);
        // QProgressBar ignores a value outside its range, so without the clamp a screen at 1500ms
        // would show no progress at all. Clamped, it fills the bar while the label still says
        // 1500ms. Clamping before the cast also keeps the number within int.
        barWidget->setValue(static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000)));
        barWidget->setTextVisible(false);
        barWidget->setFixedHeight(6);
        barWidget->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(0,0,0,0.08); border: none; border-radius: 3px; }"
                                                "QProgressBar::chunk { background: %1; border-radius: 3px; }").arg(color.name()));
        rowLayout->addWidget(barWidget);
        layout->addWidget(row);
    }
    m_screens->layout()->addWidget(card);
}

// Shows one row per operation type, in the order the map gives them, with its call count, average
// latency and success rate.
void PerformanceScreen::showOperations()
{
    using namespace performancePage;
    adminUi::clearLayout(m_operations);
    const auto &value = m_providers.networkHealth.value();
    if (value.isLoading()) {
        m_operations->layout()->addWidget(adminUi::loadingBox(80, m_operations));
        return;
    }
    if (value.hasError()) {
        m_operations->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The network figures"), value.errorText(),
                                                                 [this] { m_providers.networkHealth.invalidate(); }, m_operations));
        return;
    }
    QFrame *card = plainCard(m_operations, "operationsCard");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    const docdb::Value operations = value.value().value(QStringLiteral("operations"));
    if (!operations.isMap() || operations.toMap().isEmpty()) {
        layout->addWidget(adminUi::emptyForm(ui::Icon::cloudOff, QStringLiteral("No network data yet"),
                                             QStringLiteral("Data will appear as API calls are made"), adminUi::colors::grey(),
                                             card));
        m_operations->layout()->addWidget(card);
        return;
    }
    QHBoxLayout *line = countLine(
        card, QStringLiteral("%1 requests (24h)").arg(summaryWhole(value.value().value(QStringLiteral("totalRequests")), 0)),
        "requestCount");
    line->addWidget(adminUi::pill(QStringLiteral("LIVE"), adminUi::colors::green(), card));
    layout->addLayout(line);
    for (const auto &[type, figures] : operations.toMap()) {
        // An entry that is not a map is treated as an empty one, so its row still appears with the
        // fallbacks: 0 calls, 0ms and 100%.
        const docdb::Map stats = figures.isMap() ? figures.toMap() : docdb::Map{};
        // Lower case is used only to choose the icon, so "Auth" and "auth" get the same one. Types
        // not named here fall back to the link icon, and the label shows the type in capitals.
        const QString kind = type.toLower();
        const ui::Icon icon = kind == QLatin1String("firestore") ? ui::Icon::folder
                              : kind == QLatin1String("auth")    ? ui::Icon::shield
                              : kind == QLatin1String("storage") ? ui::Icon::cloudDone
                                                                 : ui::Icon::link;
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("operationRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 0);
        h->addWidget(adminUi::iconLabel(icon, adminUi::colors::blueGrey(), 20, row));
        auto *names = new QVBoxLayout;
        names->addWidget(adminUi::text(type.toUpper(), 13, true, QColor(), row));
        names->addWidget(adminUi::text(QStringLiteral("%1 calls").arg(summaryWhole(stats.value(QStringLiteral("count")), 0)), 11,
                                       false, adminUi::colors::captionGrey(), row));
        h->addLayout(names, 1);
        const std::int64_t latency = summaryWhole(stats.value(QStringLiteral("avgLatency")), 0);
        const std::int64_t rate = summaryWhole(stats.value(QStringLiteral("successRate")), 100);
        QLabel *latencyLabel = adminUi::text(QStringLiteral("%1ms").arg(latency), 13, true, performanceGrades::latencyRow(latency), row);
        latencyLabel->setObjectName(QStringLiteral("operationLatency"));
        QLabel *rateLabel = adminUi::text(QStringLiteral("%1%").arg(rate), 13, true, performanceGrades::successRate(rate), row);
        rateLabel->setObjectName(QStringLiteral("operationSuccess"));
        h->addWidget(latencyLabel);
        h->addSpacing(10);
        h->addWidget(rateLabel);
        layout->addWidget(row);
    }
    m_operations->layout()->addWidget(card);
}

// Rebuilds the trail card from a fresh read of PerformanceService. It has no loading or error
// state, because the trail is returned directly.
void PerformanceScreen::showBreadcrumbs()
{
    using namespace performancePage;
    adminUi::clearLayout(m_breadcrumbs);
    QFrame *card = plainCard(m_breadcrumbs, "breadcrumbsCard");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    const std::vector<Breadcrumb> trail = PerformanceService::getBreadcrumbs();
    if (trail.empty()) {
        layout->addWidget(adminUi::emptyForm(ui::Icon::trendingUp, QStringLiteral("No breadcrumbs recorded"),
                                             QStringLiteral("Breadcrumbs track user actions for debugging"),
                                             adminUi::colors::grey(), card));
        m_breadcrumbs->layout()->addWidget(card);
        return;
    }
    // Counts the whole trail, not just the rows below, which stop at ten.
    QHBoxLayout *line = countLine(card, QStringLiteral("%1 total breadcrumbs").arg(trail.size()), "breadcrumbCount");
    auto *clear = new QToolButton(card);
    clear->setObjectName(QStringLiteral("clearBreadcrumbs"));
    clear->setText(QStringLiteral("Clear"));
    const QColor clearRed = themeColors::readable(card, adminUi::colors::red());
    clear->setIcon(ui::Icons::icon(ui::Icon::close, clearRed));
    clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clear->setAutoRaise(true);
    clear->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(clearRed.name()));
    connect(clear, &QToolButton::clicked, this, [this] {
        PerformanceService::clearBreadcrumbs();
        showBreadcrumbs();
    });
    line->addWidget(clear);
    layout->addLayout(line);
    // Read once, so that all rows measure their age from the same moment.
    const Timestamp now = Clock::now();
    const std::size_t shown = std::min<std::size_t>(10, trail.size());
    for (std::size_t i = 0; i < shown; ++i) {
        // Walks from the back of the trail: with 25 entries the rows show indexes 24 down to 15.
        // As i stays below the trail's size, the unsigned subtraction cannot wrap.
        const Breadcrumb &crumb = trail[trail.size() - 1 - i];
        const CrumbStyle style = crumbStyle(crumb.type);
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("breadcrumbRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->addWidget(adminUi::iconLabel(style.icon, style.color, 16, row));
        h->addWidget(adminUi::text(crumb.message, 12, false, QColor(), row), 1);
        // Whole seconds from microseconds: a difference of 90500000 gives 90, which is shown as
        // "1m ago".
        const std::int64_t age = (now.micros() - crumb.timestamp.micros()) / 1000000;
        h->addWidget(adminUi::text(performanceGrades::breadcrumbAge(age), 11, false, adminUi::colors::captionGrey(), row));
        layout->addWidget(row);
    }
    m_breadcrumbs->layout()->addWidget(card);
}

} // namespace tolvex
