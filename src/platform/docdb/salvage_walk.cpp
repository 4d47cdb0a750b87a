#include "platform/docdb/salvage_walk.h"

#include <QUrl>

#include <limits>
#include <optional>

#include <sqlite3.h>

namespace tolvex::docdb::salvageWalk {

DamagedFile::DamagedFile(const QString &path)
{
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
    if (sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // A file cut short is still read up to where it ends, instead of refused whole for being
    // shorter than its header says.
    sqlite3_exec(m_db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
}

DamagedFile::~DamagedFile() { sqlite3_close(m_db); }

Statement::Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }

Statement::~Statement() { sqlite3_finalize(stmt); }

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt, col); }

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }

int Statement::type(int col) const { return sqlite3_column_type(stmt, col); }

QByteArray Statement::blob(int col) const
{
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, col)), sqlite3_column_bytes(stmt, col));
}

QString Statement::text(int col) const
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)), sqlite3_column_bytes(stmt, col));
}

Budget::Budget(std::int64_t fileBytes, std::stop_token stop) : m_left(fileBytes / 2 + 1024), m_stop(std::move(stop)) {}

bool Budget::spend()
{
    throwIfStopped();
    return --m_left >= 0;
}

void Budget::throwIfStopped() const { salvageWalk::throwIfStopped(m_stop); }

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw Stopped();
}

RowidWalk readRowidTable(sqlite3 *db, const QByteArray &table, const char *select, const RowVisit &visit,
                         const std::function<void(std::int64_t rowid)> &lost, Budget &budget)
{

    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const QByteArray probeSql = "SELECT rowid FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";
    RowidWalk walk;
    // The first row id SQLite finds from `from` on: none when the seek fails or lands below
    // `from` (damage either way), an empty one past the end.
    const auto reach = [&](std::int64_t from) -> std::optional<std::optional<std::int64_t>> {
        if (!budget.spend())
            return std::nullopt;
        Statement probe(db, probeSql.constData());
        if (!probe)
            return std::nullopt;
        sqlite3_bind_int64(probe.stmt, 1, from);
        const int rc = sqlite3_step(probe.stmt);
        if (rc == SQLITE_ROW && probe.int64(0) >= from)
            return std::optional<std::int64_t>(probe.int64(0));
        if (rc == SQLITE_DONE)
            return std::optional<std::int64_t>();
        return std::nullopt;
    };
    // Every row read moves `next` past it; nothing moves it back.
    std::int64_t next = kMin;
    while (true) {
        bool moved = false;
        {
            Statement rows(db, select);
            if (!rows)
                return {false, walk.outOfOrder}; // the table itself cannot be found
            sqlite3_bind_int64(rows.stmt, 1, next);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
                if (!budget.spend())
                    return {false, walk.outOfOrder};
                const std::int64_t rowid = rows.int64(0);
                if (rowid < next) {
                    ++walk.outOfOrder;
                    rc = SQLITE_CORRUPT;
                    break;
                }
                visit(rows);
                moved = true;
                if (rowid == kMax)
                    return walk;
                next = rowid + 1;
            }
            budget.throwIfStopped(); // an interrupted step is no damage
            if (rc == SQLITE_DONE)
                return walk;
        }
        walk.whole = false;
        if (moved)
            continue; // from just past the last row read: the damage is met again there
        // Damage at `next` itself.
        const auto here = reach(next);
        if (here) {
            if (!*here)
                return walk;
            // The row is reached but not read (its data lies on a damaged page).
            lost(**here);
            if (**here == kMax)
                return walk;
            next = **here + 1;
            continue;
        }
        // The first position past `next` from which a seek lands: doubling the step, then
        // halving back to the damage's end (at most 64 probes each way).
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
                    return walk; // nothing past the damage can be reached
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
            return walk;
        next = **found; // at least foundAt, past `failing`: the walk moved forward
    }
}

bool readKeyedTable(sqlite3 *db, const char *select, const std::function<QByteArray(const Statement &row)> &keyOf,
                    const RowVisit &visit, Budget &budget)
{
    Statement rows(db, select);
    if (!rows)
        return false;
    std::optional<QByteArray> last;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
        if (!budget.spend())
            return false;
        QByteArray key = keyOf(rows);
        if (last && key <= *last)
            return false;
        visit(rows);
        last = std::move(key);
    }
    budget.throwIfStopped();
    return rc == SQLITE_DONE;
}

} // namespace tolvex::docdb::salvageWalk
