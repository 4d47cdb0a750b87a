/*
 * Frames the admin console's pages with one list of destinations in two forms: a fixed sidebar on
 * a wide window, and a drawer with a dimmed backdrop on a narrow one. The constructor builds both
 * forms once, and relayout() then decides by width which is in use and whether the shared scaffold
 * key may open the drawer. A click goes through goTo() to the router; the highlight changes only
 * when the router reports the new location to followLocation(), which updates the entries of both
 * forms in one pass. Sidebar, scrim and drawer must therefore exist before the first
 * followLocation() and relayout().
 */
#include "features/super_admin/screens/admin_shell_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "features/auth/providers/auth_provider.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/painted_button.h"
#include "platform/ui/text_label.h"
#include "router/app_router.h"
#include "router/route_pages.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace {

constexpr int kAdminSidebarWidth = 220;
constexpr int kAdminDrawerWidth = 280;
const QColor kAdminDeepPurple(0x67, 0x3A, 0xB7);
const QColor kAdminPurple(0x9C, 0x27, 0xB0);
const QColor kAdminLogoutRed(0xEF, 0x44, 0x44);

// The header's gradient, painted under its texts.
class AdminShellHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Runs from the top left to the bottom right corner, worked out from the current size at
        // each paint, so it stretches with the header.
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, kAdminDeepPurple);
        gradient.setColorAt(1, kAdminPurple);
        painter.fillRect(rect(), gradient);
    }
};

// The dimmed backdrop behind the open drawer; a press on it closes the drawer.
class AdminDrawerScrim : public QWidget {
public:
    // The callback must hold something callable: a press calls it unchecked, and calling an empty
    // std::function throws.
    AdminDrawerScrim(std::function<void()> onPress, QWidget *parent) : QWidget(parent), m_onPress(std::move(onPress))
    {
        setObjectName(QStringLiteral("adminDrawerScrim"));
    }

protected:
    // An alpha of 0x52 is 82 of 255, so the page behind is darkened by about a third and stays
    // visible.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 0x52)); }
    // The base handler is not called, so the press stays accepted and ends here instead of passing
    // on to the shell.
    void mousePressEvent(QMouseEvent *) override { m_onPress(); }

private:
    std::function<void()> m_onPress;
};

} // namespace

// One navigation entry: the icon and label, tinted and bold while selected.
class AdminShellScreen::Entry : public ui::PaintedButton {
public:
    // `accent` colours the icon and label of a row that is no page (the sign-out).
    Entry(const NavItem &item, int iconSize, QWidget *parent, QColor accent = {})
        : ui::PaintedButton(parent), m_route(item.route), m_icon(item.icon), m_iconSize(iconSize), m_accent(accent)
    {
        setText(item.label);
        // The label is painted by hand, so it is also given by name to assistive tools.
        setAccessibleName(item.label);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the row, but a mouse click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        // The icon size tells the two forms apart: the sidebar's 20 gives a row of 40, the
        // drawer's 22 a row of 48.
        setFixedHeight(iconSize > 20 ? 48 : 40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    const QString &route() const { return m_route; }
    bool isSelected() const { return m_selected; }
    // paintEvent() reads m_selected; the dynamic property mirrors it so that the state can be read
    // from outside the class. update() schedules the repaint that shows it.
    void setSelected(bool selected)
    {
        m_selected = selected;
        setProperty("selected", selected);
        update();
    }
    QSize sizeHint() const override { return {160, height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An inset of 0.75 is half the focus ring's 1.5 pen, so the whole stroke falls inside the
        // widget and is not cut off at its edge.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        // Selection wins over hover and press: a selected row keeps its primary tint under the
        // mouse.
        if (m_selected || underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_selected ? themeColors::withAlpha(AppColors::primary, 0.08)
                                        : themeColors::withAlpha(themeColors::onSurface(this), 0.05));
            painter.drawRoundedRect(box, 8, 8);
        }
        // Drawn after the fill, so a row that is both selected and focused shows the two together.
        if (showsFocusRing()) {
            painter.setPen(QPen(themeColors::withAlpha(AppColors::primary, 0.6), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 8, 8);
        }
        // Accent first, then selection, then the muted default. A default-made QColor is invalid,
        // so rows created without an accent fall through to the last two cases.
        const QColor color = m_accent.isValid() ? m_accent
            : m_selected                      ? themeColors::readableOnTint(this, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.08))
                                              : themeColors::withAlpha(themeColors::onSurface(this), 0.7);
        // Centred vertically: a 20 icon in a 40 row starts at y 10, a 22 icon in a 48 row at y 13.
        painter.drawPixmap(12, (height() - m_iconSize) / 2, ui::Icons::pixmap(m_icon, color, m_iconSize, devicePixelRatioF()));
        QFont font = this->font();
        font.setPixelSize(14);
        font.setWeight(m_selected ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(color);
        // The text starts 14 past the icon and stops 12 short of the right edge. With a 20 icon in
        // a row 200 wide it starts at 46, is 142 wide and ends at 188.
        const QRect textBox(12 + m_iconSize + 14, 0, width() - m_iconSize - 38, height());
        // Measured with the font just set, since a bold label is wider and may need eliding where
        // the normal one fits.
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, textBox.width()));
    }

private:
    // Compared with the shell's m_selected in followLocation(); empty for the sign-out row.
    QString m_route;
    ui::Icon m_icon;
    int m_iconSize;
    QColor m_accent;
    bool m_selected = false;
};

// Built on the first call and shared afterwards. Each route has to equal the router's matched path
// exactly to be highlighted, and its last part also names the entry's object.
const std::vector<AdminShellScreen::NavItem> &AdminShellScreen::navItems()
{
    static const std::vector<NavItem> items{
        {ui::Icon::dashboard, QStringLiteral("Dashboard"), QStringLiteral("/super-admin")},
        {ui::Icon::peopleOutline, QStringLiteral("Users"), QStringLiteral("/super-admin/users")},
        {ui::Icon::analytics, QStringLiteral("Analytics"), QStringLiteral("/super-admin/analytics")},
        {ui::Icon::bugReport, QStringLiteral("Errors"), QStringLiteral("/super-admin/errors")},
        {ui::Icon::speed, QStringLiteral("Performance"), QStringLiteral("/super-admin/performance")},
        {ui::Icon::currencyCoin, QStringLiteral("User Costs"), QStringLiteral("/super-admin/user-costs")},
        {ui::Icon::adminPanel, QStringLiteral("Manage Admins"), QStringLiteral("/super-admin/manage-admins")},
        {ui::Icon::bell, QStringLiteral("Notifications"), QStringLiteral("/super-admin/notifications")},
        {ui::Icon::supportAgent, QStringLiteral("Support"), QStringLiteral("/super-admin/support")},
    };
    return items;
}

AdminShellScreen::AdminShellScreen(state::AppScope &scope, AppRouter &router, QWidget *child, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_child(child)
{
    setObjectName(QStringLiteral("adminShell"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Building the sidebar also fills m_entries, which followLocation() walks further down.
    m_sidebar = buildSidebar();
    row->addWidget(m_sidebar);
    // Without a child the row holds the sidebar alone; with one, the page takes all the width that
    // is left.
    if (child)
        row->addWidget(child, 1);

    // Scrim and drawer stay out of the layout, so they can lie over the page; placeDrawer() gives
    // them their geometry.
    m_scrim = new AdminDrawerScrim([this] { closeDrawer(); }, this);
    m_scrim->hide();
    m_drawer = buildDrawer();
    m_drawer->hide();
    // Lets eventFilter() see the keys sent to the drawer, including those its rows leave unhandled
    // and Qt passes up to it.
    m_drawer->installEventFilter(this);

    // The signal tells only of later changes, so the current location is applied by hand right
    // after.
    connect(&router, &AppRouter::locationChanged, this, &AdminShellScreen::followLocation);
    followLocation(router.location());
    relayout();
}

// Withdraws the opener that claimScaffoldKey() registered under this pointer.
AdminShellScreen::~AdminShellScreen() { adminShellScaffoldKey::detach(this); }

QWidget *AdminShellScreen::buildHeader(QWidget *parent, int iconSize, int titleSize)
{
    auto *header = new AdminShellHeader(parent);
    header->setObjectName(QStringLiteral("adminShellHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);
    auto *icon = new QLabel(header);
    // Rendered once, for the pixel ratio at build time, whereas the entries fetch their icons at
    // each paint.
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::adminPanel, Qt::white, iconSize, devicePixelRatioF()));
    column->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Super Admin"), header);
    title->setStyleSheet(QStringLiteral("color: white; font-size: %1px; font-weight: 700; background: transparent;").arg(titleSize));
    column->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("Full Access"), header);
    // White as the title: a paler white would not read on the lighter end of the purple.
    subtitle->setStyleSheet(QStringLiteral("color: white; font-size: 12px; background: transparent;"));
    column->addWidget(subtitle);
    return header;
}

// Called once for each form. The prefix keeps the object names of the two copies apart, and
// fromDrawer is remembered by each click handler so that goTo() knows whether to close the drawer.
QWidget *AdminShellScreen::buildEntries(QWidget *parent, const QString &prefix, int iconSize, bool fromDrawer)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(scroll);
    list->setObjectName(prefix + QStringLiteral("Entries"));
    list->setAutoFillBackground(false);
    // The id selector confines the rule to the list itself, so it does not cascade to the entries.
    list->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(list->objectName()));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    for (const NavItem &item : navItems()) {
        auto *entry = new Entry(item, iconSize, list);
        // Section 2 is what follows the second slash: "/super-admin/user-costs" gives
        // "user-costs", and with the sidebar's prefix the name "adminSidebarEntry_user_costs".
        entry->setObjectName(prefix + QStringLiteral("Entry_") + item.route.section(QLatin1Char('/'), 2).replace(QLatin1Char('-'), QLatin1Char('_')));
        // The dashboard's route has no such section and would leave the name without an ending.
        if (item.route == QLatin1String("/super-admin"))
            entry->setObjectName(prefix + QStringLiteral("Entry_dashboard"));
        // m_selected is still empty while the constructor builds the lists; followLocation() makes
        // the first real choice.
        entry->setSelected(item.route == m_selected);
        connect(entry, &QAbstractButton::clicked, this, [this, route = item.route, fromDrawer] { goTo(route, fromDrawer); });
        // Not owning: the list widget is the parent. Both forms add their nine here, so the vector
        // ends with eighteen.
        m_entries.push_back(entry);
        column->addWidget(entry);
    }
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

QWidget *AdminShellScreen::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("adminSidebar"));
    // Lets a plain QWidget paint the background and border of its style sheet.
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet(QStringLiteral("#adminSidebar { background-color: %1; border-right: 1px solid %2; }")
                               .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    sidebar->setFixedWidth(kAdminSidebarWidth);
    auto *column = new QVBoxLayout(sidebar);
    // The right margin of 1 keeps the content off the border line drawn there.
    column->setContentsMargins(0, 0, 1, 12);
    column->setSpacing(0);
    column->addWidget(buildHeader(sidebar, 28, 16));
    // The stretch gives the entries the height between header and buttons; what does not fit
    // scrolls, and the buttons stay in view.
    column->addWidget(buildEntries(sidebar, QStringLiteral("adminSidebar"), 20, false), 1);

    auto *actions = new QVBoxLayout();
    actions->setContentsMargins(12, 8, 12, 0);
    actions->setSpacing(8);
    // A text button (the theme fills plain buttons), its shop icon in the text's colour.
    auto *store = new QPushButton(ui::Icons::icon(ui::Icon::storefront, AppColors::primary), QStringLiteral("Back to Store"), sidebar);
    store->setObjectName(QStringLiteral("adminBackToStore"));
    store->setProperty("variant", QStringLiteral("text"));
    store->setCursor(Qt::PointingHandCursor);
    connect(store, &QPushButton::clicked, this, [this] { goTo(QStringLiteral("/billing"), false); });
    actions->addWidget(store);
    const QColor logoutRed = themeColors::readable(sidebar, kAdminLogoutRed);
    auto *logout = new QPushButton(ui::Icons::icon(ui::Icon::logout, logoutRed), QStringLiteral("Logout"), sidebar);
    logout->setObjectName(QStringLiteral("adminLogout"));
    logout->setCursor(Qt::PointingHandCursor);
    // arg() fills every %1, so text and border take the same adjusted red as the icon; the hover
    // tint starts from the plain red.
    logout->setStyleSheet(QStringLiteral("QPushButton#adminLogout { color: %1; border: 1px solid %1; border-radius: 8px;"
                                         " padding: 8px; background: transparent; }"
                                         "QPushButton#adminLogout:hover { background: %2; }")
                              .arg(logoutRed.name(), themeColors::css(themeColors::withAlpha(kAdminLogoutRed, 0.08))));
    connect(logout, &QPushButton::clicked, this, [this] { confirmSignOut(false); });
    actions->addWidget(logout);
    column->addLayout(actions);
    return sidebar;
}

QWidget *AdminShellScreen::buildDrawer()
{
    auto *drawer = new QWidget(this);
    drawer->setObjectName(QStringLiteral("adminDrawer"));
    drawer->setAttribute(Qt::WA_StyledBackground);
    drawer->setStyleSheet(QStringLiteral("#adminDrawer { background-color: %1; }").arg(themeColors::css(themeColors::card(this))));
    auto *column = new QVBoxLayout(drawer);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    column->addWidget(buildHeader(drawer, 32, 18));
    column->addWidget(buildEntries(drawer, QStringLiteral("adminDrawer"), 22, true), 1);
    auto *line = new QFrame(drawer);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(8, 4, 8, 0);
    bottom->setSpacing(2);
    // Neither bottom row joins m_entries, so followLocation() leaves both alone. The sign-out row
    // depends on it: its route is empty, and so is m_selected on a detail page, so the comparison
    // would highlight it.
    auto *store = new Entry({ui::Icon::storefront, QStringLiteral("Back to Store"), QStringLiteral("/billing")}, 22, drawer);
    store->setObjectName(QStringLiteral("adminDrawerBackToStore"));
    connect(store, &QAbstractButton::clicked, this, [this] { goTo(QStringLiteral("/billing"), true); });
    bottom->addWidget(store);
    // A row like the one above it, in red: icon and label line up with every entry's.
    auto *logout = new Entry({ui::Icon::logout, QStringLiteral("Logout"), QString()}, 22, drawer, themeColors::readable(drawer, kAdminLogoutRed));
    logout->setObjectName(QStringLiteral("adminDrawerLogout"));
    connect(logout, &QAbstractButton::clicked, this, [this] { confirmSignOut(true); });
    bottom->addWidget(logout);
    column->addLayout(bottom);
    return drawer;
}

// Runs on construction, on each resize and on each show, but acts only the first time and when the
// width crosses the desktop limit.
void AdminShellScreen::relayout()
{
    const bool wide = ResponsiveHelper::isDesktop(this);
    // m_wide starts out false, so without m_laidOut a first narrow layout would look unchanged and
    // return with the sidebar still showing and the key unclaimed.
    if (m_laidOut && wide == m_wide)
        return;
    m_laidOut = true;
    m_wide = wide;
    m_sidebar->setVisible(wide);
    if (wide) {
        // An open drawer would otherwise stay over the page beside a sidebar with the same
        // entries.
        closeDrawer();
        adminShellScaffoldKey::detach(this);
    } else {
        claimScaffoldKey();
    }
}

void AdminShellScreen::claimScaffoldKey()
{
    // The callback holds a QPointer, which turns null when the shell is destroyed, so a late call
    // does nothing.
    adminShellScaffoldKey::attach(this, [self = QPointer<AdminShellScreen>(this)] {
        if (self)
            self->openDrawer();
    });
}

void AdminShellScreen::followLocation(const QString &location)
{
    // Only the console's own pages move the selection; a detail page selects nothing.
    const auto match = m_router.routes().match(location);
    // Returning before the clear keeps the last highlight when the location is unknown or belongs
    // to another shell.
    if (!match || match->route->shell != ShellKind::Admin)
        return;
    m_selected.clear();
    for (const NavItem &item : navItems()) {
        // Whole paths are compared, not beginnings: a path below "/super-admin/users" does not
        // light up Users.
        if (item.route == match->path)
            m_selected = item.route;
    }
    for (Entry *entry : m_entries)
        entry->setSelected(entry->route() == m_selected);
}

void AdminShellScreen::goTo(const QString &route, bool fromDrawer)
{
    if (fromDrawer)
        closeDrawer();
    m_router.go(route);
}

void AdminShellScreen::confirmSignOut(bool fromDrawer)
{
    if (fromDrawer)
        closeDrawer();
    // The action captures the scope and not the shell, so it can still run after this widget is
    // gone; the scope must outlive it.
    state::AppScope *scope = &m_scope;
    SignOutAction signOut = [scope] { return scope->get<FirebaseAuthNotifier>().signOut(); };
    async::fireAndForget(showLogoutDialog(this, m_scope, std::move(signOut)), QStringLiteral("showLogoutDialog"));
}

// isVisible() is also false while the shell itself is hidden, even if the drawer was left open.
bool AdminShellScreen::isDrawerOpen() const { return m_drawer->isVisible(); }

void AdminShellScreen::openDrawer()
{
    if (m_wide)
        return;
    // Placed before it is shown, because resizeEvent() skips a closed drawer and its geometry may
    // be out of date.
    placeDrawer();
    m_scrim->show();
    // The order of the two raises matters: scrim over the page, then drawer over the scrim.
    m_scrim->raise();
    m_drawer->show();
    m_drawer->raise();
    if (!m_entries.empty())
        m_drawer->setFocus();
}

void AdminShellScreen::closeDrawer()
{
    m_drawer->hide();
    m_scrim->hide();
}

void AdminShellScreen::placeDrawer()
{
    m_scrim->setGeometry(rect());
    // At least 56 of the scrim stays free to press: a window 320 wide gives a drawer of 264, one
    // 360 wide the full 280.
    m_drawer->setGeometry(0, 0, std::min(kAdminDrawerWidth, width() - 56), height());
}

bool AdminShellScreen::eventFilter(QObject *watched, QEvent *event)
{
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    // The event type is checked before the cast; both accepted types are delivered as QKeyEvent.
    if (watched == m_drawer && keyEvent && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Escape closes the open drawer; the router's Escape (going back) must not see it.
        if (event->type() == QEvent::ShortcutOverride) {
            // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it turns the key
            // into an ordinary KeyPress, which comes back here and closes the drawer.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            closeDrawer();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AdminShellScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // First, because widening past the limit closes the drawer and then there is nothing left to
    // place.
    relayout();
    if (isDrawerOpen())
        placeDrawer();
}

void AdminShellScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Returns early when the width class is unchanged, so it cannot be relied on to claim the key
    // again.
    relayout();
    // A frame pushed over this one (a ticket's chat) held the key and let it go when it was
    // popped: the frame shown again takes it back, whatever the width did meanwhile.
    if (!m_wide)
        claimScaffoldKey();
}

QWidget *buildAdminShell(AppRouter &router, QWidget *navigator)
{
    auto *scope = state::AppScope::current();
    if (!scope)
        return plainShell(router, navigator);
    // Made without a parent, so the caller places it; the navigator becomes its child through the
    // row layout.
    return new AdminShellScreen(*scope, router, navigator);
}

} // namespace tolvex
