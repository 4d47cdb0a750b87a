#pragma once

// Numbers handed out in blocks, each block recorded in a small file of its own before any number
// of it is used: whatever happens to the file that holds what the numbers were given to, this one
// tells how far they went. The file holds the newest block of each key ({"<key>": [from, to]}),
// and is only ever replaced whole (written beside it, flushed to the disk, renamed over it, the
// folder flushed too), so that it holds one complete record or the one before.

#include <QString>

#include <map>
#include <optional>

namespace tolvex::os {

// Whole numbers from `from` to `to`, both included.
struct ReservedBlock {
    int from = 0;
    int to = 0;
    bool operator==(const ReservedBlock &) const = default;
};

// Every key's newest block in the file at `path`; empty when the file is not there. A file that
// does not read as written is reported in the log and read as holding nothing (the next record
// replaces it).
std::map<QString, ReservedBlock> readReservedBlocks(const QString &path);
std::optional<ReservedBlock> reservedBlock(const QString &path, const QString &key);

// Records `block` as the newest block of `key` and answers what the file holds for it then: a
// block ending at or below the one recorded leaves the record as it is. On the disk before it
// returns; throws FolderError (platform/os/folders.h) when it cannot be written, with the file
// left as it was.
ReservedBlock recordReservedBlock(const QString &path, const QString &key, ReservedBlock block);

} // namespace tolvex::os
