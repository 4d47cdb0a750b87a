#pragma once

// One ticket on the support desk, "/super-admin/support/:ticketId": the title follows the ticket
// (subject, then shop and status), the chat answers as the desk, and the ticket's side panel
// sits beside it from 800 pixels of width, else in a sheet behind an information button at the end
// of the page's bar (a sheet that the window's widening makes needless closes).

#include "core/services/live_stream.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QToolButton;

namespace tolvex {

class ChatScreen;
class Navigator;
class PageAppBar;
class TicketSidebar;

namespace ui {
class BottomSheet;
}

namespace state {
class AppScope;
}

class AdminChatScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidePanelFrom = 800;
    static constexpr int kSidePanelWidth = 280;

    AdminChatScreen(state::AppScope &scope, Navigator &router, QString ticketId, QWidget *parent = nullptr);
    ~AdminChatScreen() override;

    QString titleText() const;
    // The shop and the status under the title; empty until the ticket can be read.
    QString subtitleText() const;
    // The desk member's name in replies: the display name, else the e-mail, else "Admin".
    static QString senderName(state::AppScope &scope);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeSidePanel();
    void openInfoSheet();

    QString m_ticketId;
    PageAppBar *m_appBar;
    QLabel *m_subtitle;
    QWidget *m_body;
    ChatScreen *m_chat;
    QFrame *m_rule;
    TicketSidebar *m_sidebar;
    QToolButton *m_infoButton;
    QPointer<ui::BottomSheet> m_infoSheet;
    Subscription m_ticket;
};

} // namespace tolvex
