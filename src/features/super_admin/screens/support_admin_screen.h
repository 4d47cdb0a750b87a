#pragma once

// The console's support desk on "/super-admin/support": the 200 most recently updated tickets
// of every shop, live, as painted tiles, with a status filter above them. A tile opens the
// ticket's chat.

#include "core/services/live_stream.h"
#include "features/support/models/support_ticket.h"

#include <QWidget>

#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace tolvex {

class Navigator;
class TicketListModel;

namespace state {
class AppScope;
}
namespace ui {
class ChoiceChipGroup;
}
namespace adminUi {
class LiveRead;
}

class SupportAdminScreen : public QWidget {
    Q_OBJECT
public:
    SupportAdminScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~SupportAdminScreen() override;

    // The stored status name shown, or empty for every ticket.
    const QString &filter() const { return m_filter; }

    // The filter chips as (stored name, label), "All" first.
    static const std::vector<std::pair<QString, QString>> &filters();

private:
    void setFilter(const QString &filter);
    void showState();
    void showTickets();

    Navigator &m_router;
    QString m_filter;
    std::vector<SupportTicket> m_tickets;
    adminUi::LiveRead *m_read;
    ui::ChoiceChipGroup *m_chips;
    QStackedWidget *m_body;
    QWidget *m_error;
    QLabel *m_emptyText;
    QListView *m_list;
    TicketListModel *m_model;
};

} // namespace tolvex
