#include "support/test_database.h"

#include "backend/docdb/embedded_database.h"
#include "platform/os/folders.h"
#include "platform/state/app_scope.h"

namespace tolvex::test {

QString testDatabasePath() { return os::Folders::dataPath(backend::docdb::documentFileName()); }

docdb::DocumentDatabase &installTestDatabase(state::AppScope &scope)
{
    os::Folders::ensureDataDir();
    return scope.install(backend::docdb::openEmbeddedDatabase(testDatabasePath()));
}

void signInForRules(docdb::DocumentDatabase &db, const QString &uid, const QString &email, bool isAdmin)
{
    db.setAuthContext(docdb::AuthContext{uid, email, isAdmin});
}

void signOutForRules(docdb::DocumentDatabase &db) { db.setAuthContext(docdb::AuthContext{}); }

} // namespace tolvex::test
