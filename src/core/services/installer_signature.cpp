#include "core/services/installer_signature.h"

#include "core/services/telemetry_context.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tolvex {

namespace {

std::optional<QByteArray> decodeBase64(const QString &text, qsizetype expectedSize)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return std::nullopt;
    return decoded.decoded;
}

InstallerCheck refusedInstaller(const QString &problem)
{
    InstallerCheck check;
    check.problem = problem;
    return check;
}

bool isSha256Hex(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}\\z"));
    return hex.match(text).hasMatch();
}

bool sealedWriteAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, static_cast<size_t>(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

} // namespace

QByteArray releaseStatement(const ReleaseClaim &claim)
{
    // Line breaks inside a value would let one claim pass for another: such a claim has no
    // statement that any signature covers.
    QByteArray text = "tolvex-release-statement-1\n";
    text += "platform=" + telemetry::platformName().toUtf8() + '\n';
    text += "version=" + claim.version.toUtf8() + '\n';
    text += "build=" + QByteArray::number(claim.buildNumber) + '\n';
    text += QByteArray("force=") + (claim.forceUpdate ? "1" : "0") + '\n';
    text += "sha256=" + claim.sha256Hex.toLatin1() + '\n';
    return text;
}

QString releaseClaimProblem(const ReleaseClaim &claim, const QString &publicKeyBase64)
{
    if (sodium_init() < 0)
        return QStringLiteral("the signature library cannot start");
    const auto key = decodeBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    if (!key)
        return QStringLiteral("no valid code-signing key is configured");
    const auto signature = decodeBase64(claim.signatureBase64, crypto_sign_BYTES);
    if (!signature)
        return QStringLiteral("the release signature is missing or malformed");
    if (!isSha256Hex(claim.sha256Hex) || claim.version.contains(QLatin1Char('\n')) || claim.version.contains(QLatin1Char('\r')))
        return QStringLiteral("the release's digest or version is malformed");
    const QByteArray statement = releaseStatement(claim);
    const bool valid = crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature->constData()),
                                                   reinterpret_cast<const unsigned char *>(statement.constData()),
                                                   static_cast<unsigned long long>(statement.size()),
                                                   reinterpret_cast<const unsigned char *>(key->constData()))
        == 0;
    return valid ? QString() : QStringLiteral("the release signature does not match the code-signing key");
}

SealedCopy::~SealedCopy()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SealedCopy::path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

InstallerCheck checkInstallerNow(const QString &filePath, const ReleaseClaim &claim, const QString &publicKeyBase64)
{
    if (const QString problem = releaseClaimProblem(claim, publicKeyBase64); !problem.isEmpty())
        return refusedInstaller(problem);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return refusedInstaller(QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
    // Not close-on-exec: the programs started from it (the watchdog, the installer) inherit it.
    const int fd = ::memfd_create("tolvex-installer", MFD_ALLOW_SEALING);
    if (fd < 0)
        return refusedInstaller(QStringLiteral("cannot make a sealed copy of the installer"));
    auto copy = std::make_shared<SealedCopy>(fd);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return refusedInstaller(QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
        if (read == 0)
            break;
        if (!sealedWriteAll(fd, chunk.constData(), read))
            return refusedInstaller(QStringLiteral("cannot make a sealed copy of the installer"));
        digest.addData(QByteArrayView(chunk.constData(), read));
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return refusedInstaller(QStringLiteral("cannot seal the copy of the installer"));
    const QByteArray actual = digest.result().toHex();
    if (actual != claim.sha256Hex.toLatin1())
        return refusedInstaller(QStringLiteral("the installer is not the one the release signature names"));
    InstallerCheck check;
    check.valid = true;
    check.sha256Hex = actual;
    check.copy = std::move(copy);
    return check;
}

QCoro::Task<InstallerCheck> verifyInstaller(QString filePath, ReleaseClaim claim, QString publicKeyBase64)
{
    auto future = QtConcurrent::run([filePath, claim, publicKeyBase64] { return checkInstallerNow(filePath, claim, publicKeyBase64); });
    co_return co_await future;
}

} // namespace tolvex
