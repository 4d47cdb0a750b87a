#include "platform/docdb/gathered_log_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace tolvex::docdb::gatheredLogWrites {

namespace {

// SQLite's own file layer writes at most 128 KiB in one call (it cuts longer lengths down).
constexpr int kBufferBytes = 120 * 1024;
constexpr int kFrameHeaderBytes = 24;
constexpr sqlite3_int64 kLogHeaderBytes = 32;

struct LogFile {
    sqlite3_file base;
    sqlite3_file *real = nullptr; // the system's file, in the same allocation after this
    unsigned char *buffer = nullptr;
    int used = 0;
    sqlite3_int64 start = 0;
    bool commitFrameOpen = false; // the header gathered last is a commit frame's
    int failed = SQLITE_OK;       // a commit SQLite was told was written could not be: refuse the rest
    long long systemWrites = 0;
    // Syncs handed to another thread: through a descriptor of its own (syncing one syncs the
    // file), never the system file's, which only SQLite's thread touches.
    int syncFd = -1;
    bool syncedOnce = false;      // the first sync of a log also syncs its folder: SQLite's own
    bool commitWritten = false;   // a commit frame went out since the last sync
    bool syncLater = false;
    std::future<int> pendingSync;
};

sqlite3_vfs *systemVfs = nullptr;
std::atomic<int (*)(int)> syncForTests{nullptr};

int syncDescriptor(int fd)
{
    if (int (*sync)(int) = syncForTests.load())
        return sync(fd);
    return fdatasync(fd) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

// Waits for the sync handed over, if any; a failed one fails the log for good.
int settleSync(LogFile *log)
{
    if (log->pendingSync.valid()) {
        if (const int rc = log->pendingSync.get(); rc != SQLITE_OK && !log->failed)
            log->failed = rc;
    }
    return log->failed;
}

LogFile *asLog(sqlite3_file *file) { return reinterpret_cast<LogFile *>(file); }

int writeOut(LogFile *log)
{
    if (log->used == 0)
        return SQLITE_OK;
    const int rc = log->real->pMethods->xWrite(log->real, log->buffer, log->used, log->start);
    ++log->systemWrites;
    log->used = 0;
    return rc;
}

int logClose(sqlite3_file *file)
{
    LogFile *log = asLog(file);
    settleSync(log);
    writeOut(log);
    const int rc = log->real->pMethods->xClose(log->real);
    if (log->syncFd >= 0)
        ::close(log->syncFd);
    std::free(log->buffer);
    log->~LogFile();
    return rc;
}

// Everything but writes sees the file as written: what is gathered goes out first.
template<typename Then>
int writtenOutThen(sqlite3_file *file, Then then)
{
    LogFile *log = asLog(file);
    if (log->failed)
        return log->failed;
    if (const int rc = writeOut(log); rc != SQLITE_OK)
        return rc;
    return then(log->real);
}

// The same after a sync handed over has ended: what changes the file, or asks for more than
// its reading, comes after that sync.
template<typename Then>
int syncedAndWrittenOutThen(sqlite3_file *file, Then then)
{
    if (const int rc = settleSync(asLog(file)); rc != SQLITE_OK)
        return rc;
    return writtenOutThen(file, then);
}

int logRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    return writtenOutThen(file, [&](sqlite3_file *real) { return real->pMethods->xRead(real, data, amount, offset); });
}

// SQLite writes a frame as its header, then its page; a commit frame's header names the file's
// size in pages (nothing, for other frames). The commit goes to the system with its last page.
bool isCommitFrameHeader(const void *data, int amount, sqlite3_int64 offset)
{
    if (amount != kFrameHeaderBytes || offset < kLogHeaderBytes)
        return false;
    const auto *bytes = static_cast<const unsigned char *>(data);
    return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    LogFile *log = asLog(file);
    if (const int rc = settleSync(log); rc != SQLITE_OK)
        return rc;
    const bool endsCommit = std::exchange(log->commitFrameOpen, false);
    if (offset == 0)
        log->commitWritten = false; // a log begun again: its header's sync is not a commit's
    if (log->used > 0 && (offset != log->start + log->used || log->used + amount > kBufferBytes)) {
        if (const int rc = writeOut(log); rc != SQLITE_OK)
            return rc;
    }
    if (amount > kBufferBytes) {
        ++log->systemWrites;
        return log->real->pMethods->xWrite(log->real, data, amount, offset);
    }
    if (!log->buffer) {
        log->buffer = static_cast<unsigned char *>(std::malloc(kBufferBytes));
        if (!log->buffer) {
            ++log->systemWrites;
            return log->real->pMethods->xWrite(log->real, data, amount, offset);
        }
    }
    if (log->used == 0)
        log->start = offset;
    std::memcpy(log->buffer + log->used, data, std::size_t(amount));
    log->used += amount;
    if (endsCommit) {
        log->commitWritten = true;
        return writeOut(log);
    }
    log->commitFrameOpen = isCommitFrameHeader(data, amount, offset);
    return SQLITE_OK;
}

int logTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return syncedAndWrittenOutThen(file, [&](sqlite3_file *real) { return real->pMethods->xTruncate(real, size); });
}

int logSync(sqlite3_file *file, int flags)
{
    LogFile *log = asLog(file);
    return syncedAndWrittenOutThen(file, [&](sqlite3_file *real) {
        // Only a commit's own sync is handed over (a new log's header is synced before its
        // frames, and the first sync syncs the folder too).
        const bool handOver = std::exchange(log->syncLater, false) && log->commitWritten && log->syncedOnce && log->syncFd >= 0;
        log->commitWritten = false;
        if (handOver) {
            try {
                log->pendingSync = std::async(std::launch::async, syncDescriptor, log->syncFd);
                return SQLITE_OK;
            } catch (const std::system_error &) {
                // No thread to be had: sync here.
            }
        }
        const int rc = real->pMethods->xSync(real, flags);
        log->syncedOnce = log->syncedOnce || rc == SQLITE_OK;
        return rc;
    });
}

int logFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return writtenOutThen(file, [&](sqlite3_file *real) { return real->pMethods->xFileSize(real, size); });
}

int logLock(sqlite3_file *file, int level) { return asLog(file)->real->pMethods->xLock(asLog(file)->real, level); }
int logUnlock(sqlite3_file *file, int level) { return asLog(file)->real->pMethods->xUnlock(asLog(file)->real, level); }
int logCheckReservedLock(sqlite3_file *file, int *out)
{
    return asLog(file)->real->pMethods->xCheckReservedLock(asLog(file)->real, out);
}

int logFileControl(sqlite3_file *file, int op, void *arg)
{
    return syncedAndWrittenOutThen(file, [&](sqlite3_file *real) { return real->pMethods->xFileControl(real, op, arg); });
}

int logSectorSize(sqlite3_file *file) { return asLog(file)->real->pMethods->xSectorSize(asLog(file)->real); }
int logDeviceCharacteristics(sqlite3_file *file)
{
    return asLog(file)->real->pMethods->xDeviceCharacteristics(asLog(file)->real);
}

// Version 1: SQLite maps and shares memory through the database file only, never the log.
const sqlite3_io_methods kLogMethods = {1,
                                        logClose,
                                        logRead,
                                        logWrite,
                                        logTruncate,
                                        logSync,
                                        logFileSize,
                                        logLock,
                                        logUnlock,
                                        logCheckReservedLock,
                                        logFileControl,
                                        logSectorSize,
                                        logDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int openFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    if (!(flags & SQLITE_OPEN_WAL))
        return systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
    LogFile *log = asLog(file);
    new (log) LogFile();
    log->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(LogFile));
    const int rc = systemVfs->xOpen(systemVfs, name, log->real, flags, outFlags);
    log->base.pMethods = rc == SQLITE_OK ? &kLogMethods : nullptr;
    if (rc == SQLITE_OK && name)
        log->syncFd = ::open(name, O_RDONLY | O_CLOEXEC); // none: every sync stays on SQLite's thread
    else
        log->~LogFile();
    return rc;
}

LogFile *logOf(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || !file
        || file->pMethods != &kLogMethods)
        return nullptr;
    return asLog(file);
}

} // namespace

const char *vfsName()
{
    static sqlite3_vfs vfs;
    static std::once_flag registered;
    std::call_once(registered, [] {
        systemVfs = sqlite3_vfs_find(nullptr);
        vfs = *systemVfs; // the system's own calls, with its own data
        vfs.zName = "tolvex-gathered-log";
        vfs.pNext = nullptr;
        vfs.szOsFile = std::max<int>(systemVfs->szOsFile, int(sizeof(LogFile)) + systemVfs->szOsFile);
        vfs.xOpen = &openFile;
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

int flush(sqlite3 *db)
{
    LogFile *log = logOf(db);
    if (!log || log->failed)
        return log ? log->failed : SQLITE_OK;
    const int rc = writeOut(log);
    if (rc != SQLITE_OK)
        log->failed = rc;
    return rc;
}

void syncNextCommitLater(sqlite3 *db)
{
    if (LogFile *log = logOf(db))
        log->syncLater = true;
}

int awaitSync(sqlite3 *db)
{
    LogFile *log = logOf(db);
    if (!log)
        return SQLITE_OK;
    log->syncLater = false;
    return settleSync(log);
}

void setSyncForTests(int (*sync)(int fd)) { syncForTests.store(sync); }

long long systemWrites(sqlite3 *db)
{
    const LogFile *log = logOf(db);
    return log ? log->systemWrites : -1;
}

} // namespace tolvex::docdb::gatheredLogWrites
