#pragma once

// The shop's support tickets on "/support": one card per ticket, newest update first, live;
// "New Ticket" opens a ticket and lands in its chat.

#include "core/services/live_stream.h"
#include "features/support/models/support_ticket.h"
#include "platform/ui/modal_dialog.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tolvex {

class Navigator;

namespace state {
class AppScope;
}
namespace ui {
class TextLengthLimit;
}

// The tickets of a list, as the shop sees them or as the support desk does: each side has its
// own unread counter and shows the first two (shop) or three (desk) tags.
class TicketListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, UnreadRole, TimeAgoRole, TagsRole, UnreadCountRole };
    enum class Side { store, desk };
    explicit TicketListModel(QObject *parent = nullptr, Side side = Side::store) : QAbstractListModel(parent), m_side(side) {}
    void setTickets(std::vector<SupportTicket> tickets);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const SupportTicket &ticketAt(int row) const { return m_tickets[std::size_t(row)]; }

private:
    Side m_side;
    std::vector<SupportTicket> m_tickets;
};

class TicketCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// "New Support Ticket": a category, a subject (100 characters at most) and a description (1000
// at most). Submit opens the ticket while the dialog stays; a failure keeps what was typed and
// says so. Accepted once the ticket exists: ticketId() names it.
class NewTicketDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    explicit NewTicketDialog(QWidget *context);
    const QString &ticketId() const { return m_ticketId; }

private:
    static QCoro::Task<> submit(QPointer<NewTicketDialog> self);

    QComboBox *m_category;
    QLineEdit *m_subject;
    QPlainTextEdit *m_description;
    ui::TextLengthLimit *m_descriptionLimit;
    QLabel *m_descriptionCount;
    QLabel *m_error;
    QPushButton *m_submit;
    bool m_busy = false;
    QString m_ticketId;
};

class MyTicketsScreen : public QWidget {
    Q_OBJECT
public:
    MyTicketsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~MyTicketsScreen() override;

private:
    static QCoro::Task<> newTicket(QPointer<MyTicketsScreen> self);
    void showTickets(const std::vector<SupportTicket> &tickets);

    Navigator &m_router;
    Subscription m_tickets;
    QStackedWidget *m_body;
    QLabel *m_error;
    QListView *m_list;
    TicketListModel *m_model;
};

} // namespace tolvex
