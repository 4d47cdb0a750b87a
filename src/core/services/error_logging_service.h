#pragma once

// The application's own crash and error log: one shared `error_logs` document per error, keyed by
// a normalised hash so that occurrences of one fault group together. Errors raised while offline
// wait in a bounded queue in the preferences; crashes before the hosted services are up wait in a
// second preference list; a clean-exit flag lets each start notice that the previous run died.

#include "core/services/telemetry_context.h"
#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace tolvex {

enum class ErrorSeverity { warning, error, critical };
QString errorSeverityName(ErrorSeverity severity);
// `error` for a name that matches no value.
ErrorSeverity errorSeverityFromName(const QString &name);

enum class ResolutionStatus { unresolved, resolved, recurred, neverRecurred };
QString resolutionStatusName(ResolutionStatus status);
std::optional<ResolutionStatus> resolutionStatusFromName(const QString &name);

// The application's string hash: Jenkins' one-at-a-time hash over the UTF-16 code units of the
// text, cut to 30 bits, 0 replaced by 1. Stored values are compared with new ones, so it must
// never change.
std::uint32_t stringHash(const QString &text);

// One logged error. Its database form keeps every key, in this order, with null for empty fields.
struct ErrorLogEntry {
    QString message;
    std::optional<QString> stackTrace;
    QString platform;
    std::optional<QString> userId;
    QString appVersion;
    Timestamp timestamp;
    ErrorSeverity severity = ErrorSeverity::error;
    std::optional<QString> screenName;
    std::optional<docdb::Map> metadata;
    std::optional<QString> route;
    std::optional<QString> widgetContext;
    std::optional<QString> library;
    std::optional<QString> errorType;
    std::optional<QString> widgetInfo;
    std::optional<double> screenWidth;
    std::optional<double> screenHeight;
    std::optional<QString> connectivity;
    std::optional<QString> lifecycleState;
    std::optional<QString> buildMode;
    std::optional<QString> sessionId;
    std::optional<QString> userEmail;
    std::optional<QString> shopName;
    bool resolved = false;
    std::optional<QString> errorHash;
    std::optional<Timestamp> resolvedAt;
    ResolutionStatus resolutionStatus = ResolutionStatus::unresolved;
    bool isRecurring = false;
    std::optional<Timestamp> previouslyResolvedAt;

    // The key of `metadata` that marks an entry logged while nobody was signed in (on the sign-in
    // screen, or before the start-up had the services up): the rules let only a signed-in user
    // add a record, stamped with that user's id, so it goes up later under whoever signs in, and
    // is that user's only as its carrier. A console counting a fault's users leaves it out.
    static constexpr char signedOutKey[] = "loggedSignedOut";
    bool loggedSignedOut() const;

    docdb::Map toFirestore() const;
    // Reads a stored entry; missing or mistyped keys take the reader's defaults.
    static ErrorLogEntry fromFirestore(const docdb::Map &data);
    // The first key whose stored value has a type the entry cannot hold (a number as the
    // message, text as the time...), or none when the document reads as it was written.
    static std::optional<QString> mistypedKey(const docdb::Map &data);
    // The plain-text report that the review copies to the clipboard.
    QString toCopyText() const;
};

// The occurrences of one fault among the newest entries.
struct GroupedError {
    ErrorLogEntry latestEntry;
    QString latestDocId;
    int count = 0;
    Timestamp firstSeen;
    Timestamp lastSeen;
    int affectedUsers = 0;
    bool isRecurring = false;
    std::optional<Timestamp> resolvedAt;
    ResolutionStatus resolutionStatus = ResolutionStatus::unresolved;
};

// The grouping of the newest entries: the groups, newest last-seen first; how many documents
// could not be read as entries (they are left out, the others still group); and why the read
// itself failed, when it did (the groups are then empty, which does not mean "no errors").
struct ErrorGrouping {
    std::vector<GroupedError> groups;
    int unreadableDocuments = 0;
    std::optional<QString> failure;
};

// What a resolution change did: whether every step succeeded (else why not, and the steps
// already done stay done) and how many entries it changed.
struct StatusChange {
    bool succeeded = true;
    int changed = 0;
    QString error;
};

// What was thrown or reported; its text becomes the logged message.
class LoggedError {
public:
    LoggedError(QString text) : m_text(std::move(text)) {}
    LoggedError(const char *text) : m_text(QString::fromUtf8(text)) {}
    LoggedError(const std::exception &error);
    LoggedError(std::exception_ptr error);
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Static operations over state kept in the current application scope (so each test starts
// afresh). No operation throws. Callers that co_await logError must build the error and the
// context map as named locals first (g++ 12 and temporaries in co_await).
class ErrorLoggingService {
public:
    // Uploads the entry (and then the offline queue) when online, otherwise queues it; also
    // queues it when the upload fails.
    static QCoro::Task<> logError(LoggedError error, docdb::Map context,
                                  ErrorSeverity severity = ErrorSeverity::error,
                                  std::optional<QString> stackTrace = std::nullopt);
    static QCoro::Task<> flushOfflineQueue();

    // Keeps a crash that happens now, with whoever is signed in, as an early crash.
    static QCoro::Task<> savePreFirebaseCrash(LoggedError error, QString stackTrace);
    // Keeps the crash that ended the previous run (its marker), with whoever was signed in then.
    static QCoro::Task<> saveCrashOfLastRun(LoggedError error, std::optional<telemetry::CurrentUser> signedIn);
    // Logs the kept crashes. One that names the shop signed in when it happened is that shop's
    // record: the database takes it only from that shop, so while another shop or nobody is
    // signed in it waits in the offline queue for that shop's next sign-in here.
    static QCoro::Task<> flushPreFirebaseCrashes();
    // Both of the above, the kept crashes first: what waited for a signed-in shop (the database
    // takes records only from one) goes up once one is.
    static QCoro::Task<> uploadPending();

    // Reports an unclean end of the previous run, as a record of the shop that was signed in
    // then (see recordSessionUser), and marks this run as not yet ended cleanly.
    static QCoro::Task<> markAppStarted();
    static QCoro::Task<> markCleanExit();
    // Who is signed in from now on (none: nobody), kept for the report of an unclean end. The
    // previous run's is read first, for markAppStarted.
    static void recordSessionUser(const std::optional<telemetry::CurrentUser> &user);

    // The screen shown last (the router's observer writes it) and the error handler's session id.
    static QString currentScreen();
    static void setCurrentScreen(const QString &name);
    static QString sessionId();
    static void setSessionId(const QString &id);

    // ---- the review (administrators only) ----

    // Groups the newest `groupedEntryCount` entries by error hash (by message without one).
    static QCoro::Task<ErrorGrouping> getGroupedErrors();
    // Entries per local day for the last 30 days, oldest first, keyed by the day's start. A count
    // that cannot be read throws (after its debug line): no day is taken for a clean one.
    static QCoro::Task<std::map<Timestamp, std::int64_t>> getDailyErrorCounts();
    // Deletes entries older than 30 days in pages; answers how many went.
    static QCoro::Task<int> deleteOldLogs();
    static QCoro::Task<StatusChange> markResolved(QString docId, std::optional<QString> errorHash);
    // Marks every open entry of the hash (at most `statusBatchLimit`).
    static QCoro::Task<StatusChange> markAllResolvedByHash(QString errorHash);
    // `unresolved`, `recurred` or `neverRecurred`; `resolved` goes through the two above.
    static QCoro::Task<StatusChange> updateResolutionStatus(QString docId, QString errorHash, ResolutionStatus status);

    static constexpr int groupedEntryCount = 50;
    static constexpr int trendDays = 30;
    static constexpr int retentionDays = 30;
    static constexpr int deletePageSize = 450;
    static constexpr int statusBatchLimit = 400;

    // Forgets the resolved-hash map so the next log reads it afresh; the review's resolution
    // writes call it.
    static void clearResolvedHashesCache();

    // The most entries the offline queue keeps.
    static constexpr int maxQueuedErrors = 200;
};

} // namespace tolvex
