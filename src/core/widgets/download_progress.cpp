/*
 * Keeps the state of one download and draws it on widgets passed in: a screen calls start(),
 * setProgress() and finish() on the state and then showUpdateDownload() to bring the widgets in
 * line, since the state itself tells nobody of a change.
 */
#include "core/widgets/download_progress.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace tolvex {

QString downloadProgressText(double fraction)
{
    if (fraction <= 0)
        return QStringLiteral("Preparing download...");
    // Rounded down, so 0.996 reads 99% and 100% appears only once the share is full.
    return QStringLiteral("Downloading... %1%").arg(static_cast<int>(std::floor(fraction * 100)));
}

void showDownloadProgress(QProgressBar *bar, QLabel *status, double fraction)
{
    if (fraction > 0) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(fraction * 1000));
    } else {
        // A minimum and maximum of zero put a QProgressBar in its busy look.
        bar->setRange(0, 0);
    }
    status->setText(downloadProgressText(fraction));
}

bool UpdateDownload::start()
{
    if (running)
        return false;
    running = true;
    progress = 0.0;
    error.reset();
    return true;
}

void UpdateDownload::setProgress(double fraction) { progress = std::clamp(fraction, 0.0, 1.0); }

void UpdateDownload::finish(std::optional<QString> failure)
{
    running = false;
    error = std::move(failure);
}

void showUpdateDownload(const UpdateDownload &download, QProgressBar *bar, QLabel *status, QLabel *errorLabel)
{
    bar->setVisible(download.running);
    status->setVisible(download.running);
    if (download.running)
        showDownloadProgress(bar, status, download.progress);
    errorLabel->setVisible(download.error.has_value());
    errorLabel->setText(download.error.value_or(QString()));
}

} // namespace tolvex
