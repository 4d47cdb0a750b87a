/*
 * Loads or creates the key pair that signs and checks tokens. loadOrCreate() is the way in: it
 * starts libsodium, prepares the folder, then reads the file or makes a new one. The file holds
 * just the secret key as Base64 text, and the constructor derives the public key and key id from
 * it. Key file failures surface as KeyFileError.
 */
#include "backend/identity/signing_key.h"

#include "platform/os/private_file.h"
#include "platform/log/debug_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::backend {

namespace {

const QString kSigningKeyComponent = QStringLiteral("IdentityKey");

// Tightens the file mode if needed, then decodes the key and checks its length.
QByteArray readKeyFile(const QString &filePath)
{
    const QByteArray name = QFile::encodeName(filePath);
    // The mask 0077 covers the group and other bits: mode 0644 gives 0044, which is not zero, so
    // the mode is set to 0600.
    struct stat info {};
    if (::stat(name.constData(), &info) == 0 && (info.st_mode & 0077) != 0) {
        ::chmod(name.constData(), 0600);
        debugLog::warning(kSigningKeyComponent, QStringLiteral("%1 was readable by others; it is now the owner's only").arg(filePath));
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw KeyFileError(QStringLiteral("Cannot read the signing key %1: %2").arg(filePath, file.errorString()).toStdString());
    // trimmed() drops the line break that createKeyFile() adds. Base64 decoding skips invalid
    // characters by default, so the length check is what detects a truncated or altered key.
    const QByteArray secret = QByteArray::fromBase64(file.readAll().trimmed());
    if (secret.size() != crypto_sign_SECRETKEYBYTES)
        throw KeyFileError(QStringLiteral("The signing key %1 is damaged").arg(filePath).toStdString());
    return secret;
}

// Writes a new key through a temporary owner-only file and links it into place, so that two
// starts racing never end up with different keys and no reader ever sees half a file.
QByteArray createKeyFile(const QString &filePath)
{
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()), reinterpret_cast<unsigned char *>(secret.data()));

    const QByteArray finalName = QFile::encodeName(filePath);
    // The process id keeps two starting processes on separate temporary files, and O_EXCL refuses
    // to reuse one that exists.
    const QByteArray tempName = finalName + ".new." + QByteArray::number(::getpid());
    const int fd = ::open(tempName.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw KeyFileError(QStringLiteral("Cannot create the signing key %1").arg(filePath).toStdString());
    const QByteArray text = secret.toBase64() + '\n';
    // A short write counts as failure, and fsync comes before the link so that the final name is
    // not given to unflushed content.
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the final name exists, where rename() would replace it; this is what lets
    // the first key win.
    const bool linked = written && ::link(tempName.constData(), finalName.constData()) == 0;
    ::unlink(tempName.constData());
    // Wipes the Base64 copy of the secret on success and failure alike, before any return or throw
    // below.
    sodium_memzero(const_cast<char *>(text.constData()), static_cast<size_t>(text.size()));
    if (!linked) {
        if (QFileInfo::exists(filePath))
            return readKeyFile(filePath); // another start won the race
        throw KeyFileError(QStringLiteral("Cannot write the signing key %1").arg(filePath).toStdString());
    }
    debugLog::success(kSigningKeyComponent, QStringLiteral("Created this installation's token-signing key"));
    return secret;
}

} // namespace

// sodium_init() must run before a key pair is generated. It answers 1 when already initialised, so
// only a negative result is an error.
SigningKey SigningKey::loadOrCreate(const QString &filePath)
{
    if (sodium_init() < 0)
        throw KeyFileError("libsodium could not start");
    os::makePrivateFolder(QFileInfo(filePath).absolutePath());
    return SigningKey(QFileInfo::exists(filePath) ? readKeyFile(filePath) : createKeyFile(filePath));
}

SigningKey::SigningKey(QByteArray secretKey) : m_secretKey(std::move(secretKey))
{
    // A libsodium Ed25519 secret key is the 32-byte seed followed by the 32-byte public key, so
    // its right end is the public key.
    m_publicKey = m_secretKey.right(crypto_sign_PUBLICKEYBYTES);
    // The id is the first 16 hex digits (8 bytes) of the public key's SHA-256, so the same key
    // file gives the same id after each restart.
    m_keyId = QString::fromLatin1(QCryptographicHash::hash(m_publicKey, QCryptographicHash::Sha256).toHex().left(16));
}

QString SigningKey::sign(const QJsonObject &payload) const { return identity::jwt::sign(payload, m_secretKey, m_keyId); }

bool SigningKey::verify(const identity::jwt::Decoded &token) const
{
    // A token without "kid" yields an empty string, which never equals the 16-digit id, so it is
    // refused before any signature work.
    return token.header.value(QStringLiteral("kid")).toString() == m_keyId
        && identity::jwt::verifySignature(token, m_publicKey);
}

} // namespace tolvex::backend
