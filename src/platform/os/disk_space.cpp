#include "platform/os/disk_space.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tolvex::os {

bool isNoSpaceError(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

bool folderHasNoRoom(const QString &folder)
{
    const QByteArray path =
        QFile::encodeName(QDir(folder).filePath(QStringLiteral(".room-check-") + QUuid::createUuid().toString(QUuid::Id128)));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return isNoSpaceError(errno);
    // One page, synced: a file system that keeps writes back until later reports its lack of
    // room here at the latest.
    const QByteArray page(4096, '\0');
    int failure = 0;
    if (::write(fd, page.constData(), std::size_t(page.size())) != page.size() || ::fdatasync(fd) != 0)
        failure = errno;
    ::close(fd);
    ::unlink(path.constData());
    return isNoSpaceError(failure);
}

NoSpaceNotice &NoSpaceNotice::instance()
{
    static NoSpaceNotice notice;
    return notice;
}

void NoSpaceNotice::report(bool noSpace)
{
    if (m_active.exchange(noSpace) != noSpace)
        Q_EMIT changed();
}

} // namespace tolvex::os
