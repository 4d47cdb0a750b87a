/*
 * Shows one of two pages, chosen by the operator check: a refusal with a way out, or a scrolling
 * page of figures, newest shops and sent notices. The constructor connects provider changes to the
 * functions that redraw, and each redraw empties its section and fills it again from the
 * provider's present value. buildContent() makes the section widgets, so the redraw functions test
 * those pointers and do nothing while they are null. The notices come from the page's own
 * coroutine, started when their card appears at phone width; a running number lets it drop a late
 * answer once a newer read has begun.
 */
#include "features/super_admin/screens/super_admin_dashboard_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/providers/read_again.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_user_widgets.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/figure_grid.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/state/app_scope.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/navigator.h"
#include "platform/ui/steady_scroll_area.h"
#include "shared/widgets/theme_colors.h"
#include "shared/widgets/page_app_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace adminDashboard {

// What a notice's row takes from its type. loadNotifications() gives the icon this colour as it
// stands, and the type's name a shade of it that can be read as text.
struct NoticeType {
    ui::Icon icon;
    QColor color;
};

// The comparison is exact, case included: "alert" gives the orange warning, while "Alert", an
// empty string and the "system" that loadNotifications() puts in for a missing type fall through
// to the grey info icon.
NoticeType noticeType(const QString &type)
{
    if (type == QLatin1String("announcement"))
        return {ui::Icon::campaign, adminUi::colors::blue()};
    if (type == QLatin1String("alert"))
        return {ui::Icon::warning, adminUi::colors::orange()};
    if (type == QLatin1String("reminder"))
        return {ui::Icon::alarm, adminUi::colors::green()};
    return {ui::Icon::info, adminUi::colors::grey()};
}

// The stretches above and below share the spare height, which keeps the icon, number and label
// centred however tall the grid makes the card. The value arrives as finished text, so any
// formatting is the caller's.
QWidget *statCard(const QString &value, const QString &label, ui::Icon icon, const QColor &color, QWidget *parent)
{
    QFrame *card = adminUi::card(parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    layout->addStretch(1);
    layout->addWidget(adminUi::iconLabel(icon, color, 28, card), 0, Qt::AlignHCenter);
    // The icon keeps the plain colour, but the number is text, so its colour is first fitted to
    // the card it stands on.
    QLabel *valueLabel = adminUi::text(value, 22, true, themeColors::readable(card, color), card);
    valueLabel->setObjectName(QStringLiteral("statValue"));
    valueLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(valueLabel);
    auto *caption = new ui::ElidedLabel(label, card);
    caption->setObjectName(QStringLiteral("statLabel"));
    caption->setAlignment(Qt::AlignCenter);
    QFont font = caption->font();
    font.setPixelSize(12);
    caption->setFont(font);
    // Style sheets pass down to child widgets in Qt; the clear background and missing border keep
    // a card's own rules from drawing a second box round the caption.
    caption->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                               .arg(themeColors::css(adminUi::dimmed(parent))));
    layout->addWidget(caption);
    layout->addStretch(1);
    return card;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.10);"));
    return line;
}

// The text colour is worked out once, from the parent at the time of the call; a button that
// already exists keeps its colour until the page is built again. The name goes through
// QLatin1String, so it has to be a Latin-1 literal.
QPushButton *textButton(const QString &label, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A clear background: the theme fills buttons with the same green as this text.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 8px; font-weight: 600; }")
                              .arg(themeColors::readable(parent, AppColors::primary).name()));
    return button;
}

// An invalid QColor, which is what QColor() makes, means "no colour of its own": the sheet then
// has no colour rule and the text keeps what it inherits. showRecentUsers() uses that for the
// shop's name and passes a dimmed colour for the address.
ui::ElidedLabel *rowText(const QString &content, int pixelSize, const QColor &color, QWidget *parent)
{
    auto *label = new ui::ElidedLabel(content, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(color.isValid() ? QStringLiteral("color: %1; background: transparent; border: none;").arg(themeColors::css(color))
                                         : QStringLiteral("background: transparent; border: none;"));
    return label;
}

} // namespace adminDashboard


// showGateOrContent() comes last because it adds the page to the outer layout made here. A
// provider signal that arrives while the refused page stands does no harm: the section pointers
// are null then, and the redraw functions return at once.
SuperAdminDashboardScreen::SuperAdminDashboardScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_isSuperAdmin(isSuperAdminProvider(scope)),
      m_providers(adminConsoleProviders(scope))
{
    setObjectName(QStringLiteral("superAdminDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_isSuperAdmin, &state::ProviderBase::changed, this, &SuperAdminDashboardScreen::showGateOrContent);
    connect(&m_providers.adminStats, &state::ProviderBase::changed, this, &SuperAdminDashboardScreen::showStats);
    connect(&m_providers.recentUsers, &state::ProviderBase::changed, this, &SuperAdminDashboardScreen::showRecentUsers);
    // The figures and the newest shops read again by themselves (their providers do); the
    // notices sent are this page's own read.
    m_readAgain = whenDatabaseReachable([this] {
        // Only a read that failed, on a card still on show, is repeated. loadNotifications()
        // clears the failed mark as it starts, so a second signal during that read does not start
        // another.
        if (m_notificationsFailed && m_notificationsCard && m_notificationsCard->isVisibleTo(this))
            async::fireAndForget(loadNotifications(this), QStringLiteral("Console notifications"));
    });
    showGateOrContent();
}

// Looks the grid up by type each time, because showStats() replaces it at every redraw and a
// stored pointer would go stale. The result is null on the refused page and when the section holds
// no grid, as before the first figures arrive, so callers must test it.
adminUi::FigureGrid *SuperAdminDashboardScreen::statsGrid() const
{
    return m_stats ? m_stats->findChild<adminUi::FigureGrid *>() : nullptr;
}

// Each page carries the answer it was built for in its "allowed" property. A change signal with
// the same answer leaves the page, its scroll position and its sections alone; a different one,
// say true turning to false, discards the whole page and builds the other.
void SuperAdminDashboardScreen::showGateOrContent()
{
    const bool allowed = m_isSuperAdmin.value();
    if (m_page && m_page->property("allowed").toBool() == allowed)
        return;
    if (m_page)
        m_page->deleteLater();
    // These point into the old page, which deleteLater() destroys only when control is back in the
    // event loop. Cleared here, they make the redraw functions, and a notices read still under
    // way, stop at their null tests if the refused page follows.
    m_stats = m_recentBody = m_notificationsCard = m_notificationsBody = nullptr;
    m_page = allowed ? buildContent() : buildAccessDenied();
    m_page->setProperty("allowed", allowed);
    layout()->addWidget(m_page);
    if (allowed) {
        // The reads are asked for before the sections are drawn, so that each section at once
        // shows the state its provider is then in: loading, failed or a value already held. Behind
        // the refused page neither is asked for here.
        m_providers.adminStats.ensureLoaded();
        m_providers.recentUsers.ensureLoaded();
        showStats();
        showRecentUsers();
        // The notices card is built hidden, and a page swapped in need not bring a resize with it,
        // so the width is looked at here as well as in resizeEvent().
        followWidth();
    }
}

// Sets none of the section pointers; they stay null as showGateOrContent() left them, which is
// what keeps the redraw functions idle while this page stands.
QWidget *SuperAdminDashboardScreen::buildAccessDenied()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("accessDeniedPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(adminUi::iconLabel(ui::Icon::lock, adminUi::colors::red(), 64, page), 0, Qt::AlignHCenter);
    QLabel *title = adminUi::text(QStringLiteral("Access Denied"), 24, true, adminUi::colors::red(), page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *message = adminUi::text(QStringLiteral("You are not authorized to access the Super Admin panel."), 14, false,
                                    QColor(), page);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *back = new QPushButton(QStringLiteral("Go to Dashboard"), page);
    back->setObjectName(QStringLiteral("goToDashboardButton"));
    connect(back, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/billing")); });
    layout->addSpacing(16);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Builds the fixed parts of the page and sets the section pointers, but leaves the three bodies
// empty for showStats(), showRecentUsers() and loadNotifications(). Those add to the body's
// layout(), so adminUi::column() has to be called on each body before any of them runs.
QWidget *SuperAdminDashboardScreen::buildContent()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageAppBar *bar = adminPageBar(QStringLiteral("Super Admin Dashboard"), page);
    auto *recalc = new QToolButton(bar);
    recalc->setObjectName(QStringLiteral("recalculateStatsButton"));
    recalc->setToolTip(QStringLiteral("Recalculate Stats"));
    recalc->setIcon(ui::Icons::icon(ui::Icon::cloudSync, adminUi::colors::grey()));
    recalc->setAutoRaise(true);
    // The coroutine is handed a QPointer made from this, not a plain pointer: the click returns
    // while it is still running, and the screen may be closed before it ends.
    connect(recalc, &QToolButton::clicked, this, [this] { async::fireAndForget(recalculate(this), QStringLiteral("Recalculate stats")); });
    bar->addAction(recalc);
    adminUi::addRefreshAction(bar, QStringLiteral("Refresh"), [this] { refresh(); });
    layout->addWidget(bar);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    // The figures' height follows the page's width: laid out at one width, with or without
    // the scroll bar, which shows only when there is something to scroll.
    ui::keepContentWidthSteady(scroll);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    m_pageLayout = new QVBoxLayout(body);
    m_pageLayout->setContentsMargins(16, 16, 16, 16);
    m_pageLayout->setSpacing(16);

    m_stats = new QWidget(body);
    m_stats->setObjectName(QStringLiteral("statsSection"));
    adminUi::column(m_stats);
    m_pageLayout->addWidget(m_stats);

    QFrame *recent = adminUi::namedCard(QStringLiteral("recentUsersCard"), body);
    auto *recentLayout = new QVBoxLayout(recent);
    auto *header = new QHBoxLayout;
    header->addWidget(adminUi::text(QStringLiteral("Recent Users"), 18, true, QColor(), recent));
    header->addStretch(1);
    QPushButton *viewAll = adminDashboard::textButton(QStringLiteral("View All"), "viewAllUsersButton", recent);
    connect(viewAll, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/super-admin/users")); });
    header->addWidget(viewAll);
    recentLayout->addLayout(header);
    recentLayout->addWidget(adminDashboard::divider(recent));
    // A redraw empties only this inner body, so the heading, the button and the line above it stay
    // in place.
    m_recentBody = new QWidget(recent);
    m_recentBody->setObjectName(QStringLiteral("recentUsersBody"));
    adminUi::column(m_recentBody);
    recentLayout->addWidget(m_recentBody);
    m_pageLayout->addWidget(recent);

    QFrame *notices = adminUi::namedCard(QStringLiteral("notificationsCard"), body);
    auto *noticesLayout = new QVBoxLayout(notices);
    auto *noticesHeader = new QHBoxLayout;
    noticesHeader->addWidget(adminUi::iconLabel(ui::Icon::bell, AppColors::primary, 20, notices));
    noticesHeader->addWidget(adminUi::text(QStringLiteral("Recent Notifications"), 18, true, QColor(), notices));
    noticesHeader->addStretch(1);
    QPushButton *viewNotices = adminDashboard::textButton(QStringLiteral("View All"), "viewAllNotificationsButton", notices);
    viewNotices->setIcon(ui::Icons::icon(ui::Icon::arrowForward, AppColors::primary));
    // Right-to-left layout serves only to put the arrow after the words; a button's icon otherwise
    // stands before its text.
    viewNotices->setLayoutDirection(Qt::RightToLeft);
    connect(viewNotices, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/super-admin/notifications")); });
    noticesHeader->addWidget(viewNotices);
    noticesLayout->addLayout(noticesHeader);
    m_notificationsBody = new QWidget(notices);
    m_notificationsBody->setObjectName(QStringLiteral("notificationsBody"));
    adminUi::column(m_notificationsBody);
    noticesLayout->addWidget(m_notificationsBody);
    auto *send = new QPushButton(ui::Icons::icon(ui::Icon::send, AppColors::primary), QStringLiteral("Send New Notification"), notices);
    send->setObjectName(QStringLiteral("sendNotificationButton"));
    connect(send, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/super-admin/notifications")); });
    noticesLayout->addWidget(send);
    // The card is what followWidth() shows and hides; m_notificationsBody is the part that
    // loadNotifications() rewrites. The card must start hidden, because the step from hidden to
    // shown is what starts the first read.
    m_notificationsCard = notices;
    notices->hide();
    m_pageLayout->addWidget(notices);
    // Takes the spare height below the cards, so that on a tall window the sections stay at the
    // top instead of spreading out.
    m_pageLayout->addStretch(1);

    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    return page;
}

// Runs on each change of the provider and draws exactly one of three states: loading, failed or
// figures. The value itself is touched only after the first two have returned.
void SuperAdminDashboardScreen::showStats()
{
    if (!m_stats)
        return;
    adminUi::clearLayout(m_stats);
    const auto &value = m_providers.adminStats.value();
    if (value.isLoading()) {
        m_stats->layout()->addWidget(adminUi::loadingBox(120, m_stats));
        return;
    }
    // The box's callback only invalidates the provider. The box goes away when the provider
    // reports a change and this function runs again, not through the callback itself.
    if (value.hasError()) {
        m_stats->layout()->addWidget(adminUi::readFailureOf(QStringLiteral("The figures"), value.errorText(),
                                                            [this] { m_providers.adminStats.invalidate(); }, m_stats));
        return;
    }
    const AdminStats &stats = value.value();
    auto *grid = new adminUi::FigureGrid({{900, 6, 1.3}, {600, 3, 1.6}, {0, 2, 2.0}}, m_stats);
    grid->setObjectName(QStringLiteral("statsGrid"));
    grid->addCard(adminDashboard::statCard(QString::number(stats.totalUsers), QStringLiteral("Total Users"), ui::Icon::peopleFilled,
                           adminUi::colors::blue(), grid));
    grid->addCard(adminDashboard::statCard(QString::number(stats.activeToday), QStringLiteral("Active Today"), ui::Icon::trendingUp,
                           adminUi::colors::green(), grid));
    grid->addCard(adminDashboard::statCard(QString::number(stats.newUsersThisWeek), QStringLiteral("New This Week"), ui::Icon::personAdd,
                           adminUi::colors::teal(), grid));
    m_stats->layout()->addWidget(grid);
    // Figures that carry no time of counting get no such line, rather than one with an invented
    // time.
    if (stats.computedAt) {
        // The figures are counted together when the page loads: say when, so that a page left
        // open for hours is not taken for the present.
        QLabel *when = adminUi::text(QStringLiteral("Counted ") + Formatters::dateTime(*stats.computedAt), 12, false,
                                     adminUi::dimmed(this), m_stats);
        when->setObjectName(QStringLiteral("statsComputedAt"));
        when->setAlignment(Qt::AlignRight);
        m_stats->layout()->addWidget(when);
    }
}

// Follows the same three states as showStats(). An empty list adds no rows, which leaves the card
// with its heading alone.
void SuperAdminDashboardScreen::showRecentUsers()
{
    if (!m_recentBody)
        return;
    adminUi::clearLayout(m_recentBody);
    QLayout *layout = m_recentBody->layout();
    const auto &value = m_providers.recentUsers.value();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(80, m_recentBody));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("The newest shops"), value.errorText(),
                                                 [this] { m_providers.recentUsers.invalidate(); }, m_recentBody));
        return;
    }
    for (const AdminUser &user : value.value()) {
        // The id is copied into the callback: user refers to an element of the provider's list,
        // which a later read may replace before the row is pressed.
        auto *row = new adminUi::PressableRow([this, id = user.id] { m_router.go(QStringLiteral("/super-admin/users/") + id); },
                                              m_recentBody);
        row->setObjectName(QStringLiteral("recentUserRow"));
        row->setProperty("userId", user.id);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 6, 8, 6);
        rowLayout->setSpacing(12);
        const QColor tint = themeColors::withAlpha(AppColors::primary, 0.15);
        // The circle is the primary colour at an alpha of 0.15 and its letter starts from the same
        // colour, so the letter is fitted to that tint rather than to the bare row.
        rowLayout->addWidget(adminUi::avatar(user.initial(), 40, tint, themeColors::readableOnTint(row, AppColors::primary, tint), 16, row));
        auto *names = new QVBoxLayout;
        names->setSpacing(2);
        // A shop's name and address are the shop's own text: each on a line of the row, cut with
        // the whole on hover, so that a long one never widens the page.
        QLabel *title = adminDashboard::rowText(user.shopName, 15, QColor(), row);
        title->setObjectName(QStringLiteral("recentUserName"));
        names->addWidget(title);
        names->addWidget(adminDashboard::rowText(user.email, 13, adminUi::dimmed(this), row));
        // The stretch factor hands the spare width to the name and address, which pushes the last
        // activity to the row's right edge.
        rowLayout->addLayout(names, 1);
        QLabel *ago = adminUi::text(user.activity.lastActiveAgo(), 12, false, adminUi::dimmed(this), row);
        ago->setObjectName(QStringLiteral("recentUserActive"));
        rowLayout->addWidget(ago);
        layout->addWidget(row);
    }
}

void SuperAdminDashboardScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    followWidth();
}

// Acts only when the width crosses the phone limit. While a window is dragged from one wide size
// to another, phone and the card's state are both false and nothing happens; on narrowing past the
// limit the card is shown and read once. Widening and narrowing again reads anew.
void SuperAdminDashboardScreen::followWidth()
{
    if (!m_notificationsCard)
        return;
    const bool phone = ResponsiveHelper::isMobile(this);
    // isVisible() would be false as long as the window is not yet shown, as during construction;
    // isVisibleTo(this) tells whether the card itself is hidden within the page.
    if (phone == m_notificationsCard->isVisibleTo(this))
        return;
    m_notificationsCard->setVisible(phone);
    if (phone)
        async::fireAndForget(loadNotifications(this), QStringLiteral("Console notifications"));
}

// Static, with a QPointer, because the screen may be destroyed while the read is awaited.
// Everything before the co_await uses self untested, so a caller must pass a living screen whose
// content page is built.
QCoro::Task<> SuperAdminDashboardScreen::loadNotifications(QPointer<SuperAdminDashboardScreen> self)
{
    // Each read takes the next number. If read 1 is still waiting when read 2 starts, the member
    // stands at 2; when read 1 returns, 1 differs from 2 and it leaves without touching the body.
    const int load = ++self->m_notificationsLoad;
    self->m_notificationsFailed = false;
    adminUi::clearLayout(self->m_notificationsBody);
    self->m_notificationsBody->layout()->addWidget(adminUi::loadingBox(60, self->m_notificationsBody));
    std::vector<docdb::Map> history;
    std::optional<QString> failure;
    try {
        history = co_await NotificationFirestoreService::getNotificationHistory();
    } catch (const std::exception &error) {
        // Only the text is kept here, so that a failed read passes the same test below as a
        // successful one before it may draw anything.
        failure = async::errorText(error);
    }
    // Three cases end here: the screen is gone, a newer read has taken over, or the refused page
    // has replaced the content and cleared the body pointer. The order matters, since self must be
    // known to live before its members are read.
    if (!self || load != self->m_notificationsLoad || !self->m_notificationsBody)
        co_return;
    adminUi::clearLayout(self->m_notificationsBody);
    QLayout *layout = self->m_notificationsBody->layout();
    if (failure) {
        self->m_notificationsFailed = true;
        // The callback may be pressed long after this coroutine has ended, so it holds its own
        // QPointer and tests it before starting a new read.
        layout->addWidget(adminUi::readFailureOf(QStringLiteral("The notices sent"), *failure, [self] {
            if (self)
                async::fireAndForget(loadNotifications(self), QStringLiteral("Console notifications"));
        }, self->m_notificationsBody));
        co_return;
    }
    if (history.empty()) {
        auto *empty = new QWidget(self->m_notificationsBody);
        empty->setObjectName(QStringLiteral("noNotifications"));
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->addWidget(adminUi::iconLabel(ui::Icon::bellOff, adminUi::colors::grey(), 40, empty), 0, Qt::AlignHCenter);
        QLabel *text = adminUi::text(QStringLiteral("No notifications sent yet"), 13, false, adminUi::colors::captionGrey(), empty);
        text->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(text);
        layout->addWidget(empty);
        co_return;
    }
    for (const docdb::Map &notice : history) {
        // Stored fields are not taken to be of the expected kind: a type that is not a string
        // becomes "system", shown as "SYSTEM" with the grey info icon, and a title that is not a
        // string becomes "Untitled".
        const docdb::Value &storedType = notice.value(QStringLiteral("type"));
        const QString type = storedType.isString() ? storedType.toString() : QStringLiteral("system");
        const docdb::Value &storedTitle = notice.value(QStringLiteral("title"));
        const adminDashboard::NoticeType look = adminDashboard::noticeType(type);
        auto *row = new QWidget(self->m_notificationsBody);
        row->setObjectName(QStringLiteral("notificationRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        rowLayout->addWidget(adminUi::iconLabel(look.icon, look.color, 20, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // A title is an operator's text of any length: on two lines at most, the whole of it on
        // hover, so that the row keeps the card (and the figures above it) to the window's width.
        auto *title = new ui::ElidedLabel(storedTitle.isString() ? storedTitle.toString() : QStringLiteral("Untitled"), row);
        title->setObjectName(QStringLiteral("notificationTitle"));
        title->setMaximumLines(2);
        QFont font = title->font();
        font.setPixelSize(14);
        font.setWeight(QFont::Medium);
        title->setFont(font);
        title->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        texts->addWidget(title);
        // The type's colour as deep (or light) as small words need on the card.
        QLabel *typeLabel = adminUi::text(type.toUpper(), 10, false, themeColors::readable(row, look.color), row);
        typeLabel->setObjectName(QStringLiteral("notificationType"));
        texts->addWidget(typeLabel);
        rowLayout->addLayout(texts, 1);
        layout->addWidget(row);
    }
}

// Covers the two providers only; the notices sent are not read again here. The sections redraw
// through the connections made in the constructor.
void SuperAdminDashboardScreen::refresh()
{
    m_providers.adminStats.invalidate();
    m_providers.recentUsers.invalidate();
}

// Waits for the service to finish before refreshing, since a read started earlier could bring back
// the figures from before the count. A failure is swallowed on purpose, so the refresh follows in
// either case.
QCoro::Task<> SuperAdminDashboardScreen::recalculate(QPointer<SuperAdminDashboardScreen> self)
{
    try {
        co_await AdminFirestoreService::recalculateStats();
    } catch (const std::exception &) {
        // Logged by the service; the stored figures stay as they were, and the reads below say
        // whether the database can be read at all.
    }
    // The screen may have been closed during the wait, in which case there is nothing left to
    // refresh.
    if (self)
        self->refresh();
}

} // namespace tolvex
