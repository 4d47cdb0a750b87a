#include "support/test_database.h"

#include "backend/docdb/embedded_database.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/clock/timestamp.h"
#include "platform/os/folders.h"
#include "platform/state/app_scope.h"

#include <QFile>

namespace tolvex::test {

QString testDatabasePath() { return os::Folders::dataPath(backend::docdb::documentFileName()); }

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

docdb::DocumentDatabase &installTestDatabase(state::AppScope &scope)
{
    os::Folders::ensureDataDir();
    return scope.install(backend::docdb::openEmbeddedDatabase(testDatabasePath()));
}

void signInForRules(docdb::DocumentDatabase &db, const QString &uid, const QString &email, bool isAdmin)
{
    QString address = email;
    if (isAdmin) {
        // The identity service gives the operator claim only to an address on one of the
        // operators' lists, and the rules check that it still is: put it on the deployment's.
        if (address.isEmpty())
            address = uid + QStringLiteral("@operators.test");
        DeploymentConfig config = DeploymentConfig::current();
        if (!superAdminRole::deploymentList(config).contains(superAdminRole::normalize(address))) {
            config.superAdminEmails << superAdminRole::normalize(address);
            DeploymentConfig::setCurrent(config);
        }
    }
    docdb::AuthContext auth{uid, address, isAdmin};
    auth.emailVerified = isAdmin; // as the identity service verifies an operator's address
    db.setAuthContext(auth);
}

docdb::Map registeredProfile(docdb::Map profile)
{
    return registeredProfile(std::move(profile), Timestamp::fromMicros(1577836800LL * 1000 * 1000)); // 2020-01-01
}

docdb::Map registeredProfile(docdb::Map profile, Timestamp at)
{
    const QString field = QStringLiteral("createdAt");
    if (!profile.contains(field))
        profile.insert(field, docdb::Value(at));
    return profile;
}

void signOutForRules(docdb::DocumentDatabase &db) { db.setAuthContext(docdb::AuthContext{}); }

} // namespace tolvex::test
