#pragma once

#include "core/services/sync_status_service.h"
#include "platform/ui/icons.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tolvex {

namespace state {
class AppScope;
}
namespace ui {
class IconLabel;
}

// The bottom sheet behind the sync indicator: online or offline, and per collection how many
// records the till holds and how many of them wait for the cloud, with the total at the foot. It
// watches the providers and, while open, has the till's collections counted as they are now.
class SyncDetailsSheet : public QWidget {
    Q_OBJECT
public:
    explicit SyncDetailsSheet(state::AppScope &scope, QWidget *parent = nullptr);

    // How the sheet names and marks a collection ("bills": "Bills" with a receipt); any other
    // name is shown as it is, with a folder.
    static QString displayName(const QString &collection);
    static ui::Icon iconFor(const QString &collection);
    // "All data synced to cloud", "1 item not synced", "3 items not synced".
    static QString totalText(int unsynced);
    // The same for the whole status; "Loading your shop…" while the shop is still arriving.
    static QString totalText(const GlobalSyncStatus &status);

private:
    void refreshHeader();
    void rebuildBody();

    state::AppScope &m_scope;
    ui::IconLabel *m_headerIcon = nullptr;
    QLabel *m_chip = nullptr;
    QVBoxLayout *m_bodySlot = nullptr;
    QWidget *m_body = nullptr;
    Subscription m_following;
};

} // namespace tolvex
