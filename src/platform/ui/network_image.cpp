/*
 * Looks an image up in memory, then on disk, then over HTTP, and copies what it finds into the
 * faster places. The fully encoded address is the key in memory and, hashed, the file name on
 * disk. A bad status or bytes that do not decode throw before anything is stored.
 */
#include "platform/ui/network_image.h"

#include "platform/http/http_client.h"
#include "platform/os/folders.h"
#include "platform/state/app_scope.h"

#include <QCache>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace tolvex::ui {

namespace {
QCache<QString, QImage> &memory()
{
    // Inserts below use the default cost of 1, so the limit is 32 images whatever their size; one
    // more drops the least recently used.
    static QCache<QString, QImage> cache(32);
    return cache;
}

QString fileFor(const QUrl &url)
{
    // Hashing turns an address of any length, slashes included, into a file name of 64 hex digits.
    const QByteArray digest = QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return NetworkImageCache::cacheDir() + QLatin1Char('/') + QString::fromLatin1(digest.toHex());
}

QString keyFor(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }
} // namespace

QString NetworkImageCache::cacheDir() { return os::Folders::dataPath(QStringLiteral("image_cache")); }

void NetworkImageCache::clearMemory() { memory().clear(); }

QImage NetworkImageCache::cached(const QUrl &url)
{
    if (const QImage *image = memory().object(keyFor(url)))
        return *image;
    // The file name has no suffix, so Qt tells the format from the content. A missing file gives a
    // null image, which is not remembered.
    QImage image(fileFor(url));
    if (!image.isNull())
        memory().insert(keyFor(url), new QImage(image));
    return image;
}

QCoro::Task<QImage> NetworkImageCache::load(QUrl url)
{
    if (QImage image = cached(url); !image.isNull())
        co_return image;
    auto *scope = state::AppScope::current();
    auto *client = scope ? scope->find<http::HttpClient>() : nullptr;
    if (!client)
        throw std::runtime_error("No HTTP client to fetch images with");
    auto request = client->get(url);
    const http::HttpResponse response = co_await std::move(request);
    if (response.statusCode < 200 || response.statusCode >= 300)
        throw std::runtime_error("Image request answered " + std::to_string(response.statusCode));
    QImage image = QImage::fromData(response.body);
    if (image.isNull())
        throw std::runtime_error("The image could not be decoded");
    QDir().mkpath(cacheDir());
    // A failed write is no error: the decoded image is still returned and kept in memory.
    QSaveFile file(fileFor(url));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(response.body);
        file.commit();
    }
    memory().insert(keyFor(url), new QImage(image));
    co_return image;
}

} // namespace tolvex::ui
