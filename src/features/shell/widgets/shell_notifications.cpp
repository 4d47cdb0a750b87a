#include "features/shell/widgets/shell_notifications.h"

#include "platform/ui/icon_button.h"
#include "router/app_router.h"
#include "shared/widgets/theme_colors.h"

namespace tolvex {

struct UnreadCountFeed::Private {};

UnreadCountFeed::UnreadCountFeed(state::AppScope &, QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

UnreadCountFeed::~UnreadCountFeed() = default;

int UnreadCountFeed::count() const { return 0; }

QWidget *makeNotificationBell(state::AppScope &, AppRouter &router, QWidget *parent)
{
    auto *bell = new ui::IconButton(ui::Icon::bell, themeColors::muted(parent), 22, parent);
    bell->setObjectName(QStringLiteral("notificationBell"));
    bell->setToolTip(QStringLiteral("Notifications"));
    QObject::connect(bell, &QAbstractButton::clicked, &router, [&router] { router.push(QStringLiteral("/notifications")); });
    return bell;
}

} // namespace tolvex
