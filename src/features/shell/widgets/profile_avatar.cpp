/*
 * Paints a round photo, or a person icon while there is no image. The constructor takes an image
 * already in the network cache at once, and otherwise starts a coroutine that fetches it. That
 * coroutine stores the result in the widget, asks for a repaint and then emits loaded.
 */
#include "features/shell/widgets/profile_avatar.h"

#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/ui/icons.h"
#include "platform/ui/network_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tolvex {

struct AvatarLoader {
    // Both parameters are copies because the coroutine outlives the constructor call that starts
    // it, and the widget may be deleted while the load is suspended.
    static QCoro::Task<> fetch(QPointer<ProfileAvatar> avatar, QUrl url)
    {
        QImage image;
        try {
            auto loading = ui::NetworkImageCache::load(url);
            image = co_await std::move(loading);
        } catch (const std::exception &error) {
            // The person icon stays.
            debugLog::warning(QString(), QStringLiteral("Shell avatar image error: ") + QString::fromUtf8(error.what()));
        }
        if (!avatar)
            co_return;
        // After a failed load the image is still null, so the icon stays, and loaded is emitted
        // all the same.
        avatar->m_image = image;
        avatar->update();
        Q_EMIT avatar->loaded();
    }
};

bool ProfileAvatar::isWebAddress(const std::optional<QString> &path)
{
    return path && !path->isEmpty() && path->startsWith(QLatin1String("http"));
}

ProfileAvatar::ProfileAvatar(std::optional<QString> path, int radius, Look look, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_look(std::move(look))
{
    setObjectName(QStringLiteral("profileAvatar"));
    setFixedSize(2 * radius, 2 * radius);
    if (!isWebAddress(path))
        return;
    const QUrl url(*path);
    // A cached image is there before the constructor returns, and loaded is not emitted for it.
    m_image = ui::NetworkImageCache::cached(url);
    if (m_image.isNull())
        async::fireAndForget(AvatarLoader::fetch(QPointer<ProfileAvatar>(this), url), QStringLiteral("ProfileAvatar"));
}

void ProfileAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, 2 * m_radius, 2 * m_radius);
    QPainterPath clip;
    clip.addEllipse(circle);
    painter.setClipPath(clip);
    painter.fillPath(clip, m_look.background);
    if (!m_image.isNull()) {
        // The image covers the circle and keeps its proportions: at radius 28, a 200 x 100 image
        // becomes 112 x 56 and starts at x = -28, so the clip cuts both sides.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF((circle.width() - scaled.width()) / 2, (circle.height() - scaled.height()) / 2,
                                 scaled.width(), scaled.height()),
                          m_image);
        return;
    }
    const int side = m_look.iconSize;
    painter.drawPixmap(QPointF((circle.width() - side) / 2, (circle.height() - side) / 2),
                       ui::Icons::pixmap(ui::Icon::person, m_look.iconColor, side, devicePixelRatioF()));
}

} // namespace tolvex
