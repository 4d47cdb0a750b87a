/*
 * Turns tickets and chat messages into database maps and back, and gives statuses and priorities
 * their stored names, labels and colours. Reading goes through small typed readers that replace a
 * missing or unsuitable value by a default, so one odd field does not cost the document. An object
 * is built by filling a Fields value and moving it in, and changed by copying those fields into a
 * new object. Writing leaves some of the times to the server, so a map written and read back need
 * not equal the object it came from.
 */
#include "features/support/models/support_ticket.h"

#include "platform/docdb/document_database.h"

#include <cmath>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

// The text form of a stored value: a number reads as its digits.
std::optional<QString> ticketTextOf(const Value *value)
{
    // A missing key, a stored null and a type without a text form here, such as a map, all come
    // back as no value; the caller chooses the default.
    if (!value || value->isNull())
        return std::nullopt;
    if (value->isString())
        return value->toString();
    if (value->isInteger())
        return QString::number(value->toInt());
    if (value->isDouble())
        return QString::number(value->toDouble());
    if (value->isBool())
        return value->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

QString ticketTextOr(const Map &data, const char *key, const QString &fallback)
{
    // The fallback steps in only when there is no text form: a stored empty string is kept.
    return ticketTextOf(data.find(QString::fromLatin1(key))).value_or(fallback);
}

std::optional<Timestamp> ticketTimeOf(const Map &data, const char *key)
{
    const Value *value = data.find(QString::fromLatin1(key));
    if (value && value->isTimestamp())
        return value->toTimestamp();
    return std::nullopt;
}

// Any stored number cut to a whole one; a counter of another type (text, a map), not a number
// (NaN) or beyond what a count can be (1e300) reads as absent, 0, rather than failing the list.
std::int64_t ticketCounterOf(const Map &data, const char *key)
{
    constexpr double kLargestCounter = 1e15;
    const Value *value = data.find(QString::fromLatin1(key));
    if (!value)
        return 0;
    if (value->isInteger())
        return value->toInt();
    // The checks come before the cast because turning NaN, infinity or a double beyond the 64-bit
    // range into an integer is undefined. Within them 2.9 becomes 2 and -2.9 becomes -2.
    if (value->isDouble() && std::isfinite(value->toDouble()) && std::abs(value->toDouble()) <= kLargestCounter)
        return static_cast<std::int64_t>(std::trunc(value->toDouble()));
    return 0;
}

// A text key of a message: one that holds anything but text reads as absent, so that one bad
// message does not keep the whole thread from loading.
QString messageTextOf(const Map &data, const char *key, const QString &fallback)
{
    const Value *value = data.find(QString::fromLatin1(key));
    return value && value->isString() ? value->toString() : fallback;
}

// An absent time gives an empty Value, so the key stays in the map.
Value ticketTimeValue(const std::optional<Timestamp> &time) { return time ? Value(*time) : Value(); }

} // namespace

namespace ticketText {

QString statusName(TicketStatus status)
{
    switch (status) {
    // open leaves the switch for the shared return at the end, which also serves a value outside
    // the enum.
    case TicketStatus::open: break;
    case TicketStatus::inProgress: return QStringLiteral("inProgress");
    case TicketStatus::resolved: return QStringLiteral("resolved");
    case TicketStatus::closed: return QStringLiteral("closed");
    }
    return QStringLiteral("open");
}

TicketStatus statusFromName(const QString &name)
{
    // Compares with what statusName() writes, so both directions share one spelling. The match is
    // exact: an empty name, an unknown one and "Closed" with a capital all read as open. A new
    // status has to join this list, or it would be read back as open.
    for (TicketStatus status : {TicketStatus::inProgress, TicketStatus::resolved, TicketStatus::closed}) {
        if (statusName(status) == name)
            return status;
    }
    return TicketStatus::open;
}

QString statusLabel(TicketStatus status)
{
    switch (status) {
    case TicketStatus::open: break;
    case TicketStatus::inProgress: return QStringLiteral("In Progress");
    case TicketStatus::resolved: return QStringLiteral("Resolved");
    case TicketStatus::closed: return QStringLiteral("Closed");
    }
    return QStringLiteral("Open");
}

QColor statusColor(TicketStatus status)
{
    switch (status) {
    case TicketStatus::open: break;
    case TicketStatus::inProgress: return QColor(0xFF, 0x98, 0x00);
    case TicketStatus::resolved: return QColor(0x4C, 0xAF, 0x50);
    case TicketStatus::closed: return QColor(0x9E, 0x9E, 0x9E);
    }
    return QColor(0x21, 0x96, 0xF3);
}

QString priorityName(TicketPriority priority)
{
    switch (priority) {
    case TicketPriority::low: return QStringLiteral("low");
    case TicketPriority::medium: break;
    case TicketPriority::high: return QStringLiteral("high");
    case TicketPriority::urgent: return QStringLiteral("urgent");
    }
    return QStringLiteral("medium");
}

TicketPriority priorityFromName(const QString &name)
{
    // medium is absent from the list because it is the fallback, for its own name as for an
    // unknown one.
    for (TicketPriority priority : {TicketPriority::low, TicketPriority::high, TicketPriority::urgent}) {
        if (priorityName(priority) == name)
            return priority;
    }
    return TicketPriority::medium;
}

QString priorityLabel(TicketPriority priority)
{
    const QString name = priorityName(priority);
    // "urgent" splits into "U" and "rgent", giving "Urgent".
    return name.left(1).toUpper() + name.mid(1);
}

QColor priorityColor(TicketPriority priority)
{
    switch (priority) {
    case TicketPriority::low: return QColor(0x9E, 0x9E, 0x9E);
    case TicketPriority::medium: break;
    case TicketPriority::high: return QColor(0xFF, 0x98, 0x00);
    case TicketPriority::urgent: return QColor(0xF4, 0x43, 0x36);
    }
    return QColor(0x21, 0x96, 0xF3);
}

const QStringList &categories()
{
    // Built on the first call and kept, so the returned reference stays valid afterwards.
    static const QStringList list{QStringLiteral("billing"), QStringLiteral("bug"),        QStringLiteral("feature-request"),
                                  QStringLiteral("account"), QStringLiteral("printing"),   QStringLiteral("sync-issue"),
                                  QStringLiteral("general")};
    return list;
}

// "feature-request" becomes "FEATURE REQUEST"; the category passed in is left as it is.
QString categoryLabel(const QString &category) { return category.toUpper().replace(QLatin1Char('-'), QLatin1Char(' ')); }

} // namespace ticketText

SupportTicket SupportTicket::copyWith(TicketStatus status) const
{
    // Only the status differs in the copy; the times, closedAt among them, stay as they were.
    Fields next = m;
    next.status = status;
    return SupportTicket(std::move(next));
}

SupportTicket SupportTicket::fromData(const QString &id, const Map &data)
{
    Fields f;
    f.id = id;
    f.storeId = ticketTextOr(data, "storeId", {});
    f.storeName = ticketTextOr(data, "storeName", {});
    f.storeEmail = ticketTextOr(data, "storeEmail", {});
    f.subject = ticketTextOr(data, "subject", {});
    // An absent status arrives as an empty name and so reads as open; an absent priority ends at
    // medium the same way.
    f.status = ticketText::statusFromName(ticketTextOr(data, "status", {}));
    f.priority = ticketText::priorityFromName(ticketTextOr(data, "priority", {}));
    if (const Value *tags = data.find(QStringLiteral("tags")); tags && tags->isArray()) {
        for (const Value &tag : tags->toArray()) {
            if (tag.isString()) // anything else is no tag
                f.tags << tag.toString();
        }
    }
    // Kept optional, unlike the texts above, so that no admin at all differs from an empty text.
    f.assignedAdmin = ticketTextOf(data.find(QStringLiteral("assignedAdmin")));
    f.lastMessage = ticketTextOr(data, "lastMessage", {});
    f.lastSenderRole = ticketTextOr(data, "lastSenderRole", QStringLiteral("store"));
    f.unreadAdmin = ticketCounterOf(data, "unreadAdmin");
    f.unreadStore = ticketCounterOf(data, "unreadStore");
    f.createdAt = ticketTimeOf(data, "createdAt");
    f.updatedAt = ticketTimeOf(data, "updatedAt");
    f.closedAt = ticketTimeOf(data, "closedAt");
    return SupportTicket(std::move(f));
}

SupportTicket SupportTicket::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    // A snapshot without a document still gives a ticket: its id, empty texts, open, medium, the
    // role "store" and zero counters.
    return fromData(snapshot.id(), snapshot.exists() ? snapshot.data() : Map{});
}

Map SupportTicket::toMap() const
{
    docdb::Array tags;
    for (const QString &tag : m.tags)
        tags.emplace_back(tag);
    // The id is not among the keys; fromData() takes it separately. createdAt keeps a known time
    // and asks the server for one only when there is none, while updatedAt is the server's on
    // every write, whatever m.updatedAt holds.
    return Map{{QStringLiteral("storeId"), m.storeId},
               {QStringLiteral("storeName"), m.storeName},
               {QStringLiteral("storeEmail"), m.storeEmail},
               {QStringLiteral("subject"), m.subject},
               {QStringLiteral("status"), ticketText::statusName(m.status)},
               {QStringLiteral("priority"), ticketText::priorityName(m.priority)},
               {QStringLiteral("tags"), std::move(tags)},
               {QStringLiteral("assignedAdmin"), m.assignedAdmin ? Value(*m.assignedAdmin) : Value()},
               {QStringLiteral("lastMessage"), m.lastMessage},
               {QStringLiteral("lastSenderRole"), m.lastSenderRole},
               {QStringLiteral("unreadAdmin"), m.unreadAdmin},
               {QStringLiteral("unreadStore"), m.unreadStore},
               {QStringLiteral("createdAt"), m.createdAt ? Value(*m.createdAt) : Value::serverTimestamp()},
               {QStringLiteral("updatedAt"), Value::serverTimestamp()},
               {QStringLiteral("closedAt"), ticketTimeValue(m.closedAt)}};
}

ChatMessage ChatMessage::copyWith(std::optional<Timestamp> createdAt) const
{
    Fields next = m;
    // Assigned even when empty, so passing std::nullopt clears the time rather than keeping the
    // old one.
    next.createdAt = createdAt;
    return ChatMessage(std::move(next));
}

ChatMessage ChatMessage::fromData(const Map &data)
{
    Fields f;
    // The sender's keys and the text accept nothing but text, while attachmentUrl and type go
    // through the looser reader: a stored 5 reads as absent under "text" but as "5" under "type".
    f.senderId = messageTextOf(data, "senderId", {});
    f.senderName = messageTextOf(data, "senderName", {});
    f.senderRole = messageTextOf(data, "senderRole", QStringLiteral("store"));
    f.text = messageTextOf(data, "text", {});
    f.attachmentUrl = ticketTextOf(data.find(QStringLiteral("attachmentUrl")));
    f.type = ticketTextOr(data, "type", QStringLiteral("text"));
    f.createdAt = ticketTimeOf(data, "createdAt");
    f.readAt = ticketTimeOf(data, "readAt");
    return ChatMessage(std::move(f));
}

ChatMessage ChatMessage::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    // Without a document the result is an empty message of type "text" from the role "store".
    return fromData(snapshot.exists() ? snapshot.data() : Map{});
}

Map ChatMessage::toMap() const
{
    // createdAt is the server's time even when the message already has one, unlike a ticket's,
    // which is kept.
    return Map{{QStringLiteral("senderId"), m.senderId},
               {QStringLiteral("senderName"), m.senderName},
               {QStringLiteral("senderRole"), m.senderRole},
               {QStringLiteral("text"), m.text},
               {QStringLiteral("attachmentUrl"), m.attachmentUrl ? Value(*m.attachmentUrl) : Value()},
               {QStringLiteral("type"), m.type},
               {QStringLiteral("createdAt"), Value::serverTimestamp()},
               {QStringLiteral("readAt"), ticketTimeValue(m.readAt)}};
}

} // namespace tolvex
