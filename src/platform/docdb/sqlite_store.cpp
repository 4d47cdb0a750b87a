#include "platform/docdb/sqlite_store.h"

#include "platform/docdb/docdb_error.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tolvex::docdb {

using Code = DocDbError::Code;

class SqliteStore::Statement {
public:
    Statement(SqliteStore &store, const char *sql) : m_store(store)
    {
        const int rc = sqlite3_prepare_v3(store.m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            store.fail(rc, QStringLiteral("prepare"));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }

    Statement &bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind(int index, const QByteArray &blob)
    {
        check(sqlite3_bind_blob(m_stmt, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bindNull(int index)
    {
        check(sqlite3_bind_null(m_stmt, index));
        return *this;
    }
    Statement &bind(int index, std::int64_t v)
    {
        check(sqlite3_bind_int64(m_stmt, index, v));
        return *this;
    }
    // True while a row is available.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3_reset(m_stmt);
        m_store.fail(rc, QStringLiteral("step"));
    }
    void run()
    {
        step();
        reset();
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col)),
                                 sqlite3_column_bytes(m_stmt, col));
    }
    QByteArray blob(int col) const
    {
        const void *p = sqlite3_column_blob(m_stmt, col);
        return QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(m_stmt, col));
    }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    std::int64_t int64(int col) const { return sqlite3_column_int64(m_stmt, col); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            m_store.fail(rc, QStringLiteral("bind"));
    }
    SqliteStore &m_store;
    sqlite3_stmt *m_stmt = nullptr;
};

namespace {

// Resets a statement when the scope ends, also on an exception.
struct Resetter {
    SqliteStore::Statement &statement;
    ~Resetter() { statement.reset(); }
};

bool looksLikeSqlite(const QString &filePath)
{
    QFile file(filePath);
    if (!file.exists() || file.size() == 0)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file %1 cannot be read: %2").arg(filePath, file.errorString()));
    const QByteArray header = file.read(16);
    return header == QByteArray("SQLite format 3\0", 16);
}

} // namespace

void SqliteStore::fail(int code, const QString &what) const
{
    const int primary = code & 0xff;
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw DocDbError(Code::FailedPrecondition,
                         QStringLiteral("The database file %1 is damaged (%2); it has been left as it is").arg(m_filePath, detail));
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN
        || primary == SQLITE_PERM || primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file %1 cannot be used: %2").arg(m_filePath, detail));
    throw DocDbError(Code::Internal, QStringLiteral("Database error in %1 (%2): %3").arg(m_filePath, what, detail));
}

SqliteStore::SqliteStore(QString filePath) : m_filePath(std::move(filePath))
{
    if (!looksLikeSqlite(m_filePath))
        throw DocDbError(Code::FailedPrecondition,
                         QStringLiteral("The database file %1 is not a database or is damaged; it has been left as it is")
                             .arg(m_filePath));
    const int rc = sqlite3_open_v2(QFile::encodeName(m_filePath).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString detail = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file %1 cannot be opened: %2").arg(m_filePath, detail));
    }
    try {
        if (sqlite3_db_readonly(m_db, "main") == 1)
            throw DocDbError(Code::Unavailable, QStringLiteral("The database file %1 cannot be written").arg(m_filePath));
        sqlite3_extended_result_codes(m_db, 1);
        // One program per data folder: the exclusive lock also spares the shared-memory file.
        exec("PRAGMA locking_mode=EXCLUSIVE");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        Statement &version = statement("PRAGMA user_version");
        Resetter reset{version};
        version.step();
        const int schema = static_cast<int>(version.int64(0));
        version.reset();
        if (schema > kSchemaVersion)
            throw DocDbError(Code::FailedPrecondition,
                             QStringLiteral("The database file %1 was written by a newer version of the program").arg(m_filePath));
        if (schema < kSchemaVersion)
            createSchema();
    } catch (...) {
        m_statements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteStore::~SqliteStore()
{
    m_statements.clear();
    if (m_db)
        sqlite3_close(m_db);
}

void SqliteStore::exec(const char *sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        fail(rc, QString::fromUtf8(sql));
}

void SqliteStore::createSchema()
{
    exec("BEGIN IMMEDIATE");
    try {
        exec("CREATE TABLE IF NOT EXISTS documents(collection TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, "
             "PRIMARY KEY(collection, id))");
        exec("CREATE TABLE IF NOT EXISTS base_documents(path TEXT PRIMARY KEY, data BLOB)");
        exec("CREATE TABLE IF NOT EXISTS outbound(seq INTEGER PRIMARY KEY AUTOINCREMENT, payload BLOB NOT NULL)");
        exec("PRAGMA user_version=1");
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

SqliteStore::Statement &SqliteStore::statement(const char *sql)
{
    auto &slot = m_statements[sql];
    if (!slot)
        slot = std::make_unique<Statement>(*this, sql);
    return *slot;
}

void SqliteStore::begin(bool durable)
{
    if (durable != m_durable) {
        exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        m_durable = durable;
    }
    exec("BEGIN IMMEDIATE");
}

void SqliteStore::commit() { exec("COMMIT"); }

void SqliteStore::rollback()
{
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::optional<QByteArray> SqliteStore::document(const QString &collection, const QString &id)
{
    Statement &s = statement("SELECT data FROM documents WHERE collection=?1 AND id=?2");
    Resetter reset{s};
    s.bind(1, collection).bind(2, id);
    if (!s.step())
        return std::nullopt;
    return s.blob(0);
}

void SqliteStore::scan(const QString &collection, const std::function<bool(const QString &, const QByteArray &)> &visit)
{
    // A fresh statement: a visitor may read other documents meanwhile.
    Statement s(*this, "SELECT id, data FROM documents WHERE collection=?1 ORDER BY id");
    s.bind(1, collection);
    while (s.step()) {
        if (!visit(s.text(0), s.blob(1)))
            break;
    }
}

std::vector<QString> SqliteStore::documentPathsUnder(const QString &documentPath)
{
    // Collections "path/..." sort between "path/" and "path0" ('0' follows '/').
    Statement s(*this, "SELECT collection, id FROM documents WHERE collection >= ?1 AND collection < ?2");
    s.bind(1, documentPath + QLatin1Char('/')).bind(2, documentPath + QLatin1Char('0'));
    std::vector<QString> paths;
    while (s.step())
        paths.push_back(s.text(0) + QLatin1Char('/') + s.text(1));
    return paths;
}

void SqliteStore::putDocument(const QString &collection, const QString &id, const QByteArray &data)
{
    statement("INSERT OR REPLACE INTO documents(collection, id, data) VALUES(?1, ?2, ?3)")
        .bind(1, collection)
        .bind(2, id)
        .bind(3, data)
        .run();
}

void SqliteStore::removeDocument(const QString &collection, const QString &id)
{
    statement("DELETE FROM documents WHERE collection=?1 AND id=?2").bind(1, collection).bind(2, id).run();
}

std::vector<QString> SqliteStore::basePaths()
{
    std::vector<QString> result;
    Statement &s = statement("SELECT path FROM base_documents");
    Resetter reset{s};
    while (s.step())
        result.push_back(s.text(0));
    return result;
}

std::optional<std::optional<QByteArray>> SqliteStore::base(const QString &path)
{
    Statement &s = statement("SELECT data FROM base_documents WHERE path=?1");
    Resetter reset{s};
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    if (s.isNull(0))
        return std::optional<QByteArray>();
    return std::optional<QByteArray>(s.blob(0));
}

void SqliteStore::putBase(const QString &path, const std::optional<QByteArray> &data)
{
    Statement &s = statement("INSERT OR REPLACE INTO base_documents(path, data) VALUES(?1, ?2)");
    s.bind(1, path);
    if (data)
        s.bind(2, *data);
    else
        s.bindNull(2);
    s.run();
}

void SqliteStore::removeBase(const QString &path)
{
    statement("DELETE FROM base_documents WHERE path=?1").bind(1, path).run();
}

std::vector<SqliteStore::OutboundRow> SqliteStore::outbound()
{
    std::vector<OutboundRow> rows;
    Statement &s = statement("SELECT seq, payload FROM outbound ORDER BY seq");
    Resetter reset{s};
    while (s.step())
        rows.push_back({s.int64(0), s.blob(1)});
    return rows;
}

std::int64_t SqliteStore::appendOutbound(const QByteArray &payload)
{
    statement("INSERT INTO outbound(payload) VALUES(?1)").bind(1, payload).run();
    return sqlite3_last_insert_rowid(m_db);
}

void SqliteStore::removeOutbound(std::int64_t seq)
{
    statement("DELETE FROM outbound WHERE seq=?1").bind(1, seq).run();
}

} // namespace tolvex::docdb
