/*
 * Repaints on pointer and focus changes, because what a subclass draws may depend on isHovered()
 * and showsFocusRing().
 */
#include "platform/ui/painted_button.h"

#include <QFocusEvent>

namespace tolvex::ui {

void PaintedButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void PaintedButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void PaintedButton::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Any other reason clears the flag, so a window becoming active again
    // (ActiveWindowFocusReason) returns the focus without the ring.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void PaintedButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace tolvex::ui
