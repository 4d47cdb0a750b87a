/*
 * Serves an object store over HTTP, with contents and metadata in two parallel folder trees per
 * bucket. handle() checks the address, bucket and token, then passes on to upload(), read() or
 * remove(), which apply the access rules themselves. Both upload() and publish() end in store(),
 * the one place that writes. The metadata file decides whether an object exists: without it, reads
 * and deletes answer 404 to callers who pass the access check.
 */
#include "backend/storage/storage_service.h"

#include "backend/common/rest.h"
#include "backend/common/secrets.h"
#include "backend/identity/identity_service.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/log/debug_log.h"
#include "platform/os/private_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrlQuery>

namespace tolvex::backend {

namespace {

const QString kStorageComponent = QStringLiteral("StorageService");

http::HttpResponse storageError(int status, const QString &message)
{
    return http::HttpResponse::fromJson(
        status, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), status}, {QStringLiteral("message"), message}}}});
}

// The closing slash matters: uid "ab" may write "users/ab/x.png" but not "users/abc/x.png".
// Without a caller the answer is false.
bool mayWrite(const std::optional<VerifiedToken> &caller, const QString &path)
{
    return caller && path.startsWith(QStringLiteral("users/") + caller->uid + QLatin1Char('/'));
}

// A file that is missing, unreadable or not a JSON object gives an empty object, which read()
// takes as "no such object".
QJsonObject readJson(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

StorageService::StorageService(QString folder, TokenVerifier verifier) : m_folder(std::move(folder)), m_verifier(std::move(verifier)) {}

bool StorageService::isValidPath(const QString &path)
{
    // The limit counts UTF-8 bytes, not characters: 512 letters "é" are exactly 1024 bytes and
    // still fit.
    if (path.isEmpty() || path.toUtf8().size() > 1024 || path.contains(QLatin1Char('\\')))
        return false;
    for (QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // split() keeps empty parts, so a leading, trailing or doubled slash is refused too: "a//b"
    // gives "a", "" and "b". Refusing ".." keeps the joined file paths inside the storage folder.
    for (const auto &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// The path is joined as it stands, so it must have passed isValidPath() first.
QString StorageService::dataFile(const QString &bucket, const QString &path) const
{
    return m_folder + QLatin1Char('/') + bucket + QStringLiteral("/objects/") + path;
}

// Metadata has its own tree, so the metadata of "a" (metadata/a.json) cannot collide with an
// object named "a.json" (objects/a.json).
QString StorageService::metaFile(const QString &bucket, const QString &path) const
{
    return m_folder + QLatin1Char('/') + bucket + QStringLiteral("/metadata/") + path + QStringLiteral(".json");
}

QCoro::Task<http::HttpResponse> StorageService::handle(http::HttpRequest request)
{
    // /v0/b/{bucket}/o[/{object path, encoded as one segment}]
    const QStringList parts = request.url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    // The path starts with a slash, so parts[0] is empty. "/v0/b/B/o/users%2Fab%2Fx.png" gives six
    // parts: splitting the encoded form keeps "%2F" inside the last one, which is decoded later.
    if (parts.size() < 5 || parts[1] != QLatin1String("v0") || parts[2] != QLatin1String("b") || parts[4] != QLatin1String("o"))
        co_return storageError(404, QStringLiteral("Not found."));
    const QString bucket = QUrl::fromPercentEncoding(parts[3].toLatin1());
    if (bucket != DeploymentConfig::current().storageBucket)
        co_return storageError(404, QStringLiteral("Bucket not found."));
    const QString token = rest::bearerToken(request);
    // No token means an anonymous caller, who may still download. A token that fails the check is
    // refused outright, even for objects that need none.
    const auto caller = token.isEmpty() ? std::nullopt : m_verifier(token);
    if (!token.isEmpty() && !caller)
        co_return storageError(401, QStringLiteral("The ID token is not valid."));

    // File helpers report failure by throwing. The details go to the log, and the client gets only
    // a general 500.
    try {
        if (parts.size() == 5 && request.method == "POST")
            co_return upload(request, bucket, caller);
        if (parts.size() == 6) {
            const QString path = QUrl::fromPercentEncoding(parts[5].toLatin1());
            // Checked after decoding, since an encoded "%2E%2E" only then shows as "..".
            if (!isValidPath(path))
                co_return storageError(400, QStringLiteral("Invalid object path."));
            if (request.method == "GET")
                co_return read(request, bucket, path, caller);
            if (request.method == "DELETE")
                co_return remove(bucket, path, caller);
        }
    } catch (const std::exception &e) {
        debugLog::failure(kStorageComponent, QString::fromUtf8(e.what()));
        co_return storageError(500, QStringLiteral("Storage failed."));
    }
    co_return storageError(404, QStringLiteral("Not found."));
}

// Writes or replaces an object and returns its new metadata. It checks neither the path nor any
// permission; upload() and publish() validate the path before calling.
QJsonObject StorageService::store(const QString &bucket, const QString &path, const QByteArray &bytes, QString contentType)
{
    const QString dataPath = dataFile(bucket, path);
    const QString metaPath = metaFile(bucket, path);
    // An object path may contain further folders, so the parent is prepared in both trees.
    os::makePrivateFolder(QFileInfo(dataPath).absolutePath());
    os::makePrivateFolder(QFileInfo(metaPath).absolutePath());
    // The content is written before the metadata, so a new object becomes visible only once its
    // bytes are in place.
    os::writePrivateFile(dataPath, bytes);

    const QString now = Clock::now().toIso8601Utc();
    if (contentType.isEmpty())
        contentType = QStringLiteral("application/octet-stream");
    // Size and generation are stored as strings, the generation being the time in microseconds. A
    // fresh download token is made at each store, so replacing an object ends the addresses that
    // carry the old token.
    const QJsonObject meta{{QStringLiteral("name"), path},
                           {QStringLiteral("bucket"), bucket},
                           {QStringLiteral("generation"), QString::number(Clock::now().micros())},
                           {QStringLiteral("contentType"), contentType},
                           {QStringLiteral("size"), QString::number(bytes.size())},
                           {QStringLiteral("md5Hash"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64())},
                           {QStringLiteral("timeCreated"), now},
                           {QStringLiteral("updated"), now},
                           {QStringLiteral("downloadTokens"), secrets::randomToken(24)}};
    os::writePrivateFile(metaPath, QJsonDocument(meta).toJson(QJsonDocument::Compact));
    return meta;
}

// Does not pass through handle(), so it validates the path itself and throws std::invalid_argument
// for a bad one. The object goes into the deployment's configured bucket.
void StorageService::publish(const QString &path, const QByteArray &bytes, const QString &contentType)
{
    if (!isValidPath(path))
        throw std::invalid_argument(QStringLiteral("Invalid object path %1").arg(path).toStdString());
    store(DeploymentConfig::current().storageBucket, path, bytes, contentType);
}

// The slash belongs to the prefix: "downloads/a" is public, "downloads2/a" is not.
bool StorageService::isPublic(const QString &path) { return isValidPath(path) && path.startsWith(QLatin1String("downloads/")); }

// The object path comes from the "name" query value, not from the address path. Every check
// precedes store(), so a refused upload changes nothing on disk.
http::HttpResponse StorageService::upload(const http::HttpRequest &request, const QString &bucket,
                                          const std::optional<VerifiedToken> &caller)
{
    const QString path = QUrlQuery(request.url).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    if (!isValidPath(path))
        return storageError(400, QStringLiteral("Invalid object path."));
    if (!caller)
        return storageError(401, QStringLiteral("User is not authenticated, please authenticate and try again."));
    if (!mayWrite(caller, path))
        return storageError(403, QStringLiteral("User does not have permission to access '%1'.").arg(path));
    // The limit is inclusive: a body of exactly 33554432 bytes is accepted.
    if (request.body.size() > kMaxObjectBytes)
        return storageError(400, QStringLiteral("The object is larger than %1 bytes.").arg(kMaxObjectBytes));

    const QJsonObject meta = store(bucket, path, request.body, QString::fromUtf8(request.header("content-type")));
    return http::HttpResponse::fromJson(200, meta);
}

// Two requests in one: "alt=media" asks for the content, anything else for the metadata.
http::HttpResponse StorageService::read(const http::HttpRequest &request, const QString &bucket, const QString &path,
                                        const std::optional<VerifiedToken> &caller)
{
    const QJsonObject meta = readJson(metaFile(bucket, path));
    const QUrlQuery query(request.url);
    if (query.queryItemValue(QStringLiteral("alt")) == QLatin1String("media")) {
        // The download token is the capability that a download address carries.
        const QString given = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        const QString expected = meta.value(QStringLiteral("downloadTokens")).toString();
        // Both tokens must be non-empty; otherwise a request without a token would match an object
        // without metadata. Comparing digests gives the comparison inputs of equal length,
        // whatever was sent.
        const bool tokenOk = !given.isEmpty() && !expected.isEmpty()
            && secrets::equalDigests(secrets::digest(given), secrets::digest(expected));
        // Any one of three grounds is enough: the token, the caller's own folder or a public path.
        if (!tokenOk && !mayWrite(caller, path) && !isPublic(path))
            return storageError(meta.isEmpty() ? 404 : 403, meta.isEmpty() ? QStringLiteral("Object not found.")
                                                                            : QStringLiteral("Permission denied."));
        QFile file(dataFile(bucket, path));
        // Owners and public paths reach this point even without metadata, so existence is tested
        // again.
        if (meta.isEmpty() || !file.open(QIODevice::ReadOnly))
            return storageError(404, QStringLiteral("Object not found."));
        return http::HttpResponse::fromBytes(200, file.readAll(), meta.value(QStringLiteral("contentType")).toString().toUtf8());
    }
    // The download token does not open the metadata, which itself contains that token; only the
    // owner of the folder gets it.
    if (!caller)
        return storageError(401, QStringLiteral("User is not authenticated, please authenticate and try again."));
    if (!mayWrite(caller, path))
        return storageError(403, QStringLiteral("User does not have permission to access '%1'.").arg(path));
    if (meta.isEmpty())
        return storageError(404, QStringLiteral("Object '%1' does not exist.").arg(path));
    return http::HttpResponse::fromJson(200, meta);
}

http::HttpResponse StorageService::remove(const QString &bucket, const QString &path, const std::optional<VerifiedToken> &caller)
{
    if (!caller)
        return storageError(401, QStringLiteral("User is not authenticated, please authenticate and try again."));
    if (!mayWrite(caller, path))
        return storageError(403, QStringLiteral("User does not have permission to access '%1'.").arg(path));
    // Tested after the permission checks, so other callers do not learn whether the object exists.
    if (!QFile::exists(metaFile(bucket, path)))
        return storageError(404, QStringLiteral("Object '%1' does not exist.").arg(path));
    QFile::remove(dataFile(bucket, path));
    QFile::remove(metaFile(bucket, path));
    return http::HttpResponse::fromBytes(204, {}, "text/plain");
}

// Clears the folder in the content and metadata trees of each bucket. Whole folder names are
// matched, so "users/ab" leaves "users/abc" alone.
void StorageService::deleteFolder(const QString &folderPath)
{
    // An empty path must stop here: joined below, it would name the entire objects folder of a
    // bucket.
    if (!isValidPath(folderPath))
        return;
    const auto buckets = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &bucket : buckets) {
        QDir(m_folder + QLatin1Char('/') + bucket + QStringLiteral("/objects/") + folderPath).removeRecursively();
        QDir(m_folder + QLatin1Char('/') + bucket + QStringLiteral("/metadata/") + folderPath).removeRecursively();
    }
}

} // namespace tolvex::backend
