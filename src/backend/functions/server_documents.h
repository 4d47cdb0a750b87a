#pragma once

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tolvex::backend {

// What the embedded functions need of the document database, acting with the service's own
// rights (the client access rules do not apply to the service).
class ServerDocuments {
public:
    virtual ~ServerDocuments() = default;
    // The document's fields; none when it does not exist.
    virtual QCoro::Task<std::optional<tolvex::docdb::Map>> get(QString path) = 0;
    // Every document of a collection (not its subcollections), as id and fields, in id order.
    virtual QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> list(QString collection) = 0;
    // The documents of a collection whose `field` equals `value`, in id order.
    virtual QCoro::Task<std::vector<std::pair<QString, tolvex::docdb::Map>>> listWhere(QString collection, QString field,
                                                                                       tolvex::docdb::Value value) = 0;
    // Writes the document, replacing it or merged map by map into what is there.
    virtual QCoro::Task<> set(QString path, tolvex::docdb::Map data, bool merge) = 0;
    // Merges `fields` (dotted paths) into an existing document.
    virtual QCoro::Task<> update(QString path, tolvex::docdb::Map fields) = 0;
    // Deletes the document and every document under it, at any depth.
    virtual QCoro::Task<> removeTree(QString path) = 0;
    // Whether these are the hosted database's documents, read and written with the signed-in
    // user's own ID token under its access rules (the service's own rights do not reach there):
    // that database then checks every caller's token itself.
    virtual bool decidesAccess() const { return false; }
};

} // namespace tolvex::backend
