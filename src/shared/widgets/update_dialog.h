#pragma once

#include "core/services/windows_update_service.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvex {

// Offers a manual download once the silent updates have failed three times. Without the
// manifest's "forceUpdate" the user may put it aside ("Later", Escape); with it the dialog stays
// until the update is downloaded.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(AppVersionInfo info, QWidget *parent = nullptr);
    ~UpdateDialog() override;

    // The root view schedules this: when the updater asks for the dialog and a newer version is
    // offered, opens it over `context` (if that still exists) and waits until it closes.
    static QCoro::Task<> checkAndShow(QPointer<QWidget> context);

    const AppVersionInfo &versionInfo() const { return m_info; }
    bool isDownloading() const { return m_isDownloading; }
    double progress() const { return m_progress; }
    std::optional<QString> error() const { return m_error; }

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
    bool m_isDownloading = false;
    double m_progress = 0.0;
    std::optional<QString> m_error;

    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_updateNow = nullptr;
};

// The text under a download's progress bar: "Preparing download..." until a share is known,
// then "Downloading... " and the whole percentage.
QString downloadProgressText(double fraction);

// Shows a download's share on its bar (running without a value until a share is known) and its
// text on the label.
void showDownloadProgress(QProgressBar *bar, QLabel *status, double fraction);

} // namespace tolvex
