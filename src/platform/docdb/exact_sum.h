#pragma once

// Adds numbers without drift: whole numbers exactly (while they fit in 64 bits), fractions with
// a compensated sum, so the result does not depend on the order the values come in. A live
// aggregation also takes values back out when a document stops counting.

#include "platform/docdb/aggregate_query.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tolvex::docdb {

class ExactSum {
public:
    void add(double value, std::optional<std::int64_t> whole)
    {
        if (std::isnan(value))
            return;
        ++m_values;
        addNumber(value, whole);
    }
    void add(const Value &value)
    {
        if (value.isInteger())
            add(static_cast<double>(value.toInt()), value.toInt());
        else if (value.isNumber())
            add(value.toDouble(), std::nullopt);
    }
    // Takes out a value added before.
    void remove(const Value &value)
    {
        if (!value.isNumber() || (value.isDouble() && std::isnan(value.toDouble())))
            return;
        --m_values;
        const bool negatable = value.isInteger() && value.toInt() != std::numeric_limits<std::int64_t>::min();
        if (negatable)
            addNumber(-static_cast<double>(value.toInt()), -value.toInt());
        else
            addNumber(-value.toDouble(), std::nullopt);
    }
    NumericTotal result() const { return {static_cast<double>(m_whole) + (m_sum + m_compensation), m_values}; }

private:
    void addNumber(double value, std::optional<std::int64_t> whole)
    {
        if (!whole && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
            whole = static_cast<std::int64_t>(value);
        std::int64_t next = 0;
        if (whole && !__builtin_add_overflow(m_whole, *whole, &next)) {
            m_whole = next;
            return;
        }
        addFraction(whole ? static_cast<double>(*whole) : value);
    }
    void addFraction(double value)
    {
        const double next = m_sum + value;
        m_compensation += std::fabs(m_sum) >= std::fabs(value) ? (m_sum - next) + value : (value - next) + m_sum;
        m_sum = next;
    }
    std::int64_t m_whole = 0;
    double m_sum = 0;
    double m_compensation = 0;
    std::int64_t m_values = 0;
};

} // namespace tolvex::docdb
