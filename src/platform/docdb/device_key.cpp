#include "platform/docdb/document_database.h"

#include <sodium.h>

#include <stdexcept>

namespace tolvex::docdb {

namespace {

// Hex BLAKE2b-256 of `text`, keyed by `key` when it is not empty.
QString blake2bHex(const QString &text, const QByteArray &key = {})
{
    if (sodium_init() < 0)
        throw std::runtime_error("The hashing library is not available");
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()),
                       key.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(key.constData()),
                       static_cast<size_t>(key.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

} // namespace

QString deviceKeyDigest(const QString &deviceKey)
{
    if (deviceKey.isEmpty())
        return {};
    return blake2bHex(deviceKey);
}

QString deviceBoundId(const QString &deviceKey, const QString &name)
{
    if (deviceKey.isEmpty())
        return {};
    // The key of the keyed hash is the key's own 32-byte digest, whatever the key's length.
    return blake2bHex(name, QByteArray::fromHex(deviceKeyDigest(deviceKey).toLatin1()));
}

} // namespace tolvex::docdb
