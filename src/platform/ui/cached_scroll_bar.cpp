/*
 * Paints a scroll bar by copying a picture out of the application-wide QPixmapCache. The style
 * draws the bar only when the cache holds no picture under the current key, either because the
 * look is new or because the cache has dropped it.
 */
#include "platform/ui/cached_scroll_bar.h"

#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionSlider>

namespace tolvex::ui {

void CachedScrollBar::paintEvent(QPaintEvent *event)
{
    // Under the mouse or held, its parts light up as the plain bar knows to show them.
    if (underMouse() || isSliderDown()) {
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatioF();
    const QChar separator(0x1f);
    // The separator keeps neighbouring numbers apart: without it a width of 1 with a height of 23
    // would read the same as 12 with 3.
    const QString key = QStringLiteral("scrollBar") + separator + QString::number(width()) + separator + QString::number(height())
        + separator + QString::number(option.orientation) + separator + QString::number(option.minimum) + separator
        + QString::number(option.maximum) + separator + QString::number(option.pageStep) + separator
        + QString::number(option.sliderPosition) + separator + QString::number(int(option.state)) + separator
        + QString::number(option.upsideDown) + separator + QString::number(palette().cacheKey()) + separator
        + style()->name() + separator + QString::number(quintptr(style())) + separator + QString::number(ratio);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        // The picture is sized in device pixels, so a bar of 12 by 400 at a ratio of 1.5 gets 18
        // by 600.
        picture = QPixmap(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        painter.end();
        QPixmapCache::insert(key, picture);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

} // namespace tolvex::ui
