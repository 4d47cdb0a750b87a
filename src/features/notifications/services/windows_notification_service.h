#pragma once

// Desktop toasts for the signed-in shop: one live listener on the newest unread notification of
// its inbox raises a toast for every notification that enters it (at the listener's start, when
// a newer one arrives, when the newest is read and the next moves up). The toasts go through the
// desktop's notification service; without one they are skipped with one debug line.
// State lives in the application scope.

#include <QCoroTask>
#include <QString>

namespace tolvex {

class WindowsNotificationService {
public:
    static constexpr const char *kAppName = "Tolvex";
    static constexpr const char *kAppUserModelId = "Tolvex.App";

    // Once per scope (later calls do nothing): registers the application with the toast
    // facility. The start-up calls it.
    static QCoro::Task<> init();
    // The session calls it when a profile has been loaded: replaces any earlier listener.
    static void startListening(const QString &userId);
    // The session calls it at sign-out and after account deletion. Never fails.
    static void stopListening();

    static bool isInitialized();
    static bool isListening();
    // The toast id of a notification: the same notification always gives the same id.
    static quint32 toastIdFor(const QString &notificationId);
};

} // namespace tolvex
