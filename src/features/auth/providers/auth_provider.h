#pragma once

// The session holder: one FirebaseAuthNotifier per application scope owns the AuthState, follows
// the identity client's sign-in events, loads the shop profile, and carries every account
// command (e-mail sign-in and registration, the browser-linked desktop sign-in, the shop and
// profile updates, sign-out, account deletion and demo mode). Commands never throw: failures
// end in a false result and, where the screens show one, a message in the state's `error`.

#include "features/auth/providers/auth_state.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tolvex {

namespace state {
class AppScope;
}
namespace docdb {
class DocumentSnapshot;
class Map;
}

// What the shop set-up saves. The texts arrive trimmed; an address or GST number left out stays
// as stored.
struct ShopSetupDetails {
    std::optional<QString> address{};
    std::optional<QString> gstNumber{};
    QString ownerName{};
    QString phone{};
    bool phoneVerified = false;
    QString shopName{};
};

// The shop details of the settings screen; all ten are written every time.
struct ShopInfo {
    QString address{};
    QString currency{};
    QString email{};
    QString gstNumber{};
    QString ownerName{};
    QString phone{};
    QString receiptFooter{};
    QString shopName{};
    QString timezone{};
    QString upiId{};
};

class FirebaseAuthNotifier : public state::ProviderBase {
    Q_OBJECT
public:
    explicit FirebaseAuthNotifier(state::AppScope &scope);
    ~FirebaseAuthNotifier() override;

    const AuthState &state() const { return m_state; }

    void clearError();
    void setError(const QString &message);

    // ---- E-mail sign-in, registration and password reset ----
    QCoro::Task<bool> signIn(QString email, QString password);
    // Creates the account (its address must have passed the mailed code check), signs in and
    // writes the profile document.
    QCoro::Task<bool> registerAccount(QString email, QString name, QString password);
    QCoro::Task<bool> sendRegistrationOTP(QString email);
    QCoro::Task<bool> verifyRegistrationOTP(QString email, QString otp);
    QCoro::Task<bool> sendPasswordResetEmail(QString email);
    // An identity service that keeps a new account's address unverified (a hosted one) sends a
    // link of its own to verify it: registerAccount() then answers false with the address here,
    // and the account is not signed in until completeEmailLink() finds the address verified
    // there (it then signs in and writes the profile, as registerAccount() does).
    std::optional<QString> awaitingEmailLink() const;
    // False, with the reason in the state's error, while the address is still unverified.
    QCoro::Task<bool> completeEmailLink();
    QCoro::Task<bool> resendEmailLink();
    // Forgets the account waiting for its link (the form is left or started again).
    void cancelEmailLink();

    // ---- Browser-linked desktop sign-in ----
    // True once the session holds the signed-in user with the shop's profile (loaded or failed).
    QCoro::Task<bool> signInWithGoogle();
    // Ends when the link ends: signed in, expired, timed out, failed or cancelled.
    QCoro::Task<bool> signInDesktop();
    void cancelDesktopAuth();

    // ---- Shop and profile ----
    QCoro::Task<bool> completeShopSetup(ShopSetupDetails details);
    QCoro::Task<bool> updateShopInfo(ShopInfo info);
    QCoro::Task<bool> updateProfileImage(QString path);
    QCoro::Task<bool> updateShopLogo(QString path);
    void updateLocalUserSettings(const UserSettings &settings);

    // ---- Ending a session ----
    QCoro::Task<> signOut();
    QCoro::Task<bool> deleteAccount();
    QCoro::Task<> startDemoMode();
    QCoro::Task<> exitDemoMode();

    // Reads the profile again after a failed load (the screens' retry).
    QCoro::Task<> retryProfileLoad();
    // Returns once the session is no longer loading: the user's profile loaded or failed to, or
    // nobody is signed in (at once when that is so already, and when the session holder goes).
    QCoro::Task<> whenLoaded();

protected:
    // One read of the profile document; the hosted database may not answer (tests stand in a
    // read that never completes).
    virtual QCoro::Task<docdb::DocumentSnapshot> readProfileDocument(QString uid);

private:
    struct Link;

    void setState(AuthState next);
    void update(const AuthStateChanges &changes) { setState(m_state.copyWith(changes)); }
    void onAuthEvent(const std::optional<identity::User> &user);
    QCoro::Task<> endRevokedSession(QString code);
    // Returns once the session holds the identity client's current user (its profile read);
    // false when nobody is signed in any more or the holder goes.
    QCoro::Task<bool> whenSignedIn();
    QCoro::Task<> fallbackA();
    void fallbackB();
    QCoro::Task<> loadUserProfile(identity::User user);
    QCoro::Task<> applyProfile(identity::User user);
    // The profile document, read within the profile read's time-out, or for longer while the
    // shop's records keep arriving from a hosted database on a slow link (saying so meanwhile).
    QCoro::Task<docdb::DocumentSnapshot> readProfileWhileItArrives(QString uid);
    // After a load that gave up on a hosted database: loads again once the profile is here.
    QCoro::Task<> reloadWhenProfileArrives(QString uid);
    void refreshSettingsProviders();

    QCoro::Task<bool> signInWithRestApi(QString email, QString password);
    QCoro::Task<bool> registerWithRestApi(QString email, QString name, QString password);
    QCoro::Task<> createUserFirestoreDoc(QString uid, QString email, QString name);
    QCoro::Task<bool> writeShopSetup(QString uid, QString email, docdb::Map fields);
    QCoro::Task<bool> sendPasswordResetWithRestApi(QString email);
    QCoro::Task<bool> updateImageField(QString field, QString path, QString logPrefix);

    QCoro::Task<> onLinkSnapshot(docdb::DocumentSnapshot snapshot);
    void onLinkError(const QString &error);
    void onLinkTimeout();
    void endLinkWith(const QString &message);
    QCoro::Task<> removeLinkSession(QString sessionPath, int generation);
    void releaseDeviceKey();

    state::AppScope &m_scope;
    AuthState m_state;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    identity::AuthStateSubscription m_authSubscription;
    bool m_hasUser = false;
    // Why the identity service refused the remembered session before this run had a user; the
    // signed-out state that follows carries it to the sign-in screen.
    std::optional<QString> m_refusedAtStart;
    bool m_authResolved = false;
    bool m_forceProfileReload = false;
    bool m_isSigningOut = false;
    // The session was seen signed out during this run: the next profile load is a sign-in.
    bool m_signedOutThisRun = false;
    bool m_isLoadingProfile = false;
    std::unique_ptr<Link> m_link;
    // The new account whose address waits for the identity service's link (in memory only).
    struct PendingEmailLink {
        QString email;
        QString name;
        QString password;
    };
    std::optional<PendingEmailLink> m_emailLink;
    QCoro::Task<bool> finishRegistration(QString idToken, QString email, QString name, QString password);
};

// The profile held by the session, or none.
class CurrentUserProvider : public state::StateProvider<std::optional<UserModel>> {
public:
    explicit CurrentUserProvider(state::AppScope &scope);
};

// The demo flag; notifies only when it changes. The data providers of the point of sale, the
// catalogue and the ledger follow it.
class IsDemoModeProvider : public state::StateProvider<bool> {
public:
    explicit IsDemoModeProvider(state::AppScope &scope);
};

// The session's last error text, or none.
class AuthErrorProvider : public state::StateProvider<std::optional<QString>> {
public:
    explicit AuthErrorProvider(state::AppScope &scope);
};

} // namespace tolvex
