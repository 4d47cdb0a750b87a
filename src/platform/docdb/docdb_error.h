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

// The database was closed before it answered (unavailable): the program or the session is
// ending, which is not a fault of the operation.
class DatabaseClosedError : public DocDbError, public async::Abandoned {
public:
    DatabaseClosedError();
};

} // namespace tolvex::docdb
