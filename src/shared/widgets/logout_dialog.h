#pragma once

// The sign-out confirmation. Before it opens it checks for changes that may not have reached the
// cloud (the write-retry queue, and the database's own pending writes within a short wait),
// warns about them and offers "Sync First"; "Sign Out" ends the session. It never navigates:
// the sign-in guard moves on once the session is signed out.

#include <QCoroTask>
#include <QDialog>

#include <chrono>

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

class LogoutDialog : public QDialog {
    Q_OBJECT
public:
    // The answer of "Sync First"; "Sign Out" accepts, "Cancel" and Escape reject.
    static constexpr int SyncFirst = 2;

    LogoutDialog(bool unsynced, int unsyncedCount, QWidget *parent = nullptr);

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

// Opens the dialog for the screen `context` (its snack bars show there) and signs out through the
// scope's session when the user confirms. Each step after a wait stops when the screen is gone.
QCoro::Task<> showLogoutDialog(QWidget *context, state::AppScope &scope);

} // namespace tolvex
