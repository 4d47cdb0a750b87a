#pragma once

#include "core/services/windows_update_service.h"
#include "core/widgets/download_progress.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvex {

// What the forced-update screen asks of the updater.
struct UpdateActions {
    using Progress = std::function<void(double fraction)>;
    // The version offered, or none when no newer build is available or the check failed (and
    // then whether only an older build is offered).
    std::function<QCoro::Task<OfferedUpdate>()> checkForUpdate;
    // Downloads and stages that version; answers whether it is ready to install.
    std::function<QCoro::Task<bool>(QString version, Progress progress)> downloadAndInstall;
    // Ends the program so that the staged installer can run.
    std::function<void()> restart;

    // The program's updater.
    static UpdateActions standard();
};

// Shown instead of the application when the running version is below the supported minimum.
// The only way on is "Update Now": download the new version and restart.
class ForceUpdateScreen : public QWidget {
    Q_OBJECT
public:
    ForceUpdateScreen(QString currentVersion, QString minVersion, UpdateActions actions = UpdateActions::standard(),
                      QWidget *parent = nullptr);

    bool isDownloading() const { return m_download.running; }
    double progress() const { return m_download.progress; }
    std::optional<QString> error() const { return m_download.error; }

    // Runs the update (the "Update Now" button).
    void startUpdate();

private:
    friend struct ForceUpdateRun;
    void setProgress(double fraction);
    void finish(std::optional<QString> error);
    void showReadyDialog();
    void refresh();

    QString m_currentVersion;
    QString m_minVersion;
    UpdateActions m_actions;
    UpdateDownload m_download;

    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace tolvex
