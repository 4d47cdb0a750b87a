/*
 * Stacks two optional strips above a page and derives them from the remote configuration and two
 * dismissal flags. refresh() sets both texts and both visibilities; it runs in the constructor, on
 * each show event and after each dismissal. The first show also reads the stored dismissals before
 * refreshing. A button press sets its flag, saves the dismissal if the preferences are open, and
 * refreshes.
 */
#include "shared/widgets/announcement_banner.h"

#include "core/config/remote_config_state.h"
#include "core/design/app_colors.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "platform/clock/clock.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_label.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace tolvex {

namespace {

const QString kAnnouncementKey = QStringLiteral("dismissed_announcement_hash");
const QString kUpdateKey = QStringLiteral("dismissed_update_at");
const QColor kNewerVersionGreen(0x38, 0x8E, 0x3C);

// A coloured strip: a white icon, the text and a white text button.
QFrame *strip(const QString &name, const QColor &background, ui::Icon icon, QLabel **text, const QString &buttonText,
              std::function<void()> onPressed, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selectors carry the object name, which keeps the colours to this strip and its children.
    // The text is white whatever the background, so the background goes through fillForWhite()
    // first.
    frame->setStyleSheet(QStringLiteral("#%1 { background-color: %2; } #%1 QLabel { color: white; }"
                                        " #%1 QPushButton { color: white; background: transparent; border: none; font-weight: bold; padding: 6px 10px; }")
                             .arg(name, themeColors::fillForWhite(background).name()));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(12);
    auto *iconLabel = new QLabel(frame);
    iconLabel->setPixmap(ui::Icons::pixmap(icon, Qt::white, 20, frame->devicePixelRatioF()));
    row->addWidget(iconLabel);
    *text = ui::textLabel(frame); // the announcement is the remote configuration's text
    (*text)->setObjectName(name + QStringLiteral("Text"));
    (*text)->setWordWrap(true);
    row->addWidget(*text, 1);
    auto *button = new QPushButton(buttonText, frame);
    button->setObjectName(name + QStringLiteral("Button"));
    button->setCursor(Qt::PointingHandCursor);
    // With the frame as context, the connection ends when the frame is destroyed.
    QObject::connect(button, &QPushButton::clicked, frame, std::move(onPressed));
    row->addWidget(button);
    return frame;
}

} // namespace

AnnouncementBanner::AnnouncementBanner(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("announcementBanner"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_announcement = strip(QStringLiteral("announcementStrip"), AppColors::primary, ui::Icon::campaign, &m_announcementText,
                           QStringLiteral("OK"), [this] { dismissAnnouncement(); }, this);
    m_newerVersion = strip(QStringLiteral("newerVersionStrip"), kNewerVersionGreen, ui::Icon::systemUpdate, &m_newerVersionText,
                           QStringLiteral("LATER"), [this] { dismissNewerVersion(); }, this);
    layout->addWidget(m_announcement);
    layout->addWidget(m_newerVersion);
    // The stretch gives the page all the height the strips leave, and the full height when both
    // are hidden.
    layout->addWidget(child, 1);
    refresh();
}

QString AnnouncementBanner::announcementHash(const QString &announcement) { return QString::number(stringHash(announcement)); }

QString AnnouncementBanner::shownAnnouncement(const QString &announcement)
{
    // A text of exactly 500 units passes unchanged. One of 501 is cut, trimmed so that no space
    // stands before the ellipsis, and then gets the ellipsis.
    if (announcement.size() <= kShownChars)
        return announcement;
    return ui::cutToUnits(announcement, kShownChars).trimmed() + QChar(0x2026);
}

bool AnnouncementBanner::isAnnouncementShown() const { return !RemoteConfigState::announcement().isEmpty() && !m_announcementDismissed; }

bool AnnouncementBanner::isNewerVersionShown() const { return RemoteConfigState::hasNewerVersion() && !m_updateDismissed; }

void AnnouncementBanner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange answers the old value, so the preferences are read on the first show alone;
    // later shows only refresh.
    if (!std::exchange(m_started, true))
        readDismissals();
    refresh();
}

void AnnouncementBanner::readDismissals()
{
    Prefs *prefs = OfflineStorageService::prefs();
    if (!prefs)
        return;
    const QString announcement = RemoteConfigState::announcement();
    // An announcement whose hash differs from the stored one shows again. An empty announcement
    // does not count as dismissed.
    m_announcementDismissed = !announcement.isEmpty() && prefs->getString(kAnnouncementKey) == announcementHash(announcement);
    // Without a stored time the flag stays as it is. A dismissal 23 hours old gives 82,800,000 ms,
    // below the 86,400,000 of the snooze, so the strip stays hidden; at exactly 24 hours it shows.
    if (const auto dismissedAt = prefs->getInt(kUpdateKey))
        m_updateDismissed = Clock::now().millis() - *dismissedAt < kUpdateSnoozeMillis;
}

void AnnouncementBanner::dismissAnnouncement()
{
    // The flag is set whether or not the preferences are open, so the strip hides at once even
    // when nothing can be saved.
    m_announcementDismissed = true;
    if (Prefs *prefs = OfflineStorageService::prefs())
        prefs->setString(kAnnouncementKey, announcementHash(RemoteConfigState::announcement()));
    refresh();
}

void AnnouncementBanner::dismissNewerVersion()
{
    m_updateDismissed = true;
    // The time is stored, not the version, so a still newer version published within the snooze
    // stays hidden too.
    if (Prefs *prefs = OfflineStorageService::prefs())
        prefs->setInt(kUpdateKey, Clock::now().millis());
    refresh();
}

void AnnouncementBanner::refresh()
{
    m_announcementText->setText(shownAnnouncement(RemoteConfigState::announcement()));
    m_announcement->setVisible(isAnnouncementShown());
    m_newerVersionText->setText(QStringLiteral("Version ") + RemoteConfigState::latestVersion()
                                + QStringLiteral(" available! Update for latest features."));
    m_newerVersion->setVisible(isNewerVersionShown());
}

} // namespace tolvex
