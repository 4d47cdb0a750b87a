#pragma once

// The write-ahead log's writes gathered into large ones.
//
// SQLite writes each frame of the log with two calls (its header, then its page): a bulk commit
// of a few hundred scattered pages makes over a thousand system calls, and on a virtual machine
// each costs more than copying its page. Files opened through this layer's VFS keep their
// log's consecutive writes in a buffer and write it out in one call when it is full, when the
// commit's last frame is in, and before anything else touches the log (a read, a sync, its size,
// closing it). A commit is therefore handed to the system before SQLite calls it done, as
// before; a failed write is SQLite's failed write, and the log refuses everything after it.

#include <sqlite3.h>

namespace tolvex::docdb::gatheredLogWrites {

// The VFS to open a database with (registered once, not as the default).
const char *vfsName();

// Writes out what the log of `db`'s main database holds back (nothing, normally: a commit is
// out by the time SQLite answers). SQLite's result code.
int flush(sqlite3 *db);

// How many writes reached the system for the log of `db`'s main database (for tests).
long long systemWrites(sqlite3 *db);

} // namespace tolvex::docdb::gatheredLogWrites
