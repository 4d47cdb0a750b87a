#pragma once

// The signed-in shop's inbox as live providers: its newest notifications for the notifications
// screen, and its unread count for the bell and the sidebar entry.

#include "core/services/live_stream.h"
#include "features/notifications/models/notification_model.h"
#include "platform/state/provider.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvex::state {
class AppScope;
}

namespace tolvex {

// A live value of the signed-in profile's inbox. Without a profile it holds `withoutProfile`,
// or stays loading when there is none; with one it follows the stream opened for the profile's
// user id (loading until the first value, an error when the query fails). The query runs only
// while somebody holds a watch, as an automatically disposed provider does.
template<typename T>
class InboxProvider : public state::AsyncProvider<T> {
public:
    using ProfileUserId = std::function<std::optional<QString>()>;
    using OpenStream = std::function<LiveStream<T>(const QString &userId)>;

    InboxProvider(OpenStream open, std::optional<T> withoutProfile)
        : state::AsyncProvider<T>(withoutProfile ? state::AsyncValue<T>::data(*withoutProfile) : state::AsyncValue<T>::loading()),
          m_open(std::move(open)), m_withoutProfile(std::move(withoutProfile))
    {
    }
    ~InboxProvider() override { m_subscription.remove(); }

    // Where the signed-in profile's user id comes from: read again whenever `source` changes.
    // The session installs it; until then nobody counts as signed in.
    void followProfile(state::ProviderBase *source, ProfileUserId profileUserId)
    {
        QObject::disconnect(m_sourceConnection);
        m_source = source;
        m_profileUserId = std::move(profileUserId);
        if (source)
            m_sourceConnection = QObject::connect(source, &state::ProviderBase::changed, this, [this] { profileChanged(); });
        profileChanged();
    }

    // The profile's user id the value belongs to; none while nobody is signed in.
    const std::optional<QString> &userId() const { return m_userId; }

    // Holding the returned handle keeps the query running.
    std::shared_ptr<void> watch()
    {
        ++m_watchers;
        if (m_watchers == 1)
            rebuild();
        QPointer<InboxProvider> self(this);
        return std::shared_ptr<void>(nullptr, [self](void *) {
            if (self && --self->m_watchers == 0)
                self->release();
        });
    }
    int watcherCount() const { return m_watchers; }

private:
    void profileChanged()
    {
        std::optional<QString> userId = m_profileUserId ? m_profileUserId() : std::nullopt;
        if (userId && userId->isEmpty())
            userId.reset();
        if (userId == m_userId && (m_listening || m_watchers == 0))
            return;
        m_userId = std::move(userId);
        rebuild();
    }

    void release()
    {
        m_subscription.remove();
        m_listening = false;
    }

    void rebuild()
    {
        release();
        if (m_watchers == 0)
            return;
        if (!m_userId) {
            this->set(m_withoutProfile ? state::AsyncValue<T>::data(*m_withoutProfile) : state::AsyncValue<T>::loading());
            return;
        }
        this->set(state::AsyncValue<T>::loading());
        m_listening = true;
        // A removed subscription delivers nothing more, so no older query can overwrite this one.
        m_subscription = m_open(*m_userId).listen([this](const T &value) { this->set(state::AsyncValue<T>::data(value)); },
                                                  [this](const QString &error) { this->set(state::AsyncValue<T>::error(error)); });
    }

    OpenStream m_open;
    std::optional<T> m_withoutProfile;
    QPointer<state::ProviderBase> m_source;
    QMetaObject::Connection m_sourceConnection;
    ProfileUserId m_profileUserId;
    std::optional<QString> m_userId;
    int m_watchers = 0;
    bool m_listening = false;
    Subscription m_subscription;
};

// The unread count: 0 without a profile.
class UnreadNotificationCountProvider : public InboxProvider<int> {
public:
    explicit UnreadNotificationCountProvider(state::AppScope &scope);
};

// The 50 newest notifications, newest first: loading without a profile.
class NotificationsStreamProvider : public InboxProvider<std::vector<NotificationModel>> {
public:
    explicit NotificationsStreamProvider(state::AppScope &scope);
};

// The scope's providers (made on first use).
UnreadNotificationCountProvider &unreadNotificationCountProvider(state::AppScope &scope);
NotificationsStreamProvider &notificationsStreamProvider(state::AppScope &scope);

} // namespace tolvex
