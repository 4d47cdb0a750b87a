/*
 * Ties the notification providers to the signed-in profile and gives the shells an unread count
 * and a bell. UnreadCountFeed stores no number: it relays the provider's change signal, and count
 * reads the current value on each call.
 */
#include "features/shell/widgets/shell_notifications.h"

#include "features/auth/providers/auth_provider.h"
#include "features/notifications/providers/notification_providers.h"
#include "features/notifications/widgets/notification_bell.h"
#include "platform/state/app_scope.h"

namespace tolvex {

void followSessionProfile(state::AppScope &scope)
{
    auto &profile = scope.get<CurrentUserProvider>();
    // The closure refers to the profile provider and reads the id anew at each call, so that
    // provider has to outlive its use by both followers.
    const auto profileUserId = [&profile]() -> std::optional<QString> {
        const auto &user = profile.value();
        if (!user)
            return std::nullopt;
        return user->id();
    };
    unreadNotificationCountProvider(scope).followProfile(&profile, profileUserId);
    notificationsStreamProvider(scope).followProfile(&profile, profileUserId);
}

UnreadCountFeed::UnreadCountFeed(state::AppScope &scope, QObject *parent) : QObject(parent), m_scope(scope)
{
    auto &provider = unreadNotificationCountProvider(scope);
    connect(&provider, &state::ProviderBase::changed, this, &UnreadCountFeed::changed);
    // Destroying the feed releases this handle, and with it the feed's share in the watch.
    m_watch = provider.watch();
}

UnreadCountFeed::~UnreadCountFeed() = default;

int UnreadCountFeed::count() const
{
    const auto &value = unreadNotificationCountProvider(m_scope).value();
    return value.hasData() ? value.value() : 0;
}

QWidget *makeNotificationBell(state::AppScope &scope, QWidget *parent) { return new NotificationBell(scope, parent); }

} // namespace tolvex
