// E-mail sign-in, registration with a mailed code, and the password-reset mail.

#include "features/auth/providers/auth_provider.h"

#include "features/auth/providers/auth_provider_internal.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/identity/jwt.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QJsonDocument>

#include <stdexcept>

namespace tolvex {

namespace {

using session::kComponent;

// An identity REST answer: its status and its body when that is a JSON map.
struct RestAnswer {
    // The HTTP status as received; the sign-in and registration commands overwrite it with -1 when
    // the request yields nothing usable.
    int status = 0;
    // Empty when the answer was not a JSON object, so it must be checked, or map() called, before
    // it is dereferenced.
    std::optional<QJsonObject> body;

    // The body; an answer that is not a JSON map counts as no answer.
    const QJsonObject &map() const
    {
        if (!body)
            throw std::runtime_error("The identity service's answer is not a JSON map");
        return *body;
    }
};

// Throws when no answer came at all.
QCoro::Task<RestAnswer> postIdentity(http::HttpClient &http, QString path, QJsonObject body)
{
    const QUrl url = identity::IdentityClient::restUrl(path);
    auto post = http.postJson(url, std::move(body));
    const http::HttpResponse response = co_await std::move(post);
    // A refusal such as status 400 is returned like any other answer; callers tell success by
    // comparing with 200.
    RestAnswer answer{response.statusCode, std::nullopt};
    // Text that does not parse gives a null document and a JSON array is not an object, so both
    // leave the body empty.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject())
        answer.body = document.object();
    co_return answer;
}

// Codes are compared as whole strings. One that is not listed, say "OPERATION_NOT_ALLOWED", is
// shown as "Registration failed: OPERATION_NOT_ALLOWED".
QString registrationMessage(const QString &code)
{
    if (code == QLatin1String("EMAIL_EXISTS"))
        return QStringLiteral("An account already exists with this email. Please login.");
    if (code == QLatin1String("WEAK_PASSWORD : Password should be at least 6 characters"))
        return QStringLiteral("Password is too weak. Use at least 6 characters.");
    if (code == QLatin1String("INVALID_EMAIL"))
        return QStringLiteral("Invalid email format.");
    return QStringLiteral("Registration failed: ") + code;
}

// Works like registrationMessage, with the codes that matter for a reset; others are appended to
// the general text.
QString resetMessage(const QString &code)
{
    if (code == QLatin1String("EMAIL_NOT_FOUND"))
        return QStringLiteral("No account found with this email.");
    if (code == QLatin1String("INVALID_EMAIL"))
        return QStringLiteral("Invalid email format.");
    return QStringLiteral("Failed to send reset email: ") + code;
}

QString idTokenOf(const RestAnswer &answer)
{
    // A missing key gives an undefined value, which is not a string, so an absent, non-string or
    // empty token ends in the same exception.
    const QJsonValue token = answer.map().value(QStringLiteral("idToken"));
    if (!token.isString() || token.toString().isEmpty())
        throw std::runtime_error("The identity service answered without an ID token");
    return token.toString();
}

// Trades an ID token for a custom token of the same account and signs the client in with it.
QCoro::Task<> exchangeAndSignIn(state::AppScope &scope, QString idToken)
{
    const QJsonObject data{{QStringLiteral("idToken"), idToken}};
    auto call = session::functionsClient(scope).call(QStringLiteral("exchangeIdToken"), data);
    const QJsonObject result = co_await std::move(call);
    // A missing or non-string field reads as an empty string, and the throw below sends
    // openClientSession on to its direct sign-in.
    const QString customToken = result.value(QStringLiteral("customToken")).toString();
    if (customToken.isEmpty())
        throw std::runtime_error("exchangeIdToken answered no custom token");
    auto signIn = session::identityClient(scope).signInWithCustomToken(customToken);
    co_await std::move(signIn);
}

QString emailCommandsErrorText(std::exception_ptr error) { return async::errorText(error); }

// Whether an ID token says that the identity service verified its address.
bool addressVerifiedIn(const QString &idToken)
{
    // A token that cannot be decoded, or one without the claim, counts as not verified.
    const std::optional<identity::jwt::Decoded> decoded = identity::jwt::decode(idToken);
    return decoded && decoded->payload.value(QStringLiteral("email_verified")).toBool();
}

// Asks the identity service to mail its link that verifies the account's address.
QCoro::Task<bool> sendVerificationLink(http::HttpClient &http, QString idToken)
{
    // Failures are logged and turned into false, so callers can report them without a try block of
    // their own.
    try {
        const QJsonObject body{{QStringLiteral("requestType"), QStringLiteral("VERIFY_EMAIL")}, {QStringLiteral("idToken"), idToken}};
        auto post = postIdentity(http, QStringLiteral("/v1/accounts:sendOobCode"), body);
        const RestAnswer answer = co_await std::move(post);
        if (answer.status == 200)
            co_return true;
        // A refusal need not carry a JSON body; the bare status is logged then.
        debugLog::failure(kComponent, QStringLiteral("Verification link refused: ")
                                          + (answer.body ? identity::IdentityClient::restErrorText(*answer.body) : QString::number(answer.status)));
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Verification link not sent: ") + QString::fromUtf8(error.what()));
    }
    co_return false;
}

// A fresh ID token of the account (its claims as the identity service sees the account now);
// empty when the service refuses or cannot be reached.
QCoro::Task<QString> freshIdToken(http::HttpClient &http, QString email, QString password)
{
    // Asks for the token with the credentials again, because the claims in an ID token are fixed
    // when it is issued: the one from registration would go on saying "not verified" after the
    // link was opened. This does not sign the client in.
    try {
        const QJsonObject body{{QStringLiteral("email"), email},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("returnSecureToken"), true}};
        auto post = postIdentity(http, QStringLiteral("/v1/accounts:signInWithPassword"), body);
        const RestAnswer answer = co_await std::move(post);
        // A 200 without a usable token throws inside idTokenOf and ends below as an empty string,
        // just as a refusal does.
        if (answer.status == 200)
            co_return idTokenOf(answer);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Could not ask about the address: ") + QString::fromUtf8(error.what()));
    }
    co_return QString();
}

// Signs the client in as the account that the identity service just vouched for: through the
// token exchange, or, where the functions cannot take the service's token (a hosted identity
// service beside the embedded functions), directly with the same credentials. False when
// neither works.
QCoro::Task<bool> openClientSession(state::AppScope &scope, QString idToken, QString email, QString password)
{
    try {
        auto exchange = exchangeAndSignIn(scope, idToken);
        co_await std::move(exchange);
        debugLog::success(kComponent, QStringLiteral("Signed in"));
        co_return true;
    } catch (...) {
        // A coroutine may not await inside a catch block, so this one only logs, and the fallback
        // runs in a try block of its own after it.
        debugLog::warning(kComponent, QStringLiteral("Token exchange not available (") + emailCommandsErrorText(std::current_exception())
                                          + QStringLiteral("); trying direct sign-in"));
    }
    try {
        auto signIn = session::identityClient(scope).signInWithEmailAndPassword(email, password);
        co_await std::move(signIn);
        debugLog::success(kComponent, QStringLiteral("Signed in directly"));
        co_return true;
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Direct sign-in failed: ") + QString::fromUtf8(error.what()));
    }
    co_return false;
}

} // namespace

namespace session {
QString signInMessage(const QString &code)
{
    // An unknown address and a wrong password share one text, so the message does not tell which
    // of them was wrong.
    if (code == QLatin1String("EMAIL_NOT_FOUND") || code == QLatin1String("INVALID_PASSWORD")
        || code == QLatin1String("INVALID_LOGIN_CREDENTIALS"))
        return QStringLiteral("Invalid email or password.");
    if (code == QLatin1String("USER_DISABLED"))
        return QStringLiteral("This account has been disabled.");
    if (code == QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER"))
        return QStringLiteral("Too many attempts. Please try again later.");
    return QStringLiteral("Login failed: ") + code;
}
} // namespace session

// Marks the state as loading, sets the reload flags before a session can open, and passes on the
// trimmed address. The password goes through exactly as typed.
QCoro::Task<bool> FirebaseAuthNotifier::signIn(QString email, QString password)
{
    update({.isLoading = true});
    m_forceProfileReload = true;
    m_hasUser = false;
    auto command = signInWithRestApi(email.trimmed(), password);
    co_return co_await std::move(command);
}

// First the REST call checks the credentials, then openClientSession signs in the client itself.
// Both must succeed for true. A failure writes its text and ends the loading state; success writes
// nothing here.
QCoro::Task<bool> FirebaseAuthNotifier::signInWithRestApi(QString email, QString password)
{
    const session::LifeGuard guard(m_life);
    debugLog::info(kComponent, QStringLiteral("Signing in through the identity REST API"));
    // Declared outside the try block because the outcome is judged after it, once the guard has
    // been asked.
    RestAnswer answer;
    QString idToken;
    try {
        const QJsonObject body{{QStringLiteral("email"), email},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("returnSecureToken"), true}};
        auto post = postIdentity(session::httpClient(m_scope), QStringLiteral("/v1/accounts:signInWithPassword"), body);
        answer = co_await std::move(post);
        // Called only for its exception: an answer that is not a JSON object becomes a failed
        // request, which is why the body can be dereferenced further down without a check.
        answer.map();
        if (answer.status == 200)
            idToken = idTokenOf(answer);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Sign-in request failed: ") + QString::fromUtf8(error.what()));
        // Marks every failure in the block alike: no answer, an unreadable one, or a 200 without a
        // token. A 200 with the body {} therefore ends in the connection message.
        answer.status = -1;
    }
    // Reached after both success and failure of the request, before the state is touched.
    if (!guard.alive())
        co_return false;
    if (answer.status == -1) {
        update({.isLoading = false, .error = QStringLiteral("Login failed. Please check your internet connection.")});
        co_return false;
    }
    if (answer.status != 200) {
        // A code such as USER_DISABLED goes to the log as it is and to the user as "This account
        // has been disabled."
        const QString code = identity::IdentityClient::restErrorText(*answer.body);
        debugLog::failure(kComponent, QStringLiteral("Sign-in refused: ") + code);
        update({.isLoading = false, .error = session::signInMessage(code)});
        co_return false;
    }

    auto opening = openClientSession(m_scope, idToken, email, password);
    const bool opened = co_await std::move(opening);
    if (!guard.alive())
        co_return false;
    if (opened)
        co_return true;
    // The service accepted the credentials, but neither the token exchange nor the direct sign-in
    // opened a session.
    update({.isLoading = false,
            .error = QStringLiteral("Credentials verified but session could not be created. Please try Google Sign-In.")});
    co_return false;
}

// The address and name are passed on untrimmed here; the steps that send or store them trim them.
QCoro::Task<bool> FirebaseAuthNotifier::registerAccount(QString email, QString name, QString password)
{
    update({.isLoading = true});
    auto command = registerWithRestApi(email, name, password);
    co_return co_await std::move(command);
}

// Creates the account at the identity service, then takes one of two ways. With a verified address
// it goes straight on to finishRegistration; otherwise it keeps the entries, returns false and
// leaves the rest to completeEmailLink.
QCoro::Task<bool> FirebaseAuthNotifier::registerWithRestApi(QString email, QString name, QString password)
{
    const session::LifeGuard guard(m_life);
    debugLog::info(kComponent, QStringLiteral("Registering through the identity REST API"));
    RestAnswer answer;
    QString idToken;
    try {
        const QJsonObject body{{QStringLiteral("email"), email.trimmed()},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("displayName"), name.trimmed()},
                               {QStringLiteral("returnSecureToken"), true}};
        auto post = postIdentity(session::httpClient(m_scope), QStringLiteral("/v1/accounts:signUp"), body);
        answer = co_await std::move(post);
        // As in signInWithRestApi, this guarantees a body for the refusal branch below, where it
        // is dereferenced.
        answer.map();
        if (answer.status == 200)
            idToken = idTokenOf(answer);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Registration request failed: ") + QString::fromUtf8(error.what()));
        answer.status = -1;
    }
    if (!guard.alive())
        co_return false;
    // Covers an answer that could not be used as well as one that never came.
    if (answer.status == -1) {
        update({.isLoading = false, .error = QStringLiteral("Registration failed. Please check your internet connection.")});
        co_return false;
    }
    if (answer.status != 200) {
        const QString code = identity::IdentityClient::restErrorText(*answer.body);
        debugLog::failure(kComponent, QStringLiteral("Registration refused: ") + code);
        update({.isLoading = false, .error = registrationMessage(code)});
        co_return false;
    }

    // The address is verified where the account lives: a service that has not verified it
    // (a hosted one) mails its own link, and the account waits for it before it is signed in.
    if (!addressVerifiedIn(idToken)) {
        auto sending = sendVerificationLink(session::httpClient(m_scope), idToken);
        const bool sent = co_await std::move(sending);
        if (!guard.alive())
            co_return false;
        // Kept even when the mail could not be sent, so that resendEmailLink has something to work
        // with. The password is needed because both follow-up commands ask for a fresh token with
        // it.
        m_emailLink = PendingEmailLink{email.trimmed(), name, password};
        update({.isLoading = false,
                .error = sent ? std::optional<QString>() : QStringLiteral("The verification link could not be sent. Press Resend link.")});
        // False does not always mean that no account was made: here it exists, and
        // awaitingEmailLink tells this case from a failed registration.
        co_return false;
    }
    auto finishing = finishRegistration(idToken, email, name, password);
    co_return co_await std::move(finishing);
}

// Shared by registration with an already verified address and by completeEmailLink. It opens the
// session, writes the profile document and then loads the profile; the order matters because the
// document's path needs the uid of the signed-in user.
QCoro::Task<bool> FirebaseAuthNotifier::finishRegistration(QString idToken, QString email, QString name, QString password)
{
    const session::LifeGuard guard(m_life);
    // Doubles as the success mark: it has a value after the try block only when every step in it
    // went through.
    std::optional<identity::User> user;
    try {
        auto opening = openClientSession(m_scope, idToken, email.trimmed(), password);
        // The refusal is turned into an exception so that the failures in this block share one log
        // line and one message.
        if (!co_await std::move(opening))
            throw std::runtime_error("no session could be opened for the new account");
        user = session::identityClient(m_scope).currentUser();
        if (!user)
            throw std::runtime_error("nobody is signed in after the token sign-in");
        auto write = createUserFirestoreDoc(user->uid, email, name);
        co_await std::move(write);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Sign-in after registration failed: ") + QString::fromUtf8(error.what()));
        // The document write can fail after the user was read; without this reset the registration
        // would go on as if the profile had been stored.
        user.reset();
    }
    if (!guard.alive())
        co_return false;
    if (!user) {
        update({.isLoading = false, .error = QStringLiteral("Account created but sign-in failed. Please try logging in.")});
        co_return false;
    }
    debugLog::success(kComponent, QStringLiteral("Account registered"));
    // Both flags are set before the profile is loaded, so they already hold while loadUserProfile
    // runs.
    m_authResolved = true;
    m_hasUser = true;
    auto load = loadUserProfile(*user);
    co_await std::move(load);
    co_return true;
}

// Does not catch a failed write; the exception reaches finishRegistration, which reports the
// account as created but not signed in.
QCoro::Task<> FirebaseAuthNotifier::createUserFirestoreDoc(QString uid, QString email, QString name)
{
    // The address counts as verified only when the identity service says so.
    const auto user = session::identityClient(m_scope).currentUser();
    // Needs a signed-in user with this very uid; with nobody signed in, or another account, the
    // field is stored as false.
    const bool verified = user && user->uid == uid && user->emailVerified;
    docdb::Map profile{{QStringLiteral("email"), email.trimmed().toLower()},
                       {QStringLiteral("ownerName"), name.trimmed()},
                       {QStringLiteral("phone"), QString()},
                       {QStringLiteral("photoUrl"), QString()},
                       {QStringLiteral("isShopSetupComplete"), false},
                       {QStringLiteral("emailVerified"), verified},
                       {QStringLiteral("phoneVerified"), false},
                       {QStringLiteral("authProvider"), QStringLiteral("email")},
                       {QStringLiteral("createdAt"), docdb::Value::serverTimestamp()}};
    auto write = session::database(m_scope).doc(session::profilePath(uid)).set(std::move(profile));
    co_await std::move(write);
}

// Gives the address whose link is still to be opened, or nothing when no registration is waiting.
std::optional<QString> FirebaseAuthNotifier::awaitingEmailLink() const
{
    return m_emailLink ? std::optional<QString>(m_emailLink->email) : std::nullopt;
}

// Forgets the waiting registration on this side only; no request is sent, so the account stays at
// the identity service.
void FirebaseAuthNotifier::cancelEmailLink() { m_emailLink.reset(); }

// Asks the service again whether the address is verified and, if so, finishes the registration
// with the kept entries. Until then the entries stay, so the user can try as often as needed.
QCoro::Task<bool> FirebaseAuthNotifier::completeEmailLink()
{
    const session::LifeGuard guard(m_life);
    if (!m_emailLink)
        co_return false;
    // A copy, because cancelEmailLink may empty the member while the request is under way.
    const PendingEmailLink pending = *m_emailLink;
    update({.isLoading = true});
    auto asking = freshIdToken(session::httpClient(m_scope), pending.email, pending.password);
    const QString idToken = co_await std::move(asking);
    if (!guard.alive())
        co_return false;
    // Covers a refusal as well as an unreachable service, since freshIdToken returns an empty
    // string for both.
    if (idToken.isEmpty()) {
        update({.isLoading = false, .error = QStringLiteral("Could not check your email. Please check your internet connection.")});
        co_return false;
    }
    if (!addressVerifiedIn(idToken)) {
        update({.isLoading = false,
                .error = QStringLiteral("Your email is not verified yet. Open the link we sent to ") + pending.email
                         + QStringLiteral(", then try again.")});
        co_return false;
    }
    // Dropped before finishing: the address is verified, so there is nothing left to wait for. If
    // finishRegistration fails, its message sends the user to the normal login.
    m_emailLink.reset();
    auto finishing = finishRegistration(idToken, pending.email, pending.name, pending.password);
    co_return co_await std::move(finishing);
}

// Gets a fresh token before asking for the mail, because the request for the link must name the
// account by an ID token and the one from registration was not kept.
QCoro::Task<bool> FirebaseAuthNotifier::resendEmailLink()
{
    const session::LifeGuard guard(m_life);
    if (!m_emailLink)
        co_return false;
    const PendingEmailLink pending = *m_emailLink;
    auto asking = freshIdToken(session::httpClient(m_scope), pending.email, pending.password);
    const QString idToken = co_await std::move(asking);
    // Stays false when no token came, so that case and a refused mail share the message below.
    bool sent = false;
    if (!idToken.isEmpty()) {
        auto sending = sendVerificationLink(session::httpClient(m_scope), idToken);
        sent = co_await std::move(sending);
    }
    // Only a failure changes the state; success is told by the return value alone.
    if (guard.alive() && !sent)
        update({.error = QStringLiteral("The verification link could not be sent. Please try again.")});
    co_return sent;
}

QCoro::Task<bool> FirebaseAuthNotifier::sendRegistrationOTP(QString email)
{
    const session::LifeGuard guard(m_life);
    QJsonObject result;
    // Separates a call that failed from one that answered without success: only the second can
    // carry an error text from the function.
    bool called = false;
    try {
        // Normalised the same way as in verifyRegistrationOTP, so both calls name the same address
        // however it was typed.
        const QJsonObject data{{QStringLiteral("email"), email.trimmed().toLower()}};
        auto call = session::functionsClient(m_scope).call(QStringLiteral("sendRegistrationOTP"), data,
                                                           session::accountFunctionOptions());
        result = co_await std::move(call);
        called = true;
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("sendRegistrationOTP failed: ") + QString::fromUtf8(error.what()));
    }
    if (!guard.alive())
        co_return false;
    if (!called) {
        update({.error = QStringLiteral("Failed to send verification code. Please try again.")});
        co_return false;
    }
    // A missing or non-boolean field reads as false, so only an explicit true counts as sent.
    if (result.value(QStringLiteral("success")).toBool())
        co_return true;
    // The function's own text is preferred; the fixed one is used when "error" is missing or not a
    // string.
    update({.error = result.value(QStringLiteral("error")).toString(QStringLiteral("Failed to send code"))});
    co_return false;
}

// Only checks the code and reports the result; the account itself is created by registerAccount.
// The code is passed on as typed, while the address is trimmed and put in lower case.
QCoro::Task<bool> FirebaseAuthNotifier::verifyRegistrationOTP(QString email, QString otp)
{
    const session::LifeGuard guard(m_life);
    QJsonObject result;
    bool called = false;
    try {
        const QJsonObject data{{QStringLiteral("email"), email.trimmed().toLower()}, {QStringLiteral("otp"), otp}};
        auto call = session::functionsClient(m_scope).call(QStringLiteral("verifyRegistrationOTP"), data,
                                                           session::accountFunctionOptions());
        result = co_await std::move(call);
        called = true;
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("verifyRegistrationOTP failed: ") + QString::fromUtf8(error.what()));
    }
    if (!guard.alive())
        co_return false;
    // The call itself failed, so nothing is known about the code and the text does not call it
    // wrong.
    if (!called) {
        update({.error = QStringLiteral("Verification failed. Please try again.")});
        co_return false;
    }
    if (result.value(QStringLiteral("success")).toBool())
        co_return true;
    // An answer of {"success": false} shows "Invalid code"; with "error": "Code expired" added,
    // that text is shown instead.
    update({.error = result.value(QStringLiteral("error")).toString(QStringLiteral("Invalid code"))});
    co_return false;
}

// Sets the loading state, which the REST step clears on each of its results while the notifier is
// alive.
QCoro::Task<bool> FirebaseAuthNotifier::sendPasswordResetEmail(QString email)
{
    update({.isLoading = true});
    auto command = sendPasswordResetWithRestApi(email.trimmed());
    co_return co_await std::move(command);
}

QCoro::Task<bool> FirebaseAuthNotifier::sendPasswordResetWithRestApi(QString email)
{
    const session::LifeGuard guard(m_life);
    debugLog::info(kComponent, QStringLiteral("Asking for a password-reset mail"));
    // Without a value the request itself threw; with one, an answer came, though perhaps without a
    // JSON body.
    std::optional<RestAnswer> answer;
    try {
        const QJsonObject body{{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")}, {QStringLiteral("email"), email}};
        auto post = postIdentity(session::httpClient(m_scope), QStringLiteral("/v1/accounts:sendOobCode"), body);
        answer = co_await std::move(post);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Reset request failed: ") + QString::fromUtf8(error.what()));
    }
    if (!guard.alive())
        co_return false;
    // The status alone decides, so a 200 counts as sent even when its body is not a JSON object.
    if (answer && answer->status == 200) {
        debugLog::success(kComponent, QStringLiteral("Password-reset mail sent"));
        update({.isLoading = false});
        co_return true;
    }
    // Must come before the code is read, since the body is dereferenced below. A 502 with an HTML
    // page ends here and gets the connection message.
    if (!answer || !answer->body) {
        update({.isLoading = false, .error = QStringLiteral("Failed to send reset email. Please check your internet.")});
        co_return false;
    }
    // A refusal with EMAIL_NOT_FOUND, for instance, is logged by its code and shown as "No account
    // found with this email."
    const QString code = identity::IdentityClient::restErrorText(*answer->body);
    debugLog::failure(kComponent, QStringLiteral("Reset refused: ") + code);
    update({.isLoading = false, .error = resetMessage(code)});
    co_return false;
}

} // namespace tolvex
