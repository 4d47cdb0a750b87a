#pragma once

// The shop's side of support: opening a ticket with its first message, replying, closing, the
// read mark, and the live lists of the signed-in shop's tickets and of one ticket's thread.
// Every one-shot operation catches its own failures (a debug line; null or false).

#include "core/services/live_stream.h"
#include "features/support/models/support_ticket.h"
#include "platform/docdb/document_database.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tolvex {

class SupportService {
public:
    static constexpr int kMyTicketsLimit = 50;
    static inline const QString kTicketsCollection = QStringLiteral("support_tickets");
    static inline const QString kCloseNotice = QStringLiteral("Ticket closed by store owner.");

    // The new ticket's id; none when nobody is signed in or the write failed.
    static QCoro::Task<std::optional<QString>> createTicket(QString subject, QString message, QStringList tags);
    // The shop's reply; a resolved ticket opens again.
    static QCoro::Task<bool> sendMessage(QString ticketId, QString text);
    static QCoro::Task<bool> closeTicket(QString ticketId);
    // Clears the shop's unread counter; silent on failure.
    static QCoro::Task<> markRead(QString ticketId);

    // The signed-in shop's 50 most recently updated tickets; one empty list when nobody is signed in.
    static LiveStream<std::vector<SupportTicket>> getMyTicketsStream();
    // A ticket's thread, oldest first.
    // From `source` (the support desk reads the shared database itself, docdb::Source::Server).
    static LiveStream<std::vector<ChatMessage>> getMessagesStream(const QString &ticketId,
                                                                  docdb::Source source = docdb::Source::Local);
    // One ticket document, live; none while it does not exist.
    static LiveStream<std::optional<SupportTicket>> getTicketStream(const QString &ticketId,
                                                                    docdb::Source source = docdb::Source::Local);
};

} // namespace tolvex
