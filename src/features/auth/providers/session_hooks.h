#pragma once

// What the session asks of the services around it, and the waits it uses, each in one place.
// Both live in the application scope; the application wiring fills in the hooks of the
// services it has (settings, theme, the payment page's shop name, desktop toasts, push tokens), and tests shorten
// the waits before the session is built.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvex {

struct SessionHooks {
    // Rebuild the settings and theme settings providers from the preferences.
    std::function<void()> invalidateSettingsProviders;
    // The theme back to its defaults, without saving (account deletion).
    std::function<void()> resetThemeToDefault;
    // The shop name that payment pages show.
    std::function<void(const QString &shopName)> setPaymentShopName;
    // The desktop toasts of a user's notifications start / stop.
    std::function<void(const QString &uid)> startNotificationListener;
    std::function<void()> stopNotificationListener;
    // The profile's activity stamp of a session that has started: a sign-in during the run
    // (`signedInNow`) always stamps; a session restored at start is spared a second stamp on the
    // day of its stored last-active time.
    std::function<void(const QString &uid, std::optional<Timestamp> lastActiveAt, bool signedInNow)> stampSessionActivity;
    // Error records kept while nobody was signed in go up now that somebody is.
    std::function<void()> uploadPendingErrors;
    // Push-token registration; nothing on the desktop.
    std::function<QCoro::Task<>(QString uid)> initPushToken;
    std::function<QCoro::Task<>(QString uid)> removePushToken;
    // Sign-out of a Google account held by the platform, when there is one.
    std::function<QCoro::Task<>()> signOutGoogle;
};

struct SessionTimings {
    // After start: settle with the identity client's own user (A), give up loading (B).
    std::chrono::milliseconds fallbackA = std::chrono::seconds(5);
    std::chrono::milliseconds fallbackB = std::chrono::seconds(10);
    std::chrono::milliseconds profileReadTimeout = std::chrono::seconds(10);
    // A pending desktop sign-in link ends after this (its document expires at the same time).
    std::chrono::milliseconds desktopLinkLimit = std::chrono::seconds(600);
    std::chrono::milliseconds pushTokenCleanup = std::chrono::seconds(5);
};

} // namespace tolvex
