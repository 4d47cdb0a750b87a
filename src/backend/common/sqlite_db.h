#pragma once

// A small SQLite connection for the embedded services' own files (accounts, codes). Every value
// goes in as a bound parameter.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvex::backend {

class SqlError : public std::runtime_error {
public:
    // `code`: SQLite's result code of the failure (SQLITE_FULL for a full disk), 0 when none.
    explicit SqlError(const std::string &message, int code = 0) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    // The disk (or the owner's quota) has no room for the write.
    bool noSpace() const { return (m_code & 0xff) == 13 /* SQLITE_FULL */; }

private:
    int m_code;
};

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, QString, QByteArray>;

struct SqlRow {
    std::vector<SqlValue> values;
    QString text(std::size_t column) const;
    std::int64_t integer(std::size_t column) const;
    QByteArray blob(std::size_t column) const;
    bool isNull(std::size_t column) const;
};

class SqliteDb {
public:
    // Opens or creates the file readable by the owner only, in WAL mode.
    explicit SqliteDb(const QString &filePath);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Runs statements without parameters (schema).
    void script(const char *sql);
    // Runs one statement and answers the number of changed rows.
    int execute(const char *sql, std::initializer_list<SqlValue> params = {});
    std::vector<SqlRow> select(const char *sql, std::initializer_list<SqlValue> params = {});

    // Runs `body` inside one transaction; rolled back when it throws.
    template<typename F>
    auto transaction(F &&body)
    {
        script("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                script("COMMIT");
            } else {
                auto result = body();
                script("COMMIT");
                return result;
            }
        } catch (...) {
            // The first error says what happened: a failure that ended the transaction itself
            // (a full disk does) leaves nothing to roll back, and that is no news.
            rollbackQuietly();
            throw;
        }
    }

private:
    void rollbackQuietly();
    std::vector<SqlRow> run(const char *sql, std::initializer_list<SqlValue> params, int *changes);
    // The statement of `sql`, prepared once: parsing costs more than running most of them.
    sqlite3_stmt *prepared(const char *sql);
    sqlite3 *m_db = nullptr;
    QString m_path;
    std::mutex m_statementsInUse; // a prepared statement runs for one caller at a time
    std::unordered_map<std::string, sqlite3_stmt *> m_statements;
};

} // namespace tolvex::backend
