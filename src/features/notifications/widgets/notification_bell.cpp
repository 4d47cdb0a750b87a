#include "features/notifications/widgets/notification_bell.h"

#include "core/design/app_colors.h"
#include "features/notifications/providers/notification_providers.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/theme_colors.h"

#include <QLabel>
#include <QPalette>

namespace tolvex {

namespace {
constexpr int kIconSize = 24;
constexpr int kBadgeSize = 18;
constexpr int kBadgeInset = 4;
const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kBadgeRed(0xF4, 0x43, 0x36);
} // namespace

NotificationBell::NotificationBell(state::AppScope &scope, QWidget *parent)
    : QToolButton(parent), m_scope(scope), m_count(unreadNotificationCountProvider(scope))
{
    setObjectName(QStringLiteral("notificationBell"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconSize, kIconSize));
    setMinimumSize(kIconSize + 2 * 12, kIconSize + 2 * 12);
    // A round highlight under the pointer, like the avatar beside it; a ring for keyboard focus.
    const QColor ink = palette().color(QPalette::ButtonText);
    setStyleSheet(QStringLiteral("QToolButton#notificationBell { border: none; background: transparent; border-radius: %1px; }"
                                 " QToolButton#notificationBell:hover { background-color: %2; }"
                                 " QToolButton#notificationBell:pressed { background-color: %3; }"
                                 " QToolButton#notificationBell[keyboardFocus=\"true\"] { border: 2px solid %4; }")
                      .arg((kIconSize + 2 * 12) / 2)
                      .arg(QStringLiteral("rgba(%1, %2, %3, 0.08)").arg(ink.red()).arg(ink.green()).arg(ink.blue()),
                           QStringLiteral("rgba(%1, %2, %3, 0.14)").arg(ink.red()).arg(ink.green()).arg(ink.blue()),
                           AppColors::primary.name()));

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("notificationBellBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setMinimumSize(kBadgeSize, kBadgeSize);
    m_badge->setStyleSheet(QStringLiteral("#notificationBellBadge { background-color: %1; color: #FFFFFF; border-radius: %2px;"
                                          " font-size: 10px; font-weight: bold; padding: 0px 3px; }")
                               .arg(themeColors::fillForWhite(kBadgeRed).name())
                               .arg(kBadgeSize / 2));
    m_badge->hide();

    connect(this, &QToolButton::clicked, this, &NotificationBell::open);
    connect(&m_count, &state::ProviderBase::changed, this, &NotificationBell::refresh);
    m_watch = m_count.watch();
    refresh();
}

NotificationBell::~NotificationBell() = default;

QString NotificationBell::badgeText() const { return m_badge->isHidden() ? QString() : m_badge->text(); }

void NotificationBell::refresh()
{
    const auto &value = m_count.value();
    const int count = value.hasData() ? value.value() : 0;
    // Loading, failed or nothing unread: the plain outlined bell.
    m_active = value.hasData() && count > 0;
    const QColor plain = palette().color(QPalette::ButtonText);
    setIcon(ui::Icons::icon(m_active ? ui::Icon::bellActive : ui::Icon::bell, m_active ? kAmber : plain));
    if (!value.hasData())
        setToolTip(QString());
    else
        setToolTip(count > 0 ? QString::number(count) + QStringLiteral(" unread notifications") : QStringLiteral("Notifications"));
    setAccessibleName(QStringLiteral("Notifications"));
    m_badge->setText(count >= 100 ? QStringLiteral("99+") : QString::number(count));
    m_badge->setVisible(m_active);
    m_badge->adjustSize();
    placeBadge();
}

void NotificationBell::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    placeBadge();
}

void NotificationBell::placeBadge()
{
    const QSize size = m_badge->size().expandedTo(QSize(kBadgeSize, kBadgeSize));
    m_badge->resize(size);
    m_badge->move(width() - kBadgeInset - size.width(), kBadgeInset);
    m_badge->raise();
}

void NotificationBell::open()
{
    if (auto *navigator = m_scope.find<Navigator>())
        navigator->push(QStringLiteral("/notifications"));
}

} // namespace tolvex
