#include "backend/docdb/embedded_database.h"

#include "backend/docdb/embedded_upstream.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/hosted/hosted_upstream.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QFileInfo>

namespace tolvex::backend::docdb {

QString documentFileName() { return QStringLiteral("documents.sqlite"); }

namespace {
// Owner-only before SQLite opens it: its journal files (-wal, -shm) take the database
// file's mode, and ones left from earlier runs are limited too.
void keepPrivate(const QString &filePath)
{
    try {
        os::makePrivateFile(filePath);
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFileInfo::exists(filePath + QLatin1String(suffix)))
                os::makePrivateFile(filePath + QLatin1String(suffix));
        }
    } catch (const os::FolderError &) {
        // Not writable here: opening it reports why, and the file stays as it is.
    }
}
} // namespace

std::unique_ptr<tolvex::docdb::DocumentDatabase> openEmbeddedDatabase(const QString &filePath)
{
    keepPrivate(filePath);
    return std::make_unique<tolvex::docdb::DocumentDatabase>(filePath, std::make_shared<EmbeddedUpstream>(ledgerPathFor(filePath)));
}

std::unique_ptr<tolvex::docdb::DocumentDatabase> openDocumentDatabase(const QString &filePath, const DeploymentConfig &config)
{
    if (config.databaseUrl.isEmpty())
        return openEmbeddedDatabase(filePath);
    keepPrivate(filePath);
    tolvex::docdb::HostedDatabaseAddress address{config.databaseUrl, config.projectId, config.databaseId};
    return std::make_unique<tolvex::docdb::DocumentDatabase>(
        filePath, std::make_shared<tolvex::docdb::HostedUpstream>(std::move(address), &embeddedAccessCheck));
}

} // namespace tolvex::backend::docdb
