#pragma once

// Compact tokens (header.payload.signature, base64url): read whatever signs them, and signed
// and checked with Ed25519, as the embedded identity service issues them.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tolvex::identity::jwt {

inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSecretKeyBytes = 64;

struct Decoded {
    QJsonObject header;
    QJsonObject payload;
    QByteArray signingInput; // "header.payload" as sent
    QByteArray signature;
};

// Signs `payload` with an Ed25519 secret key; the header names the algorithm and `keyId`.
QString sign(const QJsonObject &payload, const QByteArray &secretKey, const QString &keyId);

// Splits and parses a token without checking its signature; none when it is malformed.
std::optional<Decoded> decode(const QString &token);

// True when `decoded` carries a valid Ed25519 signature by `publicKey`.
bool verifySignature(const Decoded &decoded, const QByteArray &publicKey);

QByteArray base64UrlEncode(const QByteArray &bytes);
std::optional<QByteArray> base64UrlDecode(const QByteArray &text);

} // namespace tolvex::identity::jwt
