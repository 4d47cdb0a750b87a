/*
 * Builds the ticket desk once, in the constructor, and afterwards only swaps what it shows. A live
 * read fills m_tickets, and each change it signals leads to the loading page, the error page or
 * the tickets. The filter works on the tickets already held, so choosing a chip narrows the list
 * without a new read. A fresh answer and a new filter both end in showTickets, which feeds the
 * list model and chooses between the empty page and the list.
 */
#include "features/super_admin/screens/support_admin_screen.h"

#include "features/super_admin/services/admin_firestore_service.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_ticket_tile.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/live_read.h"
#include "features/support/screens/my_tickets_screen.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/loading_states.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace supportDesk {
// The values are indexes into m_body, so they must keep the order of the addWidget calls in the
// constructor; a page inserted there without its entry here would shift the ones after it.
enum Page { kLoading, kError, kEmpty, kList };
} // namespace supportDesk

// A chip's position in this list is also its id in the chip group, which is how a selection finds
// its stored name again. The names must match ticketText::statusName letter for letter, because
// showTickets compares them as text.
const std::vector<std::pair<QString, QString>> &SupportAdminScreen::filters()
{
    static const std::vector<std::pair<QString, QString>> chips{{QString(), QStringLiteral("All")},
                                                                {QStringLiteral("open"), QStringLiteral("Open")},
                                                                {QStringLiteral("inProgress"), QStringLiteral("In Progress")},
                                                                {QStringLiteral("resolved"), QStringLiteral("Resolved")},
                                                                {QStringLiteral("closed"), QStringLiteral("Closed")}};
    return chips;
}

SupportAdminScreen::SupportAdminScreen(state::AppScope &, Navigator &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("supportAdminScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(adminPageBar(QStringLiteral("Support Tickets"), this));

    // The filter bar across the page, with a thin rule below.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("deskFilterBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#deskFilterBar { background: palette(base); border-bottom: 1px solid rgba(0,0,0,0.10); }"));
    // The chips wrap on a narrow window rather than run off its edge.
    auto *chipsRow = new ui::FlowLayout(bar, 8, 8);
    chipsRow->setContentsMargins(16, 10, 16, 10);
    m_chips = new ui::ChoiceChipGroup(this);
    const auto &chips = filters();
    for (int i = 0; i < int(chips.size()); ++i) {
        auto *chip = new ui::ChoiceChip(chips[std::size_t(i)].second, bar);
        chip->setObjectName(QStringLiteral("deskFilter_") + (chips[std::size_t(i)].first.isEmpty() ? QStringLiteral("all") : chips[std::size_t(i)].first));
        m_chips->addChip(chip, i);
        chipsRow->addWidget(chip);
    }
    // The first chip is chosen before the connection is made, so this selection cannot reach
    // setFilter, which reads m_read; that pointer is not set until the end of the constructor.
    m_chips->select(0);
    connect(m_chips, &ui::ChoiceChipGroup::selectionChanged, this, [this](int id) { setFilter(filters()[std::size_t(id)].first); });
    layout->addWidget(bar);

    m_body = new QStackedWidget(this);
    m_body->addWidget(new LoadingIndicator);
    m_error = new QWidget;
    m_error->setObjectName(QStringLiteral("deskTicketsError"));
    adminUi::column(m_error)->setContentsMargins(16, 16, 16, 16);
    m_body->addWidget(m_error);
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("deskTicketsEmpty"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(adminUi::iconLabel(ui::Icon::inbox, QColor(0xBD, 0xBD, 0xBD), 64, empty), 0, Qt::AlignHCenter);
    m_emptyText = adminUi::text(QString(), 16, false, QColor(0x9E, 0x9E, 0x9E), empty);
    m_emptyText->setObjectName(QStringLiteral("deskEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);
    m_body->addWidget(empty);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("deskTicketsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setStyleSheet(QStringLiteral("#deskTicketsList { background: transparent; }"));
    // A view does not take ownership of its model or its delegate, so both are given the list as
    // parent and go with it.
    m_model = new TicketListModel(m_list, TicketListModel::Side::desk);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AdminTicketTileDelegate(m_list));
    const auto open = [this](const QModelIndex &index) {
        if (index.isValid())
            m_router.push(QStringLiteral("/super-admin/support/") + index.data(TicketListModel::IdRole).toString());
    };
    connect(m_list, &QListView::clicked, this, open);
    connect(m_list, &QListView::activated, this, open);
    m_body->addWidget(m_list);
    layout->addWidget(m_body, 1);

    m_read = new adminUi::LiveRead(AdminFirestoreService::getAllTicketsStream(),
                                   std::function([this](const std::vector<SupportTicket> &tickets) { m_tickets = tickets; }), this);
    connect(m_read, &adminUi::LiveRead::changed, this, &SupportAdminScreen::showState);
    // The read starts last, when the pages, the model and the connection that showState depends on
    // are all in place.
    m_read->start();
}

// A failure is asked for first, so it takes the page whatever state the read reports.
void SupportAdminScreen::showState()
{
    if (m_read->failed()) {
        adminUi::showInPlace(m_error, m_read->failure(QStringLiteral("The tickets"), m_error));
        m_body->setCurrentIndex(supportDesk::kError);
    } else if (m_read->state() == adminUi::LiveRead::State::waiting) {
        m_body->setCurrentIndex(supportDesk::kLoading);
    } else {
        showTickets();
    }
}

SupportAdminScreen::~SupportAdminScreen() = default;

// The filter is kept in any state but applied at once only when the read has answered. A chip
// chosen during loading leaves the loading page up, and showTickets picks the filter up when the
// tickets arrive.
void SupportAdminScreen::setFilter(const QString &filter)
{
    m_filter = filter;
    if (m_read->state() == adminUi::LiveRead::State::answered)
        showTickets();
}

// Copies the matching tickets and leaves m_tickets whole, so going back to "All" needs no read.
// With the filter "open" and three open tickets among 200, the model gets those three; with none
// open, the page reads "No open tickets".
void SupportAdminScreen::showTickets()
{
    std::vector<SupportTicket> shown;
    for (const SupportTicket &ticket : m_tickets) {
        if (m_filter.isEmpty() || ticketText::statusName(ticket.status()) == m_filter)
            shown.push_back(ticket);
    }
    m_model->setTickets(shown);
    // The stored name, as the filter holds it ("No inProgress tickets").
    m_emptyText->setText(m_filter.isEmpty() ? QStringLiteral("No support tickets yet")
                                            : QStringLiteral("No ") + m_filter + QStringLiteral(" tickets"));
    m_body->setCurrentIndex(shown.empty() ? supportDesk::kEmpty : supportDesk::kList);
}

} // namespace tolvex
