/*
 * Fetches named text values from a remote configuration service and serves them over local
 * defaults. fetch() stores an answer without showing it to readers; activate() makes it the set
 * that getValue() and keys() consult. Values stay text until a RemoteValue accessor converts them.
 * The fetch coroutine can outlive its client, so it looks at a weak reference before touching
 * members again.
 */
#include "platform/remote_config/remote_config.h"

#include "platform/async/abandoned.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace tolvex::remote_config {

namespace {

// Flags are spelled with words that asBool() reads back; a type that QVariant cannot convert to
// text becomes empty.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Drawn once per process, so every client in one run sends the same id and the next run sends a
// new one.
QString instanceId()
{
    static const QString id = QString::number(QRandomGenerator::system()->generate64(), 16);
    return id;
}

} // namespace

RemoteConfigError::RemoteConfigError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind)
{
}

// Case and outer spaces do not matter: " Yes " is true, while "2", an empty text and any word
// outside the list are false.
bool RemoteValue::asBool() const
{
    static const QStringList truthy{QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("t"),
                                    QStringLiteral("yes"), QStringLiteral("y"), QStringLiteral("on")};
    return truthy.contains(m_text.trimmed().toLower());
}

// Text that is not a whole number in range gives 0, so "12.5" is 0 here but 12.5 from asDouble().
qint64 RemoteValue::asInt() const
{
    bool ok = false;
    const qint64 value = m_text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

double RemoteValue::asDouble() const
{
    bool ok = false;
    const double value = m_text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

RemoteConfig::RemoteConfig(http::HttpClient &http) : m_http(http) {}
RemoteConfig::RemoteConfig(state::AppScope &scope) : m_http(scope.get<http::HttpClient>()) {}
RemoteConfig::~RemoteConfig() = default;

void RemoteConfig::setConfigSettings(ConfigSettings settings) { m_settings = settings; }

void RemoteConfig::setDefaults(const Defaults &defaults)
{
    // The new defaults replace the old set completely; they are not merged into it.
    m_defaults.clear();
    for (const auto &[key, value] : defaults)
        m_defaults.emplace_back(key, textOf(value));
}

QCoro::Task<> RemoteConfig::fetch()
{
    const Timestamp now = Clock::now();
    const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(m_settings.minimumFetchInterval);
    // Only a success sets the time, so a failed fetch may be repeated at once. With an interval of
    // 60 minutes and an answer at 10:00, a call at 10:59 returns quietly as throttled and one at
    // 11:00 goes out.
    if (m_lastFetchTime && m_fetched && now.micros() - m_lastFetchTime->micros() < interval.count()) {
        m_lastFetchStatus = FetchStatus::Throttled;
        co_return;
    }
    // The answer may come after this client is gone (its scope closed while the service was
    // still reading): then it is dropped and nothing of the client is touched.
    const std::weak_ptr<const bool> alive = m_alive;
    const auto gone = [] { return async::AbandonedError("The remote configuration closed before its fetch was answered"); };
    Entries entries;
    try {
        entries = co_await requestEntries();
    } catch (...) {
        // Tested before the status is written, since that member is gone along with the client.
        if (alive.expired())
            throw gone();
        m_lastFetchStatus = FetchStatus::Failure;
        throw;
    }
    if (alive.expired())
        throw gone();
    m_fetched = std::move(entries);
    // Taken again after the answer, so the interval runs from its arrival and not from the
    // request.
    m_lastFetchTime = Clock::now();
    m_lastFetchStatus = FetchStatus::Success;
}

QCoro::Task<RemoteConfig::Entries> RemoteConfig::requestEntries()
{
    const auto &deployment = DeploymentConfig::current();
    QUrl url(deployment.remoteConfigUrl);
    // Appended to the path of the configured address, so a base path of "/rc" is kept and gives
    // "/rc/v1/projects/...".
    url.setPath(url.path() + QStringLiteral("/v1/projects/%1/namespaces/firebase:fetch").arg(deployment.projectId));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), deployment.webApiKey);
    url.setQuery(query);
    QJsonObject body{{QStringLiteral("appInstanceId"), instanceId()},
                     {QStringLiteral("appId"), deployment.projectId},
                     {QStringLiteral("appVersion"), QCoreApplication::applicationVersion()}};

    http::HttpResponse response;
    try {
        // The client may be destroyed during this wait, so the code after it uses locals only;
        // keep members out of it, because fetch() checks for that only once this coroutine has
        // ended.
        response = co_await m_http.postJson(std::move(url), std::move(body), {}, m_settings.fetchTimeout);
    } catch (const http::HttpError &e) {
        const auto kind = e.kind() == http::HttpError::Kind::Timeout ? RemoteConfigError::Kind::Timeout
                                                                    : RemoteConfigError::Kind::Unreachable;
        throw RemoteConfigError(kind, QStringLiteral("Remote config fetch failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!response.isSuccess()) {
        throw RemoteConfigError(RemoteConfigError::Kind::Server,
                                QStringLiteral("Remote config fetch failed: HTTP %1").arg(response.statusCode));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    // Covers unparsable text as well, for which fromJson() returns a null document.
    if (!document.isObject())
        throw RemoteConfigError(RemoteConfigError::Kind::Malformed, QStringLiteral("Remote config answer is not a JSON object"));
    const QJsonObject root = document.object();
    Entries entries;
    const QJsonValue rawEntries = root.value(QStringLiteral("entries"));
    if (rawEntries.isUndefined() || rawEntries.isNull())
        co_return entries; // no template: every key keeps its default
    if (!rawEntries.isObject())
        throw RemoteConfigError(RemoteConfigError::Kind::Malformed, QStringLiteral("Remote config \"entries\" is not an object"));
    const QJsonObject object = rawEntries.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type rejects the whole answer, so fetch() keeps the set it had and
        // never stores half of a new one.
        if (!it.value().isString()) {
            throw RemoteConfigError(RemoteConfigError::Kind::Malformed,
                                    QStringLiteral("Remote config value of \"%1\" is not a text").arg(it.key()));
        }
        entries[it.key()] = it.value().toString();
    }
    co_return entries;
}

QCoro::Task<bool> RemoteConfig::activate()
{
    // False means that nothing changed for readers. A first answer without entries still counts as
    // a change, because an empty set differs from having none.
    if (!m_fetched || m_fetched == m_active)
        co_return false;
    // The set is swapped whole, so a key missing from the new answer falls back to its default.
    m_active = m_fetched;
    co_return true;
}

QCoro::Task<bool> RemoteConfig::fetchAndActivate()
{
    // A failed fetch throws past the activation, but a throttled one returns normally, so an
    // earlier answer not yet activated takes effect now.
    co_await fetch();
    co_return co_await activate();
}

RemoteValue RemoteConfig::getValue(const QString &key) const
{
    // A remote value wins even when its text is empty; a key found in neither place gives an empty
    // text marked Static.
    if (m_active) {
        if (auto it = m_active->find(key); it != m_active->end())
            return RemoteValue(it->second, ValueSource::Remote);
    }
    for (const auto &[name, text] : m_defaults) {
        if (name == key)
            return RemoteValue(text, ValueSource::Default);
    }
    return RemoteValue(QString(), ValueSource::Static);
}

QStringList RemoteConfig::keys() const
{
    QStringList result;
    // Defaults come first in their given order, then the active remote keys that have no default;
    // fetched keys stay out until activated.
    for (const auto &entry : m_defaults)
        result << entry.first;
    if (m_active) {
        for (const auto &entry : *m_active) {
            if (!result.contains(entry.first))
                result << entry.first;
        }
    }
    return result;
}

} // namespace tolvex::remote_config
