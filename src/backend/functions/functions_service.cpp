#include "backend/functions/functions_service.h"

#include "backend/common/rest.h"
#include "backend/common/secrets.h"
#include "backend/functions/server_documents.h"
#include "backend/identity/account_store.h"
#include "backend/identity/identity_service.h"
#include "backend/identity/registration_codes.h"
#include "backend/mail/outbox.h"
#include "backend/storage/storage_service.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/jwt.h"
#include "platform/json/json_limits.h"
#include "platform/log/debug_log.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <set>

namespace tolvex::backend {

namespace {

const QString kFunctionsComponent = QStringLiteral("Functions");

// A refusal in the callable protocol's terms.
struct Failure : std::runtime_error {
    Failure(int http, const char *statusName, const QString &text)
        : std::runtime_error(text.toStdString()), httpStatus(http), status(QString::fromLatin1(statusName)), message(text)
    {
    }
    int httpStatus;
    QString status;
    QString message;
};

[[noreturn]] void fail(int httpStatus, const char *status, const QString &message)
{
    throw Failure(httpStatus, status, message);
}

struct Call {
    QJsonObject data;
    std::optional<VerifiedToken> caller;

    const VerifiedToken &signedIn() const
    {
        if (!caller)
            fail(401, "UNAUTHENTICATED", QStringLiteral("The function must be called while signed in."));
        return *caller;
    }
};

QJsonObject success() { return {{QStringLiteral("success"), true}}; }

// What a token says of its account, unchecked (see FunctionsService::handle).
std::optional<VerifiedToken> unverifiedCaller(const QString &token)
{
    const std::optional<tolvex::identity::jwt::Decoded> decoded = tolvex::identity::jwt::decode(token);
    if (!decoded)
        return std::nullopt;
    const QJsonObject &claims = decoded->payload;
    VerifiedToken caller;
    caller.uid = claims.value(QStringLiteral("user_id")).toString(claims.value(QStringLiteral("sub")).toString());
    if (caller.uid.isEmpty())
        return std::nullopt;
    caller.email = claims.value(QStringLiteral("email")).toString();
    caller.emailVerified = claims.value(QStringLiteral("email_verified")).toBool();
    caller.isAdmin = claims.value(QStringLiteral("admin")).toBool();
    caller.signInProvider = claims.value(QStringLiteral("firebase")).toObject().value(QStringLiteral("sign_in_provider")).toString();
    caller.issuedAt = Timestamp::fromMillis(static_cast<std::int64_t>(claims.value(QStringLiteral("iat")).toDouble()) * 1000);
    caller.expiresAt = Timestamp::fromMillis(static_cast<std::int64_t>(claims.value(QStringLiteral("exp")).toDouble()) * 1000);
    return caller;
}

// Document ids that the service makes, as the database would.
const QString kNoticeIdAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
QJsonObject functionsRefusal(const QString &error) { return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}; }

bool isLinkCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}\\z"));
    return pattern.match(code).hasMatch();
}

// The usage counters with the prices the console's cost model gives them (US dollars per unit).
struct UsagePrice {
    const char *counter;
    double unit;
    double rate;
};
constexpr double kUsageGiB = 1024.0 * 1024.0 * 1024.0;
constexpr UsagePrice kUsagePrices[] = {
    {"firestoreReads", 100000.0, 0.06},     {"firestoreWrites", 100000.0, 0.18},
    {"firestoreDeletes", 100000.0, 0.02},   {"storageBytes", kUsageGiB, 0.026},
    {"functionCalls", 1000000.0, 0.40},     {"networkEgressBytes", kUsageGiB, 0.12},
    {"storageUploadBytes", kUsageGiB, 0.026}, {"storageDownloadBytes", kUsageGiB, 0.12},
};

double usageCost(const tolvex::docdb::Map &meter)
{
    double total = 0;
    for (const UsagePrice &price : kUsagePrices) {
        const tolvex::docdb::Value count = meter.value(QString::fromLatin1(price.counter));
        if (count.isInteger())
            total += static_cast<double>(count.toInt()) / price.unit * price.rate;
    }
    return total;
}

bool isSafeUsageId(const QString &uid)
{
    return !uid.isEmpty() && uid.size() <= 128 && !uid.contains(QLatin1Char('/')) && uid != QLatin1String(".")
           && uid != QLatin1String("..");
}

} // namespace

struct FunctionsService::Private {
    IdentityService &identity;
    StorageService &storage;
    Outbox &outbox;
    ServerDocuments *documents = nullptr;

    ServerDocuments &docs() const
    {
        if (!documents)
            fail(503, "UNAVAILABLE", QStringLiteral("The document database is not available."));
        return *documents;
    }

    QJsonObject exchangeIdToken(const Call &call)
    {
        const auto verified = identity.verifyIdToken(call.data.value(QStringLiteral("idToken")).toString());
        if (!verified)
            fail(401, "UNAUTHENTICATED", QStringLiteral("The ID token is not valid."));
        const QString token = identity.createCustomToken(verified->uid, std::chrono::seconds(kExchangeTokenSecs));
        return {{QStringLiteral("customToken"), token}};
    }

    QJsonObject sendRegistrationOTP(const Call &call)
    {
        const QString email = emailKey(call.data.value(QStringLiteral("email")).toString());
        if (!rest::isEmailAddress(email))
            return functionsRefusal(QStringLiteral("Please enter a valid email address."));
        const auto code = identity.registrationCodes().issue(email);
        if (!code)
            return functionsRefusal(QStringLiteral("Too many codes requested. Please try again later."));
        outbox.send(email, QStringLiteral("Your Tolvex verification code"),
                    QStringLiteral("Hello,\n\nYour Tolvex verification code is %1.\n\n"
                                   "Enter it in the registration form within 10 minutes. If you did not try to "
                                   "register, ignore this mail.\n")
                        .arg(*code));
        debugLog::info(kFunctionsComponent, QStringLiteral("Registration code mail written to the outbox"));
        return success();
    }

    QJsonObject verifyRegistrationOTP(const Call &call)
    {
        const QString email = emailKey(call.data.value(QStringLiteral("email")).toString());
        const QString otp = call.data.value(QStringLiteral("otp")).toString();
        switch (identity.registrationCodes().check(email, otp)) {
        case RegistrationCodes::Check::Matched: return success();
        case RegistrationCodes::Check::Wrong: return functionsRefusal(QStringLiteral("Invalid code"));
        case RegistrationCodes::Check::Expired: return functionsRefusal(QStringLiteral("Code expired. Please request a new code."));
        case RegistrationCodes::Check::TooManyTries: return functionsRefusal(QStringLiteral("Too many attempts. Please request a new code."));
        case RegistrationCodes::Check::NoCode: break;
        }
        return functionsRefusal(QStringLiteral("No code was sent to this email. Please request a new code."));
    }

    // Puts a single-use sign-in token for the caller into a pending link's session document.
    // The link code is a secret of the desktop that made it: it is never logged.
    QCoro::Task<QJsonObject> generateDesktopToken(Call call)
    {
        const VerifiedToken caller = call.signedIn();
        const QString code = call.data.value(QStringLiteral("linkCode")).toString();
        if (!isLinkCode(code))
            co_return functionsRefusal(QStringLiteral("Invalid link code."));
        // The session's id is bound to the desktop's key; the code finds it by its digest. Two
        // sessions claiming one code (only a copied code can do that) complete neither.
        ServerDocuments &store = docs();
        const QString collection = QString::fromLatin1(kDesktopSessions);
        const QString field = QStringLiteral("linkCodeHash");
        tolvex::docdb::Value digest(tolvex::docdb::deviceKeyDigest(code));
        const auto matches = co_await store.listWhere(collection, field, std::move(digest));
        const auto now = Clock::now();
        if (matches.size() != 1)
            co_return functionsRefusal(QStringLiteral("Link code not found or expired."));
        const QString path = collection + QLatin1Char('/') + matches.front().first;
        const std::optional<tolvex::docdb::Map> session = matches.front().second;
        const auto &status = session->value(QStringLiteral("status"));
        if (!status.isString() || status.toString() != QLatin1String("pending"))
            co_return functionsRefusal(QStringLiteral("This link code has already been used."));
        const auto &expiresAt = session->value(QStringLiteral("expiresAt"));
        if (!expiresAt.isTimestamp() || expiresAt.toTimestamp() <= now)
            co_return functionsRefusal(QStringLiteral("Link code not found or expired."));
        // The token lives no longer than the link, and never more than its 600 s.
        const auto remaining = std::min<std::int64_t>(kDesktopLinkMaxSecs, expiresAt.toTimestamp().seconds() - now.seconds());
        if (remaining <= 0)
            co_return functionsRefusal(QStringLiteral("Link code not found or expired."));
        const QString token = identity.createCustomToken(caller.uid, std::chrono::seconds(remaining));
        tolvex::docdb::Map fields{{QStringLiteral("status"), QStringLiteral("ready")}, {QStringLiteral("customToken"), token}};
        co_await store.update(path, std::move(fields));
        debugLog::success(kFunctionsComponent, QStringLiteral("Desktop link completed"));
        co_return success();
    }

    // Removes the caller's document tree, storage folder and account, and nothing else.
    QCoro::Task<QJsonObject> deleteUserAccount(Call call)
    {
        const VerifiedToken caller = call.signedIn();
        ServerDocuments &store = docs();
        // Where the documents are the hosted database's, this service acts there with the
        // caller's own token: the rules let no shop remove its profile (its registration time
        // never changes), and an account of a hosted identity service is not this service's to
        // remove. Nothing is deleted, rather than part of it with success reported.
        if (store.decidesAccess())
            fail(400, "FAILED_PRECONDITION",
                 QStringLiteral("This account is kept by the hosted services and cannot be deleted from the program. "
                                "Nothing was deleted; please contact support."));
        const QString userPath = QStringLiteral("users/") + caller.uid;
        co_await store.removeTree(userPath);
        storage.deleteFolder(userPath);
        identity.deleteAccount(caller.uid);
        debugLog::success(kFunctionsComponent, QStringLiteral("Account and its data deleted"));
        co_return success();
    }

    // Card-payment links need a payment gateway account, which the embedded deployment has not;
    // a signed-in caller is told so in the function's failure shape.
    static QJsonObject createPaymentLink(const Call &call)
    {
        call.signedIn();
        return functionsRefusal(QStringLiteral("Online payment links are not set up for this shop. "
                                      "Add your UPI ID in Settings → Billing to send UPI payment requests."));
    }

    // Brings every shop into the usage list: one `user_usage` document per profile (and per
    // document already there) with its address, its admin flag from the deployment's operator
    // list and the cost of its counters, so that the console's cost-ordered list shows it.
    // The address is the identity account's, never the one a shop wrote into its own profile or
    // meter, and only a verified account on the list counts as an administrator.
    // Counters are kept as they are; only administrators may call it.
    // The caller's token claims operator rights and its address is still on one of the lists
    // (the same decision as the database's access rules).
    QCoro::Task<> requireOperator(VerifiedToken caller, QString refusal)
    {
        bool operatorNow = false;
        if (caller.emailVerified) {
            std::optional<tolvex::docdb::Map> hostedList;
            try {
                hostedList = co_await docs().get(superAdminRole::kHostedListPath);
            } catch (const tolvex::docdb::DocDbError &) {
                // Refused by the hosted database's rules: no operator reads it.
            }
            operatorNow = superAdminRole::isSuperAdmin({caller.email, true}, superAdminRole::hostedEntries(hostedList));
        }
        if (!operatorNow)
            fail(403, "PERMISSION_DENIED", refusal);
    }

    // The account is an operator's, by the same decision as its token's claim. An account that
    // this identity service does not keep (a hosted one's) is judged by its profile's address.
    bool isOperatorAccount(const QString &uid, const tolvex::docdb::Map &profile, const QStringList &hostedOperators)
    {
        if (const std::optional<Account> account = identity.accounts().byUid(uid))
            return superAdminRole::isSuperAdmin({account->email, account->emailVerified}, hostedOperators);
        const tolvex::docdb::Value email = profile.value(QStringLiteral("email"));
        return docs().decidesAccess() && email.isString() && superAdminRole::isSuperAdmin({email.toString(), true}, hostedOperators);
    }

    QCoro::Task<QJsonObject> seedUserUsage(Call call)
    {
        const VerifiedToken caller = call.signedIn();
        auto allowed = requireOperator(caller, QStringLiteral("Only administrators can seed usage data."));
        co_await std::move(allowed);
        ServerDocuments &store = docs();
        std::set<QString> uids;
        const auto profiles = co_await store.list(QStringLiteral("users"));
        for (const auto &[uid, profile] : profiles)
            uids.insert(uid);
        const auto meters = co_await store.list(QStringLiteral("user_usage"));
        std::map<QString, tolvex::docdb::Map> existing(meters.begin(), meters.end());
        for (const auto &[uid, meter] : meters)
            uids.insert(uid);
        const QStringList operatorList = superAdminRole::deploymentList();
        const QSet<QString> operators(operatorList.begin(), operatorList.end());
        const QDate today = Clock::now().localDate();
        int seeded = 0;
        for (const QString &uid : uids) {
            if (!isSafeUsageId(uid))
                continue;
            const QString path = QStringLiteral("user_usage/") + uid;
            const std::optional<Account> account = identity.accounts().byUid(uid);
            const QString address = account ? account->email.trimmed().toLower() : QString();
            const bool admin = account && account->emailVerified && !address.isEmpty() && operators.contains(address);
            const tolvex::docdb::Value periodStart = Timestamp::fromLocalDate(QDate(today.year(), today.month(), 1));
            if (store.decidesAccess()) {
                // On the hosted database each till keeps its own meter (the rules give the
                // operators no say in it): only a shop without one gets an empty one, to be listed.
                if (existing.count(uid))
                    continue;
                if (co_await listEmptyMeter(store, path, uid, periodStart))
                    ++seeded;
                continue;
            }
            // The shop's till may write its meter between the list above and this write: what
            // is there is kept as the till left it, in the same merge write. Missing counters
            // start at nought by an increment of nought (a till's count made meanwhile stays),
            // and the estimate moves by what it lacked of the listed counters' cost (a till's
            // count made meanwhile moved it by its own cost already).
            const tolvex::docdb::Map meter = existing.count(uid) ? existing.at(uid) : tolvex::docdb::Map{};
            const tolvex::docdb::Value stated = meter.value(QStringLiteral("estimatedCost"));
            const double lacking = usageCost(meter) - (stated.isNumber() ? stated.toDouble() : 0.0);
            tolvex::docdb::Map fields{{QStringLiteral("userId"), uid},
                                      {QStringLiteral("email"), address},
                                      {QStringLiteral("isAdmin"), admin},
                                      {QStringLiteral("estimatedCost"), tolvex::docdb::Value::increment(lacking)},
                                      {QStringLiteral("lastUpdated"), Clock::now()}};
            for (const UsagePrice &price : kUsagePrices) {
                const QString counter = QString::fromLatin1(price.counter);
                const tolvex::docdb::Value count = meter.value(counter);
                if (count.isNull())
                    fields.insert(counter, tolvex::docdb::Value::increment(std::int64_t(0)));
                else if (!count.isInteger())
                    fields.insert(counter, std::int64_t(0)); // no count: the cost above left it out
            }
            if (!meter.value(QStringLiteral("periodStart")).isTimestamp())
                fields.insert(QStringLiteral("periodStart"), periodStart);
            co_await store.set(path, std::move(fields), true);
            ++seeded;
        }
        debugLog::success(kFunctionsComponent, QStringLiteral("Usage seeded for %1 users").arg(seeded));
        co_return QJsonObject{{QStringLiteral("seeded"), seeded}};
    }

    // Lists a shop without a meter at the hosted database with an empty one; false when its till
    // made its own meanwhile (the rules then refuse the operator's write, rightly: the meter is
    // the till's), which is kept as it is.
    static QCoro::Task<bool> listEmptyMeter(ServerDocuments &store, QString path, QString uid, tolvex::docdb::Value periodStart)
    {
        tolvex::docdb::Map fields{{QStringLiteral("userId"), uid},
                                  {QStringLiteral("email"), QString()},
                                  {QStringLiteral("isAdmin"), false},
                                  {QStringLiteral("estimatedCost"), 0.0},
                                  {QStringLiteral("lastUpdated"), Clock::now()},
                                  {QStringLiteral("periodStart"), periodStart}};
        for (const UsagePrice &price : kUsagePrices)
            fields.insert(QString::fromLatin1(price.counter), std::int64_t(0));
        std::exception_ptr refusal;
        try {
            co_await store.set(path, std::move(fields), true);
            co_return true;
        } catch (const tolvex::docdb::DocDbError &error) {
            if (error.code() != tolvex::docdb::DocDbError::Code::PermissionDenied)
                throw;
            refusal = std::current_exception();
        }
        if (!(co_await store.get(path)))
            std::rethrow_exception(refusal);
        co_return false;
    }

    // A notice from the operators to every shop: one unread copy in each user's inbox, tied to
    // a global log document that records how many it reached. Administrators only.
    QCoro::Task<QJsonObject> sendNotificationToAll(Call call)
    {
        const VerifiedToken caller = call.signedIn();
        auto allowed = requireOperator(caller, QStringLiteral("Only administrators can send notifications to everybody."));
        co_await std::move(allowed);
        const QJsonValue title = call.data.value(QStringLiteral("title"));
        const QJsonValue body = call.data.value(QStringLiteral("body"));
        if (!title.isString() || title.toString().trimmed().isEmpty() || !body.isString())
            fail(400, "INVALID_ARGUMENT", QStringLiteral("A notification needs a title and a body."));
        // Half a character (a lone surrogate) is no text to the database: refused here, by name,
        // rather than as the failed write it would become.
        if (!QStringView(title.toString()).isValidUtf16() || !QStringView(body.toString()).isValidUtf16())
            fail(400, "INVALID_ARGUMENT", QStringLiteral("A notification's title and body must not hold half a character."));
        static const QStringList types{QStringLiteral("announcement"), QStringLiteral("alert"), QStringLiteral("reminder"),
                                       QStringLiteral("system")};
        const QString type = call.data.value(QStringLiteral("type")).toString();
        const QString sentBy = call.data.value(QStringLiteral("sentBy")).toString(caller.email);
        std::optional<tolvex::docdb::Map> extra;
        if (call.data.contains(QStringLiteral("data"))) {
            const QJsonValue data = call.data.value(QStringLiteral("data"));
            if (!data.isObject())
                fail(400, "INVALID_ARGUMENT", QStringLiteral("The notification's data must be a map."));
            extra = tolvex::docdb::Map{};
            const QJsonObject object = data.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it->isString())
                    extra->insert(it.key(), it->toString());
                else if (it->isBool())
                    extra->insert(it.key(), it->toBool());
                else if (it->isDouble())
                    extra->insert(it.key(), it->toDouble());
                else
                    fail(400, "INVALID_ARGUMENT", QStringLiteral("The notification's data holds texts, numbers and flags only."));
            }
        }
        tolvex::docdb::Map notice{{QStringLiteral("title"), title.toString()},
                                  {QStringLiteral("body"), body.toString()},
                                  {QStringLiteral("type"), types.contains(type) ? type : QStringLiteral("system")},
                                  {QStringLiteral("targetType"), QStringLiteral("all")},
                                  {QStringLiteral("sentBy"), sentBy}};
        ServerDocuments &store = docs();
        const auto profiles = co_await store.list(QStringLiteral("users"));
        const auto hostedList = co_await store.get(superAdminRole::kHostedListPath);
        const QStringList hostedOperators = superAdminRole::hostedEntries(hostedList);
        QStringList shops;
        for (const auto &[uid, profile] : profiles) {
            if (!isOperatorAccount(uid, profile, hostedOperators))
                shops << uid; // a notice to every shop; an operator's own account is none
        }
        // A notice that reaches nobody is not sent: the log, which the console's history shows
        // as sent, records none.
        if (shops.isEmpty()) {
            debugLog::info(kFunctionsComponent, QStringLiteral("Notification not sent: no shop to send it to"));
            co_return QJsonObject{{QStringLiteral("recipientCount"), 0}};
        }
        const QString logPath = QStringLiteral("notifications/") + secrets::randomText(20, kNoticeIdAlphabet);
        tolvex::docdb::Map log = notice;
        log.insert(QStringLiteral("createdAt"), Clock::now());
        if (extra)
            log.insert(QStringLiteral("data"), *extra);
        co_await store.set(logPath, log, false);

        int delivered = 0;
        for (const QString &uid : shops) {
            tolvex::docdb::Map copy = notice;
            copy.insert(QStringLiteral("read"), false);
            copy.insert(QStringLiteral("readAt"), nullptr);
            copy.insert(QStringLiteral("createdAt"), Clock::now());
            if (extra)
                copy.insert(QStringLiteral("data"), *extra);
            copy.insert(QStringLiteral("globalNotificationId"), logPath.section(QLatin1Char('/'), 1));
            co_await store.set(QStringLiteral("users/%1/notifications/%2").arg(uid, secrets::randomText(20, kNoticeIdAlphabet)),
                               std::move(copy), false);
            ++delivered;
        }
        tolvex::docdb::Map done{{QStringLiteral("recipientCount"), delivered}, {QStringLiteral("sentAt"), Clock::now()}};
        co_await store.update(logPath, std::move(done));
        debugLog::success(kFunctionsComponent, QStringLiteral("Notification sent to %1 users").arg(delivered));
        co_return QJsonObject{{QStringLiteral("recipientCount"), delivered}};
    }

    QCoro::Task<QJsonObject> run(QString name, Call call)
    {
        if (name == QLatin1String("exchangeIdToken"))
            co_return exchangeIdToken(call);
        if (name == QLatin1String("sendRegistrationOTP"))
            co_return sendRegistrationOTP(call);
        if (name == QLatin1String("verifyRegistrationOTP"))
            co_return verifyRegistrationOTP(call);
        if (name == QLatin1String("generateDesktopToken"))
            co_return co_await generateDesktopToken(std::move(call));
        if (name == QLatin1String("deleteUserAccount"))
            co_return co_await deleteUserAccount(std::move(call));
        if (name == QLatin1String("createPaymentLink"))
            co_return createPaymentLink(call);
        if (name == QLatin1String("seedUserUsage"))
            co_return co_await seedUserUsage(std::move(call));
        if (name == QLatin1String("sendNotificationToAll"))
            co_return co_await sendNotificationToAll(std::move(call));
        fail(404, "NOT_FOUND", QStringLiteral("Function %1 does not exist.").arg(name));
    }
};

FunctionsService::FunctionsService(IdentityService &identity, StorageService &storage, Outbox &outbox)
    : d(std::make_unique<Private>(Private{identity, storage, outbox}))
{
}

FunctionsService::~FunctionsService() = default;

void FunctionsService::setDocuments(ServerDocuments *documents) { d->documents = documents; }

QCoro::Task<http::HttpResponse> FunctionsService::handle(http::HttpRequest request)
{
    const QString name = request.url.path().section(QLatin1Char('/'), -1);
    if (request.method != "POST")
        co_return rest::functionError(405, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Callable functions take POST."));
    const QJsonDocument body = json::limitProblem(request.body).isEmpty() ? QJsonDocument::fromJson(request.body) : QJsonDocument();
    if (!body.isObject() || !body.object().contains(QStringLiteral("data")))
        co_return rest::functionError(400, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Bad Request"));

    Call call{body.object().value(QStringLiteral("data")).toObject(), std::nullopt};
    const QString token = rest::bearerToken(request);
    if (!token.isEmpty()) {
        call.caller = d->identity.verifyIdToken(token);
        // A hosted identity service's token, which this service cannot check: where the
        // documents are the hosted database's, every read and write of the call goes there with
        // the signed-in user's own token, and that database checks it. Its claims only say whom
        // the call is for.
        if (!call.caller && d->documents && d->documents->decidesAccess())
            call.caller = unverifiedCaller(token);
        if (!call.caller)
            co_return rest::functionError(401, QStringLiteral("UNAUTHENTICATED"), QStringLiteral("Unauthenticated"));
    }

    try {
        const QJsonObject result = co_await d->run(name, std::move(call));
        co_return http::HttpResponse::fromJson(200, {{QStringLiteral("result"), result}});
    } catch (const Failure &f) {
        co_return rest::functionError(f.httpStatus, f.status, f.message);
    } catch (...) {
        debugLog::failure(kFunctionsComponent, name + QStringLiteral(" failed: ") + async::errorText(std::current_exception()));
        co_return rest::functionError(500, QStringLiteral("INTERNAL"), QStringLiteral("INTERNAL"));
    }
}

} // namespace tolvex::backend
