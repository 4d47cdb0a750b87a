#include "core/services/installer_signature.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent>

#include <sodium.h>

namespace tolvex {

namespace {

std::optional<QByteArray> decodeBase64(const QString &text, qsizetype expectedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return std::nullopt;
    return decoded.decoded;
}

InstallerCheck signatureRefused(const QString &problem)
{
    InstallerCheck check;
    check.problem = problem;
    return check;
}

} // namespace

InstallerCheck checkInstallerNow(const QString &filePath, const QString &signatureBase64, const QString &publicKeyBase64)
{
    if (sodium_init() < 0)
        return signatureRefused(QStringLiteral("the signature library cannot start"));
    const auto key = decodeBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    if (!key)
        return signatureRefused(QStringLiteral("no valid code-signing key is configured"));
    const auto signature = decodeBase64(signatureBase64, crypto_sign_BYTES);
    if (!signature)
        return signatureRefused(QStringLiteral("the installer signature is missing or malformed"));

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return signatureRefused(QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
    crypto_sign_state state;
    crypto_sign_init(&state);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return signatureRefused(QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
        if (read == 0)
            break;
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()), static_cast<unsigned long long>(read));
        digest.addData(QByteArrayView(chunk.constData(), read));
    }
    const bool valid = crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char *>(signature->constData()),
                                                reinterpret_cast<const unsigned char *>(key->constData()))
        == 0;
    if (!valid)
        return signatureRefused(QStringLiteral("the signature does not match the code-signing key"));
    InstallerCheck check;
    check.valid = true;
    check.sha256Hex = digest.result().toHex();
    return check;
}

QCoro::Task<InstallerCheck> verifyInstaller(QString filePath, QString signatureBase64, QString publicKeyBase64)
{
    auto future = QtConcurrent::run([filePath, signatureBase64, publicKeyBase64] {
        return checkInstallerNow(filePath, signatureBase64, publicKeyBase64);
    });
    co_return co_await future;
}

} // namespace tolvex
