#include "support/small_disk.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tolvex::test {

namespace {

const char *const kFillerName = "/.filler";

// Gives the calling thread a mount namespace of its own, once; what it mounts then stays there.
QString privateMounts()
{
    static const QString problem = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("mounts not made private: ") + QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }();
    return problem;
}

} // namespace

SmallDisk::SmallDisk(qint64 bytes, qint64 files)
{
    m_problem = privateMounts();
    if (!m_problem.isEmpty())
        return;
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (files > 0)
        options += ",nr_inodes=" + QByteArray::number(files);
    if (::mount("tolvex-test", QFile::encodeName(path()).constData(), "tmpfs", 0, options.constData()) != 0)
        m_problem = QStringLiteral("tmpfs not mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
}

SmallDisk::~SmallDisk()
{
    if (available())
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
}

void SmallDisk::fill()
{
    const QByteArray filler = QFile::encodeName(path() + QLatin1String(kFillerName));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) {
    }
    // What is left is less than a block: taken a byte at a time.
    while (::write(fd, block.constData(), 1) > 0) {
    }
    ::close(fd);
}

void SmallDisk::makeRoom() { QFile::remove(path() + QLatin1String(kFillerName)); }

void SmallDisk::fillFiles()
{
    // Bounded, for a disk made without a bound on its files.
    for (int i = 0; i < 100000; ++i) {
        const QByteArray name = QFile::encodeName(path() + QStringLiteral("/.file-filler-%1").arg(i));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        ::close(fd);
    }
}

} // namespace tolvex::test
