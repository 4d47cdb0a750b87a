/*
 * Supplies the store's common helpers and keeps settings in two places, the local preferences and
 * one cloud document per user. The paths rest on currentUid(): without a user the base path is
 * empty, and then the cloud settings calls return early while writeBasePath() throws. A setting is
 * saved locally first and then to the cloud; getSetting() reads the preferences, and
 * loadAllSettingsFromCloud() copies the mirrored keys back into them. The preferences, the
 * database and the initialized flag belong to the application scope, so the helpers that must have
 * them throw when no scope is current.
 */
#include "core/services/offline_storage_service.h"

#include "core/services/offline_storage_internal.h"
#include "core/services/performance_service.h"
#include "core/services/sync_status_service.h"
#include "core/services/user_usage_service.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include <chrono>

namespace tolvex {

namespace {
const QString kOfflineStorageComponent = QStringLiteral("OfflineStorageService");
constexpr std::chrono::seconds kSettingsTimeout{5};

// Held in the application scope and not in a static, so the flag belongs to one scope.
struct StoreState {
    bool initialized = false;
};

state::AppScope &requireScope()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::logic_error("No application scope");
    return *scope;
}

// The preferences, opened on first need.
Prefs &offlineStorageEnsurePrefs()
{
    // Looks before installing, so later calls in the same scope get the same object. The scope
    // takes over ownership, and callers hold a plain reference.
    state::AppScope &scope = requireScope();
    if (auto *prefs = scope.find<Prefs>())
        return *prefs;
    return scope.install(std::make_unique<Prefs>(os::Folders::dataPath(QStringLiteral("preferences.json"))));
}

docdb::DocumentRef settingsDocument(const QString &base)
{
    return store::database().doc(base + QStringLiteral("/settings/user_settings"));
}

// One read of the settings document, at most 5 s, counted.
QCoro::Task<docdb::DocumentSnapshot> readSettingsDocument(QString base)
{
    auto read = settingsDocument(base).get();
    // The count comes after the await, so a read that throws adds nothing to the usage. The base
    // is taken by value and stays in the coroutine's frame.
    docdb::DocumentSnapshot snapshot = co_await async::withTimeout(std::move(read), kSettingsTimeout);
    store::countReads(1);
    co_return snapshot;
}

QString settingsDocumentText(const docdb::Value &value) { return jsonValue::toJsonText(value); }

// Writes one mirrored value into the preferences by its type; answers whether it was written.
bool writeLocal(Prefs &prefs, const QString &key, const docdb::Value &value, bool withReals)
{
    // Arrays, nulls and other types without a case answer false and leave the stored value as it
    // was. A real number is written only when withReals is set: saveSetting() passes false, so its
    // reals go to the cloud alone, while loadAllSettingsFromCloud() passes true. A map is kept as
    // JSON text, which getSetting() parses again.
    switch (value.type()) {
    case docdb::Value::Type::String: return prefs.setString(key, value.toString());
    case docdb::Value::Type::Integer: return prefs.setInt(key, value.toInt());
    case docdb::Value::Type::Bool: return prefs.setBool(key, value.toBool());
    case docdb::Value::Type::Double: return withReals && prefs.setDouble(key, value.toDouble());
    case docdb::Value::Type::Map: return prefs.setString(key, settingsDocumentText(value));
    default: return false;
    }
}

// Used where keys are removed, so that a failed removal stops the clearing; the settings mirror
// ignores the answer of writeLocal() instead.
void throwIfNotStored(bool stored)
{
    if (!stored)
        throw std::runtime_error("The preferences could not be saved");
}
} // namespace

// ---- Shared ground ----

NotSignedInError::NotSignedInError() : std::runtime_error("Not signed in: nothing was saved. Sign in and try again.") {}

BillNumberError::BillNumberError(const QString &reason)
    : std::runtime_error(QStringLiteral("Could not get the next bill number: %1").arg(reason).toStdString())
{
}

namespace store {

QString currentUid()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        return {};
    // An identity client that is present has the last word: with nobody signed in the answer is
    // empty, and the database's identity below is not consulted.
    if (auto *identity = scope->find<identity::IdentityClient>()) {
        const auto user = identity->currentUser();
        return user ? user->uid : QString();
    }
    // Without an identity client (tools and tests), the identity that the database's access
    // rules see; the identity client keeps the two equal.
    auto *db = scope->find<docdb::DocumentDatabase>();
    return db ? db->authContext().uid : QString();
}

docdb::DocumentDatabase &database()
{
    auto *db = requireScope().find<docdb::DocumentDatabase>();
    if (!db)
        throw std::logic_error("No document database is open");
    return *db;
}

QString basePath()
{
    // An empty uid must not become "users/", because callers test the result with isEmpty() to
    // tell that nobody is signed in.
    const QString uid = currentUid();
    return uid.isEmpty() ? QString() : QStringLiteral("users/") + uid;
}

QString writeBasePath()
{
    QString base = basePath();
    if (base.isEmpty())
        throw NotSignedInError();
    return base;
}

QString checkedId(const QString &id)
{
    // A slash would split the id into further path segments: "a/b" under "customers" would name
    // something deeper than a customer. The length is counted in UTF-16 units, and the message
    // quotes at most the first 80.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.size() > 1500)
        throw std::invalid_argument(QStringLiteral("Invalid record id \"%1\"").arg(id.left(80)).toStdString());
    return id;
}

void countReads(int count) { UserUsageService::trackRead(count); }
void countWrites(int count) { UserUsageService::trackWrite(count); }
void countDelete() { UserUsageService::trackDelete(); }

QCoro::Task<> timed(QString operation, std::function<QCoro::Task<>()> body)
{
    QString kind = QStringLiteral("firestore");
    co_await PerformanceService::trackOperation(std::move(operation), std::move(kind), std::move(body));
}

QCoro::Task<> commitBatch(docdb::WriteBatch batch) { co_await batch.commit(); }

QString errorMessage(const std::exception &error) { return QString::fromUtf8(error.what()); }

Subscription listenQuery(const docdb::Query &query, docdb::ListenOptions options,
                         std::function<void(const docdb::QuerySnapshot &)> onSnapshot,
                         std::function<void(const QString &)> onError)
{
    // The cancel function shares ownership of the registration, so the handle is still there when
    // the subscription is cancelled and the listener removed.
    auto registration = std::make_shared<docdb::ListenerRegistration>(query.listen(
        std::move(onSnapshot), [onError](const docdb::DocDbError &error) { onError(errorMessage(error)); }, options));
    return Subscription([registration] { registration->remove(); });
}

void reportSync(const QString &collection, const docdb::QuerySnapshot &snapshot)
{
    int pending = 0;
    // Counts just the documents in the query's result, so for a limited list it covers that part
    // of the collection. The snapshot's own pending flag is passed on separately and is not
    // derived from this number.
    for (const auto &document : snapshot.docs())
        pending += document.metadata().hasPendingWrites ? 1 : 0;
    SyncStatusService::updateCollection(collection, snapshot.metadata().hasPendingWrites, int(snapshot.size()), pending);
}

LiveStream<QMap<QString, bool>> pendingWritesOf(docdb::Query query)
{
    using Stream = LiveStream<QMap<QString, bool>>;
    return Stream([query](Stream::DataListener onData, Stream::ErrorListener onError) {
        return listenQuery(
            query, docdb::ListenOptions{.includeMetadataChanges = true},
            [onData](const docdb::QuerySnapshot &snapshot) {
                // Built afresh for each snapshot and holding just the waiting ids, so an id that
                // is absent is confirmed or outside the query. A confirmation changes metadata
                // alone, and without includeMetadataChanges it would not clear the id.
                QMap<QString, bool> pending;
                for (const auto &document : snapshot.docs()) {
                    if (document.metadata().hasPendingWrites)
                        pending.insert(document.id(), true);
                }
                onData(pending);
            },
            onError);
    });
}

} // namespace store

// ---- Gateway ----

void declareFollowedGroups(docdb::DocumentDatabase &db)
{
    // These names must match the collection names used in the store's paths, such as "customers",
    // "transactions" and "settings"; a renamed collection has to be renamed here too.
    for (const char *group : {"bills", "counters", "customers", "expenses", "notifications", "products", "settings", "transactions"})
        db.followCollectionGroup(QLatin1String(group));
    // The shop's support tickets live outside its tree, each naming the shop in "storeId": the
    // desk's replies arrive in the ticket's messages.
    db.followOwnedCollection(QStringLiteral("support_tickets"), QStringLiteral("storeId"), {QStringLiteral("messages")});
}

QCoro::Task<> OfflineStorageService::initialize()
{
    auto &state = requireScope().get<StoreState>();
    if (state.initialized)
        co_return;
    offlineStorageEnsurePrefs();
    // Set after the preferences are open: when opening them throws, the flag stays false and the
    // next call tries again.
    state.initialized = true;
    debugLog::success(QString(), QStringLiteral("OfflineStorageService initialized (Firestore-based)"));
}

// Unlike offlineStorageEnsurePrefs() this opens nothing, so the answer is null without a scope or
// before the preferences were first needed.
Prefs *OfflineStorageService::prefs()
{
    auto *scope = state::AppScope::current();
    return scope ? scope->find<Prefs>() : nullptr;
}

QString OfflineStorageService::basePath() { return store::basePath(); }

// ---- Settings mirror ----

const QStringList &OfflineStorageService::mirroredSettingKeys()
{
    // A key missing here is still saved to the cloud by saveSetting(), but
    // loadAllSettingsFromCloud() does not bring it back into the preferences. All of these except
    // "keep_demo_data" are also removed by clearUserLocalSettings().
    static const QStringList keys{
        QStringLiteral("theme_settings"),       QStringLiteral("theme_is_dark"),  QStringLiteral("theme_use_system"),
        QStringLiteral("language"),             QStringLiteral("retention_days"), QStringLiteral("is_dark_mode"),
        QStringLiteral("auto_cleanup_enabled"), QStringLiteral("keep_demo_data"), QStringLiteral("last_export_time"),
    };
    return keys;
}

QCoro::Task<> OfflineStorageService::saveSetting(QString key, docdb::Value value)
{
    try {
        // Local first, so getSetting() can see the new value while the cloud write is still
        // running or after it failed. An exception here is logged and the cloud write goes ahead.
        writeLocal(offlineStorageEnsurePrefs(), key, value, /*withReals=*/false);
    } catch (const std::exception &error) {
        debugLog::warning(kOfflineStorageComponent, QStringLiteral("Error saving setting locally: ") + store::errorMessage(error));
    }
    co_await saveSettingToCloud(std::move(key), std::move(value));
}

QCoro::Task<> OfflineStorageService::saveSettingToCloud(QString key, docdb::Value value)
{
    try {
        const QString base = store::basePath();
        if (base.isEmpty())
            co_return;
        const docdb::DocumentRef document = settingsDocument(base);
        docdb::Map field;
        field.insert(key, std::move(value));
        // All settings share one document, so the single field is merged in; a plain set would
        // drop the others. A failure or timeout is logged below and does not reach the caller.
        docdb::SetOptions merge{.merge = true};
        auto write = document.set(std::move(field), merge);
        co_await async::withTimeout(std::move(write), kSettingsTimeout);
        store::countWrites(1);
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("Error saving setting to cloud: ") + store::errorMessage(error));
    }
}

QVariant OfflineStorageService::getSetting(const QString &key)
{
    const Prefs *handle = prefs();
    return handle ? handle->get(key) : QVariant();
}

namespace {
// Asks for the exact stored type and lets QVariant convert nothing. A map has no branch here, so
// it gets null and goes on to the JSON step in getSetting().
template<typename T>
std::optional<T> fromStored(const QVariant &stored)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (stored.typeId() == QMetaType::QString)
            return stored.toString();
    } else if constexpr (std::is_same_v<T, qint64>) {
        if (stored.typeId() == QMetaType::LongLong)
            return stored.toLongLong();
    } else if constexpr (std::is_same_v<T, int>) {
        // Whole numbers are stored as 64 bits, so the range is tested before narrowing: 3000000000
        // gives null, and getSetting() then answers the default.
        if (stored.typeId() == QMetaType::LongLong && stored.toLongLong() >= INT_MIN && stored.toLongLong() <= INT_MAX)
            return int(stored.toLongLong());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (stored.typeId() == QMetaType::Bool)
            return stored.toBool();
    } else if constexpr (std::is_same_v<T, double>) {
        if (stored.typeId() == QMetaType::Double)
            return stored.toDouble();
    } else if constexpr (std::is_same_v<T, QStringList>) {
        if (stored.typeId() == QMetaType::QStringList)
            return stored.toStringList();
    }
    return std::nullopt;
}

template<typename T>
std::optional<T> fromDecoded(const docdb::Value &decoded)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (decoded.isString())
            return decoded.toString();
    } else if constexpr (std::is_same_v<T, qint64>) {
        if (decoded.isInteger())
            return decoded.toInt();
    } else if constexpr (std::is_same_v<T, int>) {
        if (decoded.isInteger() && decoded.toInt() >= INT_MIN && decoded.toInt() <= INT_MAX)
            return int(decoded.toInt());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (decoded.isBool())
            return decoded.toBool();
    } else if constexpr (std::is_same_v<T, double>) {
        if (decoded.isDouble())
            return decoded.toDouble();
    } else if constexpr (std::is_same_v<T, docdb::Map>) {
        if (decoded.isMap())
            return decoded.toMap();
    } else if constexpr (std::is_same_v<T, QStringList>) {
        if (decoded.isArray()) {
            QStringList list;
            for (const auto &element : decoded.toArray()) {
                // One element that is no text rejects the whole list; a shortened list would look
                // like a complete one.
                if (!element.isString())
                    return std::nullopt;
                list << element.toString();
            }
            return list;
        }
    }
    return std::nullopt;
}
} // namespace

template<typename T>
T OfflineStorageService::getSetting(const QString &key, T defaultValue)
{
    const QVariant stored = getSetting(key);
    if (!stored.isValid())
        return defaultValue;
    // A direct match ends the search, so a text asked for as QString comes back as it is, even
    // when it holds JSON. Only a text that was asked for as another type is parsed.
    if (auto direct = fromStored<T>(stored))
        return *direct;
    if (stored.typeId() != QMetaType::QString)
        return defaultValue;
    // A text may hold JSON: that is how a map comes back as a map.
    const auto decoded = jsonValue::fromJsonText(stored.toString());
    if (!decoded)
        return defaultValue;
    return fromDecoded<T>(*decoded).value_or(defaultValue);
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A new type needs a line here and a branch in fromStored() or fromDecoded(),
// or it yields the default every time.
template QString OfflineStorageService::getSetting<QString>(const QString &, QString);
template qint64 OfflineStorageService::getSetting<qint64>(const QString &, qint64);
template int OfflineStorageService::getSetting<int>(const QString &, int);
template bool OfflineStorageService::getSetting<bool>(const QString &, bool);
template double OfflineStorageService::getSetting<double>(const QString &, double);
template QStringList OfflineStorageService::getSetting<QStringList>(const QString &, QStringList);
template docdb::Map OfflineStorageService::getSetting<docdb::Map>(const QString &, docdb::Map);

QCoro::Task<docdb::Value> OfflineStorageService::getSettingFromCloud(QString key, docdb::Value::Type wantedType)
{
    try {
        const QString base = store::basePath();
        if (base.isEmpty())
            co_return docdb::Value();
        const docdb::DocumentSnapshot snapshot = co_await readSettingsDocument(base);
        if (!snapshot.exists() || !snapshot.data().contains(key))
            co_return docdb::Value();
        docdb::Value value = snapshot.data().value(key);
        // A whole number is accepted where a real is wanted, so a stored 14 passes for Double; it
        // is returned as an Integer and the caller has to convert it. A stored null passes for any
        // wanted type.
        const bool numberForReal = wantedType == docdb::Value::Type::Double && value.isInteger();
        // Thrown to the catch below, which logs it. A null answer can therefore mean signed out,
        // no such field, a stored null, the wrong type or a failed read.
        if (!value.isNull() && value.type() != wantedType && !numberForReal)
            throw std::invalid_argument(QStringLiteral("\"%1\" holds %2, not %3")
                                            .arg(key, value.typeName(), docdb::Value::typeName(wantedType))
                                            .toStdString());
        co_return value;
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("Error getting setting from cloud: ") + store::errorMessage(error));
    }
    co_return docdb::Value();
}

QCoro::Task<docdb::Map> OfflineStorageService::loadAllSettingsFromCloud()
{
    try {
        const QString base = store::basePath();
        if (base.isEmpty())
            co_return docdb::Map();
        const docdb::DocumentSnapshot snapshot = co_await readSettingsDocument(base);
        if (!snapshot.exists())
            co_return docdb::Map();
        // Only the mirror's own keys come back into the preferences: the document may hold
        // anything, and local-only keys (the write-retry queue ...) must never be overwritten.
        Prefs &local = offlineStorageEnsurePrefs();
        for (const auto &[key, value] : snapshot.data()) {
            // Keys outside the mirror are skipped here but are still part of the map returned to
            // the caller. A value of a type that writeLocal() does not store leaves the old local
            // one in place.
            if (mirroredSettingKeys().contains(key))
                writeLocal(local, key, value, /*withReals=*/true);
        }
        co_return snapshot.data();
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("Error loading settings from cloud: ") + store::errorMessage(error));
    }
    co_return docdb::Map();
}

QCoro::Task<> OfflineStorageService::clearUserLocalSettings()
{
    static const QStringList prefixes{QStringLiteral("usage_"), QStringLiteral("sync_"), QStringLiteral("last_sync"),
                                      QStringLiteral("pending_sync")};
    // These are matched whole, the prefixes above by their start: "sync_x" goes, "language_x"
    // stays. The cloud document is not touched, so a later loadAllSettingsFromCloud() can bring
    // mirrored values back.
    static const QStringList fixedKeys{
        QStringLiteral("data_initialized"), QStringLiteral("is_dark_mode"),      QStringLiteral("language"),
        QStringLiteral("retention_days"),   QStringLiteral("last_cleanup_time"), QStringLiteral("last_export_time"),
        QStringLiteral("auto_cleanup_enabled"), QStringLiteral("app_settings"),  QStringLiteral("user_id"),
        QStringLiteral("theme_settings"),   QStringLiteral("theme_is_dark"),     QStringLiteral("theme_use_system"),
        QStringLiteral("last_route"),
    };
    Prefs &local = offlineStorageEnsurePrefs();
    for (const QString &key : local.keys()) {
        const bool userKey = fixedKeys.contains(key)
            || std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &prefix) { return key.startsWith(prefix); });
        // The first key that cannot be removed ends the loop with an exception. Keys removed
        // before it stay removed, and a new call goes on with the rest.
        if (userKey)
            throwIfNotStored(local.remove(key));
    }
    debugLog::success(QString(), QStringLiteral("User-specific local settings cleared"));
    co_return;
}

QCoro::Task<> OfflineStorageService::clearDemoData()
{
    debugLog::info(QString(), QStringLiteral("clearDemoData: Clearing local demo preferences"));
    Prefs *local = prefs();
    if (!local)
        co_return;
    // What the demo session set goes; the device's own keys (printer set-up, queued error logs,
    // the early-crash list, the write-retry queue) are no demo data and stay.
    auto clearing = clearUserLocalSettings();
    co_await std::move(clearing);
    // "keep_demo_data" is not in the lists above, so it is removed here, and last: when the
    // clearing before it throws, the key is still there.
    if (local->containsKey(QStringLiteral("keep_demo_data")))
        throwIfNotStored(local->remove(QStringLiteral("keep_demo_data")));
}

} // namespace tolvex
