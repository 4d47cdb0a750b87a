/*
 * Turns a settings file into a DeploymentConfig and keeps the one the program runs with. load()
 * starts from the built-in values, checks size and limits before parsing, and lets a Reader copy
 * the known keys over them; one bad entry anywhere discards every override. Addresses are trimmed
 * on both ways in, by load() and by setCurrent(). load() only returns its result: it takes effect
 * when handed to setCurrent(), which replaces the single object that current() refers to.
 */
#include "platform/deployment/deployment_config.h"

#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace tolvex {

namespace {

// Built on first use, so a call made during static initialisation also finds a complete config.
// The object is never replaced, only assigned to: a reference obtained from current() shows the
// new values after setCurrent().
DeploymentConfig &currentConfig()
{
    static DeploymentConfig config;
    return config;
}

// Counts the line breaks up to the parser's byte position, so the answer starts at 1: for "{\n
// x}" the parser stops at byte 5, one break lies before it, and the line is 2. The offset is
// capped because an error at the end of the input can point past the last byte.
int deploymentLineOf(const QByteArray &bytes, std::size_t byteOffset)
{
    const auto upTo = bytes.left(static_cast<qsizetype>(std::min<std::size_t>(byteOffset, bytes.size())));
    return static_cast<int>(upTo.count('\n')) + 1;
}

// Copies single keys out of a parsed object, which must outlive it. A missing key leaves its
// target alone, and so does a wrong value, which also sets `problem`. Reading goes on after a
// problem, and a later one overwrites it, so the caller checks once at the end.
struct Reader {
    const nlohmann::json &object;
    QString problem;

    void text(const char *key, QString &target)
    {
        auto it = object.find(key);
        if (it == object.end())
            return;
        // An explicit null is present but not text, so it counts as a problem and not as a missing
        // key.
        if (!it->is_string()) {
            problem = QStringLiteral("\"%1\" must be text").arg(QLatin1String(key));
            return;
        }
        target = QString::fromStdString(it->get<std::string>());
    }

    void integer(const char *key, int &target, int min, int max)
    {
        auto it = object.find(key);
        if (it == object.end())
            return;
        // The range is tested in 64 bits before the cast to int: 4294967376 is refused here, where
        // narrowing first could turn it into 80. A number written with a fraction, such as 80.0,
        // is refused too.
        if (!it->is_number_integer() || it->get<long long>() < min || it->get<long long>() > max) {
            problem = QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
            return;
        }
        target = static_cast<int>(it->get<long long>());
    }

    void list(const char *key, QStringList &target)
    {
        auto it = object.find(key);
        if (it == object.end())
            return;
        // Collected apart from the target, so that a wrong item halfway through leaves the target
        // as it was. An empty array is valid and empties the target.
        QStringList values;
        if (it->is_array()) {
            for (const auto &item : *it) {
                if (!item.is_string()) {
                    problem = QStringLiteral("\"%1\" must be a list of texts").arg(QLatin1String(key));
                    return;
                }
                values << QString::fromStdString(item.get<std::string>());
            }
            target = values;
        } else {
            problem = QStringLiteral("\"%1\" must be a list of texts").arg(QLatin1String(key));
        }
    }
};

// An address without the slashes that end it: every client appends its own "/v1/..." path.
void trimTrailingSlashes(QString &address)
{
    // Takes off repeated slashes as well; an empty address ends the loop at once.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
}

DeploymentConfig normalised(DeploymentConfig config)
{
    for (QString *address : {&config.identityBaseUrl, &config.secureTokenBaseUrl, &config.functionsBaseUrl,
                             &config.storageBaseUrl, &config.remoteConfigUrl, &config.paymentPageUrl, &config.desktopSignInUrl,
                             &config.websiteUrl, &config.productLookupUrl})
        trimTrailingSlashes(*address);
    return config;
}

} // namespace

DeploymentConfig DeploymentConfig::load(const QString &filePath, QString *problem)
{
    // Kept untouched beside `config` below, so that each failure can return the built-in values
    // whatever was already read.
    DeploymentConfig defaults;
    QFile file(filePath);
    if (!file.exists())
        return defaults;
    // The one way out for every failure: logs the reason, hands it to the caller if asked for, and
    // returns the defaults. A missing file does not come through here, so it is neither logged nor
    // reported.
    auto fail = [&](const QString &why) {
        const QString text = QStringLiteral("%1: %2; using the built-in settings").arg(filePath, why);
        debugLog::failure(QStringLiteral("DeploymentConfig"), text);
        if (problem)
            *problem = text;
        return defaults;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // The size is compared before reading, so an oversized file is never loaded into memory; the
    // next statement then reports it without looking at the empty bytes.
    const QByteArray bytes = file.size() <= json::kSettingsLimits.maxBytes ? file.readAll() : QByteArray();
    if (const QString beyond = file.size() > json::kSettingsLimits.maxBytes ? QStringLiteral("too large")
                                                                            : json::limitProblem(bytes, json::kSettingsLimits);
        !beyond.isEmpty())
        return fail(QStringLiteral("line 1: malformed JSON (%1)").arg(beyond));
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::parse_error &e) {
        return fail(QStringLiteral("line %1: malformed JSON").arg(deploymentLineOf(bytes, e.byte)));
    }
    if (!root.is_object())
        return fail(QStringLiteral("line 1: expected an object of settings"));

    // Starts with the built-in values, so a file needs to name only what it changes. Keys not read
    // below are ignored without a problem.
    DeploymentConfig config;
    Reader r{root, {}};
    r.text("projectId", config.projectId);
    r.text("webApiKey", config.webApiKey);
    r.text("identityBaseUrl", config.identityBaseUrl);
    r.text("secureTokenBaseUrl", config.secureTokenBaseUrl);
    r.text("functionsBaseUrl", config.functionsBaseUrl);
    r.text("functionsRegion", config.functionsRegion);
    r.text("databaseUrl", config.databaseUrl);
    r.text("databaseId", config.databaseId);
    r.text("storageBaseUrl", config.storageBaseUrl);
    r.text("storageBucket", config.storageBucket);
    r.text("remoteConfigUrl", config.remoteConfigUrl);
    r.text("paymentPageUrl", config.paymentPageUrl);
    r.text("desktopSignInUrl", config.desktopSignInUrl);
    r.text("updateManifestPath", config.updateManifestPath);
    r.text("websiteUrl", config.websiteUrl);
    r.text("demoEmail", config.demoEmail);
    r.text("productLookupUrl", config.productLookupUrl);
    r.text("productLookupContact", config.productLookupContact);
    r.list("superAdminEmails", config.superAdminEmails);
    r.text("primaryOwnerEmail", config.primaryOwnerEmail);
    r.text("codeSigningPublicKey", config.codeSigningPublicKey);
    r.text("codeSigningPublisher", config.codeSigningPublisher);
    // 0 is within the range because it switches the local pages off.
    r.integer("localWebPort", config.localWebPort, 0, 65535);
    // All or nothing: with a valid "projectId" and a "localWebPort" of 70000, the project id goes
    // back to its default too.
    if (!r.problem.isEmpty())
        return fail(r.problem);
    return normalised(std::move(config));
}

const DeploymentConfig &DeploymentConfig::current() { return currentConfig(); }
void DeploymentConfig::setCurrent(DeploymentConfig config) { currentConfig() = normalised(std::move(config)); }

} // namespace tolvex
