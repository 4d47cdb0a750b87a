/*
 * Turns errors into log entries, stores them in the database and keeps them in the preferences
 * while that is not possible. An error passes through buildEntry and recordError, which looks up
 * whether its hash was resolved before and then either uploads the entry or puts it in the offline
 * queue. Crashes from before the database is ready, or from an earlier run, wait in a second list
 * and take the same path through recordError later. Both lists are emptied by serialised passes
 * that remove an item only after it has been stored elsewhere. The cached hashes, the pass flags
 * and the last run's user live in one state object per application scope, which can end during a
 * co_await and is therefore fetched again afterwards.
 */
#include "core/services/error_logging_service.h"

#include "core/services/connectivity_service.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include <QRegularExpression>

#include <map>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

// A list of JSON texts, one entry each, with the oldest at the front.
const QString kPendingKey = QStringLiteral("pending_error_logs");
const QString kEarlyCrashKey = QStringLiteral("pre_firebase_crash");
// False from markAppStarted until markCleanExit sets it to true. A start that finds false follows
// a run that ended without that call; a missing value means that no start has been recorded yet.
const QString kCleanExitKey = QStringLiteral("app_clean_exit");
// Holds the time of the last start, not of an exit, as markAppStarted is what writes it.
const QString kCleanExitTimeKey = QStringLiteral("app_clean_exit_ts");
// Who is signed in, as JSON {"userId", "userEmail"}; absent while nobody is.
const QString kSessionUserKey = QStringLiteral("app_clean_exit_user");
const QString kShopNameKey = QStringLiteral("shop_name");
const QString kErrorLogs = QStringLiteral("error_logs");
const QString kCountsDoc = QStringLiteral("error_logs_meta/counts");
const QString kResolvedHashesDoc = QStringLiteral("error_logs_meta/resolved_hashes");
// 300 seconds in microseconds, the unit of Timestamp::micros(), so the resolved hashes are read
// again after five minutes.
constexpr std::int64_t kResolvedCacheMicros = 300LL * 1000 * 1000;

// Uploads of one preference list run one pass at a time: a request that comes while a pass runs
// asks for one more pass afterwards instead of running beside it, so no entry is sent twice.
struct SerialPasses {
    bool running = false;
    bool again = false;
};

// Callers check the pointer from logState for null, and code that has awaited something fetches it
// again before use, because the object goes away with its scope. The two SerialPasses are separate
// because a crash pass calls recordError, which itself asks for a flush of the queue.
struct ErrorLogState {
    QString currentScreen;
    QString sessionId;
    std::map<QString, Timestamp> resolvedHashes;
    std::optional<Timestamp> resolvedHashesTime;
    SerialPasses queueFlush;
    SerialPasses crashFlush;
    // Who was signed in when the previous run ended, read once before this run writes its own.
    bool lastRunTaken = false;
    std::optional<telemetry::CurrentUser> lastRunUser;
};

ErrorLogState *logState() { return telemetry::scopeState<ErrorLogState>(); }

// Runs a pass under the flags that the member pointer selects. A call that finds a pass running
// returns at once, so awaiting it does not mean that the upload has finished. Three such calls
// during one pass lead to a single extra pass. The pass has to deal with its own failures: an
// exception leaving it would skip the reset of the running flag, and later requests would only set
// the other flag.
QCoro::Task<> runSerialised(SerialPasses ErrorLogState::*passes, QCoro::Task<> (*pass)())
{
    ErrorLogState *const state = logState();
    if (!state)
        co_return;
    if ((state->*passes).running) {
        (state->*passes).again = true;
        co_return;
    }
    (state->*passes).running = true;
    do {
        (state->*passes).again = false;
        co_await pass();
        // Compared before the flags are touched again, since the old pointer may refer to a
        // destroyed object. There is nothing to reset in that case, as the flags went with their
        // scope.
        if (logState() != state)
            co_return; // the scope ended meanwhile
    } while ((state->*passes).again);
    (state->*passes).running = false;
}

// ---- values as text and as JSON ----

QString valueText(const Value &value)
{
    // Scalars are settled here. Of the rest, null becomes an empty text, bytes become base64, and
    // lists and maps become JSON.
    if (const std::optional<QString> scalar = jsonValue::scalarText(value))
        return *scalar;
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Bytes:
        return QString::fromLatin1(value.toBytes().toBase64());
    case Value::Type::Array:
    case Value::Type::Map:
        return jsonValue::toJsonText(value);
    default: // a sentinel (the scalars are read above)
        break;
    }
    return value.typeName();
}

QString jsonText(const Map &map) { return jsonValue::toJsonText(Value(map)); }

// A JSON object text as a map; nullopt when it is not one.
std::optional<Map> mapFromJsonText(const QString &text)
{
    // The nullopt leaves the fallback to the caller: queuedEntry takes the whole text as the
    // message, while the crash pass goes on with an empty map.
    const auto value = jsonValue::fromJsonText(text);
    if (!value || !value->isMap())
        return std::nullopt;
    return value->toMap();
}

// Sentinels would be resolved by the database: a caller's context keeps them as text.
Value plainValue(const Value &value)
{
    // Works through maps and lists to any depth and builds new ones, so the caller's context is
    // not altered. A map yields a map again, which buildEntry relies on when it calls toMap() on
    // the result.
    if (value.isSentinel())
        return valueText(value);
    if (value.isMap()) {
        Map map;
        for (const auto &[key, item] : value.toMap())
            map.insert(key, plainValue(item));
        return map;
    }
    if (value.isArray()) {
        docdb::Array array;
        for (const Value &item : value.toArray())
            array.push_back(plainValue(item));
        return array;
    }
    return value;
}

// ---- the error hash ----

QString normalizeMessage(const QString &message)
{
    // Explicit classes: ECMAScript \s covers Unicode spaces that PCRE's \s leaves out.
    static const QRegularExpression hexColour(QStringLiteral("#[a-fA-F0-9]+"));
    // Matches whole numbers and decimals, including a full stop right after the digits: "12.5" and
    // "12." both become "N", and "1.2.3" becomes "N.N".
    static const QRegularExpression number(QStringLiteral("[0-9]+\\.?[0-9]*"));
    static const QRegularExpression space(QStringLiteral(
        "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+"));
    QString text = message;
    // Colours have to go first. If numbers were replaced before them, "#ff0012" would become
    // "#ffN" and "#ab0012" "#abN", two texts for one fault; this way both end as "#XXX", which the
    // later steps leave alone. "overflowed by 12.5 pixels" and "overflowed by 7 pixels" both
    // become "overflowed by N pixels".
    text.replace(hexColour, QStringLiteral("#XXX"));
    text.replace(number, QStringLiteral("N"));
    text.replace(space, QStringLiteral(" "));
    // Covers the characters of the space pattern and also U+0085, which that pattern leaves as it
    // is. QString::trimmed() is not used, so the set stays fixed by this code.
    const auto isTrimmed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 9 && u <= 13) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
               || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
    };
    // The two ends move towards each other and stop when they meet, so a message of nothing but
    // spaces gives an empty text.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The number has at most 30 bits, which makes one to six characters in base 36. The hashes are
// stored in the entries and serve as keys of the resolved-hash map, so a change to the normalising
// or to stringHash would separate new entries from the old ones of the same fault.
QString generateErrorHash(const QString &message) { return QString::number(stringHash(normalizeMessage(message)), 36); }

// ---- context fields ----

std::optional<QString> textField(const Map &context, const QString &key)
{
    // A missing key and a null both give nullopt, so the caller's default applies. Other types are
    // accepted and turned into text.
    const Value &value = context.value(key);
    if (value.isNull())
        return std::nullopt;
    return valueText(value);
}

std::optional<double> numberField(const Map &context, const QString &key)
{
    const Value &value = context.value(key);
    if (value.isNumber())
        return value.toDouble();
    // Numbers given as text are accepted, with spaces around them removed: " 411.5 " gives 411.5,
    // while "wide" gives nullopt.
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

std::optional<QString> nonEmpty(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional(text); }

template<typename T>
Value optionalValue(const std::optional<T> &value)
{
    // An absent value becomes a null, so the key still appears in the stored map.
    return value ? Value(*value) : Value();
}

// ---- the resolved-hash map ----

QCoro::Task<std::map<QString, Timestamp>> loadResolvedHashes()
{
    // The lookup prefers an old answer to none. A cache younger than five minutes is returned at
    // once; without a sign-in or after a failed read the last known map is used, however old, and
    // it is empty if nothing was read before.
    ErrorLogState *state = logState();
    if (!state)
        co_return std::map<QString, Timestamp>{};
    const Timestamp now = Clock::now();
    // The comparison is strict, so a cache of exactly 300 seconds is read anew. The time is taken
    // before the read, which means the age counts from the request and not from the answer.
    if (state->resolvedHashesTime && now.micros() - state->resolvedHashesTime->micros() < kResolvedCacheMicros) {
        // A copy: co_return of the member itself would move the cache out.
        std::map<QString, Timestamp> cached = state->resolvedHashes;
        co_return cached;
    }
    // Only a signed-in user may read the map: an error logged before the sign-in (at the start)
    // takes what was read before, or none, rather than a refusal.
    auto *scope = state::AppScope::current();
    auto *db = scope ? scope->find<docdb::DocumentDatabase>() : nullptr;
    if (!db || db->authContext().uid.isEmpty()) {
        std::map<QString, Timestamp> cached = state->resolvedHashes;
        co_return cached;
    }
    try {
        const docdb::DocumentRef ref = db->doc(kResolvedHashesDoc);
        const docdb::DocumentSnapshot snapshot = co_await ref.get();
        std::map<QString, Timestamp> hashes;
        for (const auto &[hash, entry] : snapshot.data()) {
            // An entry without a proper resolvedAt is passed over, as there would be no time to
            // put into previouslyResolvedAt. The status text plays no part here, so neverRecurred
            // hashes count as well.
            if (entry.isMap() && entry.toMap().value(QStringLiteral("resolvedAt")).isTimestamp())
                hashes[hash] = entry.toMap().value(QStringLiteral("resolvedAt")).toTimestamp();
        }
        // Fetched again because the scope may have ended during the read. The hashes are copied
        // into the state and not moved, since they are also the return value.
        state = logState();
        if (state) {
            state->resolvedHashes = hashes;
            state->resolvedHashesTime = now;
        }
        co_return hashes;
    } catch (const std::exception &e) {
        debugLog::warning({}, QStringLiteral("Failed to load resolved hashes cache: ") + async::errorText(e));
    }
    // The time of the cache is left alone after a failure, so the next call tries the database
    // again instead of waiting five minutes.
    state = logState();
    std::map<QString, Timestamp> cached = state ? state->resolvedHashes : std::map<QString, Timestamp>{};
    co_return cached;
}

// ---- the offline queue ----

QString queuedText(const ErrorLogEntry &entry)
{
    // toJson writes every timestamp as local ISO text, which is the queue's form.
    return jsonText(entry.toFirestore());
}

bool queueOfflineError(const ErrorLogEntry &entry)
{
    Prefs *prefs = telemetry::prefs();
    if (!prefs)
        return false;
    // Makes room before adding, so the list ends with at most maxQueuedErrors items and the oldest
    // are the ones lost. The loop also shortens a stored list that is longer than the limit. The
    // limit must be at least 1, as with 0 the condition would hold for an empty list too.
    QStringList queue = prefs->getStringList(kPendingKey).value_or(QStringList());
    while (queue.size() >= ErrorLoggingService::maxQueuedErrors)
        queue.removeFirst();
    queue << queuedText(entry);
    return prefs->setStringList(kPendingKey, queue);
}

// Removes one occurrence of each sent text from the list as it stands now: entries added
// meanwhile stay, entries the bound pushed out meanwhile are simply gone.
bool removeSent(Prefs &prefs, const QString &key, const QStringList &sent)
{
    // The list is read anew because entries may have been queued while the upload was waiting.
    // Equal texts are counted: from A, A, B with one A sent, A and B remain.
    QStringList current = prefs.getStringList(key).value_or(QStringList());
    for (const QString &text : sent)
        current.removeOne(text);
    return prefs.setStringList(key, current);
}

Value queuedDate(const Value &value)
{
    // A text that cannot be read as a date is kept as it is, so the entry still goes up.
    if (!value.isString())
        return value;
    const auto parsed = Timestamp::fromIso8601(value.toString());
    return parsed ? Value(*parsed) : value;
}

// The queued entry as a database map, its dates as timestamps again.
Map queuedEntry(const QString &item)
{
    // An item that is not a JSON object becomes the message of an otherwise empty entry instead of
    // being dropped.
    Map data = mapFromJsonText(item).value_or(Map{{QStringLiteral("message"), item}});
    for (const QString &key : {QStringLiteral("timestamp"), QStringLiteral("previouslyResolvedAt")}) {
        // A key that is missing stays missing; only a date already present is converted. Without
        // this step the timestamp would be stored as text and would not match the time ranges used
        // by the daily counts and the clean-up.
        if (Value *value = data.find(key))
            *value = queuedDate(*value);
    }
    return data;
}

// An entry logged under another user's sign-in cannot be written under this one; it waits for
// its own user (or until the queue's bound pushes it out) instead of blocking the others.
bool sendableNow(const QString &item, const QString &uid)
{
    // An item without an owner may go up under any sign-in; uploadQueue then marks it and gives it
    // the uploader's id.
    const Value owner = queuedEntry(item).value(QStringLiteral("userId"));
    return !owner.isString() || owner.toString() == uid;
}

// Every record carries the uploader's own id and address: an entry logged before anyone signed
// in (or naming another address) goes up as the uploader's, and one logged while nobody was
// signed in says so, so that it is not counted as a fault that user met.
QCoro::Task<> uploadQueue(QStringList items, telemetry::CurrentUser uploader)
{
    docdb::DocumentDatabase &db = scopeDatabase();
    // All items go into one batch, so they are stored together or not at all. That lets
    // uploadQueuePass remove exactly these items after a success and none after a failure.
    docdb::WriteBatch batch = db.batch();
    const docdb::CollectionRef logs = db.collection(kErrorLogs);
    for (const QString &item : items) {
        Map entry = queuedEntry(item);
        // Has to be tested before the uploader's id is written below, because afterwards every
        // entry has an owner. Metadata that is already there is kept and only gains the mark.
        if (!entry.value(QStringLiteral("userId")).isString()) {
            const Value &kept = entry.value(QStringLiteral("metadata"));
            Map metadata = kept.isMap() ? kept.toMap() : Map{};
            metadata.insert(QLatin1String(ErrorLogEntry::signedOutKey), true);
            entry.insert(QStringLiteral("metadata"), std::move(metadata));
        }
        entry.insert(QStringLiteral("userId"), uploader.uid);
        const Value email = entry.value(QStringLiteral("userEmail"));
        // A null address stays null, and one that differs from the uploader's only in upper and
        // lower case is kept. Another address is replaced by the uploader's, or by null when the
        // uploader has none.
        if (!email.isNull() && !(email.isString() && email.toString().compare(uploader.email, Qt::CaseInsensitive) == 0))
            entry.insert(QStringLiteral("userEmail"), optionalValue(nonEmpty(uploader.email)));
        batch.set(logs.doc(), std::move(entry));
    }
    co_await batch.commit();
}

// ---- logging one entry ----

// `about`: the shop the record is about, when not the one signed in now (a crash of an earlier run).
ErrorLogEntry buildEntry(const QString &message, const Map &context, ErrorSeverity severity,
                         const std::optional<QString> &stackTrace, const std::optional<telemetry::CurrentUser> &about)
{
    // Values known to the application come first, and the context may then override some of them.
    // The uid and the platform are not among those: a platform in the context ends up in the
    // metadata only.
    ErrorLogEntry entry;
    entry.message = message;
    entry.stackTrace = stackTrace;
    entry.platform = telemetry::platformName();
    if (Prefs *prefs = telemetry::prefs())
        entry.shopName = prefs->getString(kShopNameKey);
    // A user passed in by the caller wins over the one signed in now. If the current user cannot
    // be determined, the entry is built without an owner rather than being lost.
    std::optional<telemetry::CurrentUser> user = about;
    try {
        if (!user)
            user = telemetry::currentUser();
    } catch (...) {
    }
    if (user) {
        entry.userId = user->uid;
        entry.userEmail = nonEmpty(user->email);
    }
    entry.appVersion = telemetry::appVersionText();
    entry.timestamp = Clock::now();
    entry.severity = severity;
    entry.screenName = nonEmpty(ErrorLoggingService::currentScreen());
    // The metadata takes the whole context, including the keys that get their own fields below.
    // This is also how the signedOutKey mark set by the callers reaches loggedSignedOut().
    entry.metadata = plainValue(Value(context)).toMap();
    entry.route = textField(context, QStringLiteral("route"));
    // Must come after the screen name is set, which serves as the route when the context gives
    // none.
    if (!entry.route)
        entry.route = entry.screenName;
    entry.widgetContext = textField(context, QStringLiteral("widgetContext"));
    entry.library = textField(context, QStringLiteral("library"));
    entry.errorType = textField(context, QStringLiteral("errorType"));
    entry.widgetInfo = textField(context, QStringLiteral("widgetInfo"));
    entry.screenWidth = numberField(context, QStringLiteral("screenWidth"));
    entry.screenHeight = numberField(context, QStringLiteral("screenHeight"));
    entry.connectivity = textField(context, QStringLiteral("connectivity"));
    if (!entry.connectivity)
        entry.connectivity = connectivityStatusName(ConnectivityService::currentStatus());
    entry.lifecycleState = textField(context, QStringLiteral("lifecycleState"));
    entry.buildMode = textField(context, QStringLiteral("buildMode")).value_or(telemetry::buildModeName());
    entry.sessionId = textField(context, QStringLiteral("sessionId"));
    if (!entry.sessionId)
        entry.sessionId = nonEmpty(ErrorLoggingService::sessionId());
    // Placed after the signed-in user's address so that an address in the context replaces it.
    if (auto email = textField(context, QStringLiteral("userEmail")))
        entry.userEmail = email;
    if (auto shop = textField(context, QStringLiteral("shopName")))
        entry.shopName = shop;
    // Only the message counts, so the same fault on different screens or with different stack
    // traces shares one hash. It is set for every entry, which is why recordError may dereference
    // it unchecked.
    entry.errorHash = generateErrorHash(message);
    return entry;
}

// True once the entry is in the database or in the offline queue.
QCoro::Task<bool> recordError(QString message, Map context, ErrorSeverity severity, std::optional<QString> stackTrace,
                              std::optional<telemetry::CurrentUser> about = std::nullopt)
{
    // Failures are caught in layers. The lookup and the counters are optional and their errors are
    // ignored, a failed upload moves the entry to the queue, and the outer block turns anything
    // else into false. No exception reaches the caller.
    try {
        ErrorLogEntry entry = buildEntry(message, context, severity, stackTrace, about);
        try {
            const auto resolved = co_await loadResolvedHashes();
            if (auto it = resolved.find(*entry.errorHash); it != resolved.end()) {
                entry.isRecurring = true;
                entry.previouslyResolvedAt = it->second;
            }
        } catch (...) {
        }
        // Without a connection the entry goes straight to the queue. The result is then whether
        // the preferences accepted it.
        if (!ConnectivityService::isOnline())
            co_return queueOfflineError(entry);

        // The handler below can store the entry only because queueOfflineError is an ordinary
        // function: C++ does not allow co_await inside a catch block.
        try {
            const docdb::CollectionRef logs = scopeDatabase().collection(kErrorLogs);
            Map data = entry.toFirestore();
            co_await logs.add(std::move(data));
        } catch (...) {
            // Not in the database: keep it for the next flush instead of losing it. The rules
            // take a record only from the shop it names, so one of nobody, or of a shop not
            // signed in now, waits here for its own sender.
            co_return queueOfflineError(entry);
        }
        // Only entries uploaded directly are counted at this point; uploadQueue writes its entries
        // without touching the counters. The increments sit in nested maps and are merged, so the
        // numbers of other platforms and severities stay as they are.
        try {
            const docdb::DocumentRef counts = scopeDatabase().doc(kCountsDoc);
            Map platformCount{{telemetry::platformName(), Value::increment(std::int64_t(1))}};
            Map severityCount{{errorSeverityName(severity), Value::increment(std::int64_t(1))}};
            Map increments{{QStringLiteral("platform"), std::move(platformCount)},
                           {QStringLiteral("severity"), std::move(severityCount)}};
            const docdb::SetOptions merge{true};
            co_await counts.set(std::move(increments), merge);
        } catch (...) {
        }
        // The upload has just worked, so entries left from earlier failures get their chance now.
        // The queue pass does not call recordError, so this cannot go round in a circle.
        co_await ErrorLoggingService::flushOfflineQueue();
        co_return true;
    } catch (...) {
    }
    co_return false;
}

// The shop signed in when a kept crash happened, as the kept item names it.
std::optional<telemetry::CurrentUser> keptUser(const Map &item)
{
    // An empty id counts as no user at all, while a missing address only leaves the address empty.
    const Value &uid = item.value(QStringLiteral("userId"));
    if (!uid.isString() || uid.toString().isEmpty())
        return std::nullopt;
    const Value &email = item.value(QStringLiteral("userEmail"));
    return telemetry::CurrentUser{uid.toString(), email.isString() ? email.toString() : QString()};
}

// A kept crash; one that names no shop happened while nobody was signed in, and whoever's
// sign-in now carries it never met it.
Map earlyCrashContext(const Map &item, bool signedOut)
{
    // The new entry gets the time of its upload and no stack trace of its own, so the time and the
    // trace of the crash itself are kept under these names in the metadata.
    Map context{{QStringLiteral("context"), QStringLiteral("pre_firebase_init")},
                {QStringLiteral("originalTimestamp"), item.value(QStringLiteral("timestamp"))},
                {QStringLiteral("originalStackTrace"), item.value(QStringLiteral("stackTrace"))},
                {QStringLiteral("platform"), item.value(QStringLiteral("platform"))}};
    if (signedOut)
        context.insert(QLatin1String(ErrorLogEntry::signedOutKey), true);
    return context;
}

// One upload of the offline queue; failures leave the queue as it was.
QCoro::Task<> uploadQueuePass()
{
    try {
        Prefs *prefs = telemetry::prefs();
        const QStringList queued = prefs ? prefs->getStringList(kPendingKey).value_or(QStringList()) : QStringList();
        // Entries go up under the identity that the database's access rules see.
        const docdb::AuthContext writer = scopeDatabase().authContext();
        const QString uid = writer.uid;
        QStringList items;
        // Items of other users are left out here and so stay in the list when the sent ones are
        // removed.
        for (const QString &item : queued) {
            if (sendableNow(item, uid))
                items << item;
        }
        // Without a signed-in user nothing is sent, not even the items without an owner, because
        // there would be no identity to write them under.
        if (items.isEmpty() || uid.isEmpty())
            co_return;
        // A named local: g++ 12 destroys a temporary of a co_await expression twice.
        telemetry::CurrentUser uploader{writer.uid, writer.email, writer.isAdmin};
        co_await uploadQueue(items, std::move(uploader));
        // The preferences are fetched again because the scope may have ended during the upload.
        // Exactly the uploaded texts are removed, after the commit, so an exception before this
        // point leaves the queue complete.
        if ((prefs = telemetry::prefs()))
            removeSent(*prefs, kPendingKey, items);
    } catch (...) {
    }
}

// Logs every kept early crash; only those that reached the log leave the list.
QCoro::Task<> uploadEarlyCrashesPass()
{
    try {
        Prefs *prefs = telemetry::prefs();
        const QStringList items = prefs ? prefs->getStringList(kEarlyCrashKey).value_or(QStringList()) : QStringList();
        if (items.isEmpty())
            co_return;
        debugLog::line(QStringLiteral("📤"), {}, QStringLiteral("Flushing %1 pre-Firebase crashes...").arg(items.size()));
        QStringList recorded;
        for (const QString &item : items) {
            // An unreadable item gives an empty map. It is then logged with the default message
            // and marked as signed out, instead of staying in the list for good.
            const Map crash = mapFromJsonText(item).value_or(Map{});
            const Value &kept = crash.value(QStringLiteral("message"));
            QString message = kept.isNull() ? QStringLiteral("Pre-Firebase crash") : valueText(kept);
            std::optional<telemetry::CurrentUser> signedIn = keptUser(crash);
            Map context = earlyCrashContext(crash, !signedIn);
            std::optional<QString> noStackTrace;
            // The result is also true when the entry only reached the offline queue. The crash can
            // leave this list then, because the other list holds it from now on.
            if (co_await recordError(std::move(message), std::move(context), ErrorSeverity::critical,
                                     std::move(noStackTrace), std::move(signedIn)))
                recorded << item;
        }
        // The recorded items are removed before a partial failure is reported. The other way
        // round, the exception would skip the removal and the next pass would log them a second
        // time.
        prefs = telemetry::prefs();
        if (!prefs || !removeSent(*prefs, kEarlyCrashKey, recorded))
            throw std::runtime_error("the preferences could not be written");
        // Used to get to the common log message below; the exception does not leave the function.
        // With 3 kept crashes of which 2 were recorded, it says that 1 of 3 failed, and that one
        // waits for the next pass.
        if (recorded.size() < items.size())
            throw std::runtime_error(QStringLiteral("%1 of %2 crashes could not be recorded")
                                         .arg(items.size() - recorded.size())
                                         .arg(items.size())
                                         .toStdString());
        debugLog::success({}, QStringLiteral("Flushed %1 pre-Firebase crashes").arg(recorded.size()));
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to flush pre-Firebase crashes: ") + async::errorText(e));
    }
}

// Keeps one early crash in the preferences; `signedIn` is the shop that was signed in when it
// happened (its record, sent when that shop is).
void keepEarlyCrash(const QString &message, const QString &stackTrace, const std::optional<telemetry::CurrentUser> &signedIn)
{
    // With no preferences there is nowhere to keep the crash, so the debug output is all that
    // remains of it.
    Prefs *prefs = telemetry::prefs();
    if (!prefs) {
        debugLog::line(QStringLiteral("🔴"), {}, QStringLiteral("PRE-FIREBASE CRASH (no prefs): ") + message);
        return;
    }
    try {
        // The time is stored as text because the item is kept as JSON. It is the moment of this
        // call, and earlyCrashContext later hands it on as originalTimestamp.
        Map crash{{QStringLiteral("message"), message},
                  {QStringLiteral("stackTrace"), stackTrace},
                  {QStringLiteral("timestamp"), Clock::now().toIso8601Local()},
                  {QStringLiteral("platform"), telemetry::platformName()},
                  {QStringLiteral("context"), QStringLiteral("pre_firebase_init")}};
        // Leaving the id out is what keptUser later reads as nobody signed in, and it leads to the
        // signed-out mark.
        if (signedIn) {
            crash.insert(QStringLiteral("userId"), signedIn->uid);
            crash.insert(QStringLiteral("userEmail"), optionalValue(nonEmpty(signedIn->email)));
        }
        QStringList crashes = prefs->getStringList(kEarlyCrashKey).value_or(QStringList());
        crashes << jsonText(crash);
        if (!prefs->setStringList(kEarlyCrashKey, crashes))
            throw std::runtime_error("the preferences could not be written");
        debugLog::line(QStringLiteral("📦"), {},
                       QStringLiteral("Pre-Firebase crash saved locally (%1)").arg(crashes.size()));
    } catch (const std::exception &e) {
        debugLog::line(QStringLiteral("🔴"), {}, QStringLiteral("Failed to save pre-Firebase crash: ") + async::errorText(e));
    }
}

// The user a preference text names ({"userId", "userEmail"}), or none.
std::optional<telemetry::CurrentUser> sessionUserFromText(const std::optional<QString> &text)
{
    return text ? keptUser(mapFromJsonText(*text).value_or(Map{})) : std::nullopt;
}

// Reads who was signed in at the previous run's end, once, before this run records its own.
void takeLastRunUser(ErrorLogState &state, const Prefs &prefs)
{
    // std::exchange sets the flag and returns its old value, so the body runs once per state.
    // markAppStarted and recordSessionUser both come through here, and whichever is first reads
    // the old value before it can be overwritten.
    if (std::exchange(state.lastRunTaken, true))
        return;
    state.lastRunUser = sessionUserFromText(prefs.getString(kSessionUserKey));
}

} // namespace

// ---- names and the hash ----

QString errorSeverityName(ErrorSeverity severity)
{
    // The names are stored in the entries and used as keys of the severity counters, so changing
    // one would cut off the existing data. The error case shares the final return with values
    // outside the enumeration.
    switch (severity) {
    case ErrorSeverity::warning:
        return QStringLiteral("warning");
    case ErrorSeverity::critical:
        return QStringLiteral("critical");
    case ErrorSeverity::error:
        break;
    }
    return QStringLiteral("error");
}

ErrorSeverity errorSeverityFromName(const QString &name)
{
    if (name == QLatin1String("warning"))
        return ErrorSeverity::warning;
    if (name == QLatin1String("critical"))
        return ErrorSeverity::critical;
    // An unknown or empty name counts as an ordinary error, so an entry with an unfamiliar
    // severity can still be read.
    return ErrorSeverity::error;
}

QString resolutionStatusName(ResolutionStatus status)
{
    switch (status) {
    case ResolutionStatus::resolved:
        return QStringLiteral("resolved");
    case ResolutionStatus::recurred:
        return QStringLiteral("recurred");
    case ResolutionStatus::neverRecurred:
        return QStringLiteral("neverRecurred");
    case ResolutionStatus::unresolved:
        break;
    }
    return QStringLiteral("unresolved");
}

std::optional<ResolutionStatus> resolutionStatusFromName(const QString &name)
{
    // Compares with the output of resolutionStatusName, so the two directions cannot drift apart
    // in spelling. A new status has to be added to this list, or its stored name will not be
    // recognised. An unknown name gives nullopt, and fromFirestore then falls back on the resolved
    // flag.
    for (auto status : {ResolutionStatus::unresolved, ResolutionStatus::resolved, ResolutionStatus::recurred,
                        ResolutionStatus::neverRecurred}) {
        if (resolutionStatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

std::uint32_t stringHash(const QString &text)
{
    // Mixes in the text one UTF-16 unit at a time and relies on unsigned arithmetic wrapping at 32
    // bits, which C++ defines. The order of the shifts is part of the result, and stored hashes
    // depend on it.
    std::uint32_t h = 0;
    for (QChar unit : text) {
        h += unit.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // Keeps the lower 30 bits, so the largest result is 1073741823. Zero is replaced by 1: an
    // empty text leaves h at 0 throughout and therefore hashes to 1.
    h &= (1u << 30) - 1;
    return h == 0 ? 1 : h;
}

// The text is taken at once, so the exception need not outlive a coroutine that runs on after the
// caller's handler has ended.
LoggedError::LoggedError(const std::exception &error) : m_text(async::errorText(error)) {}
LoggedError::LoggedError(std::exception_ptr error) : m_text(async::errorText(error)) {}

// ---- the entry ----

Map ErrorLogEntry::toFirestore() const
{
    // Each key is written, with null for a value that is absent, and resolved is written even when
    // false because entriesOfHash filters on it. The same map becomes the JSON of the offline
    // queue, so a new date field must also be added to the conversion in queuedEntry.
    return Map{
        {QStringLiteral("message"), message},
        {QStringLiteral("stackTrace"), optionalValue(stackTrace)},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("userId"), optionalValue(userId)},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("severity"), errorSeverityName(severity)},
        {QStringLiteral("screenName"), optionalValue(screenName)},
        {QStringLiteral("metadata"), optionalValue(metadata)},
        {QStringLiteral("route"), optionalValue(route)},
        {QStringLiteral("widgetContext"), optionalValue(widgetContext)},
        {QStringLiteral("library"), optionalValue(library)},
        {QStringLiteral("errorType"), optionalValue(errorType)},
        {QStringLiteral("widgetInfo"), optionalValue(widgetInfo)},
        {QStringLiteral("screenWidth"), optionalValue(screenWidth)},
        {QStringLiteral("screenHeight"), optionalValue(screenHeight)},
        {QStringLiteral("connectivity"), optionalValue(connectivity)},
        {QStringLiteral("lifecycleState"), optionalValue(lifecycleState)},
        {QStringLiteral("buildMode"), optionalValue(buildMode)},
        {QStringLiteral("sessionId"), optionalValue(sessionId)},
        {QStringLiteral("userEmail"), optionalValue(userEmail)},
        {QStringLiteral("shopName"), optionalValue(shopName)},
        {QStringLiteral("resolved"), resolved},
        {QStringLiteral("errorHash"), optionalValue(errorHash)},
        {QStringLiteral("resolvedAt"), optionalValue(resolvedAt)},
        {QStringLiteral("resolutionStatus"), resolutionStatusName(resolutionStatus)},
        {QStringLiteral("isRecurring"), isRecurring},
        {QStringLiteral("previouslyResolvedAt"), optionalValue(previouslyResolvedAt)},
    };
}

bool ErrorLogEntry::loggedSignedOut() const
{
    // Only a true boolean counts. Missing metadata, a missing key or another type all mean that
    // the entry belongs to its user in the normal way.
    return metadata && metadata->value(QLatin1String(signedOutKey)) == Value(true);
}

ErrorLogEntry ErrorLogEntry::fromFirestore(const Map &data)
{
    // The four readers treat a value of the wrong type like a missing one. This makes the
    // conversion work on any map, but it also means that callers who care about damaged entries
    // have to ask mistypedKey first.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const Value &v = data.value(QString::fromLatin1(key));
        return v.isString() ? std::optional(v.toString()) : std::nullopt;
    };
    const auto number = [&](const char *key) -> std::optional<double> {
        const Value &v = data.value(QString::fromLatin1(key));
        return v.isNumber() ? std::optional(v.toDouble()) : std::nullopt;
    };
    const auto time = [&](const char *key) -> std::optional<Timestamp> {
        const Value &v = data.value(QString::fromLatin1(key));
        return v.isTimestamp() ? std::optional(v.toTimestamp()) : std::nullopt;
    };
    const auto flag = [&](const char *key) {
        const Value &v = data.value(QString::fromLatin1(key));
        return v.isBool() && v.toBool();
    };
    ErrorLogEntry entry;
    entry.message = text("message").value_or(QStringLiteral("Unknown error"));
    entry.stackTrace = text("stackTrace");
    entry.platform = text("platform").value_or(QStringLiteral("unknown"));
    entry.userId = text("userId");
    entry.appVersion = text("appVersion").value_or(QStringLiteral("0.0.0"));
    // An entry without a time is shown as if it had just happened, since the field itself is not
    // optional.
    entry.timestamp = time("timestamp").value_or(Clock::now());
    entry.severity = errorSeverityFromName(text("severity").value_or(QString()));
    entry.screenName = text("screenName");
    if (const Value &metadata = data.value(QStringLiteral("metadata")); metadata.isMap())
        entry.metadata = metadata.toMap();
    entry.route = text("route");
    entry.widgetContext = text("widgetContext");
    entry.library = text("library");
    entry.errorType = text("errorType");
    entry.widgetInfo = text("widgetInfo");
    entry.screenWidth = number("screenWidth");
    entry.screenHeight = number("screenHeight");
    entry.connectivity = text("connectivity");
    entry.lifecycleState = text("lifecycleState");
    entry.buildMode = text("buildMode");
    entry.sessionId = text("sessionId");
    entry.userEmail = text("userEmail");
    entry.shopName = text("shopName");
    entry.resolved = flag("resolved");
    entry.errorHash = text("errorHash");
    entry.resolvedAt = time("resolvedAt");
    // An entry without a known status takes it from the flag: resolved true gives resolved, false
    // gives unresolved. The flag therefore has to be read before this line.
    entry.resolutionStatus = resolutionStatusFromName(text("resolutionStatus").value_or(QString()))
                                 .value_or(entry.resolved ? ResolutionStatus::resolved : ResolutionStatus::unresolved);
    entry.isRecurring = flag("isRecurring");
    entry.previouslyResolvedAt = time("previouslyResolvedAt");
    return entry;
}

// ---- the service ----

QCoro::Task<> ErrorLoggingService::logError(LoggedError error, Map context, ErrorSeverity severity,
                                            std::optional<QString> stackTrace)
{
    // The result is dropped on purpose of the signature: a caller cannot learn here whether the
    // entry was stored, and it gets no exception from recordError either.
    co_await recordError(error.text(), std::move(context), severity, std::move(stackTrace));
}

QCoro::Task<> ErrorLoggingService::flushOfflineQueue()
{
    co_await runSerialised(&ErrorLogState::queueFlush, &uploadQueuePass);
}

QCoro::Task<> ErrorLoggingService::savePreFirebaseCrash(LoggedError error, QString stackTrace)
{
    std::optional<telemetry::CurrentUser> signedIn;
    try {
        // Asking for the user can fail this early in the start; the crash is then kept as one that
        // happened while nobody was signed in.
        signedIn = telemetry::currentUser();
    } catch (...) {
    }
    keepEarlyCrash(error.text(), stackTrace, signedIn);
    co_return;
}

QCoro::Task<> ErrorLoggingService::saveCrashOfLastRun(LoggedError error, std::optional<telemetry::CurrentUser> signedIn)
{
    // The caller names the user, because the one signed in now may not be the one who was there
    // during the crash. There is no stack trace for it, so an empty text is kept.
    keepEarlyCrash(error.text(), QString(), signedIn);
    co_return;
}

QCoro::Task<> ErrorLoggingService::flushPreFirebaseCrashes()
{
    co_await runSerialised(&ErrorLogState::crashFlush, &uploadEarlyCrashesPass);
}

QCoro::Task<> ErrorLoggingService::uploadPending()
{
    // Crashes go first because recordError may move them into the offline queue, which the second
    // step then uploads in the same call.
    co_await flushPreFirebaseCrashes();
    co_await flushOfflineQueue();
}

QCoro::Task<> ErrorLoggingService::markAppStarted()
{
    Prefs *prefs = telemetry::prefs();
    if (!prefs)
        co_return;
    try {
        std::optional<telemetry::CurrentUser> signedInAtTheEnd;
        if (ErrorLogState *state = logState()) {
            // Comes before anything is awaited, so that the user of the previous run is read
            // before a new sign-in can replace the stored one.
            takeLastRunUser(*state, *prefs);
            signedInAtTheEnd = state->lastRunUser;
        }
        const std::optional<bool> cleanExit = prefs->getBool(kCleanExitKey);
        // A missing value is the first start and true is a clean end; neither is reported. Only a
        // stored false leads to a warning entry.
        if (cleanExit.has_value() && !*cleanExit) {
            debugLog::warning({}, QStringLiteral("Previous session did not exit cleanly — crash detected"));
            const std::optional<QString> lastStart = prefs->getString(kCleanExitTimeKey);
            Map context{{QStringLiteral("context"), QStringLiteral("crash_detection")},
                        {QStringLiteral("lastHeartbeat"), lastStart ? Value(*lastStart) : Value()},
                        {QStringLiteral("platform"), telemetry::platformName()}};
            // The record of the shop that was signed in at the end; with nobody then, whoever
            // carries it up never met it.
            if (!signedInAtTheEnd)
                context.insert(QLatin1String(ErrorLogEntry::signedOutKey), true);
            QString message = QStringLiteral("Ungraceful shutdown detected (app was killed or crashed)");
            std::optional<QString> noStackTrace;
            co_await recordError(std::move(message), std::move(context), ErrorSeverity::warning, std::move(noStackTrace),
                                 std::move(signedInAtTheEnd));
            // Fetched again after the wait, as the scope may have ended while the entry was being
            // stored.
            prefs = telemetry::prefs();
            if (!prefs)
                co_return;
        }
        // Written only after the old value has been examined, since it would otherwise look like a
        // crash of this very run. From here until markCleanExit the flag says that a run is under
        // way.
        if (!prefs->setBool(kCleanExitKey, false) || !prefs->setString(kCleanExitTimeKey, Clock::now().toIso8601Local()))
            throw std::runtime_error("the preferences could not be written");
    } catch (const std::exception &e) {
        debugLog::warning({}, QStringLiteral("markAppStarted failed: ") + async::errorText(e));
    }
}

QCoro::Task<> ErrorLoggingService::markCleanExit()
{
    if (Prefs *prefs = telemetry::prefs())
        prefs->setBool(kCleanExitKey, true);
    co_return;
}

void ErrorLoggingService::recordSessionUser(const std::optional<telemetry::CurrentUser> &user)
{
    Prefs *prefs = telemetry::prefs();
    ErrorLogState *state = logState();
    if (!prefs || !state)
        return;
    // Has to come before the stored user is changed or removed below, or the previous run's user
    // would be lost to markAppStarted.
    takeLastRunUser(*state, *prefs);
    const std::optional<QString> stored = prefs->getString(kSessionUserKey);
    if (!user || user->uid.isEmpty()) {
        // Signing out removes the key, so a crash after that is not put down to the user who left.
        if (stored)
            prefs->remove(kSessionUserKey);
        return;
    }
    const QString text = jsonText(Map{{QStringLiteral("userId"), user->uid},
                                      {QStringLiteral("userEmail"), optionalValue(nonEmpty(user->email))}});
    // Nothing is written when the same user is already stored. A missing value differs from any
    // text, so the first sign-in is written.
    if (stored != text && !prefs->setString(kSessionUserKey, text))
        debugLog::warning({}, QStringLiteral("The signed-in shop could not be kept for the next start"));
}

QString ErrorLoggingService::currentScreen()
{
    // Without a scope the name is empty, which buildEntry turns into an absent screen name.
    auto *state = logState();
    return state ? state->currentScreen : QString();
}

void ErrorLoggingService::setCurrentScreen(const QString &name)
{
    if (auto *state = logState())
        state->currentScreen = name;
}

QString ErrorLoggingService::sessionId()
{
    auto *state = logState();
    return state ? state->sessionId : QString();
}

void ErrorLoggingService::setSessionId(const QString &id)
{
    if (auto *state = logState())
        state->sessionId = id;
}

void ErrorLoggingService::clearResolvedHashesCache()
{
    // Both parts have to go. Resetting the time makes the next lookup read the database, and
    // emptying the map keeps a reopened hash from coming back when that read fails or nobody is
    // signed in.
    if (auto *state = logState()) {
        state->resolvedHashes.clear();
        state->resolvedHashesTime.reset();
    }
}

} // namespace tolvex
