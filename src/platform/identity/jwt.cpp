/*
 * Builds, splits and checks three-part signed tokens. Signing encodes a header and the payload as
 * compact JSON, joins them with a dot and signs exactly those bytes. Decoding keeps the first two
 * parts as received, so that verification runs over the signed bytes and not over JSON written out
 * again, which could differ. A decoded token proves nothing about its issuer until verifySignature
 * has accepted it with the public key.
 */
#include "platform/identity/jwt.h"

#include <QJsonDocument>

#include <sodium.h>

namespace tolvex::identity::jwt {

namespace {
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

std::optional<QJsonObject> parseObject(const QByteArray &part)
{
    // Undecodable base64, malformed JSON and JSON that is not an object, such as an array, all
    // give none.
    const auto bytes = base64UrlDecode(part);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}
} // namespace

QByteArray base64UrlEncode(const QByteArray &bytes) { return bytes.toBase64(kBase64Url); }

std::optional<QByteArray> base64UrlDecode(const QByteArray &text)
{
    // Without the abort flag Qt skips characters outside the alphabet, and several different texts
    // would decode to the same bytes.
    auto result = QByteArray::fromBase64Encoding(text, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QString sign(const QJsonObject &payload, const QByteArray &secretKey, const QString &keyId)
{
    // libsodium reads a fixed number of bytes through the key pointer, so the size must be checked
    // first. sodium_init may be called repeatedly and answers 1 when already done; only a negative
    // result is a failure, and the token is then empty.
    if (secretKey.size() != kSecretKeyBytes || sodium_init() < 0)
        return {};
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("EdDSA")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")},
                             {QStringLiteral("kid"), keyId}};
    const QByteArray signingInput = base64UrlEncode(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64UrlEncode(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(signingInput.constData()),
                         static_cast<unsigned long long>(signingInput.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return QString::fromLatin1(signingInput + '.' + base64UrlEncode(signature));
}

std::optional<Decoded> decode(const QString &token)
{
    const QByteArray bytes = token.toLatin1();
    // split keeps empty pieces: "a.b" gives two parts and "a.b.c.d" four, and both are refused.
    const auto parts = bytes.split('.');
    if (parts.size() != 3 || token.size() > 16384)
        return std::nullopt;
    auto header = parseObject(parts[0]);
    auto payload = parseObject(parts[1]);
    auto signature = base64UrlDecode(parts[2]);
    if (!header || !payload || !signature)
        return std::nullopt;
    return Decoded{*header, *payload, parts[0] + '.' + parts[1], *signature};
}

bool verifySignature(const Decoded &decoded, const QByteArray &publicKey)
{
    // The signature length is checked here because decode accepts a third part of any length, even
    // an empty one.
    if (publicKey.size() != kPublicKeyBytes || decoded.signature.size() != crypto_sign_BYTES || sodium_init() < 0)
        return false;
    if (decoded.header.value(QStringLiteral("alg")).toString() != QLatin1String("EdDSA"))
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(decoded.signature.constData()),
                                       reinterpret_cast<const unsigned char *>(decoded.signingInput.constData()),
                                       static_cast<unsigned long long>(decoded.signingInput.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

} // namespace tolvex::identity::jwt
