/*
 * Lays out the desktop frame: banners on top, and below them a sidebar of fixed width beside the
 * page. The sidebar listens to the collapse choice and the current user and rebuilds its whole
 * content when either changes, while the selected section and the unread count are written into
 * the existing entries. Sections and sign-out go out through callbacks from the owner;
 * notifications, support, settings and the console go straight to the router. The page is only
 * lent to this frame: takeChild() has to be called before the frame is deleted if the page is to
 * live on.
 */
#include "features/shell/screens/web_shell.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "features/auth/providers/auth_provider.h"
#include "features/shell/providers/shell_providers.h"
#include "features/shell/widgets/profile_avatar.h"
#include "features/shell/widgets/shell_banners.h"
#include "features/shell/widgets/shell_notifications.h"
#include "features/shell/widgets/sidebar_entry.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/navigator.h"
#include "platform/ui/painted_button.h"
#include "platform/ui/scrolling_column.h"
#include "shared/widgets/global_sync_indicator.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

namespace tolvex {

namespace {

// The three sidebar widths that sidebarWidthFor() picks from. The collapsed one also sets the side
// margins in entries().
constexpr int kCollapsedWidth = 72;
constexpr int kExpandedWidth = 240;
constexpr int kLargeExpandedWidth = 280;
const QColor kAvatarGrey(0x9E, 0x9E, 0x9E);
const QColor kWebShellAmber(0xFF, 0xC1, 0x07);

// The label is read as Latin-1, so it has to stay within that character set.
struct Section {
    ui::Icon icon;
    const char *label;
};
// Indexed by section, so the order has to follow shellSections. These labels are fixed text and do
// not change with the language.
const std::array<Section, shellSections::count> kSections{{
    {ui::Icon::pointOfSale, "POS"},
    {ui::Icon::wallet, "Khata Ledger"},
    {ui::Icon::inventory, "Inventory"},
    {ui::Icon::dashboard, "Dashboard"},
    {ui::Icon::receipt, "Bills"},
}};

// The style has to end with a semicolon, because another declaration is appended to it.
QLabel *styledLabel(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Shop and owner names are user text; as plain text, a name with "<" or "&" is shown as typed
    // and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

// The owner's card at the foot of the expanded sidebar; it leads to the settings.
class OwnerCard : public ui::PaintedButton {
public:
    OwnerCard(const std::optional<UserModel> &user, QWidget *parent) : ui::PaintedButton(parent)
    {
        setObjectName(QStringLiteral("sidebarOwnerCard"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Layouts consult heightForWidth() through this flag of the size policy; without it a name
        // that wraps would not get its second line.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        const QString owner = user ? user->ownerName() : QStringLiteral("User");
        setAccessibleName(owner);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        const auto photo = user ? user->profileImagePath() : std::nullopt;
        row->addWidget(new ProfileAvatar(photo, 16, {kAvatarGrey, Qt::white, 18}, this));
        auto *names = new QVBoxLayout();
        names->setSpacing(0);
        // A long name goes on over a second line rather than lose its end.
        auto *name = styledLabel(owner, QStringLiteral("font-size: 14px; font-weight: 600;"), this);
        name->setObjectName(QStringLiteral("sidebarOwnerName"));
        name->setWordWrap(true);
        names->addWidget(name);
        // The colour is made readable against the 0.10 tint, the strongest of the three fills that
        // paintEvent() uses, so the text is fitted to the pressed state.
        auto *role = styledLabel(QStringLiteral("Owner"),
                                 QStringLiteral("font-size: 12px; color: %1;")
                                     .arg(themeColors::css(themeColors::readableOnTint(this, themeColors::muted(this),
                                                                                       themeColors::withAlpha(themeColors::onSurface(this), 0.10)))),
                                 this);
        names->addWidget(role);
        row->addLayout(names, 1);
        row->addWidget(new ui::IconLabel(ui::Icon::settings, themeColors::muted(this), 18, this));
    }

    // The size comes from the row of widgets inside, as the button has no text or icon of its own
    // to measure.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    // As high as the owner's name needs at the card's width (it may take two lines).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill grows stronger from rest (0.04) over hover (0.07) to press (0.10); press is
        // tested first because the mouse is usually over the card then as well.
        const qreal alpha = isDown() ? 0.10 : (underMouse() ? 0.07 : 0.04);
        painter.setPen(showsFocusRing() ? QPen(themeColors::withAlpha(AppColors::primary, 0.6), 1.5) : QPen(Qt::NoPen));
        painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), alpha));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }
};

} // namespace

// The sidebar: rebuilt whenever the collapse choice, the profile or the window's size class
// changes; the section selection and the unread count are updated in place.
class WebShell::Sidebar : public QWidget {
public:
    // The connections are made before the first rebuild(), and the unread feed before both, since
    // rebuild() ends by reading its count. The feed is a child of the sidebar and outlives the
    // content that rebuild() replaces.
    Sidebar(state::AppScope &scope, Navigator &router, Navigate onNavigate, std::function<void()> onSignOut, int currentIndex,
            QWidget *parent)
        : QWidget(parent), m_scope(scope), m_router(router), m_navigate(std::move(onNavigate)),
          m_signOut(std::move(onSignOut)), m_currentIndex(currentIndex),
          m_unread(new UnreadCountFeed(scope, this))
    {
        setObjectName(QStringLiteral("webSidebar"));
        setAttribute(Qt::WA_StyledBackground);
        // The colours are fixed into the style sheet here; rebuild() does not renew them.
        setStyleSheet(QStringLiteral("#webSidebar { background-color: %1; border-right: 1px solid %2; }")
                          .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto &collapsed = sidebarCollapsedProvider(scope);
        connect(&collapsed, &state::ProviderBase::changed, this, [this] { rebuild(); });
        connect(&scope.get<CurrentUserProvider>(), &state::ProviderBase::changed, this, [this] { rebuild(); });
        connect(m_unread, &UnreadCountFeed::changed, this, [this] { showUnread(); });
        rebuild();
    }

    // Without a stored value, for instance while the provider has none yet, the sidebar counts as
    // expanded.
    bool collapsed() const { return sidebarCollapsedProvider(m_scope).value().value_or(false); }

    // The index is kept as well as shown, because rebuild() creates unselected entries and applies
    // it again.
    void setCurrentIndex(int index)
    {
        m_currentIndex = index;
        for (int i = 0; i < int(m_entries.size()); ++i) {
            if (m_entries[i])
                m_entries[i]->setSelected(i == index);
        }
    }

    // A window that crosses 1920 changes the expanded width.
    void fitWidth() { setFixedWidth(sidebarWidthFor(ResponsiveHelper::screenWidth(this), collapsed())); }

    // Throws the content away and builds it anew from the providers' current values. What has to
    // survive is carried across by hand: the selection, the unread count and the keyboard focus of
    // the toggle.
    void rebuild()
    {
        // Read before the old toggle is replaced. Pressing it by keyboard leads here, and without
        // this step the focus would be lost with the old button.
        const bool wasFocused = m_toggle && m_toggle->hasFocus();
        if (m_content) {
            layout()->removeWidget(m_content);
            // A press on the toggle sets the provider, whose signal can run this while the old
            // toggle is still emitting clicked. Deleting it at once would destroy the sender in
            // the middle of its own signal.
            m_content->deleteLater();
        }
        const bool isCollapsed = collapsed();
        const std::optional<UserModel> user = m_scope.get<CurrentUserProvider>().value();
        // Has to come before identity(), which measures the shop's name against the sidebar's
        // width.
        fitWidth();

        // The helpers below use m_content as the parent of what they make, so it is replaced
        // before they run.
        m_content = new QWidget(this);
        m_content->setObjectName(QStringLiteral("webSidebarContent"));
        auto *column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(identity(user, isCollapsed));
        column->addWidget(toggle(isCollapsed));
        column->addWidget(entries(isCollapsed), 1);

        auto *sync = new QHBoxLayout();
        sync->setContentsMargins(0, 8, 0, 8);
        sync->addStretch(1);
        sync->addWidget(new GlobalSyncIndicator(m_scope, m_content));
        sync->addStretch(1);
        column->addLayout(sync);
        column->addWidget(owner(user, isCollapsed));
        // The footer has no room in the narrow sidebar; a plain gap takes the place of its bottom
        // margin.
        if (!isCollapsed) {
            auto *footer = styledLabel(QStringLiteral("Powered by Tolvex"),
                                       QStringLiteral("font-size: 11px; font-weight: 600; color: %1;")
                                           .arg(themeColors::css(themeColors::muted(this))),
                                       m_content);
            footer->setObjectName(QStringLiteral("sidebarFooter"));
            footer->setAlignment(Qt::AlignCenter);
            footer->setContentsMargins(0, 4, 0, 12);
            column->addWidget(footer);
        } else {
            column->addSpacing(12);
        }
        layout()->addWidget(m_content);
        setCurrentIndex(m_currentIndex);
        showUnread();
        if (wasFocused)
            m_toggle->setFocus(Qt::TabFocusReason);
    }

private:
    // The shop's logo, with its name beside it when expanded. Without a user the name is "My Shop"
    // and there is no logo path.
    QWidget *identity(const std::optional<UserModel> &user, bool isCollapsed)
    {
        auto *box = new QWidget(m_content);
        box->setObjectName(QStringLiteral("sidebarIdentity"));
        box->setMinimumHeight(70);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(isCollapsed ? 0 : 16, 0, isCollapsed ? 0 : 16, 0);
        row->setSpacing(12);
        const auto logo = user ? user->shopLogoPath() : std::nullopt;
        auto *logoWidget = new ShopLogoWidget(logo, 36, 8, 20, box);
        if (isCollapsed) {
            row->addWidget(logoWidget, 0, Qt::AlignCenter);
            return box;
        }
        row->addWidget(logoWidget);
        // The shop's name whole: on one line where it fits beside the logo, else over lines
        // in a smaller size (many shops' names run to four words and more).
        const QString shopName = user ? user->shopName() : QStringLiteral("My Shop");
        QFont large = font();
        large.setPixelSize(18);
        large.setWeight(QFont::Bold);
        // What is left for the name on the logo's line. In a sidebar 240 wide with a logo 36 wide
        // that is 240 - 16 - 16 - 36 - 12 = 160, so a name of 150 stays at 18 pixels and one of
        // 170 drops to 15 and may wrap.
        const int room = width() - row->contentsMargins().left() - row->contentsMargins().right() - logoWidget->width() - row->spacing();
        const int size = QFontMetrics(large).horizontalAdvance(shopName) <= room ? 18 : 15;
        auto *name = styledLabel(shopName, QStringLiteral("font-size: %1px; font-weight: 700;").arg(size), box);
        name->setObjectName(QStringLiteral("sidebarShopName"));
        name->setWordWrap(true);
        name->setContentsMargins(0, 6, 0, 6);
        row->addWidget(name, 1);
        return box;
    }

    // Creates the collapse button and stores it in m_toggle, where rebuild() finds it for the
    // focus. Arrow, tooltip and accessible name describe what a press will do, not the present
    // state.
    QWidget *toggle(bool isCollapsed)
    {
        auto *box = new QWidget(m_content);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 0, 12, 8);
        m_toggle = new ui::IconButton(isCollapsed ? ui::Icon::chevronRight : ui::Icon::chevronLeft,
                                      themeColors::muted(this), 18, box);
        m_toggle->setObjectName(QStringLiteral("sidebarToggle"));
        m_toggle->setPadding(5);
        m_toggle->setRadius(8);
        m_toggle->setBackground(themeColors::withAlpha(themeColors::onSurface(this), 0.05));
        m_toggle->setToolTip(isCollapsed ? QStringLiteral("Expand sidebar") : QStringLiteral("Collapse sidebar"));
        m_toggle->setAccessibleName(m_toggle->toolTip());
        // Does not rebuild anything directly: the provider's change signal does that. The captured
        // value stays true for the button's whole life, since a changed choice brings a new
        // button.
        connect(m_toggle, &QAbstractButton::clicked, this, [this, isCollapsed] {
            // The negation of what is shown: the first press collapses.
            sidebarCollapsedProvider(m_scope).set(!isCollapsed);
        });
        if (isCollapsed)
            row->addWidget(m_toggle, 0, Qt::AlignHCenter);
        else
            row->addWidget(m_toggle, 0, Qt::AlignRight);
        return box;
    }

    // The scrolling middle part: the sections, a divider, then notifications, support, the console
    // if offered, and logout. It refills m_entries and m_notifications for the in-place updates.
    QWidget *entries(bool isCollapsed)
    {
        // When collapsed, the margins leave exactly 44 of the 72 pixels: (72 - 44) / 2 = 14 on
        // each side.
        const int side = isCollapsed ? (kCollapsedWidth - 44) / 2 : 12;
        const auto [scroll, list, column] = ui::scrollingColumn(m_content, {side, 4, side, 4}, 4);
        scroll->setObjectName(QStringLiteral("sidebarEntries"));
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Collapsed entries are centred at their own width; with no alignment set, expanded ones
        // fill the column.
        auto place = [column, isCollapsed](QWidget *entry) {
            column->addWidget(entry, 0, isCollapsed ? Qt::AlignHCenter : Qt::Alignment());
        };
        for (int index = 0; index < shellSections::count; ++index) {
            auto *entry = new SidebarEntry(kSections[index].icon, QLatin1String(kSections[index].label), isCollapsed, list);
            entry->setObjectName(QStringLiteral("sidebarItem_%1").arg(index));
            connect(entry, &QAbstractButton::clicked, this, [this, index] {
                // Calling an empty std::function throws, so a shell given no callback ignores the
                // click instead.
                if (m_navigate)
                    m_navigate(index);
            });
            m_entries[index] = entry;
            place(entry);
        }
        auto *divider = new QFrame(list);
        divider->setFrameShape(QFrame::HLine);
        column->addSpacing(4);
        column->addWidget(divider);
        column->addSpacing(4);

        // The old entry lives on until its deferred deletion, so the QPointer has not cleared
        // itself yet. Reset here, it stays null when collapsed, and showUnread() leaves the
        // outgoing entry alone.
        m_notifications = nullptr;
        if (isCollapsed) {
            // The bell is a widget of its own that gets the scope, so showUnread() has nothing to
            // update in this state.
            place(makeNotificationBell(m_scope, list));
        } else {
            m_notifications = new SidebarEntry(ui::Icon::bell, QStringLiteral("Notifications"), false, list);
            m_notifications->setObjectName(QStringLiteral("sidebarNotifications"));
            connect(m_notifications, &QAbstractButton::clicked, this,
                    [this] { m_router.push(QStringLiteral("/notifications")); });
            place(m_notifications);
        }
        auto *support = new SidebarEntry(ui::Icon::supportAgent, QStringLiteral("Support"), isCollapsed, list);
        support->setObjectName(QStringLiteral("sidebarSupport"));
        connect(support, &QAbstractButton::clicked, this, [this] { m_router.push(QStringLiteral("/support")); });
        place(support);
        if (consoleEntry::isOffered(m_scope)) {
            auto *console = new SidebarEntry(ui::Icon::adminPanel, consoleEntry::label, isCollapsed, list);
            console->setObjectName(QStringLiteral("sidebarAdminConsole"));
            connect(console, &QAbstractButton::clicked, this, [this] { m_router.go(consoleEntry::route); });
            place(console);
        }
        auto *logout = new SidebarEntry(ui::Icon::logout, QStringLiteral("Logout"), isCollapsed, list);
        logout->setObjectName(QStringLiteral("sidebarLogout"));
        connect(logout, &QAbstractButton::clicked, this, [this] {
            if (m_signOut)
                m_signOut();
        });
        place(logout);
        // Takes up the spare height, which keeps the entries together at the top.
        column->addStretch(1);
        scroll->setWidget(list);
        return scroll;
    }

    // The way to the settings at the foot: a gear when collapsed, the owner's card when expanded.
    // Both are handled as QAbstractButton so that one connection serves either.
    QWidget *owner(const std::optional<UserModel> &user, bool isCollapsed)
    {
        auto *box = new QWidget(m_content);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 0, 12, isCollapsed ? 0 : 8);
        QAbstractButton *button = nullptr;
        if (isCollapsed) {
            auto *settings = new ui::IconButton(ui::Icon::settings, themeColors::muted(this), 20, box);
            settings->setObjectName(QStringLiteral("sidebarSettings"));
            settings->setPadding(12);
            settings->setRadius(10);
            settings->setBackground(themeColors::withAlpha(themeColors::onSurface(this), 0.05));
            settings->setToolTip(QStringLiteral("Settings"));
            settings->setAccessibleName(QStringLiteral("Settings"));
            row->addWidget(settings, 0, Qt::AlignHCenter);
            button = settings;
        } else {
            button = new OwnerCard(user, box);
            row->addWidget(button);
        }
        connect(button, &QAbstractButton::clicked, this, [this] { m_router.go(QStringLiteral("/settings/general")); });
        return box;
    }

    // Writes the feed's count into the notifications entry, on a change and after a rebuild. With
    // a count of 3 the entry gets the active bell in amber; at 0 it gets the plain bell and an
    // invalid colour, and the zero is passed on too.
    void showUnread()
    {
        if (!m_notifications)
            return;
        const int count = m_unread->count();
        m_notifications->setIcon(count > 0 ? ui::Icon::bellActive : ui::Icon::bell, count > 0 ? kWebShellAmber : QColor());
        m_notifications->setCount(count);
    }

    state::AppScope &m_scope;
    Navigator &m_router;
    Navigate m_navigate;
    std::function<void()> m_signOut;
    // Outlives the content, so a rebuild can mark the same section again.
    int m_currentIndex;
    UnreadCountFeed *m_unread;
    // The replaceable part, holding what the sidebar shows; null until the first rebuild().
    QWidget *m_content = nullptr;
    // A plain pointer into m_content. It stays usable because toggle() assigns the new button
    // before the old content is really deleted.
    ui::IconButton *m_toggle = nullptr;
    std::array<QPointer<SidebarEntry>, shellSections::count> m_entries{};
    QPointer<SidebarEntry> m_notifications;
};

// Builds the frame around a page that the layout reparents into it. The outer layout has to remain
// a QVBoxLayout: AppShell casts to that type to insert the demo banner at the top, and would leave
// it out otherwise.
WebShell::WebShell(state::AppScope &scope, Navigator &router, QWidget *child, int currentIndex, Navigate onNavigate,
                   std::function<void()> onSignOut, QWidget *parent)
    : QWidget(parent), m_child(child), m_currentIndex(currentIndex)
{
    setObjectName(QStringLiteral("webShell"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    addShellBanners(column, this, scope);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(scope, router, std::move(onNavigate), std::move(onSignOut), currentIndex, this);
    row->addWidget(m_sidebar);
    // The page has the stretch, so it takes up or gives back the width when the sidebar collapses
    // or expands.
    row->addWidget(child, 1);
    column->addLayout(row, 1);
}

WebShell::~WebShell() = default;

// Hands the page back hidden and without a parent, so from here on the caller is responsible for
// it. A second call returns null, as does one when there is no page.
QWidget *WebShell::takeChild()
{
    QWidget *child = m_child;
    if (child) {
        layout()->removeWidget(child);
        child->hide();
        child->setParent(nullptr);
    }
    // Forgets the page, so that this frame no longer refers to a widget it has given away.
    m_child = nullptr;
    return child;
}

// Changes the highlight only; moving to another page is the router's business.
void WebShell::setCurrentIndex(int index)
{
    m_currentIndex = index;
    m_sidebar->setCurrentIndex(index);
}

// Answers from the stored choice and not from the present width.
bool WebShell::isCollapsed() const { return m_sidebar->collapsed(); }

int WebShell::sidebarWidth() const { return m_sidebar->width(); }

// Collapsing takes precedence over the window's size: a collapsed sidebar is 72 wide in the
// largest window too. Expanded, it is 280 where isDesktopLarge() holds and 240 elsewhere.
int WebShell::sidebarWidthFor(int windowWidth, bool collapsed)
{
    if (collapsed)
        return kCollapsedWidth;
    return ResponsiveHelper::isDesktopLarge(windowWidth) ? kLargeExpandedWidth : kExpandedWidth;
}

void WebShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The expanded width depends on the window, so it is set again on a resize. While the size
    // class stays the same the value is unchanged and nothing moves.
    m_sidebar->fitWidth();
}

} // namespace tolvex
