#include "platform/prefs/prefs.h"

#include "platform/clock/clock.h"
#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace tolvex {

using Json = nlohmann::ordered_json;

struct Prefs::Data {
    Json values = Json::object();
    // Each key's line of the file as last written (`"key": value`): a change writes the whole
    // file, but only the changed value is written out as text again.
    std::unordered_map<std::string, std::string> lines;

    void changed(const std::string &key) { lines.erase(key); }
    void changedAll() { lines.clear(); }
};

namespace {
const QString kPrefsComponent = QStringLiteral("Prefs");
std::function<void()> &writeObserver()
{
    static std::function<void()> observer;
    return observer;
}
std::function<void()> &syncObserver()
{
    static std::function<void()> observer;
    return observer;
}

// Waits until the file at `path` and its folder's entry for it are on the disk.
void syncToDisk(const QString &path)
{
    for (const QString &each : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(QFile::encodeName(each).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

// The file as the window's thread and the lagging writes' thread both write it: one write at a
// time, and never one older than the file already holds. The new text goes to a temporary file
// that then replaces the old one, so a crash mid-write leaves the previous contents. A write
// from the window's thread does not wait for the disk to confirm it: that wait (hundreds of
// milliseconds for a file near its bound) is done on the writes' thread right after, and until
// then only a power cut could lose the change.
struct Prefs::File {
    QString path;
    std::mutex lock;
    quint64 written = 0; // the generation of the newest text written (or tried)
    std::atomic<bool> syncQueued{false};

    enum class Wait { forTheDisk, notForTheDisk };

    bool write(const std::string &text, quint64 generation, Wait wait)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (generation <= written)
            return true; // newer contents are there already
        written = generation;
        if (const auto &observer = writeObserver())
            observer();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Owner-only from its first byte: the file holds the shop's payment and printer set-up.
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        if (!file.open()) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            return false;
        }
        const auto size = static_cast<qint64>(text.size());
        // A short write or a failed flush (a full disk) must not replace anything: the old file
        // stays.
        if (file.write(text.data(), size) != size || !file.flush()
            || (wait == Wait::forTheDisk && ::fdatasync(file.handle()) != 0)) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            return false;
        }
        if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot save %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        file.setAutoRemove(false); // it is the file now
        return true;
    }

    // Waits for the disk to hold what write() left to the system, once for any number of
    // writes that came meanwhile.
    void sync()
    {
        syncQueued = false;
        if (const auto &observer = syncObserver())
            observer();
        // Without the lock: a write meanwhile replaces the file and asks for a sync of its own.
        syncToDisk(path);
    }
};

Prefs::Prefs(QString filePath)
    : m_filePath(std::move(filePath)), m_data(std::make_unique<Data>()), m_file(std::make_shared<File>()),
      m_writes(std::make_unique<QThreadPool>())
{
    m_file->path = m_filePath;
    m_writes->setMaxThreadCount(1);
    load();
}

Prefs::~Prefs() { waitForWrites(); }

void Prefs::setWriteObserverForTests(std::function<void()> observer) { writeObserver() = std::move(observer); }
void Prefs::setSyncObserverForTests(std::function<void()> observer) { syncObserver() = std::move(observer); }

void Prefs::waitForWrites() { m_writes->waitForDone(); }

namespace {

// A name beside `filePath` that no earlier damaged copy holds.
QString asideName(const QString &filePath)
{
    const QString stamp = Clock::now().toLocalDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = filePath + QStringLiteral(".corrupt-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}
} // namespace

void Prefs::load()
{
    m_data->values = Json::object();
    m_data->changedAll();
    m_loadProblem.clear();
    m_writable = true;
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // What cannot be read is not known to be damaged: it stays as it is, and nothing is written
    // over it while the program runs.
    QByteArray bytes;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else if (file.size() <= kMaxFileBytes) {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            problem = file.errorString();
    }
    if (!problem.isEmpty()) {
        m_writable = false;
        m_loadProblem = QStringLiteral("Cannot read %1: %2").arg(m_filePath, problem);
        debugLog::failure(kPrefsComponent, m_loadProblem);
        return;
    }
    const qint64 size = file.size();
    file.close();
    QString damage = size > kMaxFileBytes ? QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes)
                                          : json::limitProblem(bytes, json::kSettingsLimits);
    if (damage.isEmpty()) {
        Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            m_data->values = std::move(parsed);
            return;
        }
        damage = QStringLiteral("not a JSON object");
    }
    // Damaged: keep the bytes for inspection and start afresh.
    const QString aside = asideName(m_filePath);
    if (!QFile::rename(m_filePath, aside)) {
        m_writable = false;
        m_loadProblem = QStringLiteral("Preferences file %1 is damaged (%2) and could not be moved aside").arg(m_filePath, damage);
        debugLog::failure(kPrefsComponent, m_loadProblem);
        return;
    }
    m_loadProblem = QStringLiteral("Preferences file %1 was damaged (%2); kept as %3").arg(m_filePath, damage, aside);
    debugLog::warning(kPrefsComponent, m_loadProblem);
}

void Prefs::reload()
{
    waitForWrites();
    load();
}

std::optional<std::string> Prefs::contents()
{
    m_refusedForSize = false;
    if (!m_writable) {
        debugLog::failure(kPrefsComponent, QStringLiteral("Not saved: %1 could not be read and is left as it is").arg(m_filePath));
        return std::nullopt;
    }
    // {\n "a": 1,\n "b": [...]\n}: every line is taken as last written unless it changed.
    std::vector<const std::string *> lines;
    lines.reserve(m_data->values.size());
    std::size_t size = 3;
    for (auto it = m_data->values.begin(); it != m_data->values.end(); ++it) {
        auto line = m_data->lines.find(it.key());
        if (line == m_data->lines.end())
            line = m_data->lines.emplace(it.key(), Json(it.key()).dump() + ": " + it.value().dump(-1, ' ', false, Json::error_handler_t::replace))
                       .first;
        lines.push_back(&line->second);
        size += line->second.size() + 3;
    }
    if (static_cast<qint64>(size) > kMaxFileBytes) {
        m_refusedForSize = true;
        debugLog::failure(kPrefsComponent, QStringLiteral("Not saved: %1 would grow past %2 bytes").arg(m_filePath, QString::number(kMaxFileBytes)));
        return std::nullopt;
    }
    std::string text;
    text.reserve(size);
    text += '{';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += i == 0 ? "\n " : ",\n ";
        text += *lines[i];
    }
    text += lines.empty() ? "}" : "\n}";
    return text;
}

bool Prefs::store()
{
    const std::optional<std::string> text = contents();
    if (!text || !m_file->write(*text, ++m_generation, File::Wait::notForTheDisk))
        return false;
    if (!m_file->syncQueued.exchange(true))
        m_writes->start([file = m_file] { file->sync(); });
    return true;
}

void Prefs::storeSoon()
{
    std::optional<std::string> text = contents();
    if (!text)
        return;
    m_writes->start([file = m_file, text = std::move(*text), generation = ++m_generation] {
        file->write(text, generation, File::Wait::forTheDisk);
    });
}

namespace {
const Json *lookup(const Json &values, const QString &key)
{
    auto it = values.find(key.toStdString());
    return it == values.end() ? nullptr : &*it;
}
QString qstr(const Json &v) { return QString::fromStdString(v.get<std::string>()); }
} // namespace

std::optional<QString> Prefs::getString(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return qstr(*v);
}

std::optional<qint64> Prefs::getInt(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<double> Prefs::getDouble(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v || !v->is_number_float())
        return std::nullopt;
    return v->get<double>();
}

std::optional<bool> Prefs::getBool(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<QStringList> Prefs::getStringList(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList list;
    for (const auto &item : *v) {
        if (!item.is_string())
            return std::nullopt;
        list << qstr(item);
    }
    return list;
}

QVariant Prefs::get(const QString &key) const
{
    const Json *v = lookup(m_data->values, key);
    if (!v)
        return {};
    if (v->is_string())
        return qstr(*v);
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number_integer())
        return QVariant::fromValue(v->get<qint64>());
    if (v->is_number_float())
        return v->get<double>();
    if (auto list = getStringList(key))
        return *list;
    return {};
}

namespace {
// Sets the value and writes the file through `store`; a value refused for the file's size is
// not kept either, so that the changes after it still fit.
template<typename Data>
bool put(Data &data, const QString &key, Json value, const std::function<bool()> &store, const bool &refusedForSize)
{
    Json &values = data.values;
    const std::string name = key.toStdString();
    const auto found = values.find(name);
    std::optional<Json> previous = found == values.end() ? std::nullopt : std::optional<Json>(std::move(*found));
    values[name] = std::move(value);
    data.changed(name);
    if (store())
        return true;
    if (refusedForSize) {
        if (previous)
            values[name] = std::move(*previous);
        else
            values.erase(name);
        data.changed(name);
    }
    return false;
}
} // namespace

bool Prefs::setString(const QString &key, const QString &value)
{
    return put(*m_data, key, value.toStdString(), [this] { return store(); }, m_refusedForSize);
}

void Prefs::setStringSoon(const QString &key, const QString &value)
{
    put(*m_data, key, value.toStdString(), [this] {
        storeSoon();
        return !m_refusedForSize;
    }, m_refusedForSize);
}

bool Prefs::setInt(const QString &key, qint64 value)
{
    return put(*m_data, key, static_cast<std::int64_t>(value), [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setDouble(const QString &key, double value)
{
    return put(*m_data, key, value, [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setBool(const QString &key, bool value)
{
    return put(*m_data, key, value, [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setStringList(const QString &key, const QStringList &value)
{
    Json list = Json::array();
    for (const auto &item : value)
        list.push_back(item.toStdString());
    return put(*m_data, key, std::move(list), [this] { return store(); }, m_refusedForSize);
}

bool Prefs::containsKey(const QString &key) const { return lookup(m_data->values, key) != nullptr; }

QStringList Prefs::keys() const
{
    QStringList result;
    for (const auto &[k, v] : m_data->values.items())
        result << QString::fromStdString(k);
    return result;
}

bool Prefs::remove(const QString &key)
{
    const std::string name = key.toStdString();
    if (m_data->values.erase(name) == 0)
        return true;
    m_data->changed(name);
    return store();
}

bool Prefs::clear()
{
    m_data->values = Json::object();
    m_data->changedAll();
    return store();
}

} // namespace tolvex
