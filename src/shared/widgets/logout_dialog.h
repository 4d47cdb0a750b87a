#pragma once

// The sign-out confirmation. Before it opens it checks for changes that may not have reached the
// cloud (the write-retry queue, and the database's own pending writes within a short wait),
// warns about them and offers "Sync First"; "Sign Out" ends the session. It never navigates:
// the sign-in guard moves on once the session is signed out.

#include "platform/ui/modal_dialog.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

namespace tolvex {

namespace state {
class AppScope;
}

// The dialog's two waits; the application scope holds them (tests shorten them).
struct LogoutDialogTimings {
    std::chrono::milliseconds pendingCheck = std::chrono::milliseconds(200);
    std::chrono::milliseconds syncWait = std::chrono::seconds(30);
};

// Inside the window of the screen it opens over; a tap outside or Escape answers like "Cancel".
class LogoutDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    // The answer of "Sync First"; "Sign Out" accepts, "Cancel", Escape and a tap outside reject.
    static constexpr int SyncFirst = 2;

    LogoutDialog(bool unsynced, int unsyncedCount, QWidget *context);

    bool showsWarning() const { return m_warning != nullptr; }
    QString warningText() const;
    QPushButton *cancelButton() const { return m_cancel; }
    // Null unless changes may be unsynced.
    QPushButton *syncFirstButton() const { return m_syncFirst; }
    QPushButton *signOutButton() const { return m_signOut; }

    // "You have 3 unsynced changes! ...", or "You have unsynced data! ..." for a count of 0.
    static QString warningTextFor(int unsyncedCount);

private:
    QLabel *m_warning = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_syncFirst = nullptr;
    QPushButton *m_signOut;
};

// Ends the session; the caller hands in the session's sign-out.
using SignOutAction = std::function<QCoro::Task<>()>;

// Opens the dialog for the screen `context` (its snack bars show there) and calls `signOut` when
// the user confirms. Each step after a wait stops when the screen is gone.
QCoro::Task<> showLogoutDialog(QWidget *context, state::AppScope &scope, SignOutAction signOut);

} // namespace tolvex
