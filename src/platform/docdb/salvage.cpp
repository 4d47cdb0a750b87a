#include "platform/docdb/salvage.h"

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/outbound_record.h"
#include "platform/docdb/salvage_pages.h"
#include "platform/docdb/sqlite_store.h"
#include "platform/docdb/value_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include <sqlite3.h>

namespace tolvex::docdb {

using Code = DocDbError::Code;

namespace {

constexpr int kRowsPerCommit = 500;

// A read-only connection to the readable copy of the damaged file (see readableCopy); nothing it
// does writes to it.
class DamagedFile {
public:
    explicit DamagedFile(const QString &path)
    {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
        if (sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        // A file cut short is still read up to where it ends, instead of refused whole for
        // being shorter than its header says.
        sqlite3_exec(m_db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    }
    ~DamagedFile() { sqlite3_close(m_db); }
    DamagedFile(const DamagedFile &) = delete;
    DamagedFile &operator=(const DamagedFile &) = delete;

    sqlite3 *db() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// One prepared statement, finalised when it goes.
struct SalvageStatement {
    SalvageStatement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~SalvageStatement() { sqlite3_finalize(stmt); }
    SalvageStatement(const SalvageStatement &) = delete;
    SalvageStatement &operator=(const SalvageStatement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    QByteArray blob(int col) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, col)), sqlite3_column_bytes(stmt, col));
    }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)), sqlite3_column_bytes(stmt, col));
    }
    sqlite3_stmt *stmt = nullptr;
};

// Every row of a table with row ids that SQLite can still read, in row id order. `select` reads
// the row id first, then the columns `visit` takes, from rows whose id is at least ?1, in order.
// At a damaged page the walk looks for the first row id past it that can be reached (doubling
// the step, then halving back to the damage's end) and goes on from there; a row that is
// reached but whose own data cannot be read is passed to `lost`. Answers whether the walk met no
// damage: false too when the table cannot be read at all (its rows are then lost, however many).
bool readRowidTable(sqlite3 *db, const QByteArray &table, const char *select, const std::function<void(const SalvageStatement &)> &visit,
                    const std::function<void(std::int64_t rowid)> &lost)
{
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const QByteArray probeSql = "SELECT rowid FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";
    // The first row id from `from` on: none when the seek fails, an empty one past the end.
    const auto reach = [&](std::int64_t from) -> std::optional<std::optional<std::int64_t>> {
        SalvageStatement probe(db, probeSql.constData());
        if (!probe)
            return std::nullopt;
        sqlite3_bind_int64(probe.stmt, 1, from);
        const int rc = sqlite3_step(probe.stmt);
        if (rc == SQLITE_ROW)
            return std::optional<std::int64_t>(sqlite3_column_int64(probe.stmt, 0));
        if (rc == SQLITE_DONE)
            return std::optional<std::int64_t>();
        return std::nullopt;
    };
    std::int64_t next = kMin;
    bool whole = true;
    while (true) {
        {
            SalvageStatement rows(db, select);
            if (!rows)
                return false; // the table itself cannot be found
            sqlite3_bind_int64(rows.stmt, 1, next);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
                const std::int64_t rowid = sqlite3_column_int64(rows.stmt, 0);
                visit(rows);
                if (rowid == kMax)
                    return whole;
                next = rowid + 1;
            }
            if (rc == SQLITE_DONE)
                return whole;
        }
        // Damage at or after `next`.
        whole = false;
        const auto here = reach(next);
        if (here) {
            if (!*here)
                return false;
            // The row is reached but not read (its data lies on a damaged page).
            lost(**here);
            if (**here == kMax)
                return false;
            next = **here + 1;
            continue;
        }
        std::int64_t failing = next;
        std::int64_t step = 1;
        std::optional<std::optional<std::int64_t>> found;
        std::int64_t foundAt = kMax;
        while (!found) {
            const std::int64_t probe = failing > kMax - step ? kMax : failing + step;
            found = reach(probe);
            if (found) {
                foundAt = probe;
            } else {
                if (probe == kMax)
                    return false; // nothing past the damage can be reached
                failing = probe;
                step = step > kMax / 2 ? kMax : step * 2;
            }
        }
        while (foundAt - failing > 1) {
            const std::int64_t middle = failing + (foundAt - failing) / 2;
            if (auto at = reach(middle)) {
                found = at;
                foundAt = middle;
            } else {
                failing = middle;
            }
        }
        if (!*found)
            return false;
        next = **found;
    }
}

// The rows of a table keyed by text alone, in key order, up to the first damage. Answers whether
// it read them all.
bool readKeyedTable(sqlite3 *db, const char *select, const std::function<void(const SalvageStatement &)> &visit)
{
    SalvageStatement rows(db, select);
    if (!rows)
        return false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW)
        visit(rows);
    return rc == SQLITE_DONE;
}

// Copies `from` to `to` whole; false when it cannot.
bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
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
    DamagedFile source(path);
    if (!source.db())
        return false;
    SalvageStatement find(source.db(), "SELECT count(*) FROM sqlite_schema WHERE name='documents'");
    return find && sqlite3_step(find.stmt) == SQLITE_ROW && sqlite3_column_int(find.stmt, 0) == 1;
}

// A copy of the damaged file in `scratch` that SQLite and the page reader read alike, and the
// page size it is read with: the file with its log copied in (its last commits), the whole
// header as a new file of this program has it when the file's own is not whole, and the first
// page (the schema) of a new file when the file's own cannot be read. The file itself is only
// read.
std::pair<QString, int> readableCopy(const QString &filePath, const QTemporaryDir &scratch)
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
    if (!copyFile(filePath, copy)
        || (QFileInfo::exists(filePath + QStringLiteral("-wal")) && !copyFile(filePath + QStringLiteral("-wal"), copy + QStringLiteral("-wal"))))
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
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// A readable copy of a damaged file, open for reading (see readableCopy).
struct Damaged {
    sqlite3 *db;
    QString copy;
    int pageSize;
};

// The leaf pages' rows, read once, and only when the walk met damage.
class LeafRows {
public:
    explicit LeafRows(const Damaged &file) : m_file(file) {}
    const salvagePages::Scan &get()
    {
        if (!m_scan)
            m_scan = m_file.pageSize ? salvagePages::scanLeafPages(m_file.copy, m_file.pageSize) : salvagePages::Scan{};
        return *m_scan;
    }

private:
    const Damaged &m_file;
    std::optional<salvagePages::Scan> m_scan;
};

struct DocumentsRead {
    std::int64_t lost = 0;
    bool lostIsExact = true;
};

// Every document the file still holds and that decodes, passed to `visit` with its collection's
// path: what SQLite's walk reads, and where the walk met damage, the rows found on leaf pages
// that it no longer reaches. Lost are the documents the key index names (as walked, and as the
// leaf pages of the indexes name them) that were not read, and the rows reached but not read:
// the figure is exact when the whole key index was read.
using ReadDocument = std::function<void(const QString &collection, const QString &id, const QByteArray &data, const Map &decoded)>;
DocumentsRead readDocuments(const Damaged &file, LeafRows &leaves, const ReadDocument &visit)
{
    sqlite3 *source = file.db;
    std::unordered_map<std::int64_t, QString> collections;
    readRowidTable(
        source, "collections", "SELECT rowid, path FROM collections WHERE rowid >= ?1 ORDER BY rowid",
        [&](const SalvageStatement &row) { collections.emplace(sqlite3_column_int64(row.stmt, 0), row.text(1)); }, [](std::int64_t) {});

    using Key = std::pair<std::int64_t, QString>;
    std::set<Key> saved;
    std::set<std::int64_t> seen;   // rows read, saved or not
    std::set<std::int64_t> unread; // rows reached but not read
    std::int64_t lostRows = 0;
    // Takes one row: answers whether it was saved.
    const auto take = [&](std::int64_t rowid, std::int64_t collection, const QString &id, const QByteArray &data) {
        seen.insert(rowid);
        const auto path = collections.find(collection);
        Map decoded;
        try {
            decoded = codec::decodeMap(data);
        } catch (const DamagedDocumentError &) {
            return false;
        }
        if (path == collections.end() || !saved.emplace(collection, id).second)
            return false;
        visit(path->second, id, data, decoded);
        return true;
    };
    const bool walked = readRowidTable(
        source, "documents", "SELECT rowid, collection, id, data FROM documents WHERE rowid >= ?1 ORDER BY rowid",
        [&](const SalvageStatement &row) {
            if (!take(sqlite3_column_int64(row.stmt, 0), sqlite3_column_int64(row.stmt, 1), row.text(2), row.blob(3)))
                ++lostRows;
        },
        [&](std::int64_t rowid) {
            unread.insert(rowid);
            ++lostRows;
        });
    // Documents the key index still names.
    std::set<Key> named;
    const bool indexWhole = readKeyedTable(
        source, "SELECT collection, id FROM documents INDEXED BY sqlite_autoindex_documents_1 ORDER BY collection, id",
        [&](const SalvageStatement &row) { named.emplace(sqlite3_column_int64(row.stmt, 0), row.text(1)); });
    const auto unsaved = [&] {
        return std::int64_t(std::count_if(named.begin(), named.end(), [&](const Key &key) { return !saved.count(key); }));
    };
    if (!walked || !indexWhole || lostRows > 0 || unsaved() > 0) {
        const salvagePages::Scan &scan = leaves.get();
        std::vector<const salvagePages::Document *> found;
        for (const salvagePages::Document &each : scan.documents)
            if (!seen.count(each.rowid))
                found.push_back(&each);
        // The newest row of a key first: an older one can only be a stale copy.
        std::sort(found.begin(), found.end(), [](const auto *a, const auto *b) { return a->rowid > b->rowid; });
        for (const salvagePages::Document *each : found)
            if (take(each->rowid, each->collection, each->id, each->data) && unread.count(each->rowid))
                --lostRows;
        for (const salvagePages::Key &each : scan.named)
            named.emplace(each.collection, each.id);
    }
    return {std::max(lostRows, unsaved()), indexWhole};
}

// Copies what `file` still holds into `store`.
void copyReadable(const Damaged &file, SqliteStore &store, SalvageReport &report)
{
    sqlite3 *source = file.db;
    LeafRows leaves(file);
    {
        SalvageStatement meta(source, "SELECT value FROM meta WHERE key='client_id'");
        if (meta && sqlite3_step(meta.stmt) == SQLITE_ROW && !meta.text(0).isEmpty())
            store.adoptClientId(meta.text(0));
    }
    int inTransaction = 0;
    const auto wrote = [&] {
        if (++inTransaction < kRowsPerCommit)
            return;
        store.commit();
        store.begin(false);
        inTransaction = 0;
    };
    store.begin(false);
    const DocumentsRead documents =
        readDocuments(file, leaves, [&](const QString &collection, const QString &id, const QByteArray &data, const Map &decoded) {
            store.putDocument(collection, id, data, nullptr, decoded);
            report.savedPaths.push_back(collection + QLatin1Char('/') + id);
            ++report.documentsSaved;
            wrote();
        });
    report.documentsLost = documents.lost;
    report.lostIsExact = documents.lostIsExact;

    readKeyedTable(source, "SELECT path, data FROM base_documents ORDER BY path", [&](const SalvageStatement &row) {
        store.putBase(row.text(0), sqlite3_column_type(row.stmt, 1) == SQLITE_NULL ? std::nullopt : std::optional<QByteArray>(row.blob(1)));
        wrote();
    });

    std::set<std::int64_t> seqs;
    std::set<std::int64_t> unread;
    const auto restore = [&](std::int64_t seq, const QByteArray &payload) {
        store.restoreOutbound(seq, payload);
        seqs.insert(seq);
        wrote();
    };
    const bool walked = readRowidTable(
        source, "outbound", "SELECT seq, payload FROM outbound WHERE seq >= ?1 ORDER BY seq",
        [&](const SalvageStatement &row) { restore(sqlite3_column_int64(row.stmt, 0), row.blob(1)); },
        [&](std::int64_t seq) { unread.insert(seq); });
    if (!walked) {
        // Queued writes on leaf pages the walk no longer reaches, if they still decode.
        for (const salvagePages::QueuedWrite &each : leaves.get().outbound) {
            if (seqs.count(each.seq))
                continue;
            try {
                std::vector<QString> created;
                outboundRecord::decode(each.payload, created);
            } catch (const DocDbError &) {
                continue;
            }
            restore(each.seq, each.payload);
            unread.erase(each.seq);
        }
        report.lostIsExact = false; // writes before the first and after the last read are not known
    }
    report.queuedWritesSaved = std::int64_t(seqs.size());
    report.queuedWritesLost = std::int64_t(unread.size());
    // The queue is numbered without gaps: a missing number between two saved ones was lost.
    if (!seqs.empty())
        report.queuedWritesLost = std::max(report.queuedWritesLost, *seqs.rbegin() - *seqs.begin() + 1 - report.queuedWritesSaved);
    store.commit();
}

} // namespace

QString damagedFileName(const QString &filePath, const QDateTime &now)
{
    const QFileInfo info(filePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                               + QLatin1Char('.') + info.suffix());
}

namespace {
// Runs `read` on a readable copy of what is left of the file at `filePath` (see readableCopy).
void readDamaged(const QString &filePath, const std::function<void(const Damaged &)> &read)
{
    QTemporaryDir scratch(QFileInfo(filePath).dir().filePath(QStringLiteral("rebuild-XXXXXX")));
    if (!scratch.isValid())
        throw DocDbError(Code::Unavailable, QStringLiteral("No room for a copy of the database file beside it: ") + scratch.errorString());
    const auto [copy, pageSize] = readableCopy(filePath, scratch);
    DamagedFile source(copy);
    if (!source.db())
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("The database file ") + filePath
                                                       + QStringLiteral(" cannot be opened to read what is left of it"));
    read(Damaged{source.db(), copy, pageSize});
}

// How many documents and queued writes the file at `path` holds.
std::int64_t recordsIn(const QString &path)
{
    DamagedFile source(path);
    std::int64_t count = 0;
    for (const char *sql : {"SELECT count(*) FROM documents", "SELECT count(*) FROM outbound"}) {
        SalvageStatement query(source.db(), sql);
        if (query && sqlite3_step(query.stmt) == SQLITE_ROW)
            count += sqlite3_column_int64(query.stmt, 0);
    }
    return count;
}
} // namespace

std::int64_t readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit)
{
    std::int64_t lost = 0;
    readDamaged(filePath, [&](const Damaged &file) {
        LeafRows leaves(file);
        lost = readDocuments(file, leaves, [&](const QString &collection, const QString &id, const QByteArray &, const Map &decoded) {
                   visit(collection, id, decoded);
               }).lost;
    });
    return lost;
}

SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now, const Completion &complete)
{
    SalvageReport report;
    const QString rebuilt = filePath + QStringLiteral(".rebuilding");
    removeWithLogs(rebuilt);
    readDamaged(filePath, [&](const Damaged &file) {
        try {
            SqliteStore store(rebuilt);
            copyReadable(file, store, report);
            if (report.recordsSaved() > 0 && complete) {
                store.begin(false);
                for (const auto &[collection, id, data] : complete(report.savedPaths)) {
                    store.putDocument(collection, id, codec::encodeMap(data), nullptr, data);
                    report.documentsAdded.push_back(collection + QLatin1Char('/') + id);
                }
                store.commit();
            }
        } catch (...) {
            removeWithLogs(rebuilt);
            throw;
        }
    });
    // Nothing read: a new, empty file would only look like a new shop. The damaged file stays.
    if (report.recordsSaved() == 0) {
        removeWithLogs(rebuilt);
        return report;
    }
    // Never a file that holds less than what was read.
    if (recordsIn(rebuilt) < report.recordsSaved() + std::int64_t(report.documentsAdded.size())) {
        removeWithLogs(rebuilt);
        throw DocDbError(Code::Unavailable, QStringLiteral("The rebuilt file of ") + filePath
                                                + QStringLiteral(" does not hold every record that was read; nothing was changed"));
    }
    // The damaged file and its log stay together under the dated name.
    const QString kept = damagedFileName(filePath, now);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString from = filePath + QLatin1String(suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, kept + QLatin1String(suffix))) {
            removeWithLogs(rebuilt);
            throw DocDbError(Code::Unavailable, QStringLiteral("The damaged file ") + from + QStringLiteral(" cannot be moved aside"));
        }
    }
    if (!QFile::rename(rebuilt, filePath))
        throw DocDbError(Code::Unavailable, QStringLiteral("The rebuilt file cannot be put in place of ") + filePath
                                                + QStringLiteral("; it is at ") + rebuilt);
    report.keptAs = kept;
    return report;
}

} // namespace tolvex::docdb
