#include "features/notifications/providers/notification_providers.h"

#include "features/notifications/services/notification_firestore_service.h"
#include "platform/state/app_scope.h"


namespace tolvex {

UnreadNotificationCountProvider::UnreadNotificationCountProvider(state::AppScope &)
    : state::AsyncProvider<int>(state::AsyncValue<int>::data(0))
{
}

UnreadNotificationCountProvider::~UnreadNotificationCountProvider()
{
    m_subscription.remove();
}

void UnreadNotificationCountProvider::followProfile(state::ProviderBase *source, ProfileUserId profileUserId)
{
    QObject::disconnect(m_sourceConnection);
    m_source = source;
    m_profileUserId = std::move(profileUserId);
    if (source)
        m_sourceConnection = connect(source, &state::ProviderBase::changed, this, [this] { profileChanged(); });
    profileChanged();
}

void UnreadNotificationCountProvider::profileChanged()
{
    std::optional<QString> userId = m_profileUserId ? m_profileUserId() : std::nullopt;
    if (userId && userId->isEmpty())
        userId.reset();
    if (userId == m_userId && (m_listening || m_watchers == 0))
        return;
    m_userId = std::move(userId);
    rebuild();
}

std::shared_ptr<void> UnreadNotificationCountProvider::watch()
{
    ++m_watchers;
    if (m_watchers == 1)
        rebuild();
    QPointer<UnreadNotificationCountProvider> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (!self)
            return;
        if (--self->m_watchers == 0)
            self->release();
    });
}

void UnreadNotificationCountProvider::release()
{
    m_subscription.remove();
    m_listening = false;
}

void UnreadNotificationCountProvider::rebuild()
{
    release();
    if (m_watchers == 0)
        return;
    if (!m_userId) {
        set(state::AsyncValue<int>::data(0));
        return;
    }
    set(state::AsyncValue<int>::loading());
    m_listening = true;
    // A removed subscription delivers nothing more, so no older query can overwrite this one.
    m_subscription = NotificationFirestoreService::getUnreadCountStream(*m_userId).listen(
        [this](const int &count) { set(state::AsyncValue<int>::data(count)); },
        [this](const QString &error) { set(state::AsyncValue<int>::error(error)); });
}

UnreadNotificationCountProvider &unreadNotificationCountProvider(state::AppScope &scope)
{
    return scope.get<UnreadNotificationCountProvider>();
}

} // namespace tolvex
