#pragma once

#include "core/services/windows_update_service.h"
#include "core/widgets/download_progress.h"
#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvex {

// Offers a manual download once the silent updates have failed three times. Without the
// manifest's "forceUpdate" the user may put it aside ("Later", Escape, a tap outside); with it the
// dialog stays until the update is downloaded. It opens inside the window of `context`.
class UpdateDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    UpdateDialog(AppVersionInfo info, QWidget *context);
    ~UpdateDialog() override;

    // The root view schedules this: when the updater asks for the dialog and a newer version is
    // offered, opens it over `context` (if that still exists) and waits until it closes.
    static QCoro::Task<> checkAndShow(QPointer<QWidget> context);

    const AppVersionInfo &versionInfo() const { return m_info; }
    bool isDownloading() const { return m_download.running; }
    double progress() const { return m_download.progress; }
    std::optional<QString> error() const { return m_download.error; }

    // "Update Now" and "Later".
    void startDownload();
    void later();

    void reject() override;

Q_SIGNALS:
    // Closed or destroyed, whichever comes first.
    void gone();

private:
    friend struct UpdateDialogDownload;
    void setProgress(double fraction);
    void finishDownload(bool staged);
    void refresh();

    AppVersionInfo m_info;
    UpdateDownload m_download;

    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_updateNow = nullptr;
};

} // namespace tolvex
