/*
 * Offers an update in a modal dialog when the service says one should be shown, and runs its
 * download from there. checkAndShow() asks the service, opens the dialog and waits for gone(), so
 * its caller resumes once the dialog has ended. "Update Now" starts a coroutine that reports back
 * through setProgress() and finishDownload(); m_download holds the state of that run, and
 * refresh() turns it into the bar, the texts and the visible buttons. A forced update takes away
 * "Later" and makes reject() do nothing, which leaves a staged download as the dialog's own way to
 * close.
 */
#include "shared/widgets/update_dialog.h"

#include "core/design/app_colors.h"
#include "core/widgets/download_progress.h"
#include "platform/async/async.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace {

const QColor kErrorColor(0xEF, 0x44, 0x44);
const QColor kUpdateDialogSuccessColor(0x22, 0xC5, 0x5E);
const QColor kUpdateDialogMuted(0x6B, 0x72, 0x80);
// Used in two sums rather than set as a minimum: the panel's greatest width is 380 + 120 = 500,
// and the changelog is measured as if the panel were 380 wide.
constexpr int kMinWidth = 380;
const QString kDownloaded = QStringLiteral("Update downloaded! It will install when you close the app.");

QLabel *updateDialogLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *l = ui::textLabel(text, parent);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    return l;
}

} // namespace

// One press of "Update Now"; holds the dialog weakly, as it may close while the download runs.
struct UpdateDialogDownload {
    static QCoro::Task<> run(QPointer<UpdateDialog> dialog, AppVersionInfo info)
    {
        // The callback holds its own weak pointer, since it is handed to the service and may be
        // called after the dialog has closed.
        WindowsUpdateService::Progress progress = [dialog](double fraction) {
            if (dialog)
                dialog->setProgress(fraction);
        };
        auto staging = WindowsUpdateService::downloadAndInstall(std::move(info), std::move(progress));
        const bool staged = co_await std::move(staging);
        if (dialog)
            dialog->finishDownload(staged);
    }
};

namespace {
ui::DialogOptions updateDialogOptions()
{
    ui::DialogOptions options;
    options.maxWidth = kMinWidth + 120;
    return options;
}
} // namespace

UpdateDialog::UpdateDialog(AppVersionInfo info, QWidget *context)
    : ui::ModalDialog(context, updateDialogOptions()), m_info(std::move(info))
{
    setObjectName(QStringLiteral("updateDialog"));
    // Escape and a tap outside go through reject(), which refuses while the update is forced.

    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout();
    auto *icon = new QLabel(panel());
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::systemUpdate, AppColors::primary, 28, devicePixelRatioF()));
    titleRow->addWidget(icon);
    auto *title = updateDialogLabel(QStringLiteral("Update Available"), QStringLiteral("updateDialogTitle"), panel());
    QFont titleFont = title->font();
    titleFont = ui::Fonts::scaled(titleFont, 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto *version = updateDialogLabel(QStringLiteral("Version ") + m_info.version + QStringLiteral(" is available!"),
                          QStringLiteral("updateDialogVersion"), panel());
    QFont emphasised = version->font();
    emphasised.setBold(true);
    version->setFont(emphasised);
    layout->addWidget(version);

    auto *note = updateDialogLabel(QStringLiteral("The automatic update could not complete. Please update manually."),
                       QStringLiteral("updateDialogNote"), panel());
    note->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::readable(panel(), kUpdateDialogMuted))));
    layout->addWidget(note);

    if (!m_info.changelog.isEmpty()) {
        auto *whatsNew = updateDialogLabel(QStringLiteral("What's new:"), QStringLiteral("updateDialogWhatsNew"), panel());
        whatsNew->setFont(emphasised);
        layout->addWidget(whatsNew);
        // Scrolls once the text is higher than 150.
        auto *changelog = new QTextBrowser(panel());
        changelog->setObjectName(QStringLiteral("updateDialogChangelog"));
        // Set as plain text, so markup in a changelog appears literally instead of being rendered.
        changelog->setPlainText(m_info.changelog);
        changelog->setFrameShape(QFrame::NoFrame);
        changelog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        changelog->viewport()->setAutoFillBackground(false);
        changelog->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        // The layout has not given the browser a width yet, so its height is worked out for an
        // assumed one: 380 less the margins of 24 on each side is 332. The document needs this
        // width before size() is read, because the width decides where lines wrap.
        const int textWidth = kMinWidth - layout->contentsMargins().left() - layout->contentsMargins().right();
        changelog->document()->setDocumentMargin(0);
        changelog->document()->setTextWidth(textWidth);
        const int textHeight = static_cast<int>(std::ceil(changelog->document()->size().height()));
        // A text 80 high gets a box of 80, and one 400 high gets 150 and scrolls. The frame adds
        // nothing while the shape is NoFrame, but stays in the sum should that change.
        changelog->setFixedHeight(std::min(150, textHeight + 2 * changelog->frameWidth()));
        layout->addWidget(changelog);
    }

    m_bar = new QProgressBar(panel());
    m_bar->setObjectName(QStringLiteral("updateDialogProgress"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1000);
    layout->addWidget(m_bar);
    m_status = updateDialogLabel(QString(), QStringLiteral("updateDialogStatus"), panel());
    layout->addWidget(m_status);
    m_errorLabel = updateDialogLabel(QString(), QStringLiteral("updateDialogError"), panel());
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::readable(panel(), kErrorColor))));
    layout->addWidget(m_errorLabel);

    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    m_later = new QPushButton(QStringLiteral("Later"), panel());
    m_later->setObjectName(QStringLiteral("updateDialogLater"));
    m_later->setProperty("variant", QStringLiteral("text"));
    // Connected to later() and not to reject(), because this button also records the dismissal
    // with the service.
    connect(m_later, &QPushButton::clicked, this, &UpdateDialog::later);
    actions->addWidget(m_later);
    m_updateNow = new QPushButton(ui::Icons::icon(ui::Icon::download, Qt::white), QStringLiteral("Update Now"), panel());
    m_updateNow->setObjectName(QStringLiteral("updateDialogUpdateNow"));
    m_updateNow->setDefault(true);
    m_updateNow->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 8px; padding: 8px 16px; }")
                                   .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_updateNow, &QPushButton::clicked, this, &UpdateDialog::startDownload);
    actions->addWidget(m_updateNow);
    layout->addLayout(actions);

    // gone() follows a normal close here and is emitted again by the destructor; the wait in
    // checkAndShow() ends with the first.
    connect(this, &ModalDialog::finished, this, &UpdateDialog::gone);
    refresh();
}

// A dialog destroyed with its parent may never have finished, and without this signal
// checkAndShow() would have nothing to resume it. It is emitted in the destructor's body, while
// the connections still exist.
UpdateDialog::~UpdateDialog() { Q_EMIT gone(); }

QCoro::Task<> UpdateDialog::checkAndShow(QPointer<QWidget> context)
{
    if (!co_await WindowsUpdateService::shouldShowDialog())
        co_return;
    const UpdateCheckResult result = co_await WindowsUpdateService::checkForUpdate();
    // The context is tested after both waits, as its window may have closed meanwhile. The version
    // info is optional, so it is checked as well as the status before it is dereferenced.
    if (result.status != UpdateStatus::updateAvailable || !result.versionInfo || !context)
        co_return;
    QPointer<UpdateDialog> dialog = new UpdateDialog(*result.versionInfo, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await qCoro(dialog.data(), &UpdateDialog::gone);
}

void UpdateDialog::startDownload()
{
    // A false start() launches nothing, which keeps one press from adding a second download to a
    // first. The coroutine gets a copy of m_info, so the dialog keeps its own for a retry.
    if (!m_download.start())
        return;
    refresh();
    async::fireAndForget(UpdateDialogDownload::run(QPointer<UpdateDialog>(this), m_info), QStringLiteral("Update download"));
}

void UpdateDialog::later()
{
    // refresh() hides the button in these same two cases; the test also covers a direct call.
    // Having passed it, the method calls the base reject().
    if (m_info.forceUpdate || m_download.running)
        return;
    WindowsUpdateService::markDialogDismissed();
    ModalDialog::reject();
}

void UpdateDialog::reject()
{
    // A forced update cannot be put aside.
    if (m_info.forceUpdate)
        return;
    // Closing this way does not mark the offer as dismissed, unlike "Later". A running download is
    // not stopped; its coroutine goes on without the dialog.
    ModalDialog::reject();
}

void UpdateDialog::setProgress(double fraction)
{
    m_download.setProgress(fraction);
    refresh();
}

void UpdateDialog::finishDownload(bool staged)
{
    if (staged) {
        // Taken before accept(), which closes the dialog and may lead to its deletion. The message
        // is put on the window so that it outlasts the dialog, and the weak pointer covers a
        // window that goes while accept() runs.
        QPointer<QWidget> context = parentWidget(); // the window
        m_download.finish(std::nullopt);
        accept();
        if (context) {
            ui::SnackBarOptions options;
            options.duration = std::chrono::seconds(5);
            options.backgroundColor = kUpdateDialogSuccessColor;
            ui::showSnackBar(context, kDownloaded, options);
        }
        return;
    }
    // The dialog stays open with this message, and refresh() brings the buttons back for another
    // try.
    m_download.finish(QStringLiteral("Download failed. Please try again."));
    refresh();
}

void UpdateDialog::refresh()
{
    showUpdateDownload(m_download, m_bar, m_status, m_errorLabel);
    m_later->setVisible(!m_info.forceUpdate && !m_download.running);
    m_updateNow->setVisible(!m_download.running);
}

} // namespace tolvex
