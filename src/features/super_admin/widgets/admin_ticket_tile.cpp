/*
 * Paints one support ticket per row straight from the model, without a widget per ticket. paint
 * works from the outside in: the card, the priority bar, then the right column, whose status pill
 * decides how much width the middle column's three text lines and tags may take. sizeHint adds up
 * the same line heights and gaps that paint steps through, so the two must change together.
 */
#include "features/super_admin/widgets/admin_ticket_tile.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "features/support/screens/my_tickets_screen.h"
#include "features/support/widgets/ticket_paint.h"
#include "platform/ui/fonts.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QGuiApplication>
#include <QPainter>

namespace tolvex {

namespace {
constexpr int kDeskTileMargin = 12;
constexpr int kDeskTilePad = 12;
constexpr int kDeskTileRightColumn = 96;
} // namespace

QSize AdminTicketTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int subject = QFontMetrics(ui::Fonts::sized(option.font, 15, QFont::Bold)).height();
    const int small = QFontMetrics(ui::Fonts::sized(option.font, 12)).height();
    // Card margins (3 on each side make the 6-pixel gap between tiles), then the column.
    return QSize(360, 8 + 2 * kDeskTilePad + subject + 2 + small + 2 + small + 6 + 20);
}

void AdminTicketTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The delegate works only on a view whose model is the TicketListModel itself; with a proxy
    // model in between, this unchecked cast would be wrong.
    const auto *model = static_cast<const TicketListModel *>(index.model());
    const SupportTicket &ticket = model->ticketAt(index.row());
    const SupportTicket::Fields &f = ticket.fields();
    const bool unread = index.data(TicketListModel::UnreadRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = ticketPaint::card(painter, option, unread, kDeskTileMargin);
    // Greys and colours in a shade that reads on the card.
    const QColor ground = QGuiApplication::palette().color(QPalette::Base);
    const QRect inner = card.adjusted(kDeskTilePad, kDeskTilePad, -kDeskTilePad, -kDeskTilePad);

    // The priority bar at the left edge.
    painter->setPen(Qt::NoPen);
    painter->setBrush(ticketText::priorityColor(ticket.priority()));
    // 48 high and centred: it starts 24 above the middle of the padded area.
    painter->drawRoundedRect(QRect(inner.left(), inner.center().y() - 24, 4, 48), 2, 2);

    // The right column: status, how long ago, the desk's unread count.
    const QRect pill = ticketPaint::statusPill(painter, option.font, ticket.status(), inner.right(), inner.top());
    const QFont smallFont = ui::Fonts::sized(option.font, 11);
    painter->setFont(smallFont);
    painter->setPen(readableShade(QColor(0x9E, 0x9E, 0x9E), ground));
    const int smallHeight = QFontMetrics(smallFont).height();
    const QRect ago(inner.right() - kDeskTileRightColumn, pill.bottom() + 4, kDeskTileRightColumn, smallHeight);
    painter->drawText(ago, Qt::AlignRight | Qt::AlignVCenter, index.data(TicketListModel::TimeAgoRole).toString());
    if (unread) {
        const QFont countFont = ui::Fonts::sized(option.font, 11, QFont::Bold);
        const QString count = QString::number(index.data(TicketListModel::UnreadCountRole).toLongLong());
        // At least 22 wide, so a single digit still gets a rounded badge: a 7-pixel digit needs 21
        // and gets 22, while a 21-pixel number gets 35.
        const int width = std::max(22, QFontMetrics(countFont).horizontalAdvance(count) + 14);
        // The + 1 makes the badge end exactly on inner.right(), because a QRect's right edge is
        // left + width - 1.
        const QRect badge(inner.right() - width + 1, ago.bottom() + 4, width, 20);
        painter->setPen(Qt::NoPen);
        painter->setBrush(themeColors::fillForWhite(AppColors::primary));
        painter->drawRoundedRect(badge, 10, 10);
        painter->setPen(Qt::white);
        painter->setFont(countFont);
        painter->drawText(badge, Qt::AlignCenter, count);
    }

    // The middle column.
    int x = inner.left() + 4 + 12;
    int y = inner.top();
    // The text stops 10 pixels before whichever reaches further left, the pill or the 96-pixel
    // column, so a long status text shortens the subject instead of being drawn over.
    const int right = std::min(pill.left(), inner.right() - kDeskTileRightColumn) - 10;
    const QFont subjectFont = ui::Fonts::sized(option.font, 15, unread ? QFont::Bold : QFont::DemiBold);
    const int subjectHeight = QFontMetrics(subjectFont).height();
    // Kept before the dot shifts x: only the subject is indented, while the shop, message and tag
    // lines start here.
    const int left = x;
    if (unread) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppColors::primary);
        painter->drawEllipse(QRect(x, y + subjectHeight / 2 - 4, 8, 8));
        // The 8-pixel dot plus a 6-pixel gap.
        x += 14;
    }
    painter->setFont(subjectFont);
    painter->setPen(option.palette.text().color());
    painter->drawText(QRect(x, y, right - x, subjectHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(subjectFont).elidedText(ticket.subject(), Qt::ElideRight, right - x));
    y += subjectHeight + 2;

    const QFont lineFont = ui::Fonts::sized(option.font, 12);
    const QFontMetrics lineMetrics(lineFont);
    painter->setFont(lineFont);
    painter->setPen(readableShade(QColor(0x75, 0x75, 0x75), ground));
    const QString shop = ui::isolated(f.storeName) + QStringLiteral(" • ") + ui::isolated(f.storeEmail);
    painter->drawText(QRect(left, y, right - left, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      lineMetrics.elidedText(shop, Qt::ElideRight, right - left));
    y += lineMetrics.height() + 2;
    QColor faded = option.palette.text().color();
    faded.setAlpha(150);
    // The translucent text colour (150 of 255, about 59 %) is first flattened onto the ground, so
    // the shade is chosen from the colour as it is seen.
    painter->setPen(readableShade(themeColors::blended(faded, ground), ground));
    painter->drawText(QRect(left, y, right - left, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      lineMetrics.elidedText(ticket.lastMessage().simplified(), Qt::ElideRight, right - left));
    y += lineMetrics.height() + 6;
    ticketPaint::tagPills(painter, option.font, index.data(TicketListModel::TagsRole).toStringList(), left, y);
    painter->restore();
}

} // namespace tolvex
