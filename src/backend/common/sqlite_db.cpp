/*
 * Runs SQL over one SQLite connection and copies the results into rows that own their values.
 * execute and select both pass through run, which takes a cached statement from prepared, binds
 * the parameters, steps to the end and resets it, all under one mutex. script goes straight to
 * sqlite3_exec, without the cache or that mutex. Failures become SqlError with the database path
 * in the message.
 */
#include "backend/common/sqlite_db.h"

#include "platform/os/private_file.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>


namespace tolvex::backend {

// Converts by the stored type: a blob is read as UTF-8 and an integer is written in decimal, while
// NULL and a floating-point value give an empty text. A column past the end throws from at(), as
// in the other getters.
QString SqlRow::text(std::size_t column) const
{
    const auto &v = values.at(column);
    if (auto *s = std::get_if<QString>(&v))
        return *s;
    if (auto *b = std::get_if<QByteArray>(&v))
        return QString::fromUtf8(*b);
    if (auto *i = std::get_if<std::int64_t>(&v))
        return QString::number(*i);
    return {};
}

// A floating-point value loses its fraction, so 2.9 gives 2. Text is not parsed: "42" gives 0,
// just as NULL does, so use isNull to tell a missing value from a zero.
std::int64_t SqlRow::integer(std::size_t column) const
{
    const auto &v = values.at(column);
    if (auto *i = std::get_if<std::int64_t>(&v))
        return *i;
    if (auto *d = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*d);
    return 0;
}

QByteArray SqlRow::blob(std::size_t column) const
{
    const auto &v = values.at(column);
    if (auto *b = std::get_if<QByteArray>(&v))
        return *b;
    if (auto *s = std::get_if<QString>(&v))
        return s->toUtf8();
    return {};
}

bool SqlRow::isNull(std::size_t column) const { return std::holds_alternative<std::nullptr_t>(values.at(column)); }

SqliteDb::SqliteDb(const QString &filePath) : m_path(filePath)
{
    os::makePrivateFolder(QFileInfo(filePath).absolutePath());
    // The file must exist before the open, whose flags leave out SQLITE_OPEN_CREATE. SQLite takes
    // an empty file as a new database.
    os::makePrivateFile(filePath);
    if (sqlite3_open_v2(QFile::encodeName(filePath).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        // A failed open usually still yields a handle. It holds the message, so it is read before
        // the handle is closed.
        const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError(QStringLiteral("Cannot open %1: %2").arg(filePath, why).toStdString());
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // Foreign keys are a setting of the connection, not of the file, so they are switched on at
    // each open.
    script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

SqliteDb::~SqliteDb()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    for (const auto &[sql, statement] : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

// The cache is keyed by the SQL text and keeps its entries until the destructor, so values belong
// in parameters, not in the text. Only the first statement of the text is compiled. run calls this
// with the mutex held, which also guards the map.
sqlite3_stmt *SqliteDb::prepared(const char *sql)
{
    auto found = m_statements.find(sql);
    if (found != m_statements.end())
        return found->second;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(statement);
        throw SqlError(QStringLiteral("%1 (prepare): %2").arg(m_path, why).toStdString());
    }
    m_statements.emplace(sql, statement);
    return statement;
}

void SqliteDb::script(const char *sql)
{
    char *message = nullptr;
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
        const QString why = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        throw SqlError(QStringLiteral("%1: %2").arg(m_path, why).toStdString(), rc);
    }
}

void SqliteDb::rollbackQuietly()
{
    // Autocommit is off only while a transaction is open; a ROLLBACK outside one would itself be
    // an error.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqliteDb::execute(const char *sql, std::initializer_list<SqlValue> params)
{
    int changes = 0;
    run(sql, params, &changes);
    return changes;
}

std::vector<SqlRow> SqliteDb::select(const char *sql, std::initializer_list<SqlValue> params)
{
    return run(sql, params, nullptr);
}

std::vector<SqlRow> SqliteDb::run(const char *sql, std::initializer_list<SqlValue> params, int *changes)
{
    // Declared before the reset guard and so released after it: the statement is reset before
    // another caller can take it.
    const std::lock_guard inUse(m_statementsInUse);
    sqlite3_stmt *stmt = prepared(sql);
    // Left ready for the next run, however this one ends.
    struct Reset {
        sqlite3_stmt *statement;
        ~Reset()
        {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{stmt};
    auto fail = [&](const char *what) {
        // Message and code are read before the throw unwinds, as the reset that follows makes
        // further calls on the connection.
        const QString why = QString::fromUtf8(sqlite3_errmsg(m_db));
        throw SqlError(QStringLiteral("%1 (%2): %3").arg(m_path, QLatin1String(what), why).toStdString(), sqlite3_errcode(m_db));
    };
    // SQLite numbers parameters from 1. Too many values fail at the bind, while parameters left
    // without one count as NULL, since earlier bindings were cleared.
    int index = 1;
    for (const auto &param : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(param)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (auto *i = std::get_if<std::int64_t>(&param)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (auto *d = std::get_if<double>(&param)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (auto *s = std::get_if<QString>(&param)) {
            const QByteArray utf8 = s->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone
            // before the statement is stepped.
            rc = sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        } else if (auto *b = std::get_if<QByteArray>(&param)) {
            rc = sqlite3_bind_blob(stmt, index, b->constData(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail("bind");
        ++index;
    }
    // All rows are copied before returning, so no result depends on the statement, but a large one
    // is held in memory whole.
    std::vector<SqlRow> rows;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail("step");
        SqlRow row;
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                row.values.emplace_back(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_TEXT:
                row.values.emplace_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                          sqlite3_column_bytes(stmt, c)));
                break;
            case SQLITE_BLOB:
                row.values.emplace_back(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, c)),
                                                   sqlite3_column_bytes(stmt, c)));
                break;
            default:
                row.values.emplace_back(nullptr);
            }
        }
        rows.push_back(std::move(row));
    }
    // Read while the mutex is held, so another run cannot replace the count. It is meaningful
    // after INSERT, UPDATE or DELETE; other statements leave the previous count standing.
    if (changes)
        *changes = sqlite3_changes(m_db);
    return rows;
}

} // namespace tolvex::backend
