// The store's documents and their indexes: the documents by collection and id, the single-field
// and composite index rows kept beside them, and the scans and counts that queries run over them.

#include "platform/docdb/sqlite_statement.h"

#include "platform/docdb/index_entries.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace tolvex::docdb {

// The path is first turned into its interned number, with false so that a read never adds a
// collection. An unknown collection and an unknown id both answer none, so a caller cannot tell
// them apart.
std::optional<QByteArray> SqliteStore::document(const QString &collection, const QString &id)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return std::nullopt;
    Statement &s = statement("SELECT data FROM documents WHERE collection=?1 AND id=?2");
    StatementReset reset{s};
    s.bind(1, cid).bind(2, id);
    if (!s.step())
        return std::nullopt;
    return s.blob(0);
}

// Answers nothing for an unknown collection. The order comes from the SQL, and the statement
// belongs to this call, so a visitor that stops early leaves no cached statement in the middle of
// its rows.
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
    // For "users/7" the range runs from "users/7/" up to but not including "users/70": it takes
    // "users/7/orders" and "users/7/orders/3/lines" but not "users/70/orders". The document itself
    // is not listed, since its own collection "users" sorts before the range.
    Statement s(*this, "SELECT c.path, d.id FROM collections c JOIN documents d ON d.collection = c.id "
                       "WHERE c.path >= ?1 AND c.path < ?2");
    s.bind(1, documentPath + QLatin1Char('/')).bind(2, documentPath + QLatin1Char('0'));
    std::vector<QString> paths;
    while (s.step())
        paths.push_back(s.text(0) + QLatin1Char('/') + s.text(1));
    return paths;
}

std::vector<std::pair<QString, std::int64_t>> SqliteStore::documentCountsUnder(const QString &documentPath)
{
    ensureUsable();
    // The same path range as in documentPathsUnder. The inner join leaves out a collection that is
    // known but holds no documents, so no count here is 0.
    Statement s(*this, "SELECT c.path, count(*) FROM collections c JOIN documents d ON d.collection = c.id "
                       "WHERE c.path >= ?1 AND c.path < ?2 GROUP BY c.id");
    s.bind(1, documentPath + QLatin1Char('/')).bind(2, documentPath + QLatin1Char('0'));
    std::vector<std::pair<QString, std::int64_t>> counts;
    while (s.step())
        counts.emplace_back(s.text(0), s.int64(1));
    return counts;
}

// Writes only the difference between the entries of the two maps. With no `before` every entry of
// `after` is added, and with no `after` every old one is removed. `before` must be the content the
// present rows were made from: rows that it does not account for are not found and stay behind.
void SqliteStore::indexDocument(std::int64_t cid, const QString &collection, const QString &id, const Map *before,
                                const Map *after)
{
    // The same exemptions apply to both sides, so rows stored before a field became exempt are not
    // this method's to remove; exemptFromIndex drops those.
    const std::unordered_set<QString> *exempt = exemptFields(collection);
    std::vector<IndexEntry> old = before ? indexEntries(*before, exempt) : std::vector<IndexEntry>();
    std::vector<IndexEntry> now = after ? indexEntries(*after, exempt) : std::vector<IndexEntry>();
    // std::set_difference needs both lists sorted by the very order it compares with, so one
    // comparison serves all four calls. The truncated flag is part of it: an entry whose key stays
    // the same while the flag changes counts as removed and added.
    auto less = [](const IndexEntry &a, const IndexEntry &b) {
        return std::tie(a.field, a.key, a.truncated) < std::tie(b.field, b.key, b.truncated);
    };
    std::sort(old.begin(), old.end(), less);
    std::sort(now.begin(), now.end(), less);
    std::vector<IndexEntry> removed;
    std::vector<IndexEntry> added;
    // Entries found on both sides drop out, so an unchanged field costs no write. Going from a=1,
    // b=2 to a=1, b=3 leaves the entry of b=2 in `removed` and that of b=3 in `added`.
    std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(removed), less);
    std::set_difference(now.begin(), now.end(), old.begin(), old.end(), std::back_inserter(added), less);
    // Both statements of a pair take ?1 collection, ?2 field, ?3 document (and ?4 the key). A cut
    // key also marks its field in field_overflow, so queries know to check what it offers.
    auto apply = [&](const std::vector<IndexEntry> &entries, const char *overflowSql, const char *indexSql) {
        for (const IndexEntry &entry : entries) {
            // Asks for the field's number with true, so the first document to use a field path
            // registers it. This is a write too, and belongs in the same transaction as the rows.
            const std::int64_t field = fieldId(entry.field, true);
            statement(indexSql).bind(1, cid).bind(2, field).bind(3, id).bind(4, entry.key).run();
            if (entry.truncated)
                statement(overflowSql).bind(1, cid).bind(2, field).bind(3, id).run();
        }
    };
    // Removals must run before additions. When one cut key replaces another in the same field,
    // both touch the same field_overflow row, which has to end up present. When only the truncated
    // flag changes, the insert would be ignored as a duplicate and the delete would then take the
    // row away.
    apply(removed, "DELETE FROM field_overflow WHERE collection=?1 AND field=?2 AND doc=?3",
          "DELETE FROM field_index WHERE collection=?1 AND field=?2 AND doc=?3 AND value=?4");
    apply(added, "INSERT OR IGNORE INTO field_overflow(collection, field, doc) VALUES(?1, ?2, ?3)",
          "INSERT OR IGNORE INTO field_index(collection, field, doc, value) VALUES(?1, ?2, ?3, ?4)");
}

namespace {

// The key of a document in a composite index; none when it lacks one of the fields.
std::optional<QByteArray> compositeKey(const SqliteStore::CompositeIndex &index, const Map *doc)
{
    // A null map stands for a document that does not exist, before its creation or after its
    // removal, and so has no key.
    if (!doc)
        return std::nullopt;
    QByteArray key;
    for (const QString &field : index.fields) {
        const Value *value = paths::lookup(*doc, paths::parseFieldPath(field));
        if (!value)
            return std::nullopt;
        // The order keys are joined in the order of the index's fields. With the fields status and
        // total, rows of one status lie together and are sorted by total among themselves, which
        // is what lets a range of keys answer an equality followed by an order.
        codec::appendOrderKey(key, *value);
    }
    return key;
}

} // namespace

// Appends to m_composites without looking for entries already there, so it is meant to run once,
// on an empty list.
void SqliteStore::loadComposites()
{
    Statement all(*this, "SELECT id, collection_id, fields FROM composite_indexes ORDER BY id");
    while (all.step()) {
        auto index = std::make_unique<CompositeIndex>();
        index->id = all.int64(0);
        index->collectionId = all.text(1);
        // The counterpart of the join in declareComposite: the fields are stored as one text with
        // a line feed between them, and their order is kept.
        index->fields = all.text(2).split(QLatin1Char('\n'));
        m_composites.push_back(std::move(index));
    }
}

// Declaring the same index again answers the existing one and writes nothing. A new one is
// recorded and filled in a transaction opened here, so the definition and its rows appear together
// or not at all.
const SqliteStore::CompositeIndex &SqliteStore::declareComposite(const QString &collectionId, const QStringList &fields)
{
    for (const auto &index : m_composites) {
        // The order of the fields counts: (status, total) and (total, status) are two indexes,
        // since their keys sort differently.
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
        // Read straight after the insert, because the entries added below are inserts on the same
        // connection and could change what it answers.
        index->id = sqlite3_last_insert_rowid(m_db);
        // The documents stored so far get their rows now, once.
        Statement stored(*this, "SELECT c.id, c.path, d.id, d.data FROM collections c JOIN documents d ON d.collection = c.id");
        Statement put(*this, "INSERT OR IGNORE INTO composite_entries(collection, idx, key, doc) VALUES(?1, ?2, ?3, ?4)");
        // The walk reads collections and documents while `put` writes to composite_entries, a
        // table the walk does not read, so the inserts cannot disturb it.
        while (stored.step()) {
            const QString path = stored.text(1);
            // The last segment of the path: "users/7/orders" has its last slash at 7, so mid(8)
            // gives "orders". For a top-level "orders" lastIndexOf answers -1 and mid(0) gives the
            // whole path.
            if (path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) != collectionId)
                continue;
            Map doc;
            try {
                doc = codec::decodeMap(stored.blob(3));
            } catch (const DamagedDocumentError &error) {
                // One document that does not decode must not make the whole declaration fail. It
                // is noted and gets no row in this index.
                noteUnreadable(path + QLatin1Char('/') + stored.text(2), error.reason());
                continue;
            }
            // A document that lacks one of the fields has no key and gets no row, so this index
            // cannot be used to find documents where a field is absent.
            if (const std::optional<QByteArray> key = compositeKey(*index, &doc))
                put.bind(1, stored.int64(0)).bind(2, index->id).bind(3, *key).bind(4, stored.text(2)).run();
        }
        commit();
    } catch (...) {
        // A failed commit() lands here too. Unwinding has already destroyed the statements of the
        // block, so none of them is still reading when the transaction is rolled back.
        rollback();
        throw;
    }
    // Added to the list only after the commit, so a failed declaration leaves no index in memory
    // that queries would take for filled. The list holds pointers, so the answered reference stays
    // valid when later declarations make the vector grow.
    m_composites.push_back(std::move(index));
    return *m_composites.back();
}

// The set in memory takes the field first, and from then on exemptFields hands it to
// indexDocument. The rest only clears away older rows, once per field and run, since a repeated
// call finds the field already in the set.
void SqliteStore::exemptFromIndex(const QString &collectionId, const QString &field)
{
    if (!m_exemptions[collectionId].insert(field).second)
        return;
    // The rows stored before the exemption: of the field, its subfields and its elements.
    auto under = [&](const QString &path) {
        // For "address" this takes "address", "address.city" and the path of its elements, but not
        // "addressee": the dot keeps names that merely begin alike apart.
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
        // An exemption goes by the last segment, so it covers the collections of that name at
        // whatever depth they lie.
        if (paths::lastSegment(collections.text(1)) == collectionId)
            collectionIds.push_back(collections.int64(0));
    }
    // Only the pairs that still have rows: an exemption declared at every start finds none
    // after the first, and then writes nothing (a write would wait for the file's check).
    std::vector<std::pair<std::int64_t, std::int64_t>> stored;
    for (const std::int64_t cid : collectionIds) {
        for (const std::int64_t fid : fieldIds) {
            // A pair counts when either table still has a row for it. The break lists it once even
            // if both do, and LIMIT 1 keeps the probe short however many rows there are.
            for (const char *sql : {"SELECT 1 FROM field_index WHERE collection=?1 AND field=?2 LIMIT 1",
                                    "SELECT 1 FROM field_overflow WHERE collection=?1 AND field=?2 LIMIT 1"}) {
                Statement &any = statement(sql);
                const StatementReset reset{any};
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

// The pointer leads into m_exemptions. It stays valid when exemptions for other collections are
// added, because std::unordered_map does not move its elements, and the set it shows may still
// grow.
const std::unordered_set<QString> *SqliteStore::exemptFields(const QString &collectionPath) const
{
    if (m_exemptions.empty())
        return nullptr;
    const auto found = m_exemptions.find(paths::lastSegment(collectionPath));
    return found == m_exemptions.end() ? nullptr : &found->second;
}

// The pointers lead to objects owned by the store, so they outlast the vector answered here and
// later declarations.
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

// Composite rows are worked out from the maps alone: a field exempt from the single-field index
// still counts here. As with indexDocument, `before` must match what is stored, or the old row's
// key is not found.
void SqliteStore::indexComposites(std::int64_t cid, const QString &collection, const QString &id, const Map *before,
                                  const Map *after)
{
    for (const CompositeIndex *index : composites(collection)) {
        const std::optional<QByteArray> old = compositeKey(*index, before);
        const std::optional<QByteArray> now = compositeKey(*index, after);
        // Two missing keys compare equal as well, so a document that lacks a field before and
        // after costs no write. What is left is a new row, a dropped one, or a changed key, which
        // does both.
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
// Only the two inclusive flags, the direction and the selected column shape the text; the values
// are bound, so walks of the same shape can share a cached statement. Both bounds are always in
// the condition: a range has no open end, and the caller has to supply a real upper key.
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
    // A cached statement can serve here although the visitor may start other reads: one that is in
    // the middle of its rows is not handed out again.
    Statement &s = dynamicStatement(compositeRangeSql(range, "doc", true));
    StatementReset reset{s};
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
    StatementReset reset{s};
    s.bind(1, cid).bind(2, index.id).bind(3, range.lower).bind(4, range.upper);
    // count(*) without GROUP BY gives exactly one row, with 0 when nothing matches, so there is no
    // missing row to test for.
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
    StatementReset reset{s};
    s.bind(1, cid).bind(2, index.id).bind(3, range.lower).bind(4, range.upper);
    // The view is handed on without a copy, and the next step may overwrite what it shows. The
    // visitor cannot stop the walk; only the range limits it.
    while (s.step())
        visit(s.blobView(0));
}

// Writes the document and its index rows in separate statements and opens no transaction, so they
// stay in step only between a caller's begin() and commit(). When the stored form cannot be
// decoded there is no `before` to give, and dropIndexRows has to clear the old rows first.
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
    // A document noted again keeps one entry, with the latest reason.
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
    // The copy is made while the lock is still held, so the caller gets a list of its own, in path
    // order, that later notes do not touch.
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
    // No condition on idx: the document's rows go from every composite index at once, as its old
    // keys cannot be worked out.
    statement("DELETE FROM composite_entries WHERE collection=?1 AND doc=?2").bind(1, cid).bind(2, id).run();
}

// An unknown collection or id is no error. The index rows are found through `before`, so passing
// null deletes the document alone and leaves its rows unless dropIndexRows has run. Like
// putDocument, it relies on the caller's transaction.
void SqliteStore::removeDocument(const QString &collection, const QString &id, const Map *before)
{
    const std::int64_t cid = collectionId(collection, false);
    if (!cid)
        return;
    statement("DELETE FROM documents WHERE collection=?1 AND id=?2").bind(1, cid).bind(2, id).run();
    indexDocument(cid, collection, id, before, nullptr);
    indexComposites(cid, collection, id, before, nullptr);
}

// Numbers its parameters in a fixed order that prepareScan must follow: collection, field, the
// keys of anyOf, lower, upper, excluded, then a field and key for each required pair. With two
// keys in anyOf, a lower bound and one required pair these are ?3 and ?4, ?5, then ?6 and ?7.
QByteArray SqliteStore::scanSql(const IndexScan &scan, const char *select, bool ordered, bool documents) const
{
    QByteArray sql = QByteArray("SELECT ") + select + " FROM field_index i";
    // CROSS JOIN keeps the index walk outermost, so its order needs no sort.
    if (documents)
        sql += " CROSS JOIN documents d ON d.collection=i.collection AND d.id=i.doc";
    sql += " WHERE i.collection=?1 AND i.field=?2";
    int next = 3;
    // An empty anyOf means no limit to certain keys, not a walk without rows.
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
        // Each pair is looked up among the same document's own index rows, so it tests index keys
        // and not values. Where keys are cut, a match may still be a different value.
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
        // No document can hold a field that was never stored, so one unknown required field
        // empties the whole walk. This is settled before a statement is taken, so none is left
        // half bound.
        if (!required.back())
            return nullptr;
    }
    Statement &statement = dynamicStatement(scanSql(scan, select, ordered, documents));
    statement.bind(1, cid).bind(2, field);
    int next = 3;
    // From here on the binds repeat the order of scanSql step by step. A condition added or moved
    // there has to change here too, or keys end up compared against the wrong conditions.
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
    // A null statement means a collection or field that was never stored, so the visitor is simply
    // not called.
    Statement *s = prepareScan(collection, scan, "i.doc, i.value", true);
    if (!s)
        return;
    StatementReset reset{*s};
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
    StatementReset reset{*s};
    while (s->step()) {
        const QByteArrayView data = s->blobView(1);
        // fromRawData wraps the row's memory without copying it. Copying the QByteArray shares
        // that same memory, so a visitor that wants to keep the bytes must make a deep copy.
        if (!visit(s->text(0), QByteArray::fromRawData(data.data(), data.size())))
            break;
    }
}

// Counts index rows without looking at the documents, so a row whose document is gone is counted
// here although scanIndexDocuments passes over it.
std::int64_t SqliteStore::countIndex(const QString &collection, const IndexScan &scan)
{
    Statement *s = prepareScan(collection, scan, "count(*)", false);
    if (!s)
        return 0;
    StatementReset reset{*s};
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
    StatementReset reset{s};
    s.bind(1, cid).bind(2, fid);
    // One marked document is enough. The mark is kept per field and document, so true says only
    // that keys of this field may be cut, not which ones.
    return s.step();
}

} // namespace tolvex::docdb
