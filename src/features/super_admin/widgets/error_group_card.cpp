/*
 * Builds the card for one grouped error from a copy of the group and a caller-supplied current
 * time. The constructor first classifies the group into a section, since the tint and a header
 * badge depend on it, then stacks header, facts, status row and details from top to bottom.
 * Relative times are worked out once during construction, so a card is a snapshot and a later time
 * needs a new card. What the user does with the copy button, the id chip or the drop-down leaves
 * as a signal, and the stored group stays as it was.
 */
#include "features/super_admin/widgets/error_group_card.h"

#include "features/super_admin/widgets/admin_widgets.h"
#include "platform/ui/contrast.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace errorCard {

// A fixed locale keeps month names and AM/PM in English whatever language the system uses.
QLocale usEnglish() { return QLocale(QLocale::English, QLocale::UnitedStates); }
QString monthDay(Timestamp t) { return usEnglish().toString(t.toLocalDateTime(), QStringLiteral("MMM d")); }
QString monthDayTime(Timestamp t) { return usEnglish().toString(t.toLocalDateTime(), QStringLiteral("MMM d h:mm AP")); }
QString fullDateTime(Timestamp t) { return usEnglish().toString(t.toLocalDateTime(), QStringLiteral("MMM d, yyyy h:mm AP")); }

// Resolved and never recurred both take the default branch, so they share green and are told apart
// in the drop-down by icon and label.
QColor statusColor(ResolutionStatus status)
{
    switch (status) {
    case ResolutionStatus::unresolved:
        return adminUi::colors::red();
    case ResolutionStatus::recurred:
        return adminUi::colors::orange();
    default:
        return adminUi::colors::green();
    }
}

struct StatusItem {
    ResolutionStatus status;
    const char *label;
    ui::Icon icon;
};
// The order here is the order in the drop-down. A status missing from this table could not be
// found by findData(), which would leave the box with no current item.
constexpr StatusItem kStatusItems[] = {{ResolutionStatus::unresolved, "Active (Unresolved)", ui::Icon::errorOutline},
                                       {ResolutionStatus::resolved, "Resolved", ui::Icon::check},
                                       {ResolutionStatus::recurred, "Recurred Again", ui::Icon::refresh},
                                       {ResolutionStatus::neverRecurred, "Never Recurred", ui::Icon::verified}};

// An invalid colour means "no tint": the constructor then uses the palette's base fill and a faint
// outline. Among active groups only the recurring ones are tinted, in amber.
QColor tintOf(const GroupedError &group, ErrorSection section)
{
    switch (section) {
    case ErrorSection::active:
        return group.isRecurring ? adminUi::colors::amber() : QColor();
    case ErrorSection::resolvedNow:
        return adminUi::colors::green();
    case ErrorSection::previouslyResolved:
        return group.resolutionStatus == ResolutionStatus::neverRecurred ? adminUi::colors::green() : adminUi::colors::amber();
    }
    return {};
}

} // namespace errorCard

using namespace errorCard;

ErrorSection classifyError(const GroupedError &group, Timestamp now)
{
    // This test comes first, so a group marked as recurred counts as active even when its latest
    // entry still carries the resolved flag.
    if (!group.latestEntry.resolved || group.resolutionStatus == ResolutionStatus::recurred)
        return ErrorSection::active;
    // The LL suffix makes the product 64-bit: a day is 86,400,000,000 microseconds, too many for a
    // 32-bit int.
    constexpr std::int64_t dayMicros = 24LL * 3600 * 1000 * 1000;
    // A fix 23 hours old is still "resolved now", one exactly 24 hours old is "previously
    // resolved". A resolved group without a resolution time also goes to the older section, as its
    // age is unknown.
    if (!group.resolvedAt || now.micros() - group.resolvedAt->micros() >= dayMicros)
        return ErrorSection::previouslyResolved;
    return ErrorSection::resolvedNow;
}

// Whole units are cut, not rounded: 90 minutes give "1h ago" and 47 hours give "1d ago". From
// seven full days on the date is shown instead, without a year. A time slightly ahead of now gives
// zero or negative minutes and reads "just now".
QString formatTimeAgo(Timestamp then, Timestamp now)
{
    const std::int64_t minutes = (now.micros() - then.micros()) / (60LL * 1000 * 1000);
    if (minutes < 1)
        return QStringLiteral("just now");
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    if (minutes / 60 < 24)
        return QStringLiteral("%1h ago").arg(minutes / 60);
    if (minutes / (60 * 24) < 7)
        return QStringLiteral("%1d ago").arg(minutes / (60 * 24));
    return monthDay(then);
}

ErrorGroupCard::ErrorGroupCard(const GroupedError &group, Timestamp now, QWidget *parent)
    : QFrame(parent), m_group(group), m_section(classifyError(group, now))
{
    // The style sheet below selects the card by this name, so the two must change together.
    setObjectName(QStringLiteral("errorGroupCard"));
    const QColor tint = tintOf(group, m_section);
    // The fill is the tint at alpha 20 of 255, while the outline uses it at full strength.
    const QString fill = tint.isValid() ? QStringLiteral("rgba(%1,%2,%3,20)").arg(tint.red()).arg(tint.green()).arg(tint.blue())
                                        : QStringLiteral("palette(base)");
    const QString outline = tint.isValid() ? tint.name() : QStringLiteral("rgba(0,0,0,0.10)");
    // Selecting by object name keeps the border on the card alone. QLabel derives from QFrame, so
    // a plain QFrame rule would also outline each label inside.
    setStyleSheet(QStringLiteral("QFrame#errorGroupCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(fill, outline));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    layout->addWidget(buildHeader(now));
    layout->addWidget(buildFacts(now));
    // This call sets m_status, which is null until then; statusBox() is therefore usable once the
    // constructor is done.
    layout->addWidget(buildStatusRow(now));
    layout->addWidget(buildDetails());
}

QWidget *ErrorGroupCard::buildHeader(Timestamp)
{
    const ErrorLogEntry &entry = m_group.latestEntry;
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // There is no default branch, so a severity outside these three gets no icon and the message
    // moves to the left edge.
    switch (entry.severity) {
    case ErrorSeverity::critical:
        layout->addWidget(adminUi::iconLabel(ui::Icon::errorOutline, adminUi::colors::red(), 20, row));
        break;
    case ErrorSeverity::error:
        layout->addWidget(adminUi::iconLabel(ui::Icon::warning, adminUi::colors::orange(), 20, row));
        break;
    case ErrorSeverity::warning:
        layout->addWidget(adminUi::iconLabel(ui::Icon::info, adminUi::colors::amber(), 20, row));
        break;
    }
    // The first line of the message whole, over more lines where the card is narrow.
    QLabel *message = ui::textLabel(entry.message.section(QLatin1Char('\n'), 0, 0), row);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setWordWrap(true);
    QFont font = message->font();
    font.setBold(true);
    font.setStrikeOut(entry.resolved);
    message->setFont(font);
    // The stretch gives the message the spare width, which pushes the badges and the copy button
    // to the right.
    layout->addWidget(message, 1);
    // The badge is tied to the active section, so a recurring group that has been resolved again
    // does not show it. The tooltip names the earlier date only when the entry has one.
    if (m_group.isRecurring && m_section == ErrorSection::active) {
        QLabel *badge = adminUi::pill(QStringLiteral("Recurring"), adminUi::colors::amber(), row);
        badge->setObjectName(QStringLiteral("recurringBadge"));
        badge->setToolTip(entry.previouslyResolvedAt
                              ? QStringLiteral("Previously resolved on %1, but reappeared").arg(monthDay(*entry.previouslyResolvedAt))
                              : QStringLiteral("This error was previously resolved but came back"));
        layout->addWidget(badge);
    }
    if (m_group.resolutionStatus == ResolutionStatus::neverRecurred) {
        QLabel *fixed = adminUi::pill(QString::fromUtf8("✅ Fixed"), adminUi::colors::green(), row);
        fixed->setObjectName(QStringLiteral("fixedBadge"));
        layout->addWidget(fixed);
    }
    // A single occurrence gets no count; from two on the pill reads "×2" and so forth.
    if (m_group.count >= 2) {
        QLabel *count = adminUi::pill(QStringLiteral("×%1").arg(m_group.count), adminUi::colors::red(), row, true);
        count->setObjectName(QStringLiteral("countBadge"));
        layout->addWidget(count);
    }
    auto *copy = new QToolButton(row);
    copy->setObjectName(QStringLiteral("copyReportButton"));
    copy->setToolTip(QStringLiteral("Copy error report"));
    copy->setIcon(ui::Icons::icon(ui::Icon::checklist, adminUi::colors::grey()));
    copy->setAutoRaise(true);
    // The signal carries no data; a receiver can read what to copy from group().
    connect(copy, &QToolButton::clicked, this, &ErrorGroupCard::copyReportRequested);
    layout->addWidget(copy);
    return row;
}

QWidget *ErrorGroupCard::buildFacts(Timestamp now)
{
    const ErrorLogEntry &entry = m_group.latestEntry;
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QString id = entry.errorHash.value_or(QStringLiteral("—"));
    // Only the chip's text is shortened: "3f9a1c7be2d4" shows as "3f9a1c7b…", while a click sends
    // the whole id. The lambda holds its own copy of the id, because this local is gone by the
    // time of the click.
    const QString shown = id.size() > 8 ? id.left(8) + QStringLiteral("…") : id;
    auto *chip = new QPushButton(QStringLiteral("ID: ") + shown, row);
    chip->setObjectName(QStringLiteral("errorIdChip"));
    chip->setCursor(Qt::PointingHandCursor);
    const QColor chipFill(0, 0, 0, 15);
    chip->setStyleSheet(QStringLiteral("QPushButton { font-family: monospace; font-size: 11px; border: none; border-radius: 6px;"
                                       " background: %1; color: %2; padding: 2px 6px; }")
                            .arg(themeColors::css(chipFill), themeColors::readableOnTint(this, QColor(0x45, 0x5A, 0x64), chipFill).name()));
    connect(chip, &QPushButton::clicked, this, [this, id] { Q_EMIT copyIdRequested(id); });
    layout->addWidget(chip);
    QStringList facts;
    const QString platform = entry.platform;
    // The help icon stays for a platform not named below. The comparison is case-sensitive and
    // expects lower case; upper case is applied only to the displayed text.
    ui::Icon platformIcon = ui::Icon::help;
    if (platform == QLatin1String("android"))
        platformIcon = ui::Icon::smartphone;
    else if (platform == QLatin1String("web"))
        platformIcon = ui::Icon::link;
    else if (platform == QLatin1String("windows") || platform == QLatin1String("linux") || platform == QLatin1String("macos"))
        platformIcon = ui::Icon::pointOfSale;
    layout->addWidget(adminUi::text(QStringLiteral("·"), 12, false, adminUi::colors::captionGrey(), row));
    layout->addWidget(adminUi::iconLabel(platformIcon, adminUi::colors::grey(), 14, row));
    facts << platform.toUpper();
    if (entry.route)
        facts << *entry.route;
    // The age comes from the group's last sighting. With a route the line reads like "ANDROID ·
    // /cart · 5m ago"; without one that part and its separator drop out.
    facts << formatTimeAgo(m_group.lastSeen, now);
    QLabel *factsLabel = adminUi::text(facts.join(QStringLiteral(" · ")), 12, false, adminUi::colors::captionGrey(), row);
    factsLabel->setObjectName(QStringLiteral("errorFacts"));
    layout->addWidget(factsLabel);
    // With zero affected users the dot, icon and number are all left out.
    if (m_group.affectedUsers > 0) {
        layout->addWidget(adminUi::text(QStringLiteral("·"), 12, false, adminUi::colors::captionGrey(), row));
        layout->addWidget(adminUi::iconLabel(ui::Icon::person, adminUi::colors::grey(), 14, row));
        QLabel *users = adminUi::text(QString::number(m_group.affectedUsers), 12, false, adminUi::colors::captionGrey(), row);
        users->setObjectName(QStringLiteral("affectedUsers"));
        layout->addWidget(users);
    }
    layout->addStretch(1);
    return row;
}

QWidget *ErrorGroupCard::buildStatusRow(Timestamp now)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status = new QComboBox(row);
    m_status->setObjectName(QStringLiteral("statusBox"));
    // Each item carries its status as an int, so the code finds items by status and does not
    // depend on their position.
    for (const StatusItem &item : kStatusItems)
        m_status->addItem(ui::Icons::icon(item.icon, statusColor(item.status)), QString::fromUtf8(item.label),
                          static_cast<int>(item.status));
    m_status->setCurrentIndex(m_status->findData(static_cast<int>(m_group.resolutionStatus)));
    // The status's colour as deep as its words need on the drop-down's own fill.
    const QColor statusInk = ui::readableShade(themeColors::readable(this, statusColor(m_group.resolutionStatus)),
                                               QApplication::palette(this).color(QPalette::Midlight));
    m_status->setStyleSheet(QStringLiteral("QComboBox { color: %1; font-size: 12px; }").arg(statusInk.name()));
    // QComboBox emits activated only for a choice made by the user, so setting the index back
    // inside the handler does not call it again.
    connect(m_status, &QComboBox::activated, this, [this](int index) {
        // The choice has to be read before the index is set back below, and is then passed on in
        // the signal.
        const auto chosen = static_cast<ResolutionStatus>(m_status->itemData(index).toInt());
        if (chosen == m_group.resolutionStatus)
            return;
        // The drop-down shows the stored status until the list reloads with the new one.
        m_status->setCurrentIndex(m_status->findData(static_cast<int>(m_group.resolutionStatus)));
        Q_EMIT statusChosen(chosen);
    });
    layout->addWidget(m_status);
    layout->addStretch(1);
    // A resolution time wins and is shown as an age, such as "Resolved 3h ago". Otherwise the
    // label gives the latest entry's own timestamp in full, year included.
    QLabel *when = m_group.resolvedAt
                       ? adminUi::text(QStringLiteral("Resolved ") + formatTimeAgo(*m_group.resolvedAt, now), 12, false, adminUi::colors::green(), row)
                       : adminUi::text(fullDateTime(m_group.latestEntry.timestamp), 12, false, adminUi::colors::captionGrey(), row);
    when->setObjectName(QStringLiteral("statusWhen"));
    layout->addWidget(when);
    return row;
}

// Creates all detail widgets up front and hides them, so the toggle only switches visibility. The
// two helper lambdas capture locals by reference and must not outlive this call.
QWidget *ErrorGroupCard::buildDetails()
{
    const ErrorLogEntry &entry = m_group.latestEntry;
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toggle = new QToolButton(box);
    toggle->setObjectName(QStringLiteral("viewDetails"));
    toggle->setText(QStringLiteral("View Details"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    layout->addWidget(toggle);

    auto *details = new QWidget(box);
    details->setObjectName(QStringLiteral("errorDetails"));
    // An explicitly hidden child stays hidden when its parent is shown, so the card opens
    // collapsed.
    details->hide();
    auto *form = new QVBoxLayout(details);
    form->setContentsMargins(8, 0, 0, 0);
    form->setSpacing(4);
    const auto addRow = [&](ui::Icon icon, const QString &label, const QString &value) {
        auto *line = new QWidget(details);
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(adminUi::iconLabel(icon, adminUi::colors::grey(), 14, line));
        QLabel *name = adminUi::text(label, 12, true, adminUi::colors::captionGrey(), line);
        // One fixed width for the names lines up the values of all rows.
        name->setFixedWidth(80);
        h->addWidget(name);
        QLabel *content = adminUi::text(value, 12, false, QColor(), line);
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(content, 1);
        form->addWidget(line);
    };
    const auto addBox = [&](const QString &title, const QString &content, const char *name) {
        form->addWidget(adminUi::text(title, 12, true, QColor(), details));
        auto *view = new QPlainTextEdit(content, details);
        view->setObjectName(QLatin1String(name));
        view->setReadOnly(true);
        // A long stack trace scrolls inside its box and cannot stretch the card without limit.
        view->setMaximumHeight(200);
        QFont mono(QStringLiteral("monospace"));
        // The hint lets Qt pick another fixed-width font where no family called "monospace"
        // exists.
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(11);
        view->setFont(mono);
        form->addWidget(view);
    };
    if (entry.errorType)
        form->addWidget(adminUi::pill(*entry.errorType, adminUi::colors::purple(), details));
    if (m_group.count >= 2)
        addRow(ui::Icon::refresh, QStringLiteral("Occurrences"),
               QStringLiteral("%1 times · First: %2 · Last: %3")
                   .arg(m_group.count)
                   .arg(monthDayTime(m_group.firstSeen), monthDayTime(m_group.lastSeen)));
    // The table points at the entry's optionals to avoid copying them: *value is the optional
    // being tested, **value its text. A field that is set but empty still gets a row, unlike the
    // two text boxes further down.
    const std::pair<const char *, const std::optional<QString> *> optional[] = {
        {"Route", &entry.route}, {"Widget", &entry.widgetContext}, {"Library", &entry.library}};
    for (const auto &[label, value] : optional)
        if (*value)
            addRow(ui::Icon::info, QString::fromLatin1(label), **value);
    // Both dimensions are needed for a row. The casts drop any fraction, giving a form such as
    // "1080×2400".
    if (entry.screenWidth && entry.screenHeight)
        addRow(ui::Icon::smartphone, QStringLiteral("Screen"),
               QStringLiteral("%1×%2").arg(qint64(*entry.screenWidth)).arg(qint64(*entry.screenHeight)));
    const std::pair<const char *, const std::optional<QString> *> more[] = {{"Connectivity", &entry.connectivity},
                                                                          {"Lifecycle", &entry.lifecycleState},
                                                                          {"Build", &entry.buildMode},
                                                                          {"Session", &entry.sessionId}};
    for (const auto &[label, value] : more)
        if (*value)
            addRow(ui::Icon::info, QString::fromLatin1(label), **value);
    // The header shows just the first line, so the full message is repeated here, without a
    // condition.
    addRow(ui::Icon::chat, QStringLiteral("Message"), entry.message);
    if (entry.widgetInfo && !entry.widgetInfo->isEmpty())
        addBox(QStringLiteral("Widget Info"), *entry.widgetInfo, "widgetInfoBox");
    if (entry.stackTrace && !entry.stackTrace->isEmpty())
        addBox(QStringLiteral("Stack Trace"), *entry.stackTrace, "stackTraceBox");
    // One known field is enough for the box. Fields are listed as email, shop, id, and a missing
    // one leaves no blank line.
    if (entry.userEmail || entry.shopName || entry.userId) {
        QStringList user;
        if (entry.userEmail)
            user << *entry.userEmail;
        if (entry.shopName)
            user << *entry.shopName;
        if (entry.userId)
            user << *entry.userId;
        addBox(QStringLiteral("User"), user.join(QLatin1Char('\n')), "userBox");
    }
    layout->addWidget(details);
    // With the details widget as context, Qt drops the connection when that widget is destroyed.
    connect(toggle, &QToolButton::toggled, details, [details, toggle](bool open) {
        details->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    return box;
}

} // namespace tolvex
