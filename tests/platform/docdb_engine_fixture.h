#pragma once

// What the tests of the SQLite engine under the document database share: a database in a test
// folder of its own, a plain evaluation to hold its answers against, raw SQL on a closed file, and
// upstreams that lose, refuse or withdraw what the embedded one would accept.

#include "platform/async/async.h"
#include "platform/docdb/document_database.h"

#include <QFile>
#include <QtTest>

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <vector>

namespace tolvex::test::docdb_engine {

using namespace tolvex::docdb;
using async::runSync;

inline QStringList engineIdsOf(const QuerySnapshot &snapshot)
{
    QStringList ids;
    for (const auto &doc : snapshot.docs())
        ids << doc.id();
    return ids;
}

// How a task that nobody waits for ended: not yet, normally, or with a database failure.
struct Ending {
    bool ended = false;
    std::optional<DocDbError::Code> failure;
    bool abandoned = false;
};

inline QCoro::Task<> follow(QCoro::Task<> task, std::shared_ptr<Ending> ending)
{
    try {
        co_await std::move(task);
    } catch (const DocDbError &error) {
        ending->failure = error.code();
        ending->abandoned = async::isAbandoned(std::current_exception());
    }
    ending->ended = true;
}

// Runs SQL on a closed database file, as another program (or a damaged disk) would.
inline void rawExec(const QString &path, const char *sql, const std::vector<QByteArray> &blobs = {})
{
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    QCOMPARE(sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < blobs.size(); ++i)
        sqlite3_bind_blob(statement, static_cast<int>(i + 1), blobs[i].constData(), static_cast<int>(blobs[i].size()),
                          SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}

// The first column of the first row of a query on a closed database file.
inline qint64 rawCount(const QString &path, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &raw);
    sqlite3_stmt *statement = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return count;
}

} // namespace tolvex::test::docdb_engine
