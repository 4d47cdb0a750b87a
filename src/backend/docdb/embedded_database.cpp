#include "backend/docdb/embedded_database.h"

#include "backend/docdb/embedded_upstream.h"

namespace tolvex::backend::docdb {

QString documentFileName() { return QStringLiteral("documents.sqlite"); }

std::unique_ptr<tolvex::docdb::DocumentDatabase> openEmbeddedDatabase(const QString &filePath)
{
    return std::make_unique<tolvex::docdb::DocumentDatabase>(filePath, std::make_shared<EmbeddedUpstream>());
}

} // namespace tolvex::backend::docdb
