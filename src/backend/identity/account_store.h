#pragma once

#include "platform/clock/timestamp.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvex::backend {

class SqliteDb;

struct Account {
    QString uid;
    QString email;
    QString displayName;
    QString photoUrl;
    QString passwordHash;
    bool emailVerified = false;
    bool disabled = false;
    Timestamp createdAt;
    std::optional<Timestamp> lastSignInAt;
    // Tokens issued before this time are no longer accepted (password change): the second as
    // the identity REST answers show it, and the microsecond that verification compares with.
    std::int64_t validSinceSecs = 0;
    std::int64_t validSinceMicros = 0;
};

// The e-mail form accounts are looked up by: trimmed, lower case.
QString emailKey(const QString &email);

// Accounts, refresh tokens, sign-in failures and one-time secrets in the identity service's own
// SQLite file (readable by the owner only). Secrets are stored as digests.
class AccountStore {
public:
    explicit AccountStore(const QString &filePath);
    ~AccountStore();

    std::optional<Account> byUid(const QString &uid);
    std::optional<Account> byEmail(const QString &email);
    // None when the e-mail is taken.
    std::optional<Account> create(const QString &email, const QString &passwordHash, const QString &displayName,
                                  bool emailVerified);
    void setPassword(const QString &uid, const QString &passwordHash);
    void touchSignIn(const QString &uid);
    void remove(const QString &uid);

    struct RefreshGrant {
        QString uid;
        QString provider; // how the session began ("password", "custom")
    };
    QString issueRefreshToken(const QString &uid, const QString &provider);
    std::optional<RefreshGrant> refreshGrant(const QString &token);

    // Password guesses per e-mail: after kFreeFailures the account is locked for a delay that
    // doubles with every further failure.
    static constexpr int kFreeFailures = 5;
    std::optional<Timestamp> lockedUntil(const QString &email);
    // Counts a guess as failed before its password is checked, so that guesses sent at once
    // cannot all pass one lock check; false (nothing counted) while the account is locked. A
    // guess that turns out right clears the count.
    bool reserveAttempt(const QString &email);
    void clearFailures(const QString &email);

    // Marks a custom token as used; false when it already was.
    bool consumeCustomToken(const QString &tokenId, Timestamp expiresAt);

    // A new reset code; the account's earlier codes stop working.
    QString issueResetCode(const QString &uid, std::chrono::seconds lifetime);
    // Counts a reset mail to the address; false (nothing counted) once kMaxResetMailsPerHour
    // were sent within the hour.
    static constexpr int kMaxResetMailsPerHour = 5;
    bool reserveResetMail(const QString &email);
    // The account a reset code belongs to while it is valid; `consume` spends it.
    std::optional<QString> uidForResetCode(const QString &code, bool consume);

    SqliteDb &db() { return *m_db; }

private:
    std::unique_ptr<SqliteDb> m_db;
};

} // namespace tolvex::backend
