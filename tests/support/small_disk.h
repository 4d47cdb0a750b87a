#pragma once

// A file system of its own for one test, a few kilobytes large: what the test puts there meets a
// full disk once fill() has taken the room. It is mounted in a mount namespace of the calling
// thread's own, so only that thread and the programs it starts see it, and nothing of it is left
// on the machine when the test ends. Only where the test may mount (as root); available() says.

#include <QString>
#include <QTemporaryDir>

namespace tolvex::test {

class SmallDisk {
public:
    // `files`: how many files and folders it can hold (its root among them), 0 for the default.
    explicit SmallDisk(qint64 bytes, qint64 files = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool available() const { return m_problem.isEmpty(); }
    // Why it is not available.
    QString problem() const { return m_problem; }
    // Where it is mounted.
    QString path() const { return m_mountPoint.path(); }

    // Takes every byte still free, with a file of its own.
    void fill();
    // Gives back what fill() took.
    void makeRoom();
    // Takes every file it can still hold (made with a bound on them), with empty files of its own:
    // no file can be made there, while bytes are left for the files already there.
    void fillFiles();

private:
    QTemporaryDir m_mountPoint;
    QString m_problem;
};

} // namespace tolvex::test
