/*
 * Puts a page below two strips, one for an update on offer and one for a refused update, and keeps
 * both in step with the update service. The first show event reads the refusal and starts
 * decide(), which may end in offer(); a tap on the strip starts download(), whose fractions arrive
 * in setProgress() and whose result arrives in finishDownload(). These methods change the state
 * fields and then call refresh(), which derives from them what is visible and what it says. The
 * coroutines test their weak pointer after waiting, so the banner may go while the service is
 * busy.
 */
#include "shared/widgets/update_banner.h"

#include "core/design/app_colors.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace {
const QColor kBannerSuccessColor(0x22, 0xC5, 0x5E);
const QColor kRefusalColor(0xEF, 0x44, 0x44);
} // namespace

// The banner's asynchronous steps; each holds the banner weakly.
struct UpdateBannerRun {
    static QCoro::Task<> decide(QPointer<UpdateBanner> banner)
    {
        const bool offered = co_await WindowsUpdateService::shouldShowDialog();
        std::optional<AppVersionInfo> info;
        if (offered && banner)
            info = co_await WindowsUpdateService::getCachedVersionInfo();
        // The banner may have gone during either wait, so it is tested again before its first use.
        // With nothing offered or no cached version, m_decided still becomes true and the strip
        // stays hidden.
        if (!banner)
            co_return;
        banner->m_decided = true;
        if (info)
            banner->offer(*info);
    }

    // The version info comes by value, because the coroutine outlives the call that started it and
    // must not refer to the banner's own copy.
    static QCoro::Task<> download(QPointer<UpdateBanner> banner, AppVersionInfo info)
    {
        WindowsUpdateService::Progress progress = [banner](double fraction) {
            if (banner)
                banner->setProgress(fraction);
        };
        auto staging = WindowsUpdateService::downloadAndInstall(std::move(info), std::move(progress));
        const bool staged = co_await std::move(staging);
        if (banner)
            banner->finishDownload(staged);
    }
};

UpdateBanner::UpdateBanner(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("updateBanner"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_strip = new QFrame(this);
    m_strip->setObjectName(QStringLiteral("updateBannerStrip"));
    m_strip->setCursor(Qt::PointingHandCursor);
    m_strip->setStyleSheet(QStringLiteral("#updateBannerStrip { background-color: %1; } #updateBannerStrip QLabel { color: white; }")
                               .arg(themeColors::fillForWhite(AppColors::primary).name()));
    // A QFrame has no clicked signal, so the strip's mouse releases are caught in eventFilter(). A
    // left click on the close button is consumed by the button and does not count as a tap on the
    // strip.
    m_strip->installEventFilter(this);
    auto *row = new QHBoxLayout(m_strip);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    auto *icon = new QLabel(m_strip);
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::systemUpdate, Qt::white, 20, devicePixelRatioF()));
    row->addWidget(icon);
    m_text = ui::textLabel(m_strip);
    m_text->setObjectName(QStringLiteral("updateBannerText"));
    // The text and the bar below both have stretch 1, but refresh() shows one of them at a time,
    // so the visible one gets the free width.
    row->addWidget(m_text, 1);
    m_bar = new QProgressBar(m_strip);
    m_bar->setObjectName(QStringLiteral("updateBannerProgress"));
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(6);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.3); border: none; border-radius: 3px; }"
                                        " QProgressBar::chunk { background: white; border-radius: 3px; }"));
    row->addWidget(m_bar, 1);
    m_percent = new QLabel(m_strip);
    m_percent->setObjectName(QStringLiteral("updateBannerPercent"));
    row->addWidget(m_percent);
    m_close = new QToolButton(m_strip);
    m_close->setObjectName(QStringLiteral("updateBannerClose"));
    m_close->setAutoRaise(true);
    m_close->setIcon(ui::Icons::icon(ui::Icon::close, Qt::white));
    m_close->setToolTip(QStringLiteral("Close"));
    connect(m_close, &QToolButton::clicked, this, &UpdateBanner::dismiss);
    row->addWidget(m_close);

    m_refusalStrip = new QFrame(this);
    m_refusalStrip->setObjectName(QStringLiteral("updateBannerRefusal"));
    m_refusalStrip->setStyleSheet(QStringLiteral("#updateBannerRefusal { background-color: %1; } #updateBannerRefusal QLabel { color: white; }")
                                      .arg(themeColors::fillForWhite(kRefusalColor).name()));
    auto *refusalRow = new QHBoxLayout(m_refusalStrip);
    refusalRow->setContentsMargins(16, 8, 8, 8);
    refusalRow->setSpacing(12);
    auto *refusalIcon = new QLabel(m_refusalStrip);
    refusalIcon->setPixmap(ui::Icons::pixmap(ui::Icon::warning, Qt::white, 20, devicePixelRatioF()));
    refusalRow->addWidget(refusalIcon);
    m_refusalText = ui::textLabel(m_refusalStrip);
    m_refusalText->setObjectName(QStringLiteral("updateBannerRefusalText"));
    m_refusalText->setWordWrap(true);
    refusalRow->addWidget(m_refusalText, 1);
    auto *refusalClose = new QToolButton(m_refusalStrip);
    refusalClose->setObjectName(QStringLiteral("updateBannerRefusalClose"));
    refusalClose->setAutoRaise(true);
    refusalClose->setIcon(ui::Icons::icon(ui::Icon::close, Qt::white));
    refusalClose->setToolTip(QStringLiteral("Close"));
    connect(refusalClose, &QToolButton::clicked, this, &UpdateBanner::hideRefusal);
    refusalRow->addWidget(refusalClose);
    connect(&UpdateNotices::instance(), &UpdateNotices::refusalChanged, this, &UpdateBanner::readRefusal);

    layout->addWidget(m_refusalStrip);
    layout->addWidget(m_strip);
    layout->addWidget(child, 1);
    refresh();
}

void UpdateBanner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again when the page returns to view. exchange() gives back the old flag,
    // false the first time and true afterwards, so the check below runs once per banner.
    if (std::exchange(m_started, true))
        return;
    readRefusal();
    async::fireAndForget(UpdateBannerRun::decide(QPointer<UpdateBanner>(this)), QStringLiteral("Update banner"));
}

bool UpdateBanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_strip && event->type() == QEvent::MouseButtonRelease)
        startDownload();
    return QWidget::eventFilter(watched, event);
}

void UpdateBanner::offer(const AppVersionInfo &info)
{
    m_versionInfo = info;
    m_showBanner = true;
    refresh();
}

void UpdateBanner::startDownload()
{
    // m_isDownloading is set before the task starts, so a second tap during the download returns
    // here. Zero progress keeps the bar in its busy state until the first fraction above zero
    // comes.
    if (m_isDownloading || !m_showBanner || !m_versionInfo)
        return;
    m_isDownloading = true;
    m_progress = 0;
    refresh();
    async::fireAndForget(UpdateBannerRun::download(QPointer<UpdateBanner>(this), *m_versionInfo), QStringLiteral("Update download"));
}

void UpdateBanner::dismiss()
{
    // m_versionInfo is kept, but startDownload() refuses while m_showBanner is false.
    m_showBanner = false;
    refresh();
    WindowsUpdateService::markDialogDismissed();
}

void UpdateBanner::readRefusal()
{
    m_refusal = WindowsUpdateService::lastRefusal();
    refresh();
}

void UpdateBanner::hideRefusal()
{
    // The owner has seen it: its record goes, and the strip with it until another refusal comes
    // (hidden here too, should the record not go).
    if (m_refusal)
        m_hiddenRefusal = m_refusal->refusedAt + QLatin1Char('\n') + m_refusal->reason;
    // m_refusal is not cleared here: refresh() can hide the strip because its time and reason now
    // match m_hiddenRefusal.
    WindowsUpdateService::dismissRefusal();
    refresh();
}

std::optional<QString> UpdateBanner::shownRefusal() const
{
    // isVisibleTo() leaves out whether the banner itself is on screen, so a refusal is also
    // reported before the window is shown.
    return m_refusalStrip->isVisibleTo(this) ? std::optional<QString>(m_refusalText->text()) : std::nullopt;
}

void UpdateBanner::setProgress(double fraction)
{
    m_progress = std::clamp(fraction, 0.0, 1.0);
    refresh();
}

void UpdateBanner::finishDownload(bool staged)
{
    // After a failure m_showBanner stays true, so the offer text and the close button return and
    // another tap tries again.
    m_isDownloading = false;
    if (staged) {
        m_showBanner = false;
        ui::SnackBarOptions options;
        options.duration = std::chrono::seconds(5);
        options.backgroundColor = kBannerSuccessColor;
        ui::showSnackBar(this, QStringLiteral("Update downloaded! It will install when you close the app."), options);
    }
    refresh();
}

void UpdateBanner::refresh()
{
    // The + binds tighter than !=, so time, newline and reason are joined before the comparison. A
    // later refusal with the same reason but another time shows again. An empty m_hiddenRefusal
    // matches none, as the joined text has at least the newline.
    const bool refused = m_refusal && m_refusal->refusedAt + QLatin1Char('\n') + m_refusal->reason != m_hiddenRefusal;
    m_refusalStrip->setVisible(refused);
    if (refused)
        m_refusalText->setText(QStringLiteral("Update not installed: ") + m_refusal->reason + QStringLiteral(". This version keeps working."));
    m_strip->setVisible(m_showBanner);
    m_text->setVisible(!m_isDownloading);
    m_close->setVisible(!m_isDownloading);
    m_bar->setVisible(m_isDownloading);
    m_percent->setVisible(m_isDownloading);
    if (m_versionInfo)
        m_text->setText(QStringLiteral("Update v") + m_versionInfo->version + QStringLiteral(" available — tap to install"));
    // A range of 0 to 0 makes QProgressBar show a busy indicator. Otherwise 0.4567 gives 456 of
    // 1000 on the bar and, rounded down, 45% beside it, so 0.996 still reads 99%.
    if (m_progress > 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(static_cast<int>(m_progress * 1000));
    } else {
        m_bar->setRange(0, 0);
    }
    m_percent->setText(QStringLiteral("%1%").arg(static_cast<int>(std::floor(m_progress * 100))));
}

} // namespace tolvex
