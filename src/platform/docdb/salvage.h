#pragma once

// Rebuilding a damaged document file: every document, acknowledged copy and queued write that
// can still be read is copied into a new file, row by row, and a damaged page costs only the
// rows on it (the walk finds the first row it can reach past the damage and goes on; rows on
// leaf pages that no walk reaches any more are read from the pages themselves). A damaged header
// or schema page is read as a new file of this program has it. The damaged file is never
// changed: it stays beside the new one under a dated name, or in place when nothing was read.
//
// What cannot be trusted is set apart, never mixed with what can: a document read from a page
// that does not hold together, one that the file's key index names otherwise, one that does not
// store back exactly as it was read, one that the program finds out of form (RecordChecks), and
// every other document of a page where one such was found. A document seen twice (a stale copy
// beside the newest) is read from its newest copy. Every walk over the file ends, in time
// bounded by its size, and a stop request ends the rebuild with nothing changed.

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/value.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tolvex::docdb {

// A document that was read but may be wrong: left out of the rebuilt file, kept here.
struct SetApartDocument {
    QString collection;
    QString id;
    Map data;
    QString reason; // a few words, for the list and the log

    QString path() const { return collection + QLatin1Char('/') + id; }
};

struct SalvageReport {
    std::int64_t documentsSaved = 0;
    // Documents the file still names (in its key index) but whose data could not be read, and
    // stored documents whose data does not decode. Rows on a page whose keys are lost too are
    // not counted: the figure is the least that was lost.
    std::int64_t documentsLost = 0;
    std::int64_t queuedWritesSaved = 0;
    // Queued writes that could not be read, and those on pages that do not hold together (left
    // out rather than sent on).
    std::int64_t queuedWritesLost = 0;
    // False when the losses are the least that was lost: part of the key index, or of the
    // queue, could not be read, so more may be gone than is counted.
    bool lostIsExact = true;
    // Rows that SQLite's walk met at or below a row it had already read: damage, passed over.
    std::int64_t rowsOutOfOrder = 0;
    // Where the damaged file now lies (its log and shared-memory files beside it); empty when
    // nothing could be read and the damaged file stayed in place, untouched.
    QString keptAs;
    // "collection/id" of every document saved, and of those the completion added or replaced.
    std::vector<QString> savedPaths;
    std::vector<QString> documentsAdded;
    std::vector<QString> documentsReplaced;
    // Of those, the ones queued writes touch too are also written after the queue (see
    // rebuildDamagedFile): how many such writes were added to it.
    std::int64_t queuedWritesAdded = 0;
    // Documents read but left out as possibly wrong.
    std::vector<SetApartDocument> setApart;

    std::int64_t recordsSaved() const { return documentsSaved + queuedWritesSaved; }
    std::int64_t recordsLost() const { return documentsLost + queuedWritesLost; }
    std::int64_t recordsSetApart() const { return std::int64_t(setApart.size()); }
    bool replaced() const { return !keptAs.isEmpty(); }
};

// A document to write into a rebuilt file: a new one, or in place of one saved.
struct AddedDocument {
    QString collection;
    QString id;
    Map data;
};

// What the program knows of its own records, handed down to a rebuild or an export: the reader
// knows pages, rows and documents, not what a document of a collection must look like.
class RecordChecks {
public:
    virtual ~RecordChecks() = default;
    // Why a collection's path read from the file is not one the program makes (empty: it may
    // be): its documents are set apart, since where they belong is not known.
    virtual QString collectionMisfit(const QString &collection);
    // Why a document read from the file does not fit its collection's form (empty: it fits).
    // Every document read is asked about once; one that does not fit is set apart, and so is
    // every other document of its page.
    virtual QString misfit(const QString &collection, const QString &id, const Map &data);
    // A write still queued to be sent, as read (for what it tells of the documents).
    virtual void queued(const QString &path, const Map &data);
    // Once every document was read and judged: documents among those saved that the others
    // contradict, by path, with why (they are set apart too). `named` says whether the file names
    // a document: saved, set apart, or named by its key index though not read.
    virtual std::vector<std::pair<QString, QString>> contradicted(const SalvageReport &report,
                                                                  const std::function<bool(const QString &path)> &named);
    // Documents to write into the rebuilt file, given what was saved and set apart.
    virtual std::vector<AddedDocument> completion(const SalvageReport &report);
};

// The rebuild or the export ended early on a stop request; nothing was changed.
class SalvageStopped : public DocDbError {
public:
    SalvageStopped();
};

// Rebuilds the document file at `filePath` (which no database of this program may have open for
// writing) as described above, judged and completed by `checks`. A document the completion writes
// that queued writes touch too is also queued after them (merged over what they leave), as written
// by their last author: their delivery would otherwise set it back to what they wrote. The
// damaged file is renamed
// "<name>-damaged-<yyyyMMdd-HHmmss>" with `now` (its log folded into a copy kept under that name
// where the log holds commits; no log or shared memory stays beside it). Putting the new file in
// place survives a kill or a power loss at any moment: until the new file is whole on the disk
// and marked so, nothing is changed; from then on the next start finishes it
// (finishInterruptedRebuild). When nothing could be read the damaged file
// stays as it is and no new file is made (SalvageReport::replaced() is false). Throws DocDbError
// when the rebuild failed, SalvageStopped when `stop` was requested before the new file was put
// in place (the file is left as it was either way, and nothing of the rebuild stays behind).
SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now, RecordChecks *checks = nullptr,
                                 std::stop_token stop = {});

// Passes every document of the document file at `filePath` that can still be read and is not
// set apart, found as rebuildDamagedFile finds them, to `visit`, without changing the file; the
// report says what was lost and set apart (nothing is saved or kept aside). Throws DocDbError
// when the file cannot be read at all, SalvageStopped on a stop request.
using ReadableDocumentVisitor = std::function<void(const QString &collectionPath, const QString &id, const Map &data)>;
SalvageReport readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit, RecordChecks *checks = nullptr,
                                    std::stop_token stop = {});

// The dated name the damaged file gets beside the new one.
QString damagedFileName(const QString &filePath, const QDateTime &now);

// Finishes putting a rebuilt file in place of the document file at `filePath` where a rebuild
// was stopped doing so (the program killed, the power lost): the rebuilt file was whole and marked
// so, and every step left is done (the damaged file kept under its dated name, its log and shared
// memory gone, the rebuilt file in its place). Answers whether there was one to finish; throws
// DocDbError when a step fails (it is tried again at the next start).
bool finishInterruptedRebuild(const QString &filePath);

// Removes what a rebuild stopped short (the program killed during it) left in the data folder
// of `filePath`: its scratch folders and its half-written files, never a rebuilt file that is
// being put in place (see finishInterruptedRebuild, run first). Answers how many were removed.
int removeRebuildLeftovers(const QString &filePath);

// Calls `fault` with the name of each step of putting a rebuilt file in place once it is done
// ("marked", "kept folded", "moved aside", "in place"); what it throws ends the rebuild there, as
// a kill would. For tests; none by default.
void setRebuildFaultPointForTesting(std::function<void(const QString &step)> fault);

} // namespace tolvex::docdb
