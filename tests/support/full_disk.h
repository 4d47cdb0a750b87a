#pragma once

// A full disk for SQLite's files, injected where no small file system can be mounted: while
// fill() holds, every write SQLite makes fails as a full disk makes it fail (SQLITE_FULL), and
// reads go on. It works through SQLite's default file system, which it becomes for connections
// opened after it is made (one at a time in a process).

namespace tolvex::test {

class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    void fill();
    void makeRoom();
};

} // namespace tolvex::test
