/*
 * Paints the shared parts of a ticket entry straight onto the caller's painter, in application
 * palette colours and fixed pixel sizes. The rectangles handed back let the caller lay out text
 * and pills around what was drawn. Pen, brush and font are left changed, so a caller that needs
 * its own must set them again.
 */
#include "features/support/widgets/ticket_paint.h"
#include "core/theme/app_theme.h"
#include "platform/ui/fonts.h"
#include "shared/widgets/theme_colors.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace tolvex::ticketPaint {

QRect card(QPainter *painter, const QStyleOptionViewItem &option, bool raised, int margin)
{
    // The 4 pixels kept free above and below hold the shadow, which drops by 3 at most and so
    // stays inside the row.
    const QRect face = option.rect.adjusted(margin, 4, -margin, -4);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, raised ? 40 : 18));
    painter->drawRoundedRect(face.translated(0, raised ? 3 : 1), 12, 12);
    // The list itself is see-through: cards take the application's own base colour.
    const QColor base = QGuiApplication::palette().color(QPalette::Base);
    painter->setBrush(option.state & QStyle::State_MouseOver ? base.darker(103) : base);
    painter->drawRoundedRect(face, 12, 12);
    return face;
}

QRect statusPill(QPainter *painter, const QFont &base, TicketStatus status, int right, int top)
{
    const QColor color = ticketText::statusColor(status);
    const QFont pillFont = ui::Fonts::sized(base, 11, QFont::DemiBold);
    const QString label = ticketText::statusLabel(status);
    const int width = QFontMetrics(pillFont).horizontalAdvance(label) + 20;
    // QRect::right() is left + width - 1, hence the + 1: with right 299 and width 80 the pill
    // starts at 220 and ends exactly at 299.
    const QRect pill(right - width + 1, top, width, 22);
    QColor fill = color;
    fill.setAlpha(25);
    QColor line = color;
    line.setAlpha(80);
    painter->setBrush(fill);
    painter->setPen(line);
    painter->drawRoundedRect(pill, 11, 11);
    // Its word in a shade of the colour that reads on the tinted card.
    painter->setPen(readableShade(color, themeColors::blended(fill, QGuiApplication::palette().color(QPalette::Base))));
    painter->setFont(pillFont);
    painter->drawText(pill, Qt::AlignCenter, label);
    return pill;
}

void tagPills(QPainter *painter, const QFont &base, const QStringList &tags, int left, int top)
{
    const QFont tagFont = ui::Fonts::sized(base, 11);
    painter->setFont(tagFont);
    for (const QString &tag : tags) {
        const int width = QFontMetrics(tagFont).horizontalAdvance(tag) + 16;
        const QRect pill(left, top, width, 20);
        // Reset for each tag, since the text pen of the previous one would otherwise outline this
        // pill.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 15));
        painter->drawRoundedRect(pill, 10, 10);
        painter->setPen(readableShade(QColor(0x61, 0x61, 0x61), themeColors::blended(QColor(0, 0, 0, 15), QGuiApplication::palette().color(QPalette::Base))));
        painter->drawText(pill, Qt::AlignCenter, tag);
        left += width + 6;
    }
}

} // namespace tolvex::ticketPaint
