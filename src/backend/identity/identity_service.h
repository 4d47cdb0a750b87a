#pragma once

#include "backend/identity/password_hasher.h"
#include "platform/clock/timestamp.h"
#include "platform/http/http_types.h"

#include <QCoroTask>
#include <QUrl>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvex::backend {

class AccountStore;
class Outbox;
class RegistrationCodes;
class SigningKey;
struct Account;

// What a valid ID token says about its holder.
struct VerifiedToken {
    QString uid;
    QString email;
    bool emailVerified = false;
    bool isAdmin = false;
    QString signInProvider;
    Timestamp issuedAt;
    Timestamp expiresAt;
};

// The embedded identity service: the identity REST calls (sign-in with password or custom
// token, sign-up, password-reset mail and reset, account lookup) and the token refresh of the
// secure-token host, on accounts in its own SQLite file, with tokens signed by the
// installation's key.
class IdentityService {
public:
    static constexpr int kIdTokenLifetimeSecs = 3600;
    static constexpr int kResetCodeLifetimeSecs = 3600;
    static constexpr int kMinPasswordLength = 6;

    // Keeps its files ("accounts.sqlite", "signing_key") in `folder`, created owner-only.
    IdentityService(const QString &folder, Outbox &outbox, passwords::Cost passwordCost = passwords::Cost::interactive());
    ~IdentityService();

    // Where the operators' hosted admin list comes from (read with the service's own rights).
    using AdminListSource = std::function<QCoro::Task<QStringList>()>;
    void setHostedAdminList(AdminListSource source);

    // The identity REST calls and the reset page, on the identity host.
    QCoro::Task<http::HttpResponse> handle(http::HttpRequest request);
    // The token refresh ("/v1/token"), on the secure-token host.
    QCoro::Task<http::HttpResponse> handleToken(http::HttpRequest request);

    // The path of the page a reset link opens (GET shows the form, POST saves the password).
    static QString actionPagePath();
    // Where reset links point: the address that serves the action page to a browser (such as
    // the loopback web gateway); empty means the identity service's own address.
    void setPageAddress(const QUrl &address);

    // For the callable functions.
    std::optional<VerifiedToken> verifyIdToken(const QString &token);
    // A single-use sign-in token for the account, valid for `lifetime`.
    QString createCustomToken(const QString &uid, std::chrono::seconds lifetime);
    // Removes the account with its refresh tokens, reset and registration codes.
    void deleteAccount(const QString &uid);

    AccountStore &accounts();
    RegistrationCodes &registrationCodes();
    const SigningKey &signingKey() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tolvex::backend
