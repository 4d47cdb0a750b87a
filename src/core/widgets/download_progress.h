#pragma once

// How a download's progress reads under its bar: shared by the forced-update screen and the
// update dialog.

#include <QString>

class QLabel;
class QProgressBar;

namespace tolvex {

// "Preparing download..." until a share is known, then "Downloading... " and the whole percentage.
QString downloadProgressText(double fraction);

// Shows a download's share on its bar (running without a value until a share is known) and its
// text on the label.
void showDownloadProgress(QProgressBar *bar, QLabel *status, double fraction);

} // namespace tolvex
