/*
 * Reads and writes support tickets in the document database for the signed-in shop. A ticket is
 * one document with a messages subcollection, and summary fields such as the last message and the
 * unread counters are written in the same batch as the new message they describe. The writing
 * coroutines turn exceptions into none, false or silence, so a caller learns of a failure only
 * from the result. The stream methods are no coroutines: they hand a query or document builder to
 * the live helpers and return.
 */
#include "features/support/services/support_service.h"

#include "core/services/live_query.h"
#include "core/services/service_scope.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <stdexcept>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

const QString kSupportComponent = QStringLiteral("SupportService");
const QString kUnknownShop = QStringLiteral("Unknown Shop");

// The identity client's current user, when there is one.
std::optional<identity::User> supportUser()
{
    auto *scope = state::AppScope::current();
    auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr;
    if (!identity)
        return std::nullopt;
    std::optional<identity::User> user = identity->currentUser();
    // An empty uid counts as signed out, because the uid becomes a document id and the storeId
    // filter below.
    if (user && user->uid.isEmpty())
        return std::nullopt;
    return user;
}

docdb::DocumentRef ticketRef(const QString &ticketId)
{
    return scopeDatabase().collection(SupportService::kTicketsCollection).doc(ticketId);
}

// The profile's shop name: its text (an empty one stays empty), "Unknown Shop" without one.
QCoro::Task<QString> supportShopName(QString uid)
{
    const docdb::DocumentRef profile = scopeDatabase().collection(QStringLiteral("users")).doc(uid);
    const docdb::DocumentSnapshot snapshot = co_await profile.get();
    // A missing profile gives a null Value here and so ends in the same "Unknown Shop" as a null
    // name.
    const Value name = snapshot.exists() ? snapshot.get(QStringLiteral("shopName")) : Value();
    if (name.isNull())
        co_return kUnknownShop;
    // The throw lands in the caller's catch: createTicket then answers none and sendMessage false,
    // before anything is written.
    if (!name.isString())
        throw std::invalid_argument("The profile's shop name is not text");
    co_return name.toString();
}

// The role "store" is what ChatThreadModel compares with its own role to put these messages on the
// shop's side.
Map supportShopMessage(const QString &uid, const QString &shopName, const QString &text)
{
    return ChatMessage({.senderId = uid, .senderName = shopName, .senderRole = QStringLiteral("store"), .text = text}).toMap();
}

} // namespace

QCoro::Task<std::optional<QString>> SupportService::createTicket(QString subject, QString message, QStringList tags)
{
    const std::optional<identity::User> user = supportUser();
    if (!user)
        co_return std::nullopt;
    try {
        const QString shopName = co_await supportShopName(user->uid);
        // The reference is made first, since the message's path needs it before the commit and the
        // returned id comes from it.
        const docdb::DocumentRef ticket = scopeDatabase().collection(kTicketsCollection).doc();
        // The first message counts as one unread for the admin side and none for the shop that
        // wrote it.
        const SupportTicket record({.storeId = user->uid,
                                    .storeName = shopName,
                                    .storeEmail = user->email,
                                    .subject = subject,
                                    .tags = tags,
                                    .lastMessage = message,
                                    .lastSenderRole = QStringLiteral("store"),
                                    .unreadAdmin = 1,
                                    .unreadStore = 0});
        // Ticket and first message share one batch, so a failed commit leaves no ticket without
        // its opening message.
        docdb::WriteBatch batch = scopeDatabase().batch();
        batch.set(ticket, record.toMap());
        batch.set(ticket.collection(QStringLiteral("messages")).doc(), supportShopMessage(user->uid, shopName, message));
        co_await batch.commit();
        co_return ticket.id();
    } catch (const std::exception &e) {
        debugLog::failure(kSupportComponent, QStringLiteral("Failed to create ticket: %1").arg(async::errorText(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SupportService::sendMessage(QString ticketId, QString text)
{
    const std::optional<identity::User> user = supportUser();
    if (!user)
        co_return false;
    try {
        const QString shopName = co_await supportShopName(user->uid);
        const docdb::DocumentRef ticket = ticketRef(ticketId);
        // The increment applies to the stored counter, not to a value read here: with 2 unread,
        // two replies sent at about the same time end at 4.
        docdb::WriteBatch batch = scopeDatabase().batch();
        // The ticket first: the thread's rules look at it as the batch leaves it.
        batch.update(ticket, Map{{QStringLiteral("lastMessage"), text},
                                 {QStringLiteral("lastSenderRole"), QStringLiteral("store")},
                                 {QStringLiteral("updatedAt"), Value::serverTimestamp()},
                                 {QStringLiteral("unreadAdmin"), Value::increment(std::int64_t(1))},
                                 {QStringLiteral("unreadStore"), 0}});
        batch.set(ticket.collection(QStringLiteral("messages")).doc(), supportShopMessage(user->uid, shopName, text));
        co_await batch.commit();
        // A reply reopens a resolved ticket; any other status stays.
        const docdb::DocumentSnapshot after = co_await ticket.get();
        // The batch above leaves status alone, so "resolved" can still be seen here; "closed" does
        // not match and stays closed.
        if (after.get(QStringLiteral("status")) == Value("resolved")) {
            Map reopen{{QStringLiteral("status"), QStringLiteral("open")}};
            co_await ticket.update(std::move(reopen));
        }
        co_return true;
    } catch (const std::exception &e) {
        debugLog::failure(kSupportComponent, QStringLiteral("Failed to send message: %1").arg(async::errorText(e)));
    }
    co_return false;
}

QCoro::Task<bool> SupportService::closeTicket(QString ticketId)
{
    try {
        const docdb::DocumentRef ticket = ticketRef(ticketId);
        // The status and the notice in the thread go in one batch, so they appear together or not
        // at all.
        docdb::WriteBatch batch = scopeDatabase().batch();
        batch.update(ticket, Map{{QStringLiteral("status"), QStringLiteral("closed")},
                                 {QStringLiteral("closedAt"), Value::serverTimestamp()},
                                 {QStringLiteral("updatedAt"), Value::serverTimestamp()}});
        batch.set(ticket.collection(QStringLiteral("messages")).doc(),
                  Map{{QStringLiteral("senderId"), QStringLiteral("system")},
                      {QStringLiteral("senderName"), QStringLiteral("System")},
                      {QStringLiteral("senderRole"), QStringLiteral("system")},
                      {QStringLiteral("text"), kCloseNotice},
                      {QStringLiteral("type"), QStringLiteral("system")},
                      {QStringLiteral("createdAt"), Value::serverTimestamp()}});
        co_await batch.commit();
        co_return true;
    } catch (const std::exception &e) {
        debugLog::failure(kSupportComponent, QStringLiteral("Failed to close ticket: %1").arg(async::errorText(e)));
    }
    co_return false;
}

QCoro::Task<> SupportService::markRead(QString ticketId)
{
    try {
        const docdb::DocumentRef ticket = ticketRef(ticketId);
        // updatedAt is left alone, so reading a ticket does not move it up in getMyTicketsStream.
        Map cleared{{QStringLiteral("unreadStore"), 0}};
        co_await ticket.update(std::move(cleared));
    } catch (const std::exception &) {
        // A read mark that fails changes nothing the shop can see.
    }
}

LiveStream<std::vector<SupportTicket>> SupportService::getMyTicketsStream()
{
    const std::optional<identity::User> user = supportUser();
    if (!user)
        return LiveStream<std::vector<SupportTicket>>::single({});
    // The uid is copied into the query builder, so the stream stays with the shop signed in now;
    // after a change of user a new stream is needed.
    const QString uid = user->uid;
    return liveModelList<SupportTicket>([uid] {
        // Sorted first, then cut at 50: with 60 tickets the 10 updated longest ago are left out.
        return scopeDatabase()
            .collection(kTicketsCollection)
            .where(QStringLiteral("storeId"), docdb::FilterOp::Equal, uid)
            .orderBy(QStringLiteral("updatedAt"), true)
            .limit(kMyTicketsLimit);
    });
}

LiveStream<std::vector<ChatMessage>> SupportService::getMessagesStream(const QString &ticketId, docdb::Source source)
{
    // ticketId is captured by value, as the builder may run after this call has returned and the
    // caller's string is gone.
    return liveModelList<ChatMessage>([ticketId, source] {
        return ticketRef(ticketId).collection(QStringLiteral("messages")).orderBy(QStringLiteral("createdAt")).from(source);
    });
}

LiveStream<std::optional<SupportTicket>> SupportService::getTicketStream(const QString &ticketId, docdb::Source source)
{
    using TicketValue = std::optional<SupportTicket>;
    // The first function names the document, the second turns a snapshot into a value. A missing
    // document becomes an empty optional rather than an error, and TicketChatScreen shows its
    // default title for it.
    return liveDocument<TicketValue>(
        [ticketId] { return ticketRef(ticketId); },
        [](const docdb::DocumentSnapshot &snapshot) {
            return snapshot.exists() ? TicketValue(SupportTicket::fromFirestore(snapshot)) : TicketValue();
        },
        source);
}

} // namespace tolvex
