#include "platform/ui/icon_button.h"

#include <QPainter>

namespace tolvex::ui {

IconButton::IconButton(Icon icon, const QColor &color, int iconSize, QWidget *parent)
    : PaintedButton(parent), m_icon(icon), m_color(color), m_iconSize(iconSize)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setIcon(Icon icon, const QColor &color)
{
    m_icon = icon;
    m_color = color;
    update();
}

void IconButton::setPadding(int padding)
{
    m_padding = padding;
    updateGeometry();
    update();
}

void IconButton::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void IconButton::setBackground(const QColor &fill, const QColor &edge)
{
    m_fill = fill;
    m_edge = edge;
    update();
}

QSize IconButton::sizeHint() const
{
    const int side = m_iconSize + 2 * m_padding;
    return {side, side};
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const qreal radius = m_radius < 0 ? std::min(box.width(), box.height()) / 2 : m_radius;
    if (m_fill.isValid() || m_edge.isValid()) {
        painter.setPen(m_edge.isValid() ? QPen(m_edge, 1.5) : QPen(Qt::NoPen));
        painter.setBrush(m_fill.isValid() ? QBrush(m_fill) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(box, radius, radius);
    }
    if (isEnabled() && (underMouse() || isDown())) {
        QColor shade = palette().color(QPalette::WindowText);
        shade.setAlphaF(isDown() ? 0.12f : 0.06f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (showsFocusRing()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
    QColor color = m_color;
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.38f);
    const QPixmap pixmap = Icons::pixmap(m_icon, color, m_iconSize, devicePixelRatioF());
    painter.drawPixmap((width() - m_iconSize) / 2, (height() - m_iconSize) / 2, pixmap);
}

} // namespace tolvex::ui
