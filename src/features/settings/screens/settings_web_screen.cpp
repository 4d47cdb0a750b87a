/*
 * Shows the settings page for one tab, either wide with a top bar and side navigation or narrow
 * with an app bar and chips. The constructor only reads the tab from the route text and attaches
 * to the form; resizeEvent builds the widgets once a width is known. They are thrown away and
 * built again when the width crosses the limit or the theme turns dark or light. Typed values live
 * in the form, so a rebuild keeps them. Choosing a tab sends a new route to the router and leaves
 * m_tab untouched. Both layouts draw their tabs from one table and share the builders of the save
 * button and the tab content.
 */
#include "features/settings/screens/settings_web_screen.h"

#include "core/design/app_colors.h"
#include "features/auth/providers/auth_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/screens/settings_tabs.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/shop_logo_widget.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

// The one table behind the route names, the side navigation, the chips and the headings. The rows
// must stand in the order of the SettingsTab values, because settingsTabInfo() uses the value as
// the index; the same order is the one shown on screen.
const std::array<SettingsTabInfo, 4> &settingsTabs()
{
    // Built on the first call and kept until the program ends, so the references that the builders
    // hold to a row stay valid.
    static const std::array<SettingsTabInfo, 4> tabs{{
        {SettingsTab::general, QStringLiteral("general"), ui::Icon::settings, QStringLiteral("General"),
         QStringLiteral("General Settings"),
         QStringLiteral("Manage your shop profile, business details, and customize your app branding.")},
        {SettingsTab::account, QStringLiteral("account"), ui::Icon::person, QStringLiteral("Account"),
         QStringLiteral("Account Settings"), QStringLiteral("Manage your personal profile and security preferences.")},
        {SettingsTab::hardware, QStringLiteral("hardware"), ui::Icon::pointOfSale, QStringLiteral("Hardware"),
         QStringLiteral("System Settings"),
         QStringLiteral("Configure your shop's hardware, cloud synchronization, and localized app preferences.")},
        {SettingsTab::billing, QStringLiteral("billing"), ui::Icon::receipt, QStringLiteral("Billing"),
         QStringLiteral("Invoice & Billing Settings"),
         QStringLiteral("Customize your invoice appearance, tax rules, and digital payment integrations.")},
    }};
    return tabs;
}

// The index is not range-checked: a new SettingsTab value needs its row in the table, at the
// position equal to its value.
const SettingsTabInfo &settingsTabInfo(SettingsTab tab) { return settingsTabs()[std::size_t(tab)]; }

// Compares the text exactly, case included: "billing" gives the billing tab, while "Billing", an
// empty text or an unknown name falls through to the general tab.
SettingsTab settingsTabFromRoute(const QString &text)
{
    for (const SettingsTabInfo &info : settingsTabs()) {
        if (info.name == text)
            return info.tab;
    }
    return SettingsTab::general;
}

// The limit itself counts as wide: 1024 gives the wide layout, 1023 the narrow one. The width
// passed in is that of this widget, not of the whole window.
bool SettingsWebScreen::isWideWidth(int width) { return width >= 1024; }

// No content is built here, because the layout to choose depends on a width that is not settled
// yet.
SettingsWebScreen::SettingsWebScreen(state::AppScope &scope, Navigator &router, const QString &tab, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_tab(settingsTabFromRoute(tab)),
      m_form(SettingsForm::shared(scope))
{
    setObjectName(QStringLiteral("settingsWebScreen"));
    // The printer read below starts only while the list is empty and no read is running, so a
    // screen made during a read does not start a second one. A read that ended with an empty list
    // is tried again by the next screen.
    m_form->setHost(this);
    // The printer list is read once per visit to the settings, not once per tab.
    if (m_form->availablePrinters().isEmpty() && !m_form->isLoadingPrinters())
        async::fireAndForget(SettingsForm::loadAvailablePrinters(m_form.get()), QStringLiteral("loadAvailablePrinters"));
    // Has to exist before the first rebuild(), which adds the body through layout().
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

SettingsWebScreen::~SettingsWebScreen() = default;

// Qt sends a resize event before a widget is first shown, which makes this the place of the first
// build too. m_built forces that build whatever m_wide holds; after it, only crossing the limit
// counts: going from 1100 to 1030 keeps the widgets, going on to 1000 replaces them.
void SettingsWebScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = isWideWidth(event->size().width());
    if (!m_built || wide != m_wide) {
        // Set before rebuild(), which picks the layout from it, as buildTabContent() does its
        // margins and the context it hands to the tab builder.
        m_wide = wide;
        m_built = true;
        rebuild();
    }
}

void SettingsWebScreen::rebuild()
{
    // The form keeps what was typed; only the widgets are made anew.
    if (m_body) {
        // Deletion waits for the event loop, so the old body is hidden first: a hidden widget
        // takes no room in the layout, and the new body gets the full area at once.
        m_body->hide();
        // Deferred because a rebuild can be set off while an event of a widget inside the old body
        // is still being handled. The connections tied to the old widgets end when they are
        // deleted.
        m_body->deleteLater();
    }
    // Remembers the theme whose colours the new widgets get; changeEvent() compares against it to
    // tell a real switch from other palette changes.
    m_builtDark = themeColors::isDark(this);
    m_body = m_wide ? buildWide() : buildNarrow();
    layout()->addWidget(m_body);
}

// A palette change can arrive before the first build or without a change between dark and light;
// neither leads to a rebuild.
void SettingsWebScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Dark mode is switched on this page: its menu, arrows and panels take the new theme's
    // colours at once, not the ones they were made with.
    if (event->type() == QEvent::PaletteChange && m_body && themeColors::isDark(this) != m_builtDark) {
        // Queued so that the widgets are not replaced in the middle of the palette change being
        // delivered to them. With this screen as the context, the call is dropped if the screen is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again on arrival: when several palette changes queued several calls, the
                // first one rebuilds and updates m_builtDark, and the rest find nothing to do. A
                // theme switched back in the meantime needs no rebuild either.
                if (themeColors::isDark(this) != m_builtDark)
                    rebuild();
            },
            Qt::QueuedConnection);
    }
}

// The path ends in the table's name, for example "/settings/billing", which is the text that
// settingsTabFromRoute() turns back into the tab.
void SettingsWebScreen::navigateToTab(SettingsTab tab)
{
    m_router.go(QStringLiteral("/settings/") + settingsTabInfo(tab).name);
}

// Returns the button without a parent; the caller must put it into a layout or bar, which takes it
// over. The wide form is a filled button, the narrow one plain text for the app bar.
QWidget *SettingsWebScreen::buildSaveButton(bool wide)
{
    auto *button = new QPushButton();
    button->setObjectName(QStringLiteral("settingsSaveButton"));
    button->setCursor(Qt::PointingHandCursor);
    // White words on a fill deep enough for them, or the theme colour's words as deep as the bar
    // needs.
    const QColor primary = wide ? themeColors::fillForWhite(AppColors::primary) : themeColors::readable(this, AppColors::primary);
    if (wide) {
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                             " padding: 10px 18px; font-weight: 600; }"
                                             " QPushButton:disabled { background: %2; }")
                                  .arg(themeColors::css(primary), themeColors::css(themeColors::withAlpha(primary, 0.6))));
    } else {
        button->setFlat(true);
        // A text button on the app bar: without its own background the theme's green fill would
        // hide the green text.
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 10px;"
                                             " font-weight: 600; }"
                                             " QPushButton:hover, QPushButton:pressed { background: %2; border-radius: 8px; }"
                                             " QPushButton:disabled { color: %3; background: transparent; }")
                                  .arg(themeColors::css(primary), themeColors::css(themeColors::withAlpha(primary, 0.12)),
                                       themeColors::css(themeColors::withAlpha(primary, 0.6))));
    }
    // Holds the colour by value, so the icon keeps the theme of the build until rebuild() makes a
    // new button. While a save runs, the button is disabled, and a disabled button sends no
    // clicks, so it cannot start a second save.
    auto follow = [this, button, wide, primary] {
        const bool saving = m_form->isSaving();
        button->setEnabled(!saving);
        button->setText(saving ? QStringLiteral("Saving...") : (wide ? QStringLiteral("Save Changes") : QStringLiteral("Save")));
        button->setIcon(saving ? QIcon() : ui::Icons::icon(ui::Icon::check, wide ? QColor(Qt::white) : primary));
    };
    // Run once by hand, since the signal only tells of later changes: a button rebuilt during a
    // save must start out disabled and read "Saving...".
    follow();
    // The button is the context, so the connection ends with it. With the screen as context, the
    // form would go on calling into a button that a rebuild had deleted.
    connect(m_form.get(), &SettingsForm::stateChanged, button, follow);
    connect(button, &QPushButton::clicked, this, [this] { async::fireAndForget(SettingsForm::save(m_form.get()), QStringLiteral("saveSettings")); });
    return button;
}

// Builds the current tab and wraps it in its own vertical scroll area, so that the bars and
// headings around it stay in place while it scrolls.
QWidget *SettingsWebScreen::buildTabContent()
{
    const SettingsTabContext context{m_scope, m_router, *m_form, this, m_wide};
    QWidget *content = nullptr;
    // A new tab needs its own case here, because content is used right after the switch.
    switch (m_tab) {
    case SettingsTab::general: content = buildGeneralTab(context); break;
    case SettingsTab::account: content = buildAccountTab(context); break;
    case SettingsTab::hardware: content = buildHardwareTab(context); break;
    case SettingsTab::billing: content = buildBillingTab(context); break;
    }
    // Gives the content a name made from the tab, such as "settingsTab_billing", replacing a name
    // that the builder may have set.
    content->setObjectName(QStringLiteral("settingsTab_") + settingsTabInfo(m_tab).name);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Lets the inner widget follow the width of the view. As the sideways scroll bar is off, a tab
    // whose smallest width exceeds the view would be cut at the edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inset = new QWidget();
    auto *column = new QVBoxLayout(inset);
    const int margin = m_wide ? 32 : 12;
    column->setContentsMargins(margin, m_wide ? 8 : 12, margin, 32);
    column->addWidget(content);
    // Takes up the spare height, so a short tab stays at the top instead of being spread over the
    // view.
    column->addStretch(1);
    // Comes after the layout is in place, as QScrollArea requires, and hands the inner widget over
    // to the scroll area.
    scroll->setWidget(inset);
    return scroll;
}

// Top bar across the full width; below it the side navigation on the left, and the heading with
// the tab content on the right.
QWidget *SettingsWebScreen::buildWide()
{
    const SettingsTabInfo &info = settingsTabInfo(m_tab);
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top bar, following the profile live.
    auto *top = new QFrame(body);
    top->setObjectName(QStringLiteral("settingsTopBar"));
    // The selector names this one frame, so the border and background do not spread to the widgets
    // inside it.
    top->setStyleSheet(QStringLiteral("#settingsTopBar { background: palette(base); border-bottom: 1px solid palette(mid); }"));
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(16, 10, 16, 10);
    topRow->setSpacing(12);
    auto *back = new ui::IconButton(ui::Icon::arrowBack, themeColors::onSurface(this), 22, top);
    // Back to the section the settings were opened from (the point of sale when none).
    back->setObjectName(QStringLiteral("pageBack"));
    back->setToolTip(QStringLiteral("Back to app"));
    connect(back, &QAbstractButton::clicked, this, [this] { m_router.back(); });
    topRow->addWidget(back);
    auto *logo = new ShopLogoWidget(std::nullopt, 30, 8, 18, top);
    topRow->addWidget(logo);
    auto *shopName = ui::textLabel(top);
    shopName->setObjectName(QStringLiteral("settingsTopBarShopName"));
    shopName->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    topRow->addWidget(shopName);
    auto *crumb = new QLabel(QStringLiteral("/ Settings"), top);
    crumb->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    topRow->addWidget(crumb);
    topRow->addStretch(1);
    auto *bell = new ui::IconButton(ui::Icon::bell, themeColors::onSurface(this), 22, top);
    bell->setObjectName(QStringLiteral("settingsBellButton"));
    bell->setToolTip(QStringLiteral("Notifications"));
    connect(bell, &QAbstractButton::clicked, this, [this] {
        ui::SnackBarOptions options;
        options.duration = std::chrono::seconds(2);
        ui::showSnackBar(this, QStringLiteral("No new notifications"), options);
    });
    topRow->addWidget(bell);
    auto &users = m_scope.get<CurrentUserProvider>();
    // Holds the provider by reference and so relies on it outliving the bar. With no user signed
    // in, the name falls back to "Settings" and the logo gets no path.
    auto followProfile = [&users, shopName, logo] {
        const std::optional<UserModel> &user = users.value();
        shopName->setText(user ? user->shopName() : QStringLiteral("Settings"));
        logo->setLogoPath(user ? user->shopLogoPath() : std::nullopt);
    };
    followProfile();
    // Tied to the top bar, the parent of both captured widgets, so no update reaches them once
    // they are gone.
    connect(&users, &state::ProviderBase::changed, top, followProfile);
    column->addWidget(top);

    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    column->addLayout(row, 1);

    // Side navigation.
    auto *nav = new QFrame(body);
    nav->setObjectName(QStringLiteral("settingsSideNav"));
    nav->setFixedWidth(200);
    nav->setStyleSheet(QStringLiteral("#settingsSideNav { background: palette(base); border-right: 1px solid palette(mid); }"));
    auto *navColumn = new QVBoxLayout(nav);
    navColumn->setContentsMargins(12, 16, 12, 16);
    navColumn->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Settings"), nav);
    caption->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600; color: palette(placeholder-text); padding: 4px 8px;"));
    navColumn->addWidget(caption);
    for (const SettingsTabInfo &tab : settingsTabs()) {
        // The look is chosen here, at build time, and not by a style for the checked state: a
        // click alone does not move the highlight, only a page built for another tab does.
        const bool selected = tab.tab == m_tab;
        auto *item = new QPushButton(tab.label, nav);
        item->setObjectName(QStringLiteral("settingsNav_") + tab.name);
        item->setCheckable(true);
        item->setChecked(selected);
        item->setCursor(Qt::PointingHandCursor);
        item->setIcon(ui::Icons::icon(tab.icon, selected ? QColor(Qt::white) : themeColors::onSurfaceVariant(this)));
        item->setStyleSheet(selected ? QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none;"
                                                      " border-radius: 8px; background: %1; color: white; font-weight: 600; }")
                                           .arg(themeColors::css(themeColors::fillForWhite(AppColors::primary)))
                                     : QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none;"
                                                      " border-radius: 8px; background: transparent; color: %1; }"
                                                      " QPushButton:hover { background: palette(alternate-base); }")
                                           .arg(themeColors::css(themeColors::onSurfaceVariant(this))));
        // A copy for the click handler, which runs long after the loop variable has gone.
        const SettingsTab target = tab.tab;
        connect(item, &QPushButton::clicked, this, [this, target] { navigateToTab(target); });
        navColumn->addWidget(item);
    }
    navColumn->addStretch(1);
    auto *logout = new QPushButton(QStringLiteral("Log Out"), nav);
    logout->setObjectName(QStringLiteral("settingsLogoutButton"));
    const QColor logoutRed = themeColors::readable(this, QColor(0xEF, 0x44, 0x44));
    logout->setIcon(ui::Icons::icon(ui::Icon::logout, logoutRed));
    // Colour and background both set: the theme's filled buttons would show through otherwise.
    logout->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; border: none; color: %1;"
                                         " background: transparent; border-radius: 8px; }"
                                         " QPushButton:hover { background: palette(alternate-base); }")
                              .arg(logoutRed.name()));
    // The sign-out is handed to the dialog as an action and not run here. It holds the scope and
    // not the screen, so it does not depend on this page still being there when it is called.
    connect(logout, &QPushButton::clicked, this, [this] {
        state::AppScope *scope = &m_scope;
        SignOutAction signOut = [scope] { return scope->get<FirebaseAuthNotifier>().signOut(); };
        async::fireAndForget(showLogoutDialog(this, m_scope, std::move(signOut)), QStringLiteral("showLogoutDialog"));
    });
    navColumn->addWidget(logout);
    row->addWidget(nav);

    // Header and content.
    auto *main = new QWidget(body);
    auto *mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    auto *header = new QWidget(main);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(32, 24, 32, 16);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    // Uses the short label where the title below uses the long one: "Home › Settings › Billing"
    // stands above "Invoice & Billing Settings".
    auto *breadcrumb = new QLabel(QStringLiteral("Home  ›  Settings  ›  ") + info.label, header);
    breadcrumb->setObjectName(QStringLiteral("settingsBreadcrumb"));
    breadcrumb->setStyleSheet(QStringLiteral("font-size: 12px; color: palette(placeholder-text);"));
    texts->addWidget(breadcrumb);
    auto *title = new QLabel(info.title, header);
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 700;"));
    texts->addWidget(title);
    auto *subtitle = new QLabel(info.subtitle, header);
    subtitle->setObjectName(QStringLiteral("settingsSubtitle"));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("font-size: 14px; color: palette(placeholder-text);"));
    texts->addWidget(subtitle);
    headerRow->addLayout(texts, 1);
    headerRow->addWidget(buildSaveButton(true), 0, Qt::AlignRight | Qt::AlignVCenter);
    mainColumn->addWidget(header);
    // The stretch gives the tab all the height that the header leaves.
    mainColumn->addWidget(buildTabContent(), 1);
    row->addWidget(main, 1);
    return body;
}

// Has no side navigation, and so no logout button, shop name or bell either; of the table's texts,
// the bar shows the title and the subtitle is left out.
QWidget *SettingsWebScreen::buildNarrow()
{
    const SettingsTabInfo &info = settingsTabInfo(m_tab);
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new PageAppBar(info.title, [this] { m_router.back(); }, body);
    bar->setObjectName(QStringLiteral("settingsAppBar"));
    bar->addAction(buildSaveButton(false));
    column->addWidget(bar);

    // The tabs wrap onto a second line where the window is too narrow for one: each stays in
    // sight, with no sideways scroll to find it.
    auto *chips = new QWidget(body);
    chips->setObjectName(QStringLiteral("settingsTabChips"));
    auto *chipRow = new ui::FlowLayout(chips, 8, 8);
    chipRow->setContentsMargins(12, 8, 12, 8);
    auto *group = new ui::ChoiceChipGroup(chips);
    for (const SettingsTabInfo &tab : settingsTabs()) {
        auto *chip = new ui::ChoiceChip(tab.label, chips);
        chip->setObjectName(QStringLiteral("settingsChip_") + tab.name);
        chip->setIcon(ui::Icons::icon(tab.icon, themeColors::onSurfaceVariant(this)));
        // The tab's number serves as the chip's id; the select() call after the loop looks for the
        // same number.
        group->addChip(chip, int(tab.tab));
        chipRow->addWidget(chip);
        const SettingsTab target = tab.tab;
        connect(chip, &QPushButton::clicked, this, [this, target] { navigateToTab(target); });
    }
    // Comes after the loop, since the chip to mark has to be in the group first.
    group->select(int(m_tab));
    column->addWidget(chips);
    column->addWidget(buildTabContent(), 1);
    return body;
}

} // namespace tolvex
