#include "platform/clock/timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tolvex {

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromMillis(dateTime.toMSecsSinceEpoch());
}

Timestamp Timestamp::fromLocalDate(QDate date, QTime time)
{
    return fromDateTime(QDateTime(date, time, Qt::LocalTime));
}

std::optional<Timestamp> Timestamp::fromIso8601(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const std::int64_t micros = fraction.toLongLong();
    const QString zone = m.captured(8);
    QDateTime dt;
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, QTimeZone::utc());
    } else {
        QString digits = zone.mid(1).remove(QLatin1Char(':'));
        int offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
        dt = QDateTime(date, time, QTimeZone(offset));
    }
    return fromMicros(dt.toSecsSinceEpoch() * 1000000 + micros);
}

QDateTime Timestamp::toLocalDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millis(), Qt::LocalTime);
}

QDateTime Timestamp::toUtcDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millis(), QTimeZone::utc());
}

QDate Timestamp::localDate() const { return toLocalDateTime().date(); }
QTime Timestamp::localTime() const { return toLocalDateTime().time(); }

QString Timestamp::isoText(const QDateTime &dt, bool utc) const
{
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int micro = localMicrosecond();
    if (micro != 0)
        text += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
    if (utc)
        text += QLatin1Char('Z');
    return text;
}

QString Timestamp::toIso8601Local() const { return isoText(toLocalDateTime(), false); }
QString Timestamp::toIso8601Utc() const { return isoText(toUtcDateTime(), true); }

QString Timestamp::localDateKey() const
{
    return localDate().toString(QStringLiteral("yyyy-MM-dd"));
}

Timestamp Timestamp::addLocalDays(int days) const
{
    const auto shifted = toLocalDateTime().addDays(days);
    return fromMicros(shifted.toMSecsSinceEpoch() * 1000 + localMicrosecond());
}

QDate LocalDays::dateOf(Timestamp at)
{
    const std::int64_t ms = at.millis();
    for (const Span &span : m_spans) {
        if (ms >= span.fromMs && ms < span.toMs)
            return span.date;
    }
    const QDate date = at.localDate();
    // The day's span from its local midnight to the next (shorter or longer across a change of
    // the clocks). Qt places a local midnight at the first moment of its day also where the
    // clocks skip it (at the end of the gap) or repeat it (its first time), and a day the
    // calendar leaves out at the start of the next one: the span holds that day's moments only.
    const std::int64_t from = QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const std::int64_t to = QDateTime(date.addDays(1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    m_spans[m_next] = {from, to, date};
    m_next = (m_next + 1) % m_spans.size();
    return date;
}

} // namespace tolvex
