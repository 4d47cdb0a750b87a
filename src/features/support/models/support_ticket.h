#pragma once

// A support ticket and the messages of its thread, as stored in support_tickets/{ticketId} and
// its `messages` subcollection.

#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

enum class TicketStatus { open, inProgress, resolved, closed };
enum class TicketPriority { low, medium, high, urgent };

// Stored names, screen labels and colours of statuses and priorities.
namespace ticketText {
QString statusName(TicketStatus status);
// "open" for any name that is none of the four.
TicketStatus statusFromName(const QString &name);
QString statusLabel(TicketStatus status);
QColor statusColor(TicketStatus status);
QString priorityName(TicketPriority priority);
TicketPriority priorityFromName(const QString &name);
QString priorityLabel(TicketPriority priority);
QColor priorityColor(TicketPriority priority);
// The categories in their order; the default is "general".
const QStringList &categories();
// "FEATURE REQUEST" for "feature-request".
QString categoryLabel(const QString &category);
} // namespace ticketText

class SupportTicket {
public:
    struct Fields {
        QString id{};
        QString storeId{};
        QString storeName{};
        QString storeEmail{};
        QString subject{};
        TicketStatus status = TicketStatus::open;
        TicketPriority priority = TicketPriority::medium;
        QStringList tags{};
        std::optional<QString> assignedAdmin{};
        QString lastMessage{};
        QString lastSenderRole = QStringLiteral("store");
        std::int64_t unreadAdmin = 0;
        std::int64_t unreadStore = 0;
        std::optional<Timestamp> createdAt{};
        std::optional<Timestamp> updatedAt{};
        std::optional<Timestamp> closedAt{};
        bool operator==(const Fields &) const = default;
    };

    SupportTicket() = default;
    explicit SupportTicket(Fields fields) : m(std::move(fields)) {}
    const Fields &fields() const { return m; }
    const QString &id() const { return m.id; }
    const QString &storeId() const { return m.storeId; }
    const QString &subject() const { return m.subject; }
    TicketStatus status() const { return m.status; }
    TicketPriority priority() const { return m.priority; }
    const QStringList &tags() const { return m.tags; }
    const QString &lastMessage() const { return m.lastMessage; }
    std::int64_t unreadAdmin() const { return m.unreadAdmin; }
    std::int64_t unreadStore() const { return m.unreadStore; }
    const std::optional<Timestamp> &updatedAt() const { return m.updatedAt; }
    const std::optional<Timestamp> &closedAt() const { return m.closedAt; }

    SupportTicket copyWith(TicketStatus status) const;

    // Missing or null keys take their defaults; a number stored for a text reads as its digits.
    static SupportTicket fromData(const QString &id, const docdb::Map &data);
    static SupportTicket fromFirestore(const docdb::DocumentSnapshot &snapshot);
    // The opening form: server times for createdAt (when the record has none) and updatedAt.
    docdb::Map toMap() const;

    bool operator==(const SupportTicket &) const = default;

private:
    Fields m;
};

class ChatMessage {
public:
    struct Fields {
        QString senderId{};
        QString senderName{};
        QString senderRole = QStringLiteral("store");
        QString text{};
        std::optional<QString> attachmentUrl{};
        QString type = QStringLiteral("text");
        std::optional<Timestamp> createdAt{};
        std::optional<Timestamp> readAt{};
        bool operator==(const Fields &) const = default;
    };

    ChatMessage() = default;
    explicit ChatMessage(Fields fields) : m(std::move(fields)) {}
    const Fields &fields() const { return m; }
    const QString &senderId() const { return m.senderId; }
    const QString &senderName() const { return m.senderName; }
    const QString &senderRole() const { return m.senderRole; }
    const QString &text() const { return m.text; }
    const std::optional<Timestamp> &createdAt() const { return m.createdAt; }
    bool isSystem() const { return m.type == QLatin1String("system"); }

    ChatMessage copyWith(std::optional<Timestamp> createdAt) const;

    // The four sender and text keys read as their defaults when they hold anything but text.
    static ChatMessage fromData(const docdb::Map &data);
    static ChatMessage fromFirestore(const docdb::DocumentSnapshot &snapshot);
    // All eight keys; the server's time as createdAt.
    docdb::Map toMap() const;

    bool operator==(const ChatMessage &) const = default;

private:
    Fields m;
};

} // namespace tolvex
