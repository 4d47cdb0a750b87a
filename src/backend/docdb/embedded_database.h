#pragma once

#include "platform/docdb/document_database.h"

#include <memory>

namespace tolvex::backend::docdb {

// The document file's name inside the data folder.
QString documentFileName();

// Opens the document database at `filePath` with the embedded upstream. Throws DocDbError when
// the file cannot be used (see DocumentDatabase).
std::unique_ptr<tolvex::docdb::DocumentDatabase> openEmbeddedDatabase(const QString &filePath);

} // namespace tolvex::backend::docdb
