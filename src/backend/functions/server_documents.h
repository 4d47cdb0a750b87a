#pragma once

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvex::backend {

// What the embedded functions need of the document database, acting with the service's own
// rights (the client access rules do not apply to the service).
class ServerDocuments {
public:
    virtual ~ServerDocuments() = default;
    // The document's fields; none when it does not exist.
    virtual QCoro::Task<std::optional<tolvex::docdb::Map>> get(QString path) = 0;
    // Merges `fields` (dotted paths) into an existing document.
    virtual QCoro::Task<> update(QString path, tolvex::docdb::Map fields) = 0;
    // Deletes the document and every document under it, at any depth.
    virtual QCoro::Task<> removeTree(QString path) = 0;
};

} // namespace tolvex::backend
