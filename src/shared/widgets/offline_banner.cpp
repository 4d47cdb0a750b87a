/*
 * Shows one line of white text on a coloured strip while the app is offline or the disk is full.
 * Three sources feed it: the online flag, the count of unsynced changes and the disk notice. A
 * change in any of them runs refresh, which reads all three again and sets text and visibility
 * together, so it does not matter which signal came.
 */
#include "shared/widgets/offline_banner.h"

#include "core/services/connectivity_service.h"
#include "core/services/sync_status_service.h"
#include "platform/os/disk_space.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_label.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tolvex {

QString OfflineBanner::textFor(int pendingChanges)
{
    // Zero and negative counts take the sentence without a number. Otherwise 1 reads "1 change
    // will sync" and 3 reads "3 changes will sync".
    if (pendingChanges < 1)
        return QStringLiteral("You are offline — changes will sync when connected");
    return QStringLiteral("You are offline — %1 change%2 will sync when connected")
        .arg(pendingChanges)
        .arg(pendingChanges == 1 ? QString() : QStringLiteral("s"));
}

QString OfflineBanner::noSpaceText()
{
    return QStringLiteral("The disk is full — free some space on it so that Tolvex can save and send changes");
}

// The current scope is dereferenced here, so one must exist before this constructor is used.
OfflineBanner::OfflineBanner(QWidget *parent) : OfflineBanner(*state::AppScope::current(), parent) {}

OfflineBanner::OfflineBanner(state::AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("offlineBanner"));
    // A QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // The strip's orange, as deep as its white words need.
    setStyleSheet(QStringLiteral("#offlineBanner { background-color: %1; }").arg(themeColors::css(themeColors::fillForWhite(QColor(0xEF, 0x6C, 0x00)))));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(0);
    // This stretch and the equal one after the text keep the icon and the words centred together.
    layout->addStretch(1);
    layout->addWidget(new ui::IconLabel(ui::Icon::cloudOff, Qt::white, 16, this));
    layout->addSpacing(8);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("offlineBannerText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 12px; font-weight: 500; background: transparent;"));
    layout->addWidget(m_text);
    layout->addStretch(1);

    connect(&scope.get<IsOnlineProvider>(), &state::ProviderBase::changed, this, &OfflineBanner::refresh);
    connect(&scope.get<UnsyncedCountProvider>(), &state::ProviderBase::changed, this, &OfflineBanner::refresh);
    connect(&os::NoSpaceNotice::instance(), &os::NoSpaceNotice::changed, this, &OfflineBanner::refresh);
    // The signals tell only of later changes, so the first state is read by hand, once m_text
    // exists.
    refresh();
}

bool OfflineBanner::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A banner built without a parent had its visibility left alone by refresh, so it is settled
    // here when the parent arrives.
    if (event->type() == QEvent::ParentChange)
        refresh();
    return handled;
}

QString OfflineBanner::text() const { return m_text->text(); }

void OfflineBanner::refresh()
{
    // This follows the network alone, so isOffline() can be false while the strip shows for a full
    // disk.
    m_offline = !m_scope.get<IsOnlineProvider>().value();
    // A full disk stops the changes as surely as the network, and only the owner can mend it.
    const bool noSpace = os::NoSpaceNotice::instance().active();
    // When both conditions hold, the disk message wins over the offline one.
    m_text->setText(noSpace ? noSpaceText() : textFor(m_scope.get<UnsyncedCountProvider>().value()));
    // Hidden, it takes no space in the shell's column. A banner without a parent is never shown
    // by itself as a window.
    if (parentWidget() || isVisible())
        setVisible(m_offline || noSpace);
}

} // namespace tolvex
