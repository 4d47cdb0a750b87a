#pragma once

// SQLite's own walk over the tables of a damaged document file, read-only: the rows it can still
// reach, in key order. A damaged page costs only the rows on it: the walk finds the first row it
// can reach past the damage and goes on from there. It only ever moves forward (a key at or
// below one already read is damage: counted and passed over), and every walk is bounded by the
// file's size, so that no damage makes it go round for ever. A stop request ends it at once.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvex::docdb::salvageWalk {

// A read-only connection to a copy of a damaged file (see salvage.cpp's readableCopy). Each of
// its steps is bounded (a tree is at most 20 pages deep, a document at most 1 MB): the walks
// check for a stop between them.
class DamagedFile {
public:
    explicit DamagedFile(const QString &path);
    ~DamagedFile();
    DamagedFile(const DamagedFile &) = delete;
    DamagedFile &operator=(const DamagedFile &) = delete;

    sqlite3 *db() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// One prepared statement, finalised when it goes.
struct Statement {
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    std::int64_t int64(int col) const;
    bool isNull(int col) const;
    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB ...
    int type(int col) const;
    QByteArray blob(int col) const;
    QString text(int col) const;
    sqlite3_stmt *stmt = nullptr;
};

// How much a walk may do: rows read and positions probed, at most about half the file's size in
// bytes (no page holds more cells than that), and nothing once a stop is requested (see
// spend()).
class Budget {
public:
    Budget(std::int64_t fileBytes, std::stop_token stop);
    // Takes one step; false when the budget is spent. Throws what throwIfStopped() throws.
    bool spend();
    void throwIfStopped() const;
    const std::stop_token &stop() const { return m_stop; }

private:
    std::int64_t m_left;
    std::stop_token m_stop;
};

// Thrown by Budget when a stop was requested.
class Stopped : public std::exception {
public:
    const char *what() const noexcept override { return "stopped"; }
};

// Throws Stopped when `stop` was requested.
void throwIfStopped(const std::stop_token &stop);

struct RowidWalk {
    bool whole = true;           // met no damage
    std::int64_t outOfOrder = 0; // rows met at or below one already read
};

using RowVisit = std::function<void(const Statement &row)>;

// Every row of a table with row ids that SQLite can still read, in row id order. `select` reads
// the row id first, then the columns `visit` takes, from rows whose id is at least ?1, in order.
// A row that is reached but whose own data cannot be read is passed to `lost`. `whole` is false
// too when the table cannot be read at all (its rows are then lost, however many).
RowidWalk readRowidTable(sqlite3 *db, const QByteArray &table, const char *select, const RowVisit &visit,
                         const std::function<void(std::int64_t rowid)> &lost, Budget &budget);

// The rows of a table or index read in key order, up to the first damage: a failed step, or a
// row whose key (`keyOf`, compared as bytes) does not rise. Answers whether it read them all.
bool readKeyedTable(sqlite3 *db, const char *select, const std::function<QByteArray(const Statement &row)> &keyOf,
                    const RowVisit &visit, Budget &budget);

} // namespace tolvex::docdb::salvageWalk
