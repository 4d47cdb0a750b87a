#pragma once

// The console's reads across shops: users, platform figures and the support desk's tickets. A
// static service over the current application scope's document database, like the other
// services, asking the shared database itself (docdb::Source::Server: the hosted one where the
// settings name one, with the operator's token) and committing its writes there at once; the
// access rules refuse every call for anyone but an administrator.
// Every failure is printed with "❌ AdminFirestore: ". A desk change that fails answers false (or,
// for a read mark, nothing); a read that fails throws on to the page that asked, which says so:
// an unreadable database is never shown as no users or zero figures.

#include "core/services/live_stream.h"
#include "features/super_admin/models/admin_stats.h"
#include "features/super_admin/models/admin_user.h"
#include "platform/docdb/document_database.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tolvex {

class SupportTicket;
// One page of the users list and where the next one starts.
struct AdminUsersPage {
    std::vector<AdminUser> users;
    // The last user document the page went through (with a search, also the ones that did not
    // match); none when the page reached no document.
    std::optional<docdb::DocumentSnapshot> cursor;
};

// (name, number) pairs in their stored order.
using AdminCountList = std::vector<std::pair<QString, std::int64_t>>;
using AdminShareList = std::vector<std::pair<QString, double>>;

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

    // ---- Users and platform figures

    // The users and figures are the shops': the operators' own accounts are left out of them.

    // Users newest first, at most `limit`, after `startAfter` (a document of this same listing).
    // With a search text the listing goes on through every user until `limit` users match, so
    // the next page (from the answer's cursor) reaches matches among older users too.
    static QCoro::Task<AdminUsersPage> getUsersPage(int limit, std::optional<QString> searchQuery,
                                                    std::optional<docdb::DocumentSnapshot> startAfter);
    // The same page's users alone.
    static QCoro::Task<std::vector<AdminUser>> getAllUsers(int limit = 100, std::optional<QString> searchQuery = {},
                                                           std::optional<docdb::DocumentSnapshot> startAfter = {});
    static QCoro::Task<std::vector<AdminUser>> getRecentUsers();
    static QCoro::Task<std::optional<AdminUser>> getUser(QString id);
    // Counted from the users when asked, every figure at the same moment (`computedAt`).
    static QCoro::Task<AdminStats> getAdminStats();
    // Rebuilds `app_config/stats` from every shop; the answer carries the total alone.
    static QCoro::Task<AdminStats> recalculateStats();
    static QCoro::Task<AdminCountList> getPlatformStats();
    // "billing", "products", "khata", "reports", "settings": shares between 0 and 1.
    static QCoro::Task<AdminShareList> getFeatureUsageStats();

    // How many user documents a search reads first (each further read takes four times more).
    static constexpr int searchBatchSize = 500;
};

} // namespace tolvex
