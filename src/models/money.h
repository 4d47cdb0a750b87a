#pragma once

#include <cstdint>
#include <optional>

class QString;

namespace tolvex {

// An exact amount of money: whole paise in a 64-bit integer. Every sum, difference, comparison,
// tax share and rounding of an amount goes through this type, so that the cart, the payment
// sheet, the saved bill, the receipt and the ledger never differ by a stray binary fraction, and
// a settled balance is exactly zero.
//
// Stored documents keep amounts as numbers of rupees: `fromRupees` reads such a number to the
// nearest paisa (so a drifted 4.4e-16 reads as zero), `toRupees` gives the number to write.
// Amounts saturate at plus or minus ten lakh crore rupees (10^12), far beyond any shop's figure,
// so no sum can wrap around.
class Money {
public:
    static constexpr std::int64_t kMaxPaise = 100'000'000'000'000; // 10^12 rupees

    constexpr Money() = default;
    static constexpr Money fromPaise(std::int64_t paise) { return Money(clamp(paise)); }
    static constexpr Money fromWholeRupees(std::int64_t rupees)
    {
        return fromPaise(rupees > kMaxPaise / 100 ? kMaxPaise : rupees < -kMaxPaise / 100 ? -kMaxPaise : rupees * 100);
    }
    // A number of rupees to the nearest paisa, exact halves away from zero. The halves are those
    // of the decimal the number was written as: 0.285 is 29 paise, although the binary number
    // closest to it lies a hair below. Not-a-number reads as zero.
    static Money fromRupees(double rupees);
    // Rupees typed into a field (blanks around them ignored, sign and exponent allowed), to the
    // nearest paisa; none when the text is not a finite number.
    static std::optional<Money> parse(const QString &text);
    // The same, with zero for text that is not a number.
    static Money fromText(const QString &text) { return parse(text).value_or(Money()); }

    constexpr std::int64_t paise() const { return m_paise; }
    // The number of rupees to store: the paise as its two decimals.
    double toRupees() const { return static_cast<double>(m_paise) / 100.0; }

    // Whole rupees, the paise cut off (toward zero).
    constexpr std::int64_t wholeRupeesCut() const { return m_paise / 100; }
    // Whole rupees to the nearest, exact halves away from zero: 170.50 is 171, -0.50 is -1.
    constexpr std::int64_t wholeRupeesRounded() const
    {
        return m_paise >= 0 ? (m_paise + 50) / 100 : -((-m_paise + 50) / 100);
    }

    // The GST contained in this tax-inclusive amount at `ratePercent` (amount x rate / (100 +
    // rate)), to the nearest paisa, halves away from zero. A rate of zero or less contains none.
    Money gstContained(double ratePercent) const;
    // One of `parts` equal shares (an average), to the nearest paisa; zero parts give zero.
    Money dividedBy(std::int64_t parts) const;

    // Whether the amount is above zero: a balance that is due, a payment worth recording.
    constexpr bool isPositive() const { return m_paise > 0; }
    constexpr bool isNegative() const { return m_paise < 0; }
    constexpr bool isZero() const { return m_paise == 0; }
    constexpr Money abs() const { return Money(m_paise < 0 ? -m_paise : m_paise); }

    constexpr Money operator-() const { return Money(-m_paise); }
    constexpr Money operator+(Money other) const { return fromPaise(m_paise + other.m_paise); }
    constexpr Money operator-(Money other) const { return fromPaise(m_paise - other.m_paise); }
    // A line's amount: a unit price times a quantity.
    constexpr Money operator*(std::int64_t quantity) const
    {
        std::int64_t product = 0;
        if (__builtin_mul_overflow(m_paise, quantity, &product))
            return Money((m_paise < 0) != (quantity < 0) ? -kMaxPaise : kMaxPaise);
        return fromPaise(product);
    }
    constexpr Money &operator+=(Money other) { return *this = *this + other; }
    constexpr Money &operator-=(Money other) { return *this = *this - other; }

    constexpr bool operator==(const Money &) const = default;
    constexpr bool operator<(Money other) const { return m_paise < other.m_paise; }
    constexpr bool operator<=(Money other) const { return m_paise <= other.m_paise; }
    constexpr bool operator>(Money other) const { return m_paise > other.m_paise; }
    constexpr bool operator>=(Money other) const { return m_paise >= other.m_paise; }

private:
    constexpr explicit Money(std::int64_t paise) : m_paise(paise) {}
    // Both operands lie within the bounds, so a sum or difference cannot overflow 64 bits.
    static constexpr std::int64_t clamp(std::int64_t paise)
    {
        return paise > kMaxPaise ? kMaxPaise : paise < -kMaxPaise ? -kMaxPaise : paise;
    }

    std::int64_t m_paise = 0;
};

// Amounts written in rupees in the code, as in 62.60_rs or 500_rs.
inline Money operator""_rs(long double rupees) { return Money::fromRupees(static_cast<double>(rupees)); }
constexpr Money operator""_rs(unsigned long long rupees)
{
    return Money::fromWholeRupees(rupees > static_cast<unsigned long long>(Money::kMaxPaise) ? Money::kMaxPaise
                                                                                            : static_cast<std::int64_t>(rupees));
}

} // namespace tolvex
