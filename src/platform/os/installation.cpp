/*
 * Works out which version and build the program counts as: it starts from the compiled-in numbers
 * and replaces them with those of version.json when the executable lies in a bin folder with a
 * usable record. The installer's stamp is looked for separately, so a per-user folder is reported
 * even when the record cannot be read.
 */
#include "platform/os/installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvex::os {

namespace {

constexpr qint64 kVersionFileMaxBytes = 4096;
const QString kInstallerStamp = QStringLiteral(".tolvex-installation");

} // namespace

Installation Installation::of(const QString &executablePath)
{
    Installation installation{QStringLiteral(TOLVEX_VERSION), TOLVEX_BUILD_NUMBER, {}};
    const QFileInfo executable(executablePath);
    const QString canonical = executable.canonicalFilePath();
    // A path that does not exist has no canonical form, and the compiled-in numbers stand.
    if (canonical.isEmpty())
        return installation;
    QDir binDir = QFileInfo(canonical).absoluteDir();
    if (binDir.dirName() != QLatin1String("bin"))
        return installation;
    QDir root = binDir;
    root.cdUp();

    QFile file(root.filePath(QStringLiteral("share/tolvex/version.json")));
    if (file.open(QIODevice::ReadOnly) && file.size() <= kVersionFileMaxBytes) {
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        const QString version = record.value(QStringLiteral("version")).toString();
        const int build = record.value(QStringLiteral("buildNumber")).toInt(0);
        // Both values are taken or neither: a record with a version but no buildNumber reads as
        // build 0 and changes nothing.
        if (!version.isEmpty() && build > 0) {
            installation.version = version;
            installation.buildNumber = build;
        }
    }
    if (QFileInfo(root.filePath(kInstallerStamp)).isFile())
        installation.perUserDir = root.absolutePath();
    return installation;
}

const Installation &Installation::running()
{
    // The first call settles the answer for the whole process, so the application object must
    // exist by then.
    static const Installation installation =
        of(QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString());
    return installation;
}

} // namespace tolvex::os
