#pragma once

// Publishing updates for the self-updater's tests: a code-signing key pair made for the test,
// and the manifest and installer objects in the embedded storage.

#include <QByteArray>
#include <QList>
#include <QString>

#include <sodium.h>

namespace tolvex {
struct AppVersionInfo;
}
namespace tolvex::backend {
class StorageService;
}

namespace tolvex::test {

inline const QString kInstallerObject = QStringLiteral("downloads/linux/Tolvex_Update.run");

class SigningKeys {
public:
    SigningKeys();
    QString publicKeyBase64() const;
    // Signs the release as the release tooling does: `info` gets the installer's SHA-256 and
    // the signature of its release statement.
    void signRelease(AppVersionInfo &info, const QByteArray &installer) const;
    // Base64 Ed25519 signature of `bytes`.
    QString sign(const QByteArray &bytes) const;
    // Makes these keys the deployment's code-signing key.
    void install() const;

private:
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
};

// Makes this test process the updater's running program: version 1.5.0, build 5, installed per
// user in `installationDir`; the watchdog of a staged update gives up at once and nothing is ever
// installed. Undone by WindowsUpdateService::setHostForTesting(std::nullopt).
void hostAsVersion15(const QString &installationDir);

// The download address of a published object.
QString publicUrl(const QString &objectPath);

void publishManifest(backend::StorageService &storage, const QByteArray &json);
// The installer at kInstallerObject and a manifest offering it as version "1.<build>.0", signed
// by `keys`.
void publishUpdate(backend::StorageService &storage, int build, const QByteArray &installer, const SigningKeys &keys,
                   bool forceUpdate = false, const QString &changelog = QStringLiteral("Faster bills"));
// The manifest's JSON for `info`.
QByteArray manifestJson(const AppVersionInfo &info);

// The ids of the running processes whose command line holds `part` (an updater's watchdog, a
// restarted program).
QList<qint64> processesWith(const QByteArray &part);

} // namespace tolvex::test
