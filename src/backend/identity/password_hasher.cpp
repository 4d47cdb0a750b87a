/*
 * Turns passwords into Argon2id strings and checks passwords against them without blocking the
 * caller's thread. Each coroutine converts its text to bytes, hands the slow libsodium call to a
 * pool thread and resumes with the result.
 */
#include "backend/identity/password_hasher.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <sodium.h>

#include <stdexcept>

namespace tolvex::backend::passwords {

Cost Cost::interactive() { return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE}; }
Cost Cost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

namespace {

// The returned string holds the salt and work factors next to the hash, so verifyNow needs no Cost
// and hashes made with different costs stay verifiable.
QString hashNow(const QByteArray &password, Cost cost)
{
    char out[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0
        || crypto_pwhash_str_alg(out, password.constData(), static_cast<unsigned long long>(password.size()), cost.opsLimit,
                                 cost.memLimit, crypto_pwhash_ALG_ARGON2ID13)
            != 0)
        throw std::runtime_error("Password hashing ran out of memory");
    return QString::fromLatin1(out);
}

bool verifyNow(const QByteArray &storedHash, const QByteArray &password)
{
    // A hash that fills the whole buffer would leave no room for the terminating zero that
    // libsodium reads up to, so it counts as a mismatch.
    if (sodium_init() < 0 || storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    char stored[crypto_pwhash_STRBYTES] = {};
    std::memcpy(stored, storedHash.constData(), static_cast<size_t>(storedHash.size()));
    return crypto_pwhash_str_verify(stored, password.constData(), static_cast<unsigned long long>(password.size())) == 0;
}

} // namespace

QCoro::Task<QString> hash(QString password, Cost cost)
{
    const QByteArray utf8 = password.toUtf8();
    // The lambda owns copies of its inputs, so the worker doesn't depend on the coroutine's
    // locals.
    auto future = QtConcurrent::run([utf8, cost] { return hashNow(utf8, cost); });
    co_return co_await future;
}

QCoro::Task<bool> verify(QString storedHash, QString password)
{
    const QByteArray stored = storedHash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    auto future = QtConcurrent::run([stored, utf8] { return verifyNow(stored, utf8); });
    co_return co_await future;
}

} // namespace tolvex::backend::passwords
