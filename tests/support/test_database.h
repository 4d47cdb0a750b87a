#pragma once

// The document database for tests: the embedded upstream over a file in the test's data folder
// (TestEnv sets it), installed in the test's AppScope so that services find it there.

#include "platform/docdb/document_database.h"

#include <QByteArray>
#include <QString>

namespace tolvex::state {
class AppScope;
}

namespace tolvex::test {

// Opens (or reopens) the database file in the current data folder and installs it in `scope`.
docdb::DocumentDatabase &installTestDatabase(state::AppScope &scope);

// The file the database lives in, for tests that reopen it or look at it.
QString testDatabasePath();
// The bytes of a file as they stand (none for a file that cannot be read): a damaged database
// file, to compare with what is left of it afterwards.
QByteArray fileBytes(const QString &path);

// The identity the access rules see: a signed-in shop (or an administrator).
void signInForRules(docdb::DocumentDatabase &db, const QString &uid, const QString &email = {}, bool isAdmin = false);
void signOutForRules(docdb::DocumentDatabase &db);

// A shop's profile as registration leaves it: with its registration time, which the access
// rules keep from then on (one fixed time, so that writing the profile again keeps it), or `at`.
// A time given in `profile` stays.
docdb::Map registeredProfile(docdb::Map profile);
docdb::Map registeredProfile(docdb::Map profile, Timestamp at);

} // namespace tolvex::test
