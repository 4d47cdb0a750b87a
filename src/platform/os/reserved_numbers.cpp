#include "platform/os/reserved_numbers.h"

#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace tolvex::os {

namespace {

// Every record is read, changed and written under it: two blocks recorded at once (by the
// database's thread and a worker) both stay.
std::mutex &recordLock()
{
    static std::mutex lock;
    return lock;
}

// A record that names a block: two whole numbers, the first not above the second.
std::optional<ReservedBlock> reservedBlockOf(const QJsonValue &value)
{
    const QJsonArray pair = value.toArray();
    if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
        return std::nullopt;
    const double from = pair.at(0).toDouble();
    const double to = pair.at(1).toDouble();
    if (from != int(from) || to != int(to) || from < 0 || from > to)
        return std::nullopt;
    return ReservedBlock{int(from), int(to)};
}

std::map<QString, ReservedBlock> readUnlocked(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog::failure(QString(), QStringLiteral("The reserved numbers in %1 cannot be read: %2").arg(path, file.errorString()));
        return {};
    }
    // A few blocks: far below this.
    const QByteArray text = file.read(1 << 20);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text, &error);
    std::map<QString, ReservedBlock> blocks;
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        debugLog::failure(QString(), QStringLiteral("The reserved numbers in %1 are damaged and are passed over").arg(path));
        return blocks;
    }
    const QJsonObject all = json.object();
    for (auto each = all.begin(); each != all.end(); ++each)
        if (const std::optional<ReservedBlock> block = reservedBlockOf(each.value()))
            blocks.emplace(each.key(), *block);
    return blocks;
}

// Waits until the folder's entries (a file renamed into it) are on the disk.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FolderError(QStringLiteral("Cannot open the folder %1").arg(folder).toStdString());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw FolderError(QStringLiteral("Cannot write the folder %1 to the disk").arg(folder).toStdString());
}

} // namespace

std::map<QString, ReservedBlock> readReservedBlocks(const QString &path)
{
    const std::lock_guard<std::mutex> hold(recordLock());
    return readUnlocked(path);
}

std::optional<ReservedBlock> reservedBlock(const QString &path, const QString &key)
{
    const std::map<QString, ReservedBlock> blocks = readReservedBlocks(path);
    const auto found = blocks.find(key);
    return found == blocks.end() ? std::nullopt : std::optional<ReservedBlock>(found->second);
}

ReservedBlock recordReservedBlock(const QString &path, const QString &key, ReservedBlock block)
{
    const std::lock_guard<std::mutex> hold(recordLock());
    std::map<QString, ReservedBlock> blocks = readUnlocked(path);
    if (const auto found = blocks.find(key); found != blocks.end() && found->second.to >= block.to)
        return found->second;
    blocks[key] = block;
    QJsonObject all;
    for (const auto &[each, recorded] : blocks)
        all.insert(each, QJsonArray{recorded.from, recorded.to});
    // Flushed to the disk and renamed over the old record; then the folder's entry for it.
    writePrivateFile(path, QJsonDocument(all).toJson(QJsonDocument::Compact));
    syncFolder(QFileInfo(path).absolutePath());
    return block;
}

} // namespace tolvex::os
