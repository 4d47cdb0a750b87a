/*
 * Plays the publisher of an update and sets up the program that is to receive it. A test makes a
 * key pair, installs its public half in the deployment's settings and publishes an installer with
 * a signed manifest, while the updater is told that this process is an older build. The keys that
 * sign a release have to be the installed ones for its signature to match the configured key. The
 * settings and the updater's host are shared by the whole process and outlast the call that sets
 * them.
 */
#include "support/update_fixture.h"

#include "backend/storage/storage_service.h"
#include "core/services/windows_update_service.h"
#include "core/utils/json_value.h"
#include "platform/deployment/deployment_config.h"
#include "platform/storage/storage_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace tolvex::test {

SigningKeys::SigningKeys()
{
    // sodium_init answers 1 when the library is already set up, so making a second pair of keys is
    // fine; a negative answer alone means failure.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    crypto_sign_keypair(m_public, m_secret);
}

QString SigningKeys::publicKeyBase64() const
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(m_public), sizeof m_public).toBase64());
}

QString SigningKeys::sign(const QByteArray &bytes) const
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
                         static_cast<unsigned long long>(bytes.size()), m_secret);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

void SigningKeys::signRelease(AppVersionInfo &info, const QByteArray &installer) const
{
    // The hash is set before the claim is taken from `info`, and the other fields have to be final
    // by then too, as in publishUpdate. It is written as 64 lowercase hex digits.
    info.sha256 = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    info.signature = sign(releaseStatement(info.claim()));
}

void SigningKeys::install() const
{
    // Changes a copy of the current settings and puts it back whole, so that everything but the
    // key stays as it was.
    DeploymentConfig config = DeploymentConfig::current();
    config.codeSigningPublicKey = publicKeyBase64();
    DeploymentConfig::setCurrent(config);
}

void hostAsVersion15(const QString &installationDir)
{
    UpdateHost host;
    host.executablePath = QCoreApplication::applicationFilePath();
    host.processId = QCoreApplication::applicationPid();
    host.version = QStringLiteral("1.5.0");
    host.buildNumber = 5;
    host.timing = WatchdogTiming{0.01, 1, 0, 0};
    host.packageManaged = false;
    host.installationDir = installationDir;
    // The updater's call to quit does nothing here, so the test process lives on to check the
    // outcome.
    host.quit = [] {};
    WindowsUpdateService::setHostForTesting(host);
}

QString publicUrl(const QString &objectPath)
{
    QUrl url = storage::StorageClient::objectUrl(objectPath);
    url.setQuery(QStringLiteral("alt=media"));
    return url.toString();
}

void publishManifest(backend::StorageService &storage, const QByteArray &json)
{
    storage.publish(DeploymentConfig::current().updateManifestPath, json, QStringLiteral("application/json"));
}

QByteArray manifestJson(const AppVersionInfo &info)
{
    const docdb::Map manifest{{QStringLiteral("version"), info.version},
                              {QStringLiteral("buildNumber"), info.buildNumber},
                              {QStringLiteral("downloadUrl"), info.downloadUrl},
                              {QStringLiteral("changelog"), info.changelog},
                              {QStringLiteral("forceUpdate"), info.forceUpdate},
                              {QStringLiteral("sha256"), info.sha256},
                              {QStringLiteral("signature"), info.signature}};
    return jsonValue::toJsonText(docdb::Value(manifest)).toUtf8();
}

void publishUpdate(backend::StorageService &storage, int build, const QByteArray &installer, const SigningKeys &keys,
                   bool forceUpdate, const QString &changelog)
{
    // The installer goes up before the manifest that points to it, so whoever reads the new
    // manifest finds the file already there.
    storage.publish(kInstallerObject, installer, QStringLiteral("application/octet-stream"));
    AppVersionInfo info;
    // Build 6 becomes "1.6.0", one step above the 1.5.0 that hostAsVersion15 reports.
    info.version = QStringLiteral("1.%1.0").arg(build);
    info.buildNumber = build;
    info.downloadUrl = publicUrl(kInstallerObject);
    info.changelog = changelog;
    info.forceUpdate = forceUpdate;
    keys.signRelease(info, installer);
    publishManifest(storage, manifestJson(info));
}

QList<qint64> processesWith(const QByteArray &part)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Entries such as "self" are not numbers and are passed over, as is a process that ended
        // after the listing, whose file no longer opens. The arguments in cmdline are separated by
        // zero bytes, not spaces, so `part` should lie within a single argument.
        if (numeric && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(part))
            found << pid;
    }
    return found;
}

} // namespace tolvex::test
