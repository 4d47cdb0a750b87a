#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QUrl>

namespace tolvex::ui {

// Images from web addresses, kept on disk (the "image_cache" folder of the data folder) and in
// memory, so that a logo shown on every screen is fetched once.
class NetworkImageCache {
public:
    // The image at the address; throws when it cannot be fetched or decoded. Requests go
    // through the scope's HttpClient.
    static QCoro::Task<QImage> load(QUrl url);
    // The image when it is already cached (memory or disk), else a null image.
    static QImage cached(const QUrl &url);
    static QString cacheDir();
    // Forgets the memory copies (the disk copies stay).
    static void clearMemory();
};

} // namespace tolvex::ui
