/*
 * Keeps one process-wide record of the frame that can open a drawer and builds the top bar whose
 * menu button uses it. A shell frame registers with attach and a callback; a click on the button
 * ends in openDrawer, which runs that callback. The button watches its window's size through an
 * event filter and shows or hides itself.
 */
#include "features/super_admin/widgets/admin_menu_button.h"

#include "core/theme/responsive_helper.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QVBoxLayout>

namespace tolvex {

namespace {
struct AdminScaffoldHolder {
    // Turns null by itself when the frame is destroyed, so openDrawer never runs the callback of a
    // frame that is gone.
    QPointer<QWidget> frame;
    std::function<void()> open;
};

AdminScaffoldHolder &adminScaffoldHolder()
{
    static AdminScaffoldHolder holder;
    return holder;
}
} // namespace

namespace adminShellScaffoldKey {

void attach(QWidget *frame, std::function<void()> openDrawer)
{
    adminScaffoldHolder() = {frame, std::move(openDrawer)};
}

void detach(const QWidget *frame)
{
    AdminScaffoldHolder &holder = adminScaffoldHolder();
    // If B attached after A, a late detach(A) leaves B in place. A holder whose frame has died is
    // cleared too, which releases what its callback captured.
    if (holder.frame == frame || !holder.frame)
        holder = {};
}

QWidget *currentFrame() { return adminScaffoldHolder().frame; }

bool openDrawer()
{
    AdminScaffoldHolder &holder = adminScaffoldHolder();
    if (!holder.frame || !holder.open)
        return false;
    holder.open();
    return true;
}

} // namespace adminShellScaffoldKey

AdminMenuButton::AdminMenuButton(QWidget *parent) : ui::IconButton(ui::Icon::menu, themeColors::onSurface(parent), 24, parent)
{
    setObjectName(QStringLiteral("adminMenuButton"));
    setToolTip(QStringLiteral("Menu"));
    setAccessibleName(QStringLiteral("Menu"));
    connect(this, &QAbstractButton::clicked, this, [] { adminShellScaffoldKey::openDrawer(); });
}

void AdminMenuButton::showEvent(QShowEvent *event)
{
    ui::IconButton::showEvent(event);
    // The window is looked up on show because the button may be moved to another window after
    // construction; the filter then moves with it.
    if (window() != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    followWindowWidth();
}

bool AdminMenuButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        followWindowWidth();
    return ui::IconButton::eventFilter(watched, event);
}

// A hidden button still gets the window's resize events through the filter, and that is how it
// comes back.
void AdminMenuButton::followWindowWidth()
{
    // Hiding the button from its own show event is fine; showing it again must wait for the
    // parent to be visible, which it is whenever the window resizes with the page shown.
    setVisible(!ResponsiveHelper::isDesktop(this));
}

PageAppBar *adminPageBar(const QString &title, QWidget *parent)
{
    auto *bar = new PageAppBar(title, {}, parent);
    bar->setLeading(new AdminMenuButton(bar));
    return bar;
}

QVBoxLayout *adminPageColumn(QWidget *page, const QString &objectName, const QString &title, const QString &refreshTip,
                             std::function<void()> onRefresh)
{
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = adminPageBar(title, page);
    adminUi::addRefreshAction(bar, refreshTip, std::move(onRefresh));
    layout->addWidget(bar);
    return layout;
}

} // namespace tolvex
