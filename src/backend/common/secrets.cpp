/*
 * Draws random tokens and ids from libsodium and makes and compares digests of secrets. The
 * functions that draw or hash start the library themselves, so callers need no set-up step.
 */
#include "backend/common/secrets.h"

#include "platform/identity/jwt.h"

#include <sodium.h>

namespace tolvex::backend::secrets {

namespace {
void ensureSodium()
{
    // sodium_init may be called repeatedly: it returns 1 when already started, and only a negative
    // result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
}
} // namespace

QString randomToken(int byteCount)
{
    ensureSodium();
    QByteArray bytes(byteCount, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    // The text is longer than the byte count: 32 bytes give 43 characters.
    return QString::fromLatin1(identity::jwt::base64UrlEncode(bytes));
}

QString randomText(int length, const QString &alphabet)
{
    ensureSodium();
    QString text;
    text.reserve(length);
    // randombytes_uniform avoids the bias of a plain remainder. The alphabet must not be empty.
    for (int i = 0; i < length; ++i)
        text += alphabet.at(static_cast<qsizetype>(randombytes_uniform(static_cast<uint32_t>(alphabet.size()))));
    return text;
}

QString newUid()
{
    return randomText(28, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
}

QByteArray digest(const QString &secret)
{
    ensureSodium();
    const QByteArray input = secret.toUtf8();
    QByteArray out(crypto_generichash_BYTES, Qt::Uninitialized);
    // No key is used, so the same secret gives the same digest on every run and can be looked up.
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), static_cast<size_t>(out.size()),
                       reinterpret_cast<const unsigned char *>(input.constData()), static_cast<unsigned long long>(input.size()),
                       nullptr, 0);
    return out;
}

bool equalDigests(const QByteArray &a, const QByteArray &b)
{
    // The sizes must match first, as sodium_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace tolvex::backend::secrets
