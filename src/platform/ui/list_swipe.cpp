/*
 * Turns mouse drags on a view's viewport into a sideways shift of one row. The event filter sees
 * press, move and release in turn: the press picks the row, moves set the offset and ask for a
 * repaint, and the release clears the drag and may emit swiped(). offsetFor() and paintBehind()
 * change none of that state, so they can be called while painting.
 */
#include "platform/ui/list_swipe.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tolvex::ui {

namespace {
// A drag shorter than this stays a press (logical pixels).
constexpr qreal kListSwipeSlop = 8;
} // namespace

ListSwipe::ListSwipe(QAbstractItemView *view, SwipeBackground background)
    : QObject(view), m_view(view), m_background(std::move(background))
{
    view->viewport()->installEventFilter(this);
}

int ListSwipe::sign() const { return m_view->layoutDirection() == Qt::RightToLeft ? 1 : -1; }

qreal ListSwipe::offsetFor(const QModelIndex &index) const
{
    // The persistent index follows its row when others are inserted or removed, so the offset
    // stays with the dragged row.
    return m_dragging && m_row.isValid() && index == QModelIndex(m_row) ? m_offset : 0;
}

void ListSwipe::paintBehind(QPainter *painter, const QRect &rect, qreal offset) const
{
    if (offset == 0)
        return;
    painter->save();
    painter->fillRect(rect, m_background.color);
    if (m_background.icon) {
        constexpr int iconSize = 24;
        constexpr int margin = 20;
        // A row moved left uncovers its right end, so the icon goes there.
        const int x = offset < 0 ? rect.right() - margin - iconSize : rect.left() + margin;
        const QPixmap icon = Icons::pixmap(*m_background.icon, m_background.foreground, iconSize, painter->device()->devicePixelRatioF());
        painter->drawPixmap(QPoint(x, rect.center().y() - iconSize / 2), icon);
    }
    painter->restore();
}

void ListSwipe::reset()
{
    const bool wasDragging = m_dragging;
    m_tracking = false;
    m_dragging = false;
    m_offset = 0;
    if (wasDragging)
        m_view->viewport()->update();
}

bool ListSwipe::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Also clears a drag whose release never arrived.
        reset();
        if (mouse->button() != Qt::LeftButton)
            break;
        m_row = m_view->indexAt(mouse->position().toPoint());
        m_pressPos = mouse->position();
        m_tracking = m_row.isValid();
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_tracking || !(mouse->buttons() & Qt::LeftButton))
            break;
        const QPointF delta = mouse->position() - m_pressPos;
        if (!m_dragging) {
            // A first move of (10, 4) starts the drag; (10, 12) is mostly vertical and is left to
            // the view.
            if (std::abs(delta.x()) < kListSwipeSlop || std::abs(delta.x()) < std::abs(delta.y()))
                break;
            m_dragging = true;
        }
        // Only the allowed direction moves the row.
        m_offset = sign() < 0 ? std::min<qreal>(0, delta.x()) : std::max<qreal>(0, delta.x());
        m_view->viewport()->update();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_dragging) {
            m_tracking = false;
            break;
        }
        const QModelIndex row = m_row;
        // On a viewport 400 wide the drag has to reach 0.4 x 400 = 160 pixels.
        const bool past = std::abs(m_offset) >= m_threshold * m_view->viewport()->width();
        // Comes before the signal, so a slot that changes the model finds no drag in progress.
        reset();
        if (past && row.isValid())
            Q_EMIT swiped(row);
        return true; // a drag is no click
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tolvex::ui
