/*
 * Shows the signed-in user's notifications and lets them be opened, removed or marked read. The
 * provider drives the display: each change runs refresh, which picks one of four stacked pages and
 * refills the list model. Clicks, swipes and keys all end in open or remove, which start the
 * service call without waiting for it. A route carried by a notification is followed only after
 * allowedRoute has matched it against the router's own table.
 */
#include "features/notifications/screens/notifications_screen.h"

#include "core/design/app_colors.h"
#include "core/utils/plain_failure.h"
#include "features/notifications/providers/notification_providers.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/notifications/widgets/notification_tile.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/list_swipe.h"
#include "platform/ui/text_label.h"
#include "router/app_router.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// These values are passed to setCurrentIndex, so their order must equal the order in which the
// constructor adds the pages to the stack.
enum NotificationsPage { kNotificationsLoading, kNotificationsError, kNotificationsEmpty, kNotificationsList };

// The empty inbox: a crossed-out bell, "No notifications yet" and "You're all caught up!".
QWidget *emptyInbox()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("notificationsEmpty"));
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = new QLabel;
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::bellOff, QColor(0xBD, 0xBD, 0xBD), 64, page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("No notifications yet"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 500;"));
    title->setAlignment(Qt::AlignCenter);
    auto *message = new QLabel(QStringLiteral("You're all caught up!"));
    message->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::readable(message, QColor(0x75, 0x75, 0x75)))));
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(message);
    column->addStretch();
    return page;
}

} // namespace

NotificationsScreen::NotificationsScreen(state::AppScope &scope, AppRouter &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_notifications(notificationsStreamProvider(scope))
{
    setObjectName(QStringLiteral("notificationsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new PageAppBar(QStringLiteral("Notifications"), [this] { goBack(); }, this);
    // A text button in the bar: the tick in the text's colour.
    m_markAll = new QPushButton(ui::Icons::icon(ui::Icon::doneAll, AppColors::primary), QStringLiteral("Mark all read"));
    m_markAll->setObjectName(QStringLiteral("markAllReadButton"));
    m_markAll->setProperty("variant", QStringLiteral("text"));
    m_markAll->setCursor(Qt::PointingHandCursor);
    connect(m_markAll, &QPushButton::clicked, this, &NotificationsScreen::markAllRead);
    m_appBar->addAction(m_markAll);
    layout->addWidget(m_appBar);

    m_body = new QStackedWidget(this);
    m_body->addWidget(new LoadingIndicator);
    m_error = ui::textLabel();
    m_error->setObjectName(QStringLiteral("notificationsError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_body->addWidget(m_error);
    m_body->addWidget(emptyInbox());

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("notificationsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // Lets the view measure one row and reuse its size for the others, which holds only while the
    // delegate gives every row the same height.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_model = new NotificationListModel(m_list);
    m_list->setModel(m_model);
    m_swipe = new ui::ListSwipe(m_list, ui::SwipeBackground{QColor(0xF4, 0x43, 0x36), ui::Icon::deleteOutline});
    m_list->setItemDelegate(new NotificationTileDelegate(m_swipe, m_list));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { open(index.row()); });
    connect(m_swipe, &ui::ListSwipe::swiped, this, [this](const QModelIndex &index) { remove(index.row()); });
    // The list has the keyboard focus when a row is current, so its key presses are caught through
    // eventFilter.
    m_list->installEventFilter(this);
    m_body->addWidget(m_list);
    layout->addWidget(m_body, 1);

    // The connection is made before watch(), because the first watcher starts the query and may
    // change the value at once. If somebody else is already watching, watch() changes nothing, so
    // the explicit refresh is what draws the value already held. The list and its model must exist
    // by then.
    connect(&m_notifications, &state::ProviderBase::changed, this, &NotificationsScreen::refresh);
    m_watch = m_notifications.watch();
    refresh();
}

NotificationsScreen::~NotificationsScreen() = default;

std::optional<QString> NotificationsScreen::allowedRoute(const RouteTable &routes, const QString &route)
{
    // The pattern ends in \z because $ would also match before a trailing newline. A parameter
    // such as "a.b" or an empty one fails it.
    static const QRegularExpression plainId(QStringLiteral("^[A-Za-z0-9_-]{1,128}\\z"));
    // A path of the program's own, nothing more: no scheme, host, query or fragment.
    if (!route.startsWith(QLatin1Char('/')) || route.startsWith(QStringLiteral("//")) || route.contains(QLatin1Char('?'))
        || route.contains(QLatin1Char('#')) || route.contains(QLatin1Char('\\')) || route.contains(QLatin1Char('%')))
        return std::nullopt;
    // Having the right shape is not enough: the path must also belong to a route in the table, and
    // each of its parameters must be a plain id.
    const std::optional<RouteMatch> match = routes.match(route);
    if (!match || !match->route)
        return std::nullopt;
    for (const QString &value : match->params) {
        if (!plainId.match(value).hasMatch())
            return std::nullopt;
    }
    // The result is the location the table worked out, not the text that was passed in.
    return match->location;
}

void NotificationsScreen::refresh()
{
    const auto &value = m_notifications.value();
    // Marking all as read needs a user id, so the button is hidden while there is none.
    m_markAll->setVisible(m_notifications.userId().has_value());
    // Loading is tested first, since a value without data would otherwise be shown as an error
    // while the query is still starting.
    if (value.isLoading()) {
        m_body->setCurrentIndex(kNotificationsLoading);
        return;
    }
    if (!value.hasData()) {
        m_error->setText(QStringLiteral("Error: ") + plainFailureText(value.errorText(), QStringLiteral("Notifications read")));
        m_body->setCurrentIndex(kNotificationsError);
        return;
    }
    m_model->setNotifications(value.value());
    m_body->setCurrentIndex(value.value().empty() ? kNotificationsEmpty : kNotificationsList);
}

void NotificationsScreen::open(int row)
{
    // The row is -1 when the keyboard acts with no current item, and the user id is dereferenced
    // below, so both are checked before anything else.
    if (row < 0 || row >= m_model->rowCount() || !m_notifications.userId())
        return;
    // This is a copy on purpose of lifetime: route below points into its data and must stay valid
    // until the end, even if the model is refilled meanwhile.
    const NotificationModel notification = m_model->notificationAt(row);
    if (!notification.read())
        async::fireAndForget(NotificationFirestoreService::markAsRead(*m_notifications.userId(), notification.id()),
                             QStringLiteral("mark notification read"));
    const docdb::Value *route = notification.data() ? notification.data()->find(QStringLiteral("route")) : nullptr;
    if (!route || !route->isString() || route->toString().isEmpty())
        return;
    // Navigation does not wait for the read mark above. A route that is refused leaves the user on
    // this screen, with the notification still marked.
    if (const std::optional<QString> location = allowedRoute(m_router.routes(), route->toString()))
        m_router.push(*location);
}

void NotificationsScreen::remove(int row)
{
    if (row < 0 || row >= m_model->rowCount() || !m_notifications.userId())
        return;
    // The id is taken before the row is removed, because afterwards the same row number means the
    // next notification or none.
    const QString id = m_model->notificationAt(row).id();
    // The row goes before the delete is sent, so the list answers at once. Since refresh is not
    // run here, the empty page has to be selected by hand when the last row is gone.
    m_model->removeNotification(id);
    if (m_model->rowCount() == 0)
        m_body->setCurrentIndex(kNotificationsEmpty);
    async::fireAndForget(NotificationFirestoreService::deleteNotification(*m_notifications.userId(), id),
                         QStringLiteral("delete notification"));
}

void NotificationsScreen::markAllRead()
{
    // The model is left untouched; the rows change when the provider delivers a new value.
    if (m_notifications.userId())
        async::fireAndForget(NotificationFirestoreService::markAllAsRead(*m_notifications.userId()), QStringLiteral("mark all read"));
}

void NotificationsScreen::goBack()
{
    // When there is nothing beneath this screen to return to, popping is impossible, so the
    // billing page takes its place.
    if (m_router.canPop())
        m_router.pop();
    else
        m_router.go(QStringLiteral("/billing"));
}

bool NotificationsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The keyboard's way to the same actions: Enter opens the current notice, Delete removes it.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Returning true keeps the handled keys from the list view's own key handling, even when
        // the row is -1 and nothing is done; other keys, such as the arrows, go on to it.
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int row = m_list->currentIndex().row();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open(row);
            return true;
        }
        if (key == Qt::Key_Delete) {
            remove(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvex
