/*
 * Turns a failure, held as an exception, an exception pointer or only its text, into one sentence
 * for the person at the till. Exceptions are matched by type and then by code; bare text is
 * matched only for a full disk or a leading database code. Just the first line is considered, and
 * a text that matches nothing is shown as it stands if it reads as plain language, else replaced
 * by a general sentence. The overloads taking `whatFailed` log the failure first, because the
 * sentence returned may leave out its details.
 */
#include "core/utils/plain_failure.h"

#include "platform/async/abandoned.h"
#include "platform/async/async.h"
#include "platform/docdb/docdb_error.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_types.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/storage/storage_client.h"

#include <QRegularExpression>

#include <optional>

namespace tolvex {

namespace {

const QString kNoSpace = QStringLiteral("There is no space left on the disk. Free some space on it and try again.");
const QString kOffline = QStringLiteral("The online service could not be reached. Check the internet connection and try again.");
const QString kSlow = QStringLiteral("The online service took too long to answer. Try again.");
const QString kNotAllowed = QStringLiteral("The signed-in account is not allowed to do this.");
const QString kGone = QStringLiteral("It is no longer there: it may have been removed on another till.");
const QString kClosing = QStringLiteral("Tolvex was closing, so it was not finished.");
const QString kDamagedFile = QStringLiteral("The shop's data file is damaged. Start Tolvex again to rebuild it.");
const QString kDamagedRecord = QStringLiteral("A record of the shop's data is damaged and could not be read.");
const QString kDataFile = QStringLiteral("The shop's data file could not be used. The details are in Tolvex's log.");
const QString kTooLarge = QStringLiteral("It is too large to be saved. Shorten the longest text in it and try again.");
const QString kUnknown = QStringLiteral("Something went wrong. The details are in Tolvex's log.");

bool saysNoSpace(const QString &text)
{
    // Covers SQLite's "database or disk is full" and the operating system's "No space left on
    // device".
    return text.contains(QLatin1String("disk is full"), Qt::CaseInsensitive) || text.contains(QLatin1String("No space left"), Qt::CaseInsensitive);
}

// A text the program wrote for people (a refused bill number, "Not authenticated"), as opposed
// to one that carries a code, a file's path or a library's words.
bool readsPlain(const QString &text)
{
    // Refuses a text that opens with a bracket, consists only of capitals and underscores, or
    // contains a path, errno, SQLITE or a hexadecimal number. A path needs two segments after a
    // start, space or similar mark, so "/home/shop" is refused while "and/or" passes.
    static const QRegularExpression technical(QStringLiteral(R"((^\s*\[)|(^[A-Z_]+$)|((^|[\s('":=])(/[^/\s]+){2,})|([A-Za-z]:\\)|errno|SQLITE|0x[0-9a-fA-F]{2,})"));
    // Blank texts and those over 300 characters are refused too, so callers can show whatever
    // passes without checking it again.
    return !text.trimmed().isEmpty() && text.size() <= 300 && !technical.match(text).hasMatch();
}

QString ofDatabaseCode(docdb::DocDbError::Code code, const QString &text)
{
    using Code = docdb::DocDbError::Code;
    switch (code) {
    case Code::PermissionDenied: return kNotAllowed;
    case Code::NotFound: return kGone;
    case Code::Unavailable:
        // The shop's own file refusing a write, or the hosted database out of reach.
        return text.contains(QLatin1String("database file")) ? kDataFile : kOffline;
    default: return kUnknown;
    }
}

QString ofDatabase(const docdb::DocDbError &error, const QString &text)
{
    // These types are tested before the code, because ofDatabaseCode() has no sentence for them
    // and would answer with a less exact one.
    if (dynamic_cast<const docdb::DamagedFileError *>(&error))
        return kDamagedFile;
    if (dynamic_cast<const docdb::DamagedDocumentError *>(&error))
        return kDamagedRecord;
    if (dynamic_cast<const docdb::DocumentTooLargeError *>(&error))
        return kTooLarge;
    return ofDatabaseCode(error.code(), text);
}

// The database's code at the start of a failure's text, as its errors write it, for the codes
// that have a sentence of their own (any other code reads as the general sentence).
std::optional<docdb::DocDbError::Code> databaseCodeOf(const QString &text)
{
    using Code = docdb::DocDbError::Code;
    for (const Code code : {Code::NotFound, Code::PermissionDenied, Code::Unavailable}) {
        // The closing bracket and space belong to the match, so a longer code that merely begins
        // with one of these names is not taken for it.
        if (text.startsWith(QLatin1Char('[') + docdb::DocDbError::codeName(code) + QStringLiteral("] ")))
            return code;
    }
    return std::nullopt;
}

QString ofFunction(const functions::FunctionsError &error, const QString &text)
{
    const QString &code = error.code();
    if (code == QLatin1String("unavailable"))
        return kOffline;
    if (code == QLatin1String("deadline-exceeded"))
        return kSlow;
    if (code == QLatin1String("permission-denied") || code == QLatin1String("unauthenticated"))
        return kNotAllowed;
    // Tested ahead of the text, so that even a readable message under these two codes gives way to
    // the general sentence.
    if (code == QLatin1String("internal") || code == QLatin1String("unknown"))
        return kUnknown;
    return readsPlain(text) ? text.trimmed() : kUnknown; // the function's own refusal, said for people
}

QString ofStorage(const storage::StorageError &error)
{
    const QString &code = error.code();
    if (code == QLatin1String("retry-limit-exceeded"))
        return kOffline;
    if (code == QLatin1String("unauthenticated") || code == QLatin1String("unauthorized"))
        return kNotAllowed;
    if (code == QLatin1String("object-not-found"))
        return kGone;
    // Unlike a function's refusal, a storage error's own text is never shown.
    return kUnknown;
}

} // namespace

QString plainFailureText(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what()).section(QLatin1Char('\n'), 0, 0);
    // Comes before the type tests because a full disk can surface as different exception types. A
    // database error with the code Unavailable, for one, would otherwise blame the data file or
    // the connection.
    if (saysNoSpace(text))
        return kNoSpace;
    if (dynamic_cast<const async::Abandoned *>(&error))
        return kClosing;
    if (const auto *database = dynamic_cast<const docdb::DocDbError *>(&error))
        return ofDatabase(*database, text);
    if (const auto *function = dynamic_cast<const functions::FunctionsError *>(&error))
        return ofFunction(*function, text);
    if (const auto *upload = dynamic_cast<const storage::StorageError *>(&error))
        return ofStorage(*upload);
    // Only this code is settled here. An identity error with another code falls through to the
    // last line, where a bare code in capitals fails readsPlain() and becomes the general
    // sentence.
    if (const auto *signIn = dynamic_cast<const identity::IdentityError *>(&error); signIn && signIn->code() == QLatin1String("NETWORK_REQUEST_FAILED"))
        return kOffline;
    if (const auto *request = dynamic_cast<const http::HttpError *>(&error))
        return request->kind() == http::HttpError::Kind::Timeout ? kSlow : request->kind() == http::HttpError::Kind::File ? kUnknown : kOffline;
    if (dynamic_cast<const async::TimeoutError *>(&error))
        return kSlow;
    return readsPlain(text) ? text.trimmed() : kUnknown;
}

QString plainFailureText(const std::exception &error, const QString &whatFailed)
{
    debugLog::failure({}, whatFailed + QStringLiteral(" failed: ") + async::errorText(error));
    return plainFailureText(error);
}

QString plainFailureText(const QString &failureText)
{
    const QString text = failureText.section(QLatin1Char('\n'), 0, 0);
    if (saysNoSpace(text))
        return kNoSpace;
    // With the exception object gone, its type cannot be asked, so the code written in the text
    // has to do. A text with some other bracketed code goes on to readsPlain(), which refuses the
    // opening bracket, and ends as the general sentence.
    if (const auto code = databaseCodeOf(text))
        return ofDatabaseCode(*code, text);
    return readsPlain(text) ? text.trimmed() : kUnknown;
}

QString plainFailureText(const QString &failureText, const QString &whatFailed)
{
    debugLog::failure({}, whatFailed + QStringLiteral(" failed: ") + failureText);
    return plainFailureText(failureText);
}

QString plainFailureText(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to reach what the pointer holds, but doing so with a null pointer
        // is undefined. A null pointer therefore skips it and, like an exception not derived from
        // std::exception, ends at the general sentence.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return plainFailureText(e);
    } catch (...) {
    }
    return kUnknown;
}

} // namespace tolvex
