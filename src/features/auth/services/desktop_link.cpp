/*
 * Makes the values that one browser-linked sign-in needs and masks link codes in texts meant for
 * the log. Both generators prepare libsodium themselves, so callers need no set-up call. The
 * document path follows entirely from the code and the device key, so both have to be kept to find
 * the same document again.
 */
#include "features/auth/services/desktop_link.h"

#include "core/services/telemetry_context.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <sodium.h>

#include <stdexcept>

namespace tolvex::desktopLink {

namespace {
void requireSodium()
{
    // A repeated call answers 1, which is fine; only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("The secure random source is not available");
}
} // namespace

QString generateLinkCode()
{
    requireSodium();
    QString code;
    code.reserve(kCodeLength);
    // The bound 32 is the length of the alphabet, 24 letters and 8 digits, and has to change with
    // it.
    for (int i = 0; i < kCodeLength; ++i)
        code.append(QLatin1Char(kCodeAlphabet[randombytes_uniform(32)]));
    return code;
}

QString generateDeviceKey()
{
    requireSodium();
    // 32 bytes become 43 characters once the padding is dropped.
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString linkCodeDigest(const QString &code) { return docdb::deviceKeyDigest(code); }

QString sessionPath(const QString &code, const QString &deviceKey)
{
    return QString::fromLatin1(kSessions) + QLatin1Char('/') + docdb::deviceBoundId(deviceKey, linkCodeDigest(code));
}

QUrl signInUrl(const QString &code)
{
    QUrl url(DeploymentConfig::current().desktopSignInUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("auto"), QStringLiteral("google"));
    url.setQuery(query);
    return url;
}

QString deviceId() { return telemetry::platformName() + QLatin1Char('_') + QString::number(Clock::now().millis()); }

// "?code=ABCD2345&auto=google" becomes "?code=********&auto=google".
QString withoutLinkCodes(QString text)
{
    static const QRegularExpression inPaths(QStringLiteral("(%1/)[^\\s/\"'&]+").arg(QLatin1String(kSessions)));
    static const QRegularExpression inAddresses(QStringLiteral("([?&]code=)[^&\\s\"']+"));
    const QString masked = QStringLiteral("\\1********");
    return text.replace(inPaths, masked).replace(inAddresses, masked);
}

} // namespace tolvex::desktopLink
