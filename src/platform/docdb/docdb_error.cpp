/*
 * Builds the exceptions of the database: a subclass fixes its code and passes its text to the
 * DocDbError constructor, which joins code name and text into what() and keeps the code for
 * callers that branch on it.
 */
#include "platform/docdb/docdb_error.h"

namespace tolvex::docdb {

// Code::Internal with the text "bad tag" gives what() "[internal] bad tag". Both parts go through
// one arg() call, so a "%1" inside the message is left as it stands.
DocDbError::DocDbError(Code code, const QString &message)
    : std::runtime_error(QStringLiteral("[%1] %2").arg(codeName(code), message).toStdString()), m_code(code)
{
}

// Kept a second time because what() already carries the prefix.
DamagedDocumentError::DamagedDocumentError(const QString &message) : DocDbError(Code::Internal, message), m_reason(message) {}

DocumentTooLargeError::DocumentTooLargeError(const QString &path)
    : DocDbError(Code::InvalidArgument, QStringLiteral("Document %1 is larger than 1 MiB").arg(path))
{
}

DamagedFileError::DamagedFileError(const QString &filePath, const QString &message)
    : DocDbError(Code::FailedPrecondition, message), m_filePath(filePath)
{
}

DatabaseClosedError::DatabaseClosedError() : DocDbError(Code::Unavailable, QStringLiteral("The database was closed")) {}

QString DocDbError::codeName(Code code)
{
    switch (code) {
    case Code::NotFound: return QStringLiteral("not-found");
    case Code::PermissionDenied: return QStringLiteral("permission-denied");
    case Code::InvalidArgument: return QStringLiteral("invalid-argument");
    case Code::FailedPrecondition: return QStringLiteral("failed-precondition");
    case Code::Unavailable: return QStringLiteral("unavailable");
    case Code::Aborted: return QStringLiteral("aborted");
    case Code::Internal: return QStringLiteral("internal");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("unknown");
}

} // namespace tolvex::docdb
