#include "support/update_fixture.h"

#include "backend/storage/storage_service.h"
#include "core/utils/json_value.h"
#include "platform/deployment/deployment_config.h"
#include "platform/storage/storage_client.h"

#include <QUrl>

namespace tolvex::test {

SigningKeys::SigningKeys()
{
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
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long long>(bytes.size()));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_final_create(&state, signature, nullptr, m_secret);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

void SigningKeys::install() const
{
    DeploymentConfig config = DeploymentConfig::current();
    config.codeSigningPublicKey = publicKeyBase64();
    DeploymentConfig::setCurrent(config);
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

void publishUpdate(backend::StorageService &storage, int build, const QByteArray &installer, const QString &signature,
                   bool forceUpdate, const QString &changelog)
{
    storage.publish(kInstallerObject, installer, QStringLiteral("application/octet-stream"));
    const docdb::Map manifest{{QStringLiteral("version"), QStringLiteral("1.%1.0").arg(build)},
                              {QStringLiteral("buildNumber"), build},
                              {QStringLiteral("downloadUrl"), publicUrl(kInstallerObject)},
                              {QStringLiteral("changelog"), changelog},
                              {QStringLiteral("forceUpdate"), forceUpdate},
                              {QStringLiteral("signature"), signature}};
    publishManifest(storage, jsonValue::toJsonText(docdb::Value(manifest)).toUtf8());
}

} // namespace tolvex::test
