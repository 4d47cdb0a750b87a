#pragma once

// The identity client: who is signed in, sign-in with a custom token or e-mail and password, ID
// tokens with refresh, sign-out. It speaks the identity service's REST shapes through the HTTP
// client (the identity host, and the secure-token host for refreshes) and keeps the document
// database's access rules told who is asking.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tolvex::http {
class HttpClient;
}
namespace tolvex::docdb {
class DocumentDatabase;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::identity {

// Linked provider ids as the identity service names them.
inline constexpr char kPasswordProvider[] = "password";
inline constexpr char kGoogleProvider[] = "google.com";
inline constexpr char kCustomProvider[] = "custom";

// The signed-in account as the identity service describes it.
struct User {
    QString uid;
    QString email;
    QString displayName;
    QString photoUrl;
    bool emailVerified = false;
    QStringList providerIds;
    std::optional<Timestamp> creationTime;
    std::optional<Timestamp> lastSignInTime;

    bool hasProvider(const QString &providerId) const { return providerIds.contains(providerId); }
    bool operator==(const User &) const = default;
};

// An ID token and what its claims say. The client reads them for what it shows; it does not
// verify the token (the side that grants access does, on every request).
struct IdTokenResult {
    QString token;
    Timestamp issuedAt;
    Timestamp expiresAt;
    QString signInProvider;
    // The operator claim: a hint for what to offer, not a right.
    bool isAdmin = false;
    QJsonObject claims;
};

// A refused or failed identity call. `code` is the service's error text ("INVALID_PASSWORD",
// "TOKEN_EXPIRED", ...) or, when no answer came, "NETWORK_REQUEST_FAILED".
class IdentityError : public std::runtime_error {
public:
    IdentityError(const QString &code, const QString &message = {});
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// Ends an auth-state listener when removed or destroyed.
class AuthStateSubscription {
public:
    AuthStateSubscription() = default;
    explicit AuthStateSubscription(std::function<void()> cancel);
    ~AuthStateSubscription();
    AuthStateSubscription(AuthStateSubscription &&other) noexcept;
    AuthStateSubscription &operator=(AuthStateSubscription &&other) noexcept;
    AuthStateSubscription(const AuthStateSubscription &) = delete;
    AuthStateSubscription &operator=(const AuthStateSubscription &) = delete;

    void remove();
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

using AuthStateListener = std::function<void(const std::optional<User> &user)>;

// Where a session is kept: remembered in the data folder across starts (the program's own), or
// only while the client lives (a sign-in page that stands for a browser, which must leave the
// program's remembered session alone).
enum class SessionPersistence { device, none };

class IdentityClient : public QObject {
    Q_OBJECT
public:
    // Uses the scope's HTTP client and, when installed, its document database.
    explicit IdentityClient(state::AppScope &scope);
    // `database` may be null (no access rules to feed). A session remembered in the data folder
    // is restored: currentUser() answers it at once, and its token is refreshed in the background.
    IdentityClient(http::HttpClient &http, docdb::DocumentDatabase *database, QObject *parent = nullptr);
    // A client whose session lives only in memory and feeds no access rules.
    IdentityClient(http::HttpClient &http, SessionPersistence persistence, QObject *parent = nullptr);
    ~IdentityClient() override;

    std::optional<User> currentUser() const;
    // The operator claim of the current user's token; false when signed out.
    bool isAdmin() const;

    // Whether the session this client started with is settled: a remembered session has had
    // its first refresh (confirmed, or ended), or there was none. Until then currentUser() may
    // name a user whom the database's access rules still treat as signed out, so work done for
    // that user at start-up waits for this.
    bool isSettled() const;
    // Returns once the session is settled (at once when it is).
    QCoro::Task<> whenSettled();

    // Calls `listener` with the current user (or none) soon after, on the event loop, once the
    // remembered session is settled; then again at every sign-in and sign-out.
    AuthStateSubscription listenAuthState(AuthStateListener listener);

    // Each signs in (replacing any signed-in user) and answers the user; a refusal throws
    // IdentityError with the service's error text.
    QCoro::Task<User> signInWithCustomToken(QString token);
    QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password);
    // Forgets the session here (and on disk); never throws.
    QCoro::Task<> signOut();

    // The current ID token, refreshed when it is about to expire or when forced. Throws
    // IdentityError("NO_CURRENT_USER") when signed out. A refresh that the service refuses (the
    // refresh token expired or revoked, the account gone or disabled) or answers with an
    // unreadable token ends the session: the user is signed out and the refusal thrown. A
    // refresh that gets no answer keeps the session for the next try.
    QCoro::Task<QString> getIdToken(bool forceRefresh = false);
    QCoro::Task<IdTokenResult> getIdTokenResult(bool forceRefresh = false);

    // The REST address of an identity call (path such as "/v1/accounts:signInWithPassword") on
    // the deployment's identity host, with the web API key as `key`.
    static QUrl restUrl(const QString &path);
    // The address of the token refresh ("/v1/token") on the deployment's secure-token host,
    // with the web API key as `key`.
    static QUrl tokenUrl();
    // The error text of a REST error answer: `error.message`, or "Unknown error".
    static QString restErrorText(const QJsonObject &answer);

Q_SIGNALS:
    // The signed-in user changed (sign-in, sign-out, restored session settled).
    void authStateChanged();
    // The session became settled (once), just before the auth-state listeners hear of it.
    void sessionSettled();
    // The identity service refused a refresh (revoked, expired, disabled or deleted account, or
    // an unreadable token) and the session ended here: `code` is the service's error text.
    // Delivered on the event loop, after the auth-state listeners heard of the sign-out.
    void sessionEnded(const QString &code);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tolvex::identity
