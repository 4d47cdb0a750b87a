#pragma once

// The support desk's ticket tile, painted over a TicketListModel of the desk's side: the
// priority bar, the subject (bold with a dot while the desk has unread messages), the shop, the
// last message, three tags, and on the right the status, how long ago and the unread count.

#include <QStyledItemDelegate>

namespace tolvex {

class AdminTicketTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tolvex
