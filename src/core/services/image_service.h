#pragma once

// Turns an image that the user picks into a small square JPEG in object storage and answers its
// download address: product images (150 px, a new object each time), the shop logo (200 px, a
// new object each time, so that the one the profile still names keeps working until the profile
// names the new one) and the owner's photo (200 px, a fixed object that each upload replaces). The decoding, crop, resize
// and encoding run on a worker thread. No operation throws: none means nobody is signed in,
// the user cancelled, the file was refused or a step failed (the log says which).

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvex {

class ImageService {
public:
    // Files above this are refused before any decoding.
    static constexpr qint64 kMaxFileBytes = 15 * 1024 * 1024;
    static constexpr int kProductSide = 150;
    static constexpr int kLogoSide = 200;
    static constexpr int kJpegQuality = 85;

    static QCoro::Task<std::optional<QString>> pickAndUploadProductImage();
    static QCoro::Task<std::optional<QString>> pickAndUploadLogo();
    static QCoro::Task<std::optional<QString>> pickAndUploadProfileImage();
    // Deletes the shop logo's object of the older fixed name; failures are only logged.
    static QCoro::Task<> deleteLogoFromStorage();
    // Deletes the logo object that `address` names, when it is one of the signed-in user's
    // logos (any other address is left alone); failures are only logged.
    static QCoro::Task<> deleteLogoObject(QString address);

    // The open-file dialog: the chosen file's bytes, or none when cancelled. Kept in the current
    // application scope; tests install their own.
    using FilePicker = std::function<std::optional<QByteArray>()>;
    static void setFilePicker(FilePicker picker);
};

} // namespace tolvex
