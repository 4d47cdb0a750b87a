/*
 * Answers the identity REST calls, the refresh token exchange and the password reset page, and
 * signs and verifies the tokens behind them. The REST entry points pass a request through
 * restFields, which checks method, API key and body, and hand the fields to the method for the
 * path. Successful sign-ins end in signedIn, which mints an ID token and stores a refresh token;
 * verify later holds an ID token against the current account row. The reset page and the REST call
 * change a password through the same resetPassword. All of them share one signing key and one
 * account database.
 */
#include "backend/identity/identity_service.h"

#include "backend/common/rest.h"
#include "backend/common/secrets.h"
#include "backend/identity/account_store.h"
#include "backend/identity/registration_codes.h"
#include "backend/identity/reset_page.h"
#include "backend/identity/signing_key.h"
#include "backend/mail/outbox.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/log/debug_log.h"

#include <QDir>
#include <QJsonArray>
#include <QUrlQuery>

#include <variant>

namespace tolvex::backend {

namespace {

const QString kComponent = QStringLiteral("IdentityService");
const QString kPasswordProvider = QStringLiteral("password");
const QString kCustomProvider = QStringLiteral("custom");
// resetPage compares an answer with this text to recognise a short password, so both must use the
// constant. The number in it has to follow kMinPasswordLength.
const QString kWeakPassword = QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters");

QString projectId() { return DeploymentConfig::current().projectId; }
QString tokenIssuer() { return DeploymentConfig::current().identityBaseUrl + QLatin1Char('/') + projectId(); }
// The same key signs ID tokens and custom tokens; the audience keeps them apart. With the project
// "demo", an ID token carries "demo" and a custom token "demo:custom", and neither passes for the
// other.
QString customAudience() { return projectId() + QStringLiteral(":custom"); }

http::HttpResponse ok(const QJsonObject &body) { return http::HttpResponse::fromJson(200, body); }
http::HttpResponse refused(const QString &message) { return rest::identityError(400, message); }

// A missing field and one that is not a string both read as empty, so callers test only for empty.
QString field(const QJsonObject &fields, const char *name) { return fields.value(QLatin1String(name)).toString(); }

// The error text for an e-mail and password that cannot be used at all; empty when they can.
QString credentialsProblem(const QString &email, const QString &password)
{
    if (email.isEmpty())
        return QStringLiteral("MISSING_EMAIL");
    if (!rest::isEmailAddress(email))
        return QStringLiteral("INVALID_EMAIL");
    if (password.isEmpty())
        return QStringLiteral("MISSING_PASSWORD");
    return {};
}

// An account without a sign-in time gives an empty text, not "0".
QString millisText(const std::optional<Timestamp> &at) { return at ? QString::number(at->millis()) : QString(); }

} // namespace

// Members are built in the order they are declared: codes takes the database of store, so store
// has to stay above it.
struct IdentityService::Private {
    // Held by reference, so the outbox must outlive the service.
    Outbox &outbox;
    passwords::Cost cost;
    SigningKey key;
    AccountStore store;
    RegistrationCodes codes;
    AdminListSource hostedAdmins;
    QUrl pageAddress;
    QString dummyHash; // verified against for unknown e-mails, so timing does not tell them apart

    // The signing key and the account database sit side by side in `folder`; the registration
    // codes open no file of their own here but use the store's connection.
    Private(const QString &folder, Outbox &mail, passwords::Cost passwordCost)
        : outbox(mail), cost(passwordCost), key(SigningKey::loadOrCreate(QDir(folder).filePath(QStringLiteral("signing_key")))),
          store(QDir(folder).filePath(QStringLiteral("accounts.sqlite"))), codes(store.db())
    {
    }

    // The operator claim: the one role decision, over the verified address and both lists. The
    // hosted list is read only when the deployment's list does not already decide.
    QCoro::Task<bool> isAdmin(Account account)
    {
        const superAdminRole::Account who{account.email, account.emailVerified};
        // Two cases leave here with one value: an unverified address returns false, and a verified
        // one on the deployment's list returns true.
        if (!who.emailVerified || superAdminRole::isSuperAdmin(who, std::nullopt))
            co_return who.emailVerified;
        if (!hostedAdmins)
            co_return false;
        // A list that cannot be read counts as "not an admin": the failure is logged and the
        // sign-in goes on without the claim, rather than failing as a whole.
        try {
            const QStringList hosted = co_await hostedAdmins();
            co_return superAdminRole::isSuperAdmin(who, hosted);
        } catch (...) {
            debugLog::warning(kComponent, QStringLiteral("Admin list unreadable: ") + async::errorText(std::current_exception()));
        }
        co_return false;
    }

    // The admin claim is decided now and stays in the token until it expires; a change to the
    // lists shows in the next token minted, at a sign-in or a refresh.
    QCoro::Task<QString> mintIdToken(Account account, QString provider)
    {
        const bool admin = co_await isAdmin(account);
        // Read after the admin list was awaited, so a slow list does not eat into the token's
        // lifetime.
        const auto now = Clock::now();
        // verify reads aud, iss, sub, exp, the issue times, admin and sign_in_provider back from
        // here, so names and units must match there. auth_time is the last sign-in, not the
        // minting: a token refreshed an hour after the sign-in keeps the old auth_time and gets a
        // new iat.
        const QJsonObject payload{
            {QStringLiteral("iss"), tokenIssuer()},
            {QStringLiteral("aud"), projectId()},
            {QStringLiteral("sub"), account.uid},
            {QStringLiteral("user_id"), account.uid},
            {QStringLiteral("iat"), qint64(now.seconds())},
            // The issue time to the microsecond, for the cut-off of a password change.
            {QStringLiteral("iat_us"), qint64(now.micros())},
            {QStringLiteral("exp"), qint64(now.seconds() + kIdTokenLifetimeSecs)},
            {QStringLiteral("auth_time"), qint64(account.lastSignInAt.value_or(now).seconds())},
            {QStringLiteral("email"), account.email},
            {QStringLiteral("email_verified"), account.emailVerified},
            {QStringLiteral("name"), account.displayName},
            {QStringLiteral("picture"), account.photoUrl},
            {QStringLiteral("sign_in_provider"), provider},
            {QStringLiteral("admin"), admin},
        };
        co_return key.sign(payload);
    }

    // The answer of every successful sign-in: a fresh ID token and a refresh token.
    QCoro::Task<http::HttpResponse> signedIn(Account account, QString provider, QString kind, bool isNewUser)
    {
        store.touchSignIn(account.uid);
        // `account` is a copy read before touchSignIn, so the time is set on it as well; otherwise
        // auth_time would show the sign-in before this one.
        account.lastSignInAt = Clock::now();
        const QString idToken = co_await mintIdToken(account, provider);
        QJsonObject body{{QStringLiteral("kind"), kind},
                         {QStringLiteral("localId"), account.uid},
                         {QStringLiteral("email"), account.email},
                         {QStringLiteral("displayName"), account.displayName},
                         {QStringLiteral("idToken"), idToken},
                         {QStringLiteral("refreshToken"), store.issueRefreshToken(account.uid, provider)},
                         {QStringLiteral("expiresIn"), QString::number(kIdTokenLifetimeSecs)}};
        // Password answers carry `registered`, the opposite of isNewUser: false right after a
        // sign-up, true at a later sign-in. Custom token answers carry isNewUser itself.
        if (provider == kPasswordProvider)
            body.insert(QStringLiteral("registered"), !isNewUser);
        else
            body.insert(QStringLiteral("isNewUser"), isNewUser);
        co_return ok(body);
    }

    // Verifies a hash whether or not the account exists, and returns true only for an existing
    // account, which lets signInWithPassword dereference it after a match.
    QCoro::Task<bool> passwordMatches(std::optional<Account> account, QString password)
    {
        if (account)
            co_return co_await passwords::verify(account->passwordHash, password);
        // Made at the first unknown address and then kept. It uses the same cost as real
        // passwords, and its input is a random token that is not stored.
        if (dummyHash.isEmpty())
            dummyHash = co_await passwords::hash(secrets::randomToken(), cost);
        // The result is dropped on purpose; the call is made for the time it takes.
        co_await passwords::verify(dummyHash, password);
        co_return false;
    }

    QCoro::Task<http::HttpResponse> signInWithPassword(QJsonObject fields)
    {
        const QString email = field(fields, "email").trimmed();
        const QString password = field(fields, "password");
        if (const QString problem = credentialsProblem(email, password); !problem.isEmpty())
            co_return refused(problem);
        // Comes before the account lookup, so addresses without an account are counted and locked
        // in the same way. It also comes before the first co_await, so sign-ins that overlap
        // during the hashing already see each other's counts.
        if (!store.reserveAttempt(email))
            co_return refused(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));

        const auto account = store.byEmail(email);
        const bool matches = co_await passwordMatches(account, password);
        // An unknown address and a wrong password get the same answer.
        if (!matches)
            co_return refused(QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
        // Checked after the password, so only a caller who knows it learns that the account is
        // disabled. The guess stays counted in that case, as the count is cleared further down.
        if (account->disabled)
            co_return refused(QStringLiteral("USER_DISABLED"));
        store.clearFailures(email);
        co_return co_await signedIn(*account, kPasswordProvider, QStringLiteral("identitytoolkit#VerifyPasswordResponse"), false);
    }

    QCoro::Task<http::HttpResponse> signUp(QJsonObject fields)
    {
        const QString email = field(fields, "email").trimmed();
        const QString password = field(fields, "password");
        if (const QString problem = credentialsProblem(email, password); !problem.isEmpty())
            co_return refused(problem);
        if (password.size() < kMinPasswordLength)
            co_return refused(kWeakPassword);
        // An early answer that saves the hashing; the binding check is the insert in create.
        if (store.byEmail(email))
            co_return refused(QStringLiteral("EMAIL_EXISTS"));
        // The address must have passed the e-mailed code check; the service, not the client,
        // decides that an account's address is verified.
        if (!codes.consumeProof(email))
            co_return refused(QStringLiteral("EMAIL_NOT_VERIFIED : Verify the code sent to this email first"));

        // Hashing suspends this call, so another sign-up may take the address meanwhile. create
        // then returns nothing, and the caller gets the same EMAIL_EXISTS as above.
        const QString hash = co_await passwords::hash(password, cost);
        // The last argument marks the address as verified, which holds because consumeProof has
        // just succeeded.
        const auto account = store.create(email, hash, field(fields, "displayName").trimmed(), true);
        if (!account)
            co_return refused(QStringLiteral("EMAIL_EXISTS"));
        debugLog::success(kComponent, QStringLiteral("Account created"));
        co_return co_await signedIn(*account, kPasswordProvider, QStringLiteral("identitytoolkit#SignupNewUserResponse"), true);
    }

    // Trades a token from createCustomToken for a session. The order matters: signature, audience
    // and expiry first, then the account, and the single use last.
    QCoro::Task<http::HttpResponse> signInWithCustomToken(QJsonObject fields)
    {
        const auto decoded = identity::jwt::decode(field(fields, "token"));
        const auto now = Clock::now();
        // A token without `exp` reads as 0 and so counts as expired. All of these failures share
        // one answer.
        if (!decoded || !key.verify(*decoded)
            || decoded->payload.value(QStringLiteral("aud")).toString() != customAudience()
            || decoded->payload.value(QStringLiteral("exp")).toInteger() <= now.seconds())
            co_return refused(QStringLiteral("INVALID_CUSTOM_TOKEN"));
        const QString uid = decoded->payload.value(QStringLiteral("uid")).toString();
        const auto account = store.byUid(uid);
        if (!account)
            co_return refused(QStringLiteral("USER_NOT_FOUND"));
        if (account->disabled)
            co_return refused(QStringLiteral("USER_DISABLED"));
        // `exp` is in whole seconds, while the store compares microseconds.
        const auto expiresAt = Timestamp::fromMicros(decoded->payload.value(QStringLiteral("exp")).toInteger() * 1000000);
        // Spent only once nothing else can refuse, so a token turned down for a disabled account
        // is not used up. A second use of the same `jti` finds its row and is refused.
        if (!store.consumeCustomToken(decoded->payload.value(QStringLiteral("jti")).toString(), expiresAt))
            co_return refused(QStringLiteral("INVALID_CUSTOM_TOKEN"));
        co_return co_await signedIn(*account, kCustomProvider, QStringLiteral("identitytoolkit#VerifyCustomTokenResponse"), false);
    }

    // Handles password resets only; other request types are refused. Nothing is awaited here, so
    // it is a plain function.
    http::HttpResponse sendOobCode(const QJsonObject &fields)
    {
        if (field(fields, "requestType") != QLatin1String("PASSWORD_RESET"))
            return refused(QStringLiteral("INVALID_REQ_TYPE"));
        const QString email = field(fields, "email").trimmed();
        if (email.isEmpty())
            return refused(QStringLiteral("MISSING_EMAIL"));
        if (!rest::isEmailAddress(email))
            return refused(QStringLiteral("INVALID_EMAIL"));
        const auto account = store.byEmail(email);
        if (!account)
            return refused(QStringLiteral("EMAIL_NOT_FOUND"));
        // Counted before a new code is issued: a request over the limit leaves the code from the
        // last mail working, as issueResetCode would have deleted it.
        if (!store.reserveResetMail(account->email))
            return refused(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"));

        const QString code = store.issueResetCode(account->uid, std::chrono::seconds(kResetCodeLifetimeSecs));
        // Without a page address the link falls back to the identity base URL.
        QUrl link = pageAddress.isEmpty() ? QUrl(DeploymentConfig::current().identityBaseUrl) : pageAddress;
        // Appended to the base's own path: a base with the path /id gives /id/__/auth/action.
        link.setPath(link.path() + IdentityService::actionPagePath());
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("resetPassword"));
        query.addQueryItem(QStringLiteral("oobCode"), code);
        link.setQuery(query);
        // Both values go into one arg call, which fills the placeholders in a single pass; with
        // chained calls, a percent sequence in the first value could be taken for a placeholder.
        outbox.send(account->email, QStringLiteral("Reset your Tolvex password"),
                    QStringLiteral("Hello,\n\nSomeone asked to reset the password of your Tolvex account %1.\n"
                                   "Open this link within an hour to choose a new password:\n\n%2\n\n"
                                   "If you did not ask for this, ignore this mail; your password stays as it is.\n")
                        .arg(account->email, link.toString(QUrl::FullyEncoded)));
        debugLog::info(kComponent, QStringLiteral("Password reset mail written to the outbox"));
        return ok({{QStringLiteral("kind"), QStringLiteral("identitytoolkit#GetOobConfirmationCodeResponse")},
                   {QStringLiteral("email"), account->email}});
    }

    // Serves two uses. Without a newPassword field it only checks the code and reports the address
    // it belongs to; with one, even an empty one, it changes the password.
    QCoro::Task<http::HttpResponse> resetPassword(QJsonObject fields)
    {
        const QString code = field(fields, "oobCode");
        const QString newPassword = field(fields, "newPassword");
        const bool changing = fields.contains(QStringLiteral("newPassword"));
        // Checked before the code is touched, so a password that is too short does not cost the
        // user the link.
        if (changing && newPassword.size() < kMinPasswordLength)
            co_return refused(kWeakPassword);
        // Looks without spending, so an unknown or expired code is refused before the costly
        // hashing.
        const auto uid = code.isEmpty() ? std::nullopt : store.uidForResetCode(code, false);
        const auto account = uid ? store.byUid(*uid) : std::nullopt;
        if (!account)
            co_return refused(QStringLiteral("INVALID_OOB_CODE"));
        if (changing) {
            const QString hash = co_await passwords::hash(newPassword, cost);
            // The code is looked up again and spent, because it may have been used, replaced or
            // have expired while the hash was computed. Of two requests with the same code, the
            // first to get here wins and the other is refused.
            if (!store.uidForResetCode(code, true))
                co_return refused(QStringLiteral("INVALID_OOB_CODE"));
            // Also ends the account's sessions. Clearing the failures lifts a lock from wrong
            // guesses, so the new password works at once.
            store.setPassword(account->uid, hash);
            store.clearFailures(account->email);
            debugLog::success(kComponent, QStringLiteral("Password changed through a reset link"));
        }
        co_return ok({{QStringLiteral("kind"), QStringLiteral("identitytoolkit#ResetPasswordResponse")},
                      {QStringLiteral("email"), account->email},
                      {QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")}});
    }

    // Hands back the same refresh token with a new ID token. The account is read again each time,
    // so a disabled or deleted one gets no further tokens.
    QCoro::Task<http::HttpResponse> refreshToken(QJsonObject fields)
    {
        if (field(fields, "grant_type") != QLatin1String("refresh_token"))
            co_return refused(QStringLiteral("INVALID_GRANT_TYPE"));
        const QString token = field(fields, "refresh_token");
        if (token.isEmpty())
            co_return refused(QStringLiteral("MISSING_REFRESH_TOKEN"));
        const auto grant = store.refreshGrant(token);
        if (!grant)
            co_return refused(QStringLiteral("INVALID_REFRESH_TOKEN"));
        const auto account = store.byUid(grant->uid);
        if (!account)
            co_return refused(QStringLiteral("USER_NOT_FOUND"));
        if (account->disabled)
            co_return refused(QStringLiteral("USER_DISABLED"));
        // The provider comes from the stored grant, so a session begun with a custom token keeps
        // saying so after a refresh.
        const QString idToken = co_await mintIdToken(*account, grant->provider);
        co_return ok({{QStringLiteral("access_token"), idToken},
                      {QStringLiteral("expires_in"), QString::number(kIdTokenLifetimeSecs)},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("refresh_token"), token},
                      {QStringLiteral("id_token"), idToken},
                      {QStringLiteral("user_id"), account->uid},
                      {QStringLiteral("project_id"), projectId()}});
    }

    // The signature and claims alone are not enough: the account row is read on each call, so
    // disabling, deletion and a password change take effect on tokens that have not expired.
    std::optional<VerifiedToken> verify(const QString &token)
    {
        const auto decoded = identity::jwt::decode(token);
        if (!decoded || !key.verify(*decoded))
            return std::nullopt;
        const auto &claims = decoded->payload;
        const auto now = Clock::now();
        const auto issuedAt = claims.value(QStringLiteral("iat")).toInteger();
        const auto expiresAt = claims.value(QStringLiteral("exp")).toInteger();
        if (claims.value(QStringLiteral("aud")).toString() != projectId()
            || claims.value(QStringLiteral("iss")).toString() != tokenIssuer() || expiresAt <= now.seconds())
            return std::nullopt;
        const auto account = store.byUid(claims.value(QStringLiteral("sub")).toString());
        const QJsonValue issuedMicros = claims.value(QStringLiteral("iat_us"));
        // A token without iat_us falls back to its whole second. With a password change at 1000.5
        // s (cut-off 1000500000), a token of 1000.2 s is refused and one of 1000.7 s passes,
        // though both have iat 1000; without iat_us that iat becomes 1000000000 and is refused.
        const qint64 issuedAtMicros = issuedMicros.isDouble() ? issuedMicros.toInteger() : issuedAt * 1000000;
        if (!account || account->disabled || issuedAtMicros < account->validSinceMicros)
            return std::nullopt;
        // Address and verification state come from the row as it is now, while admin and provider
        // are those of the time of minting.
        return VerifiedToken{account->uid,
                             account->email,
                             account->emailVerified,
                             claims.value(QStringLiteral("admin")).toBool(),
                             claims.value(QStringLiteral("sign_in_provider")).toString(),
                             Timestamp::fromMicros(issuedAt * 1000000),
                             Timestamp::fromMicros(expiresAt * 1000000)};
    }

    http::HttpResponse lookup(const QJsonObject &fields)
    {
        const auto verified = verify(field(fields, "idToken"));
        if (!verified)
            return refused(QStringLiteral("INVALID_ID_TOKEN"));
        // VerifiedToken carries only part of the account, so the row is read again for the profile
        // fields.
        const auto account = store.byUid(verified->uid);
        if (!account)
            return refused(QStringLiteral("USER_NOT_FOUND"));
        // The single entry names the password provider, also when the session began with a custom
        // token.
        const QJsonObject provider{{QStringLiteral("providerId"), kPasswordProvider},
                                   {QStringLiteral("email"), account->email},
                                   {QStringLiteral("federatedId"), account->email},
                                   {QStringLiteral("displayName"), account->displayName},
                                   {QStringLiteral("photoUrl"), account->photoUrl}};
        const QJsonObject user{{QStringLiteral("localId"), account->uid},
                               {QStringLiteral("email"), account->email},
                               {QStringLiteral("displayName"), account->displayName},
                               {QStringLiteral("photoUrl"), account->photoUrl},
                               {QStringLiteral("emailVerified"), account->emailVerified},
                               {QStringLiteral("disabled"), account->disabled},
                               {QStringLiteral("providerUserInfo"), QJsonArray{provider}},
                               {QStringLiteral("validSince"), QString::number(account->validSinceSecs)},
                               {QStringLiteral("createdAt"), millisText(account->createdAt)},
                               {QStringLiteral("lastLoginAt"), millisText(account->lastSignInAt)}};
        return ok({{QStringLiteral("kind"), QStringLiteral("identitytoolkit#GetAccountInfoResponse")},
                   {QStringLiteral("users"), QJsonArray{user}}});
    }

    // The page of the reset link: GET shows the form, POST (form-encoded) saves the password.
    QCoro::Task<http::HttpResponse> resetPage(http::HttpRequest request)
    {
        const auto html = [](QByteArray body) { return http::HttpResponse::fromBytes(200, std::move(body), "text/html; charset=utf-8"); };
        const bool posted = request.method == "POST";
        // A body that cannot be read becomes an empty object; it then has no code and ends at the
        // expired page.
        const QJsonObject fields = posted ? rest::requestFields(request).value_or(QJsonObject())
                                          : QJsonObject{{QStringLiteral("oobCode"), QUrlQuery(request.url).queryItemValue(
                                                                                         QStringLiteral("oobCode"), QUrl::FullyDecoded)}};
        const QString code = field(fields, "oobCode");
        const auto uid = code.isEmpty() ? std::nullopt : store.uidForResetCode(code, false);
        const auto account = uid ? store.byUid(*uid) : std::nullopt;
        if (!account)
            co_return html(resetPage::expired());
        // Showing the form only looks the code up, so opening or reloading the link does not spend
        // it.
        if (!posted)
            co_return html(resetPage::form(account->email, code));
        // Compared here because resetPassword knows only one password field. The code is still
        // unspent, so the form can be shown again with it.
        if (field(fields, "newPassword") != field(fields, "confirmPassword"))
            co_return html(resetPage::form(account->email, code, QStringLiteral("The two passwords are not the same.")));
        // newPassword is set even when the form left it empty, so resetPassword treats the call as
        // a change and answers with the weak password text instead of a mere code check.
        QJsonObject change{{QStringLiteral("oobCode"), code}, {QStringLiteral("newPassword"), field(fields, "newPassword")}};
        const http::HttpResponse answer = co_await resetPassword(std::move(change));
        if (answer.isSuccess())
            co_return html(resetPage::done(account->email));
        // A short password leaves the code valid, so the form comes back; any other refusal means
        // the code no longer works.
        if (answer.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString() == kWeakPassword)
            co_return html(resetPage::form(account->email, code, QStringLiteral("Use at least 6 characters.")));
        co_return html(resetPage::expired());
    }

    // A REST call's fields once its web API key is checked; an error answer when it cannot be served.
    std::variant<QJsonObject, http::HttpResponse> restFields(const http::HttpRequest &request) const
    {
        if (request.method != "POST")
            return rest::identityError(404, QStringLiteral("NOT_FOUND"));
        // The key is taken from the query string, not from the body.
        const QString apiKey = QUrlQuery(request.url).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
        if (apiKey != DeploymentConfig::current().webApiKey)
            return rest::identityError(400, QStringLiteral("API key not valid. Please pass a valid API key."));
        auto fields = rest::requestFields(request);
        if (!fields)
            return rest::identityError(400, QStringLiteral("INVALID_JSON_PAYLOAD"));
        return *std::move(fields);
    }
};

IdentityService::IdentityService(const QString &folder, Outbox &outbox, passwords::Cost passwordCost)
    : d(std::make_unique<Private>(folder, outbox, passwordCost))
{
}

// Defined where Private is complete, as the unique_ptr needs.
IdentityService::~IdentityService() = default;

// Until a source is set, isAdmin decides by the deployment's list alone.
void IdentityService::setHostedAdminList(AdminListSource source) { d->hostedAdmins = std::move(source); }

// Used both to build the mailed link and to route it in handle, so the two cannot drift apart.
QString IdentityService::actionPagePath() { return QStringLiteral("/__/auth/action"); }
void IdentityService::setPageAddress(const QUrl &address) { d->pageAddress = address; }

QCoro::Task<http::HttpResponse> IdentityService::handle(http::HttpRequest request)
{
    const QString path = request.url.path();
    // Handled ahead of restFields, because a browser opens the link with GET and without an API
    // key.
    if (path == actionPagePath()) {
        try {
            co_return co_await d->resetPage(std::move(request));
        } catch (...) {
            debugLog::failure(kComponent, QStringLiteral("Reset page failed: ") + async::errorText(std::current_exception()));
            co_return rest::identityError(500, QStringLiteral("INTERNAL_ERROR"));
        }
    }
    auto checked = d->restFields(request);
    if (auto *refusal = std::get_if<http::HttpResponse>(&checked))
        co_return std::move(*refusal);
    // Points into `checked`, which lives in the coroutine frame until the call ends. The
    // coroutines it is passed to take their own copy.
    const auto *fields = std::get_if<QJsonObject>(&checked);

    try {
        // The co_await stays inside the try, so an exception thrown later in the handler still
        // lands in the catch: the detail goes to the log, and the client sees only INTERNAL_ERROR.
        if (path == QLatin1String("/v1/accounts:signInWithPassword"))
            co_return co_await d->signInWithPassword(*fields);
        if (path == QLatin1String("/v1/accounts:signUp"))
            co_return co_await d->signUp(*fields);
        if (path == QLatin1String("/v1/accounts:signInWithCustomToken"))
            co_return co_await d->signInWithCustomToken(*fields);
        if (path == QLatin1String("/v1/accounts:sendOobCode"))
            co_return d->sendOobCode(*fields);
        if (path == QLatin1String("/v1/accounts:resetPassword"))
            co_return co_await d->resetPassword(*fields);
        if (path == QLatin1String("/v1/accounts:lookup"))
            co_return d->lookup(*fields);
    } catch (...) {
        debugLog::failure(kComponent, path + QStringLiteral(" failed: ") + async::errorText(std::current_exception()));
        co_return rest::identityError(500, QStringLiteral("INTERNAL_ERROR"));
    }
    // Reached only by a request that passed the method, key and body checks but names no known
    // call.
    co_return rest::identityError(404, QStringLiteral("NOT_FOUND"));
}

QCoro::Task<http::HttpResponse> IdentityService::handleToken(http::HttpRequest request)
{
    // Checked before the key and body, so a wrong path is answered with 404 whatever else the
    // request holds.
    if (request.url.path() != QLatin1String("/v1/token"))
        co_return rest::identityError(404, QStringLiteral("NOT_FOUND"));
    auto checked = d->restFields(request);
    if (auto *refusal = std::get_if<http::HttpResponse>(&checked))
        co_return std::move(*refusal);
    QJsonObject fields = std::get<QJsonObject>(std::move(checked));
    try {
        co_return co_await d->refreshToken(std::move(fields));
    } catch (...) {
        debugLog::failure(kComponent, QStringLiteral("Token refresh failed: ") + async::errorText(std::current_exception()));
        co_return rest::identityError(500, QStringLiteral("INTERNAL_ERROR"));
    }
}

std::optional<VerifiedToken> IdentityService::verifyIdToken(const QString &token) { return d->verify(token); }

// The uid is not checked here; signInWithCustomToken looks it up when the token is used. The
// random `jti` is what makes the token single use, and a lifetime of 300 seconds gives exp = iat +
// 300.
QString IdentityService::createCustomToken(const QString &uid, std::chrono::seconds lifetime)
{
    const auto now = Clock::now();
    return d->key.sign({{QStringLiteral("iss"), tokenIssuer()},
                        {QStringLiteral("aud"), customAudience()},
                        {QStringLiteral("uid"), uid},
                        {QStringLiteral("iat"), qint64(now.seconds())},
                        {QStringLiteral("exp"), qint64(now.seconds() + lifetime.count())},
                        {QStringLiteral("jti"), secrets::randomToken(16)}});
}

void IdentityService::deleteAccount(const QString &uid)
{
    // The row is read first because its address is needed after the removal. An unknown uid
    // changes nothing, and ID tokens already issued fail in verify once the row is gone.
    if (const auto account = d->store.byUid(uid)) {
        d->store.remove(uid);
        d->store.clearFailures(account->email);
        d->codes.forget(account->email);
    }
}

// These references point into the service and are valid only as long as it lives.
AccountStore &IdentityService::accounts() { return d->store; }
RegistrationCodes &IdentityService::registrationCodes() { return d->codes; }
const SigningKey &IdentityService::signingKey() const { return d->key; }

} // namespace tolvex::backend
