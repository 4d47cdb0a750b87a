#include "features/notifications/widgets/notification_tile.h"

#include "core/utils/formatters.h"
#include "platform/clock/clock.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/list_swipe.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvex {

namespace {
constexpr int kTileAvatar = 40;
constexpr int kTilePadH = 16;
constexpr int kTilePadV = 12;
constexpr int kTileGap = 16;
constexpr int kTileDot = 8;
const QColor kTileBlue(0x21, 0x96, 0xF3);

} // namespace

void NotificationListModel::setNotifications(std::vector<NotificationModel> notifications)
{
    beginResetModel();
    m_notifications = std::move(notifications);
    endResetModel();
}

void NotificationListModel::removeNotification(const QString &id)
{
    for (std::size_t row = 0; row < m_notifications.size(); ++row) {
        if (m_notifications[row].id() != id)
            continue;
        beginRemoveRows({}, int(row), int(row));
        m_notifications.erase(m_notifications.begin() + std::ptrdiff_t(row));
        endRemoveRows();
        return;
    }
}

int NotificationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_notifications.size());
}

QVariant NotificationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const NotificationModel &notification = m_notifications[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return notification.title();
    case Qt::ToolTipRole: return ui::plainToolTip(notification.body());
    case Qt::AccessibleTextRole:
        return QStringList{notification.title(), notification.body(), Formatters::timeAgo(notification.createdAt(), Clock::now())}
            .join(QStringLiteral(", "));
    case IdRole: return notification.id();
    case ReadRole: return notification.read();
    case TimeAgoRole: return Formatters::timeAgo(notification.createdAt(), Clock::now());
    default: return {};
    }
}

QColor NotificationTileDelegate::typeColor(NotificationType type)
{
    switch (type) {
    case NotificationType::announcement: return kTileBlue;
    case NotificationType::alert: return QColor(0xFF, 0x98, 0x00);
    case NotificationType::reminder: return QColor(0x4C, 0xAF, 0x50);
    case NotificationType::system: break;
    }
    return QColor(0x9E, 0x9E, 0x9E);
}

ui::Icon NotificationTileDelegate::typeIcon(NotificationType type)
{
    switch (type) {
    case NotificationType::announcement: return ui::Icon::campaign;
    case NotificationType::alert: return ui::Icon::warning;
    case NotificationType::reminder: return ui::Icon::alarm;
    case NotificationType::system: break;
    }
    return ui::Icon::info;
}

QSize NotificationTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int title = QFontMetrics(ui::Fonts::sized(option.font, 14, QFont::Bold)).height();
    const int body = QFontMetrics(ui::Fonts::sized(option.font, 13)).height() * 2;
    const int age = QFontMetrics(ui::Fonts::sized(option.font, 11)).height();
    return QSize(320, kTilePadV * 2 + std::max(kTileAvatar, title + 2 + body + 4 + age));
}

void NotificationTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const NotificationListModel *>(index.model());
    if (!model)
        return;
    const NotificationModel &notification = model->notificationAt(index.row());
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const qreal offset = m_swipe ? m_swipe->offsetFor(index) : 0;
    if (m_swipe)
        m_swipe->paintBehind(painter, row, offset);
    painter->translate(offset, 0);

    // The tile itself: opaque, so that a swipe uncovers only the background beside it.
    painter->fillRect(row, option.palette.base());
    if (!notification.read()) {
        QColor tint = kTileBlue;
        tint.setAlphaF(0.04);
        painter->fillRect(row, tint);
    }
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.text().color();
        hover.setAlphaF(0.04);
        painter->fillRect(row, hover);
    }
    if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_Selected) {
        QColor focus = option.palette.highlight().color();
        focus.setAlphaF(0.10);
        painter->fillRect(row, focus);
    }

    // The type's avatar.
    const QColor color = typeColor(notification.type());
    QColor fill = color;
    fill.setAlphaF(0.15);
    const QRect avatar(row.left() + kTilePadH, row.top() + kTilePadV, kTileAvatar, kTileAvatar);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawEllipse(avatar);
    const int iconSize = 22;
    painter->drawPixmap(avatar.center() - QPoint(iconSize / 2 - 1, iconSize / 2 - 1),
                        ui::Icons::pixmap(typeIcon(notification.type()), color, iconSize, painter->device()->devicePixelRatioF()));

    // The texts, leaving room for the unread dot.
    const int textLeft = avatar.right() + 1 + kTileGap;
    const int textRight = row.right() - kTilePadH - (notification.read() ? 0 : kTileDot + 12);
    const int width = std::max(0, textRight - textLeft);
    int y = row.top() + kTilePadV;
    const QFont titleFont = ui::Fonts::sized(option.font, 14, notification.read() ? QFont::Normal : QFont::Bold);
    painter->setPen(option.palette.text().color());
    painter->setFont(titleFont);
    const QFontMetrics titleMetrics(titleFont);
    painter->drawText(QRect(textLeft, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(notification.title(), Qt::ElideRight, width));
    y += titleMetrics.height() + 2;
    painter->setPen(QColor(0x75, 0x75, 0x75));
    const QFont bodyFont = ui::Fonts::sized(option.font, 13);
    y += ui::drawWrapped(painter, notification.body(), bodyFont, QRect(textLeft, y, width, QFontMetrics(bodyFont).height() * 2), 2) + 4;
    const QFont ageFont = ui::Fonts::sized(option.font, 11);
    painter->setFont(ageFont);
    painter->setPen(QColor(0x9E, 0x9E, 0x9E));
    painter->drawText(QRect(textLeft, y, width, QFontMetrics(ageFont).height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(NotificationListModel::TimeAgoRole).toString());

    if (!notification.read()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(kTileBlue);
        painter->drawEllipse(QRect(row.right() - kTilePadH - kTileDot, row.center().y() - kTileDot / 2, kTileDot, kTileDot));
    }

    // The one-pixel divider under every row.
    painter->setPen(QColor(0, 0, 0, 0x1F));
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    painter->restore();
}

} // namespace tolvex
