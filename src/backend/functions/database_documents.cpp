/*
 * Reads and writes documents for the server-side functions by one of two routes, chosen at each
 * call by decidesAccess(). On the embedded database an access check is taken under
 * ServerRightsScope and passed straight to the engine; with a shared upstream the calls go through
 * the database's client interface with Source::Server. Both list methods page through readAll, and
 * set and update both end in writeNow. removeTree has only the engine route, and deleteUserAccount
 * refuses before calling it when decidesAccess() is true.
 */
#include "backend/functions/database_documents.h"

#include "backend/docdb/server_rights.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"

namespace tolvex::backend {

namespace {
// Serves both as the page size of readAll and as the largest number of deletes removeTree puts in
// one batch.
constexpr std::size_t kBatchWrites = 500;
} // namespace

DatabaseDocuments::DatabaseDocuments(tolvex::docdb::DocumentDatabase &database) : m_db(database) {}

// Each call takes the service's rights when it starts (inside the scope), and keeps them on the
// database's own thread; nothing else gains them. Where the documents are the hosted database's,
// each call is answered there with the signed-in user's token instead, and its rules decide.

bool DatabaseDocuments::decidesAccess() const { return m_db.sharedUpstream(); }

namespace {
tolvex::docdb::AccessCheck serverCheck(tolvex::docdb::DocumentDatabase &db)
{
    // The scope covers only the taking of the check, which keeps the rights afterwards. It must
    // not stay open across a co_await: the depth is per thread, so other work run there during the
    // suspension would gain the rights too.
    backend::docdb::ServerRightsScope rights;
    return db.engine().currentCheck();
}
} // namespace

QCoro::Task<std::optional<tolvex::docdb::Map>> DatabaseDocuments::get(QString path)
{
    tolvex::docdb::DocumentRef ref = m_db.doc(path);
    if (decidesAccess()) {
        const tolvex::docdb::DocumentSnapshot held = co_await ref.get(tolvex::docdb::Source::Server);
        // A missing document becomes nullopt, which callers can tell from a document with no
        // fields.
        co_return held.exists() ? std::optional<tolvex::docdb::Map>(held.data()) : std::nullopt;
    }
    tolvex::docdb::AccessCheck check = serverCheck(m_db);
    const tolvex::docdb::DocumentSnapshot snapshot = co_await m_db.engine().read(std::move(ref), std::move(check));
    std::optional<tolvex::docdb::Map> data;
    if (snapshot.exists())
        data = snapshot.data();
    co_return data;
}

QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> DatabaseDocuments::list(QString collection)
{
    tolvex::docdb::Query query = m_db.collection(collection);
    co_return co_await readAll(std::move(query));
}

QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> DatabaseDocuments::listWhere(QString collection, QString field,
                                                                                                tolvex::docdb::Value value)
{
    tolvex::docdb::Query query = m_db.collection(collection).where(field, tolvex::docdb::FilterOp::Equal, std::move(value));
    co_return co_await readAll(std::move(query));
}

QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> DatabaseDocuments::readAll(tolvex::docdb::Query query)
{
    std::vector<std::pair<QString, tolvex::docdb::Map>> documents;
    // Each page is a separate read, so the result is not one consistent snapshot if documents
    // change between pages.
    tolvex::docdb::Query page = query.limit(int(kBatchWrites));
    for (;;) {
        tolvex::docdb::Query next = page;
        tolvex::docdb::QuerySnapshot snapshot;
        if (decidesAccess()) {
            snapshot = co_await next.from(tolvex::docdb::Source::Server).get();
        } else {
            // Taken anew for each page, since the check is moved into the query.
            tolvex::docdb::AccessCheck check = serverCheck(m_db);
            snapshot = co_await m_db.engine().query(std::move(next), std::move(check));
        }
        for (const tolvex::docdb::DocumentSnapshot &doc : snapshot.docs())
            documents.emplace_back(doc.id(), doc.data());
        // A page that is not full is the last one. With 1000 documents the pages hold 500, 500 and
        // 0, and the empty third one ends the loop before back() is reached.
        if (snapshot.size() < kBatchWrites)
            break;
        // Built from the original query rather than the previous page, so that just one cursor
        // applies.
        page = query.limit(int(kBatchWrites)).startAfterDocument(snapshot.docs().back());
    }
    co_return documents;
}

QCoro::Task<> DatabaseDocuments::set(QString path, tolvex::docdb::Map data, bool merge)
{
    tolvex::docdb::WriteBatch::Write write;
    write.kind = tolvex::docdb::WriteBatch::Write::Kind::Set;
    write.path = m_db.doc(path).path();
    write.data = std::move(data);
    write.merge = merge;
    std::vector<tolvex::docdb::WriteBatch::Write> writes{std::move(write)};
    co_await writeNow(std::move(writes));
}

QCoro::Task<> DatabaseDocuments::update(QString path, tolvex::docdb::Map fields)
{
    tolvex::docdb::WriteBatch::Write write;
    write.kind = tolvex::docdb::WriteBatch::Write::Kind::Update;
    write.path = m_db.doc(path).path();
    write.data = std::move(fields);
    std::vector<tolvex::docdb::WriteBatch::Write> writes{std::move(write)};
    co_await writeNow(std::move(writes));
}

QCoro::Task<> DatabaseDocuments::writeNow(std::vector<tolvex::docdb::WriteBatch::Write> writes)
{
    // On this route every kind other than Update is written as a set, so a Delete must not be
    // passed in here; removeTree sends its deletes to the engine itself.
    if (decidesAccess()) {
        tolvex::docdb::WriteBatch batch = m_db.batch();
        for (tolvex::docdb::WriteBatch::Write &write : writes) {
            const tolvex::docdb::DocumentRef ref = m_db.doc(write.path);
            if (write.kind == tolvex::docdb::WriteBatch::Write::Kind::Update)
                batch.update(ref, std::move(write.data));
            else
                batch.set(ref, std::move(write.data), tolvex::docdb::SetOptions{write.merge});
        }
        // A refusal by the database's rules surfaces here as a DocDbError, which listEmptyMeter
        // catches to see whether the till made its own meter meanwhile.
        co_await batch.commit(tolvex::docdb::Source::Server);
        co_return;
    }
    tolvex::docdb::AccessCheck check = serverCheck(m_db);
    co_await m_db.engine().write(std::move(writes), std::move(check));
}

QCoro::Task<> DatabaseDocuments::removeTree(QString path)
{
    QString root = path;
    std::vector<QString> doomed = co_await m_db.engine().documentPathsUnder(std::move(root));
    // The document itself goes last, so a failure in an earlier batch leaves it in place. It also
    // means that there is a delete to send even when nothing lies below the path.
    doomed.push_back(path);
    // 1201 paths go out as batches of 500, 500 and 201. Each is a write of its own, so a failure
    // part way leaves the earlier batches deleted.
    for (std::size_t start = 0; start < doomed.size(); start += kBatchWrites) {
        std::vector<tolvex::docdb::WriteBatch::Write> writes;
        for (std::size_t i = start; i < std::min(doomed.size(), start + kBatchWrites); ++i) {
            tolvex::docdb::WriteBatch::Write write;
            write.kind = tolvex::docdb::WriteBatch::Write::Kind::Delete;
            write.path = doomed[i];
            writes.push_back(std::move(write));
        }
        tolvex::docdb::AccessCheck check = serverCheck(m_db);
        co_await m_db.engine().write(std::move(writes), std::move(check));
    }
}

} // namespace tolvex::backend
