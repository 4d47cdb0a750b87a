#include "features/super_admin/services/admin_firestore_service.h"

#include "core/services/live_query.h"
#include "features/support/models/support_ticket.h"
#include "features/support/services/support_service.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <stdexcept>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace adminDesk {

const QString kComponent = QStringLiteral("AdminFirestore");

docdb::DocumentDatabase &database()
{
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    if (!db)
        throw std::runtime_error("No document database is open");
    return *db;
}

docdb::DocumentRef ticket(const QString &ticketId)
{
    return database().collection(SupportService::kTicketsCollection).doc(ticketId);
}

void logFailure(const QString &what, const std::exception &e)
{
    debugLog::failure(kComponent, QStringLiteral("Failed to %1: %2").arg(what, async::errorText(e)));
}

// One field update answered true, or false with its debug line.
QCoro::Task<bool> updateField(QString ticketId, QString field, Value value, QString what)
{
    try {
        const docdb::DocumentRef ref = ticket(ticketId);
        Map change{{field, std::move(value)}};
        co_await ref.update(std::move(change));
        co_return true;
    } catch (const std::exception &e) {
        logFailure(what, e);
    }
    co_return false;
}

} // namespace adminDesk

LiveStream<std::vector<SupportTicket>> AdminFirestoreService::getAllTicketsStream()
{
    return liveQuery<std::vector<SupportTicket>>(
        [] {
            return adminDesk::database()
                .collection(SupportService::kTicketsCollection)
                .orderBy(QStringLiteral("updatedAt"), true)
                .limit(kAllTicketsLimit);
        },
        [](const docdb::QuerySnapshot &snapshot) {
            std::vector<SupportTicket> tickets;
            tickets.reserve(snapshot.size());
            for (const auto &document : snapshot.docs())
                tickets.push_back(SupportTicket::fromFirestore(document));
            return tickets;
        });
}

QCoro::Task<> AdminFirestoreService::markTicketReadAdmin(QString ticketId)
{
    try {
        const docdb::DocumentRef ref = adminDesk::ticket(ticketId);
        Map cleared{{QStringLiteral("unreadAdmin"), 0}};
        co_await ref.update(std::move(cleared));
    } catch (const std::exception &) {
        // A read mark that fails only leaves the counter showing.
    }
}

QCoro::Task<bool> AdminFirestoreService::sendAdminMessage(QString senderName, QString text, QString ticketId)
{
    try {
        const docdb::DocumentRef ref = adminDesk::ticket(ticketId);
        docdb::WriteBatch batch = adminDesk::database().batch();
        batch.set(ref.collection(QStringLiteral("messages")).doc(),
                  Map{{QStringLiteral("senderId"), QStringLiteral("admin")},
                      {QStringLiteral("senderName"), senderName},
                      {QStringLiteral("senderRole"), QStringLiteral("admin")},
                      {QStringLiteral("text"), text},
                      {QStringLiteral("type"), QStringLiteral("text")},
                      {QStringLiteral("createdAt"), Value::serverTimestamp()}});
        batch.update(ref, Map{{QStringLiteral("lastMessage"), text},
                              {QStringLiteral("lastSenderRole"), QStringLiteral("admin")},
                              {QStringLiteral("updatedAt"), Value::serverTimestamp()},
                              {QStringLiteral("unreadStore"), Value::increment(std::int64_t(1))},
                              {QStringLiteral("unreadAdmin"), 0}});
        co_await batch.commit();
        co_return true;
    } catch (const std::exception &e) {
        adminDesk::logFailure(QStringLiteral("send admin message"), e);
    }
    co_return false;
}

QCoro::Task<bool> AdminFirestoreService::updateTicketTags(QString ticketId, QStringList tags)
{
    docdb::Array stored;
    for (const QString &tag : tags)
        stored.push_back(tag);
    co_return co_await adminDesk::updateField(std::move(ticketId), QStringLiteral("tags"), Value(std::move(stored)),
                                              QStringLiteral("update tags"));
}

QCoro::Task<bool> AdminFirestoreService::updateTicketPriority(QString ticketId, QString priority)
{
    co_return co_await adminDesk::updateField(std::move(ticketId), QStringLiteral("priority"), Value(priority),
                                              QStringLiteral("update priority"));
}

QCoro::Task<bool> AdminFirestoreService::updateTicketStatus(QString ticketId, QString status)
{
    try {
        const docdb::DocumentRef ref = adminDesk::ticket(ticketId);
        Map change{{QStringLiteral("status"), status}, {QStringLiteral("updatedAt"), Value::serverTimestamp()}};
        if (status == QLatin1String("closed"))
            change.insert(QStringLiteral("closedAt"), Value::serverTimestamp());
        // Any name that is none of the four reads as open, and its notice says so.
        const QString label = ticketText::statusLabel(ticketText::statusFromName(status));
        docdb::WriteBatch batch = adminDesk::database().batch();
        batch.update(ref, std::move(change));
        batch.set(ref.collection(QStringLiteral("messages")).doc(),
                  Map{{QStringLiteral("senderId"), QStringLiteral("system")},
                      {QStringLiteral("senderName"), QStringLiteral("System")},
                      {QStringLiteral("senderRole"), QStringLiteral("system")},
                      {QStringLiteral("text"), QStringLiteral("Ticket status changed to %1.").arg(label)},
                      {QStringLiteral("type"), QStringLiteral("system")},
                      {QStringLiteral("createdAt"), Value::serverTimestamp()}});
        co_await batch.commit();
        co_return true;
    } catch (const std::exception &e) {
        adminDesk::logFailure(QStringLiteral("update ticket status"), e);
    }
    co_return false;
}

} // namespace tolvex
