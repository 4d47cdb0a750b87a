/*
 * Puts navigation, banners and profile controls around one page widget and swaps that frame when
 * the window's width class changes. relayout() is the one place that builds a frame: a WebShell
 * for the desktop, a Compact for tablet and phone, with the page taken out of the old frame first.
 * A click marks no section itself: it sends the router to a route, locationChanged reaches
 * followLocation(), and that stores m_index and passes it to the frame. m_layout tells which type
 * m_frame points to, so the two have to change together.
 */
#include "features/shell/screens/app_shell.h"

#include "core/design/app_colors.h"
#include "core/design/app_sizes.h"
#include "core/theme/responsive_helper.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/demo_mode_banner.h"
#include "features/shell/providers/shell_providers.h"
#include "features/shell/screens/web_shell.h"
#include "features/shell/widgets/profile_avatar.h"
#include "features/shell/widgets/profile_sheet.h"
#include "features/shell/widgets/shell_banners.h"
#include "features/shell/widgets/shell_notifications.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/scrolling_column.h"
#include "platform/ui/text_label.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/painted_button.h"
#include "router/app_router.h"
#include "router/route_pages.h"
#include "shared/widgets/global_sync_indicator.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/theme_colors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

namespace tolvex {

namespace {

// Tint behind the selected rail entry, drawn at 10% opacity; the icon on top takes
// AppColors::primary instead.
const QColor kRailSelected(0x63, 0x66, 0xF1);

struct BarItem {
    ui::Icon icon;
    ui::Icon activeIcon;
};
// Indexed by section, so the order has to be that of shellSections and of barLabels(). An
// initialiser too many fails to compile, but one too few would leave a default icon pair at the
// end.
const std::array<BarItem, shellSections::count> kBarItems{{
    {ui::Icon::pointOfSale, ui::Icon::pointOfSaleFilled},
    {ui::Icon::peopleOutline, ui::Icon::peopleFilled},
    {ui::Icon::inventory, ui::Icon::inventoryFilled},
    {ui::Icon::dashboard, ui::Icon::dashboardFilled},
    {ui::Icon::receipt, ui::Icon::receiptFilled},
}};

// Section names in the order of kBarItems. Callers index the list up to shellSections::count, so
// it needs at least that many entries. The first and last are fixed text; the middle three follow
// the context widget's language.
QStringList barLabels(const QWidget *context)
{
    const AppLocalizations texts = l10n(context);
    return {QStringLiteral("POS"), texts.khata(), texts.products(), texts.dashboard(), QStringLiteral("Bills")};
}

using ui::PaintedButton;

// One entry of the tablet rail: a 48-high target with its icon centred; no label, no tooltip.
class NavItem : public PaintedButton {
public:
    NavItem(ui::Icon icon, const QString &name, QWidget *parent) : PaintedButton(parent), m_icon(icon)
    {
        // The button shows no text, so this name is all that a screen reader has to go by.
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        // Mirrors the state as a dynamic property, which can be read from outside without access
        // to m_selected.
        setProperty("selected", selected);
        update();
    }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 0.75 inset is half the 1.5 wide focus pen, which keeps the ring inside the widget.
        // In an item 72 wide the box runs from 8.75 to 63.25 and is 46.5 high.
        const QRectF box = QRectF(rect()).adjusted(8.75, 0.75, -8.75, -0.75);
        // Selection wins over hover: a selected entry keeps its tint under the mouse. The focus
        // ring is drawn separately below and can appear on top of either.
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeColors::withAlpha(kRailSelected, 0.10));
            painter.drawRoundedRect(box, 12, 12);
        } else if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), 0.05));
            painter.drawRoundedRect(box, 12, 12);
        }
        if (showsFocusRing()) {
            painter.setPen(QPen(themeColors::withAlpha(AppColors::primary, 0.6), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 12, 12);
        }
        const QColor color = m_selected ? AppColors::primary : themeColors::muted(this);
        // Centres the 24 pixel icon: in a 72 by 48 item it starts at (24, 12). The device pixel
        // ratio is passed so that the pixmap suits the screen's density.
        painter.drawPixmap((width() - 24) / 2, (height() - 24) / 2, ui::Icons::pixmap(m_icon, color, 24, devicePixelRatioF()));
    }

private:
    ui::Icon m_icon;
    bool m_selected = false;
};

// One item of the phone's bottom bar: its icon (filled while selected) over its label.
class BottomNavItem : public PaintedButton {
public:
    BottomNavItem(BarItem icons, const QString &label, QWidget *parent) : PaintedButton(parent), m_icons(icons)
    {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(60);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        setProperty("selected", selected);
        update();
    }
    QSize sizeHint() const override { return {64, 60}; }
    // Lets the bar shrink below the preferred 64 per item on narrow phones; paintEvent() then
    // elides the label. With a script scale of 1 the minimum is 44 wide (11 * 4), or 48 while
    // selected (12 * 4).
    QSize minimumSizeHint() const override
    {
        return {std::min(64, labelFont().pixelSize() * 4), 60};
    }

protected:
    // The one source of the label's font, used for both measuring and painting, so that the two
    // agree. It depends on the text as well as on the selection, so it is worked out per call
    // rather than stored.
    QFont labelFont() const
    {
        QFont font = this->font();
        // Hindi and Telugu labels are drawn a little larger, so that they read as large as "POS".
        font.setPixelSize(qRound((m_selected ? 12 : 11) * ui::Fonts::scriptScale(text())));
        font.setWeight(m_selected ? QFont::DemiBold : QFont::Medium);
        return font;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Focus and press share one fill here, and hover has no effect, unlike in the rail.
        if (showsFocusRing() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), 0.06));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 12, 12);
        }
        // The selected colour goes through readable() because the label is small text in that
        // colour, not just an icon.
        const QColor color = m_selected ? themeColors::readable(this, AppColors::primary) : themeColors::muted(this);
        const ui::Icon icon = m_selected ? m_icons.activeIcon : m_icons.icon;
        painter.drawPixmap((width() - 24) / 2, 8, ui::Icons::pixmap(icon, color, 24, devicePixelRatioF()));
        const QFont font = labelFont();
        painter.setFont(font);
        painter.setPen(color);
        // The icon takes rows 8 to 32 and the label rows 36 to 54 of the 60 high item. Two pixels
        // stay free at each side, so an item 64 wide elides its label beyond 60.
        const QRect textBox(2, 36, width() - 4, 18);
        painter.drawText(textBox, Qt::AlignCenter, QFontMetrics(font).elidedText(text(), Qt::ElideRight, textBox.width()));
    }

private:
    BarItem m_icons;
    bool m_selected = false;
};

// The round profile photo of the phone's app bar, as a button.
class AvatarButton : public PaintedButton {
public:
    // The path is read once here. A changed photo shows up because Compact builds a whole new app
    // bar when the profile changes.
    AvatarButton(const std::optional<QString> &path, QWidget *parent) : PaintedButton(parent)
    {
        setObjectName(QStringLiteral("profileButton"));
        setAccessibleName(QStringLiteral("Profile"));
        setToolTip(QStringLiteral("Profile"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(40, 40);
        auto *avatar = new ProfileAvatar(path, 16, {themeColors::withAlpha(AppColors::primary, 0.10), AppColors::primary, 16}, this);
        // The avatar covers most of the button; without this it would be the widget under the
        // mouse, and the button depends on getting the clicks itself.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatar->move(4, 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest there is nothing to paint: the avatar is a child widget and draws itself. The
        // disc behind it appears on hover, press or focus.
        if (!(underMouse() || isDown() || showsFocusRing()))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(showsFocusRing() ? QPen(themeColors::withAlpha(AppColors::primary, 0.6), 1.5) : QPen(Qt::NoPen));
        painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), 0.06));
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
};

QFrame *hairline(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

// Makes a card-coloured strip with a one pixel line on one side. The edge is the CSS property
// name, such as "border-bottom" for the app bar. The colours are read from the parent at build
// time.
QWidget *cardStrip(const QString &name, const QString &edge, QWidget *parent)
{
    auto *strip = new QWidget(parent);
    strip->setObjectName(name);
    // A plain QWidget does not paint a style sheet background without this attribute.
    strip->setAttribute(Qt::WA_StyledBackground);
    // The #name selector limits the border to the strip itself; a bare declaration would pass to
    // the widgets inside it too.
    strip->setStyleSheet(QStringLiteral("#%1 { background-color: %2; %3: 1px solid %4; }")
                             .arg(name, themeColors::css(themeColors::card(parent)), edge,
                                  themeColors::css(themeColors::divider(parent))));
    return strip;
}

} // namespace

// The tablet and phone frame: app bar (phone), banners, rail (tablet) beside the page, bottom bar
// (phone). It keeps the controls whose state follows the location and the profile.
class AppShell::Compact : public QWidget {
public:
    // Adding the child to the row also reparents it into this frame, so the frame's destruction
    // would delete the page. AppShell::relayout() therefore detaches it first.
    Compact(AppShell &shell, Layout layout, QWidget *child) : QWidget(&shell), m_shell(shell)
    {
        setObjectName(layout == Layout::tablet ? QStringLiteral("tabletShell") : QStringLiteral("phoneShell"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (layout == Layout::phone) {
            // An empty slot holds the app bar's place at the top, so that rebuildProfileParts()
            // can swap the bar without knowing its index in the column.
            m_appBarSlot = new QVBoxLayout();
            column->addLayout(m_appBarSlot);
        }
        column->addWidget(new DemoModeBanner(shell.m_scope, shell.m_router, this));
        addShellBanners(column, this, shell.m_scope);
        auto *row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (layout == Layout::tablet) {
            m_railSlot = new QVBoxLayout();
            row->addLayout(m_railSlot);
        }
        // The page takes the stretch, so the rail beside it keeps its fixed width and the page
        // gets the rest.
        row->addWidget(child, 1);
        column->addLayout(row, 1);
        if (layout == Layout::phone)
            column->addWidget(bottomBar());
        // Has to follow the creation of the slots and the bottom bar: it fills the slots that
        // exist and then marks the current section in both bars.
        rebuildProfileParts();
        // With this frame as the context object, the connection ends when relayout() deletes the
        // frame.
        connect(&shell.m_scope.get<CurrentUserProvider>(), &state::ProviderBase::changed, this, [this] { rebuildProfileParts(); });
    }

    // Marks the item at the index and clears the others; an index that matches none clears them
    // all. The null checks matter because a layout has either the rail or the bottom bar, so one
    // of the two arrays is empty.
    void setCurrentIndex(int index)
    {
        for (int i = 0; i < shellSections::count; ++i) {
            if (m_railItems[i])
                static_cast<NavItem *>(m_railItems[i].data())->setSelected(i == index);
            if (m_barItems[i])
                static_cast<BottomNavItem *>(m_barItems[i].data())->setSelected(i == index);
        }
    }

    // Updates the bottom bar in place, which keeps the selection and the keyboard focus where they
    // are. The accessible name is a separate string and has to be set along with the text.
    void retranslate()
    {
        const QStringList labels = barLabels(this);
        for (int i = 0; i < shellSections::count; ++i) {
            if (m_barItems[i]) {
                m_barItems[i]->setText(labels[i]);
                m_barItems[i]->setAccessibleName(labels[i]);
            }
        }
    }

private:
    // The parts that show the shop's identity are made again when the profile changes.
    void rebuildProfileParts()
    {
        // Empty while there is no user; the builders then fall back to "My Shop" and to no logo or
        // photo path.
        const std::optional<UserModel> user = m_shell.m_scope.get<CurrentUserProvider>().value();
        if (m_appBarSlot)
            replace(m_appBarSlot, m_appBar, appBar(user));
        if (m_railSlot)
            replace(m_railSlot, m_rail, rail(user));
        // New rail items start unselected, so the selection has to be applied again after a
        // rebuild.
        setCurrentIndex(m_shell.m_index);
    }

    // Swaps the widget in a slot. The next one is already built when this runs, so m_railItems
    // holds the new buttons by then and the old rail's end does not clear them.
    void replace(QVBoxLayout *slot, QPointer<QWidget> &current, QWidget *next)
    {
        if (current) {
            slot->removeWidget(current);
            // Deletion waits for the event loop, so a control of the old bar that is still
            // handling an event when the profile changes is not destroyed under it.
            current->deleteLater();
        }
        current = next;
        slot->addWidget(next, 1);
    }

    // Builds a new phone app bar from the given profile; rebuildProfileParts() puts it into its
    // slot.
    QWidget *appBar(const std::optional<UserModel> &user)
    {
        auto *bar = cardStrip(QStringLiteral("phoneAppBar"), QStringLiteral("border-bottom"), this);
        bar->setFixedHeight(56);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 0, 8, 0);
        row->setSpacing(0);
        row->addWidget(new ShopLogoWidget(user ? user->shopLogoPath() : std::nullopt, 28, 6, 16, bar));
        row->addSpacing(10);
        // A long name goes on over a second line rather than lose its end.
        auto *name = ui::textLabel(user ? user->shopName() : QStringLiteral("My Shop"), bar);
        name->setObjectName(QStringLiteral("appBarShopName"));
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; background: transparent;"));
        row->addWidget(name, 1);
        row->addSpacing(4);
        row->addWidget(new GlobalSyncIndicator(m_shell.m_scope, bar));
        row->addWidget(makeNotificationBell(m_shell.m_scope, bar));
        auto *profile = new AvatarButton(user ? user->profileImagePath() : std::nullopt, bar);
        connect(profile, &QAbstractButton::clicked, &m_shell, &AppShell::showProfileSheet);
        row->addWidget(profile);
        return bar;
    }

    // Builds the tablet rail from top to bottom: logo, scrolling sections, sync indicator, then
    // the fixed entries. It also refills m_railItems, so the caller has to apply the selection
    // afterwards.
    QWidget *rail(const std::optional<UserModel> &user)
    {
        auto *rail = cardStrip(QStringLiteral("tabletRail"), QStringLiteral("border-right"), this);
        // 72 is the lower limit, whatever sidebarWidth() gives.
        rail->setFixedWidth(std::max(72, AppSizes::sidebarWidth(this)));
        auto *column = new QVBoxLayout(rail);
        column->setContentsMargins(0, 0, 0, 8);
        column->setSpacing(0);
        auto *logoBox = new QWidget(rail);
        logoBox->setFixedHeight(64);
        auto *logoRow = new QHBoxLayout(logoBox);
        logoRow->setContentsMargins(0, 0, 0, 0);
        logoRow->addWidget(new ShopLogoWidget(user ? user->shopLogoPath() : std::nullopt, 36, 8, 20, logoBox), 0, Qt::AlignCenter);
        column->addWidget(logoBox);
        column->addWidget(hairline(rail));

        // Only the sections scroll. In a low window they give up height while support, settings
        // and logout below stay in reach.
        const auto [scroll, list, entries] = ui::scrollingColumn(rail, {0, 8, 0, 8}, 4);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const QStringList names = barLabels(this);
        for (int index = 0; index < shellSections::count; ++index) {
            // The rail uses the filled icon in both states; the tint and the colour alone show the
            // selection. The name serves screen readers, as the item has no label.
            auto *item = new NavItem(kBarItems[index].activeIcon, names[index], list);
            item->setObjectName(QStringLiteral("railItem_%1").arg(index));
            // The click just asks the router to move. The highlight changes when the new location
            // comes back through followLocation().
            connect(item, &QAbstractButton::clicked, &m_shell, [this, index] { m_shell.navigate(index); });
            m_railItems[index] = item;
            entries->addWidget(item);
        }
        entries->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);

        auto *sync = new QHBoxLayout();
        sync->setContentsMargins(0, 8, 0, 8);
        sync->addWidget(new GlobalSyncIndicator(m_shell.m_scope, rail), 0, Qt::AlignHCenter);
        column->addLayout(sync);
        column->addWidget(hairline(rail));
        column->addSpacing(8);
        auto *support = new NavItem(ui::Icon::supportAgent, QStringLiteral("Support"), rail);
        support->setObjectName(QStringLiteral("railSupport"));
        // push() puts support over the current page, so the section below is kept; settings and
        // the console use go(), which replaces the stack.
        connect(support, &QAbstractButton::clicked, &m_shell, [this] { m_shell.m_router.push(QStringLiteral("/support")); });
        column->addWidget(support);
        // Asked once per build, so a changed answer shows when the rail is next built, for
        // instance after a profile change.
        if (consoleEntry::isOffered(m_shell.m_scope)) {
            auto *console = new NavItem(ui::Icon::adminPanel, consoleEntry::label, rail);
            console->setObjectName(QStringLiteral("railAdminConsole"));
            console->setToolTip(consoleEntry::label);
            connect(console, &QAbstractButton::clicked, &m_shell, [this] { m_shell.m_router.go(consoleEntry::route); });
            column->addWidget(console);
        }
        auto *settings = new NavItem(ui::Icon::settings, QStringLiteral("Settings"), rail);
        settings->setObjectName(QStringLiteral("railSettings"));
        connect(settings, &QAbstractButton::clicked, &m_shell,
                [this] { m_shell.m_router.go(QStringLiteral("/settings/general")); });
        column->addWidget(settings);
        auto *logout = new NavItem(ui::Icon::logout, QStringLiteral("Logout"), rail);
        logout->setObjectName(QStringLiteral("railLogout"));
        connect(logout, &QAbstractButton::clicked, &m_shell, [this] { m_shell.confirmSignOut(); });
        column->addWidget(logout);
        return rail;
    }

    // Built once per frame, since nothing in it depends on the profile; language changes reach it
    // through retranslate().
    QWidget *bottomBar()
    {
        auto *bar = cardStrip(QStringLiteral("bottomNavBar"), QStringLiteral("border-top"), this);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(0);
        const QStringList labels = barLabels(this);
        for (int index = 0; index < shellSections::count; ++index) {
            auto *item = new BottomNavItem(kBarItems[index], labels[index], bar);
            item->setObjectName(QStringLiteral("bottomNavItem_%1").arg(index));
            connect(item, &QAbstractButton::clicked, &m_shell, [this, index] { m_shell.navigate(index); });
            m_barItems[index] = item;
            // Equal stretch shares the width evenly, so the items keep their places whatever the
            // length of their labels.
            row->addWidget(item, 1);
        }
        return bar;
    }

    // The shell is this widget's parent, so the reference stays valid for as long as the frame
    // lives.
    AppShell &m_shell;
    // Null in the tablet layout, as m_railSlot is in the phone layout. rebuildProfileParts() uses
    // that to decide which part to build.
    QVBoxLayout *m_appBarSlot = nullptr;
    QVBoxLayout *m_railSlot = nullptr;
    QPointer<QWidget> m_appBar;
    QPointer<QWidget> m_rail;
    // Null in the phone layout. Held as base class pointers; setCurrentIndex() may cast them to
    // NavItem because rail() stores nothing else here, and likewise for the bar items.
    std::array<QPointer<QAbstractButton>, shellSections::count> m_railItems{};
    std::array<QPointer<QAbstractButton>, shellSections::count> m_barItems{};
};

AppShell::AppShell(state::AppScope &scope, AppRouter &router, QWidget *child, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_child(child)
{
    setObjectName(QStringLiteral("appShell"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    followSessionProfile(scope);
    // Connected first and then called once by hand, because the signal reports later changes and
    // not the location the shell starts at. There is no frame yet, so that call just stores
    // m_index, which relayout() then hands to the first frame.
    connect(&router, &AppRouter::locationChanged, this, &AppShell::followLocation);
    followLocation(router.location());
    relayout(true);
}

AppShell::~AppShell() = default;

// Both desktop classes leave the switch and share the last return, since the wider one differs in
// sidebar width and not in layout.
AppShell::Layout AppShell::layoutFor(int windowWidth)
{
    switch (ResponsiveHelper::getDeviceType(windowWidth)) {
    case DeviceType::mobile: return Layout::phone;
    case DeviceType::tablet: return Layout::tablet;
    case DeviceType::desktop:
    case DeviceType::desktopLarge: break;
    }
    return Layout::desktop;
}

// The cast is sound because relayout() builds a WebShell exactly when m_layout is desktop. If the
// page is gone there is no frame, and the result is null in that layout as well.
WebShell *AppShell::webShell() const { return m_layout == Layout::desktop ? static_cast<WebShell *>(m_frame) : nullptr; }

// Leaves m_index alone: the selection follows once the router reports the new location.
void AppShell::navigate(int index)
{
    const QString route = shellSections::route(index);
    if (!route.isEmpty())
        m_router.go(route);
}

void AppShell::followLocation(const QString &location)
{
    // Pages pushed over the shell (notifications, support) leave the selection as it was.
    const auto match = m_router.routes().match(location);
    if (!match || match->route->shell != ShellKind::App)
        return;
    // Stored even without a frame, so that the next one built starts on the right section.
    m_index = shellSections::indexOf(match->path);
    if (auto *web = webShell())
        web->setCurrentIndex(m_index);
    else if (m_frame)
        static_cast<Compact *>(m_frame)->setCurrentIndex(m_index);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout(false);
}

// The width seen at construction may not be that of the window the shell ends up in, so it is
// checked again when the shell appears.
void AppShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    relayout(false);
}

// The desktop frame is left out because its section labels are fixed text.
void AppShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && m_layout != Layout::desktop && m_frame)
        static_cast<Compact *>(m_frame)->retranslate();
}

// Replaces the frame if the width calls for another layout, or in any case when forced. The page
// widget itself is moved and not remade, so its state survives the change.
void AppShell::relayout(bool force)
{
    const Layout next = layoutFor(ResponsiveHelper::screenWidth(this));
    // Runs on each resize, so it has to end here cheaply while the width class stays the same.
    if (!force && m_built && next == m_layout)
        return;
    QWidget *child = m_child;
    if (m_frame) {
        // webShell() still judges by the old m_layout here, which is why m_layout is not updated
        // until the old frame is gone.
        if (auto *web = webShell()) {
            web->takeChild();
        } else if (child) {
            // A widget without a parent is a window of its own, so the page stays hidden until it
            // sits in the new frame. Left as a child, it would be deleted with the old one.
            child->hide();
            child->setParent(nullptr);
        }
        layout()->removeWidget(m_frame);
        delete m_frame;
        m_frame = nullptr;
    }
    m_layout = next;
    m_built = true;
    // The page is held by a QPointer and may have been destroyed elsewhere; then the shell stays
    // without a frame.
    if (!child)
        return;
    if (next == Layout::desktop) {
        // The sidebar gets callbacks for sections and sign-out, so both take the same path as in
        // the other layouts.
        auto *web = new WebShell(m_scope, m_router, child, m_index, [this](int index) { navigate(index); },
                                 [this] { confirmSignOut(); }, this);
        // The demo strip runs above the web shell's own banners, across sidebar and page.
        if (auto *column = qobject_cast<QVBoxLayout *>(web->layout()))
            column->insertWidget(0, new DemoModeBanner(m_scope, m_router, web));
        m_frame = web;
    } else
        m_frame = new Compact(*this, next, child);
    layout()->addWidget(m_frame);
    // Undoes the hide() from the detaching step.
    child->show();
    if (auto *compact = next == Layout::desktop ? nullptr : static_cast<Compact *>(m_frame))
        compact->setCurrentIndex(m_index);
}

void AppShell::showProfileSheet()
{
    const std::optional<UserModel> user = m_scope.get<CurrentUserProvider>().value();
    QPointer<AppShell> self(this);
    // Wraps an action so that it runs only while the shell still exists. The sheet keeps these
    // callbacks, and the shell may be gone by the time one is chosen.
    auto act = [self](std::function<void(AppShell &)> action) {
        return [self, action = std::move(action)] {
            if (self)
                action(*self);
        };
    };
    // Filled by position, so the order has to match the fields of Actions. The last one,
    // adminConsole, stays empty unless the console is offered below.
    ProfileSheet::Actions actions{
        act([](AppShell &shell) { shell.m_router.go(QStringLiteral("/settings/account")); }),
        act([](AppShell &shell) { shell.m_router.go(QStringLiteral("/settings/general")); }),
        act([](AppShell &shell) { shell.m_router.push(QStringLiteral("/support")); }),
        act([](AppShell &shell) { shell.confirmSignOut(); }),
        {},
    };
    if (consoleEntry::isOffered(m_scope))
        actions.adminConsole = act([](AppShell &shell) { shell.m_router.go(consoleEntry::route); });
    ui::BottomSheetOptions options;
    options.isScrollControlled = true;
    ui::BottomSheet::open(this, new ProfileSheet(user, std::move(actions)), options);
}

// Starts the dialog and returns at once; nothing here waits for the answer.
void AppShell::confirmSignOut()
{
    state::AppScope *scope = &m_scope;
    // Captures the scope and not the shell, so signing out does not depend on the shell outliving
    // the dialog. The scope has to live until then.
    SignOutAction signOut = [scope] { return scope->get<FirebaseAuthNotifier>().signOut(); };
    async::fireAndForget(showLogoutDialog(this, m_scope, std::move(signOut)), QStringLiteral("showLogoutDialog"));
}

QWidget *buildAppShell(AppRouter &router, QWidget *navigator)
{
    // Without an application scope (tools, router tests) there is nothing to show around the
    // page but the page.
    auto *scope = state::AppScope::current();
    if (!scope)
        return plainShell(router, navigator);
    // Created without a parent: the caller has to place it in a widget tree or delete it.
    return new AppShell(*scope, router, navigator);
}

} // namespace tolvex
