// The administrators' side of the error log: grouping, the daily trend, the clean-up, the
// resolution changes and the copyable report.

#include "core/services/error_logging_service.h"

#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "core/utils/json_value.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <algorithm>
#include <set>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace errorReview {

const QString kLogs = QStringLiteral("error_logs");
// One document holds every resolved hash as a field of its own, whose value is the small map that
// resolvedHashEntry builds. loadResolvedHashes reads the resolvedAt in it to mark a new entry as
// recurring, so removing a field makes the next occurrence count as a new fault.
const QString kResolvedHashes = QStringLiteral("error_logs_meta/resolved_hashes");

// The type each stored key must have when it is not null or missing.
enum class Kind { Text, Number, Time, Flag, Object };

// The keys have to match the ones toFirestore writes and fromFirestore reads: a key added there
// but not here passes mistypedKey unchecked. The list is built on the first call and lives until
// the program ends, so the returned reference stays valid.
const std::vector<std::pair<QString, Kind>> &entryKinds()
{
    static const std::vector<std::pair<QString, Kind>> kinds = [] {
        std::vector<std::pair<QString, Kind>> list;
        for (const char *key : {"message", "stackTrace", "platform", "userId", "appVersion", "severity", "screenName",
                                "route", "widgetContext", "library", "errorType", "widgetInfo", "connectivity",
                                "lifecycleState", "buildMode", "sessionId", "userEmail", "shopName", "errorHash",
                                "resolutionStatus"})
            list.emplace_back(QString::fromLatin1(key), Kind::Text);
        for (const char *key : {"screenWidth", "screenHeight"})
            list.emplace_back(QString::fromLatin1(key), Kind::Number);
        for (const char *key : {"timestamp", "resolvedAt", "previouslyResolvedAt"})
            list.emplace_back(QString::fromLatin1(key), Kind::Time);
        for (const char *key : {"resolved", "isRecurring"})
            list.emplace_back(QString::fromLatin1(key), Kind::Flag);
        list.emplace_back(QStringLiteral("metadata"), Kind::Object);
        return list;
    }();
    return kinds;
}

bool hasKind(const Value &value, Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a Kind is added. The return after the switch covers a value outside the enumeration.
    switch (kind) {
    case Kind::Text:
        return value.isString();
    case Kind::Number:
        return value.isNumber();
    case Kind::Time:
        return value.isTimestamp();
    case Kind::Flag:
        return value.isBool();
    case Kind::Object:
        return value.isMap();
    }
    return false;
}

// The flag and the status text are set together because they serve different readers:
// entriesOfHash filters on the flag, while the grouping and the report show the status.
Map resolutionFields(bool resolved, const QString &status)
{
    return Map{{QStringLiteral("resolved"), resolved}, {QStringLiteral("resolutionStatus"), status}};
}

// The hash's entry in the resolved-hash map, as a merge.
Map resolvedHashEntry(const QString &hash, const QString &status)
{
    // The server fills in the time when it applies the write, so the administrator's own clock has
    // no influence on it.
    Map entry{{QStringLiteral("resolvedAt"), Value::serverTimestamp()}, {QStringLiteral("status"), status}};
    return Map{{hash, std::move(entry)}};
}

QCoro::Task<> mergeResolvedHash(Map fields)
{
    docdb::WriteBatch batch = scopeDatabase().batch();
    // The option asks for a merge, so only the hash named in the fields changes. A plain set would
    // replace the document and drop the entries of all other hashes.
    batch.set(scopeDatabase().doc(kResolvedHashes), std::move(fields), docdb::SetOptions{true});
    co_await batch.commit(docdb::Source::Server);
}

// Entries of the hash with the given `resolved` flag, at most one batch of them.
QCoro::Task<std::vector<docdb::DocumentSnapshot>> entriesOfHash(QString hash, bool resolved)
{
    // The limit keeps the result small enough for the single batch its callers build from it. A
    // hash with more matching entries is handled in part: after markAllResolvedByHash the changed
    // entries no longer match the filter, so a further call gets the next ones.
    const docdb::Query query = scopeDatabase()
                                   .collection(kLogs)
                                   .where(QStringLiteral("errorHash"), docdb::FilterOp::Equal, hash)
                                   .where(QStringLiteral("resolved"), docdb::FilterOp::Equal, resolved)
                                   .limit(ErrorLoggingService::statusBatchLimit)
                                   .from(docdb::Source::Server);
    const docdb::QuerySnapshot snapshot = co_await query.get();
    std::vector<docdb::DocumentSnapshot> docs = snapshot.docs();
    co_return docs;
}

// Applies `fields` to the chosen document and to every resolved entry of the hash, in one batch.
QCoro::Task<int> updateWithResolvedEntries(QString docId, QString hash, Map fields)
{
    // The resolved entries are read before the batch is built, and the chosen document is added
    // separately because it need not be resolved itself. The batch can therefore hold one write
    // more than statusBatchLimit.
    std::vector<docdb::DocumentSnapshot> others = co_await entriesOfHash(hash, true);
    docdb::DocumentDatabase &db = scopeDatabase();
    docdb::WriteBatch batch = db.batch();
    const docdb::DocumentRef chosen = db.collection(kLogs).doc(docId);
    batch.update(chosen, fields);
    int changed = 1;
    for (const docdb::DocumentSnapshot &doc : others) {
        // The chosen document may be among the resolved entries; skipping it avoids a second write
        // and keeps the count right. With three resolved entries the result is 3 when the chosen
        // one is among them and 4 when it is not.
        if (doc.reference().path() == chosen.path())
            continue;
        batch.update(doc.reference(), fields);
        ++changed;
    }
    co_await batch.commit(docdb::Source::Server);
    co_return changed;
}

// Turns an exception into the result the administrator's screen gets. The count is passed through
// because a first batch may already be committed when a later step fails, so a failed change can
// still report entries that were altered.
StatusChange errorReviewFailed(const char *what, const std::exception &e, int changed)
{
    const QString reason = async::errorText(e);
    debugLog::failure({}, QString::fromLatin1(what) + reason);
    return StatusChange{false, changed, reason};
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QString reportTime(const Timestamp &time)
{
    const QDate date = time.localDate();
    const QTime clock = time.localTime();
    // Day and month stay unpadded while the clock parts get two digits, as in 5/3/2024 07:04:09.
    // The last call fills %4 to %6 in one go, the three numbers chained before it having taken %1
    // to %3.
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(date.day())
        .arg(date.month())
        .arg(date.year())
        .arg(twoDigits(clock.hour()), twoDigits(clock.minute()), twoDigits(clock.second()));
}

QString reportDate(const Timestamp &time)
{
    const QDate date = time.localDate();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString metadataText(const Value &value)
{
    // Scalars are settled here, and the switch handles what has no scalar text. Lists and maps
    // call this function again for each item, so nested metadata comes out on one line, for
    // example {sizes: [1, 2], owner: null}.
    if (const std::optional<QString> scalar = jsonValue::scalarText(value))
        return *scalar;
    switch (value.type()) {
    case Value::Type::Null:
        return QStringLiteral("null");
    case Value::Type::Array: {
        QStringList items;
        for (const Value &item : value.toArray())
            items << metadataText(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Value::Type::Map: {
        QStringList items;
        for (const auto &[key, item] : value.toMap())
            items << key + QStringLiteral(": ") + metadataText(item);
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        break;
    }
    // Reached by values that are neither scalar, null, list nor map, such as a sentinel; the
    // report then shows the name of the type instead of a value.
    return value.typeName();
}

} // namespace errorReview

using namespace errorReview;

// Has to run before fromFirestore, which silently replaces a value of the wrong type with a
// default and so would hide the damage. It returns the first offending key in the order of
// entryKinds, and nothing when each listed key is absent, null or of its type.
std::optional<QString> ErrorLogEntry::mistypedKey(const Map &data)
{
    for (const auto &[key, kind] : entryKinds()) {
        const Value &value = data.value(key);
        if (!value.isNull() && !hasKind(value, kind))
            return key;
    }
    return std::nullopt;
}

QString ErrorLogEntry::toCopyText() const
{
    QStringList lines;
    // Leaves the whole line out when there is no value, while an empty but present text still
    // prints its label. The labels are padded with spaces to 15 characters so that the values line
    // up in a fixed-width font.
    const auto optionalLine = [&lines](const char *label, const std::optional<QString> &value) {
        if (value)
            lines << QString::fromUtf8(label) + *value;
    };
    const QString rule = QString(30, QChar(0x2501));
    // A severity other than critical or error falls through to the yellow sign, which at present
    // means warning.
    const char *sign = severity == ErrorSeverity::critical ? "🔴" : severity == ErrorSeverity::error ? "🟠" : "🟡";
    lines << QString::fromUtf8(sign) + QStringLiteral(" ERROR REPORT") << rule;
    lines << QStringLiteral("Severity:      ") + errorSeverityName(severity);
    lines << QStringLiteral("Platform:      ") + platform;
    lines << QStringLiteral("App Version:   ") + appVersion;
    optionalLine("Build Mode:    ", buildMode);
    optionalLine("Session:       ", sessionId);
    optionalLine("Error Hash:    ", errorHash);
    lines << QStringLiteral("Time:          ") + reportTime(timestamp);
    optionalLine("Connectivity:  ", connectivity);
    optionalLine("Lifecycle:     ", lifecycleState);
    lines << QStringLiteral("Resolved:      ") + (resolved ? QStringLiteral("Yes") : QStringLiteral("No"));
    lines << QStringLiteral("Status:        ") + resolutionStatusName(resolutionStatus);
    if (isRecurring)
        lines << QStringLiteral("Recurring:     Yes");
    if (resolvedAt)
        lines << QStringLiteral("Resolved At:   ") + reportDate(*resolvedAt);

    lines << QString() << QString::fromUtf8("📍 LOCATION");
    optionalLine("Route:         ", route);
    optionalLine("Screen:        ", screenName);
    optionalLine("Widget:        ", widgetContext);
    optionalLine("Library:       ", library);
    // The size is printed only when both sides are known. The casts cut off the fraction, so 411.4
    // by 890.9 appears as 411×890.
    if (screenWidth && screenHeight)
        lines << QStringLiteral("Screen Size:   %1×%2")
                     .arg(static_cast<qint64>(*screenWidth))
                     .arg(static_cast<qint64>(*screenHeight));

    lines << QString() << QString::fromUtf8("💬 ERROR");
    optionalLine("Type:          ", errorType);
    lines << QStringLiteral("Message:       ") + message << QString();

    // These blocks have a heading of their own, so an empty text is skipped too; otherwise the
    // report would show a heading with nothing under it. The empty string at the end of each block
    // gives the blank line before the next one.
    if (widgetInfo && !widgetInfo->isEmpty())
        lines << QString::fromUtf8("🔧 WIDGET INFO") << *widgetInfo << QString();
    if (stackTrace && !stackTrace->isEmpty())
        lines << QString::fromUtf8("📜 STACK TRACE") << *stackTrace << QString();
    if (metadata && !metadata->isEmpty()) {
        lines << QString::fromUtf8("🗂️ METADATA");
        for (const auto &[key, value] : *metadata)
            lines << key + QStringLiteral(": ") + metadataText(value);
        lines << QString();
    }

    lines << QString::fromUtf8("👤 USER");
    optionalLine("Email:         ", userEmail);
    optionalLine("Shop:          ", shopName);
    optionalLine("User ID:       ", userId);
    lines << rule;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QCoro::Task<ErrorGrouping> ErrorLoggingService::getGroupedErrors()
{
    ErrorGrouping result;
    try {
        // Only the newest groupedEntryCount entries are fetched, so the counts, the first sighting
        // and the users of a group cover that window and not the whole collection.
        const docdb::Query newest = scopeDatabase()
                                        .collection(kLogs)
                                        .orderBy(QStringLiteral("timestamp"), true)
                                        .limit(groupedEntryCount)
                                        .from(docdb::Source::Server);
        const docdb::QuerySnapshot snapshot = co_await newest.get();

        // Each document on its own: one that cannot be read is counted and left out.
        struct Member {
            ErrorLogEntry entry;
            QString docId;
        };
        // The map sorts its keys by text, so this list remembers the order in which the keys first
        // turned up, newest first. It settles the order of groups whose last sighting is equal,
        // because the final sort is stable.
        std::vector<QString> order;
        std::map<QString, std::vector<Member>> groups;
        for (const docdb::DocumentSnapshot &doc : snapshot.docs()) {
            if (const auto key = ErrorLogEntry::mistypedKey(doc.data())) {
                ++result.unreadableDocuments;
                debugLog::warning({}, QStringLiteral("Unreadable error log %1 (field %2) skipped").arg(doc.id(), *key));
                continue;
            }
            ErrorLogEntry entry = ErrorLogEntry::fromFirestore(doc.data());
            // Entries without a hash are grouped by their exact message. No normalising takes
            // place here, so "timeout 5" and "timeout 6" without hashes give two groups, whereas
            // their generated hashes would be equal.
            const QString key = entry.errorHash.value_or(entry.message);
            auto &members = groups[key];
            // The key has to be noted before the member is added, as an empty list is what marks
            // the first sighting. A group that reaches the loop below thus has at least one
            // member, which front() and back() rely on.
            if (members.empty())
                order.push_back(key);
            members.push_back(Member{std::move(entry), doc.id()});
        }

        for (const QString &key : order) {
            std::vector<Member> &members = groups[key];
            // Newest first, so front() is the latest entry and back() the earliest. Entries with
            // equal times keep the order of the query.
            std::stable_sort(members.begin(), members.end(), [](const Member &a, const Member &b) {
                return a.entry.timestamp > b.entry.timestamp;
            });
            GroupedError group;
            const Member &newestMember = members.front();
            group.latestEntry = newestMember.entry;
            group.latestDocId = newestMember.docId;
            group.count = static_cast<int>(members.size());
            group.firstSeen = members.back().entry.timestamp;
            group.lastSeen = newestMember.entry.timestamp;
            // A set, so that a user with several entries counts once. Entries without a user id
            // add nothing, and a group can therefore show 0 affected users.
            std::set<QString> users;
            for (const Member &member : members) {
                // An entry logged while nobody was signed in went up under a later sign-in: that
                // user carried it and never met the fault.
                if (member.entry.userId && !member.entry.loggedSignedOut())
                    users.insert(*member.entry.userId);
                group.isRecurring = group.isRecurring || member.entry.isRecurring;
            }
            group.affectedUsers = static_cast<int>(users.size());
            // The state of the newest entry stands for the whole group, even when older members
            // differ: a resolved fault that is logged again shows up as unresolved. The recurring
            // mark works the other way, as one marked member is enough.
            group.resolvedAt = newestMember.entry.resolvedAt;
            group.resolutionStatus = newestMember.entry.resolutionStatus;
            result.groups.push_back(std::move(group));
        }
        std::stable_sort(result.groups.begin(), result.groups.end(),
                         [](const GroupedError &a, const GroupedError &b) { return a.lastSeen > b.lastSeen; });
    } catch (const std::exception &e) {
        const QString reason = async::errorText(e);
        debugLog::failure({}, QStringLiteral("Failed to get grouped errors: ") + reason);
        // The whole result is replaced, so groups already built and the count of unreadable
        // documents do not reach the caller next to the failure reason.
        result = ErrorGrouping{{}, 0, reason};
    }
    co_return result;
}

QCoro::Task<std::map<Timestamp, std::int64_t>> ErrorLoggingService::getDailyErrorCounts()
{
    std::map<Timestamp, std::int64_t> counts;
    try {
        // Calendar days of the local clock, so a day is a day even across a clock change.
        const QDate today = Clock::now().localDate();
        const docdb::Query logs = scopeDatabase().collection(kLogs).from(docdb::Source::Server);
        for (int i = 0; i < trendDays; ++i) {
            // Runs from the oldest day to today. If trendDays were 7, i = 0 would give today minus
            // 6 and i = 6 today itself.
            const QDate day = today.addDays(i - (trendDays - 1));
            const Timestamp start = Timestamp::fromLocalDate(day);
            const Timestamp end = Timestamp::fromLocalDate(day.addDays(1));
            // The day is half open: an entry at exactly midnight belongs to the day that begins
            // then, and to no other. Both limits come from local dates rather than from adding 24
            // hours, so a day of 23 or 25 hours is covered in full.
            const docdb::Query ofDay = logs.where(QStringLiteral("timestamp"), docdb::FilterOp::GreaterOrEqual, start)
                                           .where(QStringLiteral("timestamp"), docdb::FilterOp::Less, end);
            // A day without entries is stored with 0, so the chart has no gaps. The counts are
            // fetched one after another, and the map orders them by the start of the day.
            counts[start] = co_await ofDay.count();
        }
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get daily error counts: ") + async::errorText(e));
        // Passed on after logging, unlike in the other methods, because a partly filled map could
        // not be told from a period with few errors.
        throw;
    }
    co_return counts;
}

QCoro::Task<int> ErrorLoggingService::deleteOldLogs()
{
    int total = 0;
    try {
        // The limit is an exact number of 24-hour spans before now and is taken once, so it does
        // not move while the pages are deleted. The cast makes the multiplication run in 64 bits.
        const Timestamp cutOff = Clock::now().addSecs(-std::int64_t(retentionDays) * 24 * 3600);
        docdb::DocumentDatabase &db = scopeDatabase();
        const docdb::Query page = db.collection(kLogs)
                                      .where(QStringLiteral("timestamp"), docdb::FilterOp::Less, cutOff)
                                      .limit(deletePageSize)
                                      .from(docdb::Source::Server);
        // The same query is repeated without a cursor: each committed batch removes its documents
        // from the matches, so the next read returns the following ones. With a page size of 500,
        // 1200 old entries take pages of 500, 500 and 200, and the short page ends the loop;
        // exactly 1000 need a third, empty read.
        for (;;) {
            const docdb::QuerySnapshot snapshot = co_await page.get();
            if (snapshot.empty())
                break;
            docdb::WriteBatch batch = db.batch();
            for (const docdb::DocumentSnapshot &doc : snapshot.docs())
                batch.remove(doc.reference());
            co_await batch.commit(docdb::Source::Server);
            // Added only after the commit. When a later page fails, the method logs it and returns
            // the number removed by the pages before.
            total += static_cast<int>(snapshot.size());
            if (snapshot.size() < std::size_t(deletePageSize))
                break;
        }
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to delete old logs: ") + async::errorText(e));
    }
    co_return total;
}

QCoro::Task<StatusChange> ErrorLoggingService::markResolved(QString docId, std::optional<QString> errorHash)
{
    int changed = 0;
    try {
        const docdb::DocumentRef ref = scopeDatabase().collection(kLogs).doc(docId);
        Map fields = resolutionFields(true, QStringLiteral("resolved"));
        fields.insert(QStringLiteral("resolvedAt"), Value::serverTimestamp());
        docdb::WriteBatch batch = scopeDatabase().batch();
        batch.update(ref, std::move(fields));
        co_await batch.commit(docdb::Source::Server);
        // Set between the two writes: if the hash map cannot be written, the failure still reports
        // that this one entry was changed.
        changed = 1;
        if (errorHash) {
            Map entry = resolvedHashEntry(*errorHash, QStringLiteral("resolved"));
            co_await mergeResolvedHash(std::move(entry));
            // The cache is dropped after the write, so that the next logged error reads the map
            // with this hash in it and is marked as recurring.
            clearResolvedHashesCache();
        }
    } catch (const std::exception &e) {
        co_return errorReviewFailed("Failed to mark resolved: ", e, changed);
    }
    co_return StatusChange{true, changed, {}};
}

QCoro::Task<StatusChange> ErrorLoggingService::markAllResolvedByHash(QString errorHash)
{
    int changed = 0;
    try {
        const std::vector<docdb::DocumentSnapshot> open = co_await entriesOfHash(errorHash, false);
        // With nothing open, the hash map is left untouched and the call counts as a success with
        // 0 changes.
        if (open.empty())
            co_return StatusChange{true, 0, {}};
        docdb::WriteBatch batch = scopeDatabase().batch();
        Map fields = resolutionFields(true, QStringLiteral("resolved"));
        fields.insert(QStringLiteral("resolvedAt"), Value::serverTimestamp());
        // The fields are copied into each update because the same map serves all documents of the
        // batch.
        for (const docdb::DocumentSnapshot &doc : open)
            batch.update(doc.reference(), fields);
        co_await batch.commit(docdb::Source::Server);
        changed = static_cast<int>(open.size());
        Map entry = resolvedHashEntry(errorHash, QStringLiteral("resolved"));
        co_await mergeResolvedHash(std::move(entry));
        clearResolvedHashesCache();
    } catch (const std::exception &e) {
        co_return errorReviewFailed("Failed to mark all resolved: ", e, changed);
    }
    co_return StatusChange{true, changed, {}};
}

QCoro::Task<StatusChange> ErrorLoggingService::updateResolutionStatus(QString docId, QString errorHash,
                                                                      ResolutionStatus status)
{
    int changed = 0;
    try {
        Map fields;
        switch (status) {
        case ResolutionStatus::unresolved:
            fields = resolutionFields(false, QStringLiteral("unresolved"));
            // A reopened entry must not keep the time of a resolution that no longer holds, so the
            // field is removed rather than set to null. The recurred case below leaves the old
            // time in place.
            fields.insert(QStringLiteral("resolvedAt"), Value::deleteField());
            break;
        case ResolutionStatus::recurred:
            fields = resolutionFields(false, QStringLiteral("recurred"));
            fields.insert(QStringLiteral("isRecurring"), true);
            break;
        case ResolutionStatus::neverRecurred:
            // Only the status text changes; the resolved flag and its time stay as they are in
            // each document.
            fields = Map{{QStringLiteral("resolutionStatus"), QStringLiteral("neverRecurred")}};
            break;
        case ResolutionStatus::resolved:
            // Thrown inside the try block, so the caller gets a failed StatusChange with 0 changes
            // instead of an exception.
            throw std::invalid_argument("a fault is resolved through markResolved");
        }
        changed = co_await updateWithResolvedEntries(docId, errorHash, std::move(fields));

        // Reopening removes the hash's entry with a merge, which also works before the map exists.
        Map entry = status == ResolutionStatus::neverRecurred
                        ? resolvedHashEntry(errorHash, QStringLiteral("neverRecurred"))
                        : Map{{errorHash, Value::deleteField()}};
        co_await mergeResolvedHash(std::move(entry));
        clearResolvedHashesCache();
    } catch (const std::exception &e) {
        co_return errorReviewFailed("Failed to update resolution status: ", e, changed);
    }
    co_return StatusChange{true, changed, {}};
}

} // namespace tolvex
