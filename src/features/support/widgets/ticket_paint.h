#pragma once

// What the shop's ticket cards and the desk's ticket tiles paint alike: the raised card, the
// status pill and the tag pills.

#include "features/support/models/support_ticket.h"

#include <QFont>
#include <QRect>
#include <QStringList>

class QPainter;
class QStyleOptionViewItem;

namespace tolvex::ticketPaint {

// The card's rounded face with its shadow, deeper when raised; answers the card's rectangle.
QRect card(QPainter *painter, const QStyleOptionViewItem &option, bool raised, int margin);
// The status label on a pill of its colour, its right edge at `right`; answers the pill.
QRect statusPill(QPainter *painter, const QFont &base, TicketStatus status, int right, int top);
// Small grey pills of the tags from `left`, 20 pixels high.
void tagPills(QPainter *painter, const QFont &base, const QStringList &tags, int left, int top);

} // namespace tolvex::ticketPaint
