/*
 * Lets the signed-in user pick an image file, turns it into a square JPEG and stores it under that
 * user's path, answering the download address. The product, logo and profile operations differ
 * only in the side, log prefix and path they hand to one shared coroutine, which does the picking,
 * the size check, the resizing on a worker thread, the upload and the usage count in that order.
 * Two further operations delete logo objects. Exceptions derived from std::exception end as a
 * debug line, so callers see an empty result or a plain return.
 */
#include "core/services/image_service.h"

#include "core/services/user_usage_service.h"
#include "platform/clock/clock.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "platform/storage/storage_client.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QtConcurrent>

#include <stdexcept>

namespace tolvex {

namespace {

const QString kImageComponent = QStringLiteral("ImageService");

// Kept in the application scope, so a replacement picker lasts only as long as that scope.
struct PickerState {
    ImageService::FilePicker picker;
};

// The system's open-file dialog, filtered to images, with the chosen file read in.
std::optional<QByteArray> systemFilePicker()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
    // A cancelled dialog gives an empty path, which is a normal outcome and not an error.
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()).toStdString());
    // An empty file still counts as picked; it is refused later, when no image can be decoded from
    // it.
    return file.readAll();
}

std::optional<QByteArray> pickFile()
{
    auto *scope = state::AppScope::current();
    if (scope) {
        if (const auto &picker = scope->get<PickerState>().picker)
            return picker();
    }
    return systemFilePicker();
}

// Empty without a scope, without an identity client or with nobody signed in; callers then stop
// quietly.
std::optional<QString> signedInUid()
{
    auto *scope = state::AppScope::current();
    auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr;
    const auto user = identity ? identity->currentUser() : std::nullopt;
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

// Throws without a scope; the callers' catch blocks turn that into a debug line.
storage::StorageClient &storageClient()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::logic_error("No application scope");
    return scope->get<storage::StorageClient>();
}

// The centred square of the image, scaled to side x side, as a JPEG; runs on a worker. Empty
// when the bytes are no image that can be read (such a file is refused, never stored as a JPEG).
QByteArray resizeImageBytes(const QByteArray &bytes, int side)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return {};
    // The shorter edge sets the square, and half of the surplus goes from each side: a 400 x 300
    // image gives a square of 300 cut from x = 50, y = 0. A square smaller than `side` is
    // enlarged.
    const int square = std::min(image.width(), image.height());
    const QImage cropped = image.copy((image.width() - square) / 2, (image.height() - square) / 2, square, square);
    const QImage scaled = cropped.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so the pixels are first brought to an opaque format.
    if (!scaled.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", ImageService::kJpegQuality))
        return {};
    return jpeg;
}

struct Upload {
    int side;
    QString logPrefix;
    // The object path for the signed-in user's id.
    std::function<QString(const QString &uid)> path;
};

// Empty when nobody is signed in, when the user cancels or when a step fails; only a failure is
// logged. `upload` is taken by value so that it lives in the coroutine's frame across the
// suspensions.
QCoro::Task<std::optional<QString>> pickAndUpload(Upload upload)
{
    try {
        const auto uid = signedInUid();
        if (!uid)
            co_return std::nullopt;
        const auto picked = pickFile();
        if (!picked)
            co_return std::nullopt;
        const QByteArray bytes = *picked;
        // Checked on the file as picked, before decoding; a file of exactly the limit passes. The
        // message counts in units of 1024 x 1024 bytes, so 12582912 bytes read as 12.0 MB.
        if (bytes.size() > ImageService::kMaxFileBytes) {
            const double mib = double(bytes.size()) / 1024.0 / 1024.0;
            throw std::runtime_error(QStringLiteral("Image too large (%1 MB). Maximum size is %2 MB.")
                                         .arg(mib, 0, 'f', 1)
                                         .arg(ImageService::kMaxFileBytes / 1024 / 1024)
                                         .toStdString());
        }
        const int side = upload.side;
        // The lambda holds its own copies of the bytes and the side, so the worker touches nothing
        // of the coroutine's frame.
        auto resized = QtConcurrent::run([bytes, side] { return resizeImageBytes(bytes, side); });
        const QByteArray jpeg = co_await resized;
        if (jpeg.isEmpty())
            throw std::runtime_error("The file is not an image that can be read");
        // Built from the user id read before the dialog opened, and only now, so a time in the
        // name is that of the upload and not of the pick.
        const QString path = upload.path(*uid);
        storage::StorageClient &storage = storageClient();
        auto put = storage.putData(path, jpeg, QStringLiteral("image/jpeg"));
        co_await std::move(put);
        // Counts the resized JPEG, not the picked file, and only once it is stored; a failure to
        // get the address afterwards leaves it counted.
        UserUsageService::trackStorageUpload(jpeg.size());
        auto address = storage.getDownloadUrl(path);
        const QString url = co_await std::move(address);
        co_return url;
    } catch (const std::exception &error) {
        debugLog::failure(kImageComponent, upload.logPrefix + QStringLiteral("Exception: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

} // namespace

// Takes effect from the next pick; an empty picker brings the system dialog back. Without a scope
// the call does nothing.
void ImageService::setFilePicker(FilePicker picker)
{
    if (auto *scope = state::AppScope::current())
        scope->get<PickerState>().picker = std::move(picker);
}

QCoro::Task<std::optional<QString>> ImageService::pickAndUploadProductImage()
{
    Upload upload{kProductSide, QStringLiteral("Error picking/uploading product image: "), [](const QString &uid) {
                      // The time in the name gives a new product image its own path instead of
                      // writing over an earlier one. Both values go into one `arg` call, so a
                      // percent sign in the id is not taken for a placeholder.
                      return QStringLiteral("users/%1/products/product_%2.jpg").arg(uid, QString::number(Clock::now().millis()));
                  }};
    auto task = pickAndUpload(std::move(upload));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> ImageService::pickAndUploadLogo()
{
    Upload upload{kLogoSide, QStringLiteral("Error picking/uploading logo: "),
                  [](const QString &uid) {
                      return QStringLiteral("users/%1/shop_logo_%2.jpg").arg(uid, QString::number(Clock::now().micros()));
                  }};
    auto task = pickAndUpload(std::move(upload));
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QString>> ImageService::pickAndUploadProfileImage()
{
    // The path has no time in it, so each profile image goes to the same object.
    Upload upload{kLogoSide, QStringLiteral("Error picking/uploading profile image: "),
                  [](const QString &uid) { return QStringLiteral("users/%1/profile_image.jpg").arg(uid); }};
    auto task = pickAndUpload(std::move(upload));
    co_return co_await std::move(task);
}

QCoro::Task<> ImageService::deleteLogoFromStorage()
{
    try {
        const auto uid = signedInUid();
        if (!uid)
            co_return;
        auto removal = storageClient().deleteObject(QStringLiteral("users/%1/shop_logo.jpg").arg(*uid));
        co_await std::move(removal);
    } catch (const std::exception &error) {
        debugLog::failure(kImageComponent, QStringLiteral("Error deleting logo from storage: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> ImageService::deleteLogoObject(QString address)
{
    try {
        const auto uid = signedInUid();
        const auto path = storage::StorageClient::objectPathOf(QUrl(address));
        // Only objects whose path starts with the signed-in user's own logo prefix are deleted; an
        // address that yields no path, or one of another user or of a product image, is ignored
        // without a log line.
        if (!uid || !path || !path->startsWith(QStringLiteral("users/%1/shop_logo").arg(*uid)))
            co_return;
        auto removal = storageClient().deleteObject(*path);
        co_await std::move(removal);
    } catch (const std::exception &error) {
        debugLog::failure(kImageComponent, QStringLiteral("Error deleting logo from storage: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace tolvex
