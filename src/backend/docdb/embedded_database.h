#pragma once

#include "platform/docdb/upstream.h"

#include <memory>

namespace tolvex {
struct DeploymentConfig;
}

namespace tolvex::backend::docdb {

// The document file's name inside the data folder.
QString documentFileName();

// Opens the document database at `filePath` with the embedded upstream. Throws DocDbError when
// the file cannot be used (see DocumentDatabase).
std::unique_ptr<tolvex::docdb::DocumentDatabase> openEmbeddedDatabase(const QString &filePath);

// Opens it with the upstream that the deployment settings name: the hosted database at
// `databaseUrl` (the embedded rules decide here as well), or else the embedded one.
std::unique_ptr<tolvex::docdb::DocumentDatabase> openDocumentDatabase(const QString &filePath, const DeploymentConfig &config);

// The embedded access rules for `auth`, or the service's own rights inside a ServerRightsScope.
tolvex::docdb::AccessCheck embeddedAccessCheck(const tolvex::docdb::AuthContext &auth);

} // namespace tolvex::backend::docdb
