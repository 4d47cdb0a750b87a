/*
 * Creates folders and files that only their owner can reach, and replaces a file's content by
 * writing a temporary file beside it and renaming that over the target. Failures are thrown as
 * FolderError through one helper, with the path the caller gave.
 */
#include "platform/os/private_file.h"

#include "platform/os/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::os {

namespace {
[[noreturn]] void fail(const QString &what, const QString &path)
{
    throw FolderError(QStringLiteral("Cannot %1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno))).toStdString());
}
} // namespace

void makePrivateFolder(const QString &folderPath)
{
    if (!QDir().mkpath(folderPath))
        fail(QStringLiteral("create the folder"), folderPath);
    // mkpath leaves an existing folder's mode alone, so the mode is set in either case; parents
    // keep theirs.
    if (::chmod(QFile::encodeName(folderPath).constData(), 0700) != 0)
        fail(QStringLiteral("protect the folder"), folderPath);
}

void makePrivateFile(const QString &filePath)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("create"), filePath);
    // The mode given to open counts only for a new file; an existing one is narrowed here, its
    // content kept.
    const bool protectedOk = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!protectedOk)
        fail(QStringLiteral("protect"), filePath);
}

void writePrivateFile(const QString &filePath, const QByteArray &content)
{
    const QByteArray finalName = QFile::encodeName(filePath);
    // A temporary name of its own for each call (mkostemp creates it new, owner-only): two writes
    // of the same file at once must not truncate or rename each other's half-written copy.
    QByteArray tempName = finalName + ".tmpXXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("write"), filePath);
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    // One write may take only part: if 4096 of 10000 bytes go, the next starts at 4096 with 5904
    // left. Empty content skips the loop and gives an empty file.
    while (done < content.size()) {
        const auto n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // Flushed before the rename, or a power cut could leave the final name on incomplete content.
    const bool written = done == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tempName.constData(), finalName.constData()) != 0) {
        ::unlink(tempName.constData());
        fail(QStringLiteral("write"), filePath);
    }
}

} // namespace tolvex::os
