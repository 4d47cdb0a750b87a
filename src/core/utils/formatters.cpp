/*
 * Turns amounts, phone numbers, timestamps and free text into the strings that screens, files and
 * printers use. Amounts are worked in integers, and the sign is taken off before grouping, because
 * the grouping helper counts characters and would take a minus for a digit. Phone formatting
 * reduces the input to its digits and hands the original back when their count does not fit.
 */
#include "core/utils/formatters.h"

#include <QLocale>

namespace tolvex {

namespace {
const QString kRupee = QStringLiteral("₹");

// "1234567" -> "12,34,567": the last three digits, then groups of two.
QString indianGrouping(const QString &digits)
{
    if (digits.size() <= 3)
        return digits;
    QString head = digits.left(digits.size() - 3);
    const QString tail = digits.right(3);
    QString grouped;
    // For 1234567 the tail is 567 and the head 1234; one pass moves 34 into the groups and leaves
    // 12. Stopping at two characters keeps the head from running empty, which would put a comma in
    // front.
    while (head.size() > 2) {
        grouped.prepend(QLatin1Char(',') + head.right(2));
        head.chop(2);
    }
    return head + grouped + QLatin1Char(',') + tail;
}

// The ASCII digits of `text` (what a pattern's \d keeps), without a pattern: the point of sale
// formats every customer's phone twice when it lists a shop's thousands.
QString digitsOnly(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}
} // namespace

QString Formatters::currency(Money amount)
{
    const std::int64_t rupees = amount.wholeRupeesRounded();
    // Taken from the rounded figure, not from the amount, so that -40 paise, which rounds to 0,
    // carries no minus.
    const QString sign = rupees < 0 ? QStringLiteral("-") : QString();
    return sign + kRupee + indianGrouping(QString::number(rupees < 0 ? -rupees : rupees));
}

QString Formatters::currencyExact(Money amount)
{
    const std::int64_t paise = amount.abs().paise();
    if (paise % 100 == 0)
        return currency(amount);
    // The sign comes from the amount, since -50 paise divides to 0 rupees and would lose it.
    // Padding turns 5 paise into 05.
    return (amount.isNegative() ? QStringLiteral("-") : QString()) + kRupee + indianGrouping(QString::number(paise / 100))
        + QLatin1Char('.') + QString::number(paise % 100).rightJustified(2, QLatin1Char('0'));
}

QString Formatters::decimalRupees(Money amount)
{
    const std::int64_t paise = amount.abs().paise();
    return (amount.isNegative() ? QStringLiteral("-") : QString()) + QString::number(paise / 100) + QLatin1Char('.')
        + QString::number(paise % 100).rightJustified(2, QLatin1Char('0'));
}

QString Formatters::phone(const QString &number)
{
    const QString digits = digitsOnly(number);
    if (digits.size() != 10)
        return number;
    return QStringLiteral("+91 %1 %2").arg(digits.left(5), digits.mid(5));
}

QString Formatters::phoneShort(const QString &number)
{
    const QString digits = digitsOnly(number);
    if (digits.size() < 10)
        return number;
    // A leading country code falls away here: +91 98765 43210 has twelve digits and keeps its last
    // ten, while phone() returns such a number unchanged.
    const QString last = digits.right(10);
    return last.left(5) + QLatin1Char(' ') + last.mid(5);
}

QString Formatters::dateTime(Timestamp at)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at.toLocalDateTime(), QStringLiteral("d MMM yyyy, h:mm AP"));
}

QString Formatters::timeAgo(Timestamp then, Timestamp now)
{
    // Division drops the fraction, so 119 seconds count as 1 minute; a `then` in the future gives
    // zero or less and reads as "Just now".
    const std::int64_t minutes = (now.micros() - then.micros()) / (60LL * 1000 * 1000);
    if (minutes < 1)
        return QStringLiteral("Just now");
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    if (minutes < 24 * 60)
        return QStringLiteral("%1h ago").arg(minutes / 60);
    if (minutes < 7 * 24 * 60)
        return QStringLiteral("%1d ago").arg(minutes / (24 * 60));
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(then.toLocalDateTime().date(), QStringLiteral("MMM d"));
}

QString Formatters::printable(QString text)
{
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n') || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069);
    });
    return text;
}

// A carriage return and line feed pair leaves one space, because printable() has already dropped
// the carriage return.
QString Formatters::oneLine(const QString &text) { return printable(text).replace(QLatin1Char('\n'), QLatin1Char(' ')); }

} // namespace tolvex
