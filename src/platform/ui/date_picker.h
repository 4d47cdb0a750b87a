#pragma once

// A one-day picker inside the window: a month calendar limited to the choosable days, with
// Cancel and OK.

#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QDate>

#include <optional>

class QCalendarWidget;

namespace tolvex::ui {

class ReadableCalendar;

class DatePicker : public ModalDialog {
    Q_OBJECT
public:
    // `initial` is held to the span from `firstDate` to `lastDate`.
    DatePicker(QDate initial, QDate firstDate, QDate lastDate, QWidget *context);

    QCalendarWidget *calendar() const;
    QDate selectedDate() const;

private:
    void readableColours();

    ReadableCalendar *m_calendar;
};

// The confirmed day, or none when the picker was cancelled.
QCoro::Task<std::optional<QDate>> showDatePicker(QWidget *context, QDate initial, QDate firstDate, QDate lastDate);

} // namespace tolvex::ui
