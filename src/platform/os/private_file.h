#pragma once

#include <QByteArray>
#include <QString>

namespace tolvex::os {

// Files that hold accounts, keys or sessions are readable by their owner only. Each throws
// FolderError (platform/os/folders.h) naming the path when it fails.

// Creates the folder and its parents; the folder itself is made enterable by the owner only.
void makePrivateFolder(const QString &folderPath);
// Creates the file when it is missing and limits an existing one to its owner.
void makePrivateFile(const QString &filePath);
// Replaces the file's content atomically (temporary file, flush, rename), owner-only from the
// first byte.
void writePrivateFile(const QString &filePath, const QByteArray &content);

} // namespace tolvex::os
