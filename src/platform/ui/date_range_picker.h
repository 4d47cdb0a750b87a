#pragma once

#include "platform/ui/modal_dialog.h"

#include <QColor>
#include <QCoroTask>
#include <QDate>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvex::ui {

// A chosen range of whole days: the first and the last day, both included.
struct DateRangeSelection {
    QDate start;
    QDate end;
    bool operator==(const DateRangeSelection &) const = default;
};

struct DateRangePickerOptions {
    // The days that can be chosen, both included.
    QDate firstDate;
    QDate lastDate;
    // Shown selected when the picker opens (clamped to the choosable days).
    std::optional<DateRangeSelection> initialRange;
    // The day marked as today; invalid: the clock's local date.
    QDate currentDate;
    // The accent colour; invalid: the palette's highlight colour.
    QColor accent;
    QString helpText = QStringLiteral("Select range");
    QString cancelText = QStringLiteral("Cancel");
    QString confirmText = QStringLiteral("Save");
};

// One month of days in which a range is picked: the first click sets the start, the next one
// the end (a day before the start starts over). Days outside the choosable span cannot be
// picked. Arrow keys move the focused day, Enter or Space picks it, Page Up / Page Down turn
// the month.
class RangeCalendar : public QWidget {
    Q_OBJECT
public:
    RangeCalendar(QDate firstDate, QDate lastDate, QDate currentDate, QWidget *parent = nullptr);

    void setAccent(const QColor &accent);
    // The month shown (its first day); kept inside the choosable span.
    QDate displayedMonth() const { return m_month; }
    void setDisplayedMonth(QDate anyDayOfMonth);
    bool canShowPrevious() const;
    bool canShowNext() const;

    QDate start() const { return m_start; }
    QDate end() const { return m_end; }
    void setRange(QDate start, QDate end);
    // Picks a day as a click does; false for a day that cannot be chosen.
    bool pick(QDate day);
    bool isSelectable(QDate day) const;

    // Where a day of the shown month is drawn; empty for days of other months.
    QRect dayRect(QDate day) const;
    QDate dayAt(const QPoint &position) const;
    QDate focusedDay() const { return m_focus; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void rangeChanged();
    void monthChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int firstColumnOffset() const;
    void moveFocus(QDate day);

    QDate m_first;
    QDate m_last;
    QDate m_today;
    QDate m_month;
    QDate m_start;
    QDate m_end;
    QDate m_focus;
    QDate m_hover;
    QColor m_accent;
};

// The date-range dialog: a header with the chosen range, a month with its navigation, and the
// cancel and confirm buttons. Confirm is possible once a start is chosen; a start alone is a
// range of one day. It opens inside the window of `context`.
class DateRangePicker : public ModalDialog {
    Q_OBJECT
public:
    DateRangePicker(DateRangePickerOptions options, QWidget *context);

    RangeCalendar *calendar() const { return m_calendar; }
    // The range as it would be confirmed now; none before a start is chosen.
    std::optional<DateRangeSelection> selection() const;
    QString headerText() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    // "Mar 7" in the current date's year, "Mar 7, 2023" in another.
    static QString formatDay(QDate day, QDate currentDate);

private:
    void refresh();

    DateRangePickerOptions m_options;
    RangeCalendar *m_calendar;
    QLabel *m_header;
    QLabel *m_monthLabel;
    QPushButton *m_previous;
    QPushButton *m_next;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};

// Opens the picker over the context's window and waits for it: the confirmed range, or none when
// it was cancelled.
QCoro::Task<std::optional<DateRangeSelection>> showDateRangePicker(QWidget *context, DateRangePickerOptions options);

} // namespace tolvex::ui
