#include "platform/docdb/salvage.h"

#include "platform/docdb/docdb_error.h"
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

const QByteArray kMagic("SQLite format 3\0", 16);
constexpr int kRowsPerCommit = 500;

// A read-only connection to the damaged file; nothing it does writes to it.
class Source {
public:
    explicit Source(const QString &path)
    {
        // With its log when it can (the last commits may be there); without any lock when the
        // file is held by a database of this program that found it damaged.
        if (!open(path, "?mode=ro") || !readable())
            open(path, "?mode=ro&immutable=1");
        // A file cut short is still read up to where it ends, instead of refused whole for
        // being shorter than its header says.
        sqlite3_exec(m_db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    }
    ~Source() { sqlite3_close(m_db); }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    sqlite3 *db() const { return m_db; }

private:
    bool open(const QString &path, const char *options)
    {
        sqlite3_close(m_db);
        m_db = nullptr;
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + options;
        return sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK;
    }
    bool readable()
    {
        const int rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        return (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED;
    }
    sqlite3 *m_db = nullptr;
};

// One prepared statement, finalised when it goes.
struct Query {
    Query(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Query() { sqlite3_finalize(stmt); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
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
// reached but whose own data cannot be read is passed to `lost`.
void readRowidTable(sqlite3 *db, const QByteArray &table, const char *select, const std::function<void(const Query &)> &visit,
                    const std::function<void()> &lost)
{
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const QByteArray probeSql = "SELECT rowid FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";
    // The first row id from `from` on: none when the seek fails, an empty one past the end.
    const auto reach = [&](std::int64_t from) -> std::optional<std::optional<std::int64_t>> {
        Query probe(db, probeSql.constData());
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
    while (true) {
        {
            Query rows(db, select);
            if (!rows)
                return; // the table itself cannot be found
            sqlite3_bind_int64(rows.stmt, 1, next);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
                const std::int64_t rowid = sqlite3_column_int64(rows.stmt, 0);
                visit(rows);
                if (rowid == kMax)
                    return;
                next = rowid + 1;
            }
            if (rc == SQLITE_DONE)
                return;
        }
        // Damage at or after `next`.
        const auto here = reach(next);
        if (here) {
            if (!*here)
                return;
            // The row is reached but not read (its data lies on a damaged page).
            lost();
            if (**here == kMax)
                return;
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
                    return; // nothing past the damage can be reached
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
            return;
        next = **found;
    }
}

// The rows of a table keyed by text alone, in key order, up to the first damage.
void readKeyedTable(sqlite3 *db, const char *select, const std::function<void(const Query &)> &visit)
{
    Query rows(db, select);
    if (!rows)
        return;
    while (sqlite3_step(rows.stmt) == SQLITE_ROW)
        visit(rows);
}

// A copy of the file with the constant parts of its header restored, when they were damaged:
// SQLite then opens it and reads what the pages hold. Empty when the header is whole.
QString withHeaderRestored(const QString &filePath, const QTemporaryDir &scratch)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file ") + filePath + QStringLiteral(" cannot be read: ")
                                                + file.errorString());
    QByteArray header = file.read(100);
    if (header.size() < 100)
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("The database file ") + filePath
                                                       + QStringLiteral(" holds nothing that can be read"));
    const auto byteAt = [&header](int at) { return static_cast<unsigned char>(header[at]); };
    const int pageSize = byteAt(16) << 8 | byteAt(17);
    const bool pageSizeValid = pageSize == 1 || (pageSize >= 512 && (pageSize & (pageSize - 1)) == 0);
    const bool whole = header.startsWith(kMagic) && pageSizeValid && byteAt(18) >= 1 && byteAt(18) <= 2 && byteAt(19) >= 1
                       && byteAt(19) <= 2 && byteAt(21) == 64 && byteAt(22) == 32 && byteAt(23) == 32;
    if (whole)
        return {};
    header.replace(0, 16, kMagic);
    if (!pageSizeValid) {
        header[16] = char(0x10); // 4096, what this program's files use
        header[17] = 0;
    }
    header[18] = header[19] = 1; // read as a file without a log
    header[21] = char(64);
    header[22] = char(32);
    header[23] = char(32);
    const QString copy = scratch.filePath(QStringLiteral("restored.sqlite"));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size())
        throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the database file cannot be written: ") + out.errorString());
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            throw DocDbError(Code::Unavailable, QStringLiteral("A copy of the database file cannot be written: ") + out.errorString());
    }
    return copy;
}

void removeWithLogs(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// Every document `source` can still read and decode, passed to `visit` with its collection's
// path and row id; answers how many could not be read (see SalvageReport::documentsLost).
using ReadDocument = std::function<void(const QString &collection, const QString &id, const QByteArray &data, const Map &decoded)>;
std::int64_t readDocuments(sqlite3 *source, const ReadDocument &visit)
{
    std::unordered_map<std::int64_t, QString> collections;
    readRowidTable(
        source, "collections", "SELECT rowid, path FROM collections WHERE rowid >= ?1 ORDER BY rowid",
        [&](const Query &row) { collections.emplace(sqlite3_column_int64(row.stmt, 0), row.text(1)); }, [] {});

    std::int64_t lost = 0;
    std::set<std::pair<std::int64_t, QString>> read;
    readRowidTable(
        source, "documents", "SELECT rowid, collection, id, data FROM documents WHERE rowid >= ?1 ORDER BY rowid",
        [&](const Query &row) {
            const std::int64_t collection = sqlite3_column_int64(row.stmt, 1);
            const auto path = collections.find(collection);
            const QByteArray data = row.blob(3);
            Map decoded;
            try {
                decoded = codec::decodeMap(data);
            } catch (const DamagedDocumentError &) {
                ++lost;
                return;
            }
            if (path == collections.end()) {
                ++lost;
                return;
            }
            visit(path->second, row.text(2), data, decoded);
            read.emplace(collection, row.text(2));
        },
        [&] { ++lost; });
    // Documents the key index still names whose rows were not read.
    std::int64_t named = 0;
    std::int64_t namedRead = 0;
    readKeyedTable(source, "SELECT collection, id FROM documents INDEXED BY sqlite_autoindex_documents_1 ORDER BY collection, id",
                   [&](const Query &row) {
                       ++named;
                       namedRead += read.count({sqlite3_column_int64(row.stmt, 0), row.text(1)}) ? 1 : 0;
                   });
    return std::max(lost, named - namedRead);
}

// Copies what `source` can read into `store`.
void copyReadable(sqlite3 *source, SqliteStore &store, SalvageReport &report)
{
    {
        Query meta(source, "SELECT value FROM meta WHERE key='client_id'");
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
    report.documentsLost = readDocuments(source, [&](const QString &collection, const QString &id, const QByteArray &data, const Map &decoded) {
        store.putDocument(collection, id, data, nullptr, decoded);
        ++report.documentsSaved;
        wrote();
    });

    readKeyedTable(source, "SELECT path, data FROM base_documents ORDER BY path", [&](const Query &row) {
        store.putBase(row.text(0), sqlite3_column_type(row.stmt, 1) == SQLITE_NULL ? std::nullopt : std::optional<QByteArray>(row.blob(1)));
        wrote();
    });

    std::int64_t firstSeq = 0;
    std::int64_t lastSeq = 0;
    readRowidTable(
        source, "outbound", "SELECT seq, payload FROM outbound WHERE seq >= ?1 ORDER BY seq",
        [&](const Query &row) {
            const std::int64_t seq = sqlite3_column_int64(row.stmt, 0);
            if (report.queuedWritesSaved == 0)
                firstSeq = seq;
            lastSeq = seq;
            store.restoreOutbound(seq, row.blob(1));
            ++report.queuedWritesSaved;
            wrote();
        },
        [&] { ++report.queuedWritesLost; });
    // The queue is numbered without gaps: a missing number between two saved ones was lost.
    if (report.queuedWritesSaved > 0)
        report.queuedWritesLost = std::max(report.queuedWritesLost, lastSeq - firstSeq + 1 - report.queuedWritesSaved);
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
// Runs `read` on a read-only connection to what is left of the file at `filePath`.
void readDamaged(const QString &filePath, const std::function<void(sqlite3 *)> &read)
{
    QTemporaryDir scratch(QFileInfo(filePath).dir().filePath(QStringLiteral("rebuild-XXXXXX")));
    const QString restored = withHeaderRestored(filePath, scratch);
    Source source(restored.isEmpty() ? filePath : restored);
    if (!source.db())
        throw DocDbError(Code::FailedPrecondition, QStringLiteral("The database file ") + filePath
                                                       + QStringLiteral(" cannot be opened to read what is left of it"));
    read(source.db());
}
} // namespace

std::int64_t readReadableDocuments(const QString &filePath, const ReadableDocumentVisitor &visit)
{
    std::int64_t lost = 0;
    readDamaged(filePath, [&](sqlite3 *source) {
        lost = readDocuments(source, [&](const QString &collection, const QString &id, const QByteArray &, const Map &decoded) {
            visit(collection, id, decoded);
        });
    });
    return lost;
}

SalvageReport rebuildDamagedFile(const QString &filePath, const QDateTime &now)
{
    SalvageReport report;
    const QString rebuilt = filePath + QStringLiteral(".rebuilding");
    removeWithLogs(rebuilt);
    readDamaged(filePath, [&](sqlite3 *source) {
        try {
            SqliteStore store(rebuilt);
            copyReadable(source, store, report);
        } catch (...) {
            removeWithLogs(rebuilt);
            throw;
        }
    });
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
