/*
 * Runs each account operation as SQL on one SQLite connection, so the rows and not this object
 * hold the state. Refresh tokens and reset codes belong to a uid, while failure and reset mail
 * counts are kept by normalised address and so can exist without an account. Tokens and codes are
 * handed out in clear once and later found by their digest. Steps that read a count and then write
 * it share a transaction, and a refusal comes back as false or an empty optional. Times are in
 * microseconds, apart from valid_since, which is in seconds.
 */
#include "backend/identity/account_store.h"

#include "backend/common/secrets.h"
#include "backend/common/sqlite_db.h"
#include "platform/clock/clock.h"

namespace tolvex::backend {

namespace {

// reserveAttempt doubles the first value up to the second: 30, 60, 120, 240, 480, 960, 1920 and
// then 3600 seconds.
constexpr std::int64_t kBaseLockSecs = 30;
constexpr std::int64_t kMaxLockSecs = 3600;

// IF NOT EXISTS lets the script run at every start, but it leaves an existing table as it is, so a
// new column also needs a step in the constructor. The UNIQUE on email_key is what create relies
// on to detect a taken address.
const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  photo_url TEXT NOT NULL DEFAULT '',
  email_verified INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_sign_in_at INTEGER,
  valid_since INTEGER NOT NULL,
  valid_since_us INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  token_digest BLOB PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sign_in_failures(
  email_key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  locked_until INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS used_custom_tokens(
  token_id TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reset_codes(
  code_digest BLOB PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS reset_mail_sends(
  email_key TEXT PRIMARY KEY,
  window_start INTEGER NOT NULL,
  sends INTEGER NOT NULL);
)sql";

constexpr std::int64_t kAccountHourMicros = 3600LL * 1000000;

std::int64_t nowMicros() { return Clock::now().micros(); }

// Reads by position, so the indexes must follow the column order of ACCOUNT_COLUMNS.
Account accountFrom(const SqlRow &row)
{
    Account a;
    a.uid = row.text(0);
    a.email = row.text(1);
    a.passwordHash = row.text(2);
    a.displayName = row.text(3);
    a.photoUrl = row.text(4);
    a.emailVerified = row.integer(5) != 0;
    a.disabled = row.integer(6) != 0;
    a.createdAt = Timestamp::fromMicros(row.integer(7));
    // The column is null until the first touchSignIn.
    if (!row.isNull(8))
        a.lastSignInAt = Timestamp::fromMicros(row.integer(8));
    a.validSinceSecs = row.integer(9);
    // The later of the two cut-offs wins. A row with valid_since 1000 and valid_since_us 0 gives
    // 1000000000; one with 1000 and 1000500000 keeps 1000500000.
    a.validSinceMicros = std::max(row.integer(9) * 1000000, row.integer(10));
    return a;
}

// A macro, so that each caller's WHERE literal is joined to it at compile time; the space at the
// end keeps the two apart.
#define ACCOUNT_COLUMNS \
    "SELECT uid, email, password_hash, display_name, photo_url, email_verified, disabled, created_at, " \
    "last_sign_in_at, valid_since, valid_since_us FROM accounts "

} // namespace

QString emailKey(const QString &email) { return email.trimmed().toLower(); }

AccountStore::AccountStore(const QString &filePath) : m_db(std::make_unique<SqliteDb>(filePath))
{
    m_db->script(kSchema);
    // Files from before the cut-off was kept to the microsecond.
    bool hasMicros = false;
    for (const auto &column : m_db->select("PRAGMA table_info(accounts)", {}))
        hasMicros = hasMicros || column.text(1) == QLatin1String("valid_since_us");
    // SQLite refuses to add a column that exists, hence the check. Old rows get 0, which
    // accountFrom replaces by their cut-off in seconds.
    if (!hasMicros)
        m_db->execute("ALTER TABLE accounts ADD COLUMN valid_since_us INTEGER NOT NULL DEFAULT 0", {});
}
// Defined here because the header only declares SqliteDb, and unique_ptr needs the full type to
// delete it.
AccountStore::~AccountStore() = default;

std::optional<Account> AccountStore::byUid(const QString &uid)
{
    const auto rows = m_db->select(ACCOUNT_COLUMNS "WHERE uid = ?", {uid});
    if (rows.empty())
        return std::nullopt;
    return accountFrom(rows.front());
}

std::optional<Account> AccountStore::byEmail(const QString &email)
{
    const auto rows = m_db->select(ACCOUNT_COLUMNS "WHERE email_key = ?", {emailKey(email)});
    if (rows.empty())
        return std::nullopt;
    return accountFrom(rows.front());
}

std::optional<Account> AccountStore::create(const QString &email, const QString &passwordHash, const QString &displayName,
                                            bool emailVerified)
{
    const QString uid = secrets::newUid();
    const auto now = Clock::now();
    // The insert itself decides whether the address is free, so two sign-ups at once cannot both
    // get it; an ignored row counts as 0 changes.
    const int added = m_db->execute(
        "INSERT OR IGNORE INTO accounts(uid, email, email_key, password_hash, display_name, email_verified, created_at, "
        "valid_since, valid_since_us) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {uid, email.trimmed(), emailKey(email), passwordHash, displayName, std::int64_t(emailVerified ? 1 : 0), now.micros(),
         now.seconds(), now.micros()});
    if (added == 0)
        return std::nullopt;
    return byUid(uid);
}

void AccountStore::setPassword(const QString &uid, const QString &passwordHash)
{
    // One transaction, so a new password never stands beside refresh tokens or reset codes from
    // before it. Moving the cut-off also ends ID tokens that were issued earlier.
    m_db->transaction([&] {
        const auto now = Clock::now();
        m_db->execute("UPDATE accounts SET password_hash = ?, valid_since = ?, valid_since_us = ? WHERE uid = ?",
                      {passwordHash, now.seconds(), now.micros(), uid});
        m_db->execute("DELETE FROM refresh_tokens WHERE uid = ?", {uid});
        m_db->execute("DELETE FROM reset_codes WHERE uid = ?", {uid});
    });
}

void AccountStore::touchSignIn(const QString &uid)
{
    m_db->execute("UPDATE accounts SET last_sign_in_at = ? WHERE uid = ?", {nowMicros(), uid});
}

// Rows kept by address are not touched here; IdentityService::deleteAccount clears the failures
// itself.
void AccountStore::remove(const QString &uid) { m_db->execute("DELETE FROM accounts WHERE uid = ?", {uid}); }

// The return value is the only chance to get the token in clear, since the row holds just its
// digest.
QString AccountStore::issueRefreshToken(const QString &uid, const QString &provider)
{
    const QString token = secrets::randomToken();
    m_db->execute("INSERT INTO refresh_tokens(token_digest, uid, provider, created_at) VALUES(?, ?, ?, ?)",
                  {secrets::digest(token), uid, provider, nowMicros()});
    return token;
}

// Looking a token up does not spend it; it can be presented again until setPassword deletes it.
std::optional<AccountStore::RefreshGrant> AccountStore::refreshGrant(const QString &token)
{
    const auto rows = m_db->select("SELECT uid, provider FROM refresh_tokens WHERE token_digest = ?", {secrets::digest(token)});
    if (rows.empty())
        return std::nullopt;
    return RefreshGrant{rows.front().text(0), rows.front().text(1)};
}

std::optional<Timestamp> AccountStore::lockedUntil(const QString &email)
{
    const auto rows = m_db->select("SELECT locked_until FROM sign_in_failures WHERE email_key = ?", {emailKey(email)});
    if (rows.empty() || rows.front().integer(0) <= nowMicros())
        return std::nullopt;
    return Timestamp::fromMicros(rows.front().integer(0));
}

// The first four guesses store no lock. The fifth is still let through but stores a lock of 30
// seconds, the sixth one of 60, and from the twelfth on (30 << 7 = 3840) the ceiling of 3600
// applies.
bool AccountStore::reserveAttempt(const QString &email)
{
    const QString key = emailKey(email);
    return m_db->transaction([&] {
        const auto rows = m_db->select("SELECT failures, locked_until FROM sign_in_failures WHERE email_key = ?", {key});
        if (!rows.empty() && rows.front().integer(1) > nowMicros())
            return false;
        // The count survives a lock that has run out, so the next wrong guess brings a longer one.
        const std::int64_t failures = (rows.empty() ? 0 : rows.front().integer(0)) + 1;
        std::int64_t lockedUntil = 0;
        if (failures >= kFreeFailures) {
            // The cap on the shift keeps the product within 64 bits however high the count climbs.
            const auto doublings = std::min<std::int64_t>(failures - kFreeFailures, 20);
            const std::int64_t lockSecs = std::min(kMaxLockSecs, kBaseLockSecs << doublings);
            lockedUntil = Clock::now().addSecs(lockSecs).micros();
        }
        m_db->execute("INSERT INTO sign_in_failures(email_key, failures, locked_until) VALUES(?, ?, ?) "
                      "ON CONFLICT(email_key) DO UPDATE SET failures = excluded.failures, locked_until = excluded.locked_until",
                      {key, failures, lockedUntil});
        return true;
    });
}

void AccountStore::clearFailures(const QString &email)
{
    m_db->execute("DELETE FROM sign_in_failures WHERE email_key = ?", {emailKey(email)});
}

bool AccountStore::consumeCustomToken(const QString &tokenId, Timestamp expiresAt)
{
    return m_db->transaction([&] {
        // Expired entries can go, because signInWithCustomToken refuses an expired token before it
        // gets here.
        m_db->execute("DELETE FROM used_custom_tokens WHERE expires_at < ?", {nowMicros()});
        return m_db->execute("INSERT OR IGNORE INTO used_custom_tokens(token_id, expires_at) VALUES(?, ?)",
                             {tokenId, expiresAt.micros()})
            == 1;
    });
}

QString AccountStore::issueResetCode(const QString &uid, std::chrono::seconds lifetime)
{
    const QString code = secrets::randomToken();
    m_db->transaction([&] {
        // Only the newest link works: an older mail that someone else read opens nothing.
        m_db->execute("DELETE FROM reset_codes WHERE uid = ?", {uid});
        m_db->execute("INSERT INTO reset_codes(code_digest, uid, expires_at) VALUES(?, ?, ?)",
                      {secrets::digest(code), uid, Clock::now().addSecs(lifetime.count()).micros()});
    });
    return code;
}

// The window starts with the first mail and does not slide: after five mails from 10:00 on, a
// request at 10:40 is refused, and one at 11:00 opens a new window with a count of 1.
bool AccountStore::reserveResetMail(const QString &email)
{
    const QString key = emailKey(email);
    const std::int64_t now = nowMicros();
    return m_db->transaction([&] {
        const auto rows = m_db->select("SELECT window_start, sends FROM reset_mail_sends WHERE email_key = ?", {key});
        std::int64_t windowStart = now;
        std::int64_t sends = 0;
        if (!rows.empty() && now - rows.front().integer(0) < kAccountHourMicros) {
            windowStart = rows.front().integer(0);
            sends = rows.front().integer(1);
        }
        if (sends >= kMaxResetMailsPerHour)
            return false;
        m_db->execute("INSERT INTO reset_mail_sends(email_key, window_start, sends) VALUES(?, ?, ?) ON CONFLICT(email_key) "
                      "DO UPDATE SET window_start = excluded.window_start, sends = excluded.sends",
                      {key, windowStart, sends + 1});
        return true;
    });
}

// An expired code is answered like an unknown one. Without `consume` the code stays usable, so a
// caller can check it before acting on it.
std::optional<QString> AccountStore::uidForResetCode(const QString &code, bool consume)
{
    const QByteArray digest = secrets::digest(code);
    const auto rows = m_db->select("SELECT uid, expires_at FROM reset_codes WHERE code_digest = ?", {digest});
    if (rows.empty() || rows.front().integer(1) <= nowMicros())
        return std::nullopt;
    if (consume)
        m_db->execute("DELETE FROM reset_codes WHERE code_digest = ?", {digest});
    return rows.front().text(0);
}

} // namespace tolvex::backend
