#pragma once

#include "backend/functions/server_documents.h"
#include "platform/docdb/document_database.h"

namespace tolvex::docdb {
class DocumentDatabase;
class Query;
}

namespace tolvex::backend {

// The server side's access to the embedded document database: the same database the program
// uses (so its listeners see the changes), with the service's own rights.
class DatabaseDocuments : public ServerDocuments {
public:
    explicit DatabaseDocuments(tolvex::docdb::DocumentDatabase &database);

    QCoro::Task<std::optional<tolvex::docdb::Map>> get(QString path) override;
    QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> list(QString collection) override;
    QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> listWhere(QString collection, QString field,
                                                                               tolvex::docdb::Value value) override;
    QCoro::Task<> set(QString path, tolvex::docdb::Map data, bool merge) override;
    QCoro::Task<> update(QString path, tolvex::docdb::Map fields) override;
    QCoro::Task<> removeTree(QString path) override;
    bool decidesAccess() const override;

private:
    QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> readAll(tolvex::docdb::Query query);
    // A set or an update now: as the service, or at the hosted database as the signed-in user.
    QCoro::Task<> writeNow(std::vector<tolvex::docdb::WriteBatch::Write> writes);

    tolvex::docdb::DocumentDatabase &m_db;
};

} // namespace tolvex::backend
