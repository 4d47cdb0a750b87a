/*
 * Paints an orange dot for a pending record, with setPending keeping the tooltip, size and
 * visibility in step.
 */
#include "shared/widgets/sync_badge.h"

#include <QPainter>

namespace tolvex {

// m_pending starts as the opposite of the wanted value; otherwise setPending would see no change
// and skip the first setup.
SyncBadge::SyncBadge(bool isPending, int size, QWidget *parent) : QWidget(parent), m_pending(!isPending), m_size(size)
{
    setObjectName(QStringLiteral("syncBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPending(isPending);
}

void SyncBadge::setPending(bool pending)
{
    if (pending == m_pending)
        return;
    m_pending = pending;
    setToolTip(pending ? QStringLiteral("Not synced to cloud") : QString());
    // sizeHint depends on m_pending, so the flag has to be set before this line.
    setFixedSize(sizeHint());
    // A hidden widget takes no room in its layout.
    setVisible(pending);
}

QSize SyncBadge::sizeHint() const { return m_pending ? QSize(m_size, m_size) : QSize(0, 0); }

void SyncBadge::paintEvent(QPaintEvent *)
{
    if (!m_pending)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFB, 0x8C, 0x00));
    painter.drawEllipse(QRectF(0, 0, m_size, m_size));
}

} // namespace tolvex
