#include "platform/prefs/prefs.h"

#include "platform/clock/clock.h"
#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>

namespace tolvex {

using Json = nlohmann::ordered_json;

struct Prefs::Data {
    Json values = Json::object();
};

namespace {
const QString kPrefsComponent = QStringLiteral("Prefs");
std::function<void()> &writeObserver()
{
    static std::function<void()> observer;
    return observer;
}
} // namespace

// The file as the window's thread and the lagging writes' thread both write it: one write at a
// time, and never one older than the file already holds.
struct Prefs::File {
    QString path;
    std::mutex lock;
    quint64 written = 0; // the generation of the newest text written (or tried)

    bool write(const std::string &text, quint64 generation)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (generation <= written)
            return true; // newer contents are there already
        written = generation;
        if (const auto &observer = writeObserver())
            observer();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            return false;
        }
        // Owner-only before the first byte: the file holds the shop's payment and printer set-up.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const auto size = static_cast<qint64>(text.size());
        // A short write or a failed flush (a full disk) must not commit: the old file stays.
        if (file.write(text.data(), size) != size || !file.flush()) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
            file.cancelWriting();
            return false;
        }
        if (!file.commit()) {
            debugLog::failure(kPrefsComponent, QStringLiteral("Cannot save %1: %2").arg(path, file.errorString()));
            return false;
        }
        return true;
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
    std::string text = m_data->values.dump(1, ' ', false, Json::error_handler_t::replace);
    if (static_cast<qint64>(text.size()) > kMaxFileBytes) {
        m_refusedForSize = true;
        debugLog::failure(kPrefsComponent, QStringLiteral("Not saved: %1 would grow past %2 bytes").arg(m_filePath, QString::number(kMaxFileBytes)));
        return std::nullopt;
    }
    return text;
}

bool Prefs::store()
{
    const std::optional<std::string> text = contents();
    return text && m_file->write(*text, ++m_generation);
}

void Prefs::storeSoon()
{
    std::optional<std::string> text = contents();
    if (!text)
        return;
    m_writes->start([file = m_file, text = std::move(*text), generation = ++m_generation] { file->write(text, generation); });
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
bool put(Json &values, const QString &key, Json value, const std::function<bool()> &store, const bool &refusedForSize)
{
    const std::string name = key.toStdString();
    const auto found = values.find(name);
    std::optional<Json> previous = found == values.end() ? std::nullopt : std::optional<Json>(std::move(*found));
    values[name] = std::move(value);
    if (store())
        return true;
    if (refusedForSize) {
        if (previous)
            values[name] = std::move(*previous);
        else
            values.erase(name);
    }
    return false;
}
} // namespace

bool Prefs::setString(const QString &key, const QString &value)
{
    return put(m_data->values, key, value.toStdString(), [this] { return store(); }, m_refusedForSize);
}

void Prefs::setStringSoon(const QString &key, const QString &value)
{
    put(m_data->values, key, value.toStdString(), [this] {
        storeSoon();
        return !m_refusedForSize;
    }, m_refusedForSize);
}

bool Prefs::setInt(const QString &key, qint64 value)
{
    return put(m_data->values, key, static_cast<std::int64_t>(value), [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setDouble(const QString &key, double value)
{
    return put(m_data->values, key, value, [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setBool(const QString &key, bool value)
{
    return put(m_data->values, key, value, [this] { return store(); }, m_refusedForSize);
}

bool Prefs::setStringList(const QString &key, const QStringList &value)
{
    Json list = Json::array();
    for (const auto &item : value)
        list.push_back(item.toStdString());
    return put(m_data->values, key, std::move(list), [this] { return store(); }, m_refusedForSize);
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
    if (m_data->values.erase(key.toStdString()) == 0)
        return true;
    return store();
}

bool Prefs::clear()
{
    m_data->values = Json::object();
    return store();
}

} // namespace tolvex
