#pragma once

// The frame around every page of the admin console. From the desktop width (1024) a fixed
// sidebar of the console's entries sits beside the page; below it the page fills the window and
// the same entries live in a drawer that each page's menu button opens (adminShellScaffoldKey).
// Both offer "Back to Store" and "Logout". The frame holds no data: its pages load their own.

#include "platform/ui/icons.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QAbstractButton;

namespace tolvex {

class AppRouter;
namespace state {
class AppScope;
}

class AdminShellScreen : public QWidget {
    Q_OBJECT
public:
    struct NavItem {
        ui::Icon icon;
        QString label;
        QString route;
    };
    // The nine entries, in their order.
    static const std::vector<NavItem> &navItems();

    AdminShellScreen(state::AppScope &scope, AppRouter &router, QWidget *child, QWidget *parent = nullptr);
    ~AdminShellScreen() override;

    // The sidebar is shown (window 1024 wide or more).
    bool isWide() const { return m_wide; }
    // The route of the selected entry; empty on a detail page.
    QString selectedRoute() const { return m_selected; }
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Entry;

    QWidget *buildSidebar();
    QWidget *buildDrawer();
    QWidget *buildHeader(QWidget *parent, int iconSize, int titleSize);
    QWidget *buildEntries(QWidget *parent, const QString &prefix, int iconSize, bool fromDrawer);
    void relayout();
    void claimScaffoldKey();
    void followLocation(const QString &location);
    void goTo(const QString &route, bool fromDrawer);
    void confirmSignOut(bool fromDrawer);
    void placeDrawer();

    state::AppScope &m_scope;
    AppRouter &m_router;
    QPointer<QWidget> m_child;
    QWidget *m_sidebar = nullptr;
    QWidget *m_scrim = nullptr;
    QWidget *m_drawer = nullptr;
    std::vector<Entry *> m_entries;
    QString m_selected;
    bool m_wide = false;
    bool m_laidOut = false;
};

// The shell builder of the router's table: an AdminShellScreen of the current application scope
// (the bare page without one).
QWidget *buildAdminShell(AppRouter &router, QWidget *navigator);

} // namespace tolvex
