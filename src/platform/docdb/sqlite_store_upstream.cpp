// What the store keeps of the upstream: the acknowledged state of documents with queued writes
// (base rows), the versions and resume tokens of what the upstream sent back, and the outbound
// queue itself.

#include "platform/docdb/sqlite_statement.h"

#include "platform/docdb/paths.h"

namespace tolvex::docdb {

std::vector<QString> SqliteStore::basePaths()
{
    // The guard resets the statement when the function returns, so rows are copied into the vector
    // before that.
    std::vector<QString> result;
    Statement &s = statement("SELECT path FROM base_documents");
    StatementReset reset{s};
    while (s.step())
        result.push_back(s.text(0));
    return result;
}

// Two levels of optional separate three cases: the outer one is empty when the path has no base
// row, the inner one is empty when the row exists with NULL data, and otherwise the bytes are
// inside both.
std::optional<std::optional<QByteArray>> SqliteStore::base(const QString &path)
{
    Statement &s = statement("SELECT data FROM base_documents WHERE path=?1");
    StatementReset reset{s};
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    // An explicit empty inner optional, since returning std::nullopt here would read as no base
    // row at all.
    if (s.isNull(0))
        return std::optional<QByteArray>();
    return std::optional<QByteArray>(s.blob(0));
}

// Replaces an earlier row for the path. Passing none still stores a row, with NULL data; only
// removeBase() makes base() report that there is no row.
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

std::optional<SqliteStore::RemoteVersion> SqliteStore::remoteVersion(const QString &path)
{
    Statement &s = statement("SELECT version, present FROM remote_versions WHERE path=?1");
    StatementReset reset{s};
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    // A row with present=0 still answers with its version, so a document recorded as gone differs
    // from one never recorded, which gives none.
    return RemoteVersion{s.int64(0), s.int64(1) != 0};
}

void SqliteStore::putRemoteVersion(const QString &path, RemoteVersion version)
{
    statement("INSERT OR REPLACE INTO remote_versions(path, version, present) VALUES(?1, ?2, ?3)")
        .bind(1, path)
        .bind(2, version.version)
        .bind(3, std::int64_t(version.present ? 1 : 0))
        .run();
}

namespace {
// Every path under a document sorts from "<path>/" up to, not including, "<path>0" ('0' follows '/').
std::pair<QString, QString> subtreeRange(const QString &documentPath)
{
    // For "users/a" the range is "users/a/" to "users/a0": "users/a/notes/n1" falls inside, while
    // "users/a" itself and "users/ab" fall outside. This needs paths compared byte by byte.
    return {documentPath + QLatin1Char('/'), documentPath + QLatin1Char('0')};
}
} // namespace

std::vector<QString> SqliteStore::remotePathsUnder(const QString &documentPath)
{
    const auto [from, to] = subtreeRange(documentPath);
    std::vector<QString> paths;
    Statement &s = statement("SELECT path FROM remote_versions WHERE path>=?1 AND path<?2 AND present=1");
    StatementReset reset{s};
    s.bind(1, from).bind(2, to);
    while (s.step())
        paths.push_back(s.text(0));
    return paths;
}

QByteArray SqliteStore::resumeToken(const QString &uid, const QString &group)
{
    Statement &s = statement("SELECT resume_token FROM remote_follow WHERE uid=?1 AND collection_group=?2");
    StatementReset reset{s};
    s.bind(1, uid).bind(2, group);
    // No row gives an empty token, which FollowedGroup takes as a start from a complete listing.
    return s.step() ? s.blob(0) : QByteArray();
}

void SqliteStore::setResumeToken(const QString &uid, const QString &group, const QByteArray &token)
{
    // An empty token is stored as the absence of a row, so resumeToken() answers the same after
    // clearing as before the first token.
    if (token.isEmpty()) {
        statement("DELETE FROM remote_follow WHERE uid=?1 AND collection_group=?2").bind(1, uid).bind(2, group).run();
        return;
    }
    statement("INSERT OR REPLACE INTO remote_follow(uid, collection_group, resume_token) VALUES(?1, ?2, ?3)")
        .bind(1, uid)
        .bind(2, group)
        .bind(3, token)
        .run();
}

QStringList SqliteStore::collectionGroupsUnder(const QString &documentPath)
{
    const auto [from, to] = subtreeRange(documentPath);
    QStringList groups;
    Statement &s = statement("SELECT path FROM collections WHERE path>=?1 AND path<?2");
    StatementReset reset{s};
    s.bind(1, from).bind(2, to);
    while (s.step()) {
        // Collections at different depths can share a last segment: "users/a/notes" and
        // "users/a/lists/l1/notes" add "notes" once.
        const QString group = paths::lastSegment(s.text(0));
        if (!groups.contains(group))
            groups << group;
    }
    return groups;
}

std::vector<SqliteStore::OutboundRow> SqliteStore::outbound()
{
    std::vector<OutboundRow> rows;
    Statement &s = statement("SELECT seq, payload FROM outbound ORDER BY seq");
    StatementReset reset{s};
    while (s.step())
        rows.push_back({s.int64(0), s.blob(1)});
    return rows;
}

std::int64_t SqliteStore::appendOutbound(const QByteArray &payload)
{
    statement("INSERT INTO outbound(payload) VALUES(?1)").bind(1, payload).run();
    // The rowid is the connection's latest insert, so it must be read before anything else inserts
    // through m_db.
    return sqlite3_last_insert_rowid(m_db);
}

void SqliteStore::restoreOutbound(std::int64_t seq, const QByteArray &payload)
{
    // Keeps the caller's seq instead of drawing a new one, so the row returns to its old place in
    // outbound()'s order; a row already at that seq is replaced.
    statement("INSERT OR REPLACE INTO outbound(seq, payload) VALUES(?1, ?2)").bind(1, seq).bind(2, payload).run();
}

void SqliteStore::continueOutboundAfter(std::int64_t seq)
{
    // SQLite numbers the next AUTOINCREMENT row from this counter. max() never lowers it: with the
    // counter at 5 and seq 9 the next append gets 10, with the counter at 12 it gets 13.
    statement("UPDATE sqlite_sequence SET seq=max(seq, ?1) WHERE name='outbound'").bind(1, seq).run();
    // SQLite adds the counter's row at the table's first insert, so a queue never used has none to
    // update. An update that leaves the value as it was still counts as a change and skips this
    // insert.
    if (sqlite3_changes(m_db) == 0)
        statement("INSERT INTO sqlite_sequence(name, seq) VALUES('outbound', ?1)").bind(1, seq).run();
}

void SqliteStore::adoptClientId(const QString &clientId)
{
    // Changes an existing row and adds none, so meta must already hold a client_id entry for the
    // new id to be stored.
    statement("UPDATE meta SET value=?1 WHERE key='client_id'").bind(1, clientId).run();
    m_clientId = clientId;
}

void SqliteStore::removeOutbound(std::int64_t seq)
{
    statement("DELETE FROM outbound WHERE seq=?1").bind(1, seq).run();
}

} // namespace tolvex::docdb
