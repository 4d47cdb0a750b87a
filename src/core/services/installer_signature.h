#pragma once

// The check that stands between a downloaded installer and running it. The deployment's
// code-signing key signs a release statement (Ed25519) that binds the installer's SHA-256 to
// its version, build number, platform and forced flag, so an older signed installer can never
// be offered as a newer build or as a forced update. The bytes that were checked are kept in a
// sealed in-memory copy, and that very copy is what runs: nothing is checked by path and then
// started by path.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

namespace tolvex {

// What a manifest claims about a release, with the signature over it.
struct ReleaseClaim {
    QString version;
    int buildNumber = 0;
    bool forceUpdate = false;
    QString sha256Hex;       // of the installer, lower-case hex
    QString signatureBase64; // Ed25519 over releaseStatement()
};

// The signed text: one "key=value" line each, platform included, after a format line.
QByteArray releaseStatement(const ReleaseClaim &claim);
// Empty when the claim is signed by `publicKeyBase64`; otherwise why it is refused.
QString releaseClaimProblem(const ReleaseClaim &claim, const QString &publicKeyBase64);

// An anonymous, sealed (unchangeable) copy of checked bytes, open as a descriptor that started
// programs inherit. Closed with the last owner.
class SealedCopy {
public:
    explicit SealedCopy(int fd) : m_fd(fd) {}
    ~SealedCopy();
    SealedCopy(const SealedCopy &) = delete;
    SealedCopy &operator=(const SealedCopy &) = delete;
    // The path that opens (or runs) the copy, in this process and in the ones it starts.
    QString path() const;
    // The open descriptor, to hand to a program started with os::startDetachedHanding().
    int descriptor() const { return m_fd; }

private:
    int m_fd;
};

struct InstallerCheck {
    bool valid = false;
    QString problem;      // why it was refused
    QByteArray sha256Hex; // the digest of the bytes that were checked, for the watchdog
    std::shared_ptr<SealedCopy> copy; // the checked bytes themselves, when valid
};

// Reads the file once on a worker thread into a sealed copy, and accepts it when the claim is
// signed by the key and the copy's SHA-256 is the claimed one. An empty or malformed key,
// signature or digest is a refusal.
InstallerCheck checkInstallerNow(const QString &filePath, const ReleaseClaim &claim, const QString &publicKeyBase64);
QCoro::Task<InstallerCheck> verifyInstaller(QString filePath, ReleaseClaim claim, QString publicKeyBase64);

} // namespace tolvex
