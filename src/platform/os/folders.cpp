/*
 * Works out where the program keeps its files, letting environment variables override the standard
 * locations. The paths are computed afresh on each call, and only ensureDataDir touches the disk,
 * so it has to run before anything is written below the data folder.
 */
#include "platform/os/folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <sys/stat.h>

namespace tolvex::os {

namespace {
QString fromEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    // A relative value is resolved against the current directory: "data/../shop/" in /home/u
    // becomes "/home/u/shop".
    return value.isEmpty() ? QString() : QDir::cleanPath(QDir(value).absolutePath());
}
} // namespace

QString Folders::dataDir()
{
    if (QString env = fromEnv("TOLVEX_DATA_DIR"); !env.isEmpty())
        return env;
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tolvex"));
}

QString Folders::ensureDataDir()
{
    const QString dir = dataDir();
    if (!QDir().mkpath(dir))
        throw FolderError(QStringLiteral("Cannot create the data folder %1").arg(dir).toStdString());
    // Bills, customers and pending sign-in links: the owner's alone, whatever the umask.
    if (::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        throw FolderError(QStringLiteral("Cannot protect the data folder %1").arg(dir).toStdString());
    // mkpath also succeeds for a folder that already exists, so creating a file is the real test
    // of writing. The probe removes itself when it goes out of scope.
    QTemporaryFile probe(dir + QStringLiteral("/.write-check-XXXXXX"));
    if (!probe.open())
        throw FolderError(QStringLiteral("Cannot write to the data folder %1: %2").arg(dir, probe.errorString()).toStdString());
    return dir;
}

QString Folders::documentsDir()
{
    if (QString env = fromEnv("TOLVEX_DOCUMENTS_DIR"); !env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString Folders::tempDir() { return QDir::tempPath(); }

QString Folders::appSupportDir() { return dataPath(QStringLiteral("support")); }

QString Folders::dataPath(const QString &relative) { return dataDir() + QLatin1Char('/') + relative; }

} // namespace tolvex::os
