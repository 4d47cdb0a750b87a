#pragma once

#include <QString>

#include <optional>

namespace tolvex::backend {

class SqliteDb;

// The e-mailed one-time codes of registration and the proof of a passed check that account
// creation requires. Codes live 10 minutes and allow 5 tries; a passed check lets that e-mail
// create one account within 30 minutes.
class RegistrationCodes {
public:
    static constexpr int kCodeLifetimeSecs = 600;
    static constexpr int kMaxTries = 5;
    static constexpr int kProofLifetimeSecs = 1800;
    static constexpr int kMaxSendsPerHour = 5;

    explicit RegistrationCodes(SqliteDb &db);

    // A new 6-digit code for the e-mail (replacing an earlier one), or none when too many were
    // asked for within the hour.
    std::optional<QString> issue(const QString &email);

    enum class Check { Matched, Wrong, Expired, TooManyTries, NoCode };
    Check check(const QString &email, const QString &code);

    // Spends the proof of a passed check; false when there is none (or it has expired).
    bool consumeProof(const QString &email);
    // Forgets the codes and proof of an e-mail (account deleted).
    void forget(const QString &email);

private:
    SqliteDb &m_db;
};

} // namespace tolvex::backend
