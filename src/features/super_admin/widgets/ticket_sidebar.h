#pragma once

// The side panel of a ticket on the support desk: who opened it, its status, priority and tags
// (changed here, shown from the live ticket), its times, and the mail and WhatsApp links to the
// shop. It follows the ticket document on its own.

#include "core/services/live_stream.h"
#include "features/support/models/support_ticket.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QStackedWidget;

namespace tolvex {

namespace ui {
class SelectableText;
class FilterChip;
}
namespace adminUi {
class LiveRead;
}

class TicketSidebar : public QWidget {
    Q_OBJECT
public:
    explicit TicketSidebar(QString ticketId, QWidget *parent = nullptr);
    ~TicketSidebar() override;

    // The first 8 characters of the id (all of a shorter one).
    static QString shortId(const QString &ticketId);
    // "5/3/2025 09:07" in local time.
    static QString formatDate(Timestamp at);
    // "mailto:" the shop's address (none when it is not a plain address) with the reply's
    // subject and greeting, every part percent-encoded.
    static QUrl mailLink(const SupportTicket &ticket);
    // WhatsApp's click-to-chat address without a number, carrying the message about the ticket.
    static QUrl whatsAppLink(const SupportTicket &ticket);
    // Whether a text is a single plain e-mail address, safe as a mail link's recipient.
    static bool isPlainEmail(const QString &email);

private:
    void showTicket();
    void build();
    void apply(const SupportTicket &ticket);
    static QCoro::Task<> changeStatus(QPointer<TicketSidebar> self, QString status);
    static QCoro::Task<> changePriority(QPointer<TicketSidebar> self, QString priority);
    static QCoro::Task<> toggleTag(QPointer<TicketSidebar> self, QString tag, bool selected);

    QString m_ticketId;
    std::optional<SupportTicket> m_ticket;
    adminUi::LiveRead *m_read;
    QStackedWidget *m_stack;
    QWidget *m_failure;
    QWidget *m_content = nullptr;
    QLabel *m_store = nullptr;
    QLabel *m_email = nullptr;
    ui::SelectableText *m_storeId = nullptr;
    QComboBox *m_status = nullptr;
    QComboBox *m_priority = nullptr;
    std::vector<ui::FilterChip *> m_tags;
    QLabel *m_created = nullptr;
    QLabel *m_updated = nullptr;
    QLabel *m_closed = nullptr;
    QWidget *m_closedRow = nullptr;
};

} // namespace tolvex
