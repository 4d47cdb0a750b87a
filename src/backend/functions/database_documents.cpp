#include "backend/functions/database_documents.h"

#include "backend/docdb/server_rights.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/engine.h"

namespace tolvex::backend {

namespace {
constexpr std::size_t kBatchWrites = 500;
} // namespace

DatabaseDocuments::DatabaseDocuments(tolvex::docdb::DocumentDatabase &database) : m_db(database) {}

// Each call below is synchronous inside its rights scope: no other operation can run meanwhile.

QCoro::Task<std::optional<tolvex::docdb::Map>> DatabaseDocuments::get(QString path)
{
    std::optional<tolvex::docdb::Map> data;
    {
        backend::docdb::ServerRightsScope rights;
        const tolvex::docdb::DocumentSnapshot snapshot = m_db.engine().readDocument(m_db.doc(path));
        if (snapshot.exists())
            data = snapshot.data();
    }
    co_return data;
}

QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> DatabaseDocuments::list(QString collection)
{
    co_return readAll(m_db.collection(collection));
}

QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> DatabaseDocuments::listWhere(QString collection, QString field,
                                                                                                tolvex::docdb::Value value)
{
    co_return readAll(m_db.collection(collection).where(field, tolvex::docdb::FilterOp::Equal, std::move(value)));
}

std::vector<std::pair<QString, tolvex::docdb::Map>> DatabaseDocuments::readAll(const tolvex::docdb::Query &query)
{
    std::vector<std::pair<QString, tolvex::docdb::Map>> documents;
    backend::docdb::ServerRightsScope rights;
    tolvex::docdb::Query page = query.limit(int(kBatchWrites));
    for (;;) {
        const tolvex::docdb::QuerySnapshot snapshot = m_db.engine().runQuery(page);
        for (const tolvex::docdb::DocumentSnapshot &doc : snapshot.docs())
            documents.emplace_back(doc.id(), doc.data());
        if (snapshot.size() < kBatchWrites)
            break;
        page = query.limit(int(kBatchWrites)).startAfterDocument(snapshot.docs().back());
    }
    return documents;
}

QCoro::Task<> DatabaseDocuments::set(QString path, tolvex::docdb::Map data, bool merge)
{
    {
        backend::docdb::ServerRightsScope rights;
        tolvex::docdb::WriteBatch::Write write;
        write.kind = tolvex::docdb::WriteBatch::Write::Kind::Set;
        write.path = m_db.doc(path).path();
        write.data = std::move(data);
        write.merge = merge;
        m_db.engine().commit({std::move(write)});
    }
    co_return;
}

QCoro::Task<> DatabaseDocuments::update(QString path, tolvex::docdb::Map fields)
{
    {
        backend::docdb::ServerRightsScope rights;
        tolvex::docdb::WriteBatch::Write write;
        write.kind = tolvex::docdb::WriteBatch::Write::Kind::Update;
        write.path = m_db.doc(path).path();
        write.data = std::move(fields);
        m_db.engine().commit({std::move(write)});
    }
    co_return;
}

QCoro::Task<> DatabaseDocuments::removeTree(QString path)
{
    {
        backend::docdb::ServerRightsScope rights;
        std::vector<QString> doomed = m_db.engine().m_store.documentPathsUnder(path);
        doomed.push_back(path);
        for (std::size_t start = 0; start < doomed.size(); start += kBatchWrites) {
            std::vector<tolvex::docdb::WriteBatch::Write> writes;
            for (std::size_t i = start; i < std::min(doomed.size(), start + kBatchWrites); ++i) {
                tolvex::docdb::WriteBatch::Write write;
                write.kind = tolvex::docdb::WriteBatch::Write::Kind::Delete;
                write.path = doomed[i];
                writes.push_back(std::move(write));
            }
            m_db.engine().commit(writes);
        }
    }
    co_return;
}

} // namespace tolvex::backend
