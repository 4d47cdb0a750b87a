#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tolvex {

class Navigator;
namespace state {
class AppScope;
}

// The frame of the five sections on a desktop window (1024 and wider): the banners across the
// top, then the sidebar (shop, collapse toggle, sections, notifications, support, sign-out, sync
// status, owner) beside the page. No header bar sits above the page.
class WebShell : public QWidget {
    Q_OBJECT
public:
    using Navigate = std::function<void(int index)>;

    // `onSignOut` opens the sign-out confirmation (the sidebar's "Logout").
    WebShell(state::AppScope &scope, Navigator &router, QWidget *child, int currentIndex, Navigate onNavigate,
             std::function<void()> onSignOut, QWidget *parent = nullptr);
    ~WebShell() override;

    QWidget *child() const { return m_child; }
    // Hands the page back (for a switch to another layout); the shell shows nothing after it.
    QWidget *takeChild();
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);

    // The sidebar's state now.
    bool isCollapsed() const;
    int sidebarWidth() const;
    // 72 collapsed; else 280 on a window of 1920 and wider, 240 below.
    static int sidebarWidthFor(int windowWidth, bool collapsed);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Sidebar;

    QPointer<QWidget> m_child;
    Sidebar *m_sidebar;
    int m_currentIndex;
};

} // namespace tolvex
