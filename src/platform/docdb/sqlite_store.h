#pragma once

// The SQLite file behind the document database: documents (the local view), the acknowledged
// copies of documents that have pending writes, and the outbound queue. WAL mode with
// synchronous=FULL: a durable commit survives a crash or power loss.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tolvex::docdb {

class SqliteStore {
public:
    static constexpr int kSchemaVersion = 1;

    // Opens or creates the file; throws DocDbError naming the file when it is damaged, made by a
    // newer version, in use by another program, or cannot be written. Never deletes or
    // overwrites a file it cannot read.
    explicit SqliteStore(QString filePath);
    ~SqliteStore();
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    const QString &filePath() const { return m_filePath; }

    // One write transaction. A transaction begun with durable=false may be lost at power loss
    // (with everything after it), but is never left half-written.
    void begin(bool durable = true);
    void commit();
    void rollback();

    std::optional<QByteArray> document(const QString &collection, const QString &id);
    // In document id order; `visit` answers false to stop.
    void scan(const QString &collection, const std::function<bool(const QString &id, const QByteArray &data)> &visit);
    // The paths of every document in the collections under `documentPath`, at any depth.
    std::vector<QString> documentPathsUnder(const QString &documentPath);
    void putDocument(const QString &collection, const QString &id, const QByteArray &data);
    void removeDocument(const QString &collection, const QString &id);

    // Acknowledged copy of a document with pending writes (none inside: it did not exist).
    std::vector<QString> basePaths();
    std::optional<std::optional<QByteArray>> base(const QString &path);
    void putBase(const QString &path, const std::optional<QByteArray> &data);
    void removeBase(const QString &path);

    struct OutboundRow {
        std::int64_t seq = 0;
        QByteArray payload;
    };
    std::vector<OutboundRow> outbound();
    std::int64_t appendOutbound(const QByteArray &payload);
    void removeOutbound(std::int64_t seq);

    class Statement;

private:
    Statement &statement(const char *sql);
    void exec(const char *sql);
    void createSchema();
    [[noreturn]] void fail(int code, const QString &what) const;

    QString m_filePath;
    sqlite3 *m_db = nullptr;
    bool m_durable = true; // the synchronous level currently set
    std::unordered_map<const char *, std::unique_ptr<Statement>> m_statements;
    friend class Statement;
};

} // namespace tolvex::docdb
