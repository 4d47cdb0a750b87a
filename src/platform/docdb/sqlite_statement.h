#pragma once

// A prepared statement of the store's connection, and its reset at the end of a scope. Shared by
// the store's own files (sqlite_store.cpp, sqlite_store_documents.cpp, sqlite_store_upstream.cpp);
// nothing else includes it.

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/sqlite_store.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sqlite3.h>

namespace tolvex::docdb {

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
    // Valid until the next step or reset.
    QByteArrayView blobView(int col) const
    {
        const void *p = sqlite3_column_blob(m_stmt, col);
        return QByteArrayView(static_cast<const char *>(p), sqlite3_column_bytes(m_stmt, col));
    }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    // Stepped into its rows and neither finished nor reset.
    bool busy() const { return sqlite3_stmt_busy(m_stmt) != 0; }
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

// Resets a statement when the scope ends, also on an exception.
struct StatementReset {
    SqliteStore::Statement &statement;
    ~StatementReset() { statement.reset(); }
};

} // namespace tolvex::docdb
