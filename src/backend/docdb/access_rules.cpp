#include "backend/docdb/access_rules.h"

#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/paths.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tolvex::backend::docdb {

using tolvex::docdb::DocDbError;
using tolvex::docdb::FilterOp;
using tolvex::docdb::Map;
using tolvex::docdb::Value;

namespace {

using Rule = std::function<bool(const RuleContext &)>;

Value fieldOf(const Map *doc, const QString &field)
{
    if (!doc)
        return Value();
    const Value *value = tolvex::docdb::paths::lookup(*doc, tolvex::docdb::paths::parseFieldPath(field));
    return value ? *value : Value();
}

const Rule admin = [](const RuleContext &c) { return c.isAdmin(); };
const Rule signedIn = [](const RuleContext &c) { return c.signedIn(); };

Rule owner(const QString &var)
{
    return [var](const RuleContext &c) { return c.isUser(var); };
}

// A signed-in user writing a record stamped with its own id in `field`.
Rule stampedBySelf(const QString &field)
{
    return [field](const RuleContext &c) {
        if (!c.signedIn())
            return false;
        const Value stamp = c.incoming(field);
        return stamp.isString() && stamp.toString() == c.auth.uid;
    };
}

// The names the error counters count under: the platforms the program runs on, and the
// severities of a report.
const QStringList &countedPlatforms()
{
    static const QStringList names{QStringLiteral("windows"), QStringLiteral("linux"), QStringLiteral("macos")};
    return names;
}

const QStringList &countedSeverities()
{
    static const QStringList names{QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("critical")};
    return names;
}

// A count as stored: a whole number, or none yet (0). Anything else (a fraction, a whole number
// written as a fraction, a text) is no count: nothing counts on from it.
std::optional<std::int64_t> storedCount(const Value &value)
{
    if (value.isNull())
        return 0;
    if (value.isInteger())
        return value.toInt();
    return std::nullopt;
}

// A counter raised by exactly one whole step.
bool countsOneUp(const Value &before, const Value &after)
{
    const std::optional<std::int64_t> from = storedCount(before);
    return from && *from < std::numeric_limits<std::int64_t>::max() && after.isInteger() && after.toInt() == *from + 1;
}

// One report's count in the counter map `name`: one of `known` grows by one whole step, the
// others keep their whole numbers, and nothing else in the map is added, changed or removed.
bool countsOneReport(const RuleContext &c, const QString &name, const QStringList &known)
{
    const Value before = c.existing(name);
    const Value after = c.incoming(name);
    if (!after.isMap())
        return false;
    const Map previous = before.isMap() ? before.toMap() : Map{};
    int grown = 0;
    for (const auto &[key, value] : previous) {
        if (!after.toMap().find(key))
            return false;
    }
    for (const auto &[key, value] : after.toMap()) {
        const Value *old = previous.find(key);
        if (old && *old == value) {
            // A count kept as it is must be one: nothing counts beside a stored fraction.
            if (known.contains(key) && !value.isInteger())
                return false;
            continue;
        }
        if (!known.contains(key) || !countsOneUp(old ? *old : Value(), value))
            return false;
        ++grown;
    }
    return grown == 1;
}

// The shared error counters: each write counts one report, on its platform and its severity.
bool countsOneError(const RuleContext &c)
{
    return c.signedIn() && c.incomingKeysWithin({QStringLiteral("platform"), QStringLiteral("severity")})
        && countsOneReport(c, QStringLiteral("platform"), countedPlatforms())
        && countsOneReport(c, QStringLiteral("severity"), countedSeverities());
}

bool sameAddress(const QString &a, const QString &b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

// The deployment's primary owner, signed in with the verified account that the admin right
// comes from: the only one who appoints or removes operators.
bool isPrimaryOwner(const RuleContext &c) { return c.isAdmin() && superAdminRole::isPrimaryOwner(c.auth.email); }

// A write of the hosted admin list that names the deployment's owner as its owner.
bool writesAdminList(const RuleContext &c)
{
    if (!isPrimaryOwner(c))
        return false;
    if (c.request.op == AccessOp::Delete)
        return true;
    const Value owner = c.incoming(QStringLiteral("primaryOwner"));
    return owner.isString() && superAdminRole::isPrimaryOwner(owner.toString());
}

// An address field that is absent, null or the caller's own address.
bool ownAddressOrNone(const RuleContext &c, const QString &field)
{
    const Value address = c.incoming(field);
    return address.isNull() || (address.isString() && !c.auth.email.isEmpty() && sameAddress(address.toString(), c.auth.email));
}

// The usage meter: the caller's own counters, which only grow, an estimate that is their cost
// (priced as the operators price them), its own address, and the admin flag of its verified
// account, never one of its choosing.
// An operator lists a shop that has no meter yet (the console's usage seeding where each till
// keeps its own meter): an empty one, every counter at nought, nothing claimed for it.
bool seedsEmptyMeter(const RuleContext &c)
{
    static const QStringList kCounters{QStringLiteral("firestoreReads"),     QStringLiteral("firestoreWrites"),
                                       QStringLiteral("firestoreDeletes"),   QStringLiteral("storageBytes"),
                                       QStringLiteral("functionCalls"),      QStringLiteral("networkEgressBytes"),
                                       QStringLiteral("storageUploadBytes"), QStringLiteral("storageDownloadBytes")};
    if (!c.isAdmin() || c.request.existing || c.incoming(QStringLiteral("userId")) != Value(c.vars.value(QStringLiteral("uid"))))
        return false;
    if (c.incoming(QStringLiteral("email")) != Value(QString()) || c.incoming(QStringLiteral("isAdmin")) != Value(false)
        || !c.incoming(QStringLiteral("estimatedCost")).isNumber() || c.incoming(QStringLiteral("estimatedCost")).toDouble() != 0.0
        || !c.incoming(QStringLiteral("lastUpdated")).isTimestamp() || !c.incoming(QStringLiteral("periodStart")).isTimestamp())
        return false;
    for (const QString &counter : kCounters) {
        if (c.incoming(counter) != Value(std::int64_t(0)))
            return false;
    }
    return c.incomingKeysWithin(kCounters + QStringList{QStringLiteral("userId"), QStringLiteral("email"), QStringLiteral("isAdmin"),
                                                        QStringLiteral("estimatedCost"), QStringLiteral("lastUpdated"),
                                                        QStringLiteral("periodStart")});
}

bool isOwnUsageWrite(const RuleContext &c)
{
    if (!c.isUser(QStringLiteral("uid")))
        return false;
    if (c.request.op == AccessOp::Get)
        return true;
    const Value stamp = c.incoming(QStringLiteral("userId"));
    if (!(stamp.isNull() || stamp == Value(c.auth.uid)) || !ownAddressOrNone(c, QStringLiteral("email")))
        return false;
    const Value admin = c.incoming(QStringLiteral("isAdmin"));
    if (!(admin.isNull() || admin == Value(c.isAdmin())))
        return false;
    // The other meters (storage, functions, bandwidth) are the server side's to keep.
    static const QStringList kOwnFields{QStringLiteral("userId"),          QStringLiteral("email"),
                                        QStringLiteral("isAdmin"),         QStringLiteral("lastUpdated"),
                                        QStringLiteral("firestoreReads"),  QStringLiteral("firestoreWrites"),
                                        QStringLiteral("firestoreDeletes"), QStringLiteral("storageUploadBytes"),
                                        QStringLiteral("estimatedCost")};
    // Neither changed, added nor removed.
    const auto serverKept = [&c](const Map *fields) {
        if (!fields)
            return true;
        for (const auto &entry : *fields) {
            if (!kOwnFields.contains(entry.first) && c.existing(entry.first) != c.incoming(entry.first))
                return false;
        }
        return true;
    };
    if (!serverKept(c.request.incoming) || !serverKept(c.request.existing))
        return false;
    struct Price {
        const char *counter;
        double unit;
        double rate;
    };
    static constexpr Price kPrices[] = {{"firestoreReads", 100000.0, 0.06},
                                        {"firestoreWrites", 100000.0, 0.18},
                                        {"firestoreDeletes", 100000.0, 0.02},
                                        {"storageUploadBytes", 1024.0 * 1024.0 * 1024.0, 0.026}};
    double cost = 0;
    for (const Price &price : kPrices) {
        const QString name = QString::fromLatin1(price.counter);
        const Value before = c.existing(name);
        const Value after = c.incoming(name);
        const std::optional<std::int64_t> floor = storedCount(before);
        if (!floor)
            return false;
        if (after.isNull() && *floor == 0)
            continue;
        if (!after.isInteger() || after.toInt() < *floor)
            return false;
        cost += static_cast<double>(after.toInt()) / price.unit * price.rate;
    }
    const Value estimate = c.incoming(QStringLiteral("estimatedCost"));
    if (estimate.isNull())
        return cost == 0;
    const double stated = estimate.isDouble() ? estimate.toDouble() : estimate.isInteger() ? double(estimate.toInt()) : -1;
    return std::abs(stated - cost) <= 1e-9 + 1e-9 * cost;
}

// The request comes from the device whose key `digest` was made from.
bool holdsDeviceKey(const RuleContext &c, const Value &digest)
{
    if (!digest.isString() || c.auth.deviceKey.isEmpty())
        return false;
    const QByteArray expected = digest.toString().toLatin1();
    const QByteArray presented = tolvex::docdb::deviceKeyDigest(c.auth.deviceKey).toLatin1();
    return expected.size() == presented.size() && sodium_memcmp(expected.constData(), presented.constData(), expected.size()) == 0;
}

// The support ticket named by the path belongs to the signed-in user.
bool ownsTicket(const RuleContext &c)
{
    if (!c.signedIn())
        return false;
    const auto ticket = c.document(QStringLiteral("support_tickets/") + c.vars.value(QStringLiteral("ticketId")));
    if (!ticket)
        return false;
    const Value *store = ticket->find(QStringLiteral("storeId"));
    return store && store->isString() && store->toString() == c.auth.uid;
}

// The keys of a ticket and of a thread message, as the support service writes them.
const QStringList &ticketKeys()
{
    static const QStringList keys{QStringLiteral("storeId"),      QStringLiteral("storeName"),     QStringLiteral("storeEmail"),
                                  QStringLiteral("subject"),      QStringLiteral("status"),        QStringLiteral("priority"),
                                  QStringLiteral("tags"),         QStringLiteral("assignedAdmin"), QStringLiteral("lastMessage"),
                                  QStringLiteral("lastSenderRole"), QStringLiteral("unreadAdmin"), QStringLiteral("unreadStore"),
                                  QStringLiteral("createdAt"),    QStringLiteral("updatedAt"),     QStringLiteral("closedAt")};
    return keys;
}

const QStringList &messageKeys()
{
    static const QStringList keys{QStringLiteral("senderId"), QStringLiteral("senderName"), QStringLiteral("senderRole"),
                                  QStringLiteral("text"),     QStringLiteral("attachmentUrl"), QStringLiteral("type"),
                                  QStringLiteral("createdAt"), QStringLiteral("readAt")};
    return keys;
}

bool isTicketCategory(const Value &tag)
{
    static const QStringList categories{QStringLiteral("billing"),  QStringLiteral("bug"),        QStringLiteral("feature-request"),
                                        QStringLiteral("account"),  QStringLiteral("printing"),   QStringLiteral("sync-issue"),
                                        QStringLiteral("general")};
    return tag.isString() && categories.contains(tag.toString());
}

// Every one of `fields` holds text after the write.
bool incomingTexts(const RuleContext &c, std::initializer_list<const char *> fields)
{
    return std::all_of(fields.begin(), fields.end(), [&c](const char *field) { return c.incoming(QString::fromLatin1(field)).isString(); });
}

// A shop opening a ticket for itself: open, medium, its first message unread by the desk, at
// most its chosen category as tags; status, priority and tags are the desk's from then on. Its
// texts are texts, its counters whole numbers, and its times the server's own (a time of its
// choosing, or a map, would pin it to the top of the desk's list).
bool opensOwnTicket(const RuleContext &c)
{
    if (!stampedBySelf(QStringLiteral("storeId"))(c) || !c.incomingKeysWithin(ticketKeys()))
        return false;
    if (!incomingTexts(c, {"storeName", "subject", "lastMessage"}) || !c.incomingIsRequestTime(QStringLiteral("createdAt"))
        || !c.incomingIsRequestTime(QStringLiteral("updatedAt")))
        return false;
    const Value unreadAdmin = c.incoming(QStringLiteral("unreadAdmin"));
    if (!unreadAdmin.isInteger() || unreadAdmin.toInt() < 0 || unreadAdmin.toInt() > 1
        || c.incoming(QStringLiteral("unreadStore")) != Value(std::int64_t(0)))
        return false;
    const Value tags = c.incoming(QStringLiteral("tags"));
    if (!tags.isNull()) {
        if (!tags.isArray() || tags.toArray().size() > 1)
            return false;
        for (const Value &tag : tags.toArray()) {
            if (!isTicketCategory(tag))
                return false;
        }
    }
    const Value email = c.incoming(QStringLiteral("storeEmail"));
    const bool ownEmail = email.isNull() || email == Value(QString()) || ownAddressOrNone(c, QStringLiteral("storeEmail"));
    return ownEmail && c.incoming(QStringLiteral("status")) == Value("open")
        && c.incoming(QStringLiteral("priority")) == Value("medium") && c.incoming(QStringLiteral("assignedAdmin")).isNull()
        && c.incoming(QStringLiteral("lastSenderRole")) == Value("store")
        && c.incoming(QStringLiteral("closedAt")).isNull();
}

// A shop's write to its own ticket: its reply (preview, one more unread for the desk, its own
// counter cleared, a resolved ticket reopened), its read mark, or closing it. Who owns it,
// what it is about, its priority and tags, and any other status change are the desk's.
bool updatesOwnTicket(const RuleContext &c)
{
    if (!c.signedIn() || c.existing(QStringLiteral("storeId")) != Value(c.auth.uid) || !c.incomingKeysWithin(ticketKeys()))
        return false;
    const auto unchanged = [&c](const char *key) {
        const QString name = QString::fromLatin1(key);
        return c.existing(name) == c.incoming(name);
    };
    for (const char *fixed : {"storeId", "storeName", "storeEmail", "subject", "priority", "tags", "assignedAdmin", "createdAt"}) {
        if (!unchanged(fixed))
            return false;
    }
    const Value before = c.existing(QStringLiteral("status"));
    const Value after = c.incoming(QStringLiteral("status"));
    const bool closes = after == Value("closed");
    if (!(before == after || closes || (before == Value("resolved") && after == Value("open"))))
        return false;
    if (!unchanged("closedAt") && !(closes && c.incomingIsRequestTime(QStringLiteral("closedAt"))))
        return false;
    if (!unchanged("updatedAt") && !c.incomingIsRequestTime(QStringLiteral("updatedAt")))
        return false;
    if (!unchanged("unreadAdmin") && !countsOneUp(c.existing(QStringLiteral("unreadAdmin")), c.incoming(QStringLiteral("unreadAdmin"))))
        return false;
    if (!unchanged("unreadStore") && c.incoming(QStringLiteral("unreadStore")) != Value(std::int64_t(0)))
        return false;
    const bool asStore = c.incoming(QStringLiteral("lastSenderRole")) == Value("store");
    if (!unchanged("lastSenderRole") && !asStore)
        return false;
    if (!unchanged("lastMessage") && !(asStore && c.incoming(QStringLiteral("lastMessage")).isString()))
        return false;
    return true;
}

// The notice that the shop's own close adds to a ticket that now stands closed.
const QString kStoreCloseNotice = QStringLiteral("Ticket closed by store owner.");

// A message that a shop writes into its own ticket: a text message as itself, or the fixed
// notice of its own close, at the server's time. Desk messages and any other notice are the desk's.
bool writesOwnMessage(const RuleContext &c)
{
    if (!ownsTicket(c) || !c.incomingKeysWithin(messageKeys()) || !c.incomingIsRequestTime(QStringLiteral("createdAt")))
        return false;
    const Value attachment = c.incoming(QStringLiteral("attachmentUrl"));
    const Value readAt = c.incoming(QStringLiteral("readAt"));
    if (!(attachment.isNull() || attachment.isString()) || !(readAt.isNull() || readAt.isTimestamp()))
        return false;
    const Value role = c.incoming(QStringLiteral("senderRole"));
    const Value type = c.incoming(QStringLiteral("type"));
    if (role == Value("store"))
        return c.incoming(QStringLiteral("senderId")) == Value(c.auth.uid) && (type.isNull() || type == Value("text"))
            && incomingTexts(c, {"senderName", "text"});
    if (role != Value("system") || c.incoming(QStringLiteral("senderId")) != Value("system")
        || c.incoming(QStringLiteral("senderName")) != Value("System") || type != Value("system")
        || c.incoming(QStringLiteral("text")) != Value(kStoreCloseNotice))
        return false;
    const auto ticket = c.document(QStringLiteral("support_tickets/") + c.vars.value(QStringLiteral("ticketId")));
    const Value *status = ticket ? ticket->find(QStringLiteral("status")) : nullptr;
    return status && *status == Value("closed");
}

// A shop writing its own profile: its registration time, which the console lists shops by,
// comes with the profile's creation, a time no later than the write, and once stored it never
// changes or goes (a profile stored without one, by an older version, may be given one). The
// shop never removes the profile itself, so it never registers again under a time of its
// choosing: only the account's deletion, with the service's own rights, removes it.
bool writesOwnProfile(const RuleContext &c)
{
    if (!c.isUser(QStringLiteral("uid")) || c.request.op == AccessOp::Delete)
        return false;
    const QString field = QStringLiteral("createdAt");
    const Value created = c.incoming(field);
    const Value stored = c.existing(field);
    const bool givenNow = created.isTimestamp() && created.toTimestamp() <= c.request.time;
    if (c.request.op == AccessOp::Create)
        return givenNow;
    return stored.isNull() ? created.isNull() || givenNow : created == stored;
}

// The profile document itself ("users/{uid}"), which "**" would also match.
bool isProfile(const QString &path) { return path.count(QLatin1Char('/')) == 1; }

// The number a till's block of bill numbers spans (OfflineStorageService::kBillNumberBlock): a
// till where the documents are hosted moves the counter on by a block at a time.
constexpr std::int64_t kNumberBlock = 50;
// Where numbering starts: a counter not there yet stands for 1000.
constexpr std::int64_t kNumbersBefore = 1000;

// The bill counter ("users/{uid}/counters/billing"), the shared counter the tills make bill
// numbers from: the last number handed out. Numbers handed out must never repeat, so it only
// rises, in whole numbers: by one (a sale's number) or by a till's block, from the whole part of
// what is stored. A counter not there yet, or holding no number, starts above 1000 (past the
// bills the shop already holds, where its record was lost). It is never removed, and the write
// changes nothing else in its document.
bool movesBillCounterOn(const RuleContext &c)
{
    const QString field = QStringLiteral("billNumber");
    if (!c.isUser(QStringLiteral("uid")) || !c.request.incoming)
        return false;
    QStringList keys = c.request.incoming->keys();
    if (c.request.existing)
        keys += c.request.existing->keys();
    for (const QString &key : keys) {
        if (key != field && c.existing(key) != c.incoming(key))
            return false;
    }
    const Value before = c.existing(field);
    const Value after = c.incoming(field);
    if (!after.isInteger())
        return false;
    const std::int64_t number = after.toInt();
    if (!before.isNumber())
        return number > kNumbersBefore;
    std::int64_t from = 0;
    if (before.isInteger()) {
        from = before.toInt();
    } else {
        const double whole = std::trunc(before.toDouble());
        if (!std::isfinite(whole) || std::abs(whole) > 1e15)
            return false;
        from = static_cast<std::int64_t>(whole);
    }
    if (from > std::numeric_limits<std::int64_t>::max() - kNumberBlock)
        return false;
    return number == from + 1 || number == from + kNumberBlock;
}

// A user's bill counter ("users/{uid}/counters/billing").
bool isBillCounter(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() == 4 && segments[0] == QLatin1String("users") && segments[2] == QLatin1String("counters")
        && segments[3] == QLatin1String("billing");
}

// A path inside a user's notification inbox ("users/{uid}/notifications/...").
bool inInbox(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.size() >= 3 && segments[0] == QLatin1String("users") && segments[2] == QLatin1String("notifications");
}

// An update that changes nothing but the read flag and its time.
bool onlyMarksRead(const RuleContext &c)
{
    if (!c.request.existing || !c.request.incoming)
        return false;
    const Value read = c.incoming(QStringLiteral("read"));
    const Value readAt = c.incoming(QStringLiteral("readAt"));
    if (!read.isBool() || !(readAt.isNull() || readAt.isTimestamp()))
        return false;
    const QStringList marks{QStringLiteral("read"), QStringLiteral("readAt")};
    QStringList keys = c.request.existing->keys() + c.request.incoming->keys();
    keys.removeDuplicates();
    for (const QString &key : keys) {
        if (!marks.contains(key) && c.existing(key) != c.incoming(key))
            return false;
    }
    return true;
}

// A notice the application itself raises for its own shop: an unread system alert.
bool isOwnSystemAlert(const RuleContext &c)
{
    return c.incoming(QStringLiteral("sentBy")) == Value("system") && c.incoming(QStringLiteral("type")) == Value("alert")
        && c.incoming(QStringLiteral("targetType")) == Value("user") && c.incoming(QStringLiteral("read")) == Value(false)
        && !c.incomingHas(QStringLiteral("globalNotificationId"));
}

const std::vector<AccessRule> kRules = {
    // A shop's own tree: the profile and everything under it but the inbox and the bill counter,
    // which have rules of their own.
    {QStringLiteral("users/{uid}"), ops::Read, owner(QStringLiteral("uid")), QStringLiteral("own profile")},
    {QStringLiteral("users/{uid}"), ops::Write, writesOwnProfile, QStringLiteral("own profile kept")},
    {QStringLiteral("users/{uid}/**"), ops::Read,
     [](const RuleContext &c) {
         return c.isUser(QStringLiteral("uid")) && !inInbox(c.request.path) && !isProfile(c.request.path);
     },
     QStringLiteral("own records")},
    {QStringLiteral("users/{uid}/**"), ops::Write,
     [](const RuleContext &c) {
         return c.isUser(QStringLiteral("uid")) && !inInbox(c.request.path) && !isProfile(c.request.path)
             && !isBillCounter(c.request.path);
     },
     QStringLiteral("own records")},
    {QStringLiteral("users/{uid}/counters/billing"), ops::Create | ops::Update, movesBillCounterOn,
     QStringLiteral("own bill counter only rises")},
    // The inbox: its owner reads, marks as read and deletes its notices, and adds only its own
    // low-stock notices; everything else in it comes from the operators.
    {QStringLiteral("users/{uid}/notifications/{notificationId}"), ops::Read | ops::Delete, owner(QStringLiteral("uid")),
     QStringLiteral("own notifications")},
    {QStringLiteral("users/{uid}/notifications/{notificationId}"), ops::Update,
     [](const RuleContext &c) { return c.isUser(QStringLiteral("uid")) && onlyMarksRead(c); },
     QStringLiteral("mark own notification read")},
    {QStringLiteral("users/{uid}/notifications/{notificationId}"), ops::Create,
     [](const RuleContext &c) { return c.isUser(QStringLiteral("uid")) && isOwnSystemAlert(c); },
     QStringLiteral("own low-stock notice")},
    // The admin console reads across shops and sends notifications into their inboxes.
    {QStringLiteral("users/{uid}"), ops::Read, admin, QStringLiteral("admin user lists")},
    {QStringLiteral("users/{uid}/**"), ops::Read, admin, QStringLiteral("admin statistics")},
    {QStringLiteral("users/{uid}/notifications/{notificationId}"), ops::Create, admin,
     QStringLiteral("admin notifications to a shop")},
    {QStringLiteral("notifications/{notificationId}"), ops::All, admin, QStringLiteral("notification log")},

    // Support tickets: a shop opens, reads, answers and closes its own; the desk handles all.
    {QStringLiteral("support_tickets/{ticketId}"), ops::Create, opensOwnTicket, QStringLiteral("open a ticket")},
    {QStringLiteral("support_tickets/{ticketId}"), ops::Get,
     [](const RuleContext &c) { return c.signedIn() && c.existing(QStringLiteral("storeId")) == Value(c.auth.uid); },
     QStringLiteral("read own ticket")},
    {QStringLiteral("support_tickets/{ticketId}"), ops::Update, updatesOwnTicket, QStringLiteral("answer, mark or close own ticket")},
    {QStringLiteral("support_tickets/{ticketId}"), ops::List,
     [](const RuleContext &c) { return c.signedIn() && c.queryRequires(QStringLiteral("storeId"), Value(c.auth.uid)); },
     QStringLiteral("list own tickets")},
    {QStringLiteral("support_tickets/{ticketId}/messages/{messageId}"), ops::Read, ownsTicket,
     QStringLiteral("read own ticket's messages")},
    {QStringLiteral("support_tickets/{ticketId}/messages/{messageId}"), ops::Create, writesOwnMessage,
     QStringLiteral("write into own ticket")},
    {QStringLiteral("support_tickets/**"), ops::All, admin, QStringLiteral("support desk")},

    // Telemetry: a signed-in shop adds records about itself, stamped with its own id (and its
    // own address where a record names one); only administrators read them.
    {QStringLiteral("error_logs/{logId}"), ops::Create,
     [](const RuleContext &c) {
         return stampedBySelf(QStringLiteral("userId"))(c) && ownAddressOrNone(c, QStringLiteral("userEmail"));
     },
     QStringLiteral("log an error")},
    {QStringLiteral("error_logs/{logId}"), ops::Read | ops::Update | ops::Delete, admin, QStringLiteral("error review")},
    {QStringLiteral("error_logs_meta/counts"), ops::Create | ops::Update, countsOneError, QStringLiteral("error counters")},
    {QStringLiteral("error_logs_meta/resolved_hashes"), ops::Get, signedIn, QStringLiteral("recurrence check")},
    {QStringLiteral("error_logs_meta/{docId}"), ops::All, admin, QStringLiteral("error review")},
    {QStringLiteral("app_health/{recordId}"), ops::Create, stampedBySelf(QStringLiteral("userId")), QStringLiteral("start-up record")},
    {QStringLiteral("app_health/{recordId}"), ops::Read, admin, QStringLiteral("health figures")},
    {QStringLiteral("network_metrics/{recordId}"), ops::Create, stampedBySelf(QStringLiteral("userId")),
     QStringLiteral("operation timings")},
    {QStringLiteral("network_metrics/{recordId}"), ops::Read, admin, QStringLiteral("performance figures")},
    {QStringLiteral("screen_performance/{recordId}"), ops::Create, stampedBySelf(QStringLiteral("userId")),
     QStringLiteral("screen timings")},
    {QStringLiteral("screen_performance/{recordId}"), ops::Read, admin, QStringLiteral("performance figures")},
    {QStringLiteral("user_usage/{uid}"), ops::Get | ops::Create | ops::Update, isOwnUsageWrite, QStringLiteral("own usage meter")},
    {QStringLiteral("user_usage/{uid}"), ops::Read, admin, QStringLiteral("user costs")},
    {QStringLiteral("user_usage/{uid}"), ops::Create, seedsEmptyMeter, QStringLiteral("empty meter listed by an operator")},

    // Administration: operators read and keep the console's configuration and statistics; only
    // the primary owner changes who the operators are.
    {QStringLiteral("app_config/super_admins"), ops::Read, admin, QStringLiteral("admin list")},
    {QStringLiteral("app_config/super_admins"), ops::Write, writesAdminList, QStringLiteral("admin list kept by its owner")},
    {QStringLiteral("app_config/{docId}/**"), ops::All,
     [](const RuleContext &c) { return c.isAdmin() && c.vars.value(QStringLiteral("docId")) != QLatin1String("super_admins"); },
     QStringLiteral("configuration and statistics")},
    {QStringLiteral("admins/**"), ops::Read, admin, QStringLiteral("admin documents")},
    {QStringLiteral("admins/**"), ops::Write, isPrimaryOwner, QStringLiteral("admin documents seeded by the owner")},

    // Desktop sign-in: the device that starts a link holds a secret key, and the session
    // document keeps only its digest and the digest of the link code. The document's id is bound
    // to the key (deviceBoundId of the code's digest), so another device asking about the same
    // code names another, absent document: a pending code and an unknown one answer alike, to
    // reads, deletes and creates. Only the key's holder creates, reads (watches) and deletes it.
    // Nobody can list sessions, and only the server side fills in the token.
    {QStringLiteral("desktop_auth_sessions/{session}"), ops::Create,
     [](const RuleContext &c) {
         const Value codeDigest = c.incoming(QStringLiteral("linkCodeHash"));
         return holdsDeviceKey(c, c.incoming(QStringLiteral("deviceKeyHash"))) && codeDigest.isString()
             && c.vars.value(QStringLiteral("session")) == tolvex::docdb::deviceBoundId(c.auth.deviceKey, codeDigest.toString())
             && c.incoming(QStringLiteral("status")) == Value("pending")
             && c.incoming(QStringLiteral("expiresAt")).isTimestamp()
             && c.incomingKeysWithin({QStringLiteral("status"), QStringLiteral("createdAt"), QStringLiteral("expiresAt"),
                                      QStringLiteral("deviceId"), QStringLiteral("deviceKeyHash"),
                                      QStringLiteral("linkCodeHash")});
     },
     QStringLiteral("start a desktop sign-in")},
    {QStringLiteral("desktop_auth_sessions/{session}"), ops::Get | ops::Delete,
     [](const RuleContext &c) {
         // Only a device that holds a key asks at all. A session that is not there shows nothing
         // to a key holder (its watcher sees it go).
         if (c.auth.deviceKey.isEmpty())
             return false;
         return !c.request.existing || holdsDeviceKey(c, c.existing(QStringLiteral("deviceKeyHash")));
     },
     QStringLiteral("follow a desktop sign-in")},
};

QString opName(AccessOp op)
{
    switch (op) {
    case AccessOp::Get: return QStringLiteral("read");
    case AccessOp::List: return QStringLiteral("query");
    case AccessOp::Create: return QStringLiteral("create");
    case AccessOp::Update: return QStringLiteral("update");
    case AccessOp::Delete: return QStringLiteral("delete");
    }
    return {};
}

} // namespace

bool RuleContext::isAdmin() const
{
    // A verified address on one of the lists: the operator claim of a token is not asked for, as
    // the hosted rules do not ask for it (a hosted identity service issues none).
    if (!signedIn())
        return false;
    const superAdminRole::Account account{auth.email, auth.emailVerified};
    return superAdminRole::isSuperAdmin(account, superAdminRole::hostedEntries(document(superAdminRole::kHostedListPath)));
}

Value RuleContext::existing(const QString &field) const { return fieldOf(request.existing, field); }
Value RuleContext::incoming(const QString &field) const { return fieldOf(request.incoming, field); }

bool RuleContext::incomingHas(const QString &field) const
{
    return request.incoming
        && tolvex::docdb::paths::lookup(*request.incoming, tolvex::docdb::paths::parseFieldPath(field)) != nullptr;
}

bool RuleContext::incomingKeysWithin(const QStringList &keys) const
{
    if (!request.incoming)
        return false;
    for (const auto &entry : *request.incoming) {
        if (!keys.contains(entry.first))
            return false;
    }
    return true;
}

bool RuleContext::incomingIsRequestTime(const QString &field) const
{
    const Value value = incoming(field);
    return value.isTimestamp() && value.toTimestamp() == request.time;
}

bool RuleContext::queryRequires(const QString &field, const Value &value) const
{
    if (!request.query)
        return false;
    for (const auto &filter : request.query->filters()) {
        if (filter.field == field && filter.op == FilterOp::Equal && filter.value == value)
            return true;
    }
    return false;
}

bool matchPattern(const QString &pattern, const QStringList &segments, QHash<QString, QString> *vars)
{
    const QStringList parts = pattern.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part == QLatin1String("**"))
            return true;
        if (i >= segments.size())
            return false;
        if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
            vars->insert(part.mid(1, part.size() - 2), segments[i]);
            continue;
        }
        if (part != segments[i])
            return false;
    }
    return parts.size() == segments.size();
}

const std::vector<AccessRule> &accessRules() { return kRules; }

void checkAccess(const AuthContext &auth, const AccessRequest &request)
{
    QStringList segments = request.path.split(QLatin1Char('/'));
    if (request.op == AccessOp::List)
        segments << QString(); // any document of the collection
    const unsigned bit = 1u << static_cast<int>(request.op);
    for (const AccessRule &rule : kRules) {
        if (!(rule.operations & bit))
            continue;
        RuleContext context{auth, request, {}};
        if (!matchPattern(rule.pattern, segments, &context.vars))
            continue;
        if (rule.allows(context))
            return;
    }
    throw DocDbError(DocDbError::Code::PermissionDenied,
                     QStringLiteral("Missing or insufficient permissions to %1 %2").arg(opName(request.op), request.path));
}

} // namespace tolvex::backend::docdb
