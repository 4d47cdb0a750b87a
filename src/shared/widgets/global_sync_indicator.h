#pragma once

#include "platform/ui/icons.h"
#include "platform/ui/painted_button.h"

#include <QColor>

namespace tolvex {

namespace state {
class AppScope;
}

// The cloud in the shells' headers and sidebars: crossed out while offline (or while the shop's
// database cannot be reached), orange with circling arrows while the shop is still arriving
// from it, green with a tick when every change has reached the cloud, orange with an arrow while
// changes wait, and an orange badge with the number of waiting changes ("9+" from 10). A click
// opens the sync details sheet.
class GlobalSyncIndicator : public ui::PaintedButton {
    Q_OBJECT
public:
    static constexpr int iconSize = 22;

    // Watches the connectivity and sync status providers of the scope (the current one when none
    // is given).
    explicit GlobalSyncIndicator(QWidget *parent = nullptr);
    explicit GlobalSyncIndicator(state::AppScope &scope, QWidget *parent = nullptr);

    bool isOnline() const { return m_online; }
    int unsyncedCount() const { return m_count; }
    bool caughtUp() const { return m_caughtUp; }
    ui::Icon cloudIcon() const;
    QColor cloudColor() const;
    // The badge's text; empty while no badge shows.
    QString badgeText() const;
    static QString badgeTextFor(int count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openDetails();

    state::AppScope &m_scope;
    bool m_online = true;
    int m_count = 0;
    bool m_caughtUp = true;
};

} // namespace tolvex
