#include "app_session_hooks.h"

#include "core/services/error_logging_service.h"
#include "core/services/payment_link_service.h"
#include "core/services/telemetry_context.h"
#include "core/services/user_metrics_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/session_hooks.h"
#include "features/auth/screens/desktop_login_bridge_screen.h"
#include "features/auth/services/desktop_sign_in_opener.h"
#include "features/notifications/services/windows_notification_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"

namespace tolvex {

void installSessionHooks(state::AppScope &scope)
{
    SessionHooks &hooks = scope.get<SessionHooks>();
    hooks.invalidateSettingsProviders = [&scope] {
        settingsProvider(scope).invalidate();
        themeSettingsProvider(scope).invalidate();
    };
    hooks.resetThemeToDefault = [&scope] { themeSettingsProvider(scope).notifier().resetToDefault(); };
    hooks.startNotificationListener = [](const QString &uid) { WindowsNotificationService::startListening(uid); };
    hooks.stopNotificationListener = [] { WindowsNotificationService::stopListening(); };
    // With the embedded backend the desktop sign-in page is this program's own, shown in a
    // window of its own beside the waiting sign-in screen. A code that the user says differs
    // ends this desktop's link when it is the one waiting.
    DesktopSignInOpener::setInAppPageOpener([&scope](const QUrl &address) {
        return DesktopLoginBridgeScreen::openInWindow(scope, address, [&scope](const QString &code) {
            auto &session = scope.get<FirebaseAuthNotifier>();
            if (session.state().desktopLinkCode == code)
                session.cancelDesktopAuth();
        });
    });
    hooks.setPaymentShopName = [](const QString &name) { RazorpayConfig::setShopName(name); };
    // A shop that signs in and sells during a run counts as active today, not only one that was
    // signed in when the program started.
    hooks.stampSessionActivity = [](const QString &uid, std::optional<Timestamp> lastActiveAt, bool signedInNow) {
        async::fireAndForget(UserMetricsService::trackSessionStart(uid, lastActiveAt, signedInNow), QStringLiteral("Activity stamp"));
    };
    // Crashes and errors logged while nobody was signed in (the access rules take records only
    // from a signed-in shop) wait in the preferences until now.
    hooks.uploadPendingErrors = [] { async::fireAndForget(ErrorLoggingService::uploadPending(), QStringLiteral("Error queue")); };
    // The start's own records for the shop wait until its profile has loaded.
    telemetry::setSessionLoadWait([&scope] { return scope.get<FirebaseAuthNotifier>().whenLoaded(); });
    // Push tokens and a platform Google account do not exist on the desktop.
}

} // namespace tolvex
