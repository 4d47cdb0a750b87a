/*
 * Turns notification log documents into rows of ready texts and paints each row as a card.
 * setDocuments() swaps in the whole list; data() reads the raw fields on request, puts fallbacks
 * in place of missing or mistyped ones and formats the rest through the free functions. The
 * delegate reads the model's roles, not the documents, so a new text on the card needs a role
 * first. sizeHint() and paint() each work out the layout from the same font sizes and gaps, and
 * must be changed together.
 */
#include "features/super_admin/widgets/notification_history.h"

#include "platform/ui/text_label.h"

#include "features/notifications/models/notification_model.h"
#include "features/notifications/widgets/notification_tile.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/support/widgets/ticket_paint.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/theme_colors.h"

#include <QLocale>
#include <QPainter>

namespace tolvex {

namespace notificationHistory {

QString deliveryText(const docdb::Value &recipientCount)
{
    if (!recipientCount.isNumber())
        return QStringLiteral("Processing…");
    // A count stored as a double loses its fraction: 3.0 reads "Sent to 3 users".
    const auto count = recipientCount.isInteger() ? recipientCount.toInt() : static_cast<std::int64_t>(recipientCount.toDouble());
    return QStringLiteral("Sent to ") + usersText(count);
}

QString usersText(std::int64_t count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" user") : QStringLiteral(" users"));
}

QString dateText(const docdb::Value &createdAt)
{
    if (!createdAt.isTimestamp())
        return QStringLiteral("Unknown date");
    // The fixed English locale keeps month names and AM/PM in the language of the other texts,
    // whatever the system's locale.
    return QLocale(QLocale::English).toString(createdAt.toTimestamp().toLocalDateTime(), QStringLiteral("MMM d, yyyy h:mm AP"));
}

QString targetBadgeText(const QString &targetType)
{
    if (targetType == QLatin1String("all"))
        return QStringLiteral("👥 All Users");
    if (targetType == QLatin1String("user"))
        return QStringLiteral("👤 Selected");
    // An unknown target type still shows, as stored, rather than passing for one of the two known
    // ones.
    return QStringLiteral("📋 ") + targetType;
}

QString historyField(const docdb::Map &document, const char *key, const QString &fallback)
{
    const docdb::Value value = document.value(QString::fromLatin1(key));
    // The fallback covers a missing field or another type, not an empty string: a stored title of
    // "" stays empty and does not become "Untitled".
    return value.isString() ? value.toString() : fallback;
}

constexpr int kHistoryCardPad = 16;
constexpr int kHistoryCardMargin = 12;

} // namespace notificationHistory

void NotificationHistoryModel::setDocuments(std::vector<docdb::Map> documents)
{
    // A full reset, because the new list need not share any row with the old one; views drop their
    // indexes and read again.
    beginResetModel();
    m_documents = std::move(documents);
    endResetModel();
}

// The list is flat, so a valid parent, which is itself a row, has no children.
int NotificationHistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_documents.size()); }

QVariant NotificationHistoryModel::data(const QModelIndex &index, int role) const
{
    using namespace notificationHistory;
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const docdb::Map &document = m_documents[std::size_t(index.row())];
    const docdb::Value count = document.value(QStringLiteral("recipientCount"));
    switch (role) {
    case Qt::DisplayRole: return historyField(document, "title", QStringLiteral("Untitled"));
    case TypeRole: return historyField(document, "type", QStringLiteral("system"));
    case BodyRole: return historyField(document, "body", QString());
    // The card cuts a long title to its line and the words to two: whole on hover.
    case Qt::ToolTipRole: {
        const QString body = historyField(document, "body", QString());
        return ui::plainToolTip(historyField(document, "title", QStringLiteral("Untitled")) + (body.isEmpty() ? QString() : QStringLiteral("\n\n") + body));
    }
    case SenderRole: return historyField(document, "sentBy", QStringLiteral("unknown"));
    case TargetRole: return targetBadgeText(historyField(document, "targetType", QStringLiteral("all")));
    case DeliveryRole: return deliveryText(count);
    // Stricter than having a count: with 0 the text is "Sent to 0 users", but the card keeps it
    // grey and in normal weight.
    case DeliveredRole: return count.isNumber() && count.toDouble() >= 1;
    case DateRole: return dateText(document.value(QStringLiteral("createdAt")));
    default: return {};
    }
}

QSize NotificationHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    using namespace notificationHistory;
    const int title = QFontMetrics(ui::Fonts::sized(option.font, 16, QFont::Bold)).height();
    const int body = QFontMetrics(ui::Fonts::sized(option.font, 14)).lineSpacing() * 2;
    const int meta = QFontMetrics(ui::Fonts::sized(option.font, 12)).height();
    // Top to bottom: 8 for the space around the card, both paddings, title row, gap, two body
    // lines, gap, meta row. With a title of 20, body lines of 17 and a meta height of 15 that is 8
    // + 32 + 22 + 8 + 34 + 10 + 16 = 130. The minimums 22 and 16 are the heights of the badges and
    // the meta icons.
    return QSize(360, 8 + 2 * kHistoryCardPad + std::max(title, 22) + 8 + body + 10 + std::max(meta, 16));
}

void NotificationHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using namespace notificationHistory;
    // The painter is shared with the other rows, so pen, brush, font and render hint are put back
    // at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = ticketPaint::card(painter, option, false, kHistoryCardMargin);
    const QRect inner = card.adjusted(kHistoryCardPad, kHistoryCardPad, -kHistoryCardPad, -kHistoryCardPad);
    const qreal ratio = painter->device()->devicePixelRatioF();

    // The type badge: the type's colour at 12 % behind its icon and name.
    const QString typeName = index.data(NotificationHistoryModel::TypeRole).toString();
    // Asked separately, so that a name outside the known types gets grey and the info icon, not
    // the look of whatever type fromString() returns for it.
    const bool known = std::any_of(NotificationType::values().begin(), NotificationType::values().end(),
                                   [&typeName](NotificationType t) { return t.name() == typeName; });
    const NotificationType type = NotificationType::fromString(typeName);
    const QColor color = known ? NotificationTileDelegate::typeColor(type) : QColor(0x75, 0x75, 0x75);
    const QFont badgeFont = ui::Fonts::sized(option.font, 10, QFont::Bold);
    const QString badgeText = typeName.toUpper();
    // The icon starts 8 in and is 14 wide, and the text starts at 26. A text 48 wide gives a badge
    // of 88, of which the text's rectangle gets 88 - 26 - 6 = 56, so it is not cut.
    const int badgeWidth = 12 + 14 + 4 + QFontMetrics(badgeFont).horizontalAdvance(badgeText) + 10;
    const QRect badge(inner.left(), inner.top(), badgeWidth, 22);
    QColor tint = color;
    tint.setAlpha(31);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(badge, 8, 8);
    painter->drawPixmap(QRect(badge.left() + 8, badge.top() + 4, 14, 14),
                        ui::Icons::pixmap(known ? NotificationTileDelegate::typeIcon(type) : ui::Icon::info, color, 14, ratio));
    painter->setFont(badgeFont);
    painter->setPen(themeColors::readableOnTint(option.widget, color, tint));
    painter->drawText(badge.adjusted(26, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, badgeText);

    // The audience badge at the row's end.
    const QFont targetFont = ui::Fonts::sized(option.font, 11);
    const QString target = index.data(NotificationHistoryModel::TargetRole).toString();
    const int targetWidth = QFontMetrics(targetFont).horizontalAdvance(target) + 16;
    // QRect::right() is left + width - 1, hence the + 1: the badge's last pixel column is that of
    // the inner area.
    const QRect targetBadge(inner.right() - targetWidth + 1, inner.top(), targetWidth, 22);
    const QColor purple = adminUi::colors::purple();
    QColor purpleTint = purple;
    // 25 of 255, about 10 %.
    purpleTint.setAlpha(25);
    painter->setPen(Qt::NoPen);
    painter->setBrush(purpleTint);
    painter->drawRoundedRect(targetBadge, 8, 8);
    painter->setPen(themeColors::readableOnTint(option.widget, purple, purpleTint));
    painter->setFont(targetFont);
    painter->drawText(targetBadge, Qt::AlignCenter, target);

    const QFont titleFont = ui::Fonts::sized(option.font, 16, QFont::Bold);
    const int titleLeft = badge.right() + 10;
    // The title gets what the two badges leave, with a gap of 10 on either side, so both badges
    // must be measured before it.
    const int titleWidth = targetBadge.left() - 10 - titleLeft;
    painter->setFont(titleFont);
    painter->setPen(option.palette.text().color());
    painter->drawText(QRect(titleLeft, inner.top(), titleWidth, 22), Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, titleWidth));
    int y = inner.top() + std::max(QFontMetrics(titleFont).height(), 22) + 8;

    // The body, two lines at most.
    const QFont bodyFont = ui::Fonts::sized(option.font, 14);
    const QFontMetrics bodyMetrics(bodyFont);
    painter->setFont(bodyFont);
    QColor bodyColor = option.palette.text().color();
    bodyColor.setAlpha(190);
    painter->setPen(bodyColor);
    const QRect bodyRect(inner.left(), y, inner.width(), bodyMetrics.lineSpacing() * 2);
    // Line breaks after the first become spaces: "A\nB\nC" shows "A" and then "B C".
    const QStringList lines = index.data(NotificationHistoryModel::BodyRole).toString().split(QLatin1Char('\n'));
    QString first = lines.value(0);
    QString rest = lines.mid(1).join(QLatin1Char(' '));
    // A first line longer than the card wraps: what does not fit on it opens the second.
    if (bodyMetrics.horizontalAdvance(first) > inner.width()) {
        int cut = int(first.size());
        // Steps back from space to space until the part before it fits. "Hello big world" is tried
        // whole, then cut at 9 ("Hello big"), then at 5 ("Hello"). Without a space left,
        // lastIndexOf() gives -1 and the loop ends.
        while (cut > 0 && bodyMetrics.horizontalAdvance(first.left(cut)) > inner.width())
            cut = int(first.lastIndexOf(QLatin1Char(' '), cut - 1));
        // No usable space: the line is split near its middle instead, so that the second line
        // still gets some of it.
        if (cut <= 0)
            cut = int(ui::cutToUnits(first, first.size() / 2).size()); // in whole characters
        // Trimming drops the space at the cut; the space added before the later lines keeps their
        // first word apart.
        rest = first.mid(cut).trimmed() + (rest.isEmpty() ? QString() : QStringLiteral(" ") + rest);
        first = first.left(cut);
    }
    painter->drawText(QRect(bodyRect.left(), bodyRect.top(), bodyRect.width(), bodyMetrics.lineSpacing()), Qt::AlignLeft, first);
    painter->drawText(QRect(bodyRect.left(), bodyRect.top() + bodyMetrics.lineSpacing(), bodyRect.width(), bodyMetrics.lineSpacing()),
                      Qt::AlignLeft, bodyMetrics.elidedText(rest, Qt::ElideRight, bodyRect.width()));
    y = bodyRect.bottom() + 10;

    // Sender, delivery and, at the end, the date.
    const QFont metaFont = ui::Fonts::sized(option.font, 12);
    const QFontMetrics metaMetrics(metaFont);
    const QColor grey = themeColors::readable(option.widget, QColor(0x75, 0x75, 0x75));
    int x = inner.left();
    // Draws one icon with its text at x and moves x on, so the order of the calls is the order on
    // the card. A text 50 wide moves x by 20 + 50 + 16 = 86, the last 16 being the gap to the next
    // item.
    const auto metaItem = [&](ui::Icon icon, const QString &text, const QColor &itemColor, QFont::Weight weight) {
        painter->drawPixmap(QRect(x, y, 16, 16), ui::Icons::pixmap(icon, itemColor, 16, ratio));
        QFont font = metaFont;
        font.setWeight(weight);
        painter->setFont(font);
        painter->setPen(itemColor);
        const int width = QFontMetrics(font).horizontalAdvance(text);
        painter->drawText(QRect(x + 20, y, width + 2, 16), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += 20 + width + 16;
    };
    const bool delivered = index.data(NotificationHistoryModel::DeliveredRole).toBool();
    const QString delivery = index.data(NotificationHistoryModel::DeliveryRole).toString();
    QFont deliveryFont = metaFont;
    // The weight is settled before measuring, because DemiBold runs wider and the sender's room
    // depends on this width.
    deliveryFont.setWeight(delivered ? QFont::DemiBold : QFont::Normal);
    const QString date = index.data(NotificationHistoryModel::DateRole).toString();
    const int dateWidth = 20 + metaMetrics.horizontalAdvance(date);
    // On a narrow card the sender gives way, so that delivery and date stay whole.
    const int senderRoom = inner.width() - dateWidth - (20 + QFontMetrics(deliveryFont).horizontalAdvance(delivery)) - 2 * 16 - 20;
    const QString sender = metaMetrics.elidedText(index.data(NotificationHistoryModel::SenderRole).toString(), Qt::ElideRight,
                                                  std::max(senderRoom, 40));
    metaItem(ui::Icon::person, sender, grey, QFont::Normal);
    metaItem(ui::Icon::peopleOutline, delivery, delivered ? themeColors::readable(option.widget, adminUi::colors::green()) : grey, deliveryFont.weight());
    // x - 16 is where the delivery text ends, without its gap. If the date, set against the right
    // edge, would start before that, it is left out rather than painted over the delivery.
    if (inner.right() - dateWidth > x - 16) {
        x = inner.right() - dateWidth;
        metaItem(ui::Icon::history, date, grey, QFont::Normal);
    }
    painter->restore();
}

} // namespace tolvex
