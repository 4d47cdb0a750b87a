// The access-rule table: what each kind of caller may and may not do.

#include "backend/docdb/access_rules.h"
#include "core/services/offline_storage_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"

#include "support/docdb_emulator.h"
#include "support/hosted_identity_server.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QtTest>

#include <limits>

using namespace tolvex;
using namespace tolvex::docdb;
using async::runSync;

namespace {

// Each kind of caller is turned into an AuthContext by authFor() for the local rules, and by
// hostedTokenFor() into an ID token for the hosted ones. A new kind needs its own case in
// authFor(): without one it falls through to the empty context there and quietly behaves as
// SignedOut, so rows expecting a refusal could pass for the wrong reason.
enum class Who { SignedOut, Shop, OtherShop, Admin, Deputy, Hosted, Dropped, Unverified, Device, OtherDevice };

// The deployment's primary owner, who alone appoints operators.
const QString kOwnerEmail = QStringLiteral("owner@example.in");

// The key of the desktop that started a sign-in link.
const QString kRulesDeviceKey = QStringLiteral("key-of-the-waiting-desktop");

// One row of the table: a caller, an operation, the document before and after it, and the verdict.
// The same row drives two checks, table() against the local rules and
// hostedRulesAnswerTheTableAlike() against the emulator, so a change to a row has to hold for both
// sides.
struct Case {
    // Doubles as the row's key: Qt Test shows it as the data tag, and hostedDiffers() finds its
    // exceptions by this exact text. Renaming a row listed there means renaming it in both places,
    // or the hosted comparison stops turning its verdict round.
    const char *name;
    Who who;
    // Decides how the rest of the row is read. A List row names a collection and may carry
    // filters; the other operations name one document. For the hosted side, Create and Update
    // differ only in the precondition that the document is absent or present.
    AccessOp op;
    // A bare pointer, so the text must live as long as the static table. String literals do, and
    // rulesSessionPath() keeps its computed path in a static for the same reason; a pointer into a
    // temporary QByteArray would dangle.
    const char *path;
    // An empty optional means that no document is stored at the path, while Map{} means that one
    // is stored without fields. The two are judged apart: "desktop session gone, seen by a device"
    // leaves this empty, whereas "stats read by admin" passes Map{}.
    std::optional<Map> existing;
    // The whole document as the write would leave it, not a patch. That is how a row expresses a
    // removed field: "own profile loses its registration time" has createdAt in the existing map,
    // leaves it out here, and expects a refusal.
    std::optional<Map> incoming;
    // Used by List rows alone. table() adds each filter to its query, but allowedThere() sends
    // just the first one, and as an equality test. A row with two filters or another operator
    // would therefore ask the two sides different questions until allowedThere() is extended.
    std::vector<Filter> queryFilters;
    // The verdict of the local rules. The hosted rules must give the same one, except for rows
    // named in hostedDiffers(), where the opposite is expected.
    bool allowed;
};

// The verified flag is set by name after the aggregate is built, because the fourth positional
// member of AuthContext is the device key, as the Device case in authFor() shows. Passing the flag
// as a fourth initializer would land it in the wrong member.
AuthContext signedInAs(const QString &uid, const QString &email, bool isAdmin, bool emailVerified = true)
{
    AuthContext auth{uid, email, isAdmin};
    auth.emailVerified = emailVerified;
    return auth;
}

AuthContext authFor(Who who)
{
    // The switch has no default label, so a compiler that checks enum switches can point out an
    // enumerator that lacks a case.
    switch (who) {
    case Who::SignedOut: return {};
    case Who::Shop: return signedInAs(QStringLiteral("u1"), QStringLiteral("shop@example.in"), false);
    // Has a uid and a verified address just like Shop, so a refusal for this caller comes from
    // whose data it touches and not from being half signed in.
    case Who::OtherShop: return signedInAs(QStringLiteral("u2"), QStringLiteral("other@example.in"), false);
    // Operators carry no claim: a hosted identity service issues none, and a verified address
    // on one of the lists is all either rule set asks.
    case Who::Admin: return signedInAs(QStringLiteral("boss"), QStringLiteral("Owner@Example.in"), false);
    // On the deployment's operator list set in initTestCase(), but not its primary owner. The pair
    // Admin and Deputy separates what an operator may do (keep app_config/stats, read the admin
    // list) from what the owner alone may do (change that list, seed admins).
    case Who::Deputy: return signedInAs(QStringLiteral("deputy"), QStringLiteral("deputy@example.in"), false);
    // An operator of the hosted list only, and one dropped from it whose token still claims it.
    case Who::Hosted: return signedInAs(QStringLiteral("hosted"), QStringLiteral("Hosted@Example.in"), false);
    // The last argument sets the admin claim although the address stands on neither list. The rows
    // for this caller expect refusals throughout, which proves that the claim alone opens nothing.
    case Who::Dropped: return signedInAs(QStringLiteral("gone"), QStringLiteral("gone@example.in"), true);
    // A token claiming the right for a listed address that its account never verified.
    case Who::Unverified: return signedInAs(QStringLiteral("unverified"), QStringLiteral("deputy@example.in"), true, false);
    // A desktop waiting for its sign-in has no uid and no address, just its device key in the
    // fourth member. Because the uid is empty, hostedTokenFor() gives it no token, and the hosted
    // rules cannot tell it from SignedOut.
    case Who::Device: return {{}, {}, false, kRulesDeviceKey};
    case Who::OtherDevice: return {{}, {}, false, QStringLiteral("another-desktop")};
    }
    // Reached only for a value outside the cases above; it yields the same empty context as
    // SignedOut.
    return {};
}

// Documents that rules may look up: one ticket of each shop.
std::optional<Map> lookup(const QString &path)
{
    // This ticket exists for the rules on its thread: "shop message" passes since storeId is the
    // caller's "u1", and "close notice on an open ticket" is refused since the status is still
    // "open". The emulator test seeds the same documents from here, so both sides judge the same
    // state.
    if (path == QLatin1String("support_tickets/t1"))
        return Map{{"storeId", "u1"}, {"status", "open"}};
    if (path == QLatin1String("app_config/super_admins"))
        return Map{{"emails", Array{"owner@example.in", " hosted@example.in "}}, {"primaryOwner", "owner@example.in"}};
    // The other shop's ticket, which Shop must not read or write into, while the desk may answer
    // it. It carries no status, since the rows that use it turn on the owner and not on the state.
    if (path == QLatin1String("support_tickets/t2"))
        return Map{{"storeId", "u2"}};
    // A closed ticket of the same shop, the counterpart of t1. The fixed close notice is accepted
    // in this thread and refused in t1's, so status is the only thing that differs between those
    // two rows.
    if (path == QLatin1String("support_tickets/t3"))
        return Map{{"storeId", "u1"}, {"status", "closed"}};
    // Tells the rules that the document does not exist. Callers that dereference the result
    // directly, as the emulator test does, must therefore ask only for paths handled above.
    return std::nullopt;
}

// Where the waiting desktop keeps the session of its code "CODE1234": an id bound to its key.
const char *rulesSessionPath()
{
    // Held in a static because the table stores the returned pointer. The id is derived from both
    // the device key and the digest of the code, so a session created under the plain code, or
    // under the id of another code, does not match and is refused by the local rules.
    static const QByteArray path =
        ("desktop_auth_sessions/" + deviceBoundId(kRulesDeviceKey, deviceKeyDigest(QStringLiteral("CODE1234")))).toLatin1();
    // Valid until the program ends, as the static array is const and its buffer is not touched
    // again.
    return path.constData();
}

// A pending desktop session as its device writes it, with `extra` fields added.
Map desktopSession(std::initializer_list<Map::Entry> extra = {})
{
    // The expiry is one millisecond after the epoch, long past, yet "desktop session started"
    // expects this map to be accepted: the rows turn on the device key, the code's digest and the
    // fields present, not on how far off the expiry lies.
    Map session{{"status", "pending"},
                {"expiresAt", Timestamp::fromMillis(1)},
                {"deviceId", "linux_1"},
                {"deviceKeyHash", deviceKeyDigest(kRulesDeviceKey)},
                {"linkCodeHash", deviceKeyDigest(QStringLiteral("CODE1234"))}};
    // Goes in after the defaults, so that an entry with an existing key takes its place. "desktop
    // session without its code's digest" relies on that: it passes linkCodeHash as null and must
    // end up with null, not with the default digest.
    for (const auto &entry : extra)
        session.insert(entry.first, entry.second);
    return session;
}

// The bill counter holding `number`.
Map billCounter(std::int64_t number) { return Map{{"billNumber", number}}; }

// A meter as the console's usage seeding lists a shop without one, with `changed` fields.
Map emptyMeter(const char *uid, std::initializer_list<Map::Entry> changed = {})
{
    // This is the one form in which an operator may create another account's meter. Every count is
    // zero, the address is blank and isAdmin is false; the refused rows each change one thing,
    // such as firestoreReads to 5 or the id inside to that of another shop. Note that the two
    // times are fixed and are not the write time.
    Map meter{{"userId", uid}, {"email", ""}, {"isAdmin", false}, {"estimatedCost", 0.0},
              {"lastUpdated", Timestamp::fromMillis(2000)}, {"periodStart", Timestamp::fromMillis(1000)}};
    // The zeros are written as 64-bit integers on purpose. The rules tell a whole number from a
    // fraction, and a stored 0.0 would be no count; estimatedCost above is the one amount that is
    // a fraction by nature.
    for (const char *counter : {"firestoreReads", "firestoreWrites", "firestoreDeletes", "storageBytes", "functionCalls",
                                "networkEgressBytes", "storageUploadBytes", "storageDownloadBytes"})
        meter.insert(QString::fromLatin1(counter), std::int64_t(0));
    // Comes last so that a changed field wins over the zero or default put in before it.
    for (const auto &entry : changed)
        meter.insert(entry.first, entry.second);
    return meter;
}

// The time of every write in the table: what the server's time fields take.
const Timestamp kWriteTime = Timestamp::fromMillis(3000);
// Fifty years ahead, and a map where a time belongs: either pins a record to the top of a list
// ordered by time.
const Timestamp kFarAhead = Timestamp::fromMillis(1000).addSecs(50LL * 365 * 86400);
// Stands in for a time whose type is wrong, so the rows using it show that the rules check the
// type as well as the moment. allowedThere() sends it on unchanged, since it equals neither
// kWriteTime nor kFarAhead.
const Map kNotATime{{"seconds", 1}};

// The shared error counters as reports left them.
const Map kCounts{{"platform", Map{{"windows", 4}, {"linux", 2}}}, {"severity", Map{{"error", 3}}}};
// The same with one count stored as a fraction (written before the rules refused one).
const Map kStoredFraction{{"platform", Map{{"windows", 4}, {"linux", 4.0}}}, {"severity", Map{{"error", 3}}}};

// A ticket as its shop opens it, and its thread's messages.
const Map kOwnTicket{{"storeId", "u1"},        {"storeName", "Ravi Stores"}, {"storeEmail", "shop@example.in"},
                     {"subject", "Printer"},   {"status", "open"},           {"priority", "medium"},
                     {"tags", Array{"printing"}}, {"assignedAdmin", nullptr}, {"lastMessage", "Paper jam"},
                     {"lastSenderRole", "store"}, {"unreadAdmin", 1},         {"unreadStore", 0},
                     {"createdAt", Timestamp::fromMillis(1000)}, {"updatedAt", Timestamp::fromMillis(1000)},
                     {"closedAt", nullptr}};
// The accepted message of Shop; the refused rows change this one in a single place or put it in
// another shop's thread. createdAt must equal the write time, so it is kWriteTime here, and
// allowedThere() recognises that value and asks the server for its own time instead.
const Map kShopMessage{{"senderId", "u1"}, {"senderName", "Ravi Stores"}, {"senderRole", "store"}, {"text", "hi"},
                       {"attachmentUrl", nullptr}, {"type", "text"}, {"createdAt", kWriteTime}, {"readAt", nullptr}};
// The one notice that a shop may write under the system's name, with exactly this text. It is
// accepted in the thread of a closed ticket only; any reworded version would let a shop put words
// into the system's mouth, as the "made-up notice" row tries.
const Map kCloseNotice{{"senderId", "system"}, {"senderName", "System"}, {"senderRole", "system"},
                       {"text", "Ticket closed by store owner."}, {"type", "system"}, {"createdAt", kWriteTime}};

// A notice in a shop's inbox, as an operator sent it, and a shop's own low-stock notice.
const Map kNotice{{"title", "Hello"}, {"body", "New feature"}, {"type", "announcement"}, {"targetType", "all"},
                  {"sentBy", "admin"}, {"read", false}, {"readAt", nullptr}, {"createdAt", Timestamp::fromMillis(1000)}};
// What a shop may put into its own inbox: an alert, sent by "system", unread and with no tie to a
// broadcast. The refused rows start from this map and change sentBy, type, the read mark or add
// globalNotificationId, so the map itself must stay acceptable or those rows would prove nothing.
const Map kLowStock{{"title", "Low stock alert for Rice"}, {"body", "Only 2 left"}, {"type", "alert"}, {"targetType", "user"},
                    {"sentBy", "system"}, {"read", false}, {"readAt", nullptr}, {"createdAt", Timestamp::fromMillis(1000)},
                    {"data", Map{{"route", "/product/p1"}}}};

// Takes the map by value and returns the changed copy, so the shared constants stay as they are
// and calls can be nested. answeredTicket() nests three: from kOwnTicket it sets lastMessage,
// moves unreadAdmin from 1 to 2 and stamps updatedAt. One more message may raise the desk's count
// by one; the row that sets it to 9 is refused, and so is the one that sets it to 0.
Map withKey(Map map, const char *key, const Value &value)
{
    // Must replace a value already stored under the key, since most callers pass a key that the
    // base map has.
    map.insert(QString::fromLatin1(key), value);
    return map;
}
// Changes the wording of a notice, which neither its owner nor an operator may do once it has been
// sent.
Map withTitle(const Map &map, const char *title) { return withKey(map, "title", title); }
// The ticket as its opening writes it, with the server's times.
Map openedTicket() { return withKey(withKey(kOwnTicket, "createdAt", kWriteTime), "updatedAt", kWriteTime); }
// Its shop's reply, with the server's time.
Map answeredTicket() { return withKey(withKey(withKey(kOwnTicket, "lastMessage", "Still stuck"), "unreadAdmin", 2), "updatedAt", kWriteTime); }
// Moves the flag and its time together, as the accepted rows do: read goes with a time of 2000 ms,
// unread with a null readAt. Marking back to unread is allowed too, so the change runs both ways.
Map withMark(const Map &map, bool read)
{
    // Value() is the null value and not an absent key: the field stays in the map, just as kNotice
    // has it, so going back to unread does not count as removing a key.
    return withKey(withKey(map, "read", read), "readAt", read ? Value(Timestamp::fromMillis(2000)) : Value());
}

// Built on the first call and kept for the life of the program, so its indexes and the pointers
// into it stay valid. Within a row, {} for a document means that there is none and Map{} means an
// empty one; for the filters {} means no filter. Order matters to nothing but the output, since
// table_data() and table() index the same vector.
const std::vector<Case> &cases()
{
    using Op = AccessOp;
    // Two groups turn on numbers. A bill counter at 1041 may go to 1042 or forward by exactly
    // kBillNumberBlock; 1043, or one past the block, is refused. A usage meter must state the cost
    // its counts come to: 100000 reads cost 0.06 and 100000 writes 0.18, so 200000 reads with
    // 100000 writes need 0.12 + 0.18, and one read with a cost of 5000 is refused. Keep the
    // arithmetic in step when changing a count.
    static const std::vector<Case> table = {
        {"own profile read", Who::Shop, Op::Get, "users/u1", Map{{"isAdmin", true}}, {}, {}, true},
        {"own profile registered", Who::Shop, Op::Create, "users/u1", {}, Map{{"email", "shop@example.in"}, {"createdAt", kWriteTime}},
         {}, true},
        // The console lists shops by their registration time: a profile is never without it.
        {"own profile created without a registration time", Who::Shop, Op::Create, "users/u1", {},
         Map{{"shopName", "Ravi"}, {"isShopSetupComplete", true}}, {}, false},
        {"own profile created by an activity stamp", Who::Shop, Op::Create, "users/u1", {},
         Map{{"activity", Map{{"lastActiveAt", kWriteTime}, {"platform", "linux"}}}}, {}, false},
        {"own profile registered fifty years ahead", Who::Shop, Op::Create, "users/u1", {}, Map{{"createdAt", kFarAhead}}, {}, false},
        {"own profile registered with a map for its time", Who::Shop, Op::Create, "users/u1", {}, Map{{"createdAt", kNotATime}}, {},
         false},
        {"own profile moved fifty years ahead", Who::Shop, Op::Update, "users/u1", Map{{"createdAt", Timestamp::fromMillis(1)}},
         Map{{"createdAt", kFarAhead}}, {}, false},
        {"own profile keeps an old registration text", Who::Shop, Op::Update, "users/u1", Map{{"createdAt", "2024-01-01T10:00:00"}},
         Map{{"createdAt", "2024-01-01T10:00:00"}, {"shopName", "Ravi"}}, {}, true},
        {"own profile keeps its registration time", Who::Shop, Op::Update, "users/u1", Map{{"createdAt", Timestamp::fromMillis(1)}},
         Map{{"createdAt", Timestamp::fromMillis(1)}, {"shopName", "Ravi"}}, {}, true},
        {"own profile loses its registration time", Who::Shop, Op::Update, "users/u1",
         Map{{"createdAt", Timestamp::fromMillis(1)}, {"shopName", "Ravi"}}, Map{{"shopName", "Ravi"}}, {}, false},
        {"own profile registered again later", Who::Shop, Op::Update, "users/u1", Map{{"createdAt", Timestamp::fromMillis(1)}},
         Map{{"createdAt", kWriteTime}}, {}, false},
        {"own profile stored without a time given one", Who::Shop, Op::Update, "users/u1", Map{{"shopName", "Ravi"}},
         Map{{"shopName", "Ravi"}, {"createdAt", kWriteTime}}, {}, true},
        {"other profile written", Who::Shop, Op::Update, "users/u2", Map{}, Map{{"shopName", "Mine"}}, {}, false},
        // Deleted, it could come back registered at a time of its choosing: only the account's
        // deletion removes it, with the service's own rights.
        {"own profile deleted", Who::Shop, Op::Delete, "users/u1", Map{{"createdAt", Timestamp::fromMillis(1)}}, {}, {}, false},
        {"own bill counter moved on by one", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1042), {}, true},
        {"own bill counter moved on by a till's block", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1041 + OfflineStorageService::kBillNumberBlock), {}, true},
        {"own bill counter moved on by two", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1043), {}, false},
        {"own bill counter moved on past a block", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1042 + OfflineStorageService::kBillNumberBlock), {}, false},
        {"own bill counter lowered", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041), billCounter(1000), {},
         false},
        {"own bill counter kept", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041), billCounter(1041), {},
         false},
        {"own bill counter set to a fraction", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         Map{{"billNumber", 1041.5}}, {}, false},
        {"own bill counter moved on as a fraction", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         Map{{"billNumber", 1042.0}}, {}, false},
        {"own bill counter set to text", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         Map{{"billNumber", "1042"}}, {}, false},
        {"own bill counter removed from its document", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         Map{}, {}, false},
        {"own bill counter deleted", Who::Shop, Op::Delete, "users/u1/counters/billing", billCounter(1041), {}, {}, false},
        {"own bill counter given another field", Who::Shop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         withKey(billCounter(1042), "note", "x"), {}, false},
        {"own bill counter moved on beside a field it keeps", Who::Shop, Op::Update, "users/u1/counters/billing",
         withKey(billCounter(1041), "note", "kept"), withKey(billCounter(1042), "note", "kept"), {}, true},
        {"own bill counter moved on, a field beside it changed", Who::Shop, Op::Update, "users/u1/counters/billing",
         withKey(billCounter(1041), "note", "kept"), withKey(billCounter(1042), "note", "changed"), {}, false},
        {"own bill counter moved on, a field beside it removed", Who::Shop, Op::Update, "users/u1/counters/billing",
         withKey(billCounter(1041), "note", "kept"), billCounter(1042), {}, false},
        {"own bill counter's first number", Who::Shop, Op::Create, "users/u1/counters/billing", {}, billCounter(1001), {}, true},
        {"own bill counter's first block", Who::Shop, Op::Create, "users/u1/counters/billing", {},
         billCounter(1000 + OfflineStorageService::kBillNumberBlock), {}, true},
        {"own bill counter made again past the saved bills", Who::Shop, Op::Create, "users/u1/counters/billing", {},
         billCounter(4343), {}, true},
        {"own bill counter made before the first number", Who::Shop, Op::Create, "users/u1/counters/billing", {},
         billCounter(1000), {}, false},
        {"own bill counter made as a fraction", Who::Shop, Op::Create, "users/u1/counters/billing", {},
         Map{{"billNumber", 1001.0}}, {}, false},
        {"own bill counter made as text", Who::Shop, Op::Create, "users/u1/counters/billing", {}, Map{{"billNumber", "1001"}},
         {}, false},
        {"own bill counter moved on from a stored fraction", Who::Shop, Op::Update, "users/u1/counters/billing",
         Map{{"billNumber", 1005.0}}, billCounter(1006), {}, true},
        {"own bill counter moved on by two from a stored fraction", Who::Shop, Op::Update, "users/u1/counters/billing",
         Map{{"billNumber", 1005.5}}, billCounter(1007), {}, false},
        {"own bill counter over a stored text made again", Who::Shop, Op::Update, "users/u1/counters/billing",
         Map{{"billNumber", "damaged"}}, billCounter(2001), {}, true},
        {"own bill counter read", Who::Shop, Op::Get, "users/u1/counters/billing", billCounter(1041), {}, {}, true},
        {"other shop's bill counter moved on", Who::OtherShop, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1042), {}, false},
        {"admin moves a shop's bill counter on", Who::Admin, Op::Update, "users/u1/counters/billing", billCounter(1041),
         billCounter(1042), {}, false},
        {"own bill write", Who::Shop, Op::Create, "users/u1/bills/b1", {}, Map{{"total", 1}}, {}, true},
        {"own nested query", Who::Shop, Op::List, "users/u1/customers/c1/transactions", {}, {}, {}, true},
        {"own nested record written", Who::Shop, Op::Create, "users/u1/customers/c1/transactions/t1", {}, Map{{"amount", 5}}, {},
         true},
        {"own record beside the bill counter", Who::Shop, Op::Create, "users/u1/counters/other", {}, Map{{"next", 4}}, {}, true},
        {"other profile read", Who::Shop, Op::Get, "users/u2", Map{}, {}, {}, false},
        {"other shop's bills", Who::Shop, Op::List, "users/u2/bills", {}, {}, {}, false},
        {"signed out reads nothing", Who::SignedOut, Op::Get, "users/u1", Map{}, {}, {}, false},
        {"shop lists users", Who::Shop, Op::List, "users", {}, {}, {}, false},
        {"admin lists users", Who::Admin, Op::List, "users", {}, {}, {}, true},
        {"admin counts a shop's bills", Who::Admin, Op::List, "users/u2/bills", {}, {}, {}, true},
        {"admin cannot change a shop's bill", Who::Admin, Op::Update, "users/u2/bills/b", Map{}, Map{}, {}, false},
        {"admin notifies a shop", Who::Admin, Op::Create, "users/u2/notifications/n1", {}, Map{{"title", "Hi"}}, {}, true},
        {"shop cannot notify another", Who::Shop, Op::Create, "users/u2/notifications/n1", {}, Map{}, {}, false},
        {"shop slips a low-stock notice to another", Who::Shop, Op::Create, "users/u2/notifications/n1", {}, kLowStock, {}, false},
        {"shop marks another's notice read", Who::Shop, Op::Update, "users/u2/notifications/n1", kNotice, withMark(kNotice, true), {},
         false},
        {"shop writes the notification log", Who::Shop, Op::Create, "notifications/n1", {}, kNotice, {}, false},
        {"notification log for admins", Who::Admin, Op::Create, "notifications/n1", {}, Map{}, {}, true},
        {"notification log not for shops", Who::Shop, Op::List, "notifications", {}, {}, {}, false},
        {"inbox listed by its owner", Who::Shop, Op::List, "users/u1/notifications", {}, {}, {}, true},
        {"inbox listed by another", Who::OtherShop, Op::List, "users/u1/notifications", {}, {}, {}, false},
        {"own notice marked read", Who::Shop, Op::Update, "users/u1/notifications/n1", kNotice,
         withMark(kNotice, true), {}, true},
        {"own notice marked unread again", Who::Shop, Op::Update, "users/u1/notifications/n1", withMark(kNotice, true),
         withMark(kNotice, false), {}, true},
        {"own notice reworded", Who::Shop, Op::Update, "users/u1/notifications/n1", kNotice,
         withTitle(withMark(kNotice, true), "Pay now"), {}, false},
        {"own notice given a new key", Who::Shop, Op::Update, "users/u1/notifications/n1", kNotice,
         withKey(kNotice, "route", "/x"), {}, false},
        {"own notice deleted", Who::Shop, Op::Delete, "users/u1/notifications/n1", kNotice, {}, {}, true},
        {"another's notice deleted", Who::OtherShop, Op::Delete, "users/u1/notifications/n1", kNotice, {}, {}, false},
        {"own low-stock notice", Who::Shop, Op::Create, "users/u1/notifications/n2", {}, kLowStock, {}, true},
        {"own notice posing as the operators", Who::Shop, Op::Create, "users/u1/notifications/n2", {},
         withKey(kLowStock, "sentBy", "admin"), {}, false},
        {"own announcement", Who::Shop, Op::Create, "users/u1/notifications/n2", {}, withKey(kLowStock, "type", "announcement"),
         {}, false},
        {"own notice born read", Who::Shop, Op::Create, "users/u1/notifications/n2", {}, withMark(kLowStock, true), {}, false},
        {"own notice tied to a broadcast", Who::Shop, Op::Create, "users/u1/notifications/n2", {},
         withKey(kLowStock, "globalNotificationId", "g1"), {}, false},
        {"admin reads a shop's inbox", Who::Admin, Op::List, "users/u2/notifications", {}, {}, {}, true},
        {"admin rewrites a shop's notice", Who::Admin, Op::Update, "users/u2/notifications/n1", kNotice,
         withTitle(kNotice, "x"), {}, false},

        {"ticket opened for itself", Who::Shop, Op::Create, "support_tickets/t9", {}, openedTicket(), {}, true},
        {"ticket opened for another", Who::Shop, Op::Create, "support_tickets/t9", {}, withKey(openedTicket(), "storeId", "u2"), {}, false},
        {"ticket not opened signed out", Who::SignedOut, Op::Create, "support_tickets/t9", {}, openedTicket(), {}, false},
        {"ticket opened urgent", Who::Shop, Op::Create, "support_tickets/t9", {}, withKey(openedTicket(), "priority", "urgent"), {}, false},
        {"ticket opened resolved", Who::Shop, Op::Create, "support_tickets/t9", {}, withKey(openedTicket(), "status", "resolved"), {}, false},
        {"ticket opened with made-up tags", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "tags", Array{"vip"}), {}, false},
        {"ticket opened as the desk's answer", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "lastSenderRole", "admin"), {}, false},
        {"ticket opened with another's address", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "storeEmail", "other@example.in"), {}, false},
        {"own ticket read", Who::Shop, Op::Get, "support_tickets/t1", kOwnTicket, {}, {}, true},
        {"other's ticket read", Who::OtherShop, Op::Get, "support_tickets/t1", kOwnTicket, {}, {}, false},
        // Stored fields hold the types their readers expect: a wrong one would fail the desk's
        // list or the chat, or pin a ticket to the top.
        {"ticket opened with an unread count in text", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "unreadAdmin", "1"), {}, false},
        {"ticket opened with an unread count that is no number", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "unreadAdmin", std::numeric_limits<double>::quiet_NaN()), {}, false},
        {"ticket opened with an enormous unread count", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "unreadAdmin", 1e300), {}, false},
        {"ticket opened with its own unread count in text", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "unreadStore", "0"), {}, false},
        {"ticket opened far ahead", Who::Shop, Op::Create, "support_tickets/t9", {}, withKey(openedTicket(), "updatedAt", kFarAhead),
         {}, false},
        {"ticket opened with a map for its time", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "updatedAt", kNotATime), {}, false},
        {"ticket opened in the past", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "createdAt", Timestamp::fromMillis(1)), {}, false},
        {"ticket opened with a subject that is no text", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "subject", 42), {}, false},
        {"ticket opened with a shop name that is no text", Who::Shop, Op::Create, "support_tickets/t9", {},
         withKey(openedTicket(), "storeName", Map{{"b", "x"}}), {}, false},
        {"own ticket answered", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, answeredTicket(), {}, true},
        {"own ticket answered far ahead", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(answeredTicket(), "updatedAt", kFarAhead), {}, false},
        {"own ticket answered with a map for its time", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(answeredTicket(), "updatedAt", kNotATime), {}, false},
        {"own ticket answered with the desk's count in text", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(answeredTicket(), "unreadAdmin", "2"), {}, false},
        {"own ticket moved up without a message", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(kOwnTicket, "updatedAt", kFarAhead), {}, false},
        {"own ticket marked read", Who::Shop, Op::Update, "support_tickets/t1", withKey(kOwnTicket, "unreadStore", 3), kOwnTicket, {}, true},
        {"own ticket closed", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(withKey(withKey(kOwnTicket, "status", "closed"), "closedAt", kWriteTime), "updatedAt", kWriteTime), {}, true},
        {"own ticket closed far ahead", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(withKey(kOwnTicket, "status", "closed"), "closedAt", kFarAhead), {}, false},
        {"own resolved ticket reopened", Who::Shop, Op::Update, "support_tickets/t1", withKey(kOwnTicket, "status", "resolved"),
         kOwnTicket, {}, true},
        {"own ticket marked resolved", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(kOwnTicket, "status", "resolved"), {}, false},
        {"own ticket put in progress", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(kOwnTicket, "status", "inProgress"), {}, false},
        {"own closed ticket reopened", Who::Shop, Op::Update, "support_tickets/t1", withKey(kOwnTicket, "status", "closed"),
         kOwnTicket, {}, false},
        {"own ticket made urgent", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "priority", "urgent"),
         {}, false},
        {"own ticket retagged", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "tags", Array{"bug"}), {},
         false},
        {"own ticket handed away", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "storeId", "u2"), {},
         false},
        {"desk's unread count wiped", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "unreadAdmin", 0), {},
         false},
        {"desk's unread count inflated", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "unreadAdmin", 9),
         {}, false},
        {"own ticket answered with the desk's count as a fraction", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(answeredTicket(), "unreadAdmin", 2.0), {}, false},
        {"desk's unread count restarted over a stored fraction", Who::Shop, Op::Update, "support_tickets/t1",
         withKey(kOwnTicket, "unreadAdmin", 5.0), withKey(answeredTicket(), "unreadAdmin", 1), {}, false},
        {"preview posing as the desk", Who::Shop, Op::Update, "support_tickets/t1", withKey(kOwnTicket, "lastSenderRole", "admin"),
         withKey(withKey(kOwnTicket, "lastSenderRole", "admin"), "lastMessage", "Refund approved"), {}, false},
        {"own ticket given a new key", Who::Shop, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "vip", true), {},
         false},
        {"other's ticket closed", Who::OtherShop, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(kOwnTicket, "status", "closed"), {}, false},
        {"own ticket deleted", Who::Shop, Op::Delete, "support_tickets/t1", kOwnTicket, {}, {}, false},
        {"desk changes status", Who::Admin, Op::Update, "support_tickets/t1", kOwnTicket, withKey(kOwnTicket, "status", "resolved"), {},
         true},
        {"desk changes priority and tags", Who::Admin, Op::Update, "support_tickets/t1", kOwnTicket,
         withKey(withKey(kOwnTicket, "priority", "high"), "tags", Array{"bug", "vip"}), {}, true},
        {"own tickets listed", Who::Shop, Op::List, "support_tickets", {}, {}, {{"storeId", FilterOp::Equal, "u1"}}, true},
        {"all tickets listed by shop", Who::Shop, Op::List, "support_tickets", {}, {}, {}, false},
        {"other's tickets listed", Who::Shop, Op::List, "support_tickets", {}, {}, {{"storeId", FilterOp::Equal, "u2"}}, false},
        {"desk lists all tickets", Who::Admin, Op::List, "support_tickets", {}, {}, {}, true},
        {"own thread read", Who::Shop, Op::List, "support_tickets/t1/messages", {}, {}, {}, true},
        {"other's thread read", Who::Shop, Op::List, "support_tickets/t2/messages", {}, {}, {}, false},
        {"shop message", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {}, kShopMessage, {}, true},
        {"shop message under a sender name that is no text", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "senderName", Map{{"name", "x"}}), {}, false},
        {"shop message without a sender name", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "senderName", nullptr), {}, false},
        {"shop message dated far ahead", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "createdAt", kFarAhead), {}, false},
        {"shop message with an attachment that is no text", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "attachmentUrl", 5), {}, false},
        {"shop message as another shop", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "senderId", "u2"), {}, false},
        {"shop message into another's ticket", Who::Shop, Op::Create, "support_tickets/t2/messages/m1", {}, kShopMessage, {}, false},
        {"shop message dressed as a notice", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(kShopMessage, "type", "system"), {}, false},
        {"close notice on a closed ticket", Who::Shop, Op::Create, "support_tickets/t3/messages/m1", {}, kCloseNotice, {}, true},
        {"close notice on an open ticket", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {}, kCloseNotice, {}, false},
        {"made-up notice", Who::Shop, Op::Create, "support_tickets/t3/messages/m1", {},
         withKey(kCloseNotice, "text", "Refund approved by the desk."), {}, false},
        {"shop posing as desk", Who::Shop, Op::Create, "support_tickets/t1/messages/m1", {},
         withKey(withKey(kShopMessage, "senderId", "admin"), "senderRole", "admin"), {}, false},
        {"shop rewrites a message", Who::Shop, Op::Update, "support_tickets/t1/messages/m1", kShopMessage,
         withKey(kShopMessage, "text", "edited"), {}, false},
        {"shop deletes a message", Who::Shop, Op::Delete, "support_tickets/t1/messages/m1", kShopMessage, {}, {}, false},
        {"desk message", Who::Admin, Op::Create, "support_tickets/t2/messages/m1", {}, Map{{"senderRole", "admin"}}, {}, true},

        {"error logged by itself", Who::Shop, Op::Create, "error_logs/e1", {}, Map{{"userId", "u1"}}, {}, true},
        {"error logged with own address", Who::Shop, Op::Create, "error_logs/e1", {},
         Map{{"userId", "u1"}, {"userEmail", "Shop@example.in"}}, {}, true},
        {"error logged as another", Who::Shop, Op::Create, "error_logs/e1", {}, Map{{"userId", "u2"}}, {}, false},
        {"error logged with nobody's id", Who::Shop, Op::Create, "error_logs/e1", {}, Map{{"userId", nullptr}}, {}, false},
        {"error logged under another's address", Who::Shop, Op::Create, "error_logs/e1", {},
         Map{{"userId", "u1"}, {"userEmail", "other@example.in"}}, {}, false},
        {"error logged signed out", Who::SignedOut, Op::Create, "error_logs/e1", {}, Map{{"userId", nullptr}}, {}, false},
        {"errors read by shop", Who::Shop, Op::List, "error_logs", {}, {}, {}, false},
        {"errors reviewed by admin", Who::Admin, Op::Update, "error_logs/e1", Map{}, Map{{"resolved", true}}, {}, true},
        {"old errors deleted by admin", Who::Admin, Op::Delete, "error_logs/e1", Map{}, {}, {}, true},
        {"error counters", Who::Shop, Op::Update, "error_logs_meta/counts", Map{},
         Map{{"platform", Map{{"windows", 1}}}, {"severity", Map{{"error", 1}}}}, {}, true},
        {"error counters first counted", Who::Shop, Op::Create, "error_logs_meta/counts", {},
         Map{{"platform", Map{{"linux", 1}}}, {"severity", Map{{"critical", 1}}}}, {}, true},
        {"error counters counting one report", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}, {"linux", 2}}}, {"severity", Map{{"error", 3}, {"warning", 1}}}}, {}, true},
        {"error counters raised to the top", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", std::numeric_limits<std::int64_t>::max()}, {"linux", 2}}}, {"severity", Map{{"error", 4}}}},
         {}, false},
        {"error counters raised by two", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 6}, {"linux", 2}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters counting two platforms", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}, {"linux", 3}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters under a made-up platform", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 4}, {"linux", 2}, {"haiku", 1}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters under a made-up severity", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}, {"linux", 2}}}, {"severity", Map{{"error", 3}, {"fatal", 1}}}}, {}, false},
        {"error counters losing one", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters counting nothing", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts, kCounts, {}, false},
        {"error counters counting the platform alone", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}, {"linux", 2}}}, {"severity", Map{{"error", 3}}}}, {}, false},
        {"error counters signed out", Who::SignedOut, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 5}, {"linux", 2}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters with extra field", Who::Shop, Op::Update, "error_logs_meta/counts", Map{},
         Map{{"platform", Map{}}, {"resolved", true}}, {}, false},
        // A whole number written as a fraction equals its integer at the hosted database: it still
        // is no count, and a stored one is never counted on from 0.
        {"error counters raised with a fraction", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 4}, {"linux", 3.0}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters raised with a fraction on both", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 4}, {"linux", 3.0}}}, {"severity", Map{{"error", 4.0}}}}, {}, false},
        {"error counters restarted over a stored fraction", Who::Shop, Op::Update, "error_logs_meta/counts", kStoredFraction,
         Map{{"platform", Map{{"windows", 4}, {"linux", 1}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters raised over a stored fraction", Who::Shop, Op::Update, "error_logs_meta/counts", kStoredFraction,
         Map{{"platform", Map{{"windows", 4}, {"linux", 5}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters counting beside a stored fraction", Who::Shop, Op::Update, "error_logs_meta/counts", kStoredFraction,
         Map{{"platform", Map{{"windows", 5}, {"linux", 4.0}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"error counters first counted with a fraction", Who::Shop, Op::Create, "error_logs_meta/counts", {},
         Map{{"platform", Map{{"linux", 1.0}}}, {"severity", Map{{"critical", 1}}}}, {}, false},
        {"error counters lowered", Who::Shop, Op::Update, "error_logs_meta/counts", kCounts,
         Map{{"platform", Map{{"windows", 4}, {"linux", 1}}}, {"severity", Map{{"error", 4}}}}, {}, false},
        {"resolved hashes read", Who::Shop, Op::Get, "error_logs_meta/resolved_hashes", Map{}, {}, {}, true},
        {"resolved hashes written by shop", Who::Shop, Op::Update, "error_logs_meta/resolved_hashes", Map{}, Map{}, {}, false},
        {"resolved hashes written by admin", Who::Admin, Op::Update, "error_logs_meta/resolved_hashes", Map{}, Map{}, {}, true},
        {"start-up record", Who::Shop, Op::Create, "app_health/h1", {}, Map{{"userId", "u1"}}, {}, true},
        {"start-up records read by shop", Who::Shop, Op::List, "app_health", {}, {}, {}, false},
        {"operation timings", Who::Shop, Op::Create, "network_metrics/n1", {}, Map{{"latencyMs", 3}, {"userId", "u1"}}, {}, true},
        {"operation timings without user", Who::Shop, Op::Create, "network_metrics/n1", {}, Map{{"latencyMs", 3}}, {}, false},
        {"operation timings as another", Who::Shop, Op::Create, "network_metrics/n1", {}, Map{{"userId", "u2"}}, {}, false},
        {"operation timings signed out", Who::SignedOut, Op::Create, "network_metrics/n1", {}, Map{}, {}, false},
        {"screen timing", Who::Shop, Op::Create, "screen_performance/s1", {}, Map{{"userId", "u1"}}, {}, true},
        {"screen timing without user", Who::Shop, Op::Create, "screen_performance/s1", {}, Map{{"userId", nullptr}}, {}, false},
        {"screen timing as another", Who::Shop, Op::Create, "screen_performance/s1", {}, Map{{"userId", "u2"}}, {}, false},
        {"timings changed by shop", Who::Shop, Op::Update, "screen_performance/s1", Map{}, Map{}, {}, false},
        {"own usage meter", Who::Shop, Op::Update, "user_usage/u1", Map{{"firestoreReads", 100000}, {"estimatedCost", 0.06}},
         Map{{"userId", "u1"}, {"email", "shop@example.in"}, {"isAdmin", false}, {"firestoreReads", 200000},
             {"firestoreWrites", 100000}, {"estimatedCost", 0.12 + 0.18}},
         {}, true},
        {"own usage meter claiming admin", Who::Shop, Op::Update, "user_usage/u1", Map{},
         Map{{"userId", "u1"}, {"isAdmin", true}}, {}, false},
        {"admin's usage meter", Who::Admin, Op::Create, "user_usage/boss", {}, Map{{"userId", "boss"}, {"isAdmin", true}}, {},
         true},
        {"own usage meter with a made-up cost", Who::Shop, Op::Update, "user_usage/u1", Map{},
         Map{{"userId", "u1"}, {"firestoreReads", 1}, {"estimatedCost", 5000.0}}, {}, false},
        {"own usage meter turned back", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"firestoreReads", 100000}, {"estimatedCost", 0.06}}, Map{{"userId", "u1"}, {"firestoreReads", 0}, {"estimatedCost", 0}},
         {}, false},
        {"own usage meter turned back from a stored fraction", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"firestoreReads", 100000.0}, {"estimatedCost", 0.06}}, Map{{"userId", "u1"}, {"firestoreReads", 1}, {"estimatedCost", 0.0000006}},
         {}, false},
        {"own usage meter turned back from a stored fraction, no cost stated", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"firestoreReads", 100000.5}}, Map{{"userId", "u1"}, {"firestoreReads", 1}}, {}, false},
        // A stored fraction is no count: nothing counts on from it, not even upwards.
        {"own usage meter counting on from a stored fraction", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"firestoreReads", 5.5}, {"estimatedCost", 0.0000033}},
         Map{{"userId", "u1"}, {"firestoreReads", 100000}, {"estimatedCost", 0.06}}, {}, false},
        {"own usage meter counting on from a stored whole fraction", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"firestoreReads", 100000.0}, {"estimatedCost", 0.06}},
         Map{{"userId", "u1"}, {"firestoreReads", 200000}, {"estimatedCost", 0.12}}, {}, false},
        {"own usage meter with server-kept meters", Who::Shop, Op::Update, "user_usage/u1", Map{{"functionCalls", 7}},
         Map{{"userId", "u1"}, {"functionCalls", 7}}, {}, true},
        {"own usage meter losing a server-kept meter", Who::Shop, Op::Update, "user_usage/u1", Map{{"functionCalls", 7}},
         Map{{"userId", "u1"}}, {}, false},
        {"own usage meter losing its period", Who::Shop, Op::Update, "user_usage/u1",
         Map{{"periodStart", Timestamp::fromMillis(1)}, {"storageBytes", 10}}, Map{{"userId", "u1"}, {"storageBytes", 10}}, {}, false},
        {"own usage meter raising a server-kept meter", Who::Shop, Op::Update, "user_usage/u1", Map{{"functionCalls", 7}},
         Map{{"userId", "u1"}, {"functionCalls", 9000000}}, {}, false},
        {"own usage meter under another's address", Who::Shop, Op::Update, "user_usage/u1", Map{},
         Map{{"userId", "u1"}, {"email", "other@example.in"}}, {}, false},
        {"other's usage meter", Who::Shop, Op::Update, "user_usage/u2", Map{}, Map{{"userId", "u2"}}, {}, false},
        {"usage list by admin", Who::Admin, Op::List, "user_usage", {}, {}, {}, true},
        {"empty meter listed by an operator", Who::Deputy, Op::Create, "user_usage/u1", {}, emptyMeter("u1"), {}, true},
        {"empty meter listed by a shop for another", Who::Shop, Op::Create, "user_usage/u2", {}, emptyMeter("u2"), {}, false},
        {"meter with counts listed by an operator", Who::Deputy, Op::Create, "user_usage/u1", {},
         emptyMeter("u1", {{"firestoreReads", 5}}), {}, false},
        {"empty meter claiming an operator", Who::Deputy, Op::Create, "user_usage/u1", {}, emptyMeter("u1", {{"isAdmin", true}}), {},
         false},
        {"empty meter of another shop's id", Who::Deputy, Op::Create, "user_usage/u1", {}, emptyMeter("u2"), {}, false},
        {"usage list by shop", Who::Shop, Op::List, "user_usage", {}, {}, {}, false},

        {"admin list read by shop", Who::Shop, Op::Get, "app_config/super_admins", Map{}, {}, {}, false},
        {"admin list read by a deputy", Who::Deputy, Op::Get, "app_config/super_admins", Map{}, {}, {}, true},
        {"admin list written by the owner", Who::Admin, Op::Update, "app_config/super_admins", Map{},
         Map{{"emails", Array{"owner@example.in", "deputy@example.in"}}, {"primaryOwner", "owner@example.in"}}, {}, true},
        {"admin list handed to another owner", Who::Admin, Op::Update, "app_config/super_admins", Map{},
         Map{{"emails", Array{"owner@example.in"}}, {"primaryOwner", "deputy@example.in"}}, {}, false},
        {"admin list written by a deputy", Who::Deputy, Op::Update, "app_config/super_admins", Map{},
         Map{{"emails", Array{"owner@example.in", "friend@example.in"}}, {"primaryOwner", "owner@example.in"}}, {}, false},
        {"admin list created by a deputy", Who::Deputy, Op::Create, "app_config/super_admins", {},
         Map{{"emails", Array{"owner@example.in"}}, {"primaryOwner", "owner@example.in"}}, {}, false},
        {"admin list deleted by a deputy", Who::Deputy, Op::Delete, "app_config/super_admins", Map{}, {}, {}, false},
        {"stats read by admin", Who::Admin, Op::Get, "app_config/stats", Map{}, {}, {}, true},
        {"stats kept by a deputy", Who::Deputy, Op::Update, "app_config/stats", Map{}, Map{{"totalUsers", 3}}, {}, true},
        {"admins seeded by shop", Who::Shop, Op::Create, "admins/x@example.in", {}, Map{}, {}, false},
        {"admins seeded by the owner", Who::Admin, Op::Create, "admins/x@example.in", {}, Map{{"email", "x@example.in"}}, {}, true},
        {"admins seeded by a deputy", Who::Deputy, Op::Create, "admins/friend@example.in", {}, Map{}, {}, false},
        {"unknown collection, even admin", Who::Admin, Op::Create, "anything/x", {}, Map{}, {}, false},
        {"hosted operator lists users", Who::Hosted, Op::List, "users", {}, {}, {}, true},
        {"hosted operator reads the admin list", Who::Hosted, Op::Get, "app_config/super_admins", Map{}, {}, {}, true},
        {"hosted operator keeps stats", Who::Hosted, Op::Update, "app_config/stats", Map{}, Map{{"totalUsers", 3}}, {}, true},
        {"hosted operator changes the list", Who::Hosted, Op::Update, "app_config/super_admins", Map{},
         Map{{"emails", Array{"owner@example.in"}}, {"primaryOwner", "owner@example.in"}}, {}, false},
        {"unverified operator lists users", Who::Unverified, Op::List, "users", {}, {}, {}, false},
        {"unverified operator reads errors", Who::Unverified, Op::List, "error_logs", {}, {}, {}, false},
        {"unverified operator notifies a shop", Who::Unverified, Op::Create, "users/u2/notifications/n1", {}, Map{{"title", "Hi"}},
         {}, false},
        {"dropped operator lists users", Who::Dropped, Op::List, "users", {}, {}, {}, false},
        {"dropped operator reads a profile", Who::Dropped, Op::Get, "users/u1", Map{}, {}, {}, false},
        {"dropped operator reads the admin list", Who::Dropped, Op::Get, "app_config/super_admins", Map{}, {}, {}, false},
        {"dropped operator reads stats", Who::Dropped, Op::Get, "app_config/stats", Map{}, {}, {}, false},
        {"dropped operator reads errors", Who::Dropped, Op::List, "error_logs", {}, {}, {}, false},
        {"dropped operator reads usage", Who::Dropped, Op::List, "user_usage", {}, {}, {}, false},
        {"dropped operator lists tickets", Who::Dropped, Op::List, "support_tickets", {}, {}, {}, false},
        {"dropped operator notifies a shop", Who::Dropped, Op::Create, "users/u2/notifications/n1", {}, Map{{"title", "Hi"}}, {}, false},
        {"shop reads stats", Who::Shop, Op::Get, "app_config/stats", Map{}, {}, {}, false},
        {"shop writes stats", Who::Shop, Op::Update, "app_config/stats", Map{}, Map{{"totalUsers", 0}}, {}, false},
        {"shop creates the admin list", Who::Shop, Op::Create, "app_config/super_admins", {},
         Map{{"emails", Array{"shop@example.in"}}, {"primaryOwner", "owner@example.in"}}, {}, false},
        {"shop reads admin documents", Who::Shop, Op::List, "admins", {}, {}, {}, false},
        {"shop reads screen timings", Who::Shop, Op::List, "screen_performance", {}, {}, {}, false},
        {"shop reads operation timings", Who::Shop, Op::List, "network_metrics", {}, {}, {}, false},
        {"shop reads error counters", Who::Shop, Op::Get, "error_logs_meta/counts", Map{}, {}, {}, false},

        {"desktop session started", Who::Device, Op::Create, rulesSessionPath(), {}, desktopSession(), {}, true},
        {"desktop session for another device's key", Who::OtherDevice, Op::Create, rulesSessionPath(), {},
         desktopSession(), {}, false},
        {"desktop session under its code", Who::Device, Op::Create, "desktop_auth_sessions/CODE1234", {}, desktopSession(), {},
         false},
        {"desktop session without its code's digest", Who::Device, Op::Create, rulesSessionPath(), {},
         desktopSession({{"linkCodeHash", nullptr}}), {}, false},
        {"desktop session under another code's id", Who::Device, Op::Create, rulesSessionPath(), {},
         desktopSession({{"linkCodeHash", deviceKeyDigest(QStringLiteral("CODE9999"))}}), {}, false},
        {"desktop session without a key", Who::SignedOut, Op::Create, "desktop_auth_sessions/CODE123", {},
         Map{{"status", "pending"}, {"expiresAt", Timestamp::fromMillis(1)}, {"deviceKeyHash", ""}}, {}, false},
        {"desktop session with a token", Who::Device, Op::Create, rulesSessionPath(), {},
         desktopSession({{"customToken", "forged"}}), {}, false},
        {"desktop session watched by its device", Who::Device, Op::Get, "desktop_auth_sessions/CODE123", desktopSession(), {},
         {}, true},
        {"desktop session watched with the code alone", Who::SignedOut, Op::Get, "desktop_auth_sessions/CODE123",
         desktopSession(), {}, {}, false},
        {"desktop session watched by another device", Who::OtherDevice, Op::Get, "desktop_auth_sessions/CODE123",
         desktopSession(), {}, {}, false},
        {"desktop session gone, seen by a device", Who::Device, Op::Get, "desktop_auth_sessions/CODE123", {}, {}, {}, true},
        // Without a device key a pending code and an absent one answer alike.
        {"desktop session gone, asked with the code alone", Who::SignedOut, Op::Get, "desktop_auth_sessions/CODE123", {}, {},
         {}, false},
        {"desktop session read by a signed-in user without the key", Who::Shop, Op::Get, "desktop_auth_sessions/CODE123",
         desktopSession(), {}, {}, false},
        {"absent desktop session read by a signed-in user without the key", Who::Shop, Op::Get,
         "desktop_auth_sessions/CODE123", {}, {}, {}, false},
        {"desktop session deleted by its device", Who::Device, Op::Delete, "desktop_auth_sessions/CODE123", desktopSession(),
         {}, {}, true},
        {"desktop session deleted by another device", Who::OtherDevice, Op::Delete, "desktop_auth_sessions/CODE123",
         desktopSession(), {}, {}, false},
        {"desktop session filled by client", Who::Shop, Op::Update, "desktop_auth_sessions/CODE123", Map{},
         Map{{"status", "ready"}, {"customToken", "t"}}, {}, false},
        {"desktop sessions listed", Who::Device, Op::List, "desktop_auth_sessions", {}, {}, {}, false},
    };
    // Hands out the static itself. hostedRulesAnswerTheTableAlike() walks the same object that
    // table() indexes, so a row added above is tried on both sides without further work.
    return table;
}

// Where the hosted database's rules answer otherwise, by necessity: a request to it cannot carry
// the device key, so a desktop session opens to whoever names its id (which only the key's
// holder can work out).
const QStringList &hostedDiffers()
{
    // The local rules refuse each of these rows, and the hosted ones let them through. Entries
    // must match a row's name letter for letter; one that matches none has no effect, and its row
    // is then reported as a mismatch. Add a row here only if the device key is what decides it:
    // sessions lacking the digest, lacking a key or carrying a token are refused on both sides and
    // are not listed.
    static const QStringList names{"desktop session for another device's key",
                                   "desktop session under its code",
                                   "desktop session under another code's id",
                                   "desktop session watched with the code alone",
                                   "desktop session watched by another device",
                                   "desktop session gone, asked with the code alone",
                                   "desktop session read by a signed-in user without the key",
                                   "absent desktop session read by a signed-in user without the key",
                                   "desktop session deleted by another device"};
    // Returned by reference to a static, as the emulator test looks names up once per row.
    return names;
}

// The caller's ID token as the hosted identity service would issue it (none when signed out).
QString hostedTokenFor(Who who)
{
    // One issuer serves the whole run, so it is set up on the first token asked for and reused by
    // the three tests that talk to the emulator.
    static test::HostedIdentityServer issuer(QStringLiteral("tolvex-test"), QStringLiteral("key"));
    // Starting from authFor() keeps the two sides in step: the caller judged by the local rules
    // and the one named in the token have the same uid, address and flags.
    const AuthContext auth = authFor(who);
    // SignedOut and both device callers have no uid and so get no token. The device key is lost at
    // this point, which is why the rows in hostedDiffers() come out differently.
    if (auth.uid.isEmpty())
        return {};
    // Both flags travel into the token as they are. Dropped arrives with its admin claim and
    // Unverified with an unverified address, so the hosted rules must refuse them on the same
    // grounds as the local ones.
    return issuer.idTokenFor({auth.uid, auth.email, {}, {}, auth.isAdmin, auth.emailVerified}, QStringLiteral("password"));
}

// The case's operation at the hosted database, as its caller: whether the rules let it pass.
bool allowedThere(const test::DocDbEmulator &emulator, const Case &c)
{
    // The table's paths are relative. Reads put a slash in front of them, while writes need the
    // full resource name from documentName().
    const QString path = QString::fromUtf8(c.path);
    const QString token = hostedTokenFor(c.who);
    test::DocDbEmulator::Reply reply;
    // A read is sent as a plain GET on the document.
    if (c.op == AccessOp::Get) {
        reply = emulator.call("GET", QLatin1Char('/') + path, {}, token);
        // An absent document still counts as allowed: the rules let the request pass and there was
        // simply nothing to return. "desktop session gone, seen by a device" depends on this, as
        // it expects true with no document stored.
        return reply.ok() || reply.status == QLatin1String("NOT_FOUND");
    }
    if (c.op == AccessOp::List) {
        // Splits the collection path for a query, which is posted to the parent and names the
        // collection in its body. "users/u2/bills" gives the parent "/users/u2" and the collection
        // "bills"; "users" has no slash, so the parent is empty and the query runs from the root.
        const QString parent = path.contains(QLatin1Char('/')) ? QLatin1Char('/') + path.section(QLatin1Char('/'), 0, -2) : QString();
        // The collection id is the last segment of the path alone; the segments before it are
        // already in the parent.
        QJsonObject query{{"from", QJsonArray{QJsonObject{{"collectionId", path.section(QLatin1Char('/'), -1)}}}}};
        // Without a filter the query asks for the whole collection, which is just what "all
        // tickets listed by shop" needs to see refused. The filter matters to the verdict: a shop
        // may list tickets only when the query itself limits storeId to its own uid.
        if (!c.queryFilters.empty()) {
            const Filter &filter = c.queryFilters.front();
            // The operator is written out as EQUAL, whatever the filter holds. To encode the
            // value, it is wrapped in a map with one field "v", converted as a document, and taken
            // out again, so it gets the same typed form as a stored field.
            query.insert("where", QJsonObject{{"fieldFilter", QJsonObject{{"field", QJsonObject{{"fieldPath", filter.field}}},
                                                                          {"op", "EQUAL"},
                                                                          {"value", test::DocDbEmulator::toRest(Map{{"v", filter.value}}).value("v")}}}});
        }
        reply = emulator.call("POST", parent + QStringLiteral(":runQuery"), QJsonObject{{"structuredQuery", query}}, token);
        // The result set is not looked at. The collection may well be empty after clear(), and an
        // allowed query that matches nothing is still allowed.
        return reply.ok();
    }
    QJsonObject write;
    // A delete carries no precondition, so its verdict depends on the rules and on what was seeded
    // at the path, for instance the deviceKeyHash of a desktop session.
    if (c.op == AccessOp::Delete) {
        write.insert("delete", emulator.documentName(path));
    } else {
        // The table's write time is the commit's own time there (a server-time transform), and
        // its time far ahead stays ahead of the real clock.
        Map fields;
        // Fields that the server fills in travel apart from the plain ones, so each incoming field
        // goes into exactly one of the two.
        QJsonArray transforms;
        // Looks at top-level fields only. A time inside a nested map, such as
        // activity.lastActiveAt, is sent as the literal 3000 ms; the one row that has it is
        // refused anyway, because the new profile has no createdAt.
        for (const auto &[key, value] : c.incoming.value_or(Map{})) {
            // The table's clock stands at 3000 ms after the epoch, but the emulator uses real
            // time. kWriteTime therefore becomes a request for server time. kFarAhead is 1000 ms
            // plus 18250 days, which falls in December 2019: ahead of the table's clock but behind
            // a real one, so it is replaced by now plus the same span. Other times, such as 1 ms,
            // are sent as they stand.
            if (value == Value(kWriteTime))
                transforms.append(QJsonObject{{"fieldPath", key}, {"setToServerValue", "REQUEST_TIME"}});
            else
                fields.insert(key, value == Value(kFarAhead) ? Value(Clock::now().addSecs(50LL * 365 * 86400)) : value);
        }
        // No field mask is sent, so the write replaces the whole document and a field left out of
        // it is removed. Rows about a lost field need that; with a mask, createdAt would simply
        // have stayed and the refusal would never be put to the test.
        write.insert("update", QJsonObject{{"name", emulator.documentName(path)}, {"fields", test::DocDbEmulator::toRest(fields)}});
        // Applied by the server together with the update above in one write, so the rules see the
        // stamped fields as part of the new document.
        write.insert("updateTransforms", transforms);
        // Fixes which operation the rules judge: exists false makes the write a create, exists
        // true an update. The seeding has to agree with it, because a failed precondition also
        // gives a reply that is not ok and would look like a refusal.
        write.insert("currentDocument", QJsonObject{{"exists", c.op == AccessOp::Update}});
    }
    // A commit with a single write, sent with the caller's token; when the token is empty, the
    // caller counts as signed out.
    reply = emulator.call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}}, token);
    return reply.ok();
}

} // namespace

// Runs the rule table twice, then tests what a table of single operations cannot show: batches
// that remove and recreate a document, or create a ticket along with its first message. Tests that
// need the emulator skip themselves when it is not installed. Qt Test finds the private slots by
// name, so table_data(), initTestCase() and cleanupTestCase() must keep theirs.
class TestAccessRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Supplies table() with one data row per case, so each case passes or fails by its own name
    // and a single one can be run from the command line. Only the index is passed, which avoids
    // registering Case as a meta type.
    void table_data()
    {
        QTest::addColumn<int>("index");
        // Row i carries index i of the same static vector, so table() gets back the very case that
        // the name was taken from.
        for (std::size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << static_cast<int>(i);
    }
    // Qt Test calls this before the first test, wherever it stands in the class. The deployment's
    // settings are shared by the whole process, and the local rules need them to know the
    // operators, so the table would refuse Admin and Deputy without this step.
    void initTestCase()
    {
        DeploymentConfig config;
        // Holds the owner and the deputy but not the hosted operator, who is known only from the
        // document in lookup(). That way both sources of operators are tried, and Dropped is found
        // in neither.
        config.superAdminEmails = QStringList{kOwnerEmail, QStringLiteral("deputy@example.in")};
        // Must be the address that the Admin caller uses, apart from case, and the primaryOwner in
        // the rows about the admin list; otherwise the owner's rows would fail like those of a
        // deputy.
        config.primaryOwnerEmail = kOwnerEmail;
        DeploymentConfig::setCurrent(config);
    }
    // Puts the default settings back, since the current configuration is process-wide and outlives
    // this object.
    void cleanupTestCase() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    // Puts one case to checkAccess(), with no database behind it: the stored document, the new one
    // and the documents that rules look up are all handed over in the request. A refusal shows as
    // an exception, and its absence as permission.
    void table()
    {
        QFETCH(int, index);
        const Case &c = cases()[static_cast<std::size_t>(index)];
        // Built with a null first argument, as the query is never run here. It serves to carry the
        // path and filters to the rules.
        Query query(nullptr, QString::fromUtf8(c.path));
        // where() returns the narrowed query, so the result has to be assigned back; a call on its
        // own would leave the filter out and "own tickets listed" would be refused.
        for (const Filter &filter : c.queryFilters)
            query = query.where(filter.field, filter.op, filter.value);
        // Holds plain pointers to the query on this stack frame and to maps in the static table,
        // so it must not outlive this function.
        AccessRequest request;
        request.op = c.op;
        request.path = QString::fromUtf8(c.path);
        // A null pointer says that no document is stored, and an empty map that one is stored
        // without fields. Keeping the two apart is what lets the absent desktop session be judged
        // differently from one that exists.
        request.existing = c.existing ? &*c.existing : nullptr;
        request.incoming = c.incoming ? &*c.incoming : nullptr;
        // Set for lists alone. For the other operations the query object above exists but has
        // nothing to say, so the rules get null.
        request.query = c.op == AccessOp::List ? &query : nullptr;
        // Must be kWriteTime, because rows that stamp a document use that constant and the rules
        // compare against the request's time. With another value, accepted rows such as "own
        // profile registered" would be refused.
        request.time = kWriteTime;
        request.lookup = lookup;
        // Starts as true, since checkAccess() returns normally when it permits the request and has
        // no other sign of success.
        bool allowed = true;
        try {
            backend::docdb::checkAccess(authFor(c.who), request);
        } catch (const DocDbError &error) {
            // Only a denial counts as a refusal. An error with another code fails the row here,
            // instead of passing unnoticed in a case that expects to be refused.
            QCOMPARE(error.code(), DocDbError::Code::PermissionDenied);
            allowed = false;
        }
        // Reached after a denial as well as after a normal return, so one comparison catches both
        // a wrong permission and a wrong refusal.
        QCOMPARE(allowed, c.allowed);
    }

    // The same table against the hosted database's emulator with the repository's rules file:
    // each case answered alike, but for the few where the hosted side cannot know as much.
    void hostedRulesAnswerTheTableAlike()
    {
        // Not installed means skipped, but installed and not starting means failed two lines on.
        // The second would otherwise hide a broken set-up behind a skip.
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        QString problem;
        // The rules get the same two operators and the same owner as initTestCase() gives the
        // local side. If the lists drift apart, the rows for Deputy and Admin turn up as
        // mismatches, though neither rule set is at fault.
        QVERIFY2(emulator->setRules(test::DocDbEmulator::repositoryRules({kOwnerEmail, QStringLiteral("deputy@example.in")}, kOwnerEmail),
                                    &problem),
                 qPrintable(problem));
        // Mirrors the paths that lookup() answers. Each entry must be known there, as the loop
        // dereferences the result without a check; and a document added to lookup() has to be
        // added here too, or the hosted rules will not find it.
        const QStringList looked{QStringLiteral("support_tickets/t1"), QStringLiteral("support_tickets/t2"),
                                 QStringLiteral("support_tickets/t3"), QStringLiteral("app_config/super_admins")};
        // Gathers the names instead of stopping at the first, so a single run shows how far the
        // two rule sets have drifted apart.
        QStringList mismatches;
        for (const Case &c : cases()) {
            // Allowed writes really are stored, so each case starts from an empty database.
            // Without this, a document created by one row would make a later create at the same
            // path fail its precondition.
            emulator->clear();
            const QString path = QString::fromUtf8(c.path);
            // Seeds what the rules may look up, apart from the document that the case itself acts
            // on, whose contents are worked out just below.
            for (const QString &other : looked) {
                if (other != path)
                    emulator->put(other, *lookup(other));
            }
            if (c.existing || looked.contains(path)) {
                // What the rules look up stays there under the case's own fields.
                Map seeded = lookup(path).value_or(Map{});
                // The case's own fields go over the looked-up ones. Thus "admin list read by
                // shop", whose existing map is empty, still has the emails and the primary owner
                // stored, and the hosted rules can tell who is an operator while judging that very
                // document.
                for (const auto &[key, value] : c.existing.value_or(Map{}))
                    seeded.insert(key, value);
                // A create without an existing document must find the path free. For "admin list
                // created by a deputy" nothing is stored at app_config/super_admins, so the write
                // gets past its precondition and it is the rules that have to refuse it.
                if (c.existing || c.op != AccessOp::Create)
                    emulator->put(path, seeded);
            }
            // For the listed names the verdict is turned round and not ignored, so the test also
            // notices when the hosted rules begin to refuse one of them.
            const bool expected = hostedDiffers().contains(QString::fromUtf8(c.name)) ? !c.allowed : c.allowed;
            // The note tells what the emulator did: when permission was expected, the mismatch
            // reads "refused there", and otherwise "allowed there".
            if (allowedThere(*emulator, c) != expected)
                mismatches << QString::fromUtf8(c.name) + (expected ? QStringLiteral(" (refused there)") : QStringLiteral(" (allowed there)"));
        }
        // The names are joined into one message, since the whole table runs as a single test here
        // and has no data tags of its own.
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
    }

    // The delivery markers of the hosted upstream exist only at the hosted database: a signed-in
    // till creates its own, named for its uid, at the commit's time; nobody else takes, reads or
    // removes one, and a signed-out caller makes none.
    void hostedDeliveryMarkers()
    {
        // Nothing in this test concerns the local rules, so without the emulator all of it is
        // skipped.
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        // The deputy is left out of the list, as no operator takes part in this test.
        QVERIFY(emulator->setRules(test::DocDbEmulator::repositoryRules({kOwnerEmail}, kOwnerEmail)));
        emulator->clear();
        // The id goes into the path as it is, colon included, because the part before the colon is
        // what ties a marker to its owner's uid.
        const auto markerPath = [](const char *id) { return QStringLiteral("delivered_batches/") + QLatin1String(id); };
        // Takes the id and the uid field separately so that they can contradict each other. The
        // server fills in "at", and the precondition demands that the marker is new. A second
        // create under the same id would fail for that reason alone, so the refused attempts below
        // use ids that are not stored.
        const auto create = [&](Who who, const char *id, const char *uid) {
            const QJsonObject write{
                {"update", QJsonObject{{"name", emulator->documentName(markerPath(id))},
                                       {"fields", test::DocDbEmulator::toRest(Map{{"uid", QString::fromLatin1(uid)}})}}},
                {"updateTransforms", QJsonArray{QJsonObject{{"fieldPath", "at"}, {"setToServerValue", "REQUEST_TIME"}}}},
                {"currentDocument", QJsonObject{{"exists", false}}}};
            return emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}}, hostedTokenFor(who)).ok();
        };
        // Unlike allowedThere(), this does not accept NOT_FOUND, so true means that the marker is
        // there and readable. The refusals below are asked for while the marker is stored, or they
        // would prove nothing about the rules.
        const auto read = [&](Who who, const char *id) {
            return emulator->call("GET", QLatin1Char('/') + markerPath(id), {}, hostedTokenFor(who)).ok();
        };
        // Sends the delete without a precondition, which leaves the decision to the rules.
        const auto remove = [&](Who who, const char *id) {
            const QJsonObject write{{"delete", emulator->documentName(markerPath(id))}};
            return emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", QJsonArray{write}}}, hostedTokenFor(who)).ok();
        };
        // Must come first: the reads and removals below all act on this marker.
        QVERIFY(create(Who::Shop, "u1:client-1", "u1"));
        // A caller without a token is refused with either shape of id, with the colon and without
        // it.
        QVERIFY(!create(Who::SignedOut, ":client-2", ""));
        QVERIFY(!create(Who::SignedOut, "client-2", ""));
        QVERIFY(!create(Who::OtherShop, "u1:client-3", "u2")); // under another shop's name
        // The same id as in the line before is used again, which works because that attempt was
        // refused too and left nothing stored. Here the uid field agrees with the id, but the
        // caller is "u2".
        QVERIFY(!create(Who::OtherShop, "u1:client-3", "u1"));
        QVERIFY(!create(Who::Shop, "client-4", "u1")); // without its owner's name
        // The reverse case: the id is in order for the caller, and the uid field names somebody
        // else.
        QVERIFY(!create(Who::Shop, "u1:client-5", "u2"));
        QVERIFY(read(Who::Shop, "u1:client-1"));
        QVERIFY(!read(Who::OtherShop, "u1:client-1"));
        QVERIFY(!read(Who::SignedOut, "u1:client-1"));
        // Tried while the marker still exists and before its owner removes it in the next step.
        QVERIFY(!remove(Who::OtherShop, "u1:client-1"));
        QVERIFY(remove(Who::Shop, "u1:client-1"));
        // A marker an older version named without the uid stays its owner's to read and remove.
        emulator->put(markerPath("client-9"), Map{{"uid", "u1"}, {"at", kWriteTime}});
        // Asked first, while the marker is surely stored, so that false means refused. Ownership
        // can only come from the uid field here, since the id "client-9" names nobody.
        QVERIFY(!read(Who::OtherShop, "client-9"));
        QVERIFY(read(Who::Shop, "client-9"));
        QVERIFY(remove(Who::Shop, "client-9"));
    }

    // A shop's registration time never changes once written: the shop cannot delete its
    // profile to register it again, alone or in one batch with the new profile, here or at the
    // hosted database.
    void registrationTimeNeverChanges()
    {
        // Asks for the server's time, the only kind of createdAt that a registration may carry. It
        // is used both for the first registration and for the attempt to register again.
        const Map registered{{"shopName", "Ravi Stores"}, {"createdAt", Value::serverTimestamp()}};
        // The epoch itself stands for a time chosen by the shop, which would move the account to
        // the far end of a list ordered by registration.
        const Map backdated{{"shopName", "Ravi Stores"}, {"createdAt", Timestamp::fromMillis(0)}};

        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        // Makes "u1" the caller for the writes that follow, so they are judged as the shop's own.
        test::signInForRules(db, QStringLiteral("u1"), QStringLiteral("shop@example.in"));
        const DocumentRef profile = db.doc(QStringLiteral("users/u1"));
        // Waits for the write to finish, and the read on the next line then fetches the time that
        // was stored.
        runSync(profile.set(registered));
        const Value stored = runSync(profile.get()).get(QStringLiteral("createdAt"));
        // Guards the comparison at the end of the local half: if no time had been stored, two
        // empty values would compare equal and the test would pass without proving anything.
        QVERIFY(stored.isTimestamp());
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(profile.remove()));
        // Tries the detour through one batch, remove and then set, with both kinds of time. Even
        // the honest server time must be refused: the account would come back registered later
        // than it was. What counts is the state before the batch, not the gap its first step
        // opens.
        for (const Map &again : {registered, backdated}) {
            WriteBatch batch = db.batch();
            batch.remove(profile);
            batch.set(profile, again);
            QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(batch.commit()));
        }
        // The back-dated time again, this time over the existing document and without a removal,
        // so the check on a changed createdAt is met directly.
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(profile.set(backdated, SetOptions{true})));
        // Not only did the calls throw, the stored time is also still the first one, so no part of
        // a refused batch has been applied.
        QCOMPARE(runSync(profile.get()).get(QStringLiteral("createdAt")), stored);

        // The local half has already been checked by now, so a failure there still shows. Without
        // the emulator the result reads as skipped all the same.
        if (!test::DocDbEmulator::available())
            QSKIP(qPrintable(test::DocDbEmulator::skipMessage()));
        test::DocDbEmulator *emulator = test::DocDbEmulator::shared();
        QVERIFY2(emulator, "the emulator is installed but did not start");
        QVERIFY(emulator->setRules(test::DocDbEmulator::repositoryRules({kOwnerEmail}, kOwnerEmail)));
        emulator->clear();
        const QString name = emulator->documentName(QStringLiteral("users/u1"));
        const QJsonObject remove{{"delete", name}};
        // Has no createdAt of its own; written() adds it as a server-time transform when asked to.
        const Map shop{{"shopName", "Ravi Stores"}};
        // Builds a write without a precondition, so it may create the profile or overwrite it.
        // That matters after a removal in the same commit: a refusal then comes from the rules and
        // not from a failed exists check.
        const auto written = [&](const Map &fields, bool stamped) {
            QJsonObject write{{"update", QJsonObject{{"name", name}, {"fields", test::DocDbEmulator::toRest(fields)}}}};
            if (stamped)
                write.insert("updateTransforms", QJsonArray{QJsonObject{{"fieldPath", "createdAt"}, {"setToServerValue", "REQUEST_TIME"}}});
            return write;
        };
        // The writes of one call go in one commit, in the order given, and take effect together or
        // not at all. A single write is passed as a list of one.
        const auto commit = [&](QJsonArray writes) {
            return emulator->call("POST", QStringLiteral(":commit"), QJsonObject{{"writes", writes}}, hostedTokenFor(Who::Shop)).ok();
        };
        QVERIFY(commit({written(shop, true)}));
        // Read through the emulator's own access and kept for the comparison at the end. value()
        // on an absent document would throw and so end the test here.
        const Value first = emulator->get(QStringLiteral("users/u1")).value().value(QStringLiteral("createdAt"));
        QVERIFY(first.isTimestamp());
        QVERIFY(!commit({remove}));
        // With the server's time, the same as the first registration that was accepted above. What
        // makes it a refusal is the profile that existed before this commit.
        QVERIFY(!commit({remove, written(shop, true)}));
        QVERIFY(!commit({remove, written(backdated, false)}));
        // No removal this time: the plain overwrite with a chosen time must fail as well.
        QVERIFY(!commit({written(backdated, false)}));
        // After four refused commits the profile still carries its first registration time.
        QCOMPARE(emulator->get(QStringLiteral("users/u1")).value().value(QStringLiteral("createdAt")), first);
    }

    // Opens a ticket the way a shop does, with the thread's first message in the same batch. A
    // rule that saw only what was stored before the batch would find no ticket and refuse the
    // message. The second half checks that another shop gets nowhere near the result.
    void ticketAndFirstMessageInOneBatch()
    {
        // The message rule looks at the ticket as the batch leaves it.
        test::TestEnv env;
        state::AppScope scope;
        DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("u1"), QStringLiteral("shop@example.in"));
        // doc() without a name yields a reference with a fresh id before anything is stored, so
        // the message's path below the ticket can be built in the same batch.
        const DocumentRef ticket = db.collection(QStringLiteral("support_tickets")).doc();
        WriteBatch batch = db.batch();
        // A copy, as the constant holds fixed times of 1000 ms, which the rules refuse for a new
        // ticket. The loop puts server times in their place.
        Map opening = kOwnTicket;
        for (const char *stamp : {"createdAt", "updatedAt"})
            opening.insert(QString::fromLatin1(stamp), Value::serverTimestamp());
        batch.set(ticket, opening);
        // The message needs the server's time for the same reason as the ticket; its sender "u1"
        // matches both the signed-in caller and the ticket's storeId.
        batch.set(ticket.collection(QStringLiteral("messages")).doc(), withKey(kShopMessage, "createdAt", Value::serverTimestamp()));
        // A refusal would be thrown from here and fail the test, so going on means that both
        // documents were accepted together.
        runSync(batch.commit());
        // The filter is needed for permission, not just for the count: a shop that lists tickets
        // without limiting storeId to itself is refused, as the table shows.
        const Query mine = db.collection(QStringLiteral("support_tickets")).where("storeId", FilterOp::Equal, "u1");
        QCOMPARE(runSync(mine.get()).size(), 1u);
        QCOMPARE(runSync(ticket.collection(QStringLiteral("messages")).get()).size(), 1u);

        // Lets the first shop's writes finish before the caller changes, so that none of them is
        // judged as "u2" or still counted at the end.
        runSync(db.waitForPendingWrites());

        // Another shop sees none of it and cannot write into the thread.
        test::signInForRules(db, QStringLiteral("u2"));
        // The ticket exists, as counted above, so the exception comes from the rules and not from
        // an absent document.
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(ticket.get()));
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(ticket.collection(QStringLiteral("messages")).get()));
        // A new message and not a change to the old one, with the intruder's true uid as sender:
        // it pretends nothing, but the ticket belongs to another shop.
        const DocumentRef intruder = ticket.collection(QStringLiteral("messages")).doc();
        QVERIFY_THROWS_EXCEPTION(DocDbError, runSync(intruder.set(Map{{"senderId", "u2"}, {"senderRole", "store"}})));
        // A refused write must not stay in the queue, where it would be sent again and again
        // without ever being accepted.
        QCOMPARE(db.pendingWriteCount(), 0);
    }
};

// Runs with a plain core application, as the test shows no widgets and so needs no display.
QTEST_GUILESS_MAIN(TestAccessRules)
#include "tst_access_rules.moc"
