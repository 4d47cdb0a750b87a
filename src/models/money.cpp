#include "models/money.h"

#include <QString>

#include <charconv>
#include <cmath>

namespace tolvex {

namespace {
// Half away from zero of numerator / denominator, for a positive denominator.
std::int64_t dividedRounded(__int128 numerator, __int128 denominator)
{
    const __int128 magnitude = numerator < 0 ? -numerator : numerator;
    const __int128 quotient = (2 * magnitude + denominator) / (2 * denominator);
    return static_cast<std::int64_t>(numerator < 0 ? -quotient : quotient);
}
} // namespace

Money Money::fromRupees(double rupees)
{
    if (std::isnan(rupees))
        return {};
    const double magnitude = std::abs(rupees);
    if (magnitude >= static_cast<double>(kMaxPaise / 100))
        return fromPaise(rupees < 0 ? -kMaxPaise : kMaxPaise);
    // The shortest decimal that reads back as this number, in fixed notation: the digits the
    // amount was written with (62.6, not 62.60000000000000142). Rounding those digits at the
    // paisa keeps halves where the writer put them. Below a paisa's half nothing is left.
    if (magnitude < 0.004)
        return {};
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed);
    if (written.ec != std::errc())
        return fromPaise(std::llround(rupees * 100)); // not reached: 64 characters hold every such number
    std::int64_t paise = 0;
    int decimals = -1; // digits seen after the point; -1 before it
    bool roundUp = false;
    for (const char *c = digits; c != written.ptr; ++c) {
        if (*c == '.') {
            decimals = 0;
            continue;
        }
        if (decimals == 2) {
            roundUp = *c >= '5';
            break;
        }
        paise = paise * 10 + (*c - '0');
        if (decimals >= 0)
            ++decimals;
    }
    for (int missing = decimals < 0 ? 2 : 2 - decimals; missing > 0; --missing)
        paise *= 10;
    if (roundUp)
        ++paise;
    return fromPaise(rupees < 0 ? -paise : paise);
}

std::optional<Money> Money::parse(const QString &text)
{
    bool ok = false;
    const double rupees = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(rupees))
        return std::nullopt;
    return fromRupees(rupees);
}

Money Money::gstContained(double ratePercent) const
{
    if (!(ratePercent > 0))
        return {};
    // The rate in hundredths of a percent keeps the share in whole numbers: 5 % is 500 of 10,000.
    const auto rate = static_cast<std::int64_t>(std::llround(std::min(ratePercent, 1e6) * 100));
    return fromPaise(dividedRounded(static_cast<__int128>(m_paise) * rate, 10000 + rate));
}

Money Money::dividedBy(std::int64_t parts) const
{
    if (parts == 0)
        return {};
    return fromPaise(dividedRounded(parts < 0 ? -static_cast<__int128>(m_paise) : m_paise,
                                    parts < 0 ? -static_cast<__int128>(parts) : parts));
}

} // namespace tolvex
