#include "core/utils/id_generator.h"

#include "platform/clock/clock.h"

#include <sodium.h>

#include <stdexcept>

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
    const std::uint32_t random = secureUniform(0xFFFF);
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(epochMillis()).arg(random, 4, 16, QLatin1Char('0'));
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
