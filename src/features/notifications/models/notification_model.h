#pragma once

#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <array>
#include <optional>

namespace tolvex::docdb {
class DocumentSnapshot;
}

namespace tolvex {

// What a notification is about; stored by its name.
class NotificationType {
public:
    enum Kind { announcement, alert, reminder, system };

    constexpr NotificationType(Kind kind = system) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<NotificationType, 4> &values();
    // Exact match on the name; `system` when none matches.
    static NotificationType fromString(const QString &name);

    QString name() const;
    // "NotificationType." and the name, for debug output.
    QString toString() const;

private:
    Kind m_kind;
};

// Whom a notification was sent to; stored by its name.
class NotificationTargetType {
public:
    enum Kind { all, user };

    constexpr NotificationTargetType(Kind kind = all) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<NotificationTargetType, 2> &values();
    // Exact match on the name; `all` when none matches.
    static NotificationTargetType fromString(const QString &name);

    QString name() const;
    QString toString() const;

private:
    Kind m_kind;
};

// One notification: the global log's record or a copy in a user's inbox. `data` may carry
// "route", an in-app route that opening the notification follows.
class NotificationModel {
public:
    struct Fields {
        QString id{};
        QString title{};
        QString body{};
        NotificationType type = NotificationType::system;
        NotificationTargetType targetType = NotificationTargetType::all;
        std::optional<QString> targetUserId{};
        Timestamp createdAt{};
        QString sentBy = QStringLiteral("system");
        std::optional<docdb::Map> data{};
        bool read = false;
        bool operator==(const Fields &) const = default;
    };

    NotificationModel() = default;
    explicit NotificationModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    const QString &title() const { return m.title; }
    const QString &body() const { return m.body; }
    NotificationType type() const { return m.type; }
    NotificationTargetType targetType() const { return m.targetType; }
    const std::optional<QString> &targetUserId() const { return m.targetUserId; }
    Timestamp createdAt() const { return m.createdAt; }
    const QString &sentBy() const { return m.sentBy; }
    const std::optional<docdb::Map> &data() const { return m.data; }
    bool read() const { return m.read; }
    const Fields &fields() const { return m; }

    NotificationModel copyWith(bool read) const;

    // Missing keys take their defaults ("createdAt": the clock's now); a "type" or "targetType"
    // that names no value reads as `system` / `all`. Other keys of the wrong type fail.
    static NotificationModel fromFirestore(const docdb::DocumentSnapshot &snapshot);
    static NotificationModel fromData(const QString &id, const docdb::Map &data);

    // The global log's form; "createdAt" is the server's time.
    docdb::Map toFirestore() const;
    // The form of a copy in a user's inbox: unread, the server's time as "createdAt".
    docdb::Map toUserNotification() const;

    bool operator==(const NotificationModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
