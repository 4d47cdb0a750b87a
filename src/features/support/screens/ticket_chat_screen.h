#pragma once

// One ticket's chat for the shop on "/support/:ticketId": the title follows the ticket (its
// subject and status), the menu closes it after a question, and the thread fills the page.

#include "core/services/live_stream.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tolvex {

class ChatScreen;
class Navigator;
class PageAppBar;

namespace state {
class AppScope;
}

class TicketChatScreen : public QWidget {
    Q_OBJECT
public:
    TicketChatScreen(state::AppScope &scope, Navigator &router, QString ticketId, QWidget *parent = nullptr);
    ~TicketChatScreen() override;

    // The title bar's texts: "Support Chat" until the ticket can be read; else the subject and
    // under it the status label.
    QString titleText() const;
    QString statusText() const;

private:
    static QCoro::Task<> askToClose(QPointer<TicketChatScreen> self);

    QString m_ticketId;
    PageAppBar *m_appBar;
    QLabel *m_status;
    ChatScreen *m_chat;
    Subscription m_ticket;
};

} // namespace tolvex
