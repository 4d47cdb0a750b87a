#pragma once

// The composer's History tab as model and view: one painted card per global log document (its
// type badge, title, audience badge, body, sender, delivery and date).

#include "platform/docdb/value.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace tolvex {

namespace notificationHistory {
// "Processing…" without a count; "Sent to 1 user"; "Sent to 0 users".
QString deliveryText(const docdb::Value &recipientCount);
// "1 user", "3 users".
QString usersText(std::int64_t count);
// "Mar 5, 2025 3:07 PM" in local time; "Unknown date" when missing or not a time.
QString dateText(const docdb::Value &createdAt);
// "👥 All Users", "👤 Selected", else "📋 " and the stored text.
QString targetBadgeText(const QString &targetType);
} // namespace notificationHistory

class NotificationHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TypeRole = Qt::UserRole + 1, BodyRole, SenderRole, TargetRole, DeliveryRole, DeliveredRole, DateRole };
    using QAbstractListModel::QAbstractListModel;
    void setDocuments(std::vector<docdb::Map> documents);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<docdb::Map> m_documents;
};

class NotificationHistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tolvex
