#include "platform/ui/date_picker.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex::ui {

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
    m_calendar = new QCalendarWidget(panel());
    m_calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    m_calendar->setDateRange(firstDate, lastDate);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(false);
    m_calendar->setSelectedDate(std::clamp(initial, firstDate, lastDate));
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
