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
//
// A durable commit may also hand its wait for the disk to another thread (syncNextCommitLater):
// SQLite goes on as if the log were synced, the caller does other work meanwhile and waits for
// the disk with awaitSync() before it tells anyone the commit is durable. Nothing else reaches
// the log's file before that sync has ended; a sync that fails makes the log refuse everything
// after it, as a failed write does.

#include <sqlite3.h>

namespace tolvex::docdb::gatheredLogWrites {

// The VFS to open a database with (registered once, not as the default).
const char *vfsName();

// Writes out what the log of `db`'s main database holds back (nothing, normally: a commit is
// out by the time SQLite answers). SQLite's result code.
int flush(sqlite3 *db);

// The next commit's sync of the log of `db`'s main database runs on another thread.
void syncNextCommitLater(sqlite3 *db);
// Waits for a sync handed over; SQLite's result code (also when no sync was handed over: then
// the log's state). Cancels a hand-over not taken.
int awaitSync(sqlite3 *db);
// Tests: the call that syncs a log's file descriptor (fdatasync when none); called on the thread
// that syncs.
void setSyncForTests(int (*sync)(int fd));

// How many writes reached the system for the log of `db`'s main database (for tests).
long long systemWrites(sqlite3 *db);

} // namespace tolvex::docdb::gatheredLogWrites
