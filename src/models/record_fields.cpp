/*
 * Reads typed fields out of a stored map on behalf of the models. The optional readers look a key
 * up through present(), check the type and either return the value or throw through wrongType().
 * The plain readers wrap them and add a fallback, which covers absence only: a value of the wrong
 * type still throws.
 */
#include "models/record_fields.h"

#include "platform/clock/clock.h"

#include <climits>
#include <cmath>

namespace tolvex {

RecordTypeError::RecordTypeError(const QString &message) : std::invalid_argument(message.toStdString()) {}

// Keeps a reference to the map, not a copy, so the map must outlive the reader.
RecordReader::RecordReader(const docdb::Map &data, QString record) : m_data(data), m_record(std::move(record)) {}

void RecordReader::wrongType(const QString &key, const QString &expected) const
{
    const docdb::Value &found = m_data.value(key);
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a key or record name
    // is not expanded again.
    throw RecordTypeError(QStringLiteral("Bad %1: \"%2\" holds %3 where %4 belongs")
                              .arg(m_record, key, found.typeName(), expected));
}

// Treats a missing key and a stored null alike, so the callers need a single test for absence.
const docdb::Value *RecordReader::present(const QString &key) const
{
    const docdb::Value *value = m_data.find(key);
    return (value && !value->isNull()) ? value : nullptr;
}

std::optional<QString> RecordReader::optionalText(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        wrongType(key, QStringLiteral("text"));
    return value->toString();
}

QString RecordReader::text(const QString &key, const QString &fallback) const
{
    return optionalText(key).value_or(fallback);
}

std::optional<int> RecordReader::optionalWhole(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        wrongType(key, QStringLiteral("a number"));
    if (const std::optional<int> n = wholeInRange(*value))
        return n;
    // No return follows because wrongType() is [[noreturn]].
    wrongType(key, QStringLiteral("a whole number in range"));
}

// Expects a number: the type check is left to the caller, as optionalWhole does it.
std::optional<int> RecordReader::wholeInRange(const docdb::Value &number)
{
    if (number.isInteger()) {
        const std::int64_t n = number.toInt();
        // Checked at 64 bits, before the cast could change the value.
        if (n < INT_MIN || n > INT_MAX)
            return std::nullopt;
        return static_cast<int>(n);
    }
    // Truncating before the range test lets 2147483647.9 through as 2147483647, while 2147483648.0
    // is refused; -2.7 gives -2.
    const double d = std::trunc(number.toDouble());
    // NaN would pass both comparisons, and casting it or an out-of-range double to int is
    // undefined, hence isfinite().
    if (!std::isfinite(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return std::nullopt;
    return static_cast<int>(d);
}

int RecordReader::whole(const QString &key, int fallback) const
{
    return optionalWhole(key).value_or(fallback);
}

std::optional<double> RecordReader::optionalReal(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isNumber())
        wrongType(key, QStringLiteral("a number"));
    return value->toDouble();
}

double RecordReader::real(const QString &key, double fallback) const
{
    return optionalReal(key).value_or(fallback);
}

// A stored 0 comes back as an amount of zero, distinct from no amount; money() merges the two.
std::optional<Money> RecordReader::optionalMoney(const QString &key) const
{
    if (const std::optional<double> rupees = optionalReal(key))
        return Money::fromRupees(*rupees);
    return std::nullopt;
}

Money RecordReader::money(const QString &key) const { return optionalMoney(key).value_or(Money()); }

bool RecordReader::flag(const QString &key, bool fallback) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return fallback;
    if (!value->isBool())
        wrongType(key, QStringLiteral("a flag"));
    return value->toBool();
}

std::optional<Timestamp> RecordReader::optionalTime(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isTimestamp())
        wrongType(key, QStringLiteral("a timestamp"));
    return value->toTimestamp();
}

Timestamp RecordReader::time(const QString &key) const
{
    if (auto stored = optionalTime(key))
        return *stored;
    return Clock::now();
}

// Points at the stored list without copying it, so the result must not be used after the map is
// gone.
const docdb::Array *RecordReader::array(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return nullptr;
    if (!value->isArray())
        wrongType(key, QStringLiteral("a list"));
    return &value->toArray();
}

const docdb::Map *RecordReader::map(const QString &key) const
{
    const docdb::Value *value = present(key);
    if (!value)
        return nullptr;
    if (!value->isMap())
        wrongType(key, QStringLiteral("a map"));
    return &value->toMap();
}

} // namespace tolvex
