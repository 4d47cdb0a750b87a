#pragma once

// The console's reads across shops: users, platform figures and the support desk's tickets. A
// static service over the current application scope's document database, like the other
// services; the backend's access rules refuse every call for anyone but an administrator.
// Failures are caught, printed with "❌ AdminFirestore: " and answered with a safe default.

#include "core/services/live_stream.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace tolvex {

class SupportTicket;

class AdminFirestoreService {
public:
    AdminFirestoreService() = delete;

    // Support desk. A status change, a reply and its ticket update travel in one batch each;
    // a tag or priority change moves nothing else (not even the ticket's place in the list).
    static constexpr int kAllTicketsLimit = 200;
    // The 200 most recently updated tickets of every shop, live.
    static LiveStream<std::vector<SupportTicket>> getAllTicketsStream();
    // Clears the desk's unread counter; silent on failure.
    static QCoro::Task<> markTicketReadAdmin(QString ticketId);
    // The desk's reply under `senderName`: raises the shop's unread counter, clears the desk's.
    static QCoro::Task<bool> sendAdminMessage(QString senderName, QString text, QString ticketId);
    // Replaces the whole tag list.
    static QCoro::Task<bool> updateTicketTags(QString ticketId, QStringList tags);
    // By stored name ("low" … "urgent").
    static QCoro::Task<bool> updateTicketPriority(QString ticketId, QString priority);
    // By stored name, with its notice in the thread; "closed" also stamps closedAt.
    static QCoro::Task<bool> updateTicketStatus(QString ticketId, QString status);
};

} // namespace tolvex
