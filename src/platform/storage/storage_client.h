#pragma once

// Object storage: upload bytes with a content type, get an object's download address, delete.
// Object paths are "folder/.../name"; requests carry the signed-in user's ID token.

#include "platform/clock/timestamp.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

#include <chrono>
#include <stdexcept>

namespace tolvex::http {
class HttpClient;
}
namespace tolvex::identity {
class IdentityClient;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::storage {

// `code`: "object-not-found", "unauthenticated", "unauthorized", "invalid-argument",
// "retry-limit-exceeded" (no answer) or "unknown".
class StorageError : public std::runtime_error {
public:
    StorageError(const QString &code, const QString &message);
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

struct ObjectMetadata {
    QString path;
    QString bucket;
    QString contentType;
    qint64 size = 0;
    Timestamp updated;
    QString downloadToken;
};

class StorageClient {
public:
    explicit StorageClient(state::AppScope &scope);
    StorageClient(http::HttpClient &http, identity::IdentityClient *identity);

    // Stores the bytes at `path`, replacing an object that is there.
    QCoro::Task<ObjectMetadata> putData(QString path, QByteArray bytes, QString contentType,
                                        std::chrono::milliseconds timeout = std::chrono::minutes(2));
    QCoro::Task<ObjectMetadata> getMetadata(QString path);
    // The address anyone holding it can download the object from.
    QCoro::Task<QString> getDownloadUrl(QString path);
    QCoro::Task<> deleteObject(QString path);

    // The deployment's address of an object (its path encoded as one segment).
    static QUrl objectUrl(const QString &path);
    // Whether an address is one of this deployment's object addresses, as getDownloadUrl issues
    // them: the same scheme, host and port, under the bucket's objects.
    static bool isObjectUrl(const QUrl &url);
    // The object path an object address names; none for any other address.
    static std::optional<QString> objectPathOf(const QUrl &url);

private:
    QCoro::Task<QByteArray> authorization();
    QCoro::Task<QJsonObject> send(QByteArray method, QUrl url, QByteArray body, QByteArray contentType,
                                  std::chrono::milliseconds timeout);

    http::HttpClient &m_http;
    identity::IdentityClient *m_identity = nullptr;
};

} // namespace tolvex::storage
