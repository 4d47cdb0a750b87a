#pragma once

#include "platform/async/abandoned.h"

#include <QString>

#include <stdexcept>

namespace tolvex::docdb {

// A failed database operation, typed like the hosted database's errors.
class DocDbError : public std::runtime_error {
public:
    enum class Code { NotFound, PermissionDenied, InvalidArgument, FailedPrecondition, Unavailable, Aborted, Internal };
    DocDbError(Code code, const QString &message);
    Code code() const { return m_code; }
    // "permission-denied", "not-found", ... as the hosted client names them.
    static QString codeName(Code code);

private:
    Code m_code;
};

// The stored bytes of a document (or of a queued write) do not decode: that one record is
// damaged, not the file. Reads pass over such a document and report it; it can be replaced or
// deleted.
class DamagedDocumentError : public DocDbError {
public:
    explicit DamagedDocumentError(const QString &message);
    // The message without the code's prefix.
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// A write would make a document larger than a stored record may be, 1 MiB (invalid argument).
class DocumentTooLargeError : public DocDbError {
public:
    explicit DocumentTooLargeError(const QString &path);
};

// The database file itself is damaged (failed precondition): SQLite cannot read all of it, or it
// is no database at all. It is left as it is; a rebuild can copy what is still readable.
class DamagedFileError : public DocDbError {
public:
    DamagedFileError(const QString &filePath, const QString &message);
    const QString &filePath() const { return m_filePath; }

private:
    QString m_filePath;
};

// The database was closed before it answered (unavailable): the program or the session is
// ending, which is not a fault of the operation.
class DatabaseClosedError : public DocDbError, public async::Abandoned {
public:
    DatabaseClosedError();
};

} // namespace tolvex::docdb
