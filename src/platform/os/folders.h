#pragma once

#include <QString>

#include <stdexcept>

namespace tolvex::os {

class FolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's well-known folders. The data folder is the platform's application-data location
// with "Tolvex" under it, or TOLVEX_DATA_DIR when that is set; tests always set it.
class Folders {
public:
    static QString dataDir();
    // Creates the data folder when needed and checks it can be written; throws FolderError
    // naming the folder otherwise.
    static QString ensureDataDir();
    // Where exports go: the user's documents folder, or TOLVEX_DOCUMENTS_DIR when set.
    static QString documentsDir();
    static QString tempDir();
    // Support files of the program itself (staged updates and the like): "support" in the data folder.
    static QString appSupportDir();
    // A path inside the data folder.
    static QString dataPath(const QString &relative);
};

} // namespace tolvex::os
