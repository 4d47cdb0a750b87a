/*
 * Draws the analytics page of the admin console: activity and growth figures, feature shares and
 * platform counts. The constructor lays out one lasting host widget per section, connects each
 * provider's changed signal to the method that draws it, starts the loads and draws everything
 * once. Each show method empties its host and rebuilds it from the provider's current value, as a
 * loading box, a failure with a retry, or the figures. Activity and growth share one provider,
 * while features and platforms have their own and show their own state. refresh() and the retries
 * only invalidate; the new drawing follows from the signal.
 */
#include "features/super_admin/screens/analytics_screen.h"

#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/widgets/read_failure.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_user_widgets.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/figure_grid.h"
#include "platform/state/app_scope.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/steady_scroll_area.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace analytics {

// Ties a key of the usage figures to its label and colour on screen.
struct FeatureRow {
    const char *key;
    const char *name;
    // A function and not a colour, so the table can be constexpr and the colour is fetched when
    // the row is drawn.
    QColor (*color)();
};
// The table decides which rows appear and in what order, not the provider: a key missing from the
// figures still gets its row at 0%, and a key missing here is not shown. A leading "~" marks an
// estimated figure.
constexpr FeatureRow kFeatures[] = {{"billing", "Billing", &adminUi::colors::green},
                                    {"products", "Products", &adminUi::colors::blue},
                                    {"khata", "Customers (Khata)", &adminUi::colors::orange},
                                    {"reports", "~Reports (est.)", &adminUi::colors::purple},
                                    {"settings", "~Settings (est.)", &adminUi::colors::grey}};

struct PlatformLook {
    QString name;
    ui::Icon icon;
    QColor color;
};

// Matches keys exactly and by case, so "iOS" or an empty key ends at Unknown, as does a new
// platform until it gets a branch here. The widget serves only to find the theme's text colour,
// which the two Apple entries use, faded, in place of a fixed hue.
PlatformLook platformLook(const QString &key, const QWidget *widget)
{
    const QColor onSurface = themeColors::onSurface(widget);
    if (key == QLatin1String("android"))
        return {QStringLiteral("Android"), ui::Icon::android, adminUi::colors::green()};
    if (key == QLatin1String("ios"))
        return {QStringLiteral("iOS"), ui::Icon::apple, themeColors::withAlpha(onSurface, 0.8)};
    if (key == QLatin1String("web"))
        return {QStringLiteral("Web"), ui::Icon::web, adminUi::colors::blue()};
    if (key == QLatin1String("windows"))
        return {QStringLiteral("Windows"), ui::Icon::desktop, QColor(0x03, 0xA9, 0xF4)};
    if (key == QLatin1String("macos"))
        return {QStringLiteral("macOS"), ui::Icon::laptop, themeColors::withAlpha(onSurface, 0.7)};
    if (key == QLatin1String("linux"))
        return {QStringLiteral("Linux"), ui::Icon::computer, adminUi::colors::orange()};
    return {QStringLiteral("Unknown"), ui::Icon::deviceUnknown, adminUi::colors::grey()};
}

QLabel *heading(const QString &title, QWidget *parent) { return adminUi::text(title, 20, true, QColor(), parent); }

QLabel *liveBadge(QWidget *parent)
{
    const QColor tint = themeColors::withAlpha(adminUi::colors::green(), 0.15);
    // Worked out against the same tint that fills the badge; change one and the other has to
    // follow.
    const QColor ink = themeColors::readableOnTint(parent, adminUi::colors::green(), tint);
    QLabel *badge = adminUi::text(QStringLiteral("LIVE"), 10, true, ink, parent);
    // A new style sheet replaces the label's whole previous one, so the ink is stated again beside
    // the background.
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 12px; padding: 2px 8px;").arg(ink.name(), themeColors::css(tint)));
    return badge;
}

// Builds one activity figure as a centred column of icon, number, short name and description. The
// number is written as plain digits without grouping: 12500 shows as "12500".
QWidget *metricCard(std::int64_t value, const QString &label, const QString &description, ui::Icon icon, const QColor &color,
                    QWidget *parent)
{
    QFrame *card = adminUi::namedCard(QStringLiteral("metricCard"), parent);
    // All these cards share one object name; the property tells them apart.
    card->setProperty("metric", label);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    // This stretch and its twin at the end share the spare height equally, so the content stays in
    // the middle however tall the grid makes the card.
    layout->addStretch(1);
    layout->addWidget(adminUi::iconLabel(icon, color, 20, card), 0, Qt::AlignHCenter);
    // The accent is adjusted for legibility on the card, while the icon above keeps it unchanged.
    QLabel *number = adminUi::text(QString::number(value), 20, true, themeColors::readable(card, color), card);
    number->setObjectName(QStringLiteral("metricValue"));
    number->setAlignment(Qt::AlignCenter);
    layout->addWidget(number);
    QLabel *name = adminUi::text(label, 12, true, QColor(), card);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto *note = new ui::ElidedLabel(description, card);
    QFont font = note->font();
    font.setPixelSize(9);
    note->setFont(font);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(themeColors::css(adminUi::dimmed(parent))));
    layout->addWidget(note);
    layout->addStretch(1);
    return card;
}

// Unlike metricCard(), it hands its accent to the card as well and takes its own object name,
// since the two growth cards are told apart by name.
QWidget *growthCard(ui::Icon icon, std::int64_t value, const QString &label, const QColor &color, const char *name, QWidget *parent)
{
    QFrame *card = adminUi::namedCard(QLatin1String(name), parent, color);
    auto *layout = new QVBoxLayout(card);
    layout->addWidget(adminUi::iconLabel(icon, color, 20, card));
    // Measured against an 8% tint of the accent and not the plain card colour, because the card is
    // given that accent.
    QLabel *number = adminUi::text(QString::number(value), 20, true, themeColors::readableOnTint(card, color, themeColors::withAlpha(color, 0.08)), card);
    number->setObjectName(QStringLiteral("growthValue"));
    layout->addWidget(number);
    layout->addWidget(adminUi::text(label, 12, false, QColor(), card));
    return card;
}

// The card comes with a QVBoxLayout installed. showFeatureUsage() and showPlatforms() fetch it
// through layout() and cast it to that type, so another kind of layout here would make their casts
// invalid.
QFrame *sectionCard(const char *name, QWidget *parent)
{
    QFrame *card = adminUi::namedCard(QLatin1String(name), parent);
    new QVBoxLayout(card);
    return card;
}

} // namespace analytics

AnalyticsScreen::AnalyticsScreen(state::AppScope &scope, Navigator &, QWidget *parent)
    : QWidget(parent), m_providers(adminConsoleProviders(scope))
{
    setObjectName(QStringLiteral("analyticsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageAppBar *bar = adminPageBar(QStringLiteral("Analytics"), this);
    // Leads to the same refresh() for all sections, whereas a retry inside a section reloads only
    // that section's provider.
    adminUi::addRefreshAction(bar, QStringLiteral("Refresh"), [this] { refresh(); });
    layout->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    // The page follows the width of the viewport, which is why the horizontal scroll bar can be
    // switched off below.
    scroll->setWidgetResizable(true);
    // The figures' height follows the page's width: laid out at one width, with or without
    // the scroll bar, which shows only when there is something to scroll.
    ui::keepContentWidthSteady(scroll);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(analytics::heading(QStringLiteral("User Activity"), page));
    // The hosts live as long as the page; only their contents are replaced. The headings sit
    // outside them and so stay in place while the figures load.
    m_activity = new QWidget(page);
    m_activity->setObjectName(QStringLiteral("activitySection"));
    // Gives the host the layout that showStats() adds to; it must be there before the first draw,
    // since layout() is used there unchecked.
    adminUi::column(m_activity);
    column->addWidget(m_activity);
    column->addSpacing(12);
    column->addWidget(analytics::heading(QStringLiteral("User Growth"), page));
    m_growth = new QWidget(page);
    m_growth->setObjectName(QStringLiteral("growthSection"));
    adminUi::column(m_growth);
    column->addWidget(m_growth);
    column->addSpacing(12);
    // No heading here or for the platforms: those two sections carry their titles inside their
    // cards.
    m_features = new QWidget(page);
    adminUi::column(m_features);
    column->addWidget(m_features);
    m_platforms = new QWidget(page);
    adminUi::column(m_platforms);
    column->addWidget(m_platforms);
    // Takes up the spare height, so a short page keeps its sections at the top.
    column->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // Connected before the loads start, so a change made while they are being started is not
    // missed. With this page as receiver, the connections end when it is destroyed.
    connect(&m_providers.adminStats, &state::ProviderBase::changed, this, &AnalyticsScreen::showStats);
    connect(&m_providers.featureUsage, &state::ProviderBase::changed, this, &AnalyticsScreen::showFeatureUsage);
    connect(&m_providers.platformStats, &state::ProviderBase::changed, this, &AnalyticsScreen::showPlatforms);
    // Started ahead of the figures that depend on it. No section is connected to it, so its own
    // state is not shown on the page.
    m_providers.analyticsRecalc.ensureLoaded();
    m_providers.adminStats.ensureLoaded();
    m_providers.platformStats.ensureLoaded();
    m_providers.featureUsage.ensureLoaded();
    // A provider that already holds its value may have no change to announce, so each section is
    // drawn once by hand; otherwise it could stay blank.
    showStats();
    showFeatureUsage();
    showPlatforms();
}

// Draws nothing itself: the sections are redrawn by the changed signals connected in the
// constructor.
void AnalyticsScreen::refresh()
{
    // The figures reload while the recalculation runs; the platform and feature figures wait
    // for it.
    m_providers.analyticsRecalc.invalidate();
    m_providers.adminStats.invalidate();
    m_providers.platformStats.invalidate();
    m_providers.featureUsage.invalidate();
}

// One provider feeds two sections, so both are rebuilt together and cannot show figures from
// different loads.
void AnalyticsScreen::showStats()
{
    // Both hosts are emptied before the state is looked at. While loading or after a failure the
    // growth section therefore stays empty under its heading, and the one message stands under
    // User Activity.
    adminUi::clearLayout(m_activity);
    adminUi::clearLayout(m_growth);
    const auto &value = m_providers.adminStats.value();
    // Loading and failure are ruled out first; the figures themselves are read only after both
    // checks.
    if (value.isLoading()) {
        m_activity->layout()->addWidget(adminUi::loadingBox(120, m_activity));
        return;
    }
    if (value.hasError()) {
        // The retry invalidates the stored figures alone and does not start a new recalculation.
        m_activity->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The activity figures"), value.errorText(),
                                                               [this] { m_providers.adminStats.invalidate(); }, m_activity));
        return;
    }
    // A reference into the provider's value, used only within this call; the cards keep their
    // numbers as text and hold nothing of it.
    const AdminStats &stats = value.value();
    // Four to a row from 600: two tall rows of two would push the rest of the page out of view.
    auto *grid = new adminUi::FigureGrid({{900, 4, 1.5}, {600, 4, 1.3}, {0, 2, 1.6}}, m_activity);
    grid->setObjectName(QStringLiteral("activityGrid"));
    grid->addCard(analytics::metricCard(stats.activeToday, QStringLiteral("DAU"), QStringLiteral("Daily Active Users"),
                                        ui::Icon::calendarToday, adminUi::colors::blue(), grid));
    grid->addCard(analytics::metricCard(stats.activeThisWeek, QStringLiteral("WAU"), QStringLiteral("Weekly Active Users"),
                                        ui::Icon::dateRange, adminUi::colors::green(), grid));
    grid->addCard(analytics::metricCard(stats.activeThisMonth, QStringLiteral("MAU"), QStringLiteral("Monthly Active Users"),
                                        ui::Icon::calendarMonth, adminUi::colors::orange(), grid));
    grid->addCard(analytics::metricCard(stats.totalUsers, QStringLiteral("Total"), QStringLiteral("Total Registered"),
                                        ui::Icon::peopleFilled, adminUi::colors::purple(), grid));
    // Added once all four cards are in, in the order they are to be read.
    m_activity->layout()->addWidget(grid);

    auto *row = new QWidget(m_growth);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    // Equal stretches split the row in half: at a width of 412, less the gap of 12, each card gets
    // 200.
    rowLayout->addWidget(analytics::growthCard(ui::Icon::personAdd, stats.newUsersToday, QStringLiteral("New Users Today"),
                                               adminUi::colors::green(), "newTodayCard", row), 1);
    rowLayout->addWidget(analytics::growthCard(ui::Icon::groupAdd, stats.newUsersThisWeek, QStringLiteral("New Users This Week"),
                                               adminUi::colors::blue(), "newThisWeekCard", row), 1);
    m_growth->layout()->addWidget(row);
}

// The card is made before the state is checked, so the loading box and the failure appear inside
// its frame; title and badge come only with figures.
void AnalyticsScreen::showFeatureUsage()
{
    adminUi::clearLayout(m_features);
    QFrame *card = analytics::sectionCard("featureUsageCard", m_features);
    m_features->layout()->addWidget(card);
    QLayout *layout = card->layout();
    const auto &value = m_providers.featureUsage.value();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(120, card));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("Feature usage"), value.errorText(),
                                                 [this] { m_providers.featureUsage.invalidate(); }, card));
        return;
    }
    auto *header = new QHBoxLayout;
    header->addWidget(adminUi::text(QStringLiteral("Feature Usage"), 18, true, QColor(), card));
    header->addStretch(1);
    header->addWidget(analytics::liveBadge(card));
    // addLayout() belongs to the box layouts and not to QLayout. The cast holds because
    // sectionCard() installs a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout)->addLayout(header);
    QLabel *note = adminUi::text(QStringLiteral("Billing, Products, Khata from data · Reports & Settings estimated"), 12, false,
                                 adminUi::dimmed(this), card);
    note->setWordWrap(true);
    layout->addWidget(note);
    // One faint track colour for all the bars; only the filled part takes the feature's colour.
    const QColor track = themeColors::withAlpha(themeColors::onSurface(this), 0.08);
    for (const analytics::FeatureRow &feature : analytics::kFeatures) {
        // Stays 0 when the provider has no entry for the feature, which gives "0%" and an empty
        // bar.
        double share = 0;
        // The scan does not stop at a match, so if a key occurred twice the last entry would
        // count.
        for (const auto &[key, fraction] : value.value()) {
            if (key == QLatin1String(feature.key))
                share = fraction;
        }
        auto *block = new QWidget(card);
        // Names the block after its key, as "feature_billing"; the percent and bar inside have the
        // same names in every block.
        block->setObjectName(QStringLiteral("feature_") + QLatin1String(feature.key));
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 6, 0, 6);
        blockLayout->setSpacing(4);
        auto *top = new QHBoxLayout;
        top->addWidget(adminUi::text(QLatin1String(feature.name), 14, false, QColor(), block));
        top->addStretch(1);
        // Cut off, not rounded: 0.375 becomes 37.5 and shows as "37%", so the rows of a full split
        // may add up to less than 100. The label is not clamped as the bar is: a share of 1.2
        // would read "120%".
        QLabel *percent = adminUi::text(QString::number(static_cast<long long>(std::trunc(share * 100))) + QLatin1Char('%'), 14,
                                        true, QColor(), block);
        percent->setObjectName(QStringLiteral("featurePercent"));
        top->addWidget(percent);
        blockLayout->addLayout(top);
        auto *bar = new QProgressBar(block);
        bar->setObjectName(QStringLiteral("featureBar"));
        // A thousand steps let the bar show tenths of a percent: 0.375 fills 375 of them, while
        // the label says 37.
        bar->setRange(0, 1000);
        // QProgressBar ignores a value outside its range, so without the clamp a share above 1
        // would leave the bar unfilled and not full.
        bar->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(8);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 4px; }")
                               .arg(themeColors::css(track), feature.color().name()));
        blockLayout->addWidget(bar);
        layout->addWidget(block);
    }
}

// Follows the same steps as showFeatureUsage(), with one more outcome: figures that arrived but
// hold nothing to show.
void AnalyticsScreen::showPlatforms()
{
    adminUi::clearLayout(m_platforms);
    QFrame *card = analytics::sectionCard("platformCard", m_platforms);
    m_platforms->layout()->addWidget(card);
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    const auto &value = m_providers.platformStats.value();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(120, card));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("The platform figures"), value.errorText(),
                                                 [this] { m_providers.platformStats.invalidate(); }, card));
        return;
    }
    // Keeps the provider's order and drops platforms without users: android 5 and web 0 leave a
    // single tile.
    AdminCountList kept;
    for (const auto &entry : value.value()) {
        if (entry.second > 0)
            kept.push_back(entry);
    }
    // Asked after the filter, so a list of nothing but zeros gets the same notice as an empty one.
    // It returns before the header, so no LIVE badge stands over missing data.
    if (kept.empty()) {
        QWidget *empty = adminUi::emptyForm(ui::Icon::devices, QStringLiteral("No platform data yet"),
                                            QStringLiteral("Platform info is recorded when users log in"), adminUi::colors::grey(), card);
        empty->setObjectName(QStringLiteral("noPlatformData"));
        layout->addWidget(empty);
        return;
    }
    auto *header = new QHBoxLayout;
    header->addWidget(adminUi::text(QStringLiteral("Platform Distribution"), 18, true, QColor(), card));
    header->addStretch(1);
    header->addWidget(analytics::liveBadge(card));
    layout->addLayout(header);
    layout->addWidget(adminUi::text(QStringLiteral("Where users access the app from"), 12, false, adminUi::dimmed(this), card));
    // A widget of its own for the tiles, so that they can flow onto further lines inside the
    // card's single column.
    auto *tiles = new QWidget(card);
    auto *flow = new ui::FlowLayout(tiles, 12, 12);
    for (const auto &[key, count] : kept) {
        // Each unrecognised key gets its own tile, so several may read "Unknown" side by side.
        const analytics::PlatformLook look = analytics::platformLook(key, this);
        auto *tile = new QFrame(tiles);
        tile->setObjectName(QStringLiteral("platformTile"));
        // Keeps the key as it was recorded, which still tells such tiles apart when their names
        // are the same.
        tile->setProperty("platformKey", key);
        // A fixed width keeps the tiles even, whatever the length of the count or name.
        tile->setFixedWidth(100);
        // The selector names the tile, so the tint and rounded corners do not spread to the labels
        // inside it.
        tile->setStyleSheet(QStringLiteral("QFrame#platformTile { background: %1; border-radius: 12px; }")
                                .arg(themeColors::css(themeColors::withAlpha(look.color, 0.1))));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(8, 12, 8, 12);
        tileLayout->setSpacing(4);
        tileLayout->addWidget(adminUi::iconLabel(look.icon, look.color, 28, tile), 0, Qt::AlignHCenter);
        // The count takes the platform's colour as it is, without the legibility adjustment the
        // metric cards make.
        QLabel *number = adminUi::text(QString::number(count), 20, true, look.color, tile);
        number->setObjectName(QStringLiteral("platformCount"));
        number->setAlignment(Qt::AlignCenter);
        tileLayout->addWidget(number);
        QLabel *name = adminUi::text(look.name, 11, false, adminUi::dimmed(this), tile);
        name->setObjectName(QStringLiteral("platformName"));
        name->setAlignment(Qt::AlignCenter);
        tileLayout->addWidget(name);
        flow->addWidget(tile);
    }
    layout->addWidget(tiles);
}

} // namespace tolvex
