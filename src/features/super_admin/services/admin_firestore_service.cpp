/*
 * Does the admin console's reading and writing in the document database: support tickets with
 * their messages, the listing of users, and the platform's figures. Ticket writes go out as one
 * batch each and turn a failure into false or silence, whereas the user and figure reads log a
 * failure and throw it on. Figures come in two ways: getAdminStats counts on the spot, while
 * recalculateStats walks all users and stores totals in app_config/stats, the document that
 * getPlatformStats and getFeatureUsageStats read. Operators' accounts are taken out of the
 * listings and of both sets of figures, but a single user is fetched without that check.
 */
#include "features/super_admin/services/admin_firestore_service.h"

#include "core/services/live_query.h"
#include "core/services/operator_accounts.h"
#include "core/services/service_scope.h"
#include "features/support/models/support_ticket.h"
#include "features/support/services/support_service.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QDate>

#include <stdexcept>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace adminDesk {

const QString kComponent = QStringLiteral("AdminFirestore");

// Builds only a reference and reads nothing; the collection name comes from the support service,
// so both sides work on the same tickets.
docdb::DocumentRef ticket(const QString &ticketId)
{
    return scopeDatabase().collection(SupportService::kTicketsCollection).doc(ticketId);
}

// Expects a phrase that follows "Failed to", such as "update tags". Both places are filled in one
// call, so a percent sign with a digit in the error text is not taken for a place to fill.
void logFailure(const QString &what, const std::exception &e)
{
    debugLog::failure(kComponent, QStringLiteral("Failed to %1: %2").arg(what, async::errorText(e)));
}

// One field update answered true, or false with its debug line.
QCoro::Task<bool> updateField(QString ticketId, QString field, Value value, QString what)
{
    // The parameters are taken by value, since the coroutine is suspended at the commit and
    // references to a caller's temporaries could be gone by then.
    try {
        docdb::WriteBatch batch = scopeDatabase().batch();
        // Only the named field changes. As updatedAt is left alone, new tags or a new priority do
        // not move the ticket in the list, which is ordered by that time.
        batch.update(ticket(ticketId), Map{{field, std::move(value)}});
        co_await batch.commit(docdb::Source::Server);
        co_return true;
    } catch (const std::exception &e) {
        logFailure(what, e);
    }
    co_return false;
}

} // namespace adminDesk

// The most recently updated tickets come first, so the limit cuts off those that have gone longest
// without an update.
LiveStream<std::vector<SupportTicket>> AdminFirestoreService::getAllTicketsStream()
{
    return liveModelList<SupportTicket>([] {
        return scopeDatabase()
            .collection(SupportService::kTicketsCollection)
            .orderBy(QStringLiteral("updatedAt"), true)
            .limit(kAllTicketsLimit)
            .from(docdb::Source::Server);
    });
}

QCoro::Task<> AdminFirestoreService::markTicketReadAdmin(QString ticketId)
{
    try {
        docdb::WriteBatch batch = scopeDatabase().batch();
        // Leaves updatedAt as it is, so opening a ticket does not move it to the top of the list.
        batch.update(adminDesk::ticket(ticketId), Map{{QStringLiteral("unreadAdmin"), 0}});
        co_await batch.commit(docdb::Source::Server);
    } catch (const std::exception &) {
        // A read mark that fails only leaves the counter showing.
    }
}

QCoro::Task<bool> AdminFirestoreService::sendAdminMessage(QString senderName, QString text, QString ticketId)
{
    try {
        const docdb::DocumentRef ref = adminDesk::ticket(ticketId);
        // The message and the ticket's summary of it go into one batch, so the ticket does not
        // announce a message that was never stored.
        docdb::WriteBatch batch = scopeDatabase().batch();
        batch.set(ref.collection(QStringLiteral("messages")).doc(),
                  Map{{QStringLiteral("senderId"), QStringLiteral("admin")},
                      {QStringLiteral("senderName"), senderName},
                      {QStringLiteral("senderRole"), QStringLiteral("admin")},
                      {QStringLiteral("text"), text},
                      {QStringLiteral("type"), QStringLiteral("text")},
                      {QStringLiteral("createdAt"), Value::serverTimestamp()}});
        // The store's counter is raised by an increment and not by writing back a number read
        // earlier, so two messages sent at the same time both count. The admin's own counter drops
        // to 0, because answering a ticket counts as having read it.
        batch.update(ref, Map{{QStringLiteral("lastMessage"), text},
                              {QStringLiteral("lastSenderRole"), QStringLiteral("admin")},
                              {QStringLiteral("updatedAt"), Value::serverTimestamp()},
                              {QStringLiteral("unreadStore"), Value::increment(std::int64_t(1))},
                              {QStringLiteral("unreadAdmin"), 0}});
        co_await batch.commit(docdb::Source::Server);
        co_return true;
    } catch (const std::exception &e) {
        adminDesk::logFailure(QStringLiteral("send admin message"), e);
    }
    co_return false;
}

QCoro::Task<bool> AdminFirestoreService::updateTicketTags(QString ticketId, QStringList tags)
{
    // The list given replaces the stored one as a whole; tags to be kept have to be in it, and an
    // empty list removes them all.
    docdb::Array stored;
    for (const QString &tag : tags)
        stored.push_back(tag);
    co_return co_await adminDesk::updateField(std::move(ticketId), QStringLiteral("tags"), Value(std::move(stored)),
                                              QStringLiteral("update tags"));
}

QCoro::Task<bool> AdminFirestoreService::updateTicketPriority(QString ticketId, QString priority)
{
    // The text is stored as it comes, without a check against known priorities.
    co_return co_await adminDesk::updateField(std::move(ticketId), QStringLiteral("priority"), Value(priority),
                                              QStringLiteral("update priority"));
}

QCoro::Task<bool> AdminFirestoreService::updateTicketStatus(QString ticketId, QString status)
{
    try {
        const docdb::DocumentRef ref = adminDesk::ticket(ticketId);
        // The status is stored as given, even if it is none of the known names; only the label in
        // the notice goes through the known ones.
        Map change{{QStringLiteral("status"), status}, {QStringLiteral("updatedAt"), Value::serverTimestamp()}};
        // The comparison is exact: only this spelling stamps closedAt, and any other status leaves
        // the field as it was.
        if (status == QLatin1String("closed"))
            change.insert(QStringLiteral("closedAt"), Value::serverTimestamp());
        // Any name that is none of the four reads as open, and its notice says so.
        const QString label = ticketText::statusLabel(ticketText::statusFromName(status));
        docdb::WriteBatch batch = scopeDatabase().batch();
        batch.update(ref, std::move(change));
        // The notice goes into the ticket's messages in the same batch as the change. Neither
        // lastMessage nor an unread counter is touched, so a change of status does not show up as
        // a new message.
        batch.set(ref.collection(QStringLiteral("messages")).doc(),
                  Map{{QStringLiteral("senderId"), QStringLiteral("system")},
                      {QStringLiteral("senderName"), QStringLiteral("System")},
                      {QStringLiteral("senderRole"), QStringLiteral("system")},
                      {QStringLiteral("text"), QStringLiteral("Ticket status changed to %1.").arg(label)},
                      {QStringLiteral("type"), QStringLiteral("system")},
                      {QStringLiteral("createdAt"), Value::serverTimestamp()}});
        co_await batch.commit(docdb::Source::Server);
        co_return true;
    } catch (const std::exception &e) {
        adminDesk::logFailure(QStringLiteral("update ticket status"), e);
    }
    co_return false;
}

// ---------------------------------------------------------------- users and platform figures


namespace adminFirestore {

const QString kAdminFirestoreComponent = QStringLiteral("AdminFirestore");
constexpr int kRecentUsers = 5;
// 7 days of 86400 seconds, counted back from the present moment.
constexpr std::int64_t kWeekSeconds = 604800;
// 30 days of 86400 seconds. This is a sliding span, unlike the calendar month that
// recalculateStats uses for bills.
constexpr std::int64_t kMonthSeconds = 2592000;

// Unlike its namesake for tickets, this one puts the text straight before the error, so callers
// pass a whole opening that ends in a colon and a space.
void logFailure(const QString &what, const std::exception &e)
{
    debugLog::failure(kAdminFirestoreComponent, what + async::errorText(e));
}

// The shops as the shared database holds them (this computer's copy where there is no other).
docdb::CollectionRef users() { return scopeDatabase().collection(QStringLiteral("users")); }
// Operators' accounts are still in this query; whoever uses it has to filter them out of the
// documents or subtract them from the count.
docdb::Query shops() { return users().from(docdb::Source::Server); }
docdb::DocumentRef statsDocument() { return scopeDatabase().doc(QStringLiteral("app_config/stats")); }

// The order is the same with and without a starting document, because such a document marks a
// place only within the order it was read in.
docdb::Query newestFirst(const std::optional<docdb::DocumentSnapshot> &startAfter)
{
    docdb::Query query = shops().orderBy(QStringLiteral("createdAt"), true);
    return startAfter ? query.startAfterDocument(*startAfter) : query;
}

// A stored figure as a whole number: a real is cut toward zero, a missing one is 0; any other
// type fails the read.
std::int64_t wholeFigure(const docdb::Value &value)
{
    // Whole numbers are returned before the conversion through double, which cannot hold every
    // integer beyond 2^53. A real 2.9 gives 2, and -2.9 gives -2.
    if (value.isNull())
        return 0;
    if (value.isInteger())
        return value.toInt();
    return static_cast<std::int64_t>(value.toDouble()); // throws for text and the like
}

// Returns a reference, either into the given map or to a static empty one, so the given map has to
// outlive its use. A value of another type counts as missing.
const docdb::Map &mapOrEmpty(const docdb::Map &data, const QString &key)
{
    static const docdb::Map empty;
    const docdb::Value *value = data.find(key);
    return value && value->isMap() ? value->toMap() : empty;
}

// Whether the user's collection holds at least one document (from `since` on, by `createdAt`).
QCoro::Task<bool> hasAny(QString uid, QString collection, std::optional<Timestamp> since = {})
{
    // Reads at most one document however large the collection is, since only its existence
    // matters. The limit is added after the time filter, so that one document is a matching one.
    docdb::Query query =
        scopeDatabase().collection(QStringLiteral("users/") + uid + QLatin1Char('/') + collection).from(docdb::Source::Server);
    if (since)
        query = query.where(QStringLiteral("createdAt"), docdb::FilterOp::GreaterOrEqual, *since);
    query = query.limit(1);
    const docdb::QuerySnapshot found = co_await query.get();
    co_return !found.empty();
}

// Uses the local calendar: on 17 March this gives 1 March.
Timestamp startOfThisMonth()
{
    const QDate today = Clock::now().localDate();
    return Timestamp::fromLocalDate(QDate(today.year(), today.month(), 1));
}

// Stands in for an empty result, so callers get at least one entry to show.
AdminCountList unknownPlatformOnly() { return {{QStringLiteral("unknown"), 0}}; }

// The profiles of the operators' own accounts, found by their stored addresses.
QCoro::Task<std::vector<docdb::DocumentSnapshot>> operatorProfiles(QStringList addresses)
{
    // With no addresses nothing could match, so the query is saved.
    if (addresses.isEmpty())
        co_return std::vector<docdb::DocumentSnapshot>{};
    docdb::Array values;
    for (const QString &address : addresses)
        values.push_back(address);
    const docdb::Query query = shops().where(QStringLiteral("email"), docdb::FilterOp::In, docdb::Value(std::move(values)));
    const docdb::QuerySnapshot found = co_await query.get();
    co_return found.docs();
}

// Whether a profile's time field is at or after `from`, as the counts compare it.
bool stampedSince(const docdb::DocumentSnapshot &profile, const QString &field, Timestamp from)
{
    // The field may be a dotted path such as activity.lastActiveAt. A missing value or one that is
    // no time gives false, because a count from a given time on would not have included that
    // profile either.
    const docdb::Value value = profile.get(field);
    return value.isTimestamp() && value.toTimestamp() >= from;
}

// The order is part of the contract: getFeatureUsageStats fills these entries by position, 0 for
// billing up to 4 for settings, so moving one here would put its share under another name.
AdminShareList noFeatureUsage()
{
    return {{QStringLiteral("billing"), 0.0}, {QStringLiteral("products"), 0.0}, {QStringLiteral("khata"), 0.0},
            {QStringLiteral("reports"), 0.0}, {QStringLiteral("settings"), 0.0}};
}

} // namespace adminFirestore

// Returns up to limit users and the place to go on from. A page shorter than limit means the users
// ran out, and the list screen relies on this to decide whether to offer more.
QCoro::Task<AdminUsersPage> AdminFirestoreService::getUsersPage(int limit, std::optional<QString> searchQuery,
                                                                std::optional<docdb::DocumentSnapshot> startAfter)
{
    using namespace adminFirestore;
    AdminUsersPage page;
    try {
        // An unset search and an empty one mean the same, everyone. The text is lowered once here
        // and not again for each profile.
        const QString search = searchQuery ? searchQuery->toLower() : QString();
        // The operators' own accounts are no shops: the listing goes past them. The search text
        // is compared with each user's fields as data, never put into a query.
        const QStringList operators = co_await operatorAccounts::addresses();
        const auto listed = [&operators, &search](const docdb::Map &profile) {
            return !operatorAccounts::isOperatorProfile(profile, operators)
                && (search.isEmpty() || AdminUser::profileMatchesSearch(profile, search));
        };
        // The listing walks the users in batches until the page is full or the users run out.
        // Without a search the first batch fills the page but for the operators it passes; with
        // one, each read takes four times as many users as the one before: a search that
        // matches early reads little, one that matches late (or never) reads everything in few
        // steps.
        std::optional<docdb::DocumentSnapshot> after = std::move(startAfter);
        // With a limit of 25 and 2 operator addresses the first batch is 27: even if both
        // operators' profiles are in it, 25 users remain and one query is enough.
        int batchSize = search.isEmpty() ? limit + static_cast<int>(operators.size()) : searchBatchSize;
        while (static_cast<int>(page.users.size()) < limit) {
            const docdb::Query query = newestFirst(after).limit(batchSize);
            const docdb::QuerySnapshot batch = co_await query.get();
            // After the loop this is the index of the user that filled the page, or the batch size
            // if the whole batch was gone through.
            std::size_t last = 0;
            for (; last < batch.size(); ++last) {
                const docdb::DocumentSnapshot &doc = batch.docs()[last];
                if (!listed(doc.data()))
                    continue;
                page.users.push_back(AdminUser::fromFirestore(doc));
                if (static_cast<int>(page.users.size()) == limit)
                    break;
            }
            // Tested before the cursor is set: an empty batch has no last document, and size() - 1
            // would wrap around. The cursor of the batch before stays.
            if (batch.empty())
                break;
            // The cursor is the last document looked at, not the last one listed, so passed-over
            // profiles are not read again. If index 24 of 27 fills the page, the next page starts
            // at 25; if all 27 were gone through, the index is cut from 27 to 26.
            page.cursor = batch.docs()[std::min(last, batch.size() - 1)];
            // Fewer documents than asked for means there are no users left, which saves a further
            // query that would come back empty.
            if (static_cast<int>(batch.size()) < batchSize)
                break;
            after = page.cursor;
            batchSize *= 4;
        }
        co_return page;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get users: "), e);
        // Thrown on so the caller can tell a failure from an empty page. Users gathered from
        // earlier batches are dropped with it, and the next try starts from the caller's old
        // cursor.
        throw;
    }
}

// Despite its name this gives one page of at most limit users, without the cursor. A caller that
// wants to go on from there needs getUsersPage.
QCoro::Task<std::vector<AdminUser>> AdminFirestoreService::getAllUsers(int limit, std::optional<QString> searchQuery,
                                                                       std::optional<docdb::DocumentSnapshot> startAfter)
{
    auto pageTask = getUsersPage(limit, std::move(searchQuery), std::move(startAfter));
    AdminUsersPage page = co_await std::move(pageTask);
    co_return std::move(page.users);
}

QCoro::Task<std::vector<AdminUser>> AdminFirestoreService::getRecentUsers()
{
    using namespace adminFirestore;
    try {
        const QStringList operators = co_await operatorAccounts::addresses();
        // Reads as many extra profiles as there are operator addresses, for example 7 for 2
        // addresses, so that 5 users remain even if the operators are the newest accounts.
        const docdb::Query query = newestFirst(std::nullopt).limit(kRecentUsers + static_cast<int>(operators.size()));
        const docdb::QuerySnapshot snapshot = co_await query.get();
        std::vector<AdminUser> recent;
        for (const docdb::DocumentSnapshot &doc : snapshot.docs()) {
            // If fewer operators than expected are in the batch, the surplus users are passed over
            // and the list stays at 5.
            if (static_cast<int>(recent.size()) < kRecentUsers && !operatorAccounts::isOperatorProfile(doc.data(), operators))
                recent.push_back(AdminUser::fromFirestore(doc));
        }
        co_return recent;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get recent users: "), e);
        throw;
    }
}

// An id without a document gives an empty optional, while a failed read throws, so the caller can
// tell "not found" from "could not be read".
QCoro::Task<std::optional<AdminUser>> AdminFirestoreService::getUser(QString id)
{
    using namespace adminFirestore;
    try {
        const docdb::DocumentRef ref = users().doc(id);
        const docdb::DocumentSnapshot doc = co_await ref.get(docdb::Source::Server);
        if (!doc.exists())
            co_return std::nullopt;
        co_return AdminUser::fromFirestore(doc);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get user: "), e);
        throw;
    }
}

QCoro::Task<AdminStats> AdminFirestoreService::getAdminStats()
{
    using namespace adminFirestore;
    try {
        // Every figure is counted now, from the users as they are, so that none of them is older
        // than another; the operators' own accounts are left out of all of them.
        const QStringList operators = co_await operatorAccounts::addresses();
        // Taken once, so all limits below refer to the same moment.
        const Timestamp now = Clock::now();
        // Today begins with the local date, whereas week and month slide: on a Wednesday at 15:00
        // the week starts on the previous Wednesday at 15:00.
        const Timestamp todayStart = Timestamp::fromLocalDate(now.localDate());
        const Timestamp weekStart = now.addSecs(-kWeekSeconds);
        const Timestamp monthStart = now.addSecs(-kMonthSeconds);
        const QString lastActive = QStringLiteral("activity.lastActiveAt");
        const QString created = QStringLiteral("createdAt");
        const auto since = [](const QString &field, Timestamp from) {
            return shops().where(field, docdb::FilterOp::GreaterOrEqual, from);
        };
        // The queries are named locals, so they outlive the counts that are started on them and
        // awaited further down.
        const docdb::Query allUsers = shops();
        const docdb::Query activeTodayQuery = since(lastActive, todayStart);
        const docdb::Query activeWeekQuery = since(lastActive, weekStart);
        const docdb::Query activeMonthQuery = since(lastActive, monthStart);
        const docdb::Query newTodayQuery = since(created, todayStart);
        const docdb::Query newWeekQuery = since(created, weekStart);
        // All reads start before the first is awaited.
        auto operatorsTask = operatorProfiles(operators);
        auto total = allUsers.count();
        auto activeToday = activeTodayQuery.count();
        auto activeWeek = activeWeekQuery.count();
        auto activeMonth = activeMonthQuery.count();
        auto newToday = newTodayQuery.count();
        auto newWeek = newWeekQuery.count();
        const std::vector<docdb::DocumentSnapshot> operatorDocs = co_await std::move(operatorsTask);
        // Each count less the operators' profiles that it counted.
        const auto shops = [&operatorDocs](std::int64_t counted, const QString &field, std::optional<Timestamp> from) {
            for (const docdb::DocumentSnapshot &profile : operatorDocs)
                counted -= !from || stampedSince(profile, field, *from) ? 1 : 0;
            return std::max<std::int64_t>(0, counted);
        };
        const std::int64_t totalCount = co_await std::move(total);
        const std::int64_t activeTodayCount = co_await std::move(activeToday);
        const std::int64_t activeWeekCount = co_await std::move(activeWeek);
        const std::int64_t activeMonthCount = co_await std::move(activeMonth);
        const std::int64_t newTodayCount = co_await std::move(newToday);
        const std::int64_t newWeekCount = co_await std::move(newWeek);
        AdminStats stats;
        stats.totalUsers = shops(totalCount, {}, std::nullopt);
        stats.activeToday = shops(activeTodayCount, lastActive, todayStart);
        stats.activeThisWeek = shops(activeWeekCount, lastActive, weekStart);
        stats.activeThisMonth = shops(activeMonthCount, lastActive, monthStart);
        stats.newUsersToday = shops(newTodayCount, created, todayStart);
        stats.newUsersThisWeek = shops(newWeekCount, created, weekStart);
        // The moment the limits were taken from, not the moment the last count arrived.
        stats.computedAt = now;
        co_return stats;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get stats: "), e);
        throw;
    }
}

// Reads every profile and makes three look-ups for each shop, so its cost grows with the number of
// users. The result goes into the stats document for the platform and feature figures to be read
// from.
QCoro::Task<AdminStats> AdminFirestoreService::recalculateStats()
{
    using namespace adminFirestore;
    try {
        const QStringList operators = co_await operatorAccounts::addresses();
        const docdb::Query allUsers = shops();
        const docdb::QuerySnapshot all = co_await allUsers.get();
        const Timestamp monthStart = startOfThisMonth();
        docdb::Map platforms;
        std::int64_t billing = 0;
        std::int64_t products = 0;
        std::int64_t khata = 0;
        // The look-ups of a run of shops are asked for together, so the database answers them one
        // after another instead of waiting for the window between each; a look-up is one
        // document, so a run holds little.
        constexpr std::size_t kShopsPerRun = 64;
        // Hides the query function of the same name from here on; the profiles left after the
        // operators are taken out serve both the look-ups and the total.
        std::vector<docdb::DocumentSnapshot> shops;
        shops.reserve(all.size());
        for (const docdb::DocumentSnapshot &doc : all.docs()) {
            if (!operatorAccounts::isOperatorProfile(doc.data(), operators))
                shops.push_back(doc);
        }
        // 150 shops make runs of 64, 64 and 22. Each run is awaited to its end before the next
        // begins, so at most 192 look-ups are under way at a time.
        for (std::size_t first = 0; first < shops.size(); first += kShopsPerRun) {
            const std::size_t end = std::min(shops.size(), first + kShopsPerRun);
            std::vector<QCoro::Task<bool>> billed, withProducts, withCustomers;
            for (std::size_t i = first; i < end; ++i) {
                const docdb::Value platform = shops[i].get(QStringLiteral("activity.platform"));
                // Lower case brings "Android" and "android" under one key; a missing platform, or
                // one that is not text, is counted as "unknown".
                const QString key = platform.isString() ? platform.toString().toLower() : QStringLiteral("unknown");
                const docdb::Value *counted = platforms.find(key);
                // The old count is read through the pointer before the insert changes the map, and
                // the pointer is not used after it.
                platforms.insert(key, (counted ? counted->toInt() : 0) + 1);
                const QString uid = shops[i].id();
                // A shop counts for billing only with a bill since the first of this month, but
                // for products and khata with any product or customer, however old.
                billed.push_back(hasAny(uid, QStringLiteral("bills"), std::optional<Timestamp>(monthStart)));
                withProducts.push_back(hasAny(uid, QStringLiteral("products")));
                withCustomers.push_back(hasAny(uid, QStringLiteral("customers")));
            }
            // The three lists are filled side by side and have equal length, so one index fits all
            // of them.
            for (std::size_t k = 0; k < billed.size(); ++k) {
                billing += co_await std::move(billed[k]) ? 1 : 0;
                products += co_await std::move(withProducts[k]) ? 1 : 0;
                khata += co_await std::move(withCustomers[k]) ? 1 : 0;
            }
        }
        const auto total = static_cast<std::int64_t>(shops.size());
        docdb::Map figures{
            {QStringLiteral("totalUsers"), total},
            {QStringLiteral("platformCounts"), std::move(platforms)},
            {QStringLiteral("featureUsageCounts"),
             docdb::Map{{QStringLiteral("billing"), billing}, {QStringLiteral("products"), products}, {QStringLiteral("khata"), khata}}},
            {QStringLiteral("updatedAt"), docdb::Value::serverTimestamp()},
            {QStringLiteral("recalculatedAt"), docdb::Value::serverTimestamp()},
        };
        docdb::WriteBatch write = scopeDatabase().batch();
        // Merging keeps fields of the stats document that are not named here; a plain set would
        // replace the whole document.
        write.set(statsDocument(), std::move(figures), docdb::SetOptions{.merge = true});
        co_await write.commit(docdb::Source::Server);
        debugLog::success(kAdminFirestoreComponent, QStringLiteral("Recalculated stats — %1 users").arg(total));
        // Only the total is filled in; the other figures keep the defaults of AdminStats, so this
        // result does not replace that of getAdminStats.
        AdminStats stats;
        stats.totalUsers = total;
        co_return stats;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to recalculate stats: "), e);
        throw;
    }
}

QCoro::Task<AdminCountList> AdminFirestoreService::getPlatformStats()
{
    using namespace adminFirestore;
    try {
        const docdb::DocumentRef statsRef = statsDocument();
        const docdb::DocumentSnapshot stored = co_await statsRef.get(docdb::Source::Server);
        if (!stored.exists())
            co_return unknownPlatformOnly();
        AdminCountList counts;
        for (const auto &[platform, value] : mapOrEmpty(stored.data(), QStringLiteral("platformCounts"))) {
            const std::int64_t count = wholeFigure(value);
            // Entries below 1 are left out. A stored 0.9 is cut to 0 by wholeFigure and so falls
            // out as well.
            if (count >= 1)
                counts.emplace_back(platform, count);
        }
        // If every entry was left out, or the map was missing, the answer is the same as for a
        // missing document.
        co_return counts.empty() ? unknownPlatformOnly() : counts;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get platform stats: "), e);
        throw;
    }
}

QCoro::Task<AdminShareList> AdminFirestoreService::getFeatureUsageStats()
{
    using namespace adminFirestore;
    try {
        const docdb::DocumentRef statsRef = statsDocument();
        const docdb::DocumentSnapshot stored = co_await statsRef.get(docdb::Source::Server);
        if (!stored.exists())
            co_return noFeatureUsage();
        const docdb::Value *storedTotal = stored.data().find(QStringLiteral("totalUsers"));
        // A missing total counts as 1, so the division below stays defined; a total of another
        // type, such as text, throws and fails the read.
        const double total = storedTotal && !storedTotal->isNull() ? storedTotal->toDouble() : 1.0;
        const docdb::Map &counts = mapOrEmpty(stored.data(), QStringLiteral("featureUsageCounts"));
        // A feature without a stored count gives 0, not an error.
        const auto count = [&counts](const char *key) {
            const docdb::Value &value = counts.value(QString::fromLatin1(key));
            return value.isNull() ? 0.0 : value.toDouble();
        };
        const double billing = count("billing");
        AdminShareList shares = noFeatureUsage();
        // A total of 0 skips the divisions and leaves these shares at 0. With a total of 50,
        // billing 20, products 30 and khata 10, the shares are 0.4, 0.6 and 0.2.
        if (total > 0) {
            shares[0].second = billing / total;
            shares[1].second = count("products") / total;
            shares[2].second = count("khata") / total;
            // No count is stored for reports; the share is taken as half of billing's, so 20 of 50
            // gives 0.2.
            shares[3].second = billing * 0.5 / total;
        }
        // A fixed share, not a measured one. It is set whenever the stats document exists, even
        // with a total of 0; without the document it stays at 0.
        shares[4].second = 0.3;
        co_return shares;
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("Failed to get feature usage stats: "), e);
        throw;
    }
}

} // namespace tolvex
