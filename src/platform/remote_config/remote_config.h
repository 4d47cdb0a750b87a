#pragma once

// The remote-configuration client: in-app defaults, a throttled fetch with a time-out, and
// activation of the fetched values. Values are texts on the wire (as the hosted service sends
// them) and are read through typed getters; a key with no remote or default value reads as
// false, 0 or the empty text.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvex::http {
class HttpClient;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::remote_config {

class RemoteConfigError : public std::runtime_error {
public:
    enum class Kind { Unreachable, Timeout, Server, Malformed };
    RemoteConfigError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct ConfigSettings {
    std::chrono::milliseconds fetchTimeout{std::chrono::seconds(60)};
    // A fetch sooner than this after the last successful one answers the values it brought.
    std::chrono::seconds minimumFetchInterval{std::chrono::hours(12)};
};

enum class ValueSource { Static, Default, Remote };
enum class FetchStatus { NoFetchYet, Success, Throttled, Failure };

// One value as it stands: its text and where it came from.
class RemoteValue {
public:
    RemoteValue() = default;
    RemoteValue(QString text, ValueSource source) : m_text(std::move(text)), m_source(source) {}

    QString asString() const { return m_text; }
    // "1", "true", "t", "yes", "y" and "on" (any case) are true; everything else is false.
    bool asBool() const;
    // 0 when the text is not a whole number.
    qint64 asInt() const;
    // 0 when the text is not a number.
    double asDouble() const;
    ValueSource source() const { return m_source; }

private:
    QString m_text;
    ValueSource m_source = ValueSource::Static;
};

using Defaults = std::vector<std::pair<QString, QVariant>>;

class RemoteConfig {
public:
    explicit RemoteConfig(http::HttpClient &http);
    // Takes the scope's HTTP client.
    explicit RemoteConfig(state::AppScope &scope);
    ~RemoteConfig();
    RemoteConfig(const RemoteConfig &) = delete;
    RemoteConfig &operator=(const RemoteConfig &) = delete;

    void setConfigSettings(ConfigSettings settings);
    const ConfigSettings &configSettings() const { return m_settings; }

    // Replaces the in-app defaults; booleans are kept as "true" / "false".
    void setDefaults(const Defaults &defaults);

    // Fetches the current values from the service (or keeps the last fetched ones when the
    // last successful fetch is younger than the minimum interval). Throws RemoteConfigError
    // when the service is unreachable, too slow, answers an error or something unreadable;
    // the values fetched or activated before stay as they were. An answer that comes after the
    // client is destroyed ends the fetch with async::AbandonedError, touching nothing of it.
    QCoro::Task<> fetch();
    // Makes the last fetched values the active ones; answers whether anything was fetched
    // that was not active yet.
    QCoro::Task<bool> activate();
    QCoro::Task<bool> fetchAndActivate();

    RemoteValue getValue(const QString &key) const;
    bool getBool(const QString &key) const { return getValue(key).asBool(); }
    QString getString(const QString &key) const { return getValue(key).asString(); }
    qint64 getInt(const QString &key) const { return getValue(key).asInt(); }
    double getDouble(const QString &key) const { return getValue(key).asDouble(); }
    // Every key with a default or an active remote value, defaults first in their order.
    QStringList keys() const;

    FetchStatus lastFetchStatus() const { return m_lastFetchStatus; }
    std::optional<Timestamp> lastFetchTime() const { return m_lastFetchTime; }

private:
    using Entries = std::map<QString, QString>;
    QCoro::Task<Entries> requestEntries();

    http::HttpClient &m_http;
    ConfigSettings m_settings;
    std::vector<std::pair<QString, QString>> m_defaults;
    std::optional<Entries> m_fetched;
    std::optional<Entries> m_active;
    std::optional<Timestamp> m_lastFetchTime;
    FetchStatus m_lastFetchStatus = FetchStatus::NoFetchYet;
    // Gone with the client: what a fetch that outlives it looks at before touching it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace tolvex::remote_config
