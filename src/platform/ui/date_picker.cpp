#include "platform/ui/date_picker.h"

#include "platform/ui/contrast.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QPainter>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace tolvex::ui {

// The calendar, its chosen day drawn in white on a fill that white reads on (the item delegate
// draws it in the day's own text colour, under the tint of its focus frame).
class ReadableCalendar : public QCalendarWidget {
public:
    using QCalendarWidget::QCalendarWidget;
    QColor fill;

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override
    {
        if (date != selectedDate() || !fill.isValid()) {
            QCalendarWidget::paintCell(painter, rect, date);
            return;
        }
        painter->save();
        painter->fillRect(rect, fill);
        painter->setPen(Qt::white);
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
    }
};

DatePicker::DatePicker(QDate initial, QDate firstDate, QDate lastDate, QWidget *context)
    : ModalDialog(context, DialogOptions{.maxWidth = 360})
{
    setObjectName(QStringLiteral("datePicker"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Select date"), panel());
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(title);
    m_calendar = new ReadableCalendar(panel());
    m_calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    m_calendar->setDateRange(firstDate, lastDate);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(false);
    m_calendar->setSelectedDate(std::clamp(initial, firstDate, lastDate));
    readableColours();
    layout->addWidget(m_calendar);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), panel());
    cancel->setObjectName(QStringLiteral("datePickerCancel"));
    auto *confirm = new QPushButton(QStringLiteral("OK"), panel());
    confirm->setObjectName(QStringLiteral("datePickerConfirm"));
    for (QPushButton *button : {cancel, confirm}) {
        button->setProperty("variant", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &ModalDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &ModalDialog::accept);
    connect(m_calendar, &QCalendarWidget::activated, this, &ModalDialog::accept);
}

void DatePicker::readableColours()
{
    // The calendar draws the month's bar and the chosen day in white on the highlight, the days
    // of the months beside in the disabled text colour (they can still be chosen) and the weekend
    // in red: each in the shade of its own colour that reads where it is drawn.
    QPalette colours = m_calendar->palette();
    // Days are drawn on the base, the weekdays' row and the days past the last one on the window's
    // colour: a text reads on both.
    const QColor ground = colours.color(QPalette::Base);
    const QColor window = colours.color(QPalette::Window);
    const QColor fill = readableShade(colours.color(QPalette::Highlight), Qt::white);
    colours.setColor(QPalette::Highlight, fill);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    // The disabled colour is the text's at a third of its strength, drawn over the ground; read
    // at 5:1, a hair above the rule for words: the thin strokes of small digits never show their
    // full colour.
    const QColor faint = readableShade(readableShade(blended(colours.color(QPalette::Disabled, QPalette::Text), ground), ground, 5.0), window, 5.0);
    colours.setColor(QPalette::Disabled, QPalette::Text, faint);
    m_calendar->setPalette(colours);
    // The view and the month's bar hold palettes of their own, taken when they were made.
    if (auto *days = m_calendar->findChild<QAbstractItemView *>())
        days->setPalette(colours);
    if (auto *bar = m_calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_navigationbar"))) {
        QPalette barColours = bar->palette();
        barColours.setColor(bar->backgroundRole(), fill);
        bar->setPalette(barColours);
    }
    m_calendar->fill = fill;
    for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        QTextCharFormat weekend = m_calendar->weekdayTextFormat(day);
        weekend.setForeground(readableShade(readableShade(weekend.foreground().color(), ground), window));
        m_calendar->setWeekdayTextFormat(day, weekend);
    }
}

QCalendarWidget *DatePicker::calendar() const { return m_calendar; }

QDate DatePicker::selectedDate() const { return m_calendar->selectedDate(); }

QCoro::Task<std::optional<QDate>> showDatePicker(QWidget *context, QDate initial, QDate firstDate, QDate lastDate)
{
    QPointer<DatePicker> picker = new DatePicker(initial, firstDate, lastDate, context);
    picker->open();
    const int result = co_await dialogResult(picker.data());
    std::optional<QDate> chosen;
    if (picker && result == ModalDialog::Accepted)
        chosen = picker->selectedDate();
    if (picker)
        picker->deleteLater();
    co_return chosen;
}

} // namespace tolvex::ui
