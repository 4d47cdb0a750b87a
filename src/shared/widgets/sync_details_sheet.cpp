/*
 * Shows whether the app is online and, for each collection, how much it holds and what still waits
 * to be sent. Two providers drive two separate parts: a change of connectivity restyles the
 * header's icon and chip in place, while a change of sync status replaces the whole body. The body
 * is a spinner, an error, a short note, or one row for each collection with a total beneath.
 */
#include "shared/widgets/sync_details_sheet.h"

#include "core/services/connectivity_service.h"
#include "core/services/sync_status_service.h"
#include "core/utils/plain_failure.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvex {

namespace {
const QColor kSyncDetailsGreen(0x4C, 0xAF, 0x50);
const QColor kSyncDetailsGrey(0x9E, 0x9E, 0x9E);
const QColor kSyncDetailsOrange(0xFB, 0x8C, 0x00);
const QColor kDarkOrange(0xF5, 0x7C, 0x00);
const QColor kChipOffline(0xFF, 0x98, 0x00);

QLabel *syncDetailsText(const QString &content, const QColor &color, int size, int weight, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    // Plain text keeps content such as an error message from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                             .arg(themeColors::css(color))
                             .arg(size)
                             .arg(weight));
    return label;
}

// Spacing is zero so that the gaps between a row's parts are just those the callers add;
// `vertical` pads above and below.
QHBoxLayout *row(QWidget *owner, int vertical)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, vertical, 0, vertical);
    layout->setSpacing(0);
    return layout;
}
} // namespace

QString SyncDetailsSheet::displayName(const QString &collection)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("products"), QStringLiteral("Products")},   {QStringLiteral("bills"), QStringLiteral("Bills")},
        {QStringLiteral("customers"), QStringLiteral("Customers")}, {QStringLiteral("expenses"), QStringLiteral("Expenses")},
        {QStringLiteral("transactions"), QStringLiteral("Transactions")},
        {QStringLiteral("notifications"), QStringLiteral("Notifications")},
    };
    // A collection that is not in the table is shown under its own raw name.
    return names.value(collection, collection);
}

ui::Icon SyncDetailsSheet::iconFor(const QString &collection)
{
    static const QHash<QString, ui::Icon> icons{
        {QStringLiteral("products"), ui::Icon::inventory},       {QStringLiteral("bills"), ui::Icon::receipt},
        {QStringLiteral("customers"), ui::Icon::peopleOutline},  {QStringLiteral("expenses"), ui::Icon::wallet},
        {QStringLiteral("transactions"), ui::Icon::swapHoriz},   {QStringLiteral("notifications"), ui::Icon::bell},
    };
    // A collection without an icon of its own gets the folder. A new collection needs an entry
    // both here and in displayName to look like the others.
    return icons.value(collection, ui::Icon::folder);
}

QString SyncDetailsSheet::totalText(int unsynced)
{
    if (unsynced == 0)
        return QStringLiteral("All data synced to cloud");
    // 1 reads "1 item not synced" and 3 reads "3 items not synced".
    return QStringLiteral("%1 item%2 not synced").arg(unsynced).arg(unsynced == 1 ? QString() : QStringLiteral("s"));
}

QString SyncDetailsSheet::totalText(const GlobalSyncStatus &status)
{
    // Until the status has caught up its count is not shown, because a count of zero would claim
    // that all data is synced while the shop is still loading.
    return status.caughtUp ? totalText(status.waitingCount()) : QStringLiteral("Loading your shop…");
}

SyncDetailsSheet::SyncDetailsSheet(state::AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("syncDetailsSheet"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto *handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("syncDetailsHandle"));
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 2px;")
                              .arg(themeColors::css(themeColors::withAlpha(themeColors::onSurfaceVariant(this), 0.3))));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto *header = new QWidget(this);
    auto *headerRow = row(header, 0);
    // The icon and colour given here last only until refreshHeader runs at the end of the
    // constructor.
    m_headerIcon = new ui::IconLabel(ui::Icon::cloudDone, kSyncDetailsGreen, 24, header);
    m_headerIcon->setObjectName(QStringLiteral("syncDetailsCloud"));
    headerRow->addWidget(m_headerIcon);
    headerRow->addSpacing(10);
    auto *title = syncDetailsText(QStringLiteral("Sync Status"), themeColors::onSurface(this), 18, 700, header);
    title->setObjectName(QStringLiteral("syncDetailsTitle"));
    // The stretch on the title holds the chip at the right edge.
    headerRow->addWidget(title, 1);
    m_chip = new QLabel(header);
    m_chip->setObjectName(QStringLiteral("syncStatusChip"));
    headerRow->addWidget(m_chip);
    layout->addWidget(header);
    layout->addSpacing(20);

    // The body has a layout of its own, so that it can be replaced without losing its place
    // between the header and the bottom gap.
    m_bodySlot = new QVBoxLayout();
    m_bodySlot->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodySlot);
    layout->addSpacing(12);

    auto &online = scope.get<IsOnlineProvider>();
    auto &status = scope.get<GlobalSyncStatusProvider>();
    connect(&online, &state::ProviderBase::changed, this, &SyncDetailsSheet::refreshHeader);
    connect(&status, &state::ProviderBase::changed, this, &SyncDetailsSheet::rebuildBody);
    // The signals tell only of later changes, so both parts are filled once by hand. The icon, the
    // chip and the body slot must exist by now.
    refreshHeader();
    rebuildBody();
    m_following = SyncStatusService::followTill();
}

void SyncDetailsSheet::refreshHeader()
{
    const bool online = m_scope.get<IsOnlineProvider>().value();
    m_headerIcon->setIcon(online ? ui::Icon::cloudDone : ui::Icon::cloudOff, online ? kSyncDetailsGreen : kSyncDetailsGrey);
    // The offline text starts from a darker orange than the one its background is tinted with, and
    // readableOnTint then fits the ink to that tint.
    const QColor ink = online ? kSyncDetailsGreen : kDarkOrange;
    const QColor fill = themeColors::withAlpha(online ? kSyncDetailsGreen : kChipOffline, 0.1);
    m_chip->setText(online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    // The whole style is set again on each change, since both of its colours depend on the state.
    m_chip->setStyleSheet(QStringLiteral("color: %1; background-color: %2; font-size: 12px; font-weight: 600;"
                                         " padding: 4px 10px; border-radius: 12px;")
                              .arg(themeColors::css(themeColors::readableOnTint(this, ink, fill)), themeColors::css(fill)));
}

// Builds the body anew from the provider's present value, so no row has to be matched with an
// earlier one. Each state that has no rows to show returns early, once its own widgets are in
// place.
void SyncDetailsSheet::rebuildBody()
{
    if (m_body) {
        // The old body leaves the slot at once, so the new one takes its place, and is destroyed
        // when control returns to the event loop.
        m_bodySlot->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("syncDetailsBody"));
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bodySlot->addWidget(m_body);

    const QColor variant = themeColors::onSurfaceVariant(this);
    const QColor ink = themeColors::onSurface(this);
    // Kept in a local for the whole method, because the rows below read the status through it.
    const auto value = m_scope.get<GlobalSyncStatusProvider>().value();
    if (value.isLoading()) {
        auto *spinner = new ui::Spinner(m_body);
        spinner->setObjectName(QStringLiteral("syncDetailsLoading"));
        layout->addSpacing(20);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        layout->addSpacing(20);
        return;
    }
    if (value.hasError()) {
        auto *error = syncDetailsText(QStringLiteral("Error: ") + plainFailureText(value.errorText(), QStringLiteral("Sync status")), ink, 14, 400, m_body);
        error->setObjectName(QStringLiteral("syncDetailsError"));
        // The length of the message is not known here, so it may wrap instead of widening the
        // sheet.
        error->setWordWrap(true);
        layout->addWidget(error);
        return;
    }
    // The value is read only after loading and error have been ruled out.
    const GlobalSyncStatus &status = value.value();
    if (status.statuses.empty()) {
        // An empty list means two things: with caughtUp true there is no data, and with it false
        // totalText gives the loading line.
        auto *empty = syncDetailsText(status.caughtUp ? QStringLiteral("No data loaded yet") : totalText(status), variant, 14, 400, m_body);
        empty->setObjectName(QStringLiteral("syncDetailsEmpty"));
        layout->addSpacing(20);
        layout->addWidget(empty, 0, Qt::AlignHCenter);
        layout->addSpacing(20);
        return;
    }
    // Rows follow the order of the status list; nothing is sorted here.
    for (const CollectionSyncStatus &entry : status.statuses) {
        auto *line = new QWidget(m_body);
        line->setObjectName(QStringLiteral("syncRow_") + entry.collection);
        auto *lineLayout = row(line, 6);
        lineLayout->addWidget(new ui::IconLabel(iconFor(entry.collection), variant, 20, line));
        lineLayout->addSpacing(12);
        auto *name = syncDetailsText(displayName(entry.collection), ink, 14, 400, line);
        name->setObjectName(QStringLiteral("syncRowName"));
        // The name takes the spare width, so the total and the cloud stand at the right.
        lineLayout->addWidget(name, 1);
        auto *total = syncDetailsText(QString::number(entry.totalCount), variant, 13, 400, line);
        total->setObjectName(QStringLiteral("syncRowTotal"));
        lineLayout->addWidget(total);
        lineLayout->addSpacing(12);
        // The cloud follows hasPendingWrites and the number after it follows pendingCount, so an
        // upload cloud can stand without a number.
        auto *cloud = new ui::IconLabel(entry.hasPendingWrites ? ui::Icon::cloudUpload : ui::Icon::cloudDone,
                                        entry.hasPendingWrites ? kSyncDetailsOrange : kSyncDetailsGreen, 18, line);
        cloud->setObjectName(QStringLiteral("syncRowCloud"));
        lineLayout->addWidget(cloud);
        // With a count of zero the gap is left out too, and the cloud ends the row.
        if (entry.pendingCount > 0) {
            lineLayout->addSpacing(4);
            auto *pending = syncDetailsText(QString::number(entry.pendingCount), kDarkOrange, 11, 700, line);
            pending->setObjectName(QStringLiteral("syncRowPending"));
            lineLayout->addWidget(pending);
        }
        layout->addWidget(line);
    }
    auto *divider = new QFrame(m_body);
    divider->setFrameShape(QFrame::HLine);
    layout->addSpacing(12);
    layout->addWidget(divider);
    layout->addSpacing(11);

    // The icon goes by allSynced() and the words by totalText, which says that the shop is loading
    // until the status has caught up.
    const bool synced = status.allSynced();
    auto *totalRow = new QWidget(m_body);
    totalRow->setObjectName(QStringLiteral("syncTotalRow"));
    auto *totalLayout = row(totalRow, 0);
    totalLayout->addWidget(new ui::IconLabel(synced ? ui::Icon::checkCircle : ui::Icon::info,
                                             synced ? kSyncDetailsGreen : kDarkOrange, 20, totalRow));
    totalLayout->addSpacing(12);
    auto *totalLabel = syncDetailsText(totalText(status), ink, 14, 600, totalRow);
    totalLabel->setObjectName(QStringLiteral("syncTotalText"));
    totalLayout->addWidget(totalLabel, 1);
    layout->addWidget(totalRow);
}

} // namespace tolvex
