#pragma once

#include "platform/http/http_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvex::backend {

struct VerifiedToken;

// The embedded object storage: objects as files under its folder, one sub-folder per bucket,
// with their metadata beside them. A signed-in user writes, reads the metadata of and deletes
// objects under "users/{own uid}/" only; the content is downloaded with the object's download
// token, as hosted download addresses work.
class StorageService {
public:
    static constexpr qint64 kMaxObjectBytes = 32 * 1024 * 1024;

    using TokenVerifier = std::function<std::optional<VerifiedToken>(const QString &idToken)>;
    StorageService(QString folder, TokenVerifier verifier);

    QCoro::Task<http::HttpResponse> handle(http::HttpRequest request);

    // Places an object as the operators do (no caller, no rules): the update manifest and its
    // installers under "downloads/".
    void publish(const QString &path, const QByteArray &bytes, const QString &contentType);
    // Objects that anyone may download without a token: the published downloads.
    static bool isPublic(const QString &path);

    // Removes every object whose path starts with `folderPath` + "/" (account deletion).
    void deleteFolder(const QString &folderPath);

    // True when `path` is a well-formed object path (no empty, "." or ".." segment, no
    // backslash or control character, at most 1024 bytes).
    static bool isValidPath(const QString &path);

private:
    QJsonObject store(const QString &bucket, const QString &path, const QByteArray &bytes, QString contentType);
    http::HttpResponse upload(const http::HttpRequest &request, const QString &bucket, const std::optional<VerifiedToken> &caller);
    http::HttpResponse read(const http::HttpRequest &request, const QString &bucket, const QString &path,
                            const std::optional<VerifiedToken> &caller);
    http::HttpResponse remove(const QString &bucket, const QString &path, const std::optional<VerifiedToken> &caller);
    QString dataFile(const QString &bucket, const QString &path) const;
    QString metaFile(const QString &bucket, const QString &path) const;

    QString m_folder;
    TokenVerifier m_verifier;
};

} // namespace tolvex::backend
