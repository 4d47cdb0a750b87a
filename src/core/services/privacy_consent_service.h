#pragma once

// The user-data export: everything the signed-in shop has in the database, as one indented JSON
// text with every time written as local ISO-8601 text.

#include <QCoroTask>
#include <QString>

namespace tolvex {

class PrivacyConsentService {
public:
    // Fails with "Not authenticated" when nobody is signed in, and with the database's error when
    // a read fails. Every collection is read to its end, page by page.
    static QCoro::Task<QString> exportAllUserData();

    // Documents per read; a collection of any size is read in as many pages as it takes.
    static constexpr int exportPageSize = 500;
};

} // namespace tolvex
