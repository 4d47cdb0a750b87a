/*
 * Gathers counts of database operations and uploaded bytes in memory, writes them in batches as
 * increments, and reads the stored counters back as costs. A track call settles which user the
 * pending counts belong to, applies its change, then decides whether a background flush is due.
 * The flush takes the pending counts out of the shared scope state before it writes, so each batch
 * is sent by one flush only. On the reading side one cost table drives the breakdown, the estimate
 * and the summary's sums, so a counter has to be listed there to be priced or totalled.
 */
#include "core/services/user_usage_service.h"

#include "core/services/live_query.h"
#include "core/services/service_scope.h"
#include "core/services/telemetry_context.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"

#include <QTimer>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace {

// 1024 * 1024 * 1024 bytes. It is a double so that byte counts divide with their fraction kept.
constexpr double kGiB = 1073741824.0;
// The summary is built from this list, so its totals cover at most this many users.
constexpr int kUsageListLimit = 200;

// One priced counter: its cost is counter / unit * rate. The member pointer lets one loop read the
// counter from a record or add to it in a sum.
struct CostItem {
    const char *key;
    std::int64_t UserUsage::*counter;
    double unit;
    double rate;
};

// For example, 250000 reads cost 250000 / 100000 * 0.06 = 0.15. The summary also adds up its
// counters through this table, so an entry removed here would leave that counter's total at 0 as
// well as unpriced.
constexpr CostItem kCostModel[] = {
    {"reads", &UserUsage::firestoreReads, 100000.0, 0.06},
    {"writes", &UserUsage::firestoreWrites, 100000.0, 0.18},
    {"deletes", &UserUsage::firestoreDeletes, 100000.0, 0.02},
    {"storage", &UserUsage::storageBytes, kGiB, 0.026},
    {"functions", &UserUsage::functionCalls, 1000000.0, 0.40},
    {"bandwidth", &UserUsage::networkEgressBytes, kGiB, 0.12},
    {"fileStorage", &UserUsage::storageUploadBytes, kGiB, 0.026},
    {"downloads", &UserUsage::storageDownloadBytes, kGiB, 0.12},
};

struct UsageState {
    UserUsageService::Pending pending;
    // Whose operations the pending counts are; empty while they were made signed out.
    QString owner;
    // Unset until the first count. That count sets it without writing anything; afterwards it
    // holds the time at which a flush last took counts.
    std::optional<Timestamp> lastFlush;
    QTimer firstFlush;
};

// May be null; callers check it, and counting then does nothing.
UsageState *usageState() { return telemetry::scopeState<UsageState>(); }

bool nothingPending(const UserUsageService::Pending &p)
{
    return p.reads == 0 && p.writes == 0 && p.deletes == 0 && p.uploadBytes == 0;
}

QString currentUid()
{
    const auto user = telemetry::currentUser();
    return user ? user->uid : QString();
}

// Counts belong to the user who made them: once another user (or nobody) is signed in, the
// counts left by the previous user can no longer be written for them and are dropped.
void settleOwner(UsageState &state, const QString &uid)
{
    // Counts made signed out have no owner, so they are kept and pass to the next user who signs
    // in. With owner "a" and an empty uid the counts are dropped and the owner stays empty.
    if (!state.owner.isEmpty() && state.owner != uid) {
        state.pending = {};
        state.owner.clear();
    }
    if (!uid.isEmpty())
        state.owner = uid;
}

QCoro::Task<> flushUsage();

// Starts a flush when one is due. It runs only when something is counted, so after the first flush
// timer has fired, counts below both limits wait for the next operation.
void maybeFlush(UsageState &state)
{
    const Timestamp now = Clock::now();
    // The first count arms the timer instead of flushing, whatever its size, so a short run with
    // few operations still gets written.
    if (!state.lastFlush) {
        state.lastFlush = now;
        state.firstFlush.setSingleShot(true);
        // The handler captures nothing, as flushUsage looks up the state itself. With the timer as
        // context object, the connection ends together with the state that holds the timer.
        QObject::connect(&state.firstFlush, &QTimer::timeout, &state.firstFlush, [] {
            async::fireAndForget(flushUsage(), QStringLiteral("Usage flush"));
        });
        state.firstFlush.start(std::chrono::seconds(UserUsageService::firstFlushDelaySeconds));
        return;
    }
    // Whole seconds, rounded down: 29.9 s gives 29 and is not yet due.
    const std::int64_t secondsSince = (now.micros() - state.lastFlush->micros()) / 1000000;
    // Uploaded bytes are left out, so an upload alone becomes due by time only. With 49 operations
    // pending after 5 s nothing happens; the 50th starts a flush.
    const std::int64_t operations = state.pending.reads + state.pending.writes + state.pending.deletes;
    if (secondsSince >= UserUsageService::flushIntervalSeconds || operations >= UserUsageService::flushOperationCount)
        async::fireAndForget(flushUsage(), QStringLiteral("Usage flush"));
}

template<typename Change>
void count(Change change)
{
    auto *state = usageState();
    if (!state)
        return;
    // Settling has to come before the change; afterwards, the new operation would be dropped
    // together with the previous user's counts.
    settleOwner(*state, currentUid());
    change(state->pending);
    maybeFlush(*state);
}

// The cost of counts just written, so the document's estimate stays current with its counters.
double costOf(const UserUsageService::Pending &counts)
{
    // Cost is proportional to each counter, so the increments add up to the cost of the summed
    // counters, apart from rounding. 50 reads add 0.00003. A tiered price would break this.
    UserUsage usage;
    usage.firestoreReads = counts.reads;
    usage.firestoreWrites = counts.writes;
    usage.firestoreDeletes = counts.deletes;
    usage.storageUploadBytes = counts.uploadBytes;
    return usage.estimatedCost();
}

QCoro::Task<> flushUsage()
{
    co_await telemetry::whenSessionIn();
    UsageState *state = usageState();
    if (!state)
        co_return;
    // The user is read after the wait, since the session may have changed meanwhile. With nobody
    // signed in the counts stay pending.
    const auto user = telemetry::currentUser();
    if (!user)
        co_return;
    // Nothing may have been counted since the user changed, so ownership is settled again before
    // the counts are written under this uid.
    settleOwner(*state, user->uid);
    if (nothingPending(state->pending))
        co_return;
    // Taken out before the write is awaited: operations counted meanwhile start a new batch, and
    // an overlapping flush finds nothing to send twice.
    const UserUsageService::Pending counts = std::exchange(state->pending, {});
    state->lastFlush = Clock::now();
    try {
        // The admin flag is the verified account's right, which the database checks; a listed
        // address that has not been verified is no operator.
        Map data{{QStringLiteral("userId"), user->uid},
                 {QStringLiteral("email"), user->email.toLower()},
                 {QStringLiteral("isAdmin"), user->isAdmin},
                 {QStringLiteral("lastUpdated"), Value::serverTimestamp()}};
        const std::pair<const char *, std::int64_t> increments[] = {{"firestoreReads", counts.reads},
                                                                    {"firestoreWrites", counts.writes},
                                                                    {"firestoreDeletes", counts.deletes},
                                                                    {"storageUploadBytes", counts.uploadBytes}};
        for (const auto &[field, by] : increments) {
            // A counter without new operations is left out of the write.
            if (by > 0)
                data.insert(QString::fromLatin1(field), Value::increment(by));
        }
        data.insert(QStringLiteral("estimatedCost"), Value::increment(costOf(counts)));
        const docdb::DocumentRef doc = scopeDatabase().collection(QStringLiteral("user_usage")).doc(user->uid);
        // Merging keeps the fields this write leaves out, such as the counters skipped above.
        const docdb::SetOptions merge{true};
        co_await doc.set(std::move(data), merge);
    } catch (...) {
    }
}

std::int64_t counter(const Map &data, const char *key) { return telemetry::wholeNumber(data.value(QString::fromLatin1(key))); }

} // namespace

void UserUsageService::trackRead(int count)
{
    // The parameter hides the helper of the same name, hence the qualified call.
    tolvex::count([count](Pending &p) { p.reads += count; });
}

void UserUsageService::trackWrite(int count)
{
    tolvex::count([count](Pending &p) { p.writes += count; });
}

void UserUsageService::trackDelete()
{
    count([](Pending &p) { p.deletes += 1; });
}

void UserUsageService::trackStorageUpload(std::int64_t bytes)
{
    count([bytes](Pending &p) { p.uploadBytes += bytes; });
}

QCoro::Task<std::vector<UserUsage>> UserUsageService::getAllUserUsage()
{
    try {
        // Ordered by the stored estimate, highest first, so the limit cuts off the cheapest users.
        const docdb::Query query = scopeDatabase()
                                       .collection(QStringLiteral("user_usage"))
                                       .orderBy(QStringLiteral("estimatedCost"), true)
                                       .limit(kUsageListLimit)
                                       .from(docdb::Source::Server);
        const docdb::QuerySnapshot snapshot = co_await query.get();
        co_return decodeEachReported<UserUsage>(snapshot.docs(), [](const docdb::DocumentSnapshot &doc) {
            return UserUsage::fromFirestore(doc);
        });
    } catch (const std::exception &e) {
        debugLog::failure({}, QStringLiteral("Failed to get user usage: ") + async::errorText(e));
        throw;
    }
}

QCoro::Task<UsageSummary> UserUsageService::getUsageSummary()
{
    try {
        std::vector<UserUsage> users = co_await getAllUserUsage();
        UsageSummary summary;
        // Only nine keys here: deletes, function calls, network bytes, uploads and downloads are
        // absent, so a reader of the figures can't count on those.
        if (users.empty()) {
            summary.figures = Map{{QStringLiteral("totalCost"), 0.0},      {QStringLiteral("adminCost"), 0.0},
                                  {QStringLiteral("userCost"), 0.0},       {QStringLiteral("totalUsers"), 0},
                                  {QStringLiteral("adminUsers"), 0},       {QStringLiteral("regularUsers"), 0},
                                  {QStringLiteral("totalReads"), 0},       {QStringLiteral("totalWrites"), 0},
                                  {QStringLiteral("totalStorage"), 0}};
            co_return summary;
        }
        double totalCost = 0;
        double adminCost = 0;
        std::int64_t adminUsers = 0;
        UserUsage sums;
        for (const UserUsage &user : users) {
            // Recomputed from the counters at the current rates; the stored estimate only decides
            // the order of the list.
            const double cost = user.estimatedCost();
            totalCost += cost;
            if (user.isAdmin) {
                adminUsers += 1;
                adminCost += cost;
            }
            for (const CostItem &item : kCostModel)
                sums.*item.counter += user.*item.counter;
        }
        // Taken before the list is moved into the summary below.
        const auto totalUsers = static_cast<long long>(users.size());
        summary.figures = Map{{QStringLiteral("totalCost"), totalCost},
                              {QStringLiteral("adminCost"), adminCost},
                              {QStringLiteral("userCost"), totalCost - adminCost},
                              {QStringLiteral("totalUsers"), totalUsers},
                              {QStringLiteral("adminUsers"), static_cast<long long>(adminUsers)},
                              {QStringLiteral("regularUsers"), totalUsers - adminUsers},
                              {QStringLiteral("totalReads"), static_cast<long long>(sums.firestoreReads)},
                              {QStringLiteral("totalWrites"), static_cast<long long>(sums.firestoreWrites)},
                              {QStringLiteral("totalDeletes"), static_cast<long long>(sums.firestoreDeletes)},
                              {QStringLiteral("totalStorage"), static_cast<long long>(sums.storageBytes)},
                              {QStringLiteral("totalFunctionCalls"), static_cast<long long>(sums.functionCalls)},
                              {QStringLiteral("totalNetworkBytes"), static_cast<long long>(sums.networkEgressBytes)},
                              {QStringLiteral("totalStorageUpload"), static_cast<long long>(sums.storageUploadBytes)},
                              {QStringLiteral("totalStorageDownload"), static_cast<long long>(sums.storageDownloadBytes)}};
        summary.users = std::move(users);
        co_return summary;
    } catch (const std::exception &e) {
        // A failed read has already printed its own line in getAllUserUsage; this adds the
        // summary's line and passes the same exception on.
        debugLog::failure({}, QStringLiteral("Failed to get usage summary: ") + async::errorText(e));
        throw;
    }
}

UserUsageService::Pending UserUsageService::pending()
{
    auto *state = usageState();
    return state ? state->pending : Pending{};
}

// False before the first count and again once the timer has fired or been stopped.
bool UserUsageService::isFirstFlushArmed()
{
    auto *state = usageState();
    return state && state->firstFlush.isActive();
}

void UserUsageService::fireFirstFlushNow()
{
    auto *state = usageState();
    if (!state || !state->firstFlush.isActive())
        return;
    // Stopped first so that the timeout does not start a second flush. The timer is not armed
    // again, because lastFlush stays set.
    state->firstFlush.stop();
    async::fireAndForget(flushUsage(), QStringLiteral("Usage flush"));
}

UserUsage UserUsage::fromFirestore(const docdb::DocumentSnapshot &doc) { return fromFirestore(doc.id(), doc.data()); }

UserUsage UserUsage::fromFirestore(const QString &documentId, const Map &data)
{
    UserUsage usage;
    const Value &userId = data.value(QStringLiteral("userId"));
    // Flushes name the document after the uid, so its id stands in when the field is missing or
    // not a string.
    usage.userId = userId.isString() ? userId.toString() : documentId;
    if (const Value &email = data.value(QStringLiteral("email")); email.isString())
        usage.email = email.toString();
    const Value &isAdmin = data.value(QStringLiteral("isAdmin"));
    // Anything but a stored boolean true counts as a regular user.
    usage.isAdmin = isAdmin.isBool() && isAdmin.toBool();
    usage.firestoreReads = counter(data, "firestoreReads");
    usage.firestoreWrites = counter(data, "firestoreWrites");
    usage.firestoreDeletes = counter(data, "firestoreDeletes");
    usage.storageBytes = counter(data, "storageBytes");
    usage.functionCalls = counter(data, "functionCalls");
    usage.networkEgressBytes = counter(data, "networkEgressBytes");
    usage.storageUploadBytes = counter(data, "storageUploadBytes");
    usage.storageDownloadBytes = counter(data, "storageDownloadBytes");
    return usage;
}

// Uses the same formula as estimatedCost; the two must change together, or the items no longer add
// up to the total.
Map UserUsage::costBreakdown() const
{
    Map items;
    for (const CostItem &item : kCostModel)
        items.insert(QString::fromLatin1(item.key), static_cast<double>(this->*item.counter) / item.unit * item.rate);
    return items;
}

double UserUsage::estimatedCost() const
{
    // For 200000 reads and 50000 writes: 0.12 + 0.09 = 0.21. A record with no counts costs 0.
    double total = 0;
    for (const CostItem &item : kCostModel)
        total += static_cast<double>(this->*item.counter) / item.unit * item.rate;
    return total;
}

} // namespace tolvex
