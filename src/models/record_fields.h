#pragma once

// Reading the stored form of a record: a missing or null key takes the field's default, a key
// holding another type is an error that names the record and the key. Shared by every model.

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>

namespace tolvex {

// A stored key holds a value of the wrong type. The message names the document.
class RecordTypeError : public std::invalid_argument {
public:
    explicit RecordTypeError(const QString &message);
};

class RecordReader {
public:
    // `record` names the record in messages, such as "bill bill_1718000000000_0a3f".
    RecordReader(const docdb::Map &data, QString record);

    QString text(const QString &key, const QString &fallback) const;
    std::optional<QString> optionalText(const QString &key) const;
    // Whole numbers take an integer or a real (truncated toward zero).
    int whole(const QString &key, int fallback) const;
    // A number as whole() reads it; none when it is out of range.
    static std::optional<int> wholeInRange(const docdb::Value &number);
    std::optional<int> optionalWhole(const QString &key) const;
    // Reals take a real or an integer.
    double real(const QString &key, double fallback) const;
    std::optional<double> optionalReal(const QString &key) const;
    // Amounts are stored as rupees and read to the nearest paisa.
    Money money(const QString &key) const;
    std::optional<Money> optionalMoney(const QString &key) const;
    bool flag(const QString &key, bool fallback) const;
    // A missing time reads as the clock's now.
    Timestamp time(const QString &key) const;
    std::optional<Timestamp> optionalTime(const QString &key) const;
    // Null when the key is missing or null.
    const docdb::Array *array(const QString &key) const;
    const docdb::Map *map(const QString &key) const;

    const QString &record() const { return m_record; }
    [[noreturn]] void wrongType(const QString &key, const QString &expected) const;

private:
    const docdb::Value *present(const QString &key) const;

    const docdb::Map &m_data;
    QString m_record{};
};

// An optional field in a stored form: its value, or an explicit null.
template<typename T>
docdb::Value orNull(const std::optional<T> &value)
{
    return value ? docdb::Value(*value) : docdb::Value();
}
inline docdb::Value orNull(const std::optional<Money> &amount)
{
    return amount ? docdb::Value(amount->toRupees()) : docdb::Value();
}

// Looks an enumeration value up by its stored name (first match in declaration order).
template<typename E, std::size_t N>
E enumByName(const std::array<E, N> &values, const QString &name, E fallback)
{
    for (const E &value : values) {
        if (value.name() == name)
            return value;
    }
    return fallback;
}

} // namespace tolvex
