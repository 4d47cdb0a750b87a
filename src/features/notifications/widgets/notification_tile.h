#pragma once

// The rows of the notifications screen as model and view: one painted tile per notification
// (the type's avatar, the title, bold while unread, two lines of body, how long ago, the blue
// unread dot), never a widget per row.

#include "features/notifications/models/notification_model.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>

#include <vector>

namespace tolvex {

namespace ui {
class ListSwipe;
enum class Icon;
}

class NotificationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, ReadRole, TimeAgoRole };
    using QAbstractListModel::QAbstractListModel;

    void setNotifications(std::vector<NotificationModel> notifications);
    // Takes a row out at once (a swiped row), before the live list confirms it.
    void removeNotification(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const NotificationModel &notificationAt(int row) const { return m_notifications[std::size_t(row)]; }

private:
    std::vector<NotificationModel> m_notifications;
};

class NotificationTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The row of `swipe` being dragged is drawn shifted over the delete background.
    explicit NotificationTileDelegate(const ui::ListSwipe *swipe, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), m_swipe(swipe)
    {
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The colour and icon that mark a type.
    static QColor typeColor(NotificationType type);
    static ui::Icon typeIcon(NotificationType type);

private:
    const ui::ListSwipe *m_swipe;
};

} // namespace tolvex
