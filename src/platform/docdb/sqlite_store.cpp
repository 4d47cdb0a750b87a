#include "platform/docdb/sqlite_store.h"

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
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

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
    Resetter reset{find};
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

std::optional<QByteArray> SqliteStore::document(const QString &collection, const QString &id)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return std::nullopt;
    Statement &s = statement("SELECT data FROM documents WHERE collection=?1 AND id=?2");
    Resetter reset{s};
    s.bind(1, cid).bind(2, id);
    if (!s.step())
        return std::nullopt;
    return s.blob(0);
}

void SqliteStore::scan(const QString &collection, const std::function<bool(const QString &, const QByteArray &)> &visit)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    // A fresh statement: a visitor may read other documents meanwhile.
    ensureUsable();
    Statement s(*this, "SELECT id, data FROM documents WHERE collection=?1 ORDER BY id");
    s.bind(1, cid);
    while (s.step()) {
        if (!visit(s.text(0), s.blob(1)))
            break;
    }
}

std::vector<QString> SqliteStore::documentPathsUnder(const QString &documentPath)
{
    // Collections "path/..." sort between "path/" and "path0" ('0' follows '/').
    ensureUsable();
    Statement s(*this, "SELECT c.path, d.id FROM collections c JOIN documents d ON d.collection = c.id "
                       "WHERE c.path >= ?1 AND c.path < ?2");
    s.bind(1, documentPath + QLatin1Char('/')).bind(2, documentPath + QLatin1Char('0'));
    std::vector<QString> paths;
    while (s.step())
        paths.push_back(s.text(0) + QLatin1Char('/') + s.text(1));
    return paths;
}

void SqliteStore::indexDocument(std::int64_t cid, const QString &collection, const QString &id, const Map *before,
                                const Map *after)
{
    const std::unordered_set<QString> *exempt = exemptFields(collection);
    std::vector<IndexEntry> old = before ? indexEntries(*before, exempt) : std::vector<IndexEntry>();
    std::vector<IndexEntry> now = after ? indexEntries(*after, exempt) : std::vector<IndexEntry>();
    auto less = [](const IndexEntry &a, const IndexEntry &b) {
        return std::tie(a.field, a.key, a.truncated) < std::tie(b.field, b.key, b.truncated);
    };
    std::sort(old.begin(), old.end(), less);
    std::sort(now.begin(), now.end(), less);
    std::vector<IndexEntry> removed;
    std::vector<IndexEntry> added;
    std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(removed), less);
    std::set_difference(now.begin(), now.end(), old.begin(), old.end(), std::back_inserter(added), less);
    // Both statements of a pair take ?1 collection, ?2 field, ?3 document (and ?4 the key). A cut
    // key also marks its field in field_overflow, so queries know to check what it offers.
    auto apply = [&](const std::vector<IndexEntry> &entries, const char *overflowSql, const char *indexSql) {
        for (const IndexEntry &entry : entries) {
            const std::int64_t field = fieldId(entry.field, true);
            statement(indexSql).bind(1, cid).bind(2, field).bind(3, id).bind(4, entry.key).run();
            if (entry.truncated)
                statement(overflowSql).bind(1, cid).bind(2, field).bind(3, id).run();
        }
    };
    apply(removed, "DELETE FROM field_overflow WHERE collection=?1 AND field=?2 AND doc=?3",
          "DELETE FROM field_index WHERE collection=?1 AND field=?2 AND doc=?3 AND value=?4");
    apply(added, "INSERT OR IGNORE INTO field_overflow(collection, field, doc) VALUES(?1, ?2, ?3)",
          "INSERT OR IGNORE INTO field_index(collection, field, doc, value) VALUES(?1, ?2, ?3, ?4)");
}

namespace {

// The key of a document in a composite index; none when it lacks one of the fields.
std::optional<QByteArray> compositeKey(const SqliteStore::CompositeIndex &index, const Map *doc)
{
    if (!doc)
        return std::nullopt;
    QByteArray key;
    for (const QString &field : index.fields) {
        const Value *value = paths::lookup(*doc, paths::parseFieldPath(field));
        if (!value)
            return std::nullopt;
        codec::appendOrderKey(key, *value);
    }
    return key;
}

} // namespace

void SqliteStore::loadComposites()
{
    Statement all(*this, "SELECT id, collection_id, fields FROM composite_indexes ORDER BY id");
    while (all.step()) {
        auto index = std::make_unique<CompositeIndex>();
        index->id = all.int64(0);
        index->collectionId = all.text(1);
        index->fields = all.text(2).split(QLatin1Char('\n'));
        m_composites.push_back(std::move(index));
    }
}

const SqliteStore::CompositeIndex &SqliteStore::declareComposite(const QString &collectionId, const QStringList &fields)
{
    for (const auto &index : m_composites) {
        if (index->collectionId == collectionId && index->fields == fields)
            return *index;
    }
    auto index = std::make_unique<CompositeIndex>();
    index->collectionId = collectionId;
    index->fields = fields;
    begin();
    try {
        Statement insert(*this, "INSERT INTO composite_indexes(collection_id, fields) VALUES(?1, ?2)");
        insert.bind(1, collectionId).bind(2, fields.join(QLatin1Char('\n'))).run();
        index->id = sqlite3_last_insert_rowid(m_db);
        // The documents stored so far get their rows now, once.
        Statement stored(*this, "SELECT c.id, c.path, d.id, d.data FROM collections c JOIN documents d ON d.collection = c.id");
        Statement put(*this, "INSERT OR IGNORE INTO composite_entries(collection, idx, key, doc) VALUES(?1, ?2, ?3, ?4)");
        while (stored.step()) {
            const QString path = stored.text(1);
            if (path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) != collectionId)
                continue;
            Map doc;
            try {
                doc = codec::decodeMap(stored.blob(3));
            } catch (const DamagedDocumentError &error) {
                noteUnreadable(path + QLatin1Char('/') + stored.text(2), error.reason());
                continue;
            }
            if (const std::optional<QByteArray> key = compositeKey(*index, &doc))
                put.bind(1, stored.int64(0)).bind(2, index->id).bind(3, *key).bind(4, stored.text(2)).run();
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    m_composites.push_back(std::move(index));
    return *m_composites.back();
}

void SqliteStore::exemptFromIndex(const QString &collectionId, const QString &field)
{
    if (!m_exemptions[collectionId].insert(field).second)
        return;
    // The rows stored before the exemption: of the field, its subfields and its elements.
    auto under = [&](const QString &path) {
        return path == field || path.startsWith(field + QLatin1Char('.')) || path == elementsField(field);
    };
    std::vector<std::int64_t> fieldIds;
    Statement fields(*this, "SELECT id, path FROM fields");
    while (fields.step()) {
        if (under(fields.text(1)))
            fieldIds.push_back(fields.int64(0));
    }
    std::vector<std::int64_t> collectionIds;
    Statement collections(*this, "SELECT id, path FROM collections");
    while (collections.step()) {
        if (paths::lastSegment(collections.text(1)) == collectionId)
            collectionIds.push_back(collections.int64(0));
    }
    // Only the pairs that still have rows: an exemption declared at every start finds none
    // after the first, and then writes nothing (a write would wait for the file's check).
    std::vector<std::pair<std::int64_t, std::int64_t>> stored;
    for (const std::int64_t cid : collectionIds) {
        for (const std::int64_t fid : fieldIds) {
            for (const char *sql : {"SELECT 1 FROM field_index WHERE collection=?1 AND field=?2 LIMIT 1",
                                    "SELECT 1 FROM field_overflow WHERE collection=?1 AND field=?2 LIMIT 1"}) {
                Statement &any = statement(sql);
                const Resetter reset{any};
                if (any.bind(1, cid).bind(2, fid).step()) {
                    stored.emplace_back(cid, fid);
                    break;
                }
            }
        }
    }
    if (stored.empty())
        return;
    // Losing this at power loss only leaves rows that nothing reads: the next start drops them.
    begin(/*durable=*/false);
    try {
        for (const auto &[cid, fid] : stored) {
            statement("DELETE FROM field_index WHERE collection=?1 AND field=?2").bind(1, cid).bind(2, fid).run();
            statement("DELETE FROM field_overflow WHERE collection=?1 AND field=?2").bind(1, cid).bind(2, fid).run();
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

const std::unordered_set<QString> *SqliteStore::exemptFields(const QString &collectionPath) const
{
    if (m_exemptions.empty())
        return nullptr;
    const auto found = m_exemptions.find(paths::lastSegment(collectionPath));
    return found == m_exemptions.end() ? nullptr : &found->second;
}

std::vector<const SqliteStore::CompositeIndex *> SqliteStore::composites(const QString &collectionPath) const
{
    const QString collectionId = paths::lastSegment(collectionPath);
    std::vector<const CompositeIndex *> found;
    for (const auto &index : m_composites) {
        if (index->collectionId == collectionId)
            found.push_back(index.get());
    }
    return found;
}

void SqliteStore::indexComposites(std::int64_t cid, const QString &collection, const QString &id, const Map *before,
                                  const Map *after)
{
    for (const CompositeIndex *index : composites(collection)) {
        const std::optional<QByteArray> old = compositeKey(*index, before);
        const std::optional<QByteArray> now = compositeKey(*index, after);
        if (old == now)
            continue;
        if (old)
            statement("DELETE FROM composite_entries WHERE collection=?1 AND idx=?2 AND key=?3 AND doc=?4")
                .bind(1, cid).bind(2, index->id).bind(3, *old).bind(4, id).run();
        if (now)
            statement("INSERT OR IGNORE INTO composite_entries(collection, idx, key, doc) VALUES(?1, ?2, ?3, ?4)")
                .bind(1, cid).bind(2, index->id).bind(3, *now).bind(4, id).run();
    }
}

namespace {
QByteArray compositeRangeSql(const SqliteStore::KeyRange &range, const char *select, bool ordered)
{
    QByteArray sql = QByteArray("SELECT ") + select + " FROM composite_entries WHERE collection=?1 AND idx=?2";
    sql += range.lowerInclusive ? " AND key>=?3" : " AND key>?3";
    sql += range.upperInclusive ? " AND key<=?4" : " AND key<?4";
    if (ordered)
        sql += range.descending ? " ORDER BY key DESC, doc DESC" : " ORDER BY key, doc";
    return sql;
}
} // namespace

void SqliteStore::scanComposite(const QString &collection, const CompositeIndex &index, const KeyRange &range,
                                const std::function<bool(const QString &doc)> &visit)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    Statement &s = dynamicStatement(compositeRangeSql(range, "doc", true));
    Resetter reset{s};
    s.bind(1, cid).bind(2, index.id).bind(3, range.lower).bind(4, range.upper);
    while (s.step()) {
        if (!visit(s.text(0)))
            break;
    }
}

std::int64_t SqliteStore::countComposite(const QString &collection, const CompositeIndex &index, const KeyRange &range)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return 0;
    Statement &s = dynamicStatement(compositeRangeSql(range, "count(*)", false));
    Resetter reset{s};
    s.bind(1, cid).bind(2, index.id).bind(3, range.lower).bind(4, range.upper);
    s.step();
    return s.int64(0);
}

void SqliteStore::scanCompositeKeys(const QString &collection, const CompositeIndex &index, const KeyRange &range,
                                    const std::function<void(QByteArrayView key)> &visit)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    Statement &s = dynamicStatement(compositeRangeSql(range, "key", true));
    Resetter reset{s};
    s.bind(1, cid).bind(2, index.id).bind(3, range.lower).bind(4, range.upper);
    while (s.step())
        visit(s.blobView(0));
}

void SqliteStore::putDocument(const QString &collection, const QString &id, const QByteArray &data, const Map *before,
                              const Map &after)
{
    const std::int64_t cid = collectionId(collection, true);
    statement("INSERT OR REPLACE INTO documents(collection, id, data) VALUES(?1, ?2, ?3)")
        .bind(1, cid)
        .bind(2, id)
        .bind(3, data)
        .run();
    indexDocument(cid, collection, id, before, &after);
    indexComposites(cid, collection, id, before, &after);
}

void SqliteStore::noteUnreadable(const QString &path, const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_unreadableMutex);
    m_unreadable.insert_or_assign(path, reason);
}

void SqliteStore::forgetUnreadable(const QString &path)
{
    const std::lock_guard<std::mutex> lock(m_unreadableMutex);
    m_unreadable.erase(path);
}

std::vector<std::pair<QString, QString>> SqliteStore::unreadableDocuments() const
{
    const std::lock_guard<std::mutex> lock(m_unreadableMutex);
    return {m_unreadable.begin(), m_unreadable.end()};
}

void SqliteStore::dropIndexRows(const QString &collection, const QString &id)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    // Rare (a damaged document): a walk over the collection's rows is fine here.
    statement("DELETE FROM field_index WHERE collection=?1 AND doc=?2").bind(1, cid).bind(2, id).run();
    statement("DELETE FROM field_overflow WHERE collection=?1 AND doc=?2").bind(1, cid).bind(2, id).run();
    statement("DELETE FROM composite_entries WHERE collection=?1 AND doc=?2").bind(1, cid).bind(2, id).run();
}

void SqliteStore::removeDocument(const QString &collection, const QString &id, const Map *before)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    statement("DELETE FROM documents WHERE collection=?1 AND id=?2").bind(1, cid).bind(2, id).run();
    indexDocument(cid, collection, id, before, nullptr);
    indexComposites(cid, collection, id, before, nullptr);
}

QByteArray SqliteStore::scanSql(const IndexScan &scan, const char *select, bool ordered, bool documents) const
{
    QByteArray sql = QByteArray("SELECT ") + select + " FROM field_index i";
    // CROSS JOIN keeps the index walk outermost, so its order needs no sort.
    if (documents)
        sql += " CROSS JOIN documents d ON d.collection=i.collection AND d.id=i.doc";
    sql += " WHERE i.collection=?1 AND i.field=?2";
    int next = 3;
    if (!scan.anyOf.empty()) {
        sql += " AND i.value IN (";
        for (std::size_t k = 0; k < scan.anyOf.size(); ++k)
            sql += (k ? ",?" : "?") + QByteArray::number(next++);
        sql += ")";
    }
    if (scan.lower)
        sql += QByteArray(scan.lowerInclusive ? " AND i.value>=?" : " AND i.value>?") + QByteArray::number(next++);
    if (scan.upper)
        sql += QByteArray(scan.upperInclusive ? " AND i.value<=?" : " AND i.value<?") + QByteArray::number(next++);
    for (std::size_t k = 0; k < scan.excluded.size(); ++k)
        sql += " AND i.value<>?" + QByteArray::number(next++);
    for (std::size_t k = 0; k < scan.required.size(); ++k) {
        sql += " AND EXISTS(SELECT 1 FROM field_index r WHERE r.collection=?1 AND r.field=?" + QByteArray::number(next)
            + " AND r.value=?" + QByteArray::number(next + 1) + " AND r.doc=i.doc)";
        next += 2;
    }
    if (ordered)
        sql += scan.descending ? " ORDER BY i.value DESC, i.doc DESC" : " ORDER BY i.value, i.doc";
    return sql;
}

SqliteStore::Statement *SqliteStore::prepareScan(const QString &collection, const IndexScan &scan, const char *select,
                                                 bool ordered, bool documents)
{
    // A collection or field never stored has no rows.
    const std::int64_t cid = collectionId(collection, false);
    const std::int64_t field = fieldId(scan.field, false);
    if (!cid || !field)
        return nullptr;
    std::vector<std::int64_t> required;
    for (const auto &entry : scan.required) {
        required.push_back(fieldId(entry.first, false));
        if (!required.back())
            return nullptr;
    }
    Statement &statement = dynamicStatement(scanSql(scan, select, ordered, documents));
    statement.bind(1, cid).bind(2, field);
    int next = 3;
    for (const QByteArray &key : scan.anyOf)
        statement.bind(next++, key);
    if (scan.lower)
        statement.bind(next++, *scan.lower);
    if (scan.upper)
        statement.bind(next++, *scan.upper);
    for (const QByteArray &key : scan.excluded)
        statement.bind(next++, key);
    for (std::size_t k = 0; k < scan.required.size(); ++k) {
        statement.bind(next++, required[k]);
        statement.bind(next++, scan.required[k].second);
    }
    return &statement;
}

void SqliteStore::scanIndex(const QString &collection, const IndexScan &scan,
                            const std::function<bool(const QString &, const QByteArray &)> &visit)
{
    Statement *s = prepareScan(collection, scan, "i.doc, i.value", true);
    if (!s)
        return;
    Resetter reset{*s};
    while (s->step()) {
        if (!visit(s->text(0), s->blob(1)))
            break;
    }
}

void SqliteStore::scanIndexDocuments(const QString &collection, const IndexScan &scan,
                                     const std::function<bool(const QString &, const QByteArray &)> &visit)
{
    Statement *s = prepareScan(collection, scan, "i.doc, d.data", true, true);
    if (!s)
        return;
    Resetter reset{*s};
    while (s->step()) {
        const QByteArrayView data = s->blobView(1);
        if (!visit(s->text(0), QByteArray::fromRawData(data.data(), data.size())))
            break;
    }
}

std::int64_t SqliteStore::countIndex(const QString &collection, const IndexScan &scan)
{
    Statement *s = prepareScan(collection, scan, "count(*)", false);
    if (!s)
        return 0;
    Resetter reset{*s};
    s->step();
    return s->int64(0);
}

bool SqliteStore::hasOverflow(const QString &collection, const QString &field)
{
    const std::int64_t cid = collectionId(collection, false);
    const std::int64_t fid = fieldId(field, false);
    if (!cid || !fid)
        return false;
    Statement &s = statement("SELECT 1 FROM field_overflow WHERE collection=?1 AND field=?2 LIMIT 1");
    Resetter reset{s};
    s.bind(1, cid).bind(2, fid);
    return s.step();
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

std::optional<SqliteStore::RemoteVersion> SqliteStore::remoteVersion(const QString &path)
{
    Statement &s = statement("SELECT version, present FROM remote_versions WHERE path=?1");
    Resetter reset{s};
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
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
    return {documentPath + QLatin1Char('/'), documentPath + QLatin1Char('0')};
}
} // namespace

std::vector<QString> SqliteStore::remotePathsUnder(const QString &documentPath)
{
    const auto [from, to] = subtreeRange(documentPath);
    std::vector<QString> paths;
    Statement &s = statement("SELECT path FROM remote_versions WHERE path>=?1 AND path<?2 AND present=1");
    Resetter reset{s};
    s.bind(1, from).bind(2, to);
    while (s.step())
        paths.push_back(s.text(0));
    return paths;
}

QByteArray SqliteStore::resumeToken(const QString &uid, const QString &group)
{
    Statement &s = statement("SELECT resume_token FROM remote_follow WHERE uid=?1 AND collection_group=?2");
    Resetter reset{s};
    s.bind(1, uid).bind(2, group);
    return s.step() ? s.blob(0) : QByteArray();
}

void SqliteStore::setResumeToken(const QString &uid, const QString &group, const QByteArray &token)
{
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
    Resetter reset{s};
    s.bind(1, from).bind(2, to);
    while (s.step()) {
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

void SqliteStore::restoreOutbound(std::int64_t seq, const QByteArray &payload)
{
    statement("INSERT OR REPLACE INTO outbound(seq, payload) VALUES(?1, ?2)").bind(1, seq).bind(2, payload).run();
}

void SqliteStore::adoptClientId(const QString &clientId)
{
    statement("UPDATE meta SET value=?1 WHERE key='client_id'").bind(1, clientId).run();
    m_clientId = clientId;
}

void SqliteStore::removeOutbound(std::int64_t seq)
{
    statement("DELETE FROM outbound WHERE seq=?1").bind(1, seq).run();
}

} // namespace tolvex::docdb
