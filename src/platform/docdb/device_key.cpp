#include "platform/docdb/document_database.h"

#include <sodium.h>

#include <stdexcept>

namespace tolvex::docdb {

QString deviceKeyDigest(const QString &deviceKey)
{
    if (deviceKey.isEmpty())
        return {};
    if (sodium_init() < 0)
        throw std::runtime_error("The hashing library is not available");
    const QByteArray key = deviceKey.toUtf8();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(key.constData()),
                       static_cast<unsigned long long>(key.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

} // namespace tolvex::docdb
