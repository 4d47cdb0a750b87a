#pragma once

// The check that stands between a downloaded installer and running it: an Ed25519ph signature
// (libsodium's multi-part signing) over the file's bytes by the deployment's code-signing key.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tolvex {

struct InstallerCheck {
    bool valid = false;
    QString problem;      // why it was refused
    QByteArray sha256Hex; // the digest of the bytes that were checked, for the watchdog
};

// Reads the file once on a worker thread. An empty or malformed key or signature is a refusal.
InstallerCheck checkInstallerNow(const QString &filePath, const QString &signatureBase64, const QString &publicKeyBase64);
QCoro::Task<InstallerCheck> verifyInstaller(QString filePath, QString signatureBase64, QString publicKeyBase64);

} // namespace tolvex
