/*
 * Keeps a label's pixmap in step with its icon, colour, size and screen: a setter stores a changed
 * value before calling render(), which draws from the stored fields and the current pixel ratio.
 */
#include "platform/ui/icon_label.h"

#include <QEvent>

namespace tolvex::ui {

IconLabel::IconLabel(Icon icon, const QColor &color, int size, QWidget *parent)
    : QLabel(parent), m_icon(icon), m_color(color), m_size(size)
{
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TranslucentBackground);
    render();
}

void IconLabel::setIcon(Icon icon, const QColor &color)
{
    if (icon == m_icon && color == m_color)
        return;
    m_icon = icon;
    m_color = color;
    render();
}

void IconLabel::setIconSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    render();
}

void IconLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Moving to a screen of another pixel density draws the icon again at that density.
    if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::ParentChange)
        render();
}

void IconLabel::render()
{
    setFixedSize(m_size, m_size);
    // Only the pixmap grows with the pixel ratio: size 24 at ratio 2 holds 48 x 48 pixels in a
    // label still 24 wide.
    setPixmap(Icons::pixmap(m_icon, m_color, m_size, devicePixelRatioF()));
}

} // namespace tolvex::ui
