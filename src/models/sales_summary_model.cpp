/*
 * Works out the date ranges that reports cover. ReportPeriod::getDateRange picks the first and
 * last local day of a period from the clock, and DateRange::days turns them into instants with
 * both ends included.
 */
#include "models/sales_summary_model.h"

#include "platform/clock/clock.h"

namespace tolvex {

// Stepping back from the next midnight, not adding 24 hours, keeps the end right on days when the
// clocks change.
DateRange DateRange::days(QDate first, QDate last)
{
    // The last microsecond before the next day's midnight.
    return DateRange(Timestamp::fromLocalDate(first), Timestamp::fromLocalDate(last.addDays(1)).addMicros(-1));
}

DateRange DateRange::today()
{
    const QDate day = Clock::now().localDate();
    return days(day, day);
}

DateRange DateRange::custom(Timestamp start, Timestamp end)
{
    return days(start.localDate(), end.localDate());
}

namespace {
struct PeriodInfo {
    const char *name;
    const char *displayName;
    const char *hindiLabel;
};

// Indexed by ReportPeriod::Kind, so the rows must keep the enum's order.
constexpr PeriodInfo kPeriods[] = {
    {"today", "Today", "आज"},
    {"week", "This Week", "इस सप्ताह"},
    {"month", "This Month", "इस महीने"},
    {"custom", "Custom", "कस्टम"},
};
} // namespace

const std::array<ReportPeriod, 4> &ReportPeriod::values()
{
    static const std::array<ReportPeriod, 4> all{today, week, month, custom};
    return all;
}

QString ReportPeriod::name() const { return QString::fromUtf8(kPeriods[m_kind].name); }
QString ReportPeriod::displayName() const { return QString::fromUtf8(kPeriods[m_kind].displayName); }
QString ReportPeriod::hindiLabel() const { return QString::fromUtf8(kPeriods[m_kind].hindiLabel); }
QString ReportPeriod::toString() const { return QStringLiteral("ReportPeriod.") + name(); }

DateRange ReportPeriod::getDateRange(int offset) const
{
    const Timestamp now = Clock::now();
    switch (m_kind) {
    case today: {
        // Widened to 64 bits first, since a large offset times 86,400 would overflow an int.
        const QDate day = now.addSecs(std::int64_t(offset) * 86'400).localDate();
        return DateRange::days(day, day);
    }
    case week: {
        const QDate todayDate = now.localDate();
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Thursday goes back 3 days and a
        // Sunday 6.
        const QDate monday = todayDate.addDays(1 - todayDate.dayOfWeek()).addDays(std::int64_t(offset) * 7);
        return DateRange::days(monday, monday.addDays(6));
    }
    case month: {
        const QDate todayDate = now.localDate();
        // Moves from the 1st because every month has one. On 31 March, offset -1 gives 1 February,
        // and the next line ends the range on that month's last day.
        const QDate first = QDate(todayDate.year(), todayDate.month(), 1).addMonths(offset);
        return DateRange::days(first, first.addMonths(1).addDays(-1));
    }
    case custom:
        break;
    }
    return DateRange::today();
}

} // namespace tolvex
