#pragma once

// The console's users list: the shops newest first, 25 at a time with "Load More", searched by
// name, e-mail address or phone over every user; a table on wide windows, cards otherwise.

#include "core/services/live_stream.h"
#include "features/super_admin/models/admin_user.h"
#include "platform/docdb/document_database.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace tolvex {

class Navigator;
class PageAppBar;
struct AdminConsoleProviders;
namespace adminUi {
class AdminUsersModel;
}
namespace state {
class AppScope;
}

class UsersListScreen : public QWidget {
    Q_OBJECT
public:
    UsersListScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    static constexpr int pageSize = 25;

    // Reads the next page (or, with `reset`, the first one again). A page that cannot be read
    // says so in place of the list (the first one) or of the footer (a further one).
    static QCoro::Task<> load(QPointer<UsersListScreen> self, bool reset = false);
    const adminUi::AdminUsersModel &model() const { return *m_model; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onSearchChanged();
    void showState();
    QWidget *buildBody();
    QWidget *buildFooter();

    Navigator &m_router;
    AdminConsoleProviders &m_providers;
    adminUi::AdminUsersModel *m_model;
    PageAppBar *m_bar;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QWidget *m_body;
    QWidget *m_footer;
    std::optional<docdb::DocumentSnapshot> m_cursor;
    bool m_loading = true;
    bool m_loadingMore = false;
    bool m_hasMore = true;
    QString m_searchInEffect;
    // Why the last page asked for could not be read.
    std::optional<QString> m_failure;
    Subscription m_readAgain;
    // Each load's number; an answer that a newer load overtook is dropped.
    int m_generation = 0;
    bool m_wide = false;
};

} // namespace tolvex
