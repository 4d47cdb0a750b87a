/*
 * Wraps SQLite's default file system in one that passes calls through to the real one, except that
 * writes fail while g_diskFull is set. SQLite allocates room for a wrapper file with the real file
 * right behind it, and fullDiskOpen() opens that real file and puts the wrapper's methods in
 * front. The first FullDisk registers the wrapper, which then stays for the life of the process;
 * the objects themselves only switch the flag.
 */
#include "support/full_disk.h"

#include <atomic>

#include <sqlite3.h>

namespace tolvex::test {

namespace {

// Shared by all files opened through the wrapper, and atomic because connections may write on
// other threads than the test's.
std::atomic<bool> g_diskFull{false};
sqlite3_vfs *g_realVfs = nullptr;
// SQLite keeps pointers to this and to the methods instead of copying them, so they have static
// storage.
sqlite3_vfs g_fullDiskVfs;
sqlite3_io_methods g_fullDiskMethods;

// The real file's own state follows the wrapper's.
struct FullDiskFile {
    sqlite3_file base;
};

// One FullDiskFile past the start of the block is where the real file begins.
sqlite3_file *realFile(sqlite3_file *file) { return reinterpret_cast<sqlite3_file *>(reinterpret_cast<FullDiskFile *>(file) + 1); }
// Looked up per file, since the real file system may choose different methods for different files.
const sqlite3_io_methods &realMethods(sqlite3_file *file) { return *realFile(file)->pMethods; }

int fullDiskWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    if (g_diskFull.load())
        return SQLITE_FULL;
    return realMethods(file).xWrite(realFile(file), data, amount, offset);
}

int fullDiskTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return realMethods(file).xTruncate(realFile(file), size);
}

int fullDiskOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_file *real = realFile(file);
    // Cleared first, so that an open which fails before setting the methods leaves null here
    // rather than leftover memory.
    real->pMethods = nullptr;
    // The real file system gets itself as first argument, not the wrapper, because it may rely on
    // its own data.
    const int rc = g_realVfs->xOpen(g_realVfs, name, real, flags, outFlags);
    // SQLite calls xClose whenever the methods are set, even after a failed open, so the wrapper
    // sets them exactly when the real file did.
    file->pMethods = real->pMethods ? &g_fullDiskMethods : nullptr;
    return rc;
}

void installFullDiskVfs()
{
    // A static initializer runs once; a second run would find the wrapper as the default and make
    // it wrap itself.
    static const bool installed = [] {
        g_realVfs = sqlite3_vfs_find(nullptr);
        g_fullDiskVfs = *g_realVfs;
        g_fullDiskVfs.zName = "tolvex-full-disk";
        // SQLite allocates this many bytes per file, enough for both parts.
        g_fullDiskVfs.szOsFile = int(sizeof(FullDiskFile)) + g_realVfs->szOsFile;
        g_fullDiskVfs.xOpen = &fullDiskOpen;
        g_fullDiskVfs.pNext = nullptr;

        sqlite3_io_methods &m = g_fullDiskMethods;
        // Version 3 tells SQLite that the shared-memory methods and xFetch and xUnfetch are filled
        // in.
        m.iVersion = 3;
        m.xClose = [](sqlite3_file *f) { return realMethods(f).xClose(realFile(f)); };
        m.xRead = [](sqlite3_file *f, void *d, int n, sqlite3_int64 o) { return realMethods(f).xRead(realFile(f), d, n, o); };
        m.xWrite = &fullDiskWrite;
        m.xTruncate = &fullDiskTruncate;
        m.xSync = [](sqlite3_file *f, int flags) { return realMethods(f).xSync(realFile(f), flags); };
        m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) { return realMethods(f).xFileSize(realFile(f), size); };
        m.xLock = [](sqlite3_file *f, int level) { return realMethods(f).xLock(realFile(f), level); };
        m.xUnlock = [](sqlite3_file *f, int level) { return realMethods(f).xUnlock(realFile(f), level); };
        m.xCheckReservedLock = [](sqlite3_file *f, int *out) { return realMethods(f).xCheckReservedLock(realFile(f), out); };
        m.xFileControl = [](sqlite3_file *f, int op, void *arg) { return realMethods(f).xFileControl(realFile(f), op, arg); };
        m.xSectorSize = [](sqlite3_file *f) { return realMethods(f).xSectorSize(realFile(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file *f) { return realMethods(f).xDeviceCharacteristics(realFile(f)); };
        m.xShmMap = [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
            return realMethods(f).xShmMap(realFile(f), region, size, extend, out);
        };
        m.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) { return realMethods(f).xShmLock(realFile(f), offset, n, flags); };
        m.xShmBarrier = [](sqlite3_file *f) { realMethods(f).xShmBarrier(realFile(f)); };
        m.xShmUnmap = [](sqlite3_file *f, int deleteFlag) { return realMethods(f).xShmUnmap(realFile(f), deleteFlag); };
        m.xFetch = [](sqlite3_file *f, sqlite3_int64 offset, int amount, void **out) {
            return realMethods(f).xFetch(realFile(f), offset, amount, out);
        };
        m.xUnfetch = [](sqlite3_file *f, sqlite3_int64 offset, void *at) { return realMethods(f).xUnfetch(realFile(f), offset, at); };
        // The 1 makes it the default, so connections that name no file system use it.
        sqlite3_vfs_register(&g_fullDiskVfs, 1);
        return true;
    }();
    (void)installed;
}

} // namespace

FullDisk::FullDisk() { installFullDiskVfs(); }

// Leaves the disk with room for whatever runs next in the process, as the wrapper stays
// registered.
FullDisk::~FullDisk() { g_diskFull = false; }

void FullDisk::fill() { g_diskFull = true; }

void FullDisk::makeRoom() { g_diskFull = false; }

} // namespace tolvex::test
