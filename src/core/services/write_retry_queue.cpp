#include "core/services/write_retry_queue.h"

#include "core/services/connectivity_service.h"
#include "core/services/error_logging_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/service_scope.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/docdb/paths.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include <stdexcept>

namespace tolvex {

const QString WriteRetryQueue::storageKey = QStringLiteral("write_retry_queue");

namespace {

struct RetryQueueState {
    Prefs *prefs = nullptr;
    bool flushing = false;
    Subscription connectivity;
};

RetryQueueState *retryQueueFindState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<RetryQueueState>() : nullptr;
}

[[noreturn]] void unreadable(const QString &why) { throw std::invalid_argument(why.toStdString()); }

QString requiredEntryText(const docdb::Map &json, const QString &key)
{
    const docdb::Value &value = json.value(key);
    if (!value.isString())
        unreadable(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

// The stored entries that can be read, and why each of the others cannot.
struct StoredQueue {
    std::vector<QueuedWrite> entries;
    QStringList unreadable;
};

StoredQueue loadQueue()
{
    const auto *state = retryQueueFindState();
    if (!state || !state->prefs)
        return {};
    const QString text = state->prefs->getString(WriteRetryQueue::storageKey).value_or(QString());
    if (text.isEmpty())
        return {};
    StoredQueue queue;
    try {
        const auto decoded = jsonValue::fromJsonText(text);
        if (!decoded || !decoded->isArray())
            unreadable(QStringLiteral("the stored text is not a JSON array"));
        // One damaged entry costs only itself: the others are still replayed.
        for (const docdb::Value &element : decoded->toArray()) {
            try {
                if (!element.isMap())
                    unreadable(QStringLiteral("an entry is not an object"));
                queue.entries.push_back(QueuedWrite::fromJson(element.toMap()));
            } catch (const std::invalid_argument &error) {
                queue.unreadable << async::errorText(error);
            }
        }
    } catch (const std::exception &error) {
        debugLog::warning(QString(), QStringLiteral("WriteRetryQueue: Failed to parse queue: ") + async::errorText(error));
        return {};
    }
    return queue;
}

void saveQueue(const std::vector<QueuedWrite> &queue)
{
    const auto *state = retryQueueFindState();
    if (!state || !state->prefs)
        return;
    docdb::Array stored;
    stored.reserve(queue.size());
    for (const QueuedWrite &entry : queue)
        stored.emplace_back(entry.toJson());
    if (!state->prefs->setString(WriteRetryQueue::storageKey, jsonValue::toJsonText(docdb::Value(std::move(stored)))))
        throw std::runtime_error("The write-retry queue could not be saved");
}

QString target(const QueuedWrite &entry) { return entry.collection + QLatin1Char('/') + entry.docId; }

QString retryQueueDescribe(const QueuedWrite &entry) { return writeOperationName(entry.operation) + QLatin1Char(' ') + target(entry); }

// Why the entry may not be replayed for the signed-in user under `base`, or empty when it may.
QString retryQueueRefusal(const QueuedWrite &entry, const QString &base)
{
    try {
        docdb::paths::checkCollectionPath(entry.collection);
        docdb::paths::checkId(entry.docId);
    } catch (const std::exception &error) {
        return async::errorText(error);
    }
    if (!entry.collection.startsWith(base + QLatin1Char('/')))
        return QStringLiteral("the document is not in the signed-in user's own documents");
    return {};
}

void logDeadLetter(const QueuedWrite &entry, QString message)
{
    docdb::Map metadata{
        {QStringLiteral("collection"), entry.collection},
        {QStringLiteral("docId"), entry.docId},
        {QStringLiteral("operation"), writeOperationName(entry.operation)},
        {QStringLiteral("attempts"), entry.attempts},
    };
    async::fireAndForget(ErrorLoggingService::logError(LoggedError(std::move(message)), std::move(metadata), ErrorSeverity::error),
                         QStringLiteral("WriteRetryQueue dead-letter"));
}

QCoro::Task<> perform(QueuedWrite entry)
{
    const docdb::DocumentRef document = scopeDatabase().doc(target(entry));
    docdb::Map data = entry.data.value_or(docdb::Map());
    switch (entry.operation) {
    case WriteOperation::set: {
        const docdb::SetOptions merge{.merge = true};
        co_await document.set(std::move(data), merge);
        break;
    }
    case WriteOperation::update: co_await document.update(std::move(data)); break;
    case WriteOperation::remove: co_await document.remove(); break;
    }
}

// Clears the flushing flag however the pass ends.
struct FlushingGuard {
    RetryQueueState &state;
    ~FlushingGuard() { state.flushing = false; }
};
} // namespace

// ---- WriteOperation and QueuedWrite ----

QString writeOperationName(WriteOperation operation)
{
    switch (operation) {
    case WriteOperation::set: return QStringLiteral("set");
    case WriteOperation::update: return QStringLiteral("update");
    case WriteOperation::remove: return QStringLiteral("delete");
    }
    return {};
}

std::optional<WriteOperation> writeOperationFromName(const QString &name)
{
    for (const WriteOperation operation : {WriteOperation::set, WriteOperation::update, WriteOperation::remove}) {
        if (writeOperationName(operation) == name)
            return operation;
    }
    return std::nullopt;
}

docdb::Map QueuedWrite::toJson() const
{
    return docdb::Map{
        {QStringLiteral("collection"), collection},
        {QStringLiteral("docId"), docId},
        {QStringLiteral("operation"), writeOperationName(operation)},
        {QStringLiteral("data"), data ? docdb::Value(*data) : docdb::Value()},
        {QStringLiteral("attempts"), attempts},
        {QStringLiteral("lastAttempt"), lastAttempt.toIso8601Local()},
    };
}

QueuedWrite QueuedWrite::fromJson(const docdb::Map &json)
{
    QueuedWrite entry;
    entry.collection = requiredEntryText(json, QStringLiteral("collection"));
    entry.docId = requiredEntryText(json, QStringLiteral("docId"));
    const QString operation = requiredEntryText(json, QStringLiteral("operation"));
    const auto parsed = writeOperationFromName(operation);
    if (!parsed)
        unreadable(QStringLiteral("unknown operation \"%1\"").arg(operation));
    entry.operation = *parsed;
    const docdb::Value &data = json.value(QStringLiteral("data"));
    if (data.isMap())
        entry.data = data.toMap();
    else if (!data.isNull())
        unreadable(QStringLiteral("\"data\" is not an object"));
    const docdb::Value &attempts = json.value(QStringLiteral("attempts"));
    if (attempts.isInteger())
        entry.attempts = int(std::clamp<std::int64_t>(attempts.toInt(), 0, WriteRetryQueue::maxAttempts));
    else if (!attempts.isNull())
        unreadable(QStringLiteral("\"attempts\" is not a whole number"));
    const docdb::Value &lastAttempt = json.value(QStringLiteral("lastAttempt"));
    const auto when = lastAttempt.isString() ? Timestamp::fromIso8601(lastAttempt.toString()) : std::nullopt;
    entry.lastAttempt = when.value_or(Clock::now());
    return entry;
}

// ---- WriteRetryQueue ----

QCoro::Task<> WriteRetryQueue::initialize()
{
    co_await servicePrefs<RetryQueueState>("WriteRetryQueue");
    auto &state = serviceState<RetryQueueState>();
    state.connectivity = ConnectivityService::statusStream().listen([](const ConnectivityStatus &status) {
        // Any report may be the network coming back (the database may still count as
        // unreachable until it is tried): the database's own queue goes out now, not after its
        // retry pause.
        if (auto *scope = state::AppScope::current(); auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr)
            db->retryUpstreamNow();
        if (status == ConnectivityStatus::online)
            async::fireAndForget(flush(), QStringLiteral("WriteRetryQueue flush"));
    });
    async::fireAndForget(flush(), QStringLiteral("WriteRetryQueue flush"));
}

int WriteRetryQueue::pendingCount() { return int(loadQueue().entries.size()); }

QCoro::Task<> WriteRetryQueue::flush()
{
    auto &state = serviceState<RetryQueueState>();
    if (state.flushing)
        co_return;
    state.flushing = true;
    FlushingGuard guard{state};

    StoredQueue stored = loadQueue();
    std::vector<QueuedWrite> &queue = stored.entries;
    if (queue.empty() && stored.unreadable.isEmpty())
        co_return;
    // The entries belong to whoever queued them; with nobody signed in they wait.
    const QString base = OfflineStorageService::basePath();
    if (base.isEmpty())
        co_return;
    // An entry that cannot be read can never be replayed: reported once, and left out when the
    // queue is saved again.
    for (const QString &why : std::as_const(stored.unreadable)) {
        debugLog::line(QStringLiteral("💀"), QString(), QStringLiteral("WriteRetryQueue: Dead-letter (unreadable): ") + why);
        async::fireAndForget(ErrorLoggingService::logError(LoggedError(QStringLiteral("WriteRetryQueue dead-letter: an unreadable entry "
                                                                                      "was skipped. Reason: ") + why),
                                                           {}, ErrorSeverity::error),
                             QStringLiteral("WriteRetryQueue dead-letter"));
    }
    debugLog::line(QStringLiteral("📝"), QString(),
                   QStringLiteral("WriteRetryQueue: Flushing %1 pending write(s)...").arg(queue.size()));

    std::vector<QueuedWrite> remaining;
    for (QueuedWrite &entry : queue) {
        if (const QString refused = retryQueueRefusal(entry, base); !refused.isEmpty()) {
            debugLog::line(QStringLiteral("💀"), QString(),
                           QStringLiteral("WriteRetryQueue: Dead-letter (refused): %1: %2").arg(retryQueueDescribe(entry), refused));
            logDeadLetter(entry, QStringLiteral("WriteRetryQueue dead-letter: %1 refused. Reason: %2").arg(retryQueueDescribe(entry), refused));
            continue;
        }
        const std::int64_t backoffMillis = std::int64_t(1000) << entry.attempts;
        if (Clock::now().millis() - entry.lastAttempt.millis() < backoffMillis) {
            remaining.push_back(entry);
            continue;
        }
        QString failure;
        try {
            QueuedWrite attempt = entry;
            co_await perform(std::move(attempt));
        } catch (const std::exception &error) {
            failure = async::errorText(error);
            if (failure.isEmpty())
                failure = QStringLiteral("unknown error");
        }
        if (failure.isEmpty()) {
            debugLog::success(QString(), QStringLiteral("WriteRetryQueue: %1 succeeded").arg(retryQueueDescribe(entry)));
            continue;
        }
        entry.attempts += 1;
        entry.lastAttempt = Clock::now();
        if (entry.attempts < maxAttempts) {
            remaining.push_back(entry);
            continue;
        }
        debugLog::line(QStringLiteral("💀"), QString(),
                       QStringLiteral("WriteRetryQueue: Dead-letter after %1 retries: %2").arg(QString::number(maxAttempts), retryQueueDescribe(entry)));
        logDeadLetter(entry, QStringLiteral("WriteRetryQueue dead-letter: %1 after %2 retries. Last error: %3")
                                 .arg(retryQueueDescribe(entry), QString::number(maxAttempts), failure));
    }

    saveQueue(remaining);
    if (!remaining.empty())
        debugLog::line(QStringLiteral("📝"), QString(),
                       QStringLiteral("WriteRetryQueue: %1 item(s) still pending").arg(remaining.size()));
}

} // namespace tolvex
