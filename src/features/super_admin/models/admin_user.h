#pragma once

// The console's read-only view of a shop's profile document and of its activity stamp. A profile
// is written by its shop, so a key holding an unexpected type reads as missing here rather than
// hiding every other shop from the operators.

#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <optional>

namespace tolvex {

namespace docdb {
class DocumentSnapshot;
}

struct UserActivity {
    std::optional<Timestamp> lastActiveAt;
    std::optional<QString> appVersion;
    std::optional<QString> platform;

    // Null or absent: every field absent.
    static UserActivity fromMap(const docdb::Map *map);

    // "Never", "Just now", "5m ago", "3h ago", "2d ago", "1w ago".
    QString lastActiveAgo() const;
    // Last active on today's local calendar date.
    bool isActiveToday() const;

    bool operator==(const UserActivity &) const = default;
};

struct AdminUser {
    QString id;
    QString email;
    QString shopName;
    QString ownerName;
    std::optional<QString> phone;
    std::optional<QString> address;
    std::optional<QString> gstNumber;
    std::optional<Timestamp> createdAt;
    UserActivity activity;

    static AdminUser fromFirestore(const docdb::DocumentSnapshot &doc);
    static AdminUser fromFirestore(const QString &id, const docdb::Map &data);

    // Whole days from the registration to now; 0 without a registration time or with one ahead of now.
    int daysSinceRegistration() const;
    // Whether the users search finds this user: the lower-cased text in the shop name, e-mail
    // address or owner name (lower-cased), or in the phone number as stored.
    bool matchesSearch(const QString &lowerCasedQuery) const;
    // The same test on a stored profile, without building the record (a search reads every
    // profile).
    static bool profileMatchesSearch(const docdb::Map &data, const QString &lowerCasedQuery);
    // The avatar's letter: the shop name's first character in upper case, "?" when it is empty.
    QString initial() const;

    bool operator==(const AdminUser &) const = default;
};

} // namespace tolvex
