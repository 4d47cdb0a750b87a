#pragma once

#include <QPointer>
#include <QWidget>

namespace tolvex {

class AppRouter;
class WebShell;
namespace state {
class AppScope;
}

// The frame that the router's shell route builds around the five section pages. It follows the
// router's location for the selected section and the window's width for the layout: the
// desktop frame from 1024, a narrow icon rail from 600 (tablet), and an app bar with a bottom
// navigation bar below that (phone). The same page moves into the new layout when the width
// class changes.
class AppShell : public QWidget {
    Q_OBJECT
public:
    enum class Layout { phone, tablet, desktop };

    AppShell(state::AppScope &scope, AppRouter &router, QWidget *child, QWidget *parent = nullptr);
    ~AppShell() override;

    QWidget *child() const { return m_child; }
    int currentIndex() const { return m_index; }
    Layout currentLayout() const { return m_layout; }
    // The desktop frame while it is shown, else null.
    WebShell *webShell() const;

    // Goes (replacing the route stack) to the section's route; other indices do nothing.
    void navigate(int index);
    // The phone layout's profile sheet, showing the profile as it is now.
    void showProfileSheet();
    // The sign-out confirmation over this shell (every layout offers it).
    void confirmSignOut();

    static Layout layoutFor(int windowWidth);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Compact;

    void followLocation(const QString &location);
    void relayout(bool force);

    state::AppScope &m_scope;
    AppRouter &m_router;
    QPointer<QWidget> m_child;
    QWidget *m_frame = nullptr;
    Layout m_layout = Layout::phone;
    bool m_built = false;
    int m_index = 0;
};

// The shell builder of the router's table: an AppShell of the current application scope (the bare
// page without one).
QWidget *buildAppShell(AppRouter &router, QWidget *navigator);

} // namespace tolvex
