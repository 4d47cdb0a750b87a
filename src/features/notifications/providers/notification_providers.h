#pragma once

// The live unread count of the signed-in shop's inbox, for the bell and the sidebar entry.

#include "core/services/live_stream.h"
#include "platform/state/provider.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvex::state {
class AppScope;
}

namespace tolvex {

// Without a signed-in profile the count is 0; with one it follows the inbox's unread documents
// (loading until the first snapshot, an error when the query fails). The query runs only while
// somebody holds a watch, as an automatically disposed provider does.
class UnreadNotificationCountProvider : public state::AsyncProvider<int> {
public:
    using ProfileUserId = std::function<std::optional<QString>()>;

    explicit UnreadNotificationCountProvider(state::AppScope &scope);
    ~UnreadNotificationCountProvider() override;

    // Where the signed-in profile's user id comes from: read again whenever `source` changes.
    // The session installs it; until then nobody counts as signed in.
    void followProfile(state::ProviderBase *source, ProfileUserId profileUserId);

    // Holding the returned handle keeps the query running.
    std::shared_ptr<void> watch();
    int watcherCount() const { return m_watchers; }

private:
    void profileChanged();
    void rebuild();
    void release();

    QPointer<state::ProviderBase> m_source;
    QMetaObject::Connection m_sourceConnection;
    ProfileUserId m_profileUserId;
    std::optional<QString> m_userId;
    int m_watchers = 0;
    bool m_listening = false;
    Subscription m_subscription;
};

// The scope's count provider (made on first use).
UnreadNotificationCountProvider &unreadNotificationCountProvider(state::AppScope &scope);

} // namespace tolvex
