#include "platform/docdb/salvage.h"

#include "platform/docdb/outbound_record.h"
#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/salvage_read.h"
#include "platform/docdb/salvage_walk.h"
#include "platform/docdb/sqlite_store.h"
#include "platform/docdb/value_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace tolvex::docdb {

using Code = DocDbError::Code;

QString RecordChecks::collectionMisfit(const QString &) { return {}; }

QString RecordChecks::misfit(const QString &, const QString &, const Map &) { return {}; }

void RecordChecks::queued(const QString &, const Map &) {}

std::vector<std::pair<QString, QString>> RecordChecks::contradicted(const SalvageReport &, const std::function<bool(const QString &)> &)
{
    return {};
}

std::vector<AddedDocument> RecordChecks::completion(const SalvageReport &) { return {}; }

SalvageStopped::SalvageStopped()
    : DocDbError(Code::Aborted, QStringLiteral("The rebuild was stopped before it finished; nothing was changed"))
{
}

namespace {

constexpr int kRowsPerCommit = 500;
// What a rebuild makes beside the damaged file: its scratch folder, the new file, the damaged
// file with its log folded in (where the log held commits), and the mark that says the new file
// is whole and is being put in place (it holds the name the damaged file is kept under).
const QString kScratchPrefix = QStringLiteral("rebuild-");
const QString kRebuildingSuffix = QStringLiteral(".rebuilding");
const QString kFoldedSuffix = QStringLiteral(".folded");
const QString kPuttingInPlaceSuffix = QStringLiteral(".rebuilt");
// A damaged file's log that could not be folded into its kept copy, kept beside it.
const QString kLogSuffix = QStringLiteral(".log");

std::function<void(const QString &)> &rebuildFaultPoint()
{
    static std::function<void(const QString &)> fault;
    return fault;
}

// A step of putting the rebuilt file in place is done (a test may stop the rebuild there, as a
// kill would).
void rebuildStepDone(const QString &step)
{
    if (const auto &fault = rebuildFaultPoint())
        fault(step);
}

// Waits until the file or folder at `path` is on the disk as it stands.
void flushRebuildPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw DocDbError(Code::Unavailable, QStringLiteral("The rebuild cannot write %1 to the disk").arg(path));
}

void stopIfAsked(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw SalvageStopped();
}

// Copies `from` to `to` whole; false when it cannot.
bool copyFile(const QString &from, const QString &to, const std::stop_token &stop)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        stopIfAsked(stop);
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return false;
    }
    return out.flush();
}

void overwrite(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at) || file.write(bytes) != bytes.size())
        throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the database file cannot be written: ") + file.errorString());
}

// Whether SQLite finds the documents' table in the schema of the file at `path`.
bool schemaReadable(const QString &path)
{
    salvageWalk::DamagedFile source(path);
    if (!source.db())
        return false;
    salvageWalk::Statement find(source.db(), "SELECT count(*) FROM sqlite_schema WHERE name='documents'");
    return find && sqlite3_step(find.stmt) == SQLITE_ROW && sqlite3_column_int(find.stmt, 0) == 1;
}

// A copy of the damaged file in `scratch` that SQLite and the page reader read alike, and the
// page size it is read with: the file with its log copied in (its last commits), the whole
// header as a new file of this program has it when the file's own is not whole, and the first
// page (the schema) of a new file when the file's own cannot be read. The file itself is only
// read.
std::pair<QString, int> readableCopy(const QString &filePath, const QTemporaryDir &scratch, const std::stop_token &stop)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file ") + filePath + QStringLiteral(" cannot be read: ")
                                                + file.errorString());
    const QByteArray header = file.read(salvagePages::kHeaderBytes);
    const qint64 size = file.size();
    file.close();
    if (header.size() < salvagePages::kHeaderBytes)
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("The database file ") + filePath
                                                       + QStringLiteral(" holds nothing that can be read"));
    // What this program writes: a new file's header and schema page.
    const QString freshPath = scratch.filePath(QStringLiteral("fresh.sqlite"));
    { SqliteStore fresh(freshPath); }
    QFile freshFile(freshPath);
    if (!freshFile.open(QIODevice::ReadOnly))
        throw DocDbError(Code::Unavailable, QStringLiteral("A new database file cannot be read: ") + freshFile.errorString());
    const QByteArray freshHeader = freshFile.read(salvagePages::kHeaderBytes);
    const QByteArray freshFirstPage = freshHeader + freshFile.read(salvagePages::pageSizeOf(freshHeader) - salvagePages::kHeaderBytes);

    const QString copy = scratch.filePath(QStringLiteral("readable.sqlite"));
    if (!copyFile(filePath, copy, stop)
        || (QFileInfo::exists(filePath + QStringLiteral("-wal"))
            && !copyFile(filePath + QStringLiteral("-wal"), copy + QStringLiteral("-wal"), stop)))
        throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the database file cannot be written in ") + scratch.path());
    const std::optional<QByteArray> restored = salvagePages::restoredHeader(header, freshHeader, size);
    if (restored)
        overwrite(copy, 0, *restored);
    const int pageSize = salvagePages::pageSizeOf(restored ? *restored : header);
    // The log's pages go into the copy, so that both readers see the file as its last commit left
    // it; the copy is then read as a file without a log.
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    QFile::remove(copy + QStringLiteral("-wal"));
    QFile::remove(copy + QStringLiteral("-shm"));
    overwrite(copy, 18, QByteArray("\x01\x01", 2));
    if (!schemaReadable(copy) && pageSize == salvagePages::pageSizeOf(freshHeader))
        overwrite(copy, salvagePages::kHeaderBytes, freshFirstPage.mid(salvagePages::kHeaderBytes));
    return {copy, pageSize};
}

void removeWithLogs(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// Runs `read` on a readable copy of what is left of the file at `filePath` (see readableCopy),
// made in a scratch folder beside it that goes with it.
void readDamaged(const QString &filePath, const std::stop_token &stop, const std::function<void(const salvageRead::Damaged &)> &read)
{
    QTemporaryDir scratch(QFileInfo(filePath).dir().filePath(kScratchPrefix + QStringLiteral("XXXXXX")));
    if (!scratch.isValid())
        throw DocDbError(Code::Unavailable, QStringLiteral("No room for a copy of the database file beside it: ") + scratch.errorString());
    const auto [copy, pageSize] = readableCopy(filePath, scratch, stop);
    salvageWalk::DamagedFile source(copy);
    if (!source.db())
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("The database file ") + filePath
                                                       + QStringLiteral(" cannot be opened to read what is left of it"));
    read(salvageRead::Damaged{source.db(), copy, pageSize, QFileInfo(copy).size(), stop});
}

// Writes what was read into a new file at `path`, then what `checks` completes it with.
void writeRebuilt(const QString &path, salvageRead::Records &records, RecordChecks &checks, SalvageReport &report,
                  const std::stop_token &stop)
{
    SqliteStore store(path);
    if (!records.clientId.isEmpty())
        store.adoptClientId(records.clientId);
    int inTransaction = 0;
    const auto wrote = [&] {
        if (++inTransaction < kRowsPerCommit)
            return;
        store.commit();
        stopIfAsked(stop);
        store.begin(false);
        inTransaction = 0;
    };
    store.begin(false);
    for (const salvageRead::SoundDocument &each : records.documents) {
        store.putDocument(each.collection, each.id, each.data, nullptr, each.decoded);
        wrote();
    }
    for (const auto &[path, data] : records.baseDocuments) {
        store.putBase(path, data);
        wrote();
    }
    for (const auto &[seq, payload] : records.queued) {
        store.restoreOutbound(seq, payload);
        wrote();
    }
    store.continueOutboundAfter(records.lastBatch);
    store.commit();
    const std::vector<AddedDocument> added = checks.completion(report);
    if (added.empty())
        return;
    std::unordered_map<QString, const Map *> saved;
    for (const salvageRead::SoundDocument &each : records.documents)
        saved.emplace(each.collection + QLatin1Char('/') + each.id, &each.decoded);
    std::int64_t seq = records.lastBatch;
    store.begin(false);
    for (const auto &[collection, id, data] : added) {
        const QString path = collection + QLatin1Char('/') + id;
        const auto before = saved.find(path);
        store.putDocument(collection, id, codec::encodeMap(data), before == saved.end() ? nullptr : before->second, data);
        (before == saved.end() ? report.documentsAdded : report.documentsReplaced).push_back(path);
        // Queued writes of the document would set it back as they are delivered: it is written
        // after them too, over what they leave.
        if (const auto writer = records.queuedWriters.find(path); writer != records.queuedWriters.end()) {
            OutboundBatch batch;
            batch.auth = writer->second.auth;
            batch.localTime = writer->second.localTime;
            batch.writes.push_back({WriteBatch::Write::Kind::Set, path, data, true});
            store.restoreOutbound(++seq, outboundRecord::encode(batch, {}, {nullptr}));
            ++report.queuedWritesAdded;
        }
    }
    store.commit();
}

// Folds the closed new file's log into it and answers how many documents and queued writes it
// holds (-1: it could not be read); its log and shared-memory files are gone after, so that
// only the file itself is put in place.
std::int64_t settle(const QString &path)
{
    sqlite3 *db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK) {
        count = 0;
        for (const char *sql : {"SELECT count(*) FROM documents", "SELECT count(*) FROM outbound"}) {
            salvageWalk::Statement query(db, sql);
            if (query && sqlite3_step(query.stmt) == SQLITE_ROW)
                count += query.int64(0);
            else
                count = -1;
        }
    }
    sqlite3_close(db); // the last connection: SQLite removes the log and the shared memory
    // What a system leaves of them is empty now; a log that is not would hold what was read.
    if (QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        return -1;
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return count;
}

// The damaged file at `filePath` with the commits its log holds folded in, written at `to`: the
// damaged file is kept without a log beside it, and with everything it held. Only a copy is
// written. Where the damage keeps SQLite from folding the log in, the log itself is kept, at
// `to` + ".log" (a name SQLite never reads as the file's log, so opening the kept file cannot
// change it).
void foldLogIntoCopy(const QString &filePath, const QString &to)
{
    removeWithLogs(to);
    QFile::remove(to + kLogSuffix);
    if (!QFile::copy(filePath, to) || !QFile::copy(filePath + QStringLiteral("-wal"), to + QStringLiteral("-wal")))
        throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the damaged file cannot be written beside it"));
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(to).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK || QFileInfo(to + QStringLiteral("-wal")).size() > 0) {
        removeWithLogs(to);
        if (!QFile::copy(filePath, to) || !QFile::copy(filePath + QStringLiteral("-wal"), to + kLogSuffix))
            throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the damaged file cannot be written beside it"));
        flushRebuildPath(to + kLogSuffix);
    }
    QFile::remove(to + QStringLiteral("-wal"));
    QFile::remove(to + QStringLiteral("-shm"));
    flushRebuildPath(to);
}

void renameOrThrow(const QString &from, const QString &to)
{
    if (!QFile::rename(from, to))
        throw DocDbError(Code::Unavailable, QStringLiteral("%1 cannot be renamed %2; the rebuild is finished at the next start")
                                                .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName()));
}

// Puts the rebuilt file (whole, and marked so) in place of the damaged one at `filePath`, which is
// kept as `kept` (with its log folded in, where it had one), and removes the mark. Every step can
// be run again after a kill at any moment, each renaming only what is still to be renamed.
void finishPuttingInPlace(const QString &filePath, const QString &kept)
{
    const QString rebuilt = filePath + kRebuildingSuffix;
    const QString folded = filePath + kFoldedSuffix;
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo::exists(rebuilt)) {
        if (QFileInfo::exists(folded + kLogSuffix))
            renameOrThrow(folded + kLogSuffix, kept + kLogSuffix);
        if (QFileInfo::exists(folded)) {
            renameOrThrow(folded, kept);
            rebuildStepDone(QStringLiteral("kept folded"));
        }
        if (QFileInfo::exists(filePath)) {
            // Where the kept file is there already, it is the damaged file with its log folded in.
            if (QFileInfo::exists(kept))
                QFile::remove(filePath);
            else
                renameOrThrow(filePath, kept);
            rebuildStepDone(QStringLiteral("moved aside"));
        }
        // The damaged file's log is in the kept file (or held nothing), and the shared memory is
        // only an index of the log.
        QFile::remove(filePath + QStringLiteral("-wal"));
        QFile::remove(filePath + QStringLiteral("-shm"));
        renameOrThrow(rebuilt, filePath);
        rebuildStepDone(QStringLiteral("in place"));
        flushRebuildPath(folder);
    }
    QFile::remove(filePath + kPuttingInPlaceSuffix);
    flushRebuildPath(folder);
}

// Puts the settled rebuilt file in place of the damaged one at `filePath`, which is kept as
// `kept`. Before the mark is on the disk nothing is changed (a failure or a kill leaves the
// damaged file in place and the rebuild's own files, which the next start removes); from then on
// the rebuild is finished, now or by the next start, and the new file is never removed.
void putInPlace(const QString &filePath, const QString &rebuilt, const QString &kept)
{
    if (QFileInfo::exists(kept))
        throw DocDbError(Code::Unavailable, QStringLiteral("The name %1 for the damaged file is taken").arg(kept));
    if (QFileInfo(filePath + QStringLiteral("-wal")).size() > 0)
        foldLogIntoCopy(filePath, filePath + kFoldedSuffix);
    flushRebuildPath(rebuilt);
    QFile mark(filePath + kPuttingInPlaceSuffix);
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Truncate) || mark.write(QFileInfo(kept).fileName().toUtf8()) <= 0 || !mark.flush())
        throw DocDbError(Code::Unavailable, QStringLiteral("The rebuild cannot write beside %1").arg(filePath));
    mark.close();
    flushRebuildPath(mark.fileName());
    flushRebuildPath(QFileInfo(filePath).absolutePath());
    rebuildStepDone(QStringLiteral("marked"));
    finishPuttingInPlace(filePath, kept);
}

// The kept name a mark left by a rebuild names, where it is one a rebuild gives beside
// `filePath`; empty otherwise.
QString markedKeptName(const QString &filePath)
{
    QFile mark(filePath + kPuttingInPlaceSuffix);
    if (!mark.open(QIODevice::ReadOnly))
        return {};
    const QString name = QString::fromUtf8(mark.read(4096));
    const QFileInfo file(filePath);
    const QString prefix = file.completeBaseName() + QStringLiteral("-damaged-");
    if (!name.startsWith(prefix) || name.contains(QLatin1Char('/')) || !name.endsWith(QLatin1Char('.') + file.suffix()))
        return {};
    return file.dir().filePath(name);
}

} // namespace

QString damagedFileName(const QString &filePath, const QDateTime &now)
{
    const QFileInfo info(filePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                               + QLatin1Char('.') + info.suffix());
}

SalvageReport readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit, RecordChecks *checks,
                                    std::stop_token stop)
{
    SalvageReport report;
    readDamaged(filePath, stop, [&](const salvageRead::Damaged &file) {
        salvageRead::Records records = salvageRead::readRecords(file, checks);
        for (const salvageRead::SoundDocument &each : records.documents)
            visit(each.collection, each.id, each.decoded);
        report = std::move(records.report);
    });
    return report;
}

SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now, RecordChecks *checks, std::stop_token stop)
{
    RecordChecks none;
    RecordChecks &judge = checks ? *checks : none;
    SalvageReport report;
    const QString rebuilt = filePath + kRebuildingSuffix;
    removeWithLogs(rebuilt);
    try {
        readDamaged(filePath, stop, [&](const salvageRead::Damaged &file) {
            salvageRead::Records records = salvageRead::readRecords(file, &judge);
            report = std::move(records.report);
            // Nothing read: a new, empty file would only look like a new shop. The damaged file stays.
            if (report.recordsSaved() > 0)
                writeRebuilt(rebuilt, records, judge, report, stop);
        });
        if (report.recordsSaved() == 0) {
            removeWithLogs(rebuilt);
            return report;
        }
        // Never a file that holds less than what was read.
        if (settle(rebuilt) < report.recordsSaved() + std::int64_t(report.documentsAdded.size()) + report.queuedWritesAdded)
            throw DocDbError(Code::Unavailable, QStringLiteral("The rebuilt file of ") + filePath
                                                    + QStringLiteral(" does not hold every record that was read; nothing was changed"));
        // The last moment a stop leaves everything as it was.
        stopIfAsked(stop);
    } catch (...) {
        removeWithLogs(rebuilt);
        throw;
    }
    report.keptAs = damagedFileName(filePath, now);
    try {
        putInPlace(filePath, rebuilt, report.keptAs);
    } catch (...) {
        // Not marked yet: nothing was changed. Marked: it is finished at the next start.
        if (!QFileInfo::exists(filePath + kPuttingInPlaceSuffix)) {
            removeWithLogs(rebuilt);
            removeWithLogs(filePath + kFoldedSuffix);
            QFile::remove(filePath + kFoldedSuffix + kLogSuffix);
        }
        throw;
    }
    return report;
}

void setRebuildFaultPointForTesting(std::function<void(const QString &step)> fault) { rebuildFaultPoint() = std::move(fault); }

bool finishInterruptedRebuild(const QString &filePath)
{
    if (!QFileInfo::exists(filePath + kPuttingInPlaceSuffix))
        return false;
    const QString kept = markedKeptName(filePath);
    if (kept.isEmpty()) {
        // Not a mark this program writes: nothing is renamed on its word.
        QFile::remove(filePath + kPuttingInPlaceSuffix);
        return false;
    }
    finishPuttingInPlace(filePath, kept);
    return true;
}

int removeRebuildLeftovers(const QString &filePath)
{
    const QFileInfo file(filePath);
    int removed = 0;
    // A scratch folder holds only the copies a rebuild reads.
    for (const QFileInfo &each : file.dir().entryInfoList({kScratchPrefix + QStringLiteral("??????")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir scratch(each.absoluteFilePath());
        const QStringList inside = scratch.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        const bool ours = std::all_of(inside.begin(), inside.end(), [](const QString &name) {
            return name.startsWith(QLatin1String("fresh.sqlite")) || name.startsWith(QLatin1String("readable.sqlite"));
        });
        if (ours && scratch.removeRecursively())
            ++removed;
    }
    // A half-written new file, while the shop's own file is there (without it, the new one may be
    // the only copy left: a rebuild stopped between moving the two).
    if (file.exists() && !QFileInfo::exists(filePath + kPuttingInPlaceSuffix)) {
        for (const QString &made : {kRebuildingSuffix, kFoldedSuffix})
            for (const char *suffix : {"", "-wal", "-shm", "-journal", ".log"})
                removed += QFile::remove(filePath + made + QLatin1String(suffix)) ? 1 : 0;
    }
    return removed;
}

} // namespace tolvex::docdb
