#include "backend/docdb/embedded_database.h"

#include "backend/docdb/embedded_upstream.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QFileInfo>

namespace tolvex::backend::docdb {

QString documentFileName() { return QStringLiteral("documents.sqlite"); }

std::unique_ptr<tolvex::docdb::DocumentDatabase> openEmbeddedDatabase(const QString &filePath)
{
    // Owner-only before SQLite opens it: its journal files (-wal, -shm) take the database
    // file's mode, and ones left from earlier runs are limited too.
    try {
        os::makePrivateFile(filePath);
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFileInfo::exists(filePath + QLatin1String(suffix)))
                os::makePrivateFile(filePath + QLatin1String(suffix));
        }
    } catch (const os::FolderError &) {
        // Not writable here: opening it reports why, and the file stays as it is.
    }
    return std::make_unique<tolvex::docdb::DocumentDatabase>(filePath, std::make_shared<EmbeddedUpstream>(ledgerPathFor(filePath)));
}

} // namespace tolvex::backend::docdb
