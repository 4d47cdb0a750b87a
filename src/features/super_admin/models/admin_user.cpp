/*
 * Turns a shop's stored profile into the console's record and answers the questions that are asked
 * of it. Reading goes through two field helpers that give nothing for a key that is missing or
 * holds another type; fromMap and fromFirestore build the records from them and put in defaults
 * for the e-mail and the names. The activity and registration ages are worked out against Clock at
 * the moment of the call, so they are not stored. The search exists twice, on the finished record
 * and on the raw document, and both forms have to agree.
 */
#include "features/super_admin/models/admin_user.h"

#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/ui/text_label.h"

namespace tolvex {

namespace adminUserFields {

// An empty text counts as present, so a caller's default replaces only a field that is missing or
// not text.
std::optional<QString> adminText(const docdb::Map &data, const QString &key)
{
    const docdb::Value *value = data.find(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

// Takes a stored timestamp as well as an ISO 8601 text; a number, for instance, reads as no time.
std::optional<Timestamp> adminTime(const docdb::Map &data, const QString &key)
{
    const docdb::Value *value = data.find(key);
    if (!value)
        return std::nullopt;
    if (value->isTimestamp())
        return value->toTimestamp();
    if (value->isString())
        return Timestamp::fromIso8601(value->toString());
    return std::nullopt;
}

constexpr std::int64_t kMicrosPerMinute = 60LL * 1000000;
// The 64-bit minute makes the whole product 64-bit: 1440 * 60,000,000 is 86,400,000,000, more than
// an int holds.
constexpr std::int64_t kMicrosPerDay = 24 * 60 * kMicrosPerMinute;

} // namespace adminUserFields

UserActivity UserActivity::fromMap(const docdb::Map *map)
{
    if (!map)
        return {};
    return UserActivity{adminUserFields::adminTime(*map, QStringLiteral("lastActiveAt")),
                        adminUserFields::adminText(*map, QStringLiteral("appVersion")),
                        adminUserFields::adminText(*map, QStringLiteral("platform"))};
}

// Each unit is a whole-number division of the one before, so remainders are dropped: 119 minutes
// give "1h ago" and 13 days give "1w ago". A time ahead of now gives less than one minute and
// reads as "Just now".
QString UserActivity::lastActiveAgo() const
{
    if (!lastActiveAt)
        return QStringLiteral("Never");
    const std::int64_t minutes = (Clock::now().micros() - lastActiveAt->micros()) / adminUserFields::kMicrosPerMinute;
    if (minutes < 1)
        return QStringLiteral("Just now");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral("m ago");
    const std::int64_t hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + QStringLiteral("h ago");
    const std::int64_t days = hours / 24;
    if (days < 7)
        return QString::number(days) + QStringLiteral("d ago");
    return QString::number(days / 7) + QStringLiteral("w ago");
}

// Compares calendar dates, not a span of 24 hours: at 00:10, a shop last active at 23:50 is not
// active today.
bool UserActivity::isActiveToday() const
{
    return lastActiveAt && lastActiveAt->localDate() == Clock::now().localDate();
}

AdminUser AdminUser::fromFirestore(const docdb::DocumentSnapshot &doc) { return fromFirestore(doc.id(), doc.data()); }

AdminUser AdminUser::fromFirestore(const QString &id, const docdb::Map &data)
{
    using namespace adminUserFields;
    const docdb::Value *activity = data.find(QStringLiteral("activity"));
    // The values go in by position, so their order must follow the members of AdminUser.
    // Neighbours share a type, and two swapped texts would still compile.
    return AdminUser{id,
                     adminText(data, QStringLiteral("email")).value_or(QString()),
                     adminText(data, QStringLiteral("shopName")).value_or(QStringLiteral("Unknown Shop")),
                     adminText(data, QStringLiteral("ownerName")).value_or(QStringLiteral("Unknown")),
                     adminText(data, QStringLiteral("phone")),
                     adminText(data, QStringLiteral("address")),
                     adminText(data, QStringLiteral("gstNumber")),
                     adminTime(data, QStringLiteral("createdAt")),
                     UserActivity::fromMap(activity && activity->isMap() ? &activity->toMap() : nullptr)};
}

int AdminUser::daysSinceRegistration() const
{
    // A time ahead of now is no registration time that a shop can have had: read as none.
    if (!createdAt || *createdAt > Clock::now())
        return 0;
    // Counts full spans of 24 hours, not calendar dates: 36 hours after the registration give 1.
    return static_cast<int>((Clock::now().micros() - createdAt->micros()) / adminUserFields::kMicrosPerDay);
}

// The caller must pass the query in lower case already, as only the stored texts are lowered here.
// An empty query matches every user.
bool AdminUser::matchesSearch(const QString &lowerCasedQuery) const
{
    return shopName.toLower().contains(lowerCasedQuery) || email.toLower().contains(lowerCasedQuery)
        || ownerName.toLower().contains(lowerCasedQuery) || (phone && phone->contains(lowerCasedQuery));
}

// The keys and defaults repeat those of fromFirestore, so that "unknown" also finds a profile
// without a shop name, as matchesSearch does. A change to either has to be made in both.
bool AdminUser::profileMatchesSearch(const docdb::Map &data, const QString &lowerCasedQuery)
{
    static const QString shopNameKey = QStringLiteral("shopName");
    static const QString emailKey = QStringLiteral("email");
    static const QString ownerNameKey = QStringLiteral("ownerName");
    static const QString phoneKey = QStringLiteral("phone");
    static const QString unknownShop = QStringLiteral("Unknown Shop");
    static const QString unknown = QStringLiteral("Unknown");
    // Compared without case and without copying the text; a field that is missing (or not
    // text) searches as the record's default.
    const auto contains = [&data, &lowerCasedQuery](const QString &key, const QString &fallback) {
        const docdb::Value *value = data.find(key);
        return (value && value->isString() ? value->toString() : fallback).contains(lowerCasedQuery, Qt::CaseInsensitive);
    };
    if (contains(shopNameKey, unknownShop) || contains(emailKey, QString()) || contains(ownerNameKey, unknown))
        return true;
    // A phone number has no default, so a profile without one cannot match here.
    const docdb::Value *phone = data.find(phoneKey);
    return phone && phone->isString() && phone->toString().contains(lowerCasedQuery);
}

// A profile without a shop name was already given "Unknown Shop" when read; "?" is left for a name
// stored as empty text.
QString AdminUser::initial() const
{
    const QString letter = ui::initialOf(shopName);
    return letter.isEmpty() ? QStringLiteral("?") : letter;
}

} // namespace tolvex
