#pragma once

// Rebuilding a damaged document file: every document, acknowledged copy and queued write that
// can still be read is copied into a new file, row by row, and a damaged page costs only the
// rows on it (the walk finds the first row it can reach past the damage and goes on; rows on
// leaf pages that no walk reaches any more are read from the pages themselves). A damaged header
// or schema page is read as a new file of this program has it. The damaged file is never
// changed: it stays beside the new one under a dated name, or in place when nothing was read.

#include "platform/docdb/value.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tolvex::docdb {

struct SalvageReport {
    std::int64_t documentsSaved = 0;
    // Documents the file still names (in its key index) but whose data could not be read, and
    // stored documents whose data does not decode. Rows on a page whose keys are lost too are
    // not counted: the figure is the least that was lost.
    std::int64_t documentsLost = 0;
    std::int64_t queuedWritesSaved = 0;
    std::int64_t queuedWritesLost = 0;
    // False when the losses are the least that was lost: part of the key index, or of the
    // queue, could not be read, so more may be gone than is counted.
    bool lostIsExact = true;
    // Where the damaged file now lies (its log and shared-memory files beside it); empty when
    // nothing could be read and the damaged file stayed in place, untouched.
    QString keptAs;
    // "collection/id" of every document saved, and of those the completion added.
    std::vector<QString> savedPaths;
    std::vector<QString> documentsAdded;

    std::int64_t recordsSaved() const { return documentsSaved + queuedWritesSaved; }
    std::int64_t recordsLost() const { return documentsLost + queuedWritesLost; }
    bool replaced() const { return !keptAs.isEmpty(); }
};

// Documents to add to a rebuilt file, given the paths of those saved: (collection, id, data).
struct AddedDocument {
    QString collection;
    QString id;
    Map data;
};
using Completion = std::function<std::vector<AddedDocument>(const std::vector<QString> &savedPaths)>;

// Rebuilds the document file at `filePath` (which no database of this program may have open for
// writing) as described above, adding what `complete` answers; the damaged file is renamed
// "<name>-damaged-<yyyyMMdd-HHmmss>" with `now`. When nothing could be read the damaged file
// stays as it is and no new file is made (SalvageReport::replaced() is false). Throws DocDbError
// when the rebuild failed (the file is then left as it was).
SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now, const Completion &complete = {});

// Passes every document of the document file at `filePath` that can still be read, found as
// rebuildDamagedFile finds them, to `visit`, without changing the file; answers how many could
// not be read (the least, as SalvageReport::documentsLost). Throws DocDbError when the file
// cannot be read at all.
using ReadableDocumentVisitor = std::function<void(const QString &collectionPath, const QString &id, const Map &data)>;
std::int64_t readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit);

// The dated name the damaged file gets beside the new one.
QString damagedFileName(const QString &filePath, const QDateTime &now);

} // namespace tolvex::docdb
