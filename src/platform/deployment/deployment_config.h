#pragma once

#include <QString>
#include <QStringList>

namespace tolvex {

// Where the hosted side lives, in one place. The defaults point at the embedded backend; a
// "deployment.json" in the data folder overrides any of them without a rebuild. The
// "Deployment settings" of docs/hosted-services.md list every key: keep them in step.
struct DeploymentConfig {
    QString projectId = QStringLiteral("tolvex-local");
    QString webApiKey = QStringLiteral("embedded");
    QString identityBaseUrl = QStringLiteral("http://identity.tolvex.invalid");
    // The token refresh ("/v1/token") lives on a host of its own, as on the hosted side.
    QString secureTokenBaseUrl = QStringLiteral("http://securetoken.tolvex.invalid");
    QString functionsBaseUrl = QStringLiteral("http://functions.tolvex.invalid");
    QString functionsRegion = QStringLiteral("asia-south1");
    // The hosted document database: its address ("https://host" or, for an emulator,
    // "http://127.0.0.1:PORT") and database id, in project `projectId`. Empty: the embedded
    // upstream, whose documents live in the data folder only.
    QString databaseUrl;
    QString databaseId = QStringLiteral("(default)");
    QString storageBaseUrl = QStringLiteral("http://storage.tolvex.invalid");
    QString storageBucket = QStringLiteral("tolvex-local.appspot.com");
    QString remoteConfigUrl = QStringLiteral("http://config.tolvex.invalid");
    QString paymentPageUrl = QStringLiteral("http://pay.tolvex.invalid/pay");
    QString desktopSignInUrl = QStringLiteral("http://app.tolvex.invalid/desktop-login");
    QString updateManifestPath = QStringLiteral("downloads/linux/version.json");
    QString websiteUrl = QStringLiteral("http://www.tolvex.invalid");
    QString demoEmail = QStringLiteral("demo@tolvex.app");
    // The public product database that names a scanned barcode, and the contact address its
    // requests carry in their User-Agent.
    QString productLookupUrl = QStringLiteral("https://world.openfoodfacts.org");
    QString productLookupContact = QStringLiteral("support@tolvex.app");
    QStringList superAdminEmails;
    QString primaryOwnerEmail;
    // Base64 Ed25519 public key that a downloaded installer must be signed with; empty means
    // no download may run.
    QString codeSigningPublicKey;
    QString codeSigningPublisher = QStringLiteral("Tolvex");
    // The port on 127.0.0.1 where the embedded backend serves its browser pages (the
    // password-reset page); 0 switches that off.
    int localWebPort = 47615;

    // Loads the overrides from `filePath`. A missing file means the defaults; a malformed one is
    // reported in `problem` (with the file and line) and the defaults are kept. Addresses lose
    // the slashes that end them, here and in setCurrent().
    static DeploymentConfig load(const QString &filePath, QString *problem = nullptr);

    // The settings the program runs with; main() loads them, tests may replace them.
    static const DeploymentConfig &current();
    static void setCurrent(DeploymentConfig config);
};

} // namespace tolvex
