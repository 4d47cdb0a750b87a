/*
 * Lists users page by page under a search box, as a table or as cards. Every read goes through
 * load: the first page, refresh, a changed search, "Load More" and the retries. It updates the
 * model, the cursor, the flags and the failure, and showState then derives the title, body and
 * footer from them. The search text is held by a shared provider, whose changes reach load through
 * onSearchChanged. Because load is suspended while the database answers, each call takes a
 * generation number, and only the newest call may write its result.
 */
#include "features/super_admin/screens/users_list_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/providers/read_again.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_users_view.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/page_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

UsersListScreen::UsersListScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_providers(adminConsoleProviders(scope)), m_model(new adminUi::AdminUsersModel(this))
{
    setObjectName(QStringLiteral("usersListScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = adminPageBar(QString(), this);
    // A refresh starts over from the first page and gives up the further pages already loaded.
    adminUi::addRefreshAction(m_bar, QStringLiteral("Refresh"), [this] { async::fireAndForget(load(this, true), QStringLiteral("Users list")); });
    layout->addWidget(m_bar);

    auto *band = new QWidget(this);
    auto *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(16, 12, 16, 12);
    auto *field = new QWidget(band);
    field->setObjectName(QStringLiteral("usersSearchBox"));
    // The rule names this one widget, because a style sheet without a selector would also paint
    // the icon, field and button inside it.
    field->setStyleSheet(QStringLiteral("QWidget#usersSearchBox { background: rgba(0,0,0,0.05); border-radius: 12px; }"));
    auto *fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(12, 4, 4, 4);
    fieldLayout->addWidget(adminUi::iconLabel(ui::Icon::search, adminUi::colors::grey(), 20, field));
    m_search = new QLineEdit(field);
    m_search->setObjectName(QStringLiteral("usersSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search by name, email, phone..."));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 6px; }"));
    fieldLayout->addWidget(m_search, 1);
    m_clear = new QToolButton(field);
    m_clear->setObjectName(QStringLiteral("clearSearchButton"));
    m_clear->setToolTip(QStringLiteral("Clear"));
    m_clear->setIcon(ui::Icons::icon(ui::Icon::close, adminUi::colors::grey()));
    m_clear->setAutoRaise(true);
    fieldLayout->addWidget(m_clear);
    bandLayout->addWidget(field);
    layout->addWidget(band);

    m_body = new QWidget(this);
    adminUi::column(m_body);
    layout->addWidget(m_body, 1);
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("usersFooter"));
    auto *footerLayout = adminUi::column(m_footer);
    footerLayout->setContentsMargins(16, 8, 16, 12);
    layout->addWidget(m_footer);

    // Typing only writes the shared query; the read follows from the query's own signal, so typing
    // and clearing take the same path.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_providers.usersSearchQuery.set(text); });
    // Clearing a field that is already empty emits no textChanged, so the query is also set
    // directly in case it still holds a text.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_search->clear();
        m_providers.usersSearchQuery.set(QString());
    });
    connect(&m_providers.usersSearchQuery, &state::ProviderBase::changed, this, &UsersListScreen::onSearchChanged);
    // A page that could not be read is read again once the database can be reached again: the
    // first one from the start, a further one after those already shown.
    m_readAgain = whenDatabaseReachable([this] {
        if (m_failure)
            async::fireAndForget(load(this, m_model->rowCount() == 0), QStringLiteral("Users list"));
    });
    m_wide = ResponsiveHelper::isDesktop(this);
    showState();
    // A plain load with no cursor yet reads the first page. The loading flag starts out true, so
    // the body shows the loading box and the footer stays hidden meanwhile.
    async::fireAndForget(load(this, false), QStringLiteral("Users list"));
}

void UsersListScreen::onSearchChanged()
{
    m_clear->setVisible(!m_providers.usersSearchQuery.value().isEmpty());
    if (m_providers.usersSearchQuery.value() != m_searchInEffect) {
        // Waiting for the next turn of the event loop joins several changes made in one go. The
        // clear button, for instance, may change the query more than once; the first timer starts
        // the load, which records the new text at once, and a second timer finds nothing left to
        // do. With this screen as context, the timer dies with it.
        QTimer::singleShot(0, this, [this] {
            if (m_providers.usersSearchQuery.value() != m_searchInEffect)
                async::fireAndForget(load(this, true), QStringLiteral("Users list"));
        });
    }
}

// Static and given a guarded pointer, because the screen can be destroyed while the read is under
// way. Up to the first wait the caller's pointer is still valid; after it, the pointer has to be
// tested before use.
QCoro::Task<> UsersListScreen::load(QPointer<UsersListScreen> self, bool reset)
{
    // A further page is refused while another is being read, which stops a double click from
    // appending the same page twice. A reset is let through and overtakes the running read.
    if (self->m_loadingMore && !reset)
        co_return;
    // The list is emptied before the read, so a failure of the new first page finds no rows and
    // takes the place of the list instead of the footer.
    if (reset) {
        self->m_model->setUsers({});
        self->m_cursor.reset();
        self->m_hasMore = true;
        self->m_loading = true;
    }
    const QString search = self->m_providers.usersSearchQuery.value();
    // Recorded before the wait, so onSearchChanged compares with the text being read and not with
    // that of the last finished read.
    self->m_searchInEffect = search;
    if (!reset)
        self->m_loadingMore = true;
    // Cleared before the wait, so the database becoming reachable meanwhile does not start a
    // second read for the same page.
    self->m_failure.reset();
    // For example, load 4 is waiting when the user types and load 5 starts: the answer to 4 finds
    // the counter at 5 and is dropped.
    const int generation = ++self->m_generation;
    self->showState();
    std::optional<docdb::DocumentSnapshot> after = reset ? std::nullopt : self->m_cursor;
    std::optional<QString> query = search.isEmpty() ? std::nullopt : std::optional<QString>(search);
    AdminUsersPage page;
    std::optional<QString> failure;
    try {
        auto pageTask = AdminFirestoreService::getUsersPage(pageSize, std::move(query), std::move(after));
        page = co_await std::move(pageTask);
    } catch (const std::exception &error) {
        // The error is only noted here, so that the check below drops an overtaken failure just as
        // it drops an overtaken page.
        failure = async::errorText(error);
    }
    // The pointer is tested first, as the counter lives in the screen. An overtaken load leaves
    // the flags alone, since they now belong to the newer one.
    if (!self || generation != self->m_generation)
        co_return;
    if (failure) {
        // What was read before stays; the page that failed says so and can be asked again.
        self->m_failure = std::move(failure);
        // The cursor and m_hasMore keep their values, so asking again reads the same page.
        self->m_loading = false;
        self->m_loadingMore = false;
        self->showState();
        co_return;
    }
    std::vector<AdminUser> users = reset ? std::vector<AdminUser>{} : self->m_model->users();
    // A full page suggests there is more: 25 users keep the button, 24 end the list. With exactly
    // 25 users in all, one more read returns none and settles it.
    self->m_hasMore = static_cast<int>(page.users.size()) == pageSize;
    users.insert(users.end(), std::make_move_iterator(page.users.begin()), std::make_move_iterator(page.users.end()));
    self->m_model->setUsers(std::move(users));
    self->m_cursor = page.users.empty() ? std::nullopt : page.cursor;
    self->m_loading = false;
    self->m_loadingMore = false;
    self->showState();
}

void UsersListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = ResponsiveHelper::isDesktop(this);
    // Changing between table and cards reads nothing; the new view is built on the same model.
    if (wide != m_wide) {
        m_wide = wide;
        showState();
    }
}

// Rebuilds everything that depends on the state, so load has to finish changing the flags, model
// and cursor before calling it. With more to come the title reads "All Users (25+)", and at the
// end, say, "All Users (40)".
void UsersListScreen::showState()
{
    const int count = m_model->rowCount();
    // Without a page read there is no count to give.
    m_bar->setTitle(m_failure && count == 0 ? QStringLiteral("All Users")
                                            : QStringLiteral("All Users (%1%2)").arg(count).arg(m_hasMore ? QStringLiteral("+") : QString()));
    m_clear->setVisible(!m_providers.usersSearchQuery.value().isEmpty());
    adminUi::clearLayout(m_body);
    m_body->layout()->addWidget(buildBody());
    adminUi::clearLayout(m_footer);
    m_footer->setVisible(!m_loading && count > 0);
    // Asks whether the footer would show if the screen did. The first call comes from the
    // constructor, when nothing is on screen yet and isVisible would be false.
    if (m_footer->isVisibleTo(this))
        m_footer->layout()->addWidget(buildFooter());
}

// Loading comes first, then a failure without rows, then an empty result. A failure with rows
// already loaded is left to the footer, so the list stays.
QWidget *UsersListScreen::buildBody()
{
    if (m_loading)
        return adminUi::loadingBox(200, m_body);
    if (m_failure && m_model->rowCount() == 0) {
        return adminUi::readFailurePage(QStringLiteral("The users"), *m_failure,
                                        [this] { async::fireAndForget(load(this, true), QStringLiteral("Users list")); }, m_body);
    }
    if (m_model->rowCount() == 0) {
        auto *empty = new QWidget(m_body);
        empty->setObjectName(QStringLiteral("usersEmpty"));
        auto *layout = new QVBoxLayout(empty);
        layout->addStretch(1);
        layout->addWidget(adminUi::iconLabel(ui::Icon::peopleOutline, adminUi::colors::grey(), 64, empty), 0, Qt::AlignHCenter);
        QLabel *text = adminUi::text(m_providers.usersSearchQuery.value().isEmpty() ? QStringLiteral("No users found")
                                                                                  : QStringLiteral("No users match your filters"),
                                     16, false, adminUi::colors::captionGrey(), empty);
        text->setObjectName(QStringLiteral("usersEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        layout->addStretch(1);
        return empty;
    }
    // Both views work on the model owned by the screen, so replacing one view by the other keeps
    // the loaded users.
    const auto open = [this](const QString &id) { m_router.go(QStringLiteral("/super-admin/users/") + id); };
    if (m_wide) {
        auto *table = new adminUi::AdminUsersTable(m_model, m_body);
        connect(table, &adminUi::AdminUsersTable::userOpened, this, open);
        return table;
    }
    auto *cards = new adminUi::AdminUsersCardList(m_model, m_body);
    connect(cards, &adminUi::AdminUsersCardList::userOpened, this, open);
    return cards;
}

// A failed page leaves m_hasMore set, so the failure is tested before it; otherwise the "Load
// More" button would hide the message. Trying again from here does not reset, so the rows above
// remain.
QWidget *UsersListScreen::buildFooter()
{
    const int count = m_model->rowCount();
    if (m_loadingMore)
        return adminUi::loadingBox(40, m_footer);
    if (m_failure) {
        return adminUi::readFailureOf(QStringLiteral("More users"), *m_failure,
                                      [this] { async::fireAndForget(load(this, false), QStringLiteral("Users list")); }, m_footer);
    }
    if (m_hasMore) {
        auto *more = new QPushButton(ui::Icons::icon(ui::Icon::expandMore, AppColors::primary),
                                     QStringLiteral("Load More (%1 loaded)").arg(count), m_footer);
        more->setObjectName(QStringLiteral("loadMoreButton"));
        // Outlined, so that the chevron reads on the button as its text does.
        more->setProperty("variant", QStringLiteral("outlined"));
        connect(more, &QPushButton::clicked, this, [this] { async::fireAndForget(load(this, false), QStringLiteral("Users list")); });
        return more;
    }
    QLabel *all = adminUi::text(QStringLiteral("All %1 users loaded").arg(count), 12, false, adminUi::colors::captionGrey(), m_footer);
    all->setObjectName(QStringLiteral("allLoadedText"));
    all->setAlignment(Qt::AlignCenter);
    return all;
}

} // namespace tolvex
