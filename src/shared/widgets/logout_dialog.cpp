/*
 * Runs the sign-out conversation as a coroutine: it looks for unsent changes, builds the dialog
 * from the result, waits for the answer and then syncs, signs out or stops. The dialog only
 * reports which button was chosen; the work for each answer happens after it has closed. The
 * screen is held through a QPointer, since it may be destroyed during a wait. The scope is held as
 * a plain pointer and is used again after the dialog closes, so it must outlive the dialog.
 * Syncing first does not lead on to signing out: the user has to ask for that again.
 */
#include "shared/widgets/logout_dialog.h"

#include "core/services/write_retry_queue.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "platform/ui/contrast.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace tolvex {

namespace {
const QColor kLogoutOrange(0xFF, 0x98, 0x00);
const QColor kLogoutRed(0xF4, 0x43, 0x36);
const QColor kLogoutGreen(0x4C, 0xAF, 0x50);
const QColor kWarningFill(0xFF, 0xF3, 0xE0);
const QColor kWarningText(0xE6, 0x51, 0x00);

// The text is shown literally, without any markup being interpreted, and wraps to the panel's
// width.
QLabel *paragraph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Waits for the database's own pending writes at most `limit`; false when that fails or takes
// longer (or there is no database to ask).
QCoro::Task<bool> pendingWritesSettle(state::AppScope *scope, std::chrono::milliseconds limit)
{
    auto *db = scope->find<docdb::DocumentDatabase>();
    if (!db)
        co_return false;
    try {
        auto wait = async::withTimeout(db->waitForPendingWrites(), limit);
        co_await std::move(wait);
        co_return true;
    } catch (const std::exception &) {
        // Every standard exception, the timeout's included, becomes a plain "not settled". Callers
        // need no error handling of their own and take the cautious branch.
        co_return false;
    }
}

// Matches the shape of a snack bar's `leading` callback, which passes in the parent that is to own
// the spinner.
QWidget *whiteSpinner(QWidget *parent)
{
    auto *spinner = new ui::Spinner(parent);
    spinner->setDiameter(16);
    spinner->setStrokeWidth(2);
    spinner->setColor(Qt::white);
    return spinner;
}

// The QPointer is taken by value, so the coroutine has its own copy, which turns null if the
// screen is destroyed during the wait.
QCoro::Task<> syncFirst(QPointer<QWidget> screen, state::AppScope *scope)
{
    if (!screen)
        co_return;
    ui::SnackBarOptions syncing;
    syncing.duration = std::chrono::seconds(10);
    syncing.leading = &whiteSpinner;
    ui::showSnackBar(screen, QStringLiteral("Syncing data... Please wait."), syncing);

    const auto limit = scope->get<LogoutDialogTimings>().syncWait;
    const bool synced = co_await pendingWritesSettle(scope, limit);
    if (!screen)
        co_return;
    // Takes down the progress notice before the outcome is shown. The screen was tested again just
    // above, because the wait may have outlasted it.
    ui::SnackBarHost::of(screen)->hideCurrent();
    ui::SnackBarOptions outcome;
    if (synced) {
        outcome.duration = std::chrono::seconds(3);
        outcome.backgroundColor = kLogoutGreen;
        outcome.leading = [](QWidget *parent) -> QWidget * { return new ui::IconLabel(ui::Icon::checkCircle, Qt::white, 20, parent); };
        ui::showSnackBar(screen, QStringLiteral("Data synced! You can now safely sign out."), outcome);
    } else {
        // A timeout and a real failure both end here, as pendingWritesSettle does not tell them
        // apart.
        outcome.duration = std::chrono::seconds(4);
        outcome.backgroundColor = kLogoutRed;
        ui::showSnackBar(screen, QStringLiteral("Sync failed. Check your internet connection."), outcome);
    }
}
} // namespace

// The general wording serves a count of 0, which comes up when the retry queue is empty but the
// database did not settle in time. A count of 1 gives "1 unsynced change!" and 3 gives "3 unsynced
// changes!".
QString LogoutDialog::warningTextFor(int unsyncedCount)
{
    const QString advice = QStringLiteral(" Please connect to the internet and wait for sync to complete before logging out.");
    if (unsyncedCount < 1)
        return QStringLiteral("You have unsynced data!") + advice;
    return QStringLiteral("You have %1 unsynced change%2!")
               .arg(unsyncedCount)
               .arg(unsyncedCount == 1 ? QString() : QStringLiteral("s"))
        + advice;
}

namespace {
// A free function, because the base class needs the options before the dialog's constructor body
// runs.
ui::DialogOptions logoutDialogOptions()
{
    ui::DialogOptions options;
    options.maxWidth = 440;
    return options;
}
} // namespace

// `unsynced` alone decides the icon, the warning box and the "Sync First" button; the count only
// affects the warning's wording. Without a warning, m_warning and m_syncFirst keep their null
// defaults, which showsWarning() and syncFirstButton() report.
LogoutDialog::LogoutDialog(bool unsynced, int unsyncedCount, QWidget *context)
    : ui::ModalDialog(context, logoutDialogOptions())
{
    setObjectName(QStringLiteral("logoutDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto *title = new QHBoxLayout();
    title->setSpacing(12);
    auto *mark = unsynced ? new ui::IconLabel(ui::Icon::warning, kLogoutOrange, 26, panel())
                          : new ui::IconLabel(ui::Icon::logout, kLogoutRed, 26, panel());
    mark->setObjectName(QStringLiteral("logoutDialogIcon"));
    title->addWidget(mark);
    auto *heading = new QLabel(QStringLiteral("Sign Out"), panel());
    heading->setObjectName(QStringLiteral("logoutDialogTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    title->addWidget(heading, 1);
    layout->addLayout(title);

    if (unsynced) {
        auto *box = new QWidget(panel());
        box->setObjectName(QStringLiteral("logoutWarning"));
        // Makes Qt paint the style sheet's background and border on a bare QWidget. The id
        // selector in the sheet keeps the border off the icon and the label inside the box.
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("#logoutWarning { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                               .arg(themeColors::css(kWarningFill), themeColors::css(themeColors::withAlpha(kLogoutOrange, 0.4))));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        row->addWidget(new ui::IconLabel(ui::Icon::syncProblem, kLogoutOrange, 22, box), 0, Qt::AlignTop);
        m_warning = paragraph(warningTextFor(unsyncedCount), box);
        m_warning->setObjectName(QStringLiteral("logoutWarningText"));
        // The text colour is worked out against the box's fixed fill rather than the theme's
        // surface, since the fill stays the same in every theme.
        m_warning->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent;").arg(themeColors::css(ui::readableShade(kWarningText, kWarningFill))));
        row->addWidget(m_warning, 1);
        layout->addWidget(box);
    }
    // Where the shop's records live: the hosted database, whose copy on this computer is only a
    // cache, or the embedded one in this computer's data folder, which signing out never touches
    // (it removes only the account's preferences here, which the next sign-in reads back).
    const bool hosted = !DeploymentConfig::current().databaseUrl.isEmpty();
    auto *clears = paragraph(hosted ? QStringLiteral("Signing out will clear all locally cached data from this device.")
                                    : QStringLiteral("Signing out keeps your shop's records on this computer."),
                             panel());
    clears->setObjectName(QStringLiteral("logoutDialogText"));
    layout->addWidget(clears);
    auto *safe = paragraph(hosted ? QStringLiteral("Your data is safely stored in the cloud and will be available when you sign back in.")
                                  : QStringLiteral("Your data stays on this computer and will be available when you sign back in."),
                           panel());
    safe->setObjectName(QStringLiteral("logoutDialogNote"));
    safe->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(themeColors::css(themeColors::readable(panel(), QColor(0x75, 0x75, 0x75)))));
    layout->addWidget(safe);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), panel());
    m_cancel->setObjectName(QStringLiteral("logoutCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // An auto-default button answers Enter in a dialog. All three buttons opt out, so Enter does
    // not choose an answer that way, least of all "Sign Out".
    m_cancel->setAutoDefault(false);
    actions->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &LogoutDialog::reject);
    if (unsynced) {
        m_syncFirst = new QPushButton(QStringLiteral("Sync First"), panel());
        m_syncFirst->setObjectName(QStringLiteral("logoutSyncFirst"));
        m_syncFirst->setProperty("variant", QStringLiteral("text"));
        m_syncFirst->setAutoDefault(false);
        actions->addWidget(m_syncFirst);
        // Closes with a result of its own, which has to stay different from the accepted and
        // rejected values because showLogoutDialog branches on it.
        connect(m_syncFirst, &QPushButton::clicked, this, [this] { done(SyncFirst); });
    }
    m_signOut = new QPushButton(QStringLiteral("Sign Out"), panel());
    m_signOut->setObjectName(QStringLiteral("logoutConfirm"));
    m_signOut->setAutoDefault(false);
    // The base red is first adapted to carry white text, and the hover shade is derived from that
    // adapted colour, not from kLogoutRed. A factor of 110 divides the brightness by 1.1.
    m_signOut->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; padding: 10px 20px; }"
                                            " QPushButton:hover { background-color: %2; }")
                                 .arg(themeColors::css(themeColors::fillForWhite(kLogoutRed)), themeColors::css(themeColors::fillForWhite(kLogoutRed).darker(110))));
    actions->addWidget(m_signOut);
    connect(m_signOut, &QPushButton::clicked, this, &LogoutDialog::accept);
    layout->addLayout(actions);
}

QString LogoutDialog::warningText() const { return m_warning ? m_warning->text() : QString(); }

// `signOut` is taken by value so that the callable, with whatever it captured, stays in the
// coroutine's frame until the sign-out has finished. An exception from it reaches whoever awaits
// this task.
QCoro::Task<> showLogoutDialog(QWidget *context, state::AppScope &scope, SignOutAction signOut)
{
    QPointer<QWidget> screen(context);
    state::AppScope *scopePtr = &scope;
    // Read before the wait, so the number in the warning is the queue's length at the moment
    // sign-out was requested.
    const int count = WriteRetryQueue::pendingCount();
    const auto limit = scope.get<LogoutDialogTimings>().pendingCheck;
    // Writes that the database has not handed over within the short wait count as unsynced.
    const bool settled = co_await pendingWritesSettle(scopePtr, limit);
    // The warning is left out only when the database settled and the queue was empty. Settled with
    // 3 queued warns of 3 changes; not settled with 0 queued warns in general terms.
    const bool unsynced = settled ? count > 0 : true;
    if (!screen)
        co_return;

    QPointer<LogoutDialog> dialog = new LogoutDialog(unsynced, count, screen);
    dialog->open();
    // The dialog is deleted only after its answer is in.
    const int answer = co_await ui::dialogResult(dialog.data());
    // The dialog may have been destroyed along with its screen while it was open, in which case
    // the pointer is null and nothing is left to delete.
    if (dialog)
        dialog->deleteLater();
    if (answer == LogoutDialog::SyncFirst) {
        co_await syncFirst(screen, scopePtr);
        co_return;
    }
    // A rejected dialog ends here. The test of `signOut` matters because calling an empty
    // std::function throws.
    if (answer != LogoutDialog::Accepted || !screen || !signOut)
        co_return;
    co_await signOut();
}

} // namespace tolvex
