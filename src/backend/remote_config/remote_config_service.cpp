/*
 * Answers remote-configuration fetches in-process from a local JSON file. install() registers
 * handle() for the configured host; handle() checks path and method, then has readTemplate() run
 * on a worker thread and turns its result into a response. The file is read anew for each accepted
 * fetch, so edits take effect without a restart. Problems travel as text in the Template rather
 * than as exceptions, and are logged by handle().
 */
#include "backend/remote_config/remote_config_service.h"

#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/ui/text_limit.h"

#include <QCoroFuture>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>

#include <nlohmann/json.hpp>

namespace tolvex::backend {

namespace {

// The host that install() registered, kept so that uninstall() removes that one even if the
// deployment address has changed since. Empty means nothing is registered.
QString installedHost;

std::function<void()> &readObserver()
{
    static std::function<void()> observer;
    return observer;
}

int remoteConfigLineOf(const QByteArray &bytes, std::size_t byteOffset)
{
    const auto upTo = bytes.left(static_cast<qsizetype>(std::min<std::size_t>(byteOffset, bytes.size())));
    return static_cast<int>(upTo.count('\n')) + 1;
}

// Strings are taken without their JSON quotes; dump() would keep them.
QString remoteConfigValueText(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

// Three outcomes: no file leaves `exists` false, a file that cannot be used sets `problem`, and
// otherwise the entries are filled. Each failure returns before any entry is added.
RemoteConfigService::Template RemoteConfigService::readTemplate(const QString &filePath)
{
    Template result;
    QFile file(filePath);
    if (!file.exists())
        return result;
    result.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("%1: %2").arg(filePath, file.errorString());
        return result;
    }
    const QByteArray bytes = file.size() <= json::kSettingsLimits.maxBytes ? file.readAll() : QByteArray();
    if (const QString beyond = file.size() > json::kSettingsLimits.maxBytes ? QStringLiteral("too large")
                                                                            : json::limitProblem(bytes, json::kSettingsLimits);
        !beyond.isEmpty()) {
        result.problem = QStringLiteral("%1: line 1: malformed JSON (%2)").arg(filePath, beyond);
        return result;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::parse_error &e) {
        result.problem = QStringLiteral("%1: line %2: malformed JSON").arg(filePath, QString::number(remoteConfigLineOf(bytes, e.byte)));
        return result;
    }
    // Valid JSON such as a list or a bare number still has no keys to serve, so it is reported as
    // a problem.
    if (!root.is_object()) {
        result.problem = QStringLiteral("%1: line 1: expected an object of keys and values").arg(filePath);
        return result;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.value().is_null())
            continue;
        QString text = remoteConfigValueText(it.value());
        // Only this key is bounded. A text of exactly 2000 units passes uncut; 2001 units are cut.
        if (it.key() == "announcement" && text.size() > kMaxAnnouncementChars)
            text = cutAnnouncement(text);
        result.entries[QString::fromStdString(it.key())] = std::move(text);
    }
    return result;
}

QString RemoteConfigService::cutAnnouncement(const QString &text) { return ui::cutToUnits(text, kMaxAnnouncementChars); }

void RemoteConfigService::setReadObserverForTesting(std::function<void()> observer) { readObserver() = std::move(observer); }

QCoro::Task<http::HttpResponse> RemoteConfigService::handle(http::HttpRequest request)
{
    // "[^/]+" accepts exactly one path segment as the project. "\z" matches only at the very end,
    // whereas "$" would also accept a trailing line break.
    static const QRegularExpression fetchPath(QStringLiteral("^/v1/projects/[^/]+/namespaces/firebase:fetch\\z"));
    if (!fetchPath.match(request.url.path()).hasMatch()) {
        co_return http::HttpResponse::fromJson(404, {{QStringLiteral("error"), QStringLiteral("Not found")}});
    }
    if (request.method != "POST") {
        co_return http::HttpResponse::fromJson(405, {{QStringLiteral("error"), QStringLiteral("Use POST")}});
    }
    // Read and parsed on a worker: a large file must not hold up the window that waits for it.
    QFuture<Template> reading = QtConcurrent::run(
        [path = os::Folders::dataPath(QString::fromLatin1(fileName)), observer = readObserver()] {
            if (observer)
                observer();
            return readTemplate(path);
        });
    // Suspends the coroutine until the worker has finished, without blocking the calling thread.
    const Template found = co_await reading;
    if (!found.problem.isEmpty()) {
        debugLog::failure(QStringLiteral("RemoteConfig"),
                          found.problem + QStringLiteral("; serving the in-app defaults"));
    }
    // A missing or faulty file is still status 200, with a state saying there is no template. A
    // file holding "{}" is different: it answers UPDATE with empty entries.
    if (!found.exists || !found.problem.isEmpty())
        co_return http::HttpResponse::fromJson(200, {{QStringLiteral("state"), QStringLiteral("NO_TEMPLATE")}});
    QJsonObject entries;
    for (const auto &[key, value] : found.entries)
        entries.insert(key, value);
    co_return http::HttpResponse::fromJson(
        200, {{QStringLiteral("entries"), entries}, {QStringLiteral("state"), QStringLiteral("UPDATE")}});
}

void RemoteConfigService::install()
{
    // Removes an earlier registration first, so that installing again after an address change does
    // not leave the old host answered here.
    uninstall();
    installedHost = QUrl(DeploymentConfig::current().remoteConfigUrl).host();
    // Only a reserved host is taken over. For others the name is cleared, so that uninstall() does
    // not unregister a host never registered here.
    if (http::HttpClient::isReservedHost(installedHost))
        http::HttpClient::registerHost(installedHost, &RemoteConfigService::handle);
    else
        installedHost.clear();
}

void RemoteConfigService::uninstall()
{
    if (!installedHost.isEmpty())
        http::HttpClient::unregisterHost(installedHost);
    installedHost.clear();
}

} // namespace tolvex::backend
