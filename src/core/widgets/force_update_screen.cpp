/*
 * Walks the user through a forced update: check, download, then a dialog whose button ends the
 * program. A press starts a coroutine that calls the actions in that order and reports back
 * through setProgress() and finish(), which change the download state and redraw the widgets from
 * it. The coroutine may outlive the screen, so after each wait it looks at its weak pointer before
 * touching the screen. When an attempt ends without an update ready, the button comes back and the
 * error line says why.
 */
#include "core/widgets/force_update_screen.h"

#include "core/services/windows_update_service.h"
#include "core/widgets/download_progress.h"
#include "core/widgets/pre_app_style.h"
#include "core/design/app_colors.h"
#include "core/utils/plain_failure.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/ui/contrast.h"
#include "platform/ui/modal_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


namespace tolvex {

namespace {

const QString kOlderOnly = QStringLiteral("Update failed: the update server offers only an older version than this one, so nothing was "
                                          "installed. Please try again later.");

} // namespace

UpdateActions UpdateActions::standard()
{
    // One offer for the screen's life: the download stages the version the last check found.
    auto offer = std::make_shared<UpdateOffer>();
    // Both lambdas hold the same offer, which lives until the last copy of them is gone. The
    // version handed to the download is ignored: the offer goes by its own earlier check, so
    // checkForUpdate has to run first.
    return UpdateActions{[offer] { return offer->check(); },
                         [offer](QString, Progress progress) { return offer->download(std::move(progress)); },
                         [] { QCoreApplication::exit(0); }};
}

// One press of "Update Now". Holds the screen weakly: the user may close the window meanwhile.
struct ForceUpdateRun {
    // Both parameters are taken by value and so live in the coroutine's frame: the actions stay
    // usable across the waits even when the screen that supplied them has been destroyed.
    static QCoro::Task<> run(QPointer<ForceUpdateScreen> screen, UpdateActions actions)
    {
        try {
            const OfferedUpdate offered = co_await actions.checkForUpdate();
            bool ready = false;
            // If the window was closed during the check, no download is begun.
            if (offered.version && screen) {
                // Reports that arrive after the screen is gone are dropped; that does not stop the
                // download itself.
                UpdateActions::Progress progress = [screen](double fraction) {
                    if (screen)
                        screen->setProgress(fraction);
                };
                QString version = *offered.version;
                ready = co_await actions.downloadAndInstall(std::move(version), std::move(progress));
            }
            // The window may have closed during either wait, so the pointer is tested again before
            // any use.
            if (!screen)
                co_return;
            if (ready) {
                // The run is ended first, so the bar is already hidden when the dialog opens.
                screen->finish(std::nullopt);
                screen->showReadyDialog();
            } else if (offered.olderOnly) {
                // Trying again at once would find the same: the release was taken back.
                screen->finish(kOlderOnly);
            } else {
                screen->finish(QStringLiteral("Update failed. Please try again."));
            }
        } catch (...) {
            // A plain sentence for the owner; the error's own words go to the log.
            const std::exception_ptr error = std::current_exception();
            debugLog::failure({}, QStringLiteral("Forced update failed: ") + async::errorText(error));
            // Ending the run here matters as much as the text: while running stays true the button
            // is hidden and start() refuses a new attempt.
            if (screen)
                screen->finish(QStringLiteral("Update failed: ") + plainFailureText(error));
        }
    }
};

ForceUpdateScreen::ForceUpdateScreen(QString currentVersion, QString minVersion, UpdateActions actions, QWidget *parent)
    : QWidget(parent), m_currentVersion(std::move(currentVersion)), m_minVersion(std::move(minVersion)),
      m_actions(std::move(actions))
{
    auto *column = preApp::noticeColumn(this, QStringLiteral("forceUpdate"), ui::Icon::systemUpdate,
                                        AppColors::primary, QStringLiteral("Update Required"),
                                        QStringLiteral("A new version (") + m_minVersion
                                            + QStringLiteral(") is available.\nYour version (") + m_currentVersion
                                            + QStringLiteral(") is no longer supported.\nPlease update to continue."));
    auto centred = [column](QWidget *widget) { preApp::addCentred(column, widget); };

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("forceUpdateProgress"));
    m_bar->setFixedWidth(300);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(6);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: #E2E8F0; border: none; border-radius: 3px; }"
                                        "QProgressBar::chunk { background: %1; border-radius: 3px; }")
                             .arg(AppColors::primary.name()));
    centred(m_bar);
    column->addSpacing(12);
    m_status = preApp::label(QString(), 14, QFont::Normal, preApp::bodyText(), this);
    m_status->setObjectName(QStringLiteral("forceUpdateStatus"));
    centred(m_status);

    m_errorLabel = preApp::label(QString(), 14, QFont::Normal, ui::readableShade(QColor(0xEF, 0x44, 0x44), preApp::lightGrey()), this);
    m_errorLabel->setObjectName(QStringLiteral("forceUpdateError"));
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_errorLabel); // full width: a wrapped label centres its own lines
    column->addSpacing(16);

    m_button = new QPushButton(ui::Icons::icon(ui::Icon::download, Qt::white), QStringLiteral("Update Now"), this);
    m_button->setObjectName(QStringLiteral("forceUpdateButton"));
    preApp::styleButton(m_button, AppColors::primary, Qt::white);
    connect(m_button, &QPushButton::clicked, this, &ForceUpdateScreen::startUpdate);
    centred(m_button);
    column->addStretch(1);
    // Needs all four widgets to exist. With nothing running yet it hides the bar, the status and
    // the error line and leaves the button.
    refresh();
}

void ForceUpdateScreen::startUpdate()
{
    // A call during a run stops here, so the download state serves one coroutine at a time.
    if (!m_download.start())
        return;
    // Drawn before the coroutine starts, so the user sees "Preparing download..." and no button
    // while the check is still under way.
    refresh();
    async::fireAndForget(ForceUpdateRun::run(QPointer<ForceUpdateScreen>(this), m_actions), QStringLiteral("Forced update"));
}

void ForceUpdateScreen::setProgress(double fraction)
{
    // The share is held within 0 to 1, so a report of 1.2 shows as 100%.
    m_download.setProgress(fraction);
    refresh();
}

void ForceUpdateScreen::finish(std::optional<QString> error)
{
    m_download.finish(std::move(error));
    refresh();
}

void ForceUpdateScreen::showReadyDialog()
{
    // Modal, and its one action is the only way on: the update only completes on restart.
    ui::DialogOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    options.maxWidth = 420;
    auto *dialog = new ui::ModalDialog(this, options);
    // No pointer to the dialog is kept; it deletes itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("updateReadyDialog"));
    auto *column = new QVBoxLayout(dialog->panel());
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    // The dialog's surface follows the palette around it (a dark desktop's too).
    const QColor words = ui::readableShade(preApp::bodyText(), dialog->panel()->palette().color(QPalette::Base));
    auto *title = preApp::label(QStringLiteral("Update Ready"), 20, QFont::DemiBold, words, dialog->panel());
    title->setObjectName(QStringLiteral("updateReadyTitle"));
    title->setAlignment(Qt::AlignLeft);
    column->addWidget(title);
    auto *text = preApp::label(
        QStringLiteral("The update has been downloaded. Please close and reopen the app to complete the update."), 14,
        QFont::Normal, words, dialog->panel());
    text->setObjectName(QStringLiteral("updateReadyText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft);
    column->addWidget(text);
    auto *restart = new QPushButton(QStringLiteral("Restart Now"), dialog->panel());
    restart->setObjectName(QStringLiteral("restartNow"));
    preApp::styleButton(restart, AppColors::primary, Qt::white);
    column->addWidget(restart, 0, Qt::AlignRight);
    connect(restart, &QPushButton::clicked, dialog, &ui::ModalDialog::accept);
    // With this screen as the context object, the connection goes away if the screen is destroyed
    // first, so m_actions is not read after its end.
    connect(dialog, &ui::ModalDialog::finished, this, [this] {
        if (m_actions.restart)
            m_actions.restart();
    });
    dialog->open();
}

void ForceUpdateScreen::refresh()
{
    showUpdateDownload(m_download, m_bar, m_status, m_errorLabel);
    // The button and the bar take turns: while a download runs there is nothing to press.
    m_button->setVisible(!m_download.running);
}

} // namespace tolvex
