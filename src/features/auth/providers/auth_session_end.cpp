// Ending a session: sign-out, account deletion, and the demo mode that runs without an account.

#include "features/auth/providers/auth_provider.h"

#include "core/config/merchant_upi.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider_internal.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

namespace tolvex {

using session::kComponent;

namespace {

// The fields are filled afresh at each call, so createdAt is the moment the demo starts and the
// e-mail is the one the deployment is configured with.
UserModel demoProfile()
{
    UserModel::Fields f;
    f.id = QStringLiteral("demo_user");
    f.shopName = QStringLiteral("Demo Shop");
    f.ownerName = QStringLiteral("Demo Owner");
    f.phone = QStringLiteral("9876543210");
    f.email = DeploymentConfig::current().demoEmail;
    f.createdAt = Clock::now();
    return UserModel(std::move(f));
}

// Keeps what stands before the first line break, so a failure of several lines shows as one on the
// screen: "A\nB" gives "A", and a text without a break comes back whole.
QString sessionEndFirstLine(const QString &text) { return text.section(QLatin1Char('\n'), 0, 0); }

} // namespace

// The state turns signed out before the first wait, so the screens change at once and the slower
// clean-up runs behind them. Every wait is followed by a check of the guard, because the holder
// may be gone by then and its members with it. Trouble with Google, the push token or the local
// settings is logged and passed over.
QCoro::Task<> FirebaseAuthNotifier::signOut()
{
    const session::LifeGuard guard(m_life);
    // Copied now because the signed-out state set below drops firebaseUser, while the push token's
    // removal still needs the uid. Without a firebaseUser, as in demo mode, that step is skipped.
    const std::optional<QString> uid = m_state.firebaseUser ? std::optional(m_state.firebaseUser->uid) : std::nullopt;
    m_isSigningOut = true;
    m_signedOutThisRun = true;
    m_hasUser = false;
    m_authResolved = false;
    m_forceProfileReload = false;
    setState(AuthState::signedOut());
    // Payment requests must never carry the previous shop's UPI id.
    MerchantUpi::set(QString());
    SessionHooks &hooks = session::hooks(m_scope);

    // Hooks are optional, and calling an empty std::function throws, so each one is tested first.
    if (hooks.signOutGoogle) {
        try {
            auto googleSignOut = hooks.signOutGoogle();
            co_await std::move(googleSignOut);
        } catch (const std::exception &error) {
            debugLog::warning(kComponent, QStringLiteral("Google sign-out failed (non-fatal): ") + QString::fromUtf8(error.what()));
        }
        if (!guard.alive())
            co_return;
    }

    // A null string means success. fromUtf8 gives a non-null string even for an empty what(), so
    // isNull() still recognises a failure that carries no text, where isEmpty() would miss it.
    QString signOutFailure;
    try {
        auto identitySignOut = session::identityClient(m_scope).signOut();
        co_await std::move(identitySignOut);
    } catch (const std::exception &error) {
        signOutFailure = QString::fromUtf8(error.what());
    }
    if (!guard.alive())
        co_return;
    // The waits above let other code run and change the state, so it is set to signed out once
    // more. The steps further down follow only a sign-out that succeeded.
    if (!signOutFailure.isNull()) {
        debugLog::failure(kComponent, QStringLiteral("Error signing out: ") + signOutFailure);
        setState(AuthState::signedOut());
        refreshSettingsProviders();
        co_return;
    }

    // The wait is bounded by pushTokenCleanup, 5 seconds unless changed, so a service that does
    // not answer cannot hold up the rest of the clean-up.
    if (uid && hooks.removePushToken) {
        try {
            auto removal = async::withTimeout(hooks.removePushToken(*uid), session::timings(m_scope).pushTokenCleanup);
            co_await std::move(removal);
        } catch (const std::exception &error) {
            debugLog::info(kComponent, QStringLiteral("FCM cleanup skipped: ") + QString::fromUtf8(error.what()));
        }
        if (!guard.alive())
            co_return;
    }
    if (hooks.stopNotificationListener)
        hooks.stopNotificationListener();
    try {
        auto clearing = OfflineStorageService::clearUserLocalSettings();
        co_await std::move(clearing);
    } catch (const std::exception &error) {
        debugLog::warning(kComponent, QStringLiteral("Sign-out: clearUserLocalSettings failed: ") + QString::fromUtf8(error.what()));
    }
    if (!guard.alive())
        co_return;
    // Must come after the clearing: the providers are rebuilt from the preferences and would
    // otherwise pick up the previous user's values again.
    refreshSettingsProviders();
}

// The server function comes first and the local clean-up only after it succeeds, so a refused
// deletion leaves the user signed in with the settings intact. With nobody signed in it answers
// false and leaves the state alone.
QCoro::Task<bool> FirebaseAuthNotifier::deleteAccount()
{
    if (!session::identityClient(m_scope).currentUser())
        co_return false;
    const session::LifeGuard guard(m_life);
    // No error is given here, so copyWith also clears the message of an earlier attempt.
    update({.isLoading = true});
    QString failure;
    try {
        auto call = session::functionsClient(m_scope).call(QStringLiteral("deleteUserAccount"), {}, session::accountFunctionOptions());
        co_await std::move(call);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard.alive())
        co_return false;
    if (!failure.isNull()) {
        debugLog::failure(kComponent, QStringLiteral("Account deletion failed: ") + failure);
        update({.isLoading = false, .error = QStringLiteral("Failed to delete account: ") + sessionEndFirstLine(failure)});
        co_return false;
    }

    // The account no longer exists at this point, so a failure here is only logged; answering
    // false would tell the caller that the deletion had failed.
    try {
        auto clearing = OfflineStorageService::clearUserLocalSettings();
        co_await std::move(clearing);
    } catch (const std::exception &error) {
        debugLog::warning(kComponent, QStringLiteral("Delete account: clearUserLocalSettings failed: ") + QString::fromUtf8(error.what()));
    }
    if (!guard.alive())
        co_return false;
    SessionHooks &hooks = session::hooks(m_scope);
    if (hooks.resetThemeToDefault)
        hooks.resetThemeToDefault();
    if (hooks.stopNotificationListener)
        hooks.stopNotificationListener();
    MerchantUpi::set(QString());
    // The account is gone: nothing may go on writing in its name.
    auto identitySignOut = session::identityClient(m_scope).signOut();
    co_await std::move(identitySignOut);
    if (!guard.alive())
        co_return false;
    // Replaces the whole state, which also ends the isLoading set at the start.
    setState(AuthState::signedOut());
    debugLog::success(kComponent, QStringLiteral("Account deleted successfully"));
    co_return true;
}

// The data is loaded before the state changes, so that providers following the demo flag find it
// in place when they are notified.
QCoro::Task<> FirebaseAuthNotifier::startDemoMode()
{
    DemoDataService::loadDemoData();
    // Built from an empty state because copyWith cannot change status, isLoggedIn or isDemoMode;
    // nothing of an earlier session is carried over.
    AuthState demo;
    demo.status = AuthStatus::authenticated;
    demo.user = demoProfile();
    demo.isLoggedIn = true;
    demo.isShopSetupComplete = true;
    demo.isEmailVerified = true;
    demo.isDemoMode = true;
    setState(std::move(demo));
    co_return;
}

// Leaving needs no identity call, as the demo signed nobody in; the signed-out state has
// isDemoMode false by default.
QCoro::Task<> FirebaseAuthNotifier::exitDemoMode()
{
    DemoDataService::clearDemoData();
    setState(AuthState::signedOut());
    co_return;
}

} // namespace tolvex
