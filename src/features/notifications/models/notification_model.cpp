/*
 * Turns stored notification documents into typed models, and models back into maps for two
 * destinations. Reading runs from fromFirestore through fromData, where RecordReader supplies the
 * plain fields and enumOf the two enumerations. Writing is not the mirror of reading: both forms
 * leave out the id and put the server's time in place of the model's createdAt, so a model does
 * not survive a round trip unchanged.
 */
#include "features/notifications/models/notification_model.h"

#include "models/record_fields.h"
#include "platform/docdb/document_database.h"

namespace tolvex {

namespace {

// name() indexes these tables with the Kind value, so the entries must stay in the order of the
// enum: alert is 1 and gives "alert". A new kind needs an entry here and in values().
constexpr const char *kTypeNames[] = {"announcement", "alert", "reminder", "system"};
constexpr const char *kTargetNames[] = {"all", "user"};

// The stored name of an enumeration; anything else (a number, an unknown name) is `fallback`.
template<typename E, std::size_t N>
E enumOf(const docdb::Map &data, const QString &key, const std::array<E, N> &values, E fallback)
{
    const docdb::Value &value = data.value(key);
    return value.isString() ? enumByName(values, value.toString(), fallback) : fallback;
}

} // namespace

const std::array<NotificationType, 4> &NotificationType::values()
{
    static const std::array<NotificationType, 4> every{announcement, alert, reminder, system};
    return every;
}

NotificationType NotificationType::fromString(const QString &name) { return enumByName(values(), name, NotificationType(system)); }
QString NotificationType::name() const { return QString::fromLatin1(kTypeNames[m_kind]); }
QString NotificationType::toString() const { return QStringLiteral("NotificationType.") + name(); }

const std::array<NotificationTargetType, 2> &NotificationTargetType::values()
{
    static const std::array<NotificationTargetType, 2> every{all, user};
    return every;
}

NotificationTargetType NotificationTargetType::fromString(const QString &name)
{
    return enumByName(values(), name, NotificationTargetType(all));
}
QString NotificationTargetType::name() const { return QString::fromLatin1(kTargetNames[m_kind]); }
QString NotificationTargetType::toString() const { return QStringLiteral("NotificationTargetType.") + name(); }

NotificationModel NotificationModel::copyWith(bool read) const
{
    Fields changed = m;
    changed.read = read;
    return NotificationModel(std::move(changed));
}

NotificationModel NotificationModel::fromFirestore(const docdb::DocumentSnapshot &snapshot)
{
    return fromData(snapshot.id(), snapshot.data());
}

NotificationModel NotificationModel::fromData(const QString &id, const docdb::Map &data)
{
    const RecordReader read(data, QStringLiteral("notification ") + id);
    const docdb::Map *extra = read.map(QStringLiteral("data"));
    // The two enumerations are read from the raw map through enumOf instead of the reader, so an
    // unknown name falls back and the rest of the record still loads. The extra data is copied
    // into the model, which then does not depend on the pointer the reader returned.
    return NotificationModel({
        .id = id,
        .title = read.text(QStringLiteral("title"), QString()),
        .body = read.text(QStringLiteral("body"), QString()),
        .type = enumOf(data, QStringLiteral("type"), NotificationType::values(), NotificationType(NotificationType::system)),
        .targetType = enumOf(data, QStringLiteral("targetType"), NotificationTargetType::values(),
                             NotificationTargetType(NotificationTargetType::all)),
        .targetUserId = read.optionalText(QStringLiteral("targetUserId")),
        .createdAt = read.time(QStringLiteral("createdAt")),
        .sentBy = read.text(QStringLiteral("sentBy"), QStringLiteral("system")),
        .data = extra ? std::optional<docdb::Map>(*extra) : std::nullopt,
        .read = read.flag(QStringLiteral("read"), false),
    });
}

docdb::Map NotificationModel::toFirestore() const
{
    // The read flag is not part of this record; it is written only in the inbox form.
    docdb::Map map{
        {QStringLiteral("title"), m.title},
        {QStringLiteral("body"), m.body},
        {QStringLiteral("type"), m.type.name()},
        {QStringLiteral("targetType"), m.targetType.name()},
    };
    // Without a target user the key is left out altogether, not written with an empty value.
    if (m.targetUserId)
        map.insert(QStringLiteral("targetUserId"), *m.targetUserId);
    map.insert(QStringLiteral("createdAt"), docdb::Value::serverTimestamp());
    map.insert(QStringLiteral("sentBy"), m.sentBy);
    if (m.data)
        map.insert(QStringLiteral("data"), *m.data);
    return map;
}

docdb::Map NotificationModel::toUserNotification() const
{
    // read is written as false whatever the model holds, so a copy made from a read notification
    // still arrives unread. The target user id is not carried along.
    docdb::Map map{
        {QStringLiteral("title"), m.title},
        {QStringLiteral("body"), m.body},
        {QStringLiteral("type"), m.type.name()},
        {QStringLiteral("targetType"), m.targetType.name()},
        {QStringLiteral("sentBy"), m.sentBy},
        {QStringLiteral("read"), false},
        {QStringLiteral("readAt"), docdb::Value()},
        {QStringLiteral("createdAt"), docdb::Value::serverTimestamp()},
    };
    if (m.data)
        map.insert(QStringLiteral("data"), *m.data);
    return map;
}

} // namespace tolvex
