/*
 * Draws a square logo from a web image, a local file or a built-in fallback. setLogoPath chooses
 * the source and sets m_state along with m_image, and paintEvent goes by that state alone. A web
 * image that is not cached is fetched by a coroutine, which hands its result back only if the
 * widget still exists and has not been given another path since.
 */
#include "shared/widgets/shop_logo_widget.h"

#include "core/design/app_colors.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/network_image.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tolvex {

struct ShopLogoLoader {
    // The parameters are taken by value so that they live in the coroutine across the wait, after
    // setLogoPath has returned.
    static QCoro::Task<> fetch(QPointer<ShopLogoWidget> widget, QUrl url, quint64 generation)
    {
        QImage image;
        try {
            auto loading = ui::NetworkImageCache::load(url);
            image = co_await std::move(loading);
        } catch (...) {
            image = QImage(); // a logo that cannot be fetched is replaced, silently
        }
        // The constructor's path has generation 1 and the next path makes it 2, so a late result
        // carrying 1 is dropped without a signal. The pointer has to be tested before the widget
        // is read.
        if (!widget || widget->m_generation != generation)
            co_return;
        if (image.isNull())
            widget->showFallback();
        else
            widget->showNetworkImage(image);
        // Sent after the state is set, so a slot sees the final image or the fallback.
        Q_EMIT widget->loaded();
    }
};

ShopLogoWidget::ShopLogoWidget(std::optional<QString> logoPath, int size, qreal borderRadius, int iconSize,
                               QWidget *parent)
    : QWidget(parent), m_size(size), m_radius(borderRadius), m_iconSize(iconSize)
{
    setObjectName(QStringLiteral("shopLogo"));
    setFixedSize(size, size);
    setLogoPath(std::move(logoPath));
}

void ShopLogoWidget::setLogoPath(std::optional<QString> logoPath)
{
    m_logoPath = std::move(logoPath);
    // Raised on every call, even for an empty path, so that a fetch still under way becomes
    // outdated.
    ++m_generation;
    m_image = QImage();
    const QString path = m_logoPath.value_or(QString());
    if (path.isEmpty()) {
        showFallback();
    } else if (path.startsWith(QLatin1String("http"))) {
        // The test on "http" takes in https addresses too.
        const QUrl url(path);
        // A cached image is shown at once, without the loading state and without the loaded
        // signal.
        if (QImage cached = ui::NetworkImageCache::cached(url); !cached.isNull()) {
            showNetworkImage(cached);
        } else {
            m_state = State::loading;
            update();
            async::fireAndForget(ShopLogoLoader::fetch(QPointer<ShopLogoWidget>(this), url, m_generation),
                                 QStringLiteral("ShopLogoWidget"));
        }
    } else if (!QFileInfo::exists(path)) {
        showFallback();
    } else {
        QImageReader reader(path);
        // Turns the picture as its orientation metadata asks, which QImageReader does not do by
        // default.
        reader.setAutoTransform(true);
        m_image = reader.read();
        // A file that exists but cannot be decoded ends up like a missing one.
        if (m_image.isNull()) {
            showFallback();
        } else {
            m_state = State::file;
            update();
        }
    }
}

void ShopLogoWidget::showNetworkImage(const QImage &image)
{
    m_image = image;
    m_state = State::network;
    update();
}

void ShopLogoWidget::showFallback()
{
    m_image = QImage();
    m_state = State::fallback;
    update();
}

void ShopLogoWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const QRectF square(0, 0, m_size, m_size);
    clip.addRoundedRect(square, m_radius, m_radius);
    // Pictures reach into the corners, so the clip is what rounds them.
    painter.setClipPath(clip);

    switch (m_state) {
    case State::loading:
        // Nothing is drawn while loading, so the parent's background shows through.
        return;
    case State::fallback: {
        painter.fillPath(clip, AppColors::primary);
        const QPixmap icon = ui::Icons::pixmap(ui::Icon::storefront, Qt::white, m_iconSize, devicePixelRatioF());
        painter.drawPixmap(QPointF((m_size - m_iconSize) / 2.0, (m_size - m_iconSize) / 2.0), icon);
        return;
    }
    case State::network: {
        // Cover: fill the square, cropping what stands out.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // In a 48 pixel square a 200 by 100 image scales to 96 by 48 and starts at x = -24, so the
        // clip cuts 24 pixels off each side.
        const QRectF target((m_size - scaled.width()) / 2, (m_size - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.drawImage(target, m_image);
        return;
    }
    case State::file: {
        // Shown whole; shrunk to fit when larger, never enlarged.
        QSizeF shown = m_image.size();
        if (shown.width() > m_size || shown.height() > m_size)
            shown = shown.scaled(square.size(), Qt::KeepAspectRatio);
        // In the same square a 200 by 100 image becomes 48 by 24 and starts at y = 12, while a 20
        // by 20 one keeps its size and starts at 14 both ways.
        const QRectF target((m_size - shown.width()) / 2, (m_size - shown.height()) / 2, shown.width(),
                            shown.height());
        painter.drawImage(target, m_image);
        return;
    }
    }
}

} // namespace tolvex
