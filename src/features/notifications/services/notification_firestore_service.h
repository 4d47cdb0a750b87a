#pragma once

// The notification store: every shop's inbox under users/{uid}/notifications and the operators'
// global log in `notifications`. User-side commands never throw (a failure is a debug line);
// the sends and reads of the admin console report failures to their caller.

#include "core/services/live_stream.h"
#include "features/notifications/models/notification_model.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace tolvex {

class NotificationFirestoreService {
public:
    static constexpr int kInboxLimit = 50;
    static constexpr int kBatchSize = 450;
    static constexpr int kHistoryLimit = 3;
    static constexpr int kUserListLimit = 100;

    // The user's 50 newest notifications, newest first, on every change.
    static LiveStream<std::vector<NotificationModel>> getUserNotificationsStream(const QString &userId);
    // How many of the user's notifications are unread, on every change.
    static LiveStream<int> getUnreadCountStream(const QString &userId);

    static QCoro::Task<> markAsRead(QString userId, QString notificationId);
    // Marks every unread notification in one batch.
    static QCoro::Task<> markAllAsRead(QString userId);
    static QCoro::Task<> deleteNotification(QString userId, QString notificationId);
    // Adds the notification to the user's inbox.
    static QCoro::Task<> sendToUser(NotificationModel notification, QString userId);

    // Admin side. The global log document, then one copy per user in batches of 450; answers
    // the number of recipients. Failures are recorded on the log document and rethrown.
    static QCoro::Task<int> sendToSelectedUsers(NotificationModel notification, QStringList userIds);
    // Through the callable function "sendNotificationToAll"; answers its recipient count.
    static QCoro::Task<int> sendToAllUsers(NotificationModel notification);
    // The 3 newest log documents, each with "id". A read that fails twice throws: the console
    // says so rather than show that nothing was sent.
    static QCoro::Task<std::vector<docdb::Map>> getNotificationHistory();
    // The `limit` newest log documents, each with "id", on every change (the composer's History).
    static LiveStream<std::vector<docdb::Map>> getNotificationHistoryStream(int limit);
    // The first 100 shops' profiles (the operators' own accounts left out), each with "id". A
    // failed read throws (after its debug line).
    static QCoro::Task<std::vector<docdb::Map>> getAllUsers();

    // The user's inbox collection path.
    static QString inboxPath(const QString &userId);
};

} // namespace tolvex
