#pragma once

// Rebuilding a damaged document file: every document, acknowledged copy and queued write that
// SQLite can still read is copied into a new file, row by row, and a damaged page costs only the
// rows on it (the walk finds the first row it can reach past the damage and goes on). The
// damaged file is never changed: it stays beside the new one under a dated name.

#include "platform/docdb/value.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace tolvex::docdb {

struct SalvageReport {
    std::int64_t documentsSaved = 0;
    // Documents the file still names (in its key index) but whose data could not be read, and
    // stored documents whose data does not decode. Rows on a page whose keys are lost too are
    // not counted: the figure is the least that was lost.
    std::int64_t documentsLost = 0;
    std::int64_t queuedWritesSaved = 0;
    std::int64_t queuedWritesLost = 0;
    // Where the damaged file now lies (its log and shared-memory files beside it).
    QString keptAs;

    std::int64_t recordsSaved() const { return documentsSaved + queuedWritesSaved; }
    std::int64_t recordsLost() const { return documentsLost + queuedWritesLost; }
};

// Rebuilds the document file at `filePath` (which no database of this program may have open for
// writing) as described above; the damaged file is renamed "<name>-damaged-<yyyyMMdd-HHmmss>"
// with `now`. A file whose first bytes no longer say what it is is read from a copy with them
// restored. Throws DocDbError when nothing could be rebuilt (the file is then left as it was).
SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now);

// Passes every document of the document file at `filePath` that can still be read, found as
// rebuildDamagedFile finds them, to `visit`, without changing the file; answers how many could
// not be read (the least, as SalvageReport::documentsLost). Throws DocDbError when the file
// cannot be read at all.
using ReadableDocumentVisitor = std::function<void(const QString &collectionPath, const QString &id, const Map &data)>;
std::int64_t readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit);

// The dated name the damaged file gets beside the new one.
QString damagedFileName(const QString &filePath, const QDateTime &now);

} // namespace tolvex::docdb
