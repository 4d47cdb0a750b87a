/*
 * Shows error and health data as a scrolling page and carries out the changes chosen on it. Three
 * providers load the grouped faults, the health summary and the daily counts; each one's changed
 * signal makes a show function clear its own area and build it again. The chips only change filter
 * fields, after which the list is redrawn from the grouping already loaded. Status changes and the
 * clean-up run as coroutines that hold the page through a QPointer, report in a snack bar and then
 * invalidate the affected providers, so the page shows stored data and not a local guess.
 */
#include "features/super_admin/screens/errors_screen.h"

#include "core/services/app_health_service.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "features/super_admin/widgets/uptime_strip.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/os/desktop.h"
#include "platform/ui/modal_dialog.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scrolling_column.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tolvex {

namespace errorsPage {

// Turns a figure of the health summary into text whatever type it was stored with. Null and types
// that are neither number nor string, such as a boolean, become "?", so the health card still gets
// a complete line.
QString figureText(const docdb::Value &value)
{
    if (value.isNull())
        return QStringLiteral("?");
    if (value.isInteger())
        return QString::number(value.toInt());
    // QString::number keeps six significant digits here and drops trailing zeros: 12.0 becomes
    // "12", 12.5 stays "12.5" and 1234567.0 becomes "1.23457e+06".
    if (value.isDouble())
        return QString::number(value.toDouble());
    return value.isString() ? value.toString() : QStringLiteral("?");
}

// Builds the question, suspends until the dialog is closed and gives true only for the Delete
// button's accept(). The caller has to check its page again afterwards, because the page may have
// gone while the question was open.
QCoro::Task<bool> confirmCleanUp(QWidget *context)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("cleanUpDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(adminUi::text(QStringLiteral("Clean Up Old Logs"), 18, true, QColor(), content));
    layout->addWidget(adminUi::text(QStringLiteral("Delete all error logs older than 30 days?"), 14, false, QColor(), content));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("cleanUpCancel"));
    cancel->setFlat(true);
    auto *remove = new QPushButton(QStringLiteral("Delete"), content);
    remove->setObjectName(QStringLiteral("cleanUpDelete"));
    remove->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                         " padding: 8px 18px; font-weight: 600; }").arg(themeColors::fillForWhite(adminUi::colors::red()).name()));
    // The dialog does not exist yet while its content is being built, so the buttons look it up
    // when they are clicked. With content as the context object, the connections end together with
    // it.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->reject(); });
    QObject::connect(remove, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    ui::DialogOptions options;
    options.maxWidth = 420;
    const int answer = co_await ui::showDialog(context, content, options);
    // Any answer other than Accepted counts as a no, so nothing is deleted unless the user has
    // said so.
    co_return answer == ui::ModalDialog::Accepted;
}

// The grouping, or the failure of its read: an empty grouping that failed is no all-clear.
QCoro::Task<ErrorGrouping> readGrouping()
{
    // showList never looks at the failure field inside the grouping. A failed read passed on as a
    // plain value would reach its last branch with no groups and be shown as "All clear!", so the
    // failure leaves here as an exception instead.
    ErrorGrouping grouping = co_await ErrorLoggingService::getGroupedErrors();
    if (grouping.failure)
        throw std::runtime_error(grouping.failure->toStdString());
    co_return grouping;
}

} // namespace errorsPage

using namespace errorsPage;

// Counts days, not errors: counts of 0, 0, 3 and 0 give 3 * 100.0 / 4 = 75, and a 300 in place of
// the 3 gives the same. A day without errors must be in the map with a count of 0, since a day
// left out is in neither the numerator nor the divisor.
double uptimePercent(const std::map<Timestamp, std::int64_t> &days)
{
    // Returns before the division, which without days would be 0.0 / 0.0 and give NaN.
    if (days.empty())
        return 100.0;
    int clean = 0;
    for (const auto &[day, count] : days)
        clean += count == 0 ? 1 : 0;
    return clean * 100.0 / double(days.size());
}

// Builds the fixed frame of the page: the bar, four empty areas with the filter bar between the
// last two, and the floating clean-up button. The areas get their layouts here because the show
// functions only clear and refill them. The loads start in the last line, once every widget and
// connection they rely on is in place.
ErrorsScreen::ErrorsScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent),
      m_scope(scope),
      m_router(router),
      m_grouped(&readGrouping),
      m_health([] { return AppHealthService::getHealthSummary(); }),
      m_trend([] { return ErrorLoggingService::getDailyErrorCounts(); })
{
    setObjectName(QStringLiteral("errorsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = adminPageBar(QStringLiteral("Errors & Health"), this);
    bar->setObjectName(QStringLiteral("errorsAppBar"));
    bar->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(themeColors::readable(this, adminUi::colors::red()).name()));
    adminUi::addRefreshAction(bar, QStringLiteral("Refresh"), [this] { refresh(); });
    layout->addWidget(bar);

    // The bottom margin of 72 pixels lets the last card be scrolled clear of the clean-up button,
    // which covers the lowest 44 + 20 = 64 pixels at the right.
    const auto [scroll, content, column] = ui::scrollingColumn(this, {16, 12, 16, 72}, 12);
    scroll->setObjectName(QStringLiteral("errorsScroll"));
    m_healthArea = new QWidget(content);
    adminUi::column(m_healthArea);
    m_damageArea = new QWidget(content);
    adminUi::column(m_damageArea);
    m_trendArea = new QWidget(content);
    adminUi::column(m_trendArea);
    m_listArea = new QWidget(content);
    m_listArea->setObjectName(QStringLiteral("errorList"));
    adminUi::column(m_listArea);
    column->addWidget(m_healthArea);
    column->addWidget(m_damageArea);
    column->addWidget(m_trendArea);
    column->addWidget(buildFilterBar());
    column->addWidget(m_listArea);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // A direct child of the page that is put in no layout, so it can float above the scrolling
    // content. resizeEvent gives it its place.
    m_cleanUp = new QPushButton(this);
    m_cleanUp->setObjectName(QStringLiteral("cleanUpButton"));
    m_cleanUp->setToolTip(QStringLiteral("Clean up logs > 30 days"));
    m_cleanUp->setIcon(ui::Icons::icon(ui::Icon::deleteOutline, Qt::white));
    m_cleanUp->setFixedSize(44, 44);
    m_cleanUp->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 14px; }")
                                 .arg(adminUi::colors::red().name()));
    connect(m_cleanUp, &QPushButton::clicked, this, [this] { async::fireAndForget(cleanUp(this), QStringLiteral("Error clean-up")); });

    // Connected before the refresh() below, so that the changes set off by the first load are
    // drawn as well.
    connect(&m_health, &state::ProviderBase::changed, this, &ErrorsScreen::showHealth);
    connect(&m_trend, &state::ProviderBase::changed, this, &ErrorsScreen::showTrend);
    connect(&m_grouped, &state::ProviderBase::changed, this, &ErrorsScreen::showList);
    refresh();
}

// The providers answer later through their changed signals, whereas the damage report has no
// provider and is redrawn on the spot. This is the only place that redraws it, so after a record
// is repaired or deleted the card stays as it was until the next refresh.
void ErrorsScreen::refresh()
{
    m_health.invalidate();
    m_trend.invalidate();
    m_grouped.invalidate();
    showDamageReport();
}

// Keeps the clean-up button 20 pixels from the right and bottom edges. On a page of 1000 by 700
// the 44-pixel button goes to x = 936, y = 636. raise() keeps it above the scroll area, which
// fills the same space.
void ErrorsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_cleanUp->move(width() - m_cleanUp->width() - 20, height() - m_cleanUp->height() - 20);
    m_cleanUp->raise();
}

// Searches the list area's children, so the cards follow the filters in force. The pointers should
// not be kept: showList clears the area and makes new cards at each change of data or filter.
QList<ErrorGroupCard *> ErrorsScreen::cards() const { return m_listArea->findChildren<ErrorGroupCard *>(); }

// Draws one of three states: loading, a failure whose retry reloads only this provider, or the
// card. The button on the card goes further and calls refresh() for the whole page.
void ErrorsScreen::showHealth()
{
    adminUi::clearLayout(m_healthArea);
    const auto &value = m_health.value();
    QLayout *layout = m_healthArea->layout();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(100, m_healthArea));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("The health summary"), value.errorText(),
                                                 [this] { m_health.invalidate(); }, m_healthArea));
        return;
    }
    const docdb::Map &summary = value.value();
    // Only the exact string "healthy" gives the green card. Any other status, including one this
    // page does not know, is shown as "Issues Detected".
    const bool healthy = summary.value(QStringLiteral("status")) == docdb::Value("healthy");
    const QColor ground = healthy ? adminUi::colors::green() : adminUi::colors::red();
    auto *card = new QFrame(m_healthArea);
    card->setObjectName(QStringLiteral("healthCard"));
    // As deep as its white words need (the dark theme's green is lighter).
    card->setStyleSheet(QStringLiteral("QFrame#healthCard { background: %1; border-radius: 12px; }").arg(themeColors::fillForWhite(ground).name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 12, 14);
    row->addWidget(adminUi::iconLabel(healthy ? ui::Icon::checkCircle : ui::Icon::warning, Qt::white, 32, card));
    auto *texts = new QVBoxLayout;
    QLabel *title = adminUi::text(healthy ? QStringLiteral("System Healthy") : QStringLiteral("Issues Detected"), 17, true, Qt::white, card);
    title->setObjectName(QStringLiteral("healthTitle"));
    QLabel *line = adminUi::text(QStringLiteral("Uptime: %1h · Errors (24h): %2")
                            .arg(figureText(summary.value(QStringLiteral("uptimeHours"))),
                                 figureText(summary.value(QStringLiteral("recentErrorCount")))),
                        13, false, Qt::white, card);
    line->setObjectName(QStringLiteral("healthLine"));
    texts->addWidget(title);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    auto *again = new QToolButton(card);
    again->setObjectName(QStringLiteral("healthRefresh"));
    again->setToolTip(QStringLiteral("Refresh"));
    again->setIcon(ui::Icons::icon(ui::Icon::refresh, Qt::white));
    again->setAutoRaise(true);
    connect(again, &QToolButton::clicked, this, &ErrorsScreen::refresh);
    row->addWidget(again);
    layout->addWidget(card);
}

// Reads the database's list directly, without waiting. With no database in the scope, or with
// nothing unreadable, the area stays empty and the page shows no card at all.
void ErrorsScreen::showDamageReport()
{
    adminUi::clearLayout(m_damageArea);
    const auto *database = m_scope.find<docdb::DocumentDatabase>();
    const std::vector<std::pair<QString, QString>> unreadable =
        database ? database->unreadableDocuments() : std::vector<std::pair<QString, QString>>();
    if (unreadable.empty())
        return;
    QFrame *frame = adminUi::card(m_damageArea);
    frame->setObjectName(QStringLiteral("damageReportCard"));
    // The selector names the object because QLabel is itself a QFrame: a plain QFrame rule would
    // draw the border round every label in the card too.
    frame->setStyleSheet(QStringLiteral("QFrame#damageReportCard { background: palette(base); border: 1px solid %1;"
                                        " border-radius: 12px; }")
                             .arg(adminUi::colors::amber().name()));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);
    QLabel *title = adminUi::text(QString::number(unreadable.size())
                                      + (unreadable.size() == 1 ? QStringLiteral(" record on this computer cannot be read")
                                                                : QStringLiteral(" records on this computer cannot be read")),
                                  15, true, QColor(), frame);
    title->setObjectName(QStringLiteral("damageReportTitle"));
    layout->addWidget(title);
    QLabel *meaning = adminUi::text(
        QStringLiteral("Their saved data in the shop's data file is damaged. Lists and totals pass over them and everything "
                       "else works as usual, but what they held is not shown anywhere. The list holds what Tolvex has come "
                       "across since it started; saving such a record again, or deleting it, takes it off the list."),
        13, false, adminUi::colors::captionGrey(), frame);
    meaning->setObjectName(QStringLiteral("damageReportMeaning"));
    meaning->setWordWrap(true);
    layout->addWidget(meaning);
    // One line per record, its path and its problem, selectable with the mouse so that it can be
    // copied from the page.
    for (const auto &[path, problem] : unreadable) {
        QLabel *entry = adminUi::text(path + QStringLiteral(": ") + problem, 12, false, QColor(), frame);
        entry->setObjectName(QStringLiteral("damageReportEntry"));
        entry->setWordWrap(true);
        entry->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(entry);
    }
    m_damageArea->layout()->addWidget(frame);
}

// Shows a failed read with its own retry. While there is no value, or when the map has no days,
// the area is left blank, with no loading box, so the card simply appears once there is something
// to draw.
void ErrorsScreen::showTrend()
{
    adminUi::clearLayout(m_trendArea);
    if (m_trend.value().hasError()) {
        m_trendArea->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The uptime of the last 30 days"), m_trend.value().errorText(),
                                                                [this] { m_trend.invalidate(); }, m_trendArea));
        return;
    }
    const auto *days = m_trend.value().valueOrNull();
    if (!days || days->empty())
        return;
    QFrame *frame = adminUi::card(m_trendArea);
    frame->setObjectName(QStringLiteral("trendCard"));
    frame->setStyleSheet(QStringLiteral("QFrame#trendCard { background: palette(base); border: 1px solid rgba(0,0,0,0.08);"
                                        " border-radius: 12px; }"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    head->addWidget(adminUi::text(QStringLiteral("Uptime (30 days)"), 15, true, QColor(), frame));
    const double uptime = uptimePercent(*days);
    // The grade is taken from the exact figure, not the rounded one on the badge. With 30 days in
    // the map, one day with errors gives 96.7% and amber, two give 93.3% and red, so green needs
    // 30 clean days.
    const QColor grade = uptime >= 99 ? adminUi::colors::green() : uptime >= 95 ? adminUi::colors::amber() : adminUi::colors::red();
    QLabel *badge = adminUi::pill(QString::number(uptime, 'f', 1) + QLatin1Char('%'), grade, frame, true);
    badge->setObjectName(QStringLiteral("uptimeBadge"));
    head->addWidget(badge);
    head->addStretch(1);
    layout->addLayout(head);
    // A std::map runs in ascending key order, so the strip receives the oldest day first, which
    // agrees with the legend's "30 days ago" on the left and "Today" on the right.
    std::vector<UptimeStrip::Day> strip;
    for (const auto &[day, count] : *days)
        strip.push_back({day, count});
    layout->addWidget(new UptimeStrip(std::move(strip), frame));
    auto *legend = new QHBoxLayout;
    legend->addWidget(adminUi::text(QStringLiteral("30 days ago"), 11, false, adminUi::colors::captionGrey(), frame));
    legend->addStretch(1);
    // The bounds and colours are written out here separately from UptimeStrip, so a change to
    // either must be checked against the other. The labels are narrow literals and one holds an en
    // dash, hence fromUtf8 below.
    for (const auto &[label, color] : {std::pair{"0", adminUi::colors::green()}, std::pair{"1–5", adminUi::colors::amber()},
                                       std::pair{"6+", adminUi::colors::red()}}) {
        auto *square = new QLabel(frame);
        square->setFixedSize(10, 10);
        square->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(color.name()));
        legend->addWidget(square);
        legend->addWidget(adminUi::text(QString::fromUtf8(label), 11, false, adminUi::colors::captionGrey(), frame));
    }
    legend->addStretch(1);
    legend->addWidget(adminUi::text(QStringLiteral("Today"), 11, false, adminUi::colors::captionGrey(), frame));
    layout->addLayout(legend);
    m_trendArea->layout()->addWidget(frame);
}

// Makes a chip without its look. The caller must also enter it in m_chipSelected, because
// updateChips goes through that map and would never style a chip missing from it. The bar needs
// its layout before the first call.
QPushButton *ErrorsScreen::addChip(QWidget *bar, const QString &label, ui::Icon icon, const QColor &color, const char *name)
{
    auto *chip = new QPushButton(label, bar);
    chip->setObjectName(QLatin1String(name));
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    // updateChips draws the icon again in another colour whenever the selection changes, so the
    // chip has to carry which icon it is.
    chip->setProperty("chipIcon", static_cast<int>(icon));
    m_chipColor.insert(chip, color);
    bar->layout()->addWidget(chip);
    return chip;
}

// Builds the chips in three groups and a single one, each with a test in m_chipSelected that tells
// whether it is on and a click handler that changes its filter field. The handlers all end with
// updateChips() and showList(), so no click reads the logs again. The final updateChips() gives
// the new chips their first look.
QWidget *ErrorsScreen::buildFilterBar()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("filterBar"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(58);
    // When the chips are wider than the page (below about 900 pixels) the row scrolls sideways
    // on a slim bar under the chips, not on the platform's full-size one.
    const QColor onSurface = themeColors::onSurface(this);
    scroll->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { height: 6px; background: transparent; margin: 0px; border: none; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }"
                       "QScrollBar::handle:horizontal:hover { background: %2; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; border: none; background: none; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(themeColors::css(themeColors::withAlpha(onSurface, 0.22)), themeColors::css(themeColors::withAlpha(onSurface, 0.38))));
    auto *bar = new QWidget(scroll);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(6);
    const auto divider = [bar, row] {
        auto *line = new QFrame(bar);
        line->setFrameShape(QFrame::VLine);
        line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.15);"));
        row->addWidget(line);
    };
    // All section chips share m_sectionFilter, so at most one section is chosen. "All" stands for
    // the empty optional: two empty optionals compare equal, which makes it the selected chip when
    // no section is set.
    const auto sectionChip = [this, bar](const QString &label, ui::Icon icon, const QColor &color, const char *name,
                                         std::optional<ErrorSection> section) {
        QPushButton *chip = addChip(bar, label, icon, color, name);
        m_chipSelected.insert(chip, [this, section] { return m_sectionFilter == section; });
        connect(chip, &QPushButton::clicked, this, [this, section] {
            // "All" always clears the filter, and a second click on the chosen section does too.
            // With Active set, Resolved replaces it, and another click on Resolved leads back to
            // "All".
            m_sectionFilter = !section || m_sectionFilter == section ? std::nullopt : section;
            updateChips();
            showList();
        });
    };
    sectionChip(QStringLiteral("All"), ui::Icon::dashboard, adminUi::colors::blueGrey(), "chipAll", std::nullopt);
    sectionChip(QStringLiteral("Active"), ui::Icon::errorOutline, adminUi::colors::red(), "chipActive", ErrorSection::active);
    sectionChip(QStringLiteral("Resolved"), ui::Icon::checkCircle, adminUi::colors::green(), "chipResolved", ErrorSection::resolvedNow);
    sectionChip(QStringLiteral("Old Resolved"), ui::Icon::calendar, adminUi::colors::teal(), "chipOldResolved",
                ErrorSection::previouslyResolved);
    divider();
    // Serves the platform and severity chips alike; the pointer to member says which field a chip
    // works on. Chips with the same field exclude one another, while the two fields combine: Web
    // and Critical can both be on, but Web replaces Android.
    const auto toggleChip = [this, bar](const QString &label, ui::Icon icon, const QColor &color, const char *name,
                                        std::optional<QString> ErrorsScreen::*filter, const QString &value) {
        QPushButton *chip = addChip(bar, label, icon, color, name);
        m_chipSelected.insert(chip, [this, filter, value] { return this->*filter == value; });
        connect(chip, &QPushButton::clicked, this, [this, filter, value] {
            // An empty optional never equals a value, so the first click sets the filter and a
            // click on the chip already chosen removes it.
            this->*filter = this->*filter == value ? std::nullopt : std::optional<QString>(value);
            updateChips();
            showList();
        });
    };
    toggleChip(QStringLiteral("Android"), ui::Icon::smartphone, adminUi::colors::green(), "chipAndroid", &ErrorsScreen::m_platformFilter,
               QStringLiteral("android"));
    toggleChip(QStringLiteral("Web"), ui::Icon::link, adminUi::colors::blue(), "chipWeb", &ErrorsScreen::m_platformFilter,
               QStringLiteral("web"));
    toggleChip(QStringLiteral("Windows"), ui::Icon::pointOfSale, adminUi::colors::indigo(), "chipWindows",
               &ErrorsScreen::m_platformFilter, QStringLiteral("windows"));
    // This desktop program records the system it runs on.
    toggleChip(QStringLiteral("Linux"), ui::Icon::computer, adminUi::colors::orange(), "chipLinux", &ErrorsScreen::m_platformFilter,
               QStringLiteral("linux"));
    divider();
    toggleChip(QStringLiteral("Critical"), ui::Icon::errorOutline, adminUi::colors::red(), "chipCritical",
               &ErrorsScreen::m_severityFilter, QStringLiteral("critical"));
    toggleChip(QStringLiteral("Error"), ui::Icon::warning, adminUi::colors::orange(), "chipError", &ErrorsScreen::m_severityFilter,
               QStringLiteral("error"));
    toggleChip(QStringLiteral("Warning"), ui::Icon::info, adminUi::colors::amber(), "chipWarning", &ErrorsScreen::m_severityFilter,
               QStringLiteral("warning"));
    divider();
    QPushButton *recurring = addChip(bar, QStringLiteral("Recurring"), ui::Icon::refresh, adminUi::colors::purple(), "chipRecurring");
    m_chipSelected.insert(recurring, [this] { return m_recurringOnly; });
    connect(recurring, &QPushButton::clicked, this, [this] {
        m_recurringOnly = !m_recurringOnly;
        updateChips();
        showList();
    });
    row->addStretch(1);
    scroll->setWidget(bar);
    updateChips();
    return scroll;
}

// Derives the look of every chip from the filter fields, which alone decide what is selected. It
// has to run after each change to them, since one click can also switch off a neighbouring chip.
void ErrorsScreen::updateChips()
{
    for (auto it = m_chipSelected.cbegin(); it != m_chipSelected.cend(); ++it) {
        QPushButton *chip = it.key();
        const bool selected = it.value()();
        // Selected: white on a fill deep enough for it; else the chip's words as deep as the page needs.
        const QColor color = selected ? themeColors::fillForWhite(m_chipColor.value(chip)) : themeColors::readable(chip, m_chipColor.value(chip));
        // A checkable button flips its own state on a click, so clicking "All" while it is
        // selected would leave it unchecked. This sets the state back to what the filter says.
        // setChecked() does not emit clicked, so the handlers are not started again.
        chip->setChecked(selected);
        chip->setIcon(ui::Icons::icon(static_cast<ui::Icon>(chip->property("chipIcon").toInt()), selected ? QColor(Qt::white) : color));
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 4px 10px;"
                                           " background: %2; color: %3; }")
                                .arg(color.name(), selected ? color.name() : QStringLiteral("transparent"),
                                     selected ? QStringLiteral("white") : color.name()));
    }
}

// A group must pass every filter that is set, and an unset one lets everything through. Platform
// and severity are taken from the latest entry alone: a fault seen first on Android and last on
// the web is found under Web only.
bool ErrorsScreen::passesFilters(const GroupedError &group, Timestamp now) const
{
    if (m_platformFilter && group.latestEntry.platform != *m_platformFilter)
        return false;
    if (m_severityFilter && errorSeverityName(group.latestEntry.severity) != *m_severityFilter)
        return false;
    if (m_recurringOnly && !group.isRecurring)
        return false;
    return !m_sectionFilter || classifyError(group, now) == *m_sectionFilter;
}

// Rebuilds the whole list from the provider's current value. It runs both when the provider
// changes and after a chip click, so it must cope with a click made while the logs are still
// loading or have failed.
void ErrorsScreen::showList()
{
    adminUi::clearLayout(m_listArea);
    QLayout *layout = m_listArea->layout();
    const auto &value = m_grouped.value();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(200, m_listArea));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("The error logs"), value.errorText(),
                                                 [this] { m_grouped.invalidate(); }, m_listArea));
        return;
    }
    const ErrorGrouping &grouping = value.value();
    // Keeps a partial read from passing as a complete one. One document gives "1 error log could
    // not be read and is not shown", three give "3 error logs could not be read and are not
    // shown".
    if (grouping.unreadableDocuments > 0) {
        QLabel *note = adminUi::text(QStringLiteral("%1 error log%2 could not be read and %3 not shown")
                                .arg(grouping.unreadableDocuments)
                                .arg(grouping.unreadableDocuments == 1 ? QString() : QStringLiteral("s"))
                                .arg(grouping.unreadableDocuments == 1 ? QStringLiteral("is") : QStringLiteral("are")),
                            12, false, adminUi::colors::orange(), m_listArea);
        note->setObjectName(QStringLiteral("unreadableNote"));
        layout->addWidget(note);
    }
    // Taken once for the whole pass, so that all groups are classified against the same instant
    // and each card gets the time its filter test used.
    const Timestamp now = Clock::now();
    int shown = 0;
    for (const GroupedError &group : grouping.groups) {
        if (!passesFilters(group, now))
            continue;
        auto *card = new ErrorGroupCard(group, now, m_listArea);
        // The handlers capture the group by value, because the loop's reference points into the
        // provider's value, which a reload can replace while the card is still there to be
        // clicked.
        connect(card, &ErrorGroupCard::statusChosen, this, [this, group](ResolutionStatus status) {
            async::fireAndForget(changeStatus(this, group, status), QStringLiteral("Error status"));
        });
        connect(card, &ErrorGroupCard::copyReportRequested, this, [this, group] {
            os::Desktop::setClipboardText(group.latestEntry.toCopyText());
            notify(QStringLiteral("Error report copied to clipboard"), adminUi::colors::green(), 2000);
        });
        connect(card, &ErrorGroupCard::copyIdRequested, this, [this](const QString &id) {
            os::Desktop::setClipboardText(id);
            notify(QStringLiteral("Error ID copied: ") + id, adminUi::colors::grey(), 1000);
        });
        layout->addWidget(card);
        ++shown;
    }
    if (shown == 0) {
        QWidget *empty = adminUi::emptyForm(ui::Icon::checkCircle,
                                   m_sectionFilter ? QStringLiteral("No errors in this category") : QStringLiteral("No errors found"),
                                   QStringLiteral("All clear!"), adminUi::colors::green(), m_listArea);
        empty->setObjectName(QStringLiteral("allClear"));
        layout->addWidget(empty);
    }
}

void ErrorsScreen::notify(const QString &message, const QColor &color, int milliseconds)
{
    ui::SnackBarOptions options;
    options.duration = std::chrono::milliseconds(milliseconds);
    options.backgroundColor = color;
    ui::showSnackBar(this, message, options);
}

// Picks the service call from the status, the hash and the group's size, then reports and reloads.
// It is static and takes its arguments by value because it outlives the click that started it: the
// card, and even the page, may be gone when the service answers.
QCoro::Task<> ErrorsScreen::changeStatus(QPointer<ErrorsScreen> self, GroupedError group, ResolutionStatus status)
{
    const std::optional<QString> hash = group.latestEntry.errorHash;
    StatusChange change;
    QString success;
    QColor color = adminUi::colors::green();
    int duration = 4000;
    // A repeated fault is resolved in one go through its hash: a group of five calls
    // markAllResolvedByHash, and the message gives the number the service says it changed. A
    // single error, or a group without a hash, takes the next branch, which names only the latest
    // document.
    if (status == ResolutionStatus::resolved && hash && group.count >= 2) {
        QString key = *hash;
        change = co_await ErrorLoggingService::markAllResolvedByHash(std::move(key));
        success = QStringLiteral("✅ Resolved %1 errors → Resolved Now").arg(change.changed);
    } else if (status == ResolutionStatus::resolved) {
        QString docId = group.latestDocId;
        std::optional<QString> key = hash;
        change = co_await ErrorLoggingService::markResolved(std::move(docId), std::move(key));
        success = QStringLiteral("✅ Marked as resolved → Resolved Now");
    } else if (hash) {
        // Reached for the statuses other than resolved, and only with a hash, which this call
        // needs as well as the document. The message and its colour are chosen by where the fault
        // goes: back to the active ones, or confirmed as fixed.
        QString docId = group.latestDocId;
        QString key = *hash;
        change = co_await ErrorLoggingService::updateResolutionStatus(std::move(docId), std::move(key), status);
        if (status == ResolutionStatus::unresolved) {
            success = QStringLiteral("🔴 Moved back to Active Errors");
            color = adminUi::colors::red();
        } else if (status == ResolutionStatus::recurred) {
            success = QStringLiteral("🔁 Marked as Recurred → Active Errors");
            color = adminUi::colors::orange();
        } else {
            success = QStringLiteral("✅✅ Confirmed: Never Recurred");
        }
    } else {
        co_return; // without a hash the other statuses cannot follow the fault
    }
    // The page may have been closed during the await. Up to here only locals of the coroutine are
    // used; members may be touched only after this test.
    if (!self)
        co_return;
    if (change.succeeded)
        self->notify(success, color, duration);
    else
        self->notify(QStringLiteral("Failed to update status: ") + change.error, adminUi::colors::red(), 4000);
    // Done after a failure too, so that the list goes back to what is really stored.
    self->m_grouped.invalidate();
}

// Asks first, then deletes, then reports the number and reloads. It is static with a QPointer for
// the same reason as changeStatus, and tests the pointer after each of its two awaits.
QCoro::Task<> ErrorsScreen::cleanUp(QPointer<ErrorsScreen> self)
{
    const bool confirmed = co_await confirmCleanUp(self);
    // If the page has gone by the time the question is answered, nothing is deleted, even after a
    // yes.
    if (!confirmed || !self)
        co_return;
    const int deleted = co_await ErrorLoggingService::deleteOldLogs();
    if (!self)
        co_return;
    self->notify(QStringLiteral("Deleted %1 old error logs").arg(deleted), adminUi::colors::green(), 4000);
    // The list and the daily counts are both drawn from error logs, so both are loaded again after
    // a deletion.
    self->m_grouped.invalidate();
    self->m_trend.invalidate();
}

} // namespace tolvex
