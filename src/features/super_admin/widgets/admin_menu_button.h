#pragma once

// How a console page reaches the shell's drawer. Below the desktop width the shell frames its
// page with a drawer and attaches that frame to `adminShellScaffoldKey`; each page's top bar
// starts with the menu button, which opens whatever frame the key holds (nothing when none).

#include "platform/ui/icon_button.h"

#include <QPointer>

#include <functional>

class QVBoxLayout;

namespace tolvex {

class PageAppBar;

namespace adminShellScaffoldKey {
// The shell's narrow frame takes the key; attaching another frame replaces it.
void attach(QWidget *frame, std::function<void()> openDrawer);
// Lets go of the key when `frame` still holds it.
void detach(const QWidget *frame);
// The frame that holds the key, or null.
QWidget *currentFrame();
// Opens the drawer of the frame that holds the key; false when no frame holds it.
bool openDrawer();
} // namespace adminShellScaffoldKey

// The console pages' menu button ("adminMenuButton"): shown only while the window is narrower
// than the desktop width.
class AdminMenuButton : public ui::IconButton {
    Q_OBJECT
public:
    explicit AdminMenuButton(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followWindowWidth();

    QPointer<QWidget> m_window;
};

// A console page's top bar: the menu button in the back arrow's place, then the title.
PageAppBar *adminPageBar(const QString &title, QWidget *parent);

// Lays a console page out as a margin-less column named `objectName` whose first row is the
// page's top bar (`title`) with its refresh button (`refreshTip`); the page's body goes below,
// in the column returned.
QVBoxLayout *adminPageColumn(QWidget *page, const QString &objectName, const QString &title, const QString &refreshTip,
                             std::function<void()> onRefresh);

} // namespace tolvex
