#pragma once

#include "platform/identity/jwt.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace tolvex::backend {

class KeyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The installation's own Ed25519 token-signing key. It is made at first start and kept in a
// file that only the owner may read; there is no built-in key.
class SigningKey {
public:
    // Loads the key from `filePath`, creating it when the file does not exist. A damaged file
    // throws KeyFileError naming it (it is never replaced: that would end every session).
    static SigningKey loadOrCreate(const QString &filePath);

    const QByteArray &publicKey() const { return m_publicKey; }
    const QString &keyId() const { return m_keyId; }
    QString sign(const QJsonObject &payload) const;
    bool verify(const identity::jwt::Decoded &token) const;

private:
    SigningKey(QByteArray secretKey);
    QByteArray m_secretKey;
    QByteArray m_publicKey;
    QString m_keyId;
};

} // namespace tolvex::backend
