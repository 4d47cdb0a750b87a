/*
 * Lets the user choose a span of days in a dialog built around a month grid that paints itself.
 * The calendar holds the state: a click or a key ends in pick(), which changes the range and emits
 * rangeChanged(), while a change of month goes through setDisplayedMonth() and emits
 * monthChanged(). The dialog answers both signals with refresh(), which reads the calendar again
 * and updates the texts and buttons. showDateRangePicker() opens the dialog, waits for its result
 * and reads selection() before the dialog is deleted.
 */
#include "platform/ui/date_range_picker.h"

#include "platform/clock/clock.h"
#include "platform/ui/contrast.h"
#include "platform/ui/icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace tolvex::ui {

namespace {
constexpr int kCellWidth = 44;
constexpr int kCellHeight = 40;
constexpr int kHeaderHeight = 28;
constexpr int kCircle = 36;
// A month starts at most 6 cells in and has at most 31 days: 37 cells, which need six rows of
// seven.
constexpr int kWeeks = 6;

QDate firstOfMonth(QDate day) { return QDate(day.year(), day.month(), 1); }

QColor pickerWithAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Month names, day names and dates are written in English whatever the widget's locale; the
// calendar takes only the first day of the week from locale().
const QLocale &english()
{
    static const QLocale locale(QLocale::English, QLocale::India);
    return locale;
}
} // namespace

// ---- RangeCalendar ----

RangeCalendar::RangeCalendar(QDate firstDate, QDate lastDate, QDate currentDate, QWidget *parent)
    : QWidget(parent), m_first(firstDate), m_last(std::max(firstDate, lastDate)), m_today(currentDate)
{
    setObjectName(QStringLiteral("dateRangeCalendar"));
    // Without tracking, move events come only while a button is held, and the hover circle would
    // not follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The focused day starts at today, or at the last day when today is not known, held to the
    // span. The clamp needs its bounds in order, which is why m_last was raised to at least
    // m_first above.
    m_focus = std::clamp(m_today.isValid() ? m_today : m_last, m_first, m_last);
    m_month = firstOfMonth(m_focus);
}

void RangeCalendar::setAccent(const QColor &accent)
{
    m_accent = accent;
    update();
}

void RangeCalendar::setDisplayedMonth(QDate anyDayOfMonth)
{
    // Months are compared by their first days. With a span from 15 March to 10 May, asking for
    // June shows May; if May is already shown, nothing changes and no signal is sent.
    const QDate month = std::clamp(firstOfMonth(anyDayOfMonth), firstOfMonth(m_first), firstOfMonth(m_last));
    if (month == m_month)
        return;
    m_month = month;
    m_hover = QDate();
    // The focused day must lie in the month shown. In the same span, going back to March puts it
    // on the 15th, since the 1st cannot be chosen. A caller that has already set m_focus inside
    // the new month keeps its day.
    if (firstOfMonth(m_focus) != m_month)
        m_focus = std::clamp(m_month, m_first, m_last);
    update();
    Q_EMIT monthChanged();
}

// These two use the same bounds as the clamp in setDisplayedMonth(), so an arrow is enabled
// exactly when a step that way would change the month.
bool RangeCalendar::canShowPrevious() const { return m_month > firstOfMonth(m_first); }
bool RangeCalendar::canShowNext() const { return m_month < firstOfMonth(m_last); }

bool RangeCalendar::isSelectable(QDate day) const { return day.isValid() && day >= m_first && day <= m_last; }

void RangeCalendar::setRange(QDate start, QDate end)
{
    // A valid start outside the span is moved to its nearer end; an invalid one empties the range.
    m_start = isSelectable(start) ? start : (start.isValid() ? std::clamp(start, m_first, m_last) : QDate());
    // An end counts only together with a start, and it is held between the start and the last day:
    // an end before the start becomes the start, a range of one day.
    m_end = end.isValid() && m_start.isValid() ? std::clamp(end, m_start, m_last) : QDate();
    update();
    Q_EMIT rangeChanged();
}

bool RangeCalendar::pick(QDate day)
{
    if (!isSelectable(day))
        return false;
    // With no start, or with a range already complete, a pick begins a new range. Otherwise an
    // earlier day replaces the start, and the same or a later day closes the range. Picking 10, 5,
    // 12 and 20 gives a start at 10, then a start at 5, then 5 to 12, then a new start at 20;
    // picking one day twice gives a range of that day alone.
    if (!m_start.isValid() || m_end.isValid()) {
        m_start = day;
        m_end = QDate();
    } else if (day < m_start) {
        m_start = day;
    } else {
        m_end = day;
    }
    m_focus = day;
    update();
    Q_EMIT rangeChanged();
    return true;
}

int RangeCalendar::firstColumnOffset() const
{
    const int firstWeekday = int(locale().firstDayOfWeek()); // 1 = Monday .. 7 = Sunday
    // The number of empty cells before the 1st. For a month that begins on a Wednesday (3), a week
    // from Sunday (7) gives (3 - 7 + 7) % 7 = 3 and a week from Monday (1) gives 9 % 7 = 2. Adding
    // 7 keeps the remainder from being negative.
    return (m_month.dayOfWeek() - firstWeekday + 7) % 7;
}

QRect RangeCalendar::dayRect(QDate day) const
{
    // A day of another month has no cell, so its rectangle is empty.
    if (!day.isValid() || firstOfMonth(day) != m_month)
        return {};
    const int index = firstColumnOffset() + day.day() - 1;
    const int left = (width() - 7 * kCellWidth) / 2;
    return {left + (index % 7) * kCellWidth, kHeaderHeight + (index / 7) * kCellHeight, kCellWidth, kCellHeight};
}

QDate RangeCalendar::dayAt(const QPoint &position) const
{
    const int left = (width() - 7 * kCellWidth) / 2;
    // This is tested before the divisions, which round towards zero: a point 10 pixels left of the
    // grid would otherwise fall in column 0.
    if (position.x() < left || position.y() < kHeaderHeight)
        return {};
    const int column = (position.x() - left) / kCellWidth;
    const int row = (position.y() - kHeaderHeight) / kCellHeight;
    if (column >= 7 || row >= kWeeks)
        return {};
    // The inverse of the index in dayRect(). With an offset of 3, row 1 and column 0 give 7 + 0 -
    // 3 + 1 = 5, the fifth. Results below 1 or past the month's length are the blank cells around
    // the days.
    const int day = row * 7 + column - firstColumnOffset() + 1;
    if (day < 1 || day > m_month.daysInMonth())
        return {};
    return m_month.addDays(day - 1);
}

// Room for six rows is kept in shorter months too, 308 by 268 in all, so paging through the months
// does not change the size.
QSize RangeCalendar::sizeHint() const { return {7 * kCellWidth, kHeaderHeight + kWeeks * kCellHeight}; }

void RangeCalendar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fallback is looked up at each paint, so a changed palette shows without another call to
    // setAccent().
    const QColor accent = m_accent.isValid() ? m_accent : palette().color(QPalette::Highlight);
    // Today in the accent, as words on the calendar's own ground.
    const QColor todayInk = readableShade(readableShade(accent, palette().color(QPalette::Window)), palette().color(QPalette::Base));
    const QColor text = palette().color(QPalette::WindowText);
    const QColor muted = palette().color(QPalette::PlaceholderText);

    // Weekday initials.
    QFont font = this->font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(muted);
    const int left = (width() - 7 * kCellWidth) / 2;
    const int firstWeekday = int(locale().firstDayOfWeek());
    for (int column = 0; column < 7; ++column) {
        // Turns a column into Qt's weekday number, 1 to 7. In a week from Sunday (7), column 0
        // gives 6 % 7 + 1 = 7 and column 1 gives 7 % 7 + 1 = 1, Monday.
        const int weekday = (firstWeekday - 1 + column) % 7 + 1;
        const QString initial = english().dayName(weekday, QLocale::NarrowFormat);
        painter.drawText(QRect(left + column * kCellWidth, 0, kCellWidth, kHeaderHeight), Qt::AlignCenter, initial);
    }

    font.setPixelSize(14);
    // A range of one day, or one still without an end, shows circles but no band.
    const bool spans = m_start.isValid() && m_end.isValid() && m_start != m_end;
    for (int d = 1; d <= m_month.daysInMonth(); ++d) {
        const QDate day = m_month.addDays(d - 1);
        const QRect cell = dayRect(day);
        // QRect::center() rounds down in a cell of even size, and the added 1 makes up for it. In
        // a cell at 0, 0 the centre is 21, 19, so the circle starts at 4, 2 and leaves equal
        // margins on opposite sides.
        const QRect circle(cell.center().x() - kCircle / 2 + 1, cell.center().y() - kCircle / 2 + 1, kCircle, kCircle);
        const bool edge = day == m_start || day == m_end;

        if (spans && day >= m_start && day <= m_end) {
            // The band fills the whole width of the cell so that neighbouring days join into one
            // strip. At the two ends of the range it stops at the middle of the cell, under the
            // circle drawn next.
            QRect band(cell.left(), circle.top(), cell.width(), circle.height());
            if (day == m_start)
                band.setLeft(cell.center().x());
            if (day == m_end)
                band.setRight(cell.center().x());
            painter.fillRect(band, pickerWithAlpha(accent, 0.15));
        }
        painter.setPen(Qt::NoPen);
        if (edge) {
            painter.setBrush(accent);
            painter.drawEllipse(circle);
        } else if (day == m_hover && isSelectable(day)) {
            painter.setBrush(pickerWithAlpha(accent, 0.10));
            painter.drawEllipse(circle);
        }
        painter.setBrush(Qt::NoBrush);
        if (day == m_today && !edge) {
            painter.setPen(QPen(accent, 1));
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
        // On a filled circle the focus ring is white, as the accent would vanish there. It sits 3
        // pixels in, clear of today's outline at 1.
        if (hasFocus() && day == m_focus) {
            painter.setPen(QPen(pickerWithAlpha(edge ? QColor(Qt::white) : accent, 0.7), 2, Qt::DotLine));
            painter.drawEllipse(circle.adjusted(3, 3, -3, -3));
        }

        // The order decides where cases overlap: a chosen day is white even when it is today, and
        // a today outside the span is faded like the other days that cannot be chosen.
        QColor ink = text;
        if (edge)
            ink = Qt::white;
        else if (!isSelectable(day))
            ink = pickerWithAlpha(text, 0.38);
        else if (day == m_today)
            ink = todayInk;
        font.setWeight(edge || day == m_today ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(circle, Qt::AlignCenter, QString::number(d));
    }
}

void RangeCalendar::mouseMoveEvent(QMouseEvent *event)
{
    const QDate day = dayAt(event->position().toPoint());
    // Repaints only when the pointer enters another cell. Off the days, dayAt() answers an invalid
    // date, which clears the hover.
    if (day != m_hover) {
        m_hover = day;
        update();
    }
}

void RangeCalendar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QDate day = dayAt(event->position().toPoint());
    // An invalid day from a click beside the days is refused by pick(). A pick that succeeds has
    // also moved m_focus, so the arrow keys go on from the clicked day.
    if (pick(day))
        setFocus(Qt::MouseFocusReason);
}

void RangeCalendar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hover = QDate();
    update();
}

void RangeCalendar::moveFocus(QDate day)
{
    // The day is set before the month. setDisplayedMonth() then finds it inside the new month and
    // leaves it alone; in the other order, going from 20 March to 20 April would pass through 1
    // April.
    m_focus = std::clamp(day, m_first, m_last);
    if (firstOfMonth(m_focus) != m_month)
        setDisplayedMonth(m_focus);
    update();
}

void RangeCalendar::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left: moveFocus(m_focus.addDays(layoutDirection() == Qt::LeftToRight ? -1 : 1)); break;
    case Qt::Key_Right: moveFocus(m_focus.addDays(layoutDirection() == Qt::LeftToRight ? 1 : -1)); break;
    case Qt::Key_Up: moveFocus(m_focus.addDays(-7)); break;
    case Qt::Key_Down: moveFocus(m_focus.addDays(7)); break;
    // addMonths() holds the day to the length of the month: a month on from 31 January is the last
    // day of February.
    case Qt::Key_PageUp: moveFocus(m_focus.addMonths(-1)); break;
    case Qt::Key_PageDown: moveFocus(m_focus.addMonths(1)); break;
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Space: pick(m_focus); break;
    // Other keys go to the base class, which ignores them so that they pass on to the parent, and
    // the return skips the accept() below. The keys handled above stop here, even when pick()
    // refuses the day.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- DateRangePicker ----

QString DateRangePicker::formatDay(QDate day, QDate currentDate)
{
    // With a current date in 2024, a day of that year reads like "Mar 5" and one of the year
    // before like "Mar 5, 2023". Without a valid current date the year is shown.
    const bool sameYear = currentDate.isValid() && day.year() == currentDate.year();
    return english().toString(day, sameYear ? QStringLiteral("MMM d") : QStringLiteral("MMM d, yyyy"));
}

namespace {
DialogOptions pickerDialogOptions()
{
    DialogOptions options;
    options.maxWidth = 400;
    return options;
}
} // namespace

DateRangePicker::DateRangePicker(DateRangePickerOptions options, QWidget *context)
    : ModalDialog(context, pickerDialogOptions()), m_options(std::move(options))
{
    setObjectName(QStringLiteral("dateRangePicker"));
    // The current date is settled first because the last day falls back on it. Should the first
    // day lie after the current date, the last day becomes the first, leaving one day to choose.
    if (!m_options.currentDate.isValid())
        m_options.currentDate = Clock::now().localDate();
    if (!m_options.firstDate.isValid())
        m_options.firstDate = QDate(1900, 1, 1);
    if (!m_options.lastDate.isValid())
        m_options.lastDate = std::max(m_options.firstDate, m_options.currentDate);
    // White words on the accent (the header, the chosen days' circles): in the shade of it that
    // they read on.
    const QColor accent = readableShade(m_options.accent.isValid() ? m_options.accent : palette().color(QPalette::Highlight), Qt::white);

    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);

    auto *header = new QWidget(panel());
    header->setObjectName(QStringLiteral("dateRangeHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#dateRangeHeader { background-color: %1; }"
                                         " #dateRangeHeader QLabel { color: #FFFFFF; background: transparent; }")
                              .arg(accent.name(QColor::HexRgb)));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 16, 24, 16);
    headerLayout->setSpacing(8);
    auto *help = new QLabel(m_options.helpText, header);
    help->setObjectName(QStringLiteral("dateRangeHelp"));
    help->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 500;"));
    headerLayout->addWidget(help);
    m_header = new QLabel(header);
    m_header->setObjectName(QStringLiteral("dateRangeText"));
    m_header->setStyleSheet(QStringLiteral("font-size: 22px;"));
    headerLayout->addWidget(m_header);
    layout->addWidget(header);

    auto *navigation = new QHBoxLayout();
    navigation->setContentsMargins(24, 12, 12, 4);
    m_monthLabel = new QLabel(panel());
    m_monthLabel->setObjectName(QStringLiteral("dateRangeMonthLabel"));
    m_monthLabel->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    navigation->addWidget(m_monthLabel, 1);
    const QColor ink = palette().color(QPalette::WindowText);
    // The helper holds ink by reference, so it must not be kept beyond this constructor.
    auto makeArrow = [this, &ink](Icon icon, const char *name, const QString &tip) {
        auto *button = new QPushButton(panel());
        button->setObjectName(QLatin1String(name));
        button->setProperty("variant", QStringLiteral("text"));
        button->setIcon(Icons::icon(icon, ink));
        button->setIconSize(QSize(20, 20));
        button->setToolTip(tip);
        button->setFixedSize(40, 40);
        button->setStyleSheet(QStringLiteral("padding: 0px; border-radius: 20px;"));
        return button;
    };
    m_previous = makeArrow(Icon::chevronLeft, "dateRangePrevMonth", QStringLiteral("Previous month"));
    m_next = makeArrow(Icon::chevronRight, "dateRangeNextMonth", QStringLiteral("Next month"));
    navigation->addWidget(m_previous);
    navigation->addWidget(m_next);
    layout->addLayout(navigation);

    m_calendar = new RangeCalendar(m_options.firstDate, m_options.lastDate, m_options.currentDate, panel());
    m_calendar->setAccent(accent);
    // The signals sent here reach nobody yet, as they are connected further down; the refresh() at
    // the end of the constructor shows the result. The calendar opens at the end of the range, or
    // at its start when there is no end.
    if (m_options.initialRange) {
        m_calendar->setRange(m_options.initialRange->start, m_options.initialRange->end);
        if (m_calendar->end().isValid())
            m_calendar->setDisplayedMonth(m_calendar->end());
        else if (m_calendar->start().isValid())
            m_calendar->setDisplayedMonth(m_calendar->start());
    }
    auto *calendarRow = new QHBoxLayout();
    calendarRow->setContentsMargins(12, 0, 12, 0);
    calendarRow->addWidget(m_calendar, 0, Qt::AlignHCenter);
    layout->addLayout(calendarRow);

    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(12, 8, 12, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(m_options.cancelText, panel());
    m_cancel->setObjectName(QStringLiteral("dateRangeCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(m_options.confirmText, panel());
    m_confirm->setObjectName(QStringLiteral("dateRangeSave"));
    m_confirm->setProperty("variant", QStringLiteral("text"));
    m_confirm->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    // No bounds are checked here or for the next arrow, since setDisplayedMonth() holds the month
    // to the span.
    connect(m_previous, &QPushButton::clicked, this,
            [this] { m_calendar->setDisplayedMonth(m_calendar->displayedMonth().addMonths(-1)); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { m_calendar->setDisplayedMonth(m_calendar->displayedMonth().addMonths(1)); });
    connect(m_calendar, &RangeCalendar::monthChanged, this, &DateRangePicker::refresh);
    connect(m_calendar, &RangeCalendar::rangeChanged, this, &DateRangePicker::refresh);
    connect(m_cancel, &QPushButton::clicked, this, &DateRangePicker::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // An accepted dialog should carry a range, so a press without a start does nothing, beside
        // the button being disabled by refresh().
        if (selection())
            accept();
    });
    refresh();
    m_calendar->setFocus();
}

// A start without an end counts as a range of one day: picking only the 5th answers 5 to 5.
// Without a start there is no selection.
std::optional<DateRangeSelection> DateRangePicker::selection() const
{
    const QDate start = m_calendar->start();
    if (!start.isValid())
        return std::nullopt;
    const QDate end = m_calendar->end();
    return DateRangeSelection{start, end.isValid() ? end : start};
}

QString DateRangePicker::headerText() const { return m_header->text(); }

void DateRangePicker::refresh()
{
    const QDate start = m_calendar->start();
    const QDate end = m_calendar->end();
    const QString first = start.isValid() ? formatDay(start, m_options.currentDate) : QStringLiteral("Start date");
    const QString last = end.isValid() ? formatDay(end, m_options.currentDate) : QStringLiteral("End date");
    m_header->setText(first + QStringLiteral(" – ") + last);
    m_monthLabel->setText(english().toString(m_calendar->displayedMonth(), QStringLiteral("MMMM yyyy")));
    m_previous->setEnabled(m_calendar->canShowPrevious());
    m_next->setEnabled(m_calendar->canShowNext());
    // A start is enough to confirm, in keeping with selection().
    m_confirm->setEnabled(start.isValid());
}

QCoro::Task<std::optional<DateRangeSelection>> showDateRangePicker(QWidget *context, DateRangePickerOptions options)
{
    // The dialog can be destroyed during the wait, for instance along with its parent. The
    // QPointer is then null, and the answer is none.
    QPointer<DateRangePicker> dialog = new DateRangePicker(std::move(options), context);
    dialog->open();
    const int result = co_await dialogResult(dialog.data());
    std::optional<DateRangeSelection> chosen;
    if (dialog) {
        if (result == ModalDialog::Accepted)
            chosen = dialog->selection();
        // The range has been copied out by now. Deletion waits for the event loop, because the
        // coroutine may be resumed from within one of the dialog's own signals.
        dialog->deleteLater();
    }
    co_return chosen;
}

} // namespace tolvex::ui
