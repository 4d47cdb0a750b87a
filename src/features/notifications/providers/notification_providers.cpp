/*
 * Supplies two inbox providers that take their logic from InboxProvider and differ in three
 * choices: the value type, the service stream opened for a user id, and what is held without a
 * profile.
 */
#include "features/notifications/providers/notification_providers.h"

#include "features/notifications/services/notification_firestore_service.h"
#include "platform/state/app_scope.h"

namespace tolvex {

UnreadNotificationCountProvider::UnreadNotificationCountProvider(state::AppScope &)
    : InboxProvider<int>(&NotificationFirestoreService::getUnreadCountStream, 0)
{
}

// With no fallback value to show, rebuild leaves this provider loading until a user id is known.
NotificationsStreamProvider::NotificationsStreamProvider(state::AppScope &)
    : InboxProvider<std::vector<NotificationModel>>(&NotificationFirestoreService::getUserNotificationsStream, std::nullopt)
{
}

UnreadNotificationCountProvider &unreadNotificationCountProvider(state::AppScope &scope)
{
    return scope.get<UnreadNotificationCountProvider>();
}

NotificationsStreamProvider &notificationsStreamProvider(state::AppScope &scope)
{
    return scope.get<NotificationsStreamProvider>();
}

} // namespace tolvex
