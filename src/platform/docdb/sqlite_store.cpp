#include "platform/docdb/sqlite_statement.h"

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/gathered_log_writes.h"
#include "platform/docdb/index_entries.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sqlite3.h>

namespace tolvex::docdb {

using Code = DocDbError::Code;

namespace sqliteStoreCheck {
// The first finding of PRAGMA quick_check, past the line naming the database; "ok" when whole.
QString verdictLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("*** in database")))
            return line;
    }
    return text;
}
} // namespace sqliteStoreCheck

// The quick check of the whole file, read through a second connection on a thread of its own.
// That connection is opened immutable: it takes no lock (this connection holds the file's
// exclusive lock), and the file does not change under it because nothing is written before the
// verdict.
struct SqliteStore::IntegrityCheck {
    bool onThisConnection = false; // a log to replay: only this connection sees the whole file
    bool started = false;
    bool passed = false; // the database's thread only
    std::thread thread; // joined by cancel() alone
    std::mutex mutex;
    std::condition_variable known;
    // Guarded by mutex:
    bool done = false;
    bool cancelled = false;
    QString verdict;
    sqlite3 *reader = nullptr;

    void cancel()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
            if (reader)
                sqlite3_interrupt(reader);
        }
        if (thread.joinable())
            thread.join();
    }

    static QString firstLine(const char *text) { return sqliteStoreCheck::verdictLine(QString::fromUtf8(text)); }

    void run(const QByteArray &uri)
    {
        sqlite3 *db = nullptr;
        QString found;
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                reader = db;
                if (cancelled)
                    sqlite3_interrupt(db);
            }
            sqlite3_stmt *stmt = nullptr;
            int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(stmt);
            found = rc == SQLITE_ROW ? firstLine(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)))
                                     : firstLine(sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
        } else {
            found = firstLine(db ? sqlite3_errmsg(db) : "cannot be read");
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            reader = nullptr;
        }
        sqlite3_close(db);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            verdict = found;
            done = true;
        }
        known.notify_all();
    }
};

namespace {
std::function<void()> &checkObserver()
{
    static std::function<void()> observer;
    return observer;
}
} // namespace

void SqliteStore::setCheckObserverForTesting(std::function<void()> observer) { checkObserver() = std::move(observer); }

void SqliteStore::startIntegrityCheck(std::function<void()> whenKnown)
{
    if (!m_check || m_check->started)
        return;
    m_check->started = true;
    if (m_check->onThisConnection) {
        whenKnown();
        return;
    }
    IntegrityCheck *check = m_check.get();
    const QByteArray uri = QUrl::fromLocalFile(m_filePath).toEncoded() + "?immutable=1";
    check->thread = std::thread([check, uri, whenKnown = std::move(whenKnown), observer = checkObserver()] {
        if (observer)
            observer();
        check->run(uri);
        const std::lock_guard<std::mutex> lock(check->mutex);
        if (!check->cancelled)
            whenKnown();
    });
}

void SqliteStore::settleIntegrity()
{
    ensureUsable();
    if (!m_check || m_check->passed)
        return;
    QString verdict;
    if (m_check->started && !m_check->onThisConnection) {
        {
            std::unique_lock<std::mutex> lock(m_check->mutex);
            m_check->known.wait(lock, [this] { return m_check->done; });
            verdict = m_check->verdict;
        }
        // The second connection reads the file alone; a fault it reports is confirmed here,
        // where the file is seen as this connection sees it, before the file is condemned.
        if (verdict != QLatin1String("ok"))
            verdict = quickCheckHere();
    } else {
        verdict = quickCheckHere();
    }
    if (verdict != QLatin1String("ok"))
        markDamaged(verdict);
    m_check->passed = true;
}

bool SqliteStore::integrityKnown() const
{
    if (!m_check || m_check->passed || !m_check->started || m_check->onThisConnection)
        return true;
    const std::lock_guard<std::mutex> lock(m_check->mutex);
    return m_check->done;
}

void SqliteStore::cancelIntegrityCheck()
{
    if (m_check)
        m_check->cancel();
}

QString SqliteStore::quickCheckHere()
{
    Statement check(*this, "PRAGMA quick_check");
    check.step();
    return sqliteStoreCheck::verdictLine(check.text(0));
}

namespace {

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
        markDamaged(detail);
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN
        || primary == SQLITE_PERM || primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw DocDbError(Code::Unavailable, QStringLiteral("The database file %1 cannot be used: %2").arg(m_filePath, detail));
    throw DocDbError(Code::Internal, QStringLiteral("Database error in %1 (%2): %3").arg(m_filePath, what, detail));
}

void SqliteStore::markDamaged(const QString &detail) const
{
    const bool first = m_damage.isEmpty();
    if (first)
        m_damage = QStringLiteral("The database file %1 is damaged (%2); it has been left as it is").arg(m_filePath, detail);
    if (first && m_onDamaged)
        m_onDamaged(m_damage);
    throw DamagedFileError(m_filePath, m_damage);
}

void SqliteStore::ensureUsable() const
{
    if (!m_damage.isEmpty())
        throw DamagedFileError(m_filePath, m_damage);
}

SqliteStore::SqliteStore(QString filePath) : m_filePath(std::move(filePath))
{
    if (!looksLikeSqlite(m_filePath))
        throw DamagedFileError(m_filePath, QStringLiteral("The database file %1 is not a database or is damaged; it has been left as it is")
                                               .arg(m_filePath));
    const int rc = sqlite3_open_v2(QFile::encodeName(m_filePath).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   gatheredLogWrites::vfsName());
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
        // Read the version before anything writes: a file of a newer version stays untouched.
        int schema = 0;
        {
            Statement version(*this, "PRAGMA user_version");
            version.step();
            schema = static_cast<int>(version.int64(0));
        }
        if (schema > kSchemaVersion)
            throw DocDbError(Code::FailedPrecondition,
                             QStringLiteral("The database file %1 was written by a newer version of the program").arg(m_filePath));
        if (schema > 0 && schema < kSchemaVersion) {
            // An upgrade rewrites much of the file: damage inside it stops the program here,
            // before anything is written on top of it.
            const QString verdict = quickCheckHere();
            if (verdict != QLatin1String("ok"))
                markDamaged(verdict);
        } else if (schema == kSchemaVersion) {
            // Checked beside the connection (startIntegrityCheck); nothing is written before.
            m_check = std::make_unique<IntegrityCheck>();
            // What a previous run left in the log is seen by this connection only.
            const QFileInfo log(m_filePath + QStringLiteral("-wal"));
            m_check->onThisConnection = log.exists() && log.size() > 0;
        }
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        // A bulk import's longer log shrinks back to about the usual size once it is copied.
        exec("PRAGMA journal_size_limit=18000000");
        // In place of SQLite's own copying of the log at the end of a commit (checkpoint()).
        sqlite3_wal_hook(m_db, &SqliteStore::noteWalCommit, this);
        if (schema == 0)
            createSchema();
        else if (schema < kSchemaVersion)
            migrateFrom(schema);
        loadMeta();
        loadComposites();
    } catch (...) {
        m_statements.clear();
        m_dynamicStatements.clear();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteStore::~SqliteStore()
{
    cancelIntegrityCheck();
    // Every statement goes first: a database with live statements does not close.
    m_statements.clear();
    m_dynamicStatements.clear();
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

namespace {
// Keyed by the path alone, in one b-tree: a write touches one page of it, not a table's and its
// key's.
const char *const kCreateBaseDocuments = "CREATE TABLE base_documents(path TEXT PRIMARY KEY, data BLOB) WITHOUT ROWID";
const char *const kSetSchemaVersion = "PRAGMA user_version=6";
static_assert(SqliteStore::kSchemaVersion == 6);
const char *const kCreateV2[] = {
    "CREATE TABLE collections(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)",
    "CREATE TABLE fields(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)",
    "CREATE TABLE field_index(collection INTEGER NOT NULL, field INTEGER NOT NULL, value BLOB NOT NULL, "
    "doc TEXT NOT NULL, PRIMARY KEY(collection, field, value, doc)) WITHOUT ROWID",
    "CREATE TABLE field_overflow(collection INTEGER NOT NULL, field INTEGER NOT NULL, doc TEXT NOT NULL, "
    "PRIMARY KEY(collection, field, doc)) WITHOUT ROWID",
};
} // namespace

void SqliteStore::createSchema()
{
    exec("BEGIN IMMEDIATE");
    try {
        exec("CREATE TABLE documents(collection INTEGER NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, "
             "PRIMARY KEY(collection, id))");
        exec(kCreateBaseDocuments);
        exec("CREATE TABLE outbound(seq INTEGER PRIMARY KEY AUTOINCREMENT, payload BLOB NOT NULL)");
        for (const char *sql : kCreateV2)
            exec(sql);
        createMeta();
        createRemoteTables();
        exec(kSetSchemaVersion);
        exec("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void SqliteStore::migrateFrom(int version)
{
    exec("BEGIN IMMEDIATE");
    try {
        if (version < 2) {
            // Collection paths become ids, and every document gets its index rows.
            for (const char *sql : kCreateV2)
                exec(sql);
            exec("ALTER TABLE documents RENAME TO documents_v1");
            exec("CREATE TABLE documents(collection INTEGER NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, "
                 "PRIMARY KEY(collection, id))");
            exec("INSERT INTO collections(path) SELECT DISTINCT collection FROM documents_v1");
            exec("INSERT INTO documents(collection, id, data) SELECT c.id, d.id, d.data FROM documents_v1 d "
                 "JOIN collections c ON c.path = d.collection");
            exec("DROP TABLE documents_v1");
            Statement all(*this, "SELECT d.collection, c.path, d.id, d.data FROM documents d JOIN collections c ON c.id = d.collection");
            while (all.step()) {
                const Map doc = codec::decodeMap(all.blob(3));
                indexDocument(all.int64(0), all.text(1), all.text(2), nullptr, &doc);
            }
        }
        if (version < 3)
            createMeta();
        if (version < 4)
            indexLongValues();
        if (version < 5) {
            exec("ALTER TABLE base_documents RENAME TO base_documents_v4");
            exec(kCreateBaseDocuments);
            exec("INSERT INTO base_documents(path, data) SELECT path, data FROM base_documents_v4");
            exec("DROP TABLE base_documents_v4");
        }
        if (version < 6)
            createRemoteTables();
        exec(kSetSchemaVersion);
        exec("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void SqliteStore::indexLongValues()
{
    // Older files left long values out of field_index (listed in field_overflow only); they get
    // the rows of their cut keys now.
    Statement marked(*this, "SELECT DISTINCT o.collection, o.doc, d.data FROM field_overflow o "
                            "JOIN documents d ON d.collection = o.collection AND d.id = o.doc");
    Statement put(*this, "INSERT OR IGNORE INTO field_index(collection, field, doc, value) VALUES(?1, ?2, ?3, ?4)");
    while (marked.step()) {
        const Map doc = codec::decodeMap(marked.blob(2));
        for (const IndexEntry &entry : indexEntries(doc)) {
            if (entry.truncated)
                put.bind(1, marked.int64(0)).bind(2, fieldId(entry.field, true)).bind(3, marked.text(1)).bind(4, entry.key).run();
        }
    }
}

void SqliteStore::createMeta()
{
    exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    exec("CREATE TABLE composite_indexes(id INTEGER PRIMARY KEY, collection_id TEXT NOT NULL, fields TEXT NOT NULL, "
         "UNIQUE(collection_id, fields))");
    exec("CREATE TABLE composite_entries(collection INTEGER NOT NULL, idx INTEGER NOT NULL, key BLOB NOT NULL, "
         "doc TEXT NOT NULL, PRIMARY KEY(collection, idx, key, doc)) WITHOUT ROWID");
    Statement insert(*this, "INSERT INTO meta(key, value) VALUES('client_id', ?1)");
    insert.bind(1, paths::autoId());
    insert.run();
}

void SqliteStore::createRemoteTables()
{
    exec("CREATE TABLE IF NOT EXISTS remote_versions(path TEXT PRIMARY KEY, version INTEGER NOT NULL, present INTEGER NOT NULL) WITHOUT ROWID");
    exec("CREATE TABLE IF NOT EXISTS remote_follow(uid TEXT NOT NULL, collection_group TEXT NOT NULL, resume_token BLOB NOT NULL, "
         "PRIMARY KEY(uid, collection_group)) WITHOUT ROWID");
}

void SqliteStore::loadMeta()
{
    Statement read(*this, "SELECT value FROM meta WHERE key='client_id'");
    if (read.step())
        m_clientId = read.text(0);
    if (m_clientId.isEmpty())
        throw DocDbError(Code::FailedPrecondition,
                         QStringLiteral("The database file %1 is damaged (no client id); it has been left as it is").arg(m_filePath));
}

template<typename Cache, typename Key>
SqliteStore::Statement &SqliteStore::idleStatement(Cache &cache, const Key &key, const char *sql)
{
    ensureUsable();
    auto &slots = cache[key];
    for (const std::unique_ptr<Statement> &slot : slots) {
        if (!slot->busy())
            return *slot;
    }
    slots.push_back(std::make_unique<Statement>(*this, sql));
    return *slots.back();
}

SqliteStore::Statement &SqliteStore::dynamicStatement(const QByteArray &sql)
{
    return idleStatement(m_dynamicStatements, sql, sql.constData());
}

SqliteStore::Statement &SqliteStore::statement(const char *sql) { return idleStatement(m_statements, sql, sql); }

bool SqliteStore::inTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

void SqliteStore::begin(bool durable)
{
    settleIntegrity();
    // Prepared once: compiling these texts again on every write cost more than running them.
    if (durable != m_durable) {
        statement(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL").run();
        m_durable = durable;
    }
    statement("BEGIN IMMEDIATE").run();
    ++m_transactionsBegun;
}

void SqliteStore::commit() { statement("COMMIT").run(); }

void SqliteStore::commitSyncingLater()
{
    if (m_durable)
        gatheredLogWrites::syncNextCommitLater(m_db);
    try {
        commit();
    } catch (...) {
        gatheredLogWrites::awaitSync(m_db);
        throw;
    }
}

void SqliteStore::awaitCommitSync()
{
    if (const int rc = gatheredLogWrites::awaitSync(m_db); rc != SQLITE_OK)
        fail(rc, QStringLiteral("syncing a commit to the disk"));
}

void SqliteStore::setWideCache(bool wide)
{
    if (wide == m_wideCache)
        return;
    // SQLite's own default (2 MiB), and room for the pages of a few batches besides the trees'
    // upper levels. Narrowing frees the pages beyond the size at once.
    statement(wide ? "PRAGMA cache_size=-65536" : "PRAGMA cache_size=-2000").run();
    m_wideCache = wide;
}

std::int64_t SqliteStore::cacheKiB()
{
    Statement size(*this, "PRAGMA cache_size");
    size.step();
    const std::int64_t value = size.int64(0);
    if (value < 0)
        return -value; // set in KiB
    Statement pageSize(*this, "PRAGMA page_size");
    pageSize.step();
    return value * pageSize.int64(0) / 1024;
}

void SqliteStore::setMapped(bool mapped)
{
    // A pragma, not the file control alone: SQLite's pager must also know to fetch from the
    // mapping. The size is more than the file will grow to; only the pages read are brought
    // in. Setting 0 unmaps at once when no statement holds a mapped page.
    statement(mapped ? "PRAGMA mmap_size=1073741824" : "PRAGMA mmap_size=0").run();
}

SqliteStore::MappedReads::MappedReads(SqliteStore &store) : m_store(store)
{
    if (m_store.m_mappedReads == 0)
        m_store.setMapped(true);
    ++m_store.m_mappedReads;
}

SqliteStore::MappedReads::~MappedReads()
{
    if (--m_store.m_mappedReads > 0)
        return;
    try {
        m_store.setMapped(false);
    } catch (const DocDbError &) {
        // A damaged file fails every statement; the read that found it reports it.
    }
}

int SqliteStore::noteWalCommit(void *store, sqlite3 *db, const char *, int frames)
{
    // The commit's last page took it to the system already; this is for a write SQLite made in
    // a way the log's gathering did not expect.
    gatheredLogWrites::flush(db);
    static_cast<SqliteStore *>(store)->m_walFrames = frames;
    return SQLITE_OK;
}

long long SqliteStore::logSystemWrites() const { return gatheredLogWrites::systemWrites(m_db); }

void SqliteStore::checkpoint()
{
    ensureUsable();
    if (inTransaction())
        return;
    // Passive: with the one connection of this program nothing holds it back, so it copies
    // the whole log, and the next write starts the log again from its beginning.
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("copying the write-ahead log into the file"));
    m_walFrames = 0;
}

void SqliteStore::rollback()
{
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Ids handed out inside the transaction are gone with it.
    m_collectionIds.clear();
    m_fieldIds.clear();
}

std::int64_t SqliteStore::internedId(std::unordered_map<QString, std::int64_t> &cache, const char *findSql,
                                     const char *insertSql, const QString &path, bool create)
{
    auto it = cache.find(path);
    if (it != cache.end())
        return it->second;
    Statement &find = statement(findSql);
    StatementReset reset{find};
    find.bind(1, path);
    std::int64_t id = 0;
    if (find.step()) {
        id = find.int64(0);
    } else if (create) {
        statement(insertSql).bind(1, path).run();
        id = sqlite3_last_insert_rowid(m_db);
    } else {
        return 0;
    }
    cache.emplace(path, id);
    return id;
}

std::int64_t SqliteStore::collectionId(const QString &path, bool create)
{
    return internedId(m_collectionIds, "SELECT id FROM collections WHERE path=?1", "INSERT INTO collections(path) VALUES(?1)",
                      path, create);
}

std::int64_t SqliteStore::fieldId(const QString &path, bool create)
{
    return internedId(m_fieldIds, "SELECT id FROM fields WHERE path=?1", "INSERT INTO fields(path) VALUES(?1)", path, create);
}

SqliteStore::Durability SqliteStore::durability()
{
    Durability result;
    Statement mode(*this, "PRAGMA journal_mode");
    if (mode.step())
        result.journalMode = mode.text(0);
    Statement sync(*this, "PRAGMA synchronous");
    if (sync.step())
        result.synchronous = static_cast<int>(sync.int64(0));
    return result;
}

void SqliteStore::capSize(int extraPages)
{
    std::int64_t pages = 0;
    {
        Statement count(*this, "PRAGMA page_count");
        count.step();
        pages = count.int64(0);
    }
    const QByteArray sql = "PRAGMA max_page_count=" + QByteArray::number(pages + extraPages);
    exec(sql.constData());
}

} // namespace tolvex::docdb
