#pragma once

// How a download's progress reads under its bar: shared by the forced-update screen and the
// update dialog.

#include <QString>

#include <optional>

class QLabel;
class QProgressBar;

namespace tolvex {

// "Preparing download..." until a share is known, then "Downloading... " and the whole percentage.
QString downloadProgressText(double fraction);

// Shows a download's share on its bar (running without a value until a share is known) and its
// text on the label.
void showDownloadProgress(QProgressBar *bar, QLabel *status, double fraction);

// An update's download as its screen keeps it: whether it runs, its share and, after a failure,
// what went wrong.
struct UpdateDownload {
    bool running = false;
    double progress = 0.0;
    std::optional<QString> error;

    // A new run from nothing, its last failure forgotten; false while one runs already.
    bool start();
    void setProgress(double fraction);
    void finish(std::optional<QString> failure);
};

// The bar and the status line while the download runs, the error line while it has failed.
void showUpdateDownload(const UpdateDownload &download, QProgressBar *bar, QLabel *status, QLabel *errorLabel);

} // namespace tolvex
