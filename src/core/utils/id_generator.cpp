#include "core/utils/id_generator.h"

#include "platform/clock/clock.h"

#include <sodium.h>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace tolvex {

namespace {
// The operating system's secure source, set up once.
std::uint32_t secureUniform(std::uint32_t bound)
{
    static const bool ready = [] {
        if (sodium_init() < 0)
            throw std::runtime_error("The secure random source could not be initialised");
        return true;
    }();
    (void)ready;
    return randombytes_uniform(bound);
}

std::int64_t epochMillis()
{
    // Truncated toward zero, as the id format wants.
    return Clock::now().micros() / 1000;
}
} // namespace

QString generateSafeId(const QString &prefix)
{
    // Two records made in the same millisecond must not share an id: the second would replace
    // the first (a ledger entry or a bill lost). The tails drawn in the current millisecond are
    // remembered and a tail is drawn again until it is new; when one millisecond's tails run out
    // (only under a frozen clock) the stamp moves on by one.
    static std::mutex mutex;
    static std::int64_t clockMillis = std::numeric_limits<std::int64_t>::min();
    static std::int64_t stampMillis = 0;
    static std::unordered_set<std::uint32_t> drawn;
    const std::lock_guard lock(mutex);
    if (const std::int64_t now = epochMillis(); now != clockMillis) {
        clockMillis = stampMillis = now;
        drawn.clear();
    } else if (drawn.size() >= 0xFFFF) {
        ++stampMillis;
        drawn.clear();
    }
    std::uint32_t random = 0;
    do
        random = secureUniform(0xFFFF);
    while (!drawn.insert(random).second);
    return prefix + QLatin1Char('_') + QString::number(stampMillis) + QLatin1Char('_')
        + QStringLiteral("%1").arg(random, 4, 16, QLatin1Char('0'));
}

QString generateUniqueId(const QString &prefix)
{
    secureUniform(1); // makes sure the source is set up
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex();
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(epochMillis()).arg(QLatin1String(hex));
}

int generateBillNumber()
{
    const std::int64_t sum = epochMillis() + secureUniform(1000);
    const std::int64_t remainder = sum % 100000;
    return static_cast<int>(remainder < 0 ? remainder + 100000 : remainder);
}

} // namespace tolvex
