/*
 * Issues six-digit codes per email address, checks them, and turns a correct one into a
 * short-lived proof that can be used once. issue stores only a digest and hands the plain code to
 * its caller; check trades a match for a row in the proofs table, which consumeProof later
 * removes. Both tables hold at most one row per email key, so a newer code or proof replaces the
 * older one.
 */
#include "backend/identity/registration_codes.h"

#include "backend/common/secrets.h"
#include "backend/common/sqlite_db.h"
#include "backend/identity/account_store.h"
#include "platform/clock/clock.h"

namespace tolvex::backend {

namespace {
const char *kCodesSchema = R"sql(
CREATE TABLE IF NOT EXISTS registration_codes(
  email_key TEXT PRIMARY KEY,
  code_digest BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  tries INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  sends INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS registration_proofs(
  email_key TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL);
)sql";

// The LL suffix matters: 3,600,000,000 does not fit in a 32-bit int.
constexpr std::int64_t kCodesHourMicros = 3600LL * 1000000;
} // namespace

RegistrationCodes::RegistrationCodes(SqliteDb &db) : m_db(db) { m_db.script(kCodesSchema); }

std::optional<QString> RegistrationCodes::issue(const QString &email)
{
    const QString key = emailKey(email);
    const auto now = Clock::now();
    return m_db.transaction([&]() -> std::optional<QString> {
        const auto rows = m_db.select("SELECT window_start, sends FROM registration_codes WHERE email_key = ?", {key});
        std::int64_t windowStart = now.micros();
        std::int64_t sends = 0;
        // The hour runs from the first send in the window, not the latest. With a first send at
        // 10:00, one at 10:40 keeps 10:00 as the start, while one at 11:00 exactly opens a new
        // window with the count back at zero.
        if (!rows.empty() && now.micros() - rows.front().integer(0) < kCodesHourMicros) {
            windowStart = rows.front().integer(0);
            sends = rows.front().integer(1);
        }
        // A refusal writes nothing, so the earlier code keeps its expiry and tries.
        if (sends >= kMaxSendsPerHour)
            return std::nullopt;
        const QString code = secrets::randomText(6, QStringLiteral("0123456789"));
        m_db.execute("INSERT INTO registration_codes(email_key, code_digest, expires_at, tries, window_start, sends) "
                     "VALUES(?, ?, ?, 0, ?, ?) ON CONFLICT(email_key) DO UPDATE SET code_digest = excluded.code_digest, "
                     "expires_at = excluded.expires_at, tries = 0, window_start = excluded.window_start, sends = excluded.sends",
                     {key, secrets::digest(code), now.addSecs(kCodeLifetimeSecs).micros(), windowStart, sends + 1});
        return code;
    });
}

RegistrationCodes::Check RegistrationCodes::check(const QString &email, const QString &code)
{
    const QString key = emailKey(email);
    const auto now = Clock::now();
    return m_db.transaction([&] {
        const auto rows = m_db.select("SELECT code_digest, expires_at, tries FROM registration_codes WHERE email_key = ?", {key});
        // An empty digest marks a code that has already matched, so entering it again gives
        // NoCode.
        if (rows.empty() || rows.front().isNull(0) || rows.front().blob(0).isEmpty())
            return Check::NoCode;
        const auto &row = rows.front();
        // This comes before the expiry test, so a code that is both used up and expired reports
        // TooManyTries. Neither outcome adds a try.
        if (row.integer(2) >= kMaxTries)
            return Check::TooManyTries;
        if (row.integer(1) <= now.micros())
            return Check::Expired;
        // Every try counts, so the code can be guessed at most kMaxTries times.
        m_db.execute("UPDATE registration_codes SET tries = tries + 1 WHERE email_key = ?", {key});
        if (!secrets::equalDigests(secrets::digest(code.trimmed()), row.blob(0)))
            return Check::Wrong;
        // Blanking the digest instead of deleting the row spends the code but keeps window_start
        // and sends, so a match doesn't reset the hourly send limit.
        m_db.execute("UPDATE registration_codes SET code_digest = x'' WHERE email_key = ?", {key});
        m_db.execute("INSERT INTO registration_proofs(email_key, expires_at) VALUES(?, ?) "
                     "ON CONFLICT(email_key) DO UPDATE SET expires_at = excluded.expires_at",
                     {key, now.addSecs(kProofLifetimeSecs).micros()});
        return Check::Matched;
    });
}

bool RegistrationCodes::consumeProof(const QString &email)
{
    const QString key = emailKey(email);
    return m_db.transaction([&] {
        const auto rows = m_db.select("SELECT expires_at FROM registration_proofs WHERE email_key = ?", {key});
        // The proof goes whether or not it is still valid, so a second call returns false; the
        // expiry test below uses the row read beforehand.
        m_db.execute("DELETE FROM registration_proofs WHERE email_key = ?", {key});
        return !rows.empty() && rows.front().integer(0) > Clock::now().micros();
    });
}

// Unlike a match, this also drops the send count, so the next issue starts a fresh window.
void RegistrationCodes::forget(const QString &email)
{
    const QString key = emailKey(email);
    m_db.execute("DELETE FROM registration_codes WHERE email_key = ?", {key});
    m_db.execute("DELETE FROM registration_proofs WHERE email_key = ?", {key});
}

} // namespace tolvex::backend
