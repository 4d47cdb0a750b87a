#include "features/notifications/services/notification_firestore_service.h"

#include "core/services/live_query.h"
#include "core/services/operator_accounts.h"
#include "core/services/service_scope.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QJsonDocument>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace tolvex {

namespace {

const QString kNotificationStoreComponent = QStringLiteral("NotificationFirestoreService");
const QString kGlobalLog = QStringLiteral("notifications");

QString checkedUserId(const QString &userId)
{
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')))
        throw docdb::DocDbError(docdb::DocDbError::Code::InvalidArgument, QStringLiteral("Invalid user id \"%1\"").arg(userId));
    return userId;
}

docdb::CollectionRef inbox(const QString &userId)
{
    return scopeDatabase().collection(NotificationFirestoreService::inboxPath(checkedUserId(userId)));
}

docdb::Query unread(const QString &userId)
{
    return inbox(userId).where(QStringLiteral("read"), docdb::FilterOp::Equal, false);
}

QString notificationStoreErrorText(const std::exception &error) { return async::errorText(error); }

docdb::Map readMark() { return {{QStringLiteral("read"), true}, {QStringLiteral("readAt"), docdb::Value::serverTimestamp()}}; }

QJsonObject notificationStoreToJson(const docdb::Map &map)
{
    return QJsonDocument::fromJson(jsonValue::toJsonText(docdb::Value(map)).toUtf8()).object();
}

std::vector<docdb::Map> withIds(const docdb::QuerySnapshot &snapshot)
{
    std::vector<docdb::Map> maps;
    maps.reserve(snapshot.size());
    for (const auto &document : snapshot.docs()) {
        docdb::Map map = document.data();
        map.insert(QStringLiteral("id"), document.id());
        maps.push_back(std::move(map));
    }
    return maps;
}

QCoro::Task<std::vector<docdb::Map>> historyOnce()
{
    const docdb::Query query =
        scopeDatabase().collection(kGlobalLog).orderBy(QStringLiteral("createdAt"), true).limit(NotificationFirestoreService::kHistoryLimit).from(docdb::Source::Server);
    const docdb::QuerySnapshot snapshot = co_await query.get();
    co_return withIds(snapshot);
}

} // namespace

QString NotificationFirestoreService::inboxPath(const QString &userId)
{
    return QStringLiteral("users/") + userId + QStringLiteral("/notifications");
}

LiveStream<std::vector<NotificationModel>> NotificationFirestoreService::getUserNotificationsStream(const QString &userId)
{
    return liveModelList<NotificationModel>(
        [userId] { return inbox(userId).orderBy(QStringLiteral("createdAt"), true).limit(kInboxLimit); });
}

LiveStream<int> NotificationFirestoreService::getUnreadCountStream(const QString &userId)
{
    return liveQuery<int>([userId] { return unread(userId); },
                          [](const docdb::QuerySnapshot &snapshot) { return static_cast<int>(snapshot.size()); });
}

QCoro::Task<> NotificationFirestoreService::markAsRead(QString userId, QString notificationId)
{
    try {
        const docdb::DocumentRef ref = inbox(userId).doc(notificationId);
        docdb::Map fields = readMark();
        co_await ref.update(std::move(fields));
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to mark notification as read: %1").arg(notificationStoreErrorText(e)));
    }
}

QCoro::Task<> NotificationFirestoreService::markAllAsRead(QString userId)
{
    try {
        const docdb::Query query = unread(userId);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        // In batches below the database's limit of writes per batch, so that a long backlog is
        // marked whole; an empty inbox still commits its one empty batch.
        const auto &docs = snapshot.docs();
        std::size_t next = 0;
        do {
            docdb::WriteBatch batch = scopeDatabase().batch();
            const std::size_t end = std::min(docs.size(), next + kBatchSize);
            for (; next < end; ++next)
                batch.update(docs[next].reference(), readMark());
            co_await batch.commit();
        } while (next < docs.size());
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to mark all as read: %1").arg(notificationStoreErrorText(e)));
    }
}

QCoro::Task<> NotificationFirestoreService::deleteNotification(QString userId, QString notificationId)
{
    try {
        const docdb::DocumentRef ref = inbox(userId).doc(notificationId);
        co_await ref.remove();
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to delete notification: %1").arg(notificationStoreErrorText(e)));
    }
}

QCoro::Task<> NotificationFirestoreService::sendToUser(NotificationModel notification, QString userId)
{
    try {
        const docdb::CollectionRef collection = inbox(userId);
        docdb::Map document = notification.toUserNotification();
        co_await collection.add(std::move(document));
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to send notification to user: %1").arg(notificationStoreErrorText(e)));
    }
}

QCoro::Task<int> NotificationFirestoreService::sendToSelectedUsers(NotificationModel notification, QStringList userIds)
{
    docdb::DocumentRef globalRef;
    std::exception_ptr failure;
    QString failureText;
    int delivered = 0; // copies in batches already committed
    try {
        // The operators' notices go to the shared database at once, never through this
        // computer's queue (Source::Server).
        globalRef = scopeDatabase().collection(kGlobalLog).doc();
        docdb::WriteBatch logged = scopeDatabase().batch();
        logged.set(globalRef, notification.toFirestore());
        co_await logged.commit(docdb::Source::Server);

        docdb::WriteBatch batch = scopeDatabase().batch();
        int count = 0;
        for (const QString &userId : userIds) {
            docdb::Map copy = notification.toUserNotification();
            copy.insert(QStringLiteral("globalNotificationId"), globalRef.id());
            batch.set(inbox(userId).doc(), std::move(copy));
            ++count;
            if (count % kBatchSize == 0) {
                co_await batch.commit(docdb::Source::Server);
                delivered = count;
                batch = scopeDatabase().batch();
            }
        }
        if (count % kBatchSize != 0) {
            co_await batch.commit(docdb::Source::Server);
            delivered = count;
        }

        docdb::WriteBatch counted = scopeDatabase().batch();
        counted.update(globalRef, docdb::Map{{QStringLiteral("recipientCount"), count}, {QStringLiteral("sentAt"), docdb::Value::serverTimestamp()}});
        co_await counted.commit(docdb::Source::Server);
        debugLog::success(kNotificationStoreComponent, QStringLiteral("Notification sent to %1 selected users").arg(count));
        co_return count;
    } catch (const std::exception &e) {
        failure = std::current_exception();
        failureText = notificationStoreErrorText(e);
    }

    debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to send to selected users: %1").arg(failureText));
    if (globalRef.isValid()) {
        try {
            // Batches committed before the failure stay delivered: the log says how many.
            docdb::WriteBatch failed = scopeDatabase().batch();
            failed.update(globalRef, docdb::Map{{QStringLiteral("recipientCount"), delivered},
                                                {QStringLiteral("sentAt"), docdb::Value::serverTimestamp()},
                                                {QStringLiteral("error"), failureText}});
            co_await failed.commit(docdb::Source::Server);
        } catch (const std::exception &e) {
            debugLog::warning(kNotificationStoreComponent, QStringLiteral("Notification: error-path globalRef update failed: %1").arg(notificationStoreErrorText(e)));
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<int> NotificationFirestoreService::sendToAllUsers(NotificationModel notification)
{
    try {
        auto *scope = state::AppScope::current();
        if (!scope)
            throw std::runtime_error("no application scope is open");
        auto &functions = scope->get<functions::FunctionsClient>();
        QJsonObject data{{QStringLiteral("title"), notification.title()},
                         {QStringLiteral("body"), notification.body()},
                         {QStringLiteral("type"), notification.type().name()},
                         {QStringLiteral("sentBy"), notification.sentBy()}};
        if (notification.data())
            data.insert(QStringLiteral("data"), notificationStoreToJson(*notification.data()));
        functions::CallOptions options;
        options.region = DeploymentConfig::current().functionsRegion;
        auto call = functions.call(QStringLiteral("sendNotificationToAll"), std::move(data), std::move(options));
        const QJsonObject result = co_await std::move(call);
        const QJsonValue recipients = result.value(QStringLiteral("recipientCount"));
        const int count = recipients.isDouble() ? static_cast<int>(std::trunc(recipients.toDouble())) : 0;
        debugLog::success(kNotificationStoreComponent, QStringLiteral("Notification sent to %1 users via CF").arg(count));
        co_return count;
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to send to all users: %1").arg(notificationStoreErrorText(e)));
        throw;
    }
}

QCoro::Task<std::vector<docdb::Map>> NotificationFirestoreService::getNotificationHistory()
{
    // The embedded database answers from one place; a failed first try is still retried once,
    // as a hosted one would fall back from the server to its cache.
    try {
        co_return co_await historyOnce();
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to get notification history from server: %1").arg(notificationStoreErrorText(e)));
    }
    // The second try's failure reaches the caller.
    co_return co_await historyOnce();
}

LiveStream<std::vector<docdb::Map>> NotificationFirestoreService::getNotificationHistoryStream(int limit)
{
    return liveQuery<std::vector<docdb::Map>>(
        [limit] {
            return scopeDatabase().collection(kGlobalLog).orderBy(QStringLiteral("createdAt"), true).limit(limit).from(docdb::Source::Server);
        },
        &withIds);
}

QCoro::Task<std::vector<docdb::Map>> NotificationFirestoreService::getAllUsers()
{
    try {
        // Notices go to shops: the operators' own accounts are not offered.
        const QStringList operators = co_await operatorAccounts::addresses();
        const docdb::Query query =
            scopeDatabase().collection(QStringLiteral("users")).limit(kUserListLimit + static_cast<int>(operators.size())).from(docdb::Source::Server);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        std::vector<docdb::Map> shops;
        for (docdb::Map &user : withIds(snapshot)) {
            if (static_cast<int>(shops.size()) < kUserListLimit && !operatorAccounts::isOperatorProfile(user, operators))
                shops.push_back(std::move(user));
        }
        co_return shops;
    } catch (const std::exception &e) {
        debugLog::failure(kNotificationStoreComponent, QStringLiteral("Failed to get all users: %1").arg(notificationStoreErrorText(e)));
        throw;
    }
}

} // namespace tolvex
