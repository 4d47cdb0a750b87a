#pragma once

#include <QByteArray>
#include <QString>

namespace tolvex::backend::secrets {

// A random text of `byteCount` bytes of entropy, base64url without padding.
QString randomToken(int byteCount = 32);
// `length` characters drawn uniformly from `alphabet`.
QString randomText(int length, const QString &alphabet);
// A 28-character account id of letters and digits.
QString newUid();
// What is stored in place of a token or code: a 32-byte BLAKE2b digest.
QByteArray digest(const QString &secret);
// Compares two digests in constant time.
bool equalDigests(const QByteArray &a, const QByteArray &b);

} // namespace tolvex::backend::secrets
