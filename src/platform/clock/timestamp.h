#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace tolvex {

// An instant with microsecond precision (QDateTime stops at milliseconds).
class Timestamp {
public:
    constexpr Timestamp() = default;
    static constexpr Timestamp fromMicros(std::int64_t micros) { return Timestamp(micros); }
    static constexpr Timestamp fromMillis(std::int64_t millis) { return Timestamp(millis * 1000); }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    // Local midnight (plus an optional time of day) of a calendar date.
    static Timestamp fromLocalDate(QDate date, QTime time = QTime(0, 0));
    // Accepts ISO-8601 with up to six fraction digits, with "Z", an offset or none (local time).
    static std::optional<Timestamp> fromIso8601(const QString &text);

    constexpr std::int64_t micros() const { return m_micros; }
    constexpr std::int64_t millis() const { return floorDiv(m_micros, 1000); }
    constexpr std::int64_t seconds() const { return floorDiv(m_micros, 1000000); }

    QDateTime toLocalDateTime() const;
    QDateTime toUtcDateTime() const;
    QDate localDate() const;
    QTime localTime() const;
    int localMicrosecond() const { return static_cast<int>(m_micros - floorDiv(m_micros, 1000) * 1000); }

    // "2024-03-05T14:07:09.123" in local time, with three more digits when microseconds are set.
    QString toIso8601Local() const;
    // The same in UTC with a trailing "Z".
    QString toIso8601Utc() const;
    // The local calendar day as YYYY-MM-DD.
    QString localDateKey() const;

    constexpr Timestamp addMicros(std::int64_t micros) const { return Timestamp(m_micros + micros); }
    constexpr Timestamp addMillis(std::int64_t millis) const { return Timestamp(m_micros + millis * 1000); }
    constexpr Timestamp addSecs(std::int64_t secs) const { return Timestamp(m_micros + secs * 1000000); }
    Timestamp addLocalDays(int days) const;

    constexpr auto operator<=>(const Timestamp &) const = default;

private:
    constexpr explicit Timestamp(std::int64_t micros) : m_micros(micros) {}
    static constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
    {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    }
    QString isoText(const QDateTime &dt, bool utc) const;

    std::int64_t m_micros = 0;
};

// The local dates of many instants in one pass (the days of a list of bills). Each conversion to
// local time looks the system's time zone up afresh (the status of its file, on Linux): this
// looks it up for each local day it meets, and answers the other instants of the same day from
// that day's span. Kept for one pass, on one thread, so that a change of the time zone is seen
// by the next one.
class LocalDays {
public:
    QDate dateOf(Timestamp at);

private:
    struct Span {
        std::int64_t fromMs = 0;
        std::int64_t toMs = 0; // empty: none
        QDate date;
    };
    std::array<Span, 4> m_spans{}; // the days met last (lists run in order, now and then out of it)
    std::size_t m_next = 0;
};

} // namespace tolvex
