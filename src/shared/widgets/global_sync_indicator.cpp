/*
 * Paints a cloud button from three cached values: online or not, the unsynced count, and whether
 * syncing has caught up. The constructor reads each one from its provider, and each provider's
 * change signal then copies the new value and asks for a repaint. Painting works from these copies
 * and does not go back to the providers. A click opens the details sheet on the same scope.
 */
#include "shared/widgets/global_sync_indicator.h"

#include "core/services/connectivity_service.h"
#include "core/services/sync_status_service.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "shared/widgets/sync_details_sheet.h"
#include "shared/widgets/theme_colors.h"

#include <QPainter>

namespace tolvex {

namespace {
constexpr int kSidePadding = 8;
constexpr int kHeight = 36;
constexpr int kBadgeMin = 16;
constexpr int kBadgePadding = 3;
const QColor kSynced(0x22, 0xC5, 0x5E);
const QColor kPending(0xFB, 0x8C, 0x00);
const QColor kBadge(0xF5, 0x7C, 0x00);
} // namespace

// A current scope must exist before this constructor is used, as it is dereferenced at once.
GlobalSyncIndicator::GlobalSyncIndicator(QWidget *parent) : GlobalSyncIndicator(*state::AppScope::current(), parent) {}

GlobalSyncIndicator::GlobalSyncIndicator(state::AppScope &scope, QWidget *parent) : ui::PaintedButton(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("globalSyncIndicator"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Sync status"));
    auto &online = scope.get<IsOnlineProvider>();
    auto &count = scope.get<UnsyncedCountProvider>();
    m_online = online.value();
    m_count = count.value();
    // With this button as context, the connection ends with the button, so the lambda cannot run
    // on a destroyed one.
    connect(&online, &state::ProviderBase::changed, this, [this, &online] {
        m_online = online.value();
        update();
    });
    connect(&count, &state::ProviderBase::changed, this, [this, &count] {
        m_count = count.value();
        update();
    });
    auto &status = scope.get<GlobalSyncStatusProvider>();
    const auto readCaughtUp = [this, &status] {
        const auto *value = status.value().valueOrNull();
        // No status value counts as caught up, so the button does not claim a pending sync before
        // there is a status to go by.
        m_caughtUp = !value || value->caughtUp;
        update();
    };
    readCaughtUp();
    connect(&status, &state::ProviderBase::changed, this, readCaughtUp);
    connect(this, &QAbstractButton::clicked, this, &GlobalSyncIndicator::openDetails);
}

ui::Icon GlobalSyncIndicator::cloudIcon() const
{
    // The order decides. Offline wins over everything, and catching up wins over the count: online
    // but not caught up with 3 waiting gives cloudSync, and cloudUpload comes only once caught up.
    // The badge follows the count alone, so it shows "3" offline too.
    if (!m_online)
        return ui::Icon::cloudOff;
    if (!m_caughtUp)
        return ui::Icon::cloudSync;
    return m_count > 0 ? ui::Icon::cloudUpload : ui::Icon::cloudDone;
}

QColor GlobalSyncIndicator::cloudColor() const
{
    if (!m_online)
        return themeColors::withAlpha(themeColors::onSurfaceVariant(this), 0.5);
    return m_count > 0 || !m_caughtUp ? kPending : kSynced;
}

QString GlobalSyncIndicator::badgeTextFor(int count)
{
    if (count <= 0)
        return {};
    // 9 shows as "9" and 10 already as "9+", so the badge holds at most two characters.
    return count >= 10 ? QStringLiteral("9+") : QString::number(count);
}

QString GlobalSyncIndicator::badgeText() const { return badgeTextFor(m_count); }

QSize GlobalSyncIndicator::sizeHint() const { return {kSidePadding + iconSize + kSidePadding, kHeight}; }

void GlobalSyncIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int left = (width() - iconSize) / 2;
    const int top = (height() - iconSize) / 2;
    if (showsFocusRing()) {
        painter.setPen(QPen(themeColors::withAlpha(palette().color(QPalette::Highlight), 0.6), 1.5));
        // The inset leaves room for the outer half of the 1.5 wide line, which the widget's edge
        // would otherwise clip.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    painter.drawPixmap(left, top, ui::Icons::pixmap(cloudIcon(), cloudColor(), iconSize, devicePixelRatioF()));

    const QString badge = badgeText();
    if (badge.isEmpty())
        return;
    // The badge stands over the icon's top right corner: 4 above its top edge, 6 beyond its right.
    QFont font = this->font();
    font.setPixelSize(9);
    font.setBold(true);
    const int textWidth = QFontMetrics(font).horizontalAdvance(badge);
    // The minimum equals the badge's height, so a narrow digit gives a circle; a text 12 wide
    // gives 12 + 6 = 18, a short pill.
    const int badgeWidth = std::max(kBadgeMin, textWidth + 2 * kBadgePadding);
    // The right edge is fixed at 6 beyond the icon, so a wider badge grows to the left, over the
    // icon.
    const QRect box(left + iconSize + 6 - badgeWidth, top - 4, badgeWidth, kBadgeMin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadge);
    painter.drawRoundedRect(box, kBadgeMin / 2.0, kBadgeMin / 2.0);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, badge);
}

void GlobalSyncIndicator::openDetails()
{
    ui::BottomSheetOptions options;
    options.isScrollControlled = true;
    options.showDragHandle = false; // the sheet draws its own
    ui::BottomSheet::open(this, new SyncDetailsSheet(m_scope), options);
}

} // namespace tolvex
