#pragma once

#include "models/money.h"
#include "platform/clock/timestamp.h"

#include <QString>

#include <array>

namespace tolvex {

// The first and last instant of a report period. Ranges built here run from 00:00:00 of the first
// day to the last microsecond of the last day, so nothing stamped in a day's final second is lost.
class DateRange {
public:
    DateRange() = default;
    DateRange(Timestamp start, Timestamp end) : m_start(start), m_end(end) {}

    Timestamp start() const { return m_start; }
    Timestamp end() const { return m_end; }
    bool contains(Timestamp at) const { return at >= m_start && at <= m_end; }

    static DateRange today();
    // From the start's day to the end's day; the times of day are ignored.
    static DateRange custom(Timestamp start, Timestamp end);
    // Whole local days from `first` to `last`.
    static DateRange days(QDate first, QDate last);

    bool operator==(const DateRange &) const = default;

private:
    Timestamp m_start{};
    Timestamp m_end{};
};

// The dashboard's period; kept in memory only.
class ReportPeriod {
public:
    enum Kind { today, week, month, custom };

    constexpr ReportPeriod(Kind kind = today) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ReportPeriod, 4> &values();

    QString name() const;
    QString displayName() const;
    QString hindiLabel() const;
    QString toString() const;

    // The period moved back (negative) or forward by whole periods; custom answers today's range.
    DateRange getDateRange(int offset = 0) const;

private:
    Kind m_kind;
};

// The figures of a report period.
struct SalesSummary {
    Money totalSales{};
    int billCount = 0;
    Money cashSales{};
    Money upiSales{};
    Money udharSales{};
    Money averageBill{};
    Money totalExpenses{};
    bool operator==(const SalesSummary &) const = default;
};

// One line of the top-products list.
struct ProductSale {
    QString name{};
    int quantity = 0;
    Money revenue{};
    bool operator==(const ProductSale &) const = default;
};

} // namespace tolvex
